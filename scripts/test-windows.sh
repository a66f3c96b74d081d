#!/usr/bin/env bash
# The Windows leg: cross-builds the Win32 platform layer, the voice-bus writer and the shared
# preferences (juce_core only) with mingw-w64, and runs their tests under Wine in a private
# prefix inside the build folder. Exits non-zero when anything fails.
#
#   VELLUMTONE_WINDOWS_BUILD  build folder (default: build-win at the top of the tree)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

windows_packages=(cmake ninja-build ccache juce-modules-source googletest
                  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
                  libz-mingw-w64-dev wine wine64)

install_packages "${windows_packages[@]}"

build="${VELLUMTONE_WINDOWS_BUILD:-$repo/build-win}"
prefix="$build/wineprefix"
mkdir -p "$build"

configure_project "$repo/tests/windows" "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-w64.cmake" \
    -DVELLUMTONE_WINEPREFIX="$prefix"

ninja -C "$build" -j "$jobs"

# The test wrapper starts a persistent wineserver for the prefix; it must not outlive the run.
stop_wine()
{
    WINEPREFIX="$prefix" wineserver -k > /dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w > /dev/null 2>&1 || true
}
trap stop_wine EXIT

cd "$build"
ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300
