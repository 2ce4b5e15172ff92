#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: C++ unit, integration and
# end-to-end tests (under Xvfb with a private session bus), the sanitizer
# tests, and the page's own tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/build.sh"

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
status=0

echo "== C++ tests"
(cd "$root/build" && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
   ctest --output-on-failure -j "$jobs" --label-exclude sanitize) || status=1

echo "== sanitizer tests"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMURRELET_SANITIZE=ON >/dev/null
sanitize_targets=$(cd "$root/build/asan" && ctest -N -L sanitize | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ -n "$sanitize_targets" ]; then
  # shellcheck disable=SC2086
  ninja -C "$root/build/asan" $sanitize_targets
  (cd "$root/build/asan" && ctest --output-on-failure -j "$jobs" -L sanitize) || status=1
fi

echo "== fuzzing"
# Every reader of stored and received data, a few seconds each (scripts/fuzz.sh 600 for a long run).
"$root/scripts/fuzz.sh" "${MURRELET_FUZZ_SECONDS:-5}" || status=1

if [ -f "$root/app/web/package.json" ]; then
  echo "== page tests"
  (cd "$root/app/web" && npm test) || status=1
  if grep -q '"test:e2e"' "$root/app/web/package.json"; then
    (cd "$root/app/web" && npm run test:e2e) || status=1
  fi
fi

exit $status
