#!/usr/bin/env bash
# Builds the plug-in, installs it into ~/.vst3 and shows it working in the test host.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${build_packages[@]}"

build="$repo/build"
mkdir -p "$build"
# Every option is set here, never taken from the folder's cache: test.sh shares this folder and
# switches the tests and benchmarks on, which this command does not need to build.
configure "$build" -DCMAKE_BUILD_TYPE=Release -DVELLUMTONE_SANITIZE= \
    -DVELLUMTONE_BUILD_TESTS=OFF -DVELLUMTONE_BUILD_BENCH=OFF -DVELLUMTONE_BUILD_HOST=ON
ninja -C "$build" -j "$jobs" VellumtoneFX_VST3 vellumtone-host

bundle="$build/VellumtoneFX_artefacts/Release/VST3/Vellumtone FX.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Vellumtone FX.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "== installed $HOME/.vst3/Vellumtone FX.vst3"

host="$(find "$build/tools" -type f -name vellumtone-host -perm -u+x | head -n 1)"
"$host" "$HOME/.vst3/Vellumtone FX.vst3"
