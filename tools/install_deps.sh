#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only what is missing).
set -euo pipefail
pkgs=(cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev googletest
      gcc-arm-none-eabi picolibc-arm-none-eabi libstdc++-arm-none-eabi-picolibc python3 python3-crcmod
      dnsmasq-base libtomlplusplus-dev nettle-dev pkg-config)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y "${missing[@]}"
fi
# clang and clang++ for the fuzz preset
command -v clang++ >/dev/null || { SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo; $SUDO ln -sf /usr/bin/clang++-14 /usr/local/bin/clang++; $SUDO ln -sf /usr/bin/clang-14 /usr/local/bin/clang; }
