#!/usr/bin/env bash
# Cross-builds the whole plug-in, "Vellumtone FX.vst3", for 64-bit Windows with mingw-w64, then
# loads it under Wine as a host would (module exports, factory, classes, one instance and the
# voice bus it opens). Not part of scripts/test.sh: it builds all of JUCE's GUI and audio modules
# and fetches two source packages, which takes several minutes.
#
# Debian's JUCE uses the system's libpng and libjpeg, which Debian does not build for mingw, so
# both are built first from Debian's own source packages (fetched with apt-get through a private
# source list, leaving the machine's apt configuration alone).
#
#   VELLUMTONE_WINDOWS_VST3_BUILD  build folder (default: build-win-vst3 at the top of the tree)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages cmake ninja-build ccache juce-modules-source juce-tools googletest \
                 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
                 libz-mingw-w64-dev wine wine64

build="${VELLUMTONE_WINDOWS_VST3_BUILD:-$repo/build-win-vst3}"
toolchain="$repo/cmake/toolchain-mingw-w64.cmake"
deps="$build/deps"
mkdir -p "$build"

started=$SECONDS
stage() { echo; echo "== $* ($((SECONDS - started)) s)"; }

#==============================================================================
stage "image libraries"
if [ ! -e "$deps/lib/libpng16.a" ] || [ ! -e "$deps/lib/libjpeg.a" ]; then
    apt_dir="$build/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources"
    . /etc/os-release
    # The source packages come from the same Debian archive the machine already installs from.
    mirror="$(grep -h -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
                  /etc/apt/sources.list 2> /dev/null \
              | grep -o -E '[a-z]+://[^ ]+/debian' | head -n 1)"
    [ -n "$mirror" ] || { echo "no Debian archive found in the apt sources" >&2; exit 1; }
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $VERSION_CODENAME main" \
        > "$apt_dir/sources.list"
    apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
                 -o "Dir::State::Lists=$apt_dir/lists")
    apt-get "${apt_options[@]}" update -qq
    (cd "$apt_dir/sources" && apt-get "${apt_options[@]}" source --download-only -qq libjpeg-turbo libpng1.6)

    for archive in "$apt_dir"/sources/libjpeg-turbo_*.orig.tar.* "$apt_dir"/sources/libpng1.6_*.orig.tar.*; do
        tar -xf "$archive" -C "$apt_dir/sources"
    done

    jpeg_source="$(ls -d "$apt_dir"/sources/libjpeg-turbo-*/ | head -n 1)"
    png_source="$(ls -d "$apt_dir"/sources/libpng-*/ | head -n 1)"

    cmake -S "$jpeg_source" -B "$build/jpeg" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
          -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF > "$build/jpeg.log" 2>&1 \
        || { cat "$build/jpeg.log"; exit 1; }
    ninja -C "$build/jpeg" -j "$jobs" install > /dev/null

    cmake -S "$png_source" -B "$build/png" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
          -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF > "$build/png.log" 2>&1 \
        || { cat "$build/png.log"; exit 1; }
    ninja -C "$build/png" -j "$jobs" install > /dev/null

    # JUCE's loader wants the library's internal header, which Debian's own package installs too,
    # and includes jpeglib.h inside a namespace of its own: "boolean" must be declared there even
    # though <windows.h> has already declared it globally (as the same unsigned char).
    cp "$jpeg_source/jpegint.h" "$deps/include/"
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1|' "$deps/include/jconfig.h"
fi

#==============================================================================
stage "plug-in"
plugin="$build/plugin"
mkdir -p "$plugin"

# Setting the standard libraries replaces CMake's own list for mingw, so that list comes along.
configure "$plugin" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release \
      -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
      -DVELLUMTONE_BUILD_TESTS=OFF -DVELLUMTONE_BUILD_BENCH=OFF -DVELLUMTONE_BUILD_HOST=OFF \
      -DCMAKE_CXX_FLAGS="-I$deps/include" \
      -DCMAKE_CXX_STANDARD_LIBRARIES="-L$deps/lib -lpng16 -ljpeg -lz -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"

ninja -C "$plugin" -j "$jobs"

module="$(find "$plugin" -path "*/VST3/Vellumtone FX.vst3/Contents/x86_64-win/Vellumtone FX.vst3" -type f | head -n 1)"
[ -n "$module" ] || { echo "the module was not built" >&2; exit 1; }
echo "built: $module"

#==============================================================================
stage "load under Wine"
tests="$build/tests"
prefix="$tests/wineprefix"
mkdir -p "$tests"

configure_project "$repo/tests/windows" "$tests" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DVELLUMTONE_WINEPREFIX="$prefix" \
      -DVELLUMTONE_VST3_MODULE="$module"

ninja -C "$tests" -j "$jobs" windows_vst3_module_tests

stop_wine()
{
    WINEPREFIX="$prefix" wineserver -k > /dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w > /dev/null 2>&1 || true
}
trap stop_wine EXIT

cd "$tests"
ctest --output-on-failure --no-tests=error -R windows_vst3_module --timeout 300
stage "done"
