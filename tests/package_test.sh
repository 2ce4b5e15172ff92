#!/usr/bin/env bash
# The release package made as the developers' guide says, from a relative stage
# path: it holds the program, the helper, the desktop entry, the icon and the
# list of its files, and the entry installed as the README's steps install it is
# valid. The stage is packed as a tree of links to the staged files, so the test
# does not compress hundreds of megabytes of libraries.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -as "$(cd "$build/stage" && pwd)" "$work/stage"
cd "$work"
"$root/scripts/package.sh" stage murrelet.tar.gz >/dev/null
listing=$(tar -tzf "$work/murrelet.tar.gz")
for want in ./bin/murrelet ./bin/murrelet-repair murrelet.files ./share/applications/dev.murrelet.app.desktop \
            ./share/icons/hicolor/256x256/apps/dev.murrelet.app.png; do
  grep -qxF "$want" <<<"$listing" || { echo "the package lacks $want" >&2; exit 1; }
done
home="$work/home"
mkdir -p "$home/.local/lib/murrelet" "$home/.local/share/applications"
tar -xzf "$work/murrelet.tar.gz" -C "$home/.local/lib/murrelet"
sed "s|^Exec=murrelet|Exec=$home/.local/bin/murrelet|" "$home/.local/lib/murrelet/share/applications/dev.murrelet.app.desktop" \
  > "$home/.local/share/applications/dev.murrelet.app.desktop"
grep -qxF "Exec=$home/.local/bin/murrelet" "$home/.local/share/applications/dev.murrelet.app.desktop"
desktop-file-validate "$home/.local/share/applications/dev.murrelet.app.desktop"
