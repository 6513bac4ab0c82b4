// Building the compiled-in application context, once per run at start-up.
#include <benchmark/benchmark.h>

#include "framework/assets/asset_table.h"
#include "src/manifest/application_context.h"
#include "src/manifest/permissions.h"

namespace {

void BM_BuildApplicationContext(benchmark::State& state) {
    const lb::fw::EmbeddedAssetTable table = lb::fw::embedded_asset_table();
    for (auto _ : state) {
        auto context = lb::manifest::build_application_context(table);
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BuildApplicationContext)->Unit(benchmark::kMicrosecond);

// Its largest part, for comparison: the catalogues and grants on their own.
void BM_PermissionTablesAlone(benchmark::State& state) {
    for (auto _ : state) {
        auto catalogues = lb::manifest::build_permission_catalogues();
        auto grants = lb::manifest::build_command_grant_table();
        benchmark::DoNotOptimize(catalogues);
        benchmark::DoNotOptimize(grants);
    }
}
BENCHMARK(BM_PermissionTablesAlone)->Unit(benchmark::kMicrosecond);

// The rest: configuration, window definition and identity with their parses.
void BM_ConfigurationAndIdentity(benchmark::State& state) {
    for (auto _ : state) {
        auto window = lb::manifest::main_window_definition();
        auto build = lb::manifest::build_settings();
        auto identity = lb::manifest::package_identity();
        benchmark::DoNotOptimize(window);
        benchmark::DoNotOptimize(build);
        benchmark::DoNotOptimize(identity);
    }
}
BENCHMARK(BM_ConfigurationAndIdentity)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
