// What reading a body in growing steps (into a buffer reserved at the
// announced size, filled step by step) costs against reading it in one go
// into one buffer of that size, for bodies of 1, 8 and 32 MiB that are as
// long as announced. Ratios of the two in one run:
//   build/bench/bench_bridge --benchmark_filter=Collect
#include <benchmark/benchmark.h>

#include <cstring>

#include "framework/host/body_reader.h"
#include "tests/support/memory_body.h"

namespace {

using lb::fw::Bytes;

void BM_CollectGrowing(benchmark::State& state) {
    const Bytes body(std::size_t(state.range(0)) << 20, 3);
    for (auto _ : state) {
        lb::fw::fakes::MemorySource source(body);
        auto read = lb::fw::collect_body(source, body.size(), lb::fw::kMaxByteBody);
        benchmark::DoNotOptimize(read.value().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

// What the reader did before: one buffer sized from the announcement.
void BM_CollectAnnouncedBuffer(benchmark::State& state) {
    const Bytes body(std::size_t(state.range(0)) << 20, 3);
    for (auto _ : state) {
        lb::fw::fakes::MemorySource source(body);
        Bytes bytes(body.size() + 1);
        auto got = source.read(bytes);
        bytes.resize(got.value());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}

BENCHMARK(BM_CollectAnnouncedBuffer)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectGrowing)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
