#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root).
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev libxcb1-dev
    libbenchmark-dev
    fonts-dejavu-core
    xvfb xauth xdotool netcat-openbsd openbox x11-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
