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

# 2. The audio thread against bus switches and state restores, and the retry thread for pending
#    opens against writers that come and go, under ThreadSanitizer.
stage "thread sanitizer"
tsan="$repo/build-tsan"
mkdir -p "$tsan"
configure "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMTONE_SANITIZE=thread \
    -DVELLUMTONE_BUILD_HOST=OFF -DVELLUMTONE_BUILD_BENCH=OFF
tsan_tests=(engine_stress_tests pending_open_tests)
ninja -C "$tsan" -j "$jobs" "${tsan_tests[@]}" concurrent_instance_tsan_tests
for tsan_test in "${tsan_tests[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/engine/$tsan_test"
done
# The instrumented bundle in the JUCE-free host: loaded twice, instances made and released on
# other threads while an open waits for a peer, forks before and after the module is unloaded.
# Only this case: instances made on six threads at once meet two races in JUCE 7.0.5's own code
# here (a static that every creation writes, and MessageManager::Lock, whose message thread may
# signal a lock's event after the lock is gone, and then now and then hangs).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tsan/tests/concurrent_instance_tsan_tests" \
    --gtest_filter='ConcurrentInstances.TheModuleUnloads*'

# 3. Fuzz targets: a bounded run each, seeded with real inputs; any finding fails, and so does an
#    input that runs longer than the per-input timeout (a hang is a finding too).
stage "fuzz"
fuzz="$repo/build-fuzz"
mkdir -p "$fuzz"
CC=clang CXX=clang++ configure "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMTONE_SANITIZE=fuzz \
    -DVELLUMTONE_BUILD_HOST=ON
fuzz_targets=(state_fuzzer vst3_state_fuzzer settings_fuzzer)
ninja -C "$fuzz" -j "$jobs" "${fuzz_targets[@]}"

# Test programs built with the same AddressSanitizer and UBSan: the state reader's table tests,
# whose states end where their blocks end, so that a read past a state's end fails; blocks longer
# than the host announced through the instrumented bundle, where an overflow that the plain build
# survives by chance is a report; the retry thread for pending opens, whose use of a freed writer
# the plain build survives by chance as well; and instances of the instrumented bundle made and
# released on several threads at once, with forks and the module unloaded.
asan_tests=(state_reader_asan_tests long_block_asan_tests pending_open_asan_tests concurrent_instance_asan_tests)
ninja -C "$fuzz" -j "$jobs" "${asan_tests[@]}"
for asan_test in "${asan_tests[@]}"; do
    echo "-- $asan_test"
    if ! "$fuzz/tests/fuzz/$asan_test" --gtest_brief=1; then
        echo "$asan_test failed under AddressSanitizer (its report is above)"
        exit 1
    fi
done

for fuzz_target in "${fuzz_targets[@]}"; do
    target="$fuzz/tests/fuzz/$fuzz_target"
    name="$(basename "$target" _fuzzer)"
    seeds="$repo/tests/fuzz/corpus/$name"
    if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
        echo "fuzz target $fuzz_target has no seeds: $seeds is missing or empty"
        exit 1
    fi
    # The run's corpus and whatever libFuzzer finds (crash-, timeout-, oom- and leak- files) stay
    # in the fuzz build folder, where a failure's reproducer can be picked up and kept as a seed.
    corpus="$fuzz/corpus/$name"
    artifacts="$fuzz/artifacts/$name"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$seeds/." "$corpus/"
    log="$fuzz/$fuzz_target.log"
    echo "-- $fuzz_target"
    if ! "$target" -runs="${FUZZ_RUNS:-100000}" -max_total_time="${FUZZ_SECONDS:-60}" \
            -timeout="${FUZZ_INPUT_TIMEOUT:-10}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
            "$corpus" > "$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz target $fuzz_target found a fault (full log: $log)"
        echo "its reproducers are in $artifacts:"
        ls -l "$artifacts"
        exit 1
    fi
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$log"
done

# 4. Benchmarks, once with a short minimum time (figures only; they never fail the run).
stage "benchmarks"
for bench in "$build"/bench/*_bench; do
    xvfb-run -a "$bench" --benchmark_min_time=0.05 --benchmark_color=false
done

# 5. The Windows target's platform layer and preferences, cross-built and run under Wine. Run
#    through bash, so that a lost run bit cannot skip it; a missing script fails the run.
stage "windows"
windows_leg="$repo/scripts/test-windows.sh"
if [ ! -f "$windows_leg" ]; then
    echo "the Windows leg is missing: $windows_leg"
    exit 1
fi
bash "$windows_leg"

stage "all tests passed"
