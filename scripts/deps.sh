#!/usr/bin/env bash
# Installs the Debian 12 packages Tarnwick needs to build, test and run.
# Only what is missing is installed; nothing is downloaded from elsewhere.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev
    xvfb xauth openbox libxtst-dev
    clang clang-format libclang-rt-dev
    lv2-dev lilv-utils jalv jackd2
    ardour gdb python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks about real-time priority; answer once, non-interactively.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
