#!/usr/bin/env bash
# Audio lost across a stall of the program, under Xvfb with a private session bus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" python3 -W ignore "$here/stall_bench.py" "$@"
