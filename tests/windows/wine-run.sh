#!/bin/bash
# ctest's emulator for the Windows test programs: runs one program under Wine in a private prefix.
#
#   wine-run.sh <prefix> <program.exe> [arguments...]
#
# A wineserver that Wine starts on demand, and the services that the first program of a server
# session starts, inherit that program's output and outlive it, so ctest, which waits for the
# output pipe to close, would wait on every test for seconds or for good. Instead the first run
# starts one persistent server with no inherited descriptors and boots the session; later runs
# find both in place. That step is serialised with flock, and -o keeps the lock from being
# inherited by the server itself.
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
    # Runs under the lock. wineserver exits with 0 when it started, and with 2 when a server
    # already serves the prefix.
    server=0
    setsid wineserver -p < /dev/null > /dev/null 2>&1 || server=$?

    # The first program of a new server session boots it: services.exe, rpcss and the rest start
    # then, as children of that program, and would keep its stderr (ctest's pipe) open for as long
    # as the server lives. So every new session is booted here, with nothing inherited.
    if [ "$server" -eq 0 ] || [ ! -e "$prefix/.vellumtone-booted" ]; then
        setsid wine wineboot --init < /dev/null > /dev/null 2>&1
        touch "$prefix/.vellumtone-booted"
    fi

    exit 0
fi

mkdir -p "$prefix"
flock -o "$prefix.lock" "$0" "$prefix" --prepare

exec wine "$@"
