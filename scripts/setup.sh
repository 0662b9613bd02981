#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need,
# skipping those already present. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev qt6-charts-dev
  libcli11-dev
  fonts-dejavu-core fonts-liberation
  xvfb xdotool imagemagick x11-utils xauth
  strace python3-xlib desktop-file-utils appstream
  clang libclang-rt-14-dev
)
if [[ "${QUORVAN_SETUP_EXTRA:-}" != "" ]]; then
  read -r -a extra <<<"$QUORVAN_SETUP_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
