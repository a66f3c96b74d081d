#!/usr/bin/env bash
# Builds and runs every test: the unit and bundle suites (window tests under Xvfb), the
# ThreadSanitizer stress test, the fuzz targets, the benchmarks and the Windows leg under Wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${build_packages[@]}" "${test_packages[@]}"

started=$SECONDS
stage() { echo; echo "== $* ($((SECONDS - started)) s)"; }

# 1. The plug-in, its tests, the test host and the benchmarks.
stage "build"
build="$repo/build"
mkdir -p "$build"
# Every option is set here, never taken from the folder's cache: run.sh shares this folder and
# leaves the tests and benchmarks switched off in it.
configure "$build" -DCMAKE_BUILD_TYPE=Release -DVELLUMTONE_SANITIZE= \
    -DVELLUMTONE_BUILD_TESTS=ON -DVELLUMTONE_BUILD_BENCH=ON -DVELLUMTONE_BUILD_HOST=ON
ninja -C "$build" -j "$jobs"

stage "tests"
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300)

# 2. The audio thread against bus switches and state restores, under ThreadSanitizer.
stage "thread sanitizer"
tsan="$repo/build-tsan"
mkdir -p "$tsan"
configure "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMTONE_SANITIZE=thread \
    -DVELLUMTONE_BUILD_HOST=OFF -DVELLUMTONE_BUILD_BENCH=OFF
ninja -C "$tsan" -j "$jobs" engine_stress_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/engine/engine_stress_tests"

# 3. Fuzz targets: a bounded run each, seeded with real inputs; any finding fails, and so does an
#    input that runs longer than the per-input timeout (a hang is a finding too).
stage "fuzz"
fuzz="$repo/build-fuzz"
mkdir -p "$fuzz"
CC=clang CXX=clang++ configure "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMTONE_SANITIZE=fuzz \
    -DVELLUMTONE_BUILD_HOST=ON
fuzz_targets=(state_fuzzer vst3_state_fuzzer settings_fuzzer)
ninja -C "$fuzz" -j "$jobs" "${fuzz_targets[@]}"

# The state reader's table tests, instrumented: their states end where their blocks end, so a read
# past the end of a state fails here.
ninja -C "$fuzz" -j "$jobs" state_reader_asan_tests
if ! "$fuzz/tests/fuzz/state_reader_asan_tests" --gtest_brief=1; then
    echo "state reader tests failed under AddressSanitizer"
    exit 1
fi

for fuzz_target in "${fuzz_targets[@]}"; do
    target="$fuzz/tests/fuzz/$fuzz_target"
    name="$(basename "$target" _fuzzer)"
    corpus="$(mktemp -d)"
    cp -R "$repo/tests/fuzz/corpus/$name/." "$corpus/" 2> /dev/null || true
    log="$fuzz/$(basename "$target").log"
    echo "-- $(basename "$target")"
    if ! (cd "$corpus" && "$target" -runs="${FUZZ_RUNS:-100000}" -max_total_time="${FUZZ_SECONDS:-60}" \
            -timeout="${FUZZ_INPUT_TIMEOUT:-10}" -print_final_stats=1 "$corpus" > "$log" 2>&1); then
        tail -n 60 "$log"
        echo "fuzz target $(basename "$target") found a fault (full log: $log)"
        exit 1
    fi
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$log"
    rm -rf "$corpus"
done

# 4. Benchmarks, once with a short minimum time (figures only; they never fail the run).
stage "benchmarks"
for bench in "$build"/bench/*_bench; do
    xvfb-run -a "$bench" --benchmark_min_time=0.05 --benchmark_color=false
done

# 5. The Windows target's platform layer and preferences, cross-built and run under Wine.
if [ -x "$repo/scripts/test-windows.sh" ]; then
    stage "windows"
    "$repo/scripts/test-windows.sh"
fi

stage "all tests passed"
