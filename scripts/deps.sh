#!/usr/bin/env bash
# Installs the Debian 12 packages Tarnwick needs to build, test and run, and
# those of the Windows build (cross-compiled with MinGW-w64, tested under Wine).
# Only what is missing is installed; nothing is downloaded from elsewhere.
# Usage: deps.sh [--windows]   (--windows: only what the Windows build needs)
set -euo pipefail

windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
    juce-modules-source nlohmann-json3-dev googletest cmake ninja-build ccache
    wine wine64 dpkg-dev debian-archive-keyring xvfb xauth
)
linux_packages=(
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
if [ "${1:-}" = "--windows" ]; then
    packages=("${windows_packages[@]}")
else
    packages=("${linux_packages[@]}" "${windows_packages[@]}")
fi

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
