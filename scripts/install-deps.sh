#!/usr/bin/env bash
# Installs the Debian packages Oru builds and runs with. Safe to run again:
# packages already present are skipped, and nothing runs when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev
  libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev libsdl2-mixer-dev libpng-dev libdeflate-dev
  libcpp-httplib-dev libfontconfig-dev libunibreak-dev fonts-wqy-microhei xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev openssl
  libsimdjson-dev espeak-ng libncurses-dev libgumbo-dev
  clang libclang-rt-14-dev
  libsystemd-dev dbus-daemon
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "These packages are missing and there is no sudo to install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
