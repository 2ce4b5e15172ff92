#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its committed
# seed files; fails on any crash, leak, hang or sanitizer report.
#   scripts/fuzz.sh [seconds per target] [target name...]
# The test command runs it with a few seconds per target; a longer run:
#   scripts/fuzz.sh 600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/ccache-env.sh
. "$root/scripts/ccache-env.sh"
seconds=${1:-5}
shift || true
build="$root/build/fuzz"
compiler=${MURRELET_FUZZ_CXX:-clang++-16}

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="${compiler/clang++/clang}" >/dev/null
ninja -C "$build" -j "${MURRELET_FUZZ_JOBS:-4}" fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
summary=()

# Inputs far past what mutation reaches within its 64 KiB: nesting a million
# deep, and a value of many megabytes. Every target is given them whole first,
# under the same memory limits (a reader must refuse them, not fall over).
big="$work/big-seeds"
mkdir -p "$big"
python3 - "$big" <<'PY'
import os, sys
out = sys.argv[1]
seeds = {
    "deep-arrays": "[" * 1_000_000 + "]" * 1_000_000,
    "deep-objects": '{"a":' * 100_000 + "1" + "}" * 100_000,
    "deep-unclosed": "[" * 1_000_000,
    "oversized-string": '{"id":"' + "x" * (8 << 20) + '"}',
    "oversized-lines": "word\n" * (2 << 20),
}
for name, text in seeds.items():
    with open(os.path.join(out, name), "w") as f:
        f.write(text)
PY
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512)

run_target() {  # name seeds -> exit status of the run
  local name=$1 seeds=$2
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  # The large seeds, each run once and whole.
  "$build/bin/$name" "$big" -runs=0 -max_len=$((16 << 20)) -timeout=30 "${limits[@]}" \
    -artifact_prefix="$work/$name/artifacts/" -close_fd_mask=1 >"$work/$name/big-log" 2>&1 ||
    { cat "$work/$name/big-log" >"$work/$name/log"; return 1; }
  # New inputs go to the scratch corpus; the committed seeds are only read.
  "$build/bin/$name" "$work/$name/corpus" "$seeds" \
    -max_total_time="$seconds" -timeout=10 "${limits[@]}" -max_len=65536 \
    -artifact_prefix="$work/$name/artifacts/" -print_final_stats=1 -close_fd_mask=1 \
    >"$work/$name/log" 2>&1
}

while IFS=$'\t' read -r name seeds; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  if run_target "$name" "$seeds"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$work/$name/log" | tail -1)
    summary+=("$name: ok, ${runs:-?} runs, ${cov:-cov: ?}")
  else
    status=1
    summary+=("$name: FAILED")
    echo "== $name failed:"
    tail -60 "$work/$name/log"
    for crash in "$work/$name/artifacts/"*; do
      [ -e "$crash" ] || continue
      mkdir -p "$root/build/fuzz-crashes"
      cp "$crash" "$root/build/fuzz-crashes/$name-$(basename "$crash")"
      echo "   input kept at build/fuzz-crashes/$name-$(basename "$crash")"
    done
  fi
done <"$build/targets.tsv"

# The set must be able to fail: the helper's reader built without one bounds
# check has to be caught within the same time.
if [ $# -eq 0 ]; then
  if run_target repair_request_fuzz_broken "$root/repair/src/fuzz/request"; then
    status=1
    summary+=("repair_request_fuzz_broken: NOT caught (the targets could not fail)")
  elif grep -q "AddressSanitizer" "$work/repair_request_fuzz_broken/log"; then
    summary+=("repair_request_fuzz_broken: caught, as it must be")
  else
    status=1
    summary+=("repair_request_fuzz_broken: failed without a sanitizer report")
    tail -30 "$work/repair_request_fuzz_broken/log"
  fi
fi

printf '%s\n' "${summary[@]}"
if [ $status -eq 0 ]; then echo "fuzz: ${#summary[@]} passed, 0 failed"; fi
exit $status
