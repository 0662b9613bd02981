#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking,
# packaging and running need, skipping those already present. Runs apt-get
# through sudo when not root. With --list, prints the list and installs
# nothing (scripts/setup-check.sh proves the list complete).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # Qt Charts' CMake files need Qt6OpenGL's, which qt6-base-dev only recommends.
  qt6-base-dev libgl-dev qt6-charts-dev libqt6opengl6-dev libxcb1-dev
  qt6-svg-dev
  libcli11-dev nlohmann-json3-dev libopenmpi-dev openmpi-bin
  fonts-dejavu-core fonts-liberation
  xvfb xdotool imagemagick x11-utils xauth openbox
  strace python3-xlib desktop-file-utils appstream
  clang libclang-rt-14-dev
  # The formatter that scripts/format-check.sh checks with, and the load of
  # scripts/load-soak.sh.
  clang-format-14 stress-ng
  # quorvan-lab's manual page, made from its help and rendered by its test,
  # and the completion functions its bash completion is tested with.
  help2man man-db bash-completion
  # The Python module: built with pybind11, tested with pytest, its tables
  # as pandas DataFrames, its bar by tqdm, the manual's Python figure by matplotlib;
  # pandas and jq also read the lab's outputs in their test, as the manual
  # shows them.
  pybind11-dev python3-dev python3-numpy python3-pytest python3-pandas python3-tqdm python3-matplotlib jq
  # pip's and python3 -m build's offline build of the package (pyproject.toml)
  # into a virtual environment.
  python3-setuptools python3-wheel python3-venv python3-build python3-pip
  # The example notebook, run by its test, and the type check of the stubs.
  python3-nbclient python3-nbformat python3-ipykernel python3-mypy
  # The HTML manual: Sphinx, its Markdown reader and its theme.
  python3-sphinx python3-myst-parser furo
)
if [[ "${1:-}" == "--list" ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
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
