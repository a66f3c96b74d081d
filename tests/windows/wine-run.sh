#!/bin/bash
# ctest's emulator for the Windows test programs: runs one program under Wine in a private prefix.
#
#   wine-run.sh <prefix> <program.exe> [arguments...]
#
# A wineserver that Wine starts on demand inherits the standard output of the program that
# started it and outlives that program by a few seconds, so ctest, which waits for the output
# pipe to close, would hang on every test. Instead the first run starts one persistent server
# with no inherited descriptors and boots the prefix; later runs find both in place. That step
# is serialised with flock, and -o keeps the lock from being inherited by the server itself.
# scripts/test-windows.sh (or `WINEPREFIX=<prefix> wineserver -k`) stops the server afterwards.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 <wine prefix> <program> [arguments...]" >&2
    exit 2
fi

prefix=$1
shift

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is created: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ "$1" = "--prepare" ]; then
    # Runs under the lock. Starting a server when one already serves the prefix is harmless:
    # the newcomer finds the running one and quits.
    setsid wineserver -p < /dev/null > /dev/null 2>&1 || true

    if [ ! -e "$prefix/.vellumtone-booted" ]; then
        setsid wine wineboot --init < /dev/null > /dev/null 2>&1
        touch "$prefix/.vellumtone-booted"
    fi

    exit 0
fi

mkdir -p "$prefix"
flock -o "$prefix.lock" "$0" "$prefix" --prepare

exec wine "$@"
