#!/usr/bin/env bash
# The Windows x64 build, cross-compiled with MinGW-w64: the VST3 and the
# Standalone packed into Tarnwick-windows-x64.zip, and the Windows test
# programs run under Wine (in Xvfb).
# Usage: windows.sh [--no-tests] [build-dir [ctest options...]]
# (build-dir defaults to build-win; TARNWICK_TARGETS limits the build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

run_tests=1
if [ "${1:-}" = "--no-tests" ]; then run_tests=0; shift; fi
dir="$here/${1:-build-win}"
[ $# -gt 0 ] && shift
jobs="${TARNWICK_JOBS:-$(nproc)}"
mingw=x86_64-w64-mingw32
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts

# ---- what the cross build needs
"$here/scripts/deps.sh" --windows

# ---- libpng and libjpeg for Windows, from Debian's own source packages
# (Debian's JUCE reads images through them; MinGW has no packages of them).
# A private apt configuration fetches the sources without touching the
# system's package lists. Built once per build tree.
images="$dir/image-libs"
if [ ! -f "$images/lib/libpng16.a" ] || [ ! -f "$images/lib/libjpeg.a" ]; then
    src="$dir/image-src"
    rm -rf "$src" && mkdir -p "$src/parts" "$src/lists/partial" "$src/cache/archives/partial"
    cat > "$src/parts/debian-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$src/parts"
              -o "Dir::State::Lists=$src/lists" -o "Dir::Cache=$src/cache" -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" update -qq
    (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -qq libpng1.6 libjpeg-turbo)
    (cd "$src" && dpkg-source -x libpng1.6_*.dsc png >/dev/null 2>&1 && dpkg-source -x libjpeg-turbo_*.dsc jpeg >/dev/null 2>&1)
    common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
            -DCMAKE_INSTALL_PREFIX="$images" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
    cmake -S "$src/png" -B "$src/png-build" "${common[@]}" \
        -Wno-dev -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_EXECUTABLES=ON >/dev/null
    cmake --build "$src/png-build" -j "$jobs" --target install >/dev/null
    cmake -S "$src/jpeg" -B "$src/jpeg-build" "${common[@]}" \
        -Wno-dev -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$src/jpeg-build" -j "$jobs" --target jpeg-static >/dev/null
    mkdir -p "$images/lib" "$images/include"
    cp "$src/jpeg-build/libjpeg.a" "$images/lib/"
    cp "$src/jpeg/jpeglib.h" "$src/jpeg/jpegint.h" "$src/jpeg/jmorecfg.h" "$src/jpeg/jerror.h" "$src/jpeg-build/jconfig.h" "$images/include/"
    # JUCE wraps jpeglib.h in a namespace and wants "boolean" declared inside
    # it, also when Windows' rpcndr.h has declared its own (the same type).
    sed -i '/#ifndef __RPCNDR_H__/{N;N;s/^[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' "$images/include/jconfig.h"
    rm -rf "$src"
fi

# ---- the plug-in, the Standalone, the demo and the Windows test programs
# ccache keys on the compiler, so the cross build has cache entries of its own.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 -DTARNWICK_IMAGE_LIBS="$images" -DTARNWICK_TESTS=ON
cmake --build "$dir" -j "$jobs" ${TARNWICK_TARGETS:+--target $TARNWICK_TARGETS}

# ---- Tarnwick-windows-x64.zip: the VST3 bundle, the Standalone and a note
vst3="$dir/Tarnwick_artefacts/Release/VST3/Tarnwick.vst3"
exe="$dir/Tarnwick_artefacts/Release/Standalone/Tarnwick.exe"
if [ -d "$vst3" ] && [ -f "$exe" ]; then
    pack="$dir/pack"
    rm -rf "$pack" && mkdir -p "$pack"
    cp -r "$vst3" "$exe" "$pack/"
    "$mingw-strip" "$pack/Tarnwick.exe" "$pack/Tarnwick.vst3/Contents/x86_64-win/Tarnwick.vst3"
    cat > "$pack/INSTALL.txt" <<'NOTE'
Tarnwick for Windows (x64)

Tarnwick.vst3  - the VST3 plug-in. Copy the whole Tarnwick.vst3 folder into
                 C:\Program Files\Common Files\VST3 and rescan plug-ins in your DAW.
Tarnwick.exe   - the Standalone app. Put it anywhere, e.g. C:\Program Files\Tarnwick.

Your settings and preset library are kept in %APPDATA%\Tarnwick.
Choose the MIDI ports cabled to the Voyager on Tarnwick's MASTER page.

This build is tested under Wine on Linux, not yet on a real Windows machine.
NOTE
    (cd "$pack" && cmake -E tar cf "$here/Tarnwick-windows-x64.zip" --format=zip Tarnwick.vst3 Tarnwick.exe INSTALL.txt)
    echo "Packed $here/Tarnwick-windows-x64.zip"
fi

[ "$run_tests" -eq 1 ] || exit 0

# ---- the Windows tests under Wine, in Xvfb
# A prefix and a home folder of the tests' own (Wine links the profile's
# Documents to $HOME), and a user name that is not ASCII, so every path the
# plug-in makes holds one.
export WINEPREFIX="$dir/wine-prefix" HOME="$dir/wine-home" USER="Jürgen" LANG=C.UTF-8
mkdir -p "$HOME"
wine_dir=/usr/lib/wine
# Wine's server, started by the first program, would inherit ctest's output
# and keep each test waiting for it: start it (and the prefix) first with its
# output closed, and stop it at the end. (xvfb-run is a POSIX shell script,
# which drops exported bash functions: the session is spelled out here.)
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    wine_dir=$1 dir=$2; shift 2
    "$wine_dir/wineserver" -p >/dev/null 2>&1 </dev/null
    timeout 300 "$wine_dir/wine64" wineboot -i >/dev/null 2>&1 </dev/null || true
    rc=0
    ctest --test-dir "$dir" --output-on-failure --timeout 600 "$@" || rc=$?
    "$wine_dir/wineserver" -k >/dev/null 2>&1 || true
    exit $rc' _ "$wine_dir" "$dir" "$@"
