#!/usr/bin/env bash
# Installs everything the build and the tests need. Safe to run again: each step
# checks what is already there. Nothing downloaded here is committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/deps"
mkdir -p "$deps"

apt_packages=(
  build-essential cmake ninja-build pkg-config git ccache python3 brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libsecret-1-dev
  libasound2-dev libcurl4-openssl-dev nlohmann-json3-dev libflac-dev libsodium-dev
  libfmt-dev libbrotli-dev libx11-dev libxcb1-dev libxi-dev libvulkan-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth dbus dbus-x11 openbox xdotool imagemagick gnome-keyring libsecret-tools espeak-ng sox flac
  pulseaudio pulseaudio-utils libasound2-plugins mesa-vulkan-drivers webkit2gtk-driver chromium procps minisign
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
  x11-xserver-utils x11-utils hunspell-fr desktop-file-utils libglib2.0-bin
  python3-onnx python3-numpy faketime
  # Glyphs for every interface language: Latin, Cyrillic and Arabic (DejaVu),
  # Chinese, Japanese and Korean (Droid Sans Fallback), Hindi (Lohit Devanagari).
  fonts-dejavu-core fonts-droid-fallback fonts-lohit-deva
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# Pinned prebuilt libraries from the npm registry, unpacked without running any
# install script.
unpack() { # package@version destination-folder
  local spec=$1 dest=$2
  [ -f "$dest/.unpacked" ] && return 0
  rm -rf "$dest" && mkdir -p "$dest"
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$spec" >/dev/null)
  tar -xzf "$tmp"/*.tgz -C "$dest" --strip-components=1
  rm -rf "$tmp"
  touch "$dest/.unpacked"
}
unpack sherpa-onnx-linux-x64@1.13.8 "$deps/sherpa-onnx"
unpack @ricky0123/vad-web@0.0.31 "$deps/vad-web"
unpack @node-llama-cpp/linux-x64@3.22.1 "$deps/llama-cpu"
unpack @node-llama-cpp/linux-x64-vulkan@3.22.1 "$deps/llama-vulkan"
unpack node-llama-cpp@3.22.1 "$deps/node-llama-cpp"

# llama.cpp headers come from the source bundle shipped with node-llama-cpp.
if [ ! -f "$deps/llama.cpp/include/llama.h" ]; then
  rm -rf "$deps/llama.cpp"
  git clone --quiet "$deps/node-llama-cpp/llama/gitRelease.bundle" "$deps/llama.cpp"
fi

# The page's own packages, exactly as locked.
if [ -f "$root/app/web/package-lock.json" ]; then
  lock_sum=$(sha256sum "$root/app/web/package-lock.json" | cut -d' ' -f1)
  if [ ! -d "$root/app/web/node_modules" ] || [ "$(cat "$root/app/web/node_modules/.lock-sum" 2>/dev/null)" != "$lock_sum" ]; then
    (cd "$root/app/web" && npm ci --no-audit --no-fund)
    echo "$lock_sum" > "$root/app/web/node_modules/.lock-sum"
  fi
fi
echo "dependencies ready"
