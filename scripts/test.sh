#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ unit, integration and
# end-to-end tests (under Xvfb with a private session bus), the sanitizer
# tests, fuzzing and the page's own tests. Prints how long each stage took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/ccache-env.sh
. "$root/scripts/ccache-env.sh"
jobs=$(nproc)

stage_names=()
stage_seconds=()
stage_started=0
stage() {  # name: ends the running stage and starts the next
  stage_end
  echo "== $1"
  stage_names+=("$1")
  stage_started=$SECONDS
}
stage_end() {
  if [ ${#stage_names[@]} -gt ${#stage_seconds[@]} ]; then
    stage_seconds+=($((SECONDS - stage_started)))
  fi
}
print_stage_times() {
  stage_end
  echo "== stage times ($(nproc) processors)"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%-28s %4d min %02d s\n' "${stage_names[$i]}" $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60))
  done
  printf '%-28s %4d min %02d s\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
}
trap print_stage_times EXIT

stage "dependencies and build"
"$root/scripts/build.sh"

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
status=0

stage "C++ tests"
(cd "$root/build" && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
   ctest --output-on-failure -j "$jobs" --label-exclude sanitize) || status=1

stage "sanitizer build and tests"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMURRELET_SANITIZE=ON >/dev/null
sanitize_targets=$(cd "$root/build/asan" && ctest -N -L sanitize | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ -n "$sanitize_targets" ]; then
  # shellcheck disable=SC2086
  ninja -C "$root/build/asan" $sanitize_targets
  (cd "$root/build/asan" && ctest --output-on-failure -j "$jobs" -L sanitize) || status=1
fi

stage "fuzz build and runs"
# Every reader of stored and received data, a few seconds each (scripts/fuzz.sh 600 for a long run).
"$root/scripts/fuzz.sh" "${MURRELET_FUZZ_SECONDS:-5}" || status=1

if [ -f "$root/app/web/package.json" ]; then
  stage "page tests (Vitest)"
  (cd "$root/app/web" && npm test) || status=1
  if grep -q '"test:e2e"' "$root/app/web/package.json"; then
    stage "page tests (Chromium)"
    (cd "$root/app/web" && npm run test:e2e) || status=1
  fi
fi

exit $status
