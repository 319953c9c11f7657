// Ratios of each benchmark to its reference, measured side by side in one
// run. A benchmark program names its pairs with comparePair() and runs
// through runWithRatios(); after the usual console table it prints, for each
// pair, our time divided by the reference's (below 1: ours is faster).
// Times are CPU times (the machine may be shared), or wall-clock times for a
// pair whose work runs on other threads; the median of the repetitions where
// a benchmark repeats.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct ComparedPair {
    std::string ours, reference;
    bool wallClock;
    std::string note; // printed after the ratio (what the two outputs are worth, where they differ)
};

inline std::vector<ComparedPair>& comparedPairs()
{
    static std::vector<ComparedPair> pairs;
    return pairs;
}

// Runs `work` once before the clock starts, then once per iteration: the
// first call's allocations and first touch of fresh memory (tens of
// microseconds a page on a virtual machine) stay out of the figure, on our
// side and the reference's alike.
template <class Work> void timeWarmed(benchmark::State& state, Work&& work)
{
    work();
    for (auto _ : state) work();
}

// `ours` and `reference` are benchmark names as the console shows them
// (function name, then "/argument" where the benchmark has one).
inline void comparePair(const std::string& ours, const std::string& reference, bool wallClock = false,
                        const std::string& note = {})
{
    comparedPairs().push_back({ours, reference, wallClock, note});
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[name] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
                medians_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !medians_[name] && !r.error_occurred) {
                times_[name] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        std::printf("\n%-48s %-44s %s\n", "ours", "reference", "ours / reference (time)");
        for (const ComparedPair& p : comparedPairs()) {
            auto a = times_.find(p.ours), b = times_.find(p.reference);
            if (a == times_.end() || b == times_.end()) continue;
            const double ratio = p.wallClock ? a->second.second / b->second.second : a->second.first / b->second.first;
            std::printf("%-48s %-44s %.2f%s%s%s\n", p.ours.c_str(), p.reference.c_str(), ratio,
                        p.wallClock ? " (wall clock)" : "", p.note.empty() ? "" : "  ", p.note.c_str());
        }
    }

private:
    std::map<std::string, std::pair<double, double>> times_; // CPU, wall clock
    std::map<std::string, bool> medians_;
};

inline int runWithRatios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
