#!/usr/bin/env bash
# The release package of a staged tree: a gzip tar of the tree with
# "murrelet.files", the list of every file in it, which lets an installed copy
# recognise its own folder and update itself (app/src/platform/update_tree.h).
#
#   scripts/package.sh build/stage murrelet-x.y.z-linux-x86_64.tar.gz
#   scripts/package.sh --list DIR     prints the list of DIR's files
set -euo pipefail

list() {
  # Files and links only; the list itself is implied.
  (cd "$1" && find . ! -type d ! -path ./murrelet.files) | while IFS= read -r f; do
    case "$f" in
      *"
"*) echo "package: a file name holds a line break: $f" >&2; exit 1 ;;
    esac
    if [ ! -f "$1/$f" ] && [ ! -L "$1/$f" ]; then
      echo "package: $f is neither a file nor a link" >&2
      exit 1
    fi
    printf '%s\n' "${f#./}"
  done | LC_ALL=C sort
}

if [ "${1:-}" = "--list" ]; then
  [ $# -eq 2 ] || { echo "usage: scripts/package.sh --list DIR" >&2; exit 2; }
  echo "murrelet files 1"
  list "$2"
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: scripts/package.sh STAGE_DIR OUTPUT.tar.gz" >&2; exit 2; }
out=$2
[ -x "$1/bin/murrelet" ] || { echo "package: $1/bin/murrelet is not there" >&2; exit 1; }
# Absolute, as tar's second -C is taken from inside the first.
stage=$(cd "$1" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ echo "murrelet files 1"; list "$stage"; } > "$work/murrelet.files"
tar -czf "$out" --owner=0 --group=0 -C "$work" murrelet.files -C "$stage" --exclude=./murrelet.files .
echo "$out: $(($(wc -l < "$work/murrelet.files") - 1)) files"
