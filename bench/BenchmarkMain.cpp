/*
 * Runs every registered benchmark through a console reporter that also records each benchmark's
 * real time per iteration in nanoseconds, keyed by its full name. After the run it prints one
 * table row per ratio registered with addRatio, dividing the measured benchmark's time by the
 * reference's. Ratios must be registered before main runs, so that the loop after
 * RunSpecifiedBenchmarks finds them.
 */
#include "BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace vellumtone::bench
{

namespace
{
    // A function-local static, so that addRatio calls from other files' static initialisers find
    // the list already constructed, whatever the order in which those files initialise.
    std::vector<Ratio>& ratios()
    {
        static std::vector<Ratio> list;
        return list;
    }

    /** Prints as usual and keeps each benchmark's time per iteration for the ratio table. */
    class RecordingReporter  : public benchmark::ConsoleReporter
    {
    public:
        // Plain text: the figures end up in CI logs, where colour codes are noise.
        RecordingReporter() : ConsoleReporter (OO_Tabular) {}

        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            // Aggregate and zero-iteration runs are skipped. A later iteration run under the same
            // name replaces an earlier one. The time is converted from run.time_unit to
            // nanoseconds, so 12.5 microseconds becomes 12.5 × 1e9 / 1e6 = 12,500.
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                    nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime()
                                                          * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                                          / benchmark::GetTimeUnitMultiplier (run.time_unit);
        }

        std::map<std::string, double> nanoseconds;
    };
}

void addRatio (Ratio ratio)
{
    ratios().push_back (std::move (ratio));
}

} // namespace vellumtone::bench

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    vellumtone::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    std::printf ("\n%-40s %10s %8s\n", "ratio", "measured", "limit");

    for (const auto& ratio : vellumtone::bench::ratios())
    {
        const auto measured = reporter.nanoseconds.find (ratio.measured);
        const auto reference = reporter.nanoseconds.find (ratio.reference);

        // A ratio whose benchmarks were filtered out of this run, or whose reference took no time,
        // gets no row.
        if (measured == reporter.nanoseconds.end() || reference == reporter.nanoseconds.end() || reference->second <= 0.0)
            continue;

        const auto value = measured->second / reference->second;
        // A limit of 0 means no target: it prints as 0.0x and is never flagged. For example, 3,000
        // ns over 1,500 ns gives 2.00x, which is above a limit of 1.5.
        std::printf ("%-40s %9.2fx %7.1fx%s\n", ratio.label.c_str(), value, ratio.limit,
                     ratio.limit > 0.0 && value > ratio.limit ? "  (above target)" : "");
    }

    return 0;
}
