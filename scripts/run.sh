#!/usr/bin/env bash
# Builds the program and starts it; without a display it runs under Xvfb, and
# without a session bus it gets one of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
program=("$root/build/stage/bin/murrelet" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  program=(dbus-run-session -- "${program[@]}")
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "${program[@]}"
fi
exec "${program[@]}"
