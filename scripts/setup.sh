#!/usr/bin/env bash
# Installs what Kestrel needs to build, play and test on Debian 12, skipping what is present.
set -euo pipefail
packages=(build-essential cmake pkg-config git clang libclang-rt-14-dev
  libode-dev libsdl2-dev libpng-dev zlib1g-dev libgl1-mesa-dev libgl1-mesa-dri libx11-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-dejavu-core
  xvfb xauth xdotool x11-utils gzip python3 povray strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
