// Parsing JSON text from the page: objects of many keys against arrays of
// the same strings, and a 512-level object whose every level holds many
// keys after its child, against a flat one of as many keys. A parse linear
// in the text keeps each ratio flat as the count grows. The 1 MiB shapes
// that cost the most per byte are timed too: the main thread waits for them.
#include <cstdio>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/median_reporter.h"
#include "framework/core/json_text.h"

namespace {

using namespace lb::fw;

std::string key(std::size_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%zx", i);
    return text;
}

// {"k0":0,"k1":0,...}, 90,000 of them in 990 KB
std::string many_keys(std::size_t n) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"" : "\"") + key(i) + "\":0";
    return text + "}";
}

// ["k0",0,"k1",0,...]: the same strings, none of them a key.
std::string same_strings(std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? ",\"" : "\"") + key(i) + "\",0";
    return text + "]";
}

// {"a":{"a":...{},"k0":0,...},"k0":0,...}: each level's other
// keys come after its child.
std::string deep_and_wide(std::size_t levels, std::size_t keys) {
    std::string tail;
    for (std::size_t i = 0; i < keys; ++i) tail += ",\"" + key(i) + "\":0";
    std::string text;
    for (std::size_t level = 1; level < levels; ++level) text += "{\"a\":";
    text += "{}";
    for (std::size_t level = 1; level < levels; ++level) text += tail + "}";
    return text;
}

// As many keys in one level.
std::string flat(std::size_t levels, std::size_t keys) {
    std::string text = "{\"a\":{}";
    for (std::size_t i = 0; i < (levels - 1) * keys; ++i) text += ",\"" + key(i) + "\":0";
    return text + "}";
}

std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
    std::string text(open);
    while (text.size() + item.size() + close.size() < kMaxJsonBody) text += item;
    if (text.back() == ',') text.pop_back();
    return text + std::string(close);
}

void BM_Parse(benchmark::State& state, std::string (*make)()) {
    const std::string text = make();
    if (text.size() > kMaxJsonBody) {
        state.SkipWithError("the text is over the limit");
        return;
    }
    for (auto _ : state) {
        auto parsed = parse_json_text(Bytes(text.begin(), text.end()));
        if (!std::holds_alternative<Json>(parsed)) {
            state.SkipWithError("refused");
            return;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

constexpr std::size_t kCounts[] = {10000, 20000, 40000, 90000};
constexpr std::size_t kLevels = 512, kKeysPerLevel = 180;

#define LB_KEYS(n)                                                              \
    BENCHMARK_CAPTURE(BM_Parse, keys_##n, [] { return many_keys(n); });         \
    BENCHMARK_CAPTURE(BM_Parse, strings_##n, [] { return same_strings(n); })
LB_KEYS(10000);
LB_KEYS(20000);
LB_KEYS(40000);
LB_KEYS(90000);
BENCHMARK_CAPTURE(BM_Parse, deep_and_wide, [] { return deep_and_wide(kLevels, kKeysPerLevel); });
BENCHMARK_CAPTURE(BM_Parse, flat, [] { return flat(kLevels, kKeysPerLevel); });
BENCHMARK_CAPTURE(BM_Parse, one_string_1MiB, [] { return "[\"" + std::string(kMaxJsonBody - 4, 'x') + "\"]"; });
BENCHMARK_CAPTURE(BM_Parse, empty_objects_1MiB, [] { return repeated("[", "{},", "]"); });
BENCHMARK_CAPTURE(BM_Parse, zeros_1MiB, [] { return repeated("[", "0,", "]"); });
BENCHMARK_CAPTURE(BM_Parse, one_key_objects_1MiB, [] { return repeated("[", "{\"a\":0},", "]"); });
BENCHMARK_CAPTURE(BM_Parse, one_key_repeated_1MiB, [] { return repeated("{", "\"a\":0,", "}"); });

}  // namespace

int main(int argc, char** argv) {
    if (!lb::bench::initialise_repeated(argc, argv, 5)) return 1;
    lb::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians; a ratio that stays flat as the count grows is a linear parse:\n");
    for (std::size_t n : kCounts) {
        const double keys = reporter.median("BM_Parse/keys_" + std::to_string(n));
        const double strings = reporter.median("BM_Parse/strings_" + std::to_string(n));
        std::printf("  %6zu keys %10.2f ms, as array strings %8.2f ms: keys / strings = %.2f\n", n, keys / 1e6,
                    strings / 1e6, strings > 0 ? keys / strings : 0);
    }
    const double deep = reporter.median("BM_Parse/deep_and_wide"), wide = reporter.median("BM_Parse/flat");
    std::printf("  %zu levels of %zu keys %8.2f ms, the keys in one level %8.2f ms: deep / flat = %.2f\n", kLevels,
                kKeysPerLevel, deep / 1e6, wide / 1e6, wide > 0 ? deep / wide : 0);
    const double plain = reporter.median("BM_Parse/one_string_1MiB");
    for (const char* shape : {"empty_objects_1MiB", "zeros_1MiB", "one_key_objects_1MiB", "one_key_repeated_1MiB"}) {
        const double t = reporter.median(std::string("BM_Parse/") + shape);
        std::printf("  %-22s %8.2f ms: / one 1 MiB string = %.1f\n", shape, t / 1e6, plain > 0 ? t / plain : 0);
    }
    benchmark::Shutdown();
    return 0;
}
