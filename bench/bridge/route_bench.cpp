// The host's own share of a command: the request router from a parsed scheme
// request to its answer (key check, name, admission, body, dispatch), for a
// small JSON command, a keyless refusal, a 1 MiB byte body and a 1 MiB JSON
// argument, against building the same request alone.
#include <cctype>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/median_reporter.h"
#include "framework/assets/asset_table.h"
#include "framework/host/router.h"
#include "src/manifest/application_context.h"
#include "tests/support/memory_body.h"

namespace {

using namespace lb::fw;

const std::string kKey = "0123456789abcdefghij";

// Answers at once, like the built-in groups do.
class AnsweringPlugin final : public Plugin {
public:
    explicit AnsweringPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(CommandCall& call, Responder& respond) override {
        respond(Json(call.command));
        return true;
    }

private:
    std::string name_;
};

struct Host {
    Host() {
        std::vector<PluginPtr> plugins;
        plugins.push_back(std::make_unique<AnsweringPlugin>("app"));
        plugins.push_back(std::make_unique<AnsweringPlugin>("fs"));
        auto context = lb::manifest::build_application_context(embedded_asset_table());
        state = std::make_unique<BuiltApplication>(std::move(context).value(), kKey, std::move(plugins),
                                            std::vector<PluginPtr>{}, nullptr);
        router = std::make_unique<RequestRouter>(*state);
    }
    std::unique_ptr<BuiltApplication> state;
    std::unique_ptr<RequestRouter> router;
    std::string window = "main";  // the sending window's label
};

Host& host() {
    static Host h;
    return h;
}

// A head with the body that follows it, as the platform hands them over.
struct Sent {
    SchemeRequest head;
    Bytes body;
};

Sent request(std::string_view path, std::string type, Bytes body, bool keyed = true) {
    Sent r;
    r.head.method = "POST";
    r.head.uri = "lumetta://localhost/" + std::string(path);
    r.head.headers = {{"content-type", std::move(type)},
                      {"referer", "lumetta://localhost/index.html"},
                      {"accept", "*/*"},
                      {"user-agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}};
    if (keyed) r.head.headers.emplace("lumetta-invoke-key", kKey);
    r.body = std::move(body);
    return r;
}

const Sent& small_json() {
    static const Sent r = request("plugin%3Aapp%7Cname", "application/json", Bytes{'{', '}'});
    return r;
}
const Sent& keyless() {
    static const Sent r = request("plugin%3Aapp%7Cname", "application/json", Bytes{'{', '}'}, false);
    return r;
}
const Sent& one_mib() {
    static const Sent r = request("plugin%3Afs%7Cwrite_file", "application/octet-stream", Bytes(1 << 20, 7));
    return r;
}

const Sent& json_1mib() {
    static const Sent r = [] {
        const std::string text = R"({"text":")" + std::string((1 << 20) - 11, 'x') + R"("})";
        return request("plugin%3Aapp%7Cname", "application/json", Bytes(text.begin(), text.end()));
    }();
    return r;
}

// The copy every case starts from: the request as the adapter hands it
// over, its body with the one byte of room the adapter's reader leaves.
Sent copy_of(const Sent& r) {
    Sent copy{r.head, {}};
    copy.body.reserve(r.body.size() + 1);
    copy.body.assign(r.body.begin(), r.body.end());
    return copy;
}

void BM_BuildRequest(benchmark::State& state, const Sent& (*make)()) {
    const Sent& r = make();
    for (auto _ : state) {
        Sent copy = copy_of(r);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_Route(benchmark::State& state, const Sent& (*make)()) {
    const Sent& r = make();
    Host& h = host();
    int answered = 0;
    for (auto _ : state) {
        Sent copy = copy_of(r);
        lb::fw::fakes::route_with_body(*h.router, std::move(copy.head), std::move(copy.body), h.window, "main",
                                       [&](SchemeResponse response) {
                                           benchmark::DoNotOptimize(response);
                                           ++answered;
                                       });
    }
    if (answered != state.iterations()) state.SkipWithError("a request went unanswered");
}

BENCHMARK_CAPTURE(BM_BuildRequest, small_json, &small_json);
BENCHMARK_CAPTURE(BM_Route, small_json, &small_json);
BENCHMARK_CAPTURE(BM_BuildRequest, keyless, &keyless);
BENCHMARK_CAPTURE(BM_Route, keyless, &keyless);
BENCHMARK_CAPTURE(BM_BuildRequest, bytes_1MiB, &one_mib);
BENCHMARK_CAPTURE(BM_Route, bytes_1MiB, &one_mib);
BENCHMARK_CAPTURE(BM_BuildRequest, json_1MiB, &json_1mib);
BENCHMARK_CAPTURE(BM_Route, json_1MiB, &json_1mib);

}  // namespace

int main(int argc, char** argv) {
    if (!lb::bench::initialise_repeated(argc, argv, 5)) return 1;
    lb::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nThe router's own time (route minus building the request), medians:\n");
    for (const char* name : {"small_json", "keyless", "bytes_1MiB", "json_1MiB"}) {
        double route = reporter.median(std::string("BM_Route/") + name);
        double build = reporter.median(std::string("BM_BuildRequest/") + name);
        std::printf("  %-12s route %10.1f ns   build %10.1f ns   own %10.1f ns\n", name, route, build, route - build);
    }
    benchmark::Shutdown();
    return 0;
}
