#!/usr/bin/env bash
# Installs what the build and the tests need, on Debian, when it is missing.
set -euo pipefail
packages=(g++ clang cmake ninja-build pkg-config libgtest-dev libncurses-dev libtelnet-dev zlib1g-dev tmux telnet python3
    socat netcat-openbsd man-db dpkg-dev file lintian systemd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
