#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, as root; quick when nothing is missing.
# Prints the prefix of the cross-built dependencies as its last line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev dpkg-dev
  wine wine64 xvfb xauth xdotool xserver-xephyr fonts-noto-cjk locales
  xsdcxx nlohmann-json3-dev libgtest-dev googletest
  python3 python3-onnx python3-numpy openssl
  clang libclang-rt-14-dev imagemagick
  libopencv-dev libpolyclipping-dev libspdlog-dev zlib1g-dev python3-pil fonts-dejavu-core
  python3-fonttools libraqm0 fonts-paratype fonts-liberation fonts-thai-tlwg-ttf
  fonts-inter fonts-ebgaramond fonts-cmu fonts-texgyre
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine image brings its own Node.js with npm; Debian's only where there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  apt-get update >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

# ANSI code page 936 under Wine comes from this locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
  sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >&2
fi

"$top/tools/deps/build.sh"
