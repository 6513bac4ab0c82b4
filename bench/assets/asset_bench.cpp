// What the embedded table costs over libbrotli itself, what a miss costs,
// and how much smaller the page is inside the program.
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "bench/support/median_reporter.h"
#include "framework/assets/asset_serving.h"
#include "framework/assets/asset_table.h"

namespace {

const lb::fw::Assets& assets() {
    static const lb::fw::Assets table(lb::fw::embedded_asset_table());
    return table;
}

const lb::fw::AssetEntry& script() { return assets().asset_entries()[3]; }

void find_asset_script(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = assets().find_asset(script().key);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(find_asset_script);

// The baseline: the same stream decoded by libbrotli in one call into a
// buffer of exactly the right size, which the table cannot know.
void brotli_direct_script(benchmark::State& state) {
    const std::size_t decoded = assets().find_asset(script().key)->size();
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[decoded]);
        std::size_t size = decoded;
        BrotliDecoderDecompress(script().compressed.size(), script().compressed.data(), &size, out.get());
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(brotli_direct_script);

void find_asset_missing_key(benchmark::State& state) {
    const std::string key = "/assets/index-missing.js";
    for (auto _ : state) {
        auto bytes = assets().find_asset(key);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(find_asset_missing_key);

void serve_asset_root(benchmark::State& state) {
    for (auto _ : state) {
        auto served = lb::fw::serve_asset(assets(), "/");
        benchmark::DoNotOptimize(served);
    }
}
BENCHMARK(serve_asset_root);

}  // namespace

int main(int argc, char** argv) {
    if (!lb::bench::initialise_repeated(argc, argv, 9)) return 1;
    lb::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto print_ratio = [](lb::bench::MedianReporter& r, const char* heap) {
        const double table = r.median("find_asset_script");
        const double direct = r.median("brotli_direct_script");
        if (table > 0 && direct > 0)
            std::printf("find_asset / libbrotli direct, script, medians, %s: %.3f (goal <= 1.05)\n", heap,
                        table / direct);
    };
    if (const double miss = reporter.median("find_asset_missing_key"); miss > 0)
        std::printf("find_asset of a missing key, median: %.1f ns\n", miss);

    // Most of a large file's decompression time under the default heap is
    // page faults on freshly mapped buffers, which both sides pay but not
    // equally. Run the pair again with freed memory kept, which shows the
    // table's own cost.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    lb::bench::MedianReporter kept;
    benchmark::RunSpecifiedBenchmarks(&kept, "_script$");
    print_ratio(reporter, "default heap");
    print_ratio(kept, "freed memory kept");
    benchmark::Shutdown();

    std::size_t stored = 0, original = 0;
    for (const lb::fw::AssetEntry& entry : assets().asset_entries()) {
        stored += entry.compressed.size();
        original += assets().find_asset(entry.key)->size();
    }
    std::printf("embedded bytes %zu of %zu uncompressed: ratio %.3f\n", stored, original,
                double(stored) / double(original));
    return 0;
}
