#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any
# is missing. Safe to run again; needs root (or sudo) only when it installs.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  clang libclang-rt-14-dev lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev libcli11-dev
  binutils file python3 time valgrind
  python3-dev python3-pytest
  lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
