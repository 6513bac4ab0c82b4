// Admission of one command against a bare sorted-table lookup, and the cost
// of building the catalogues and grants at start-up. Prints ratios against
// the baselines measured in the same run.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/acl/admission.h"
#include "src/manifest/application_context.h"
#include "src/manifest/permissions.h"

// ---------------------------------------------------------------------------
// Allocation counting: every operator new of this program goes through here.
// (GCC mistakes the malloc/free pairs below for mismatched new/delete.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> allocations{0};
}

// Replacing the global throwing operator new routes every such allocation in the program through
// this counter. A zero size is rounded to 1 so that each call still gets a distinct non-null
// pointer.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // A failed malloc becomes std::bad_alloc, as the throwing form of new requires.
    throw std::bad_alloc();
}
// The array form forwards to the single form, so each new[] is counted exactly once.
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms count too, but on a failed malloc they return null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every delete form hands the pointer back to free, pairing with the malloc above. The sized forms
// ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace lb;

constexpr std::string_view granted_name = "plugin:fs|write_file";
constexpr std::string_view refused_name = "plugin:fs|read";

// Baseline: the names alone in a sorted array, found by binary search.
const std::vector<std::string>& sorted_names() {
    // The names are built once, on the first call, from the grant table's keys. std::binary_search
    // below is correct only if they arrive in ascending order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        const auto table = manifest::build_command_grant_table().value();
        for (const auto& [name, grants] : table.allow_table)
            out.push_back(name);
        return out;
    }();
    return names;
}

void BM_BareLookup(benchmark::State& state, std::string_view name) {
    const auto& names = sorted_names();
    for (auto _ : state) {
        // Passing a local copy through DoNotOptimize stops the compiler from treating the probe as
        // a constant and folding the search away.
        std::string_view probe = name;
        benchmark::DoNotOptimize(probe);
        // std::less<> compares a string_view directly with the std::string elements, so no string
        // is built and nothing is allocated per probe.
        bool found = std::binary_search(names.begin(), names.end(), probe, std::less<>{});
        benchmark::DoNotOptimize(found);
    }
}

// The authority is built once and shared by both BM_Admit runs, so their loops time admission
// alone.
const fw::CommandAuthority& authority() {
    static const fw::CommandAuthority built =
        fw::build_command_authority(manifest::build_permission_catalogues(), manifest::build_command_grant_table().value());
    return built;
}

void BM_Admit(benchmark::State& state, std::string_view name) {
    const auto& authority_of_main = authority();
    const fw::Origin origin = fw::LocalOrigin{};
    // The snapshot is taken after authority() has run, so its one-time build allocations are not
    // charged to the loop.
    auto before = allocations.load();
    for (auto _ : state) {
        auto admission = fw::admit_command(authority_of_main, "main", "main", name, origin);
        benchmark::DoNotOptimize(admission);
    }
    // This is the loop's allocations divided by its iterations. For example, 3000 allocations over
    // 1000 iterations report 3 allocs/op.
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / state.iterations());
}

void BM_BuildCatalogues(benchmark::State& state) {
    auto before = allocations.load();
    for (auto _ : state) {
        auto catalogues = manifest::build_permission_catalogues();
        benchmark::DoNotOptimize(catalogues);
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / state.iterations());
}

void BM_BuildGrantTable(benchmark::State& state) {
    auto before = allocations.load();
    for (auto _ : state) {
        auto table = manifest::build_command_grant_table().value();
        benchmark::DoNotOptimize(table);
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / state.iterations());
}

// The whole start-up record, catalogues and grants included.
void BM_BuildApplicationContext(benchmark::State& state) {
    auto before = allocations.load();
    for (auto _ : state) {
        auto context = manifest::build_application_context(fw::embedded_asset_table());
        if (!context.ok())
            state.SkipWithError(context.error().message.c_str());
        benchmark::DoNotOptimize(context);
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / state.iterations());
}

// BENCHMARK_CAPTURE names these runs "BM_BareLookup/granted" and so on, which are the exact
// strings print_ratios looks up.
BENCHMARK_CAPTURE(BM_BareLookup, granted, granted_name);
BENCHMARK_CAPTURE(BM_BareLookup, refused, refused_name);
BENCHMARK_CAPTURE(BM_Admit, granted, granted_name);
BENCHMARK_CAPTURE(BM_Admit, refused, refused_name);
// These three report in microseconds, which ReportRuns converts back to nanoseconds.
BENCHMARK(BM_BuildCatalogues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildGrantTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildApplicationContext)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime() *
                                                   (run.time_unit == benchmark::kMicrosecond ? 1000.0 : 1.0);
        // Forwarding to the base class keeps the normal console output unchanged.
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        std::printf("\nRatios against the baselines of this run (medians when repeated):\n");
        ratio("BM_Admit/granted", "BM_BareLookup/granted");
        ratio("BM_Admit/refused", "BM_BareLookup/refused");
        // The build steps are set against the whole context, so these ratios give each step's
        // share of start-up.
        ratio("BM_BuildCatalogues", "BM_BuildApplicationContext");
        ratio("BM_BuildGrantTable", "BM_BuildApplicationContext");
    }

private:
    void ratio(const std::string& measured, const std::string& baseline) const {
        auto m = nanoseconds_.find(measured), b = nanoseconds_.find(baseline);
        // A pair is skipped when either run is absent, for example when it was filtered out, or
        // when the baseline time is not positive, which avoids dividing by zero.
        if (m == nanoseconds_.end() || b == nanoseconds_.end() || b->second <= 0)
            return;
        std::printf("  %-28s / %-28s = %8.2f  (%.1f ns vs %.1f ns)\n", measured.c_str(), baseline.c_str(),
                    m->second / b->second, m->second, b->second);
    }

    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The function returns true when arguments are left that the library did not recognise, and
    // the program then exits with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios print only after RunSpecifiedBenchmarks has returned, once every run has been
    // recorded.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
