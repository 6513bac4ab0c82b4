// What the benchmark programs share: repeated, interleaved runs, and the
// median time of each benchmark for the ratios they print at the end.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace lb::bench {

// Keeps every repetition's real time per iteration, by benchmark name
// ("write_file_command/8/real_time").
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // 0 when the benchmark did not run.
    double median(const std::string& name) {
        std::vector<double>& t = times_[name];
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// Repeated and interleaved, so that a busy machine slows both sides of a ratio
// alike; flags given on the command line come later and win. False on an
// unknown flag.
inline bool initialise_repeated(int argc, char** argv, int repetitions) {
    static std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    static std::vector<char*> args;
    args = {argv[0], repeat.data(), const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace lb::bench
