// What a "write_file" costs over writing the same bytes with plain write(2):
// the plugin's whole road (header decoding, scope check, temporary file,
// flush to disk, rename) for bodies of 1, 8 and 32 MiB, each over the file
// the previous run wrote. The ratios are taken against write(2)+fsync(2),
// which the durable replacement cannot beat.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/median_reporter.h"
#include "tests/support/fake_plugin_host.h"
#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/plugins/fs_plugin.h"
#include "framework/core/native_dialogs.h"
#include "framework/plugins/path_scope.h"
#include "framework/core/resource_table.h"

namespace {

using namespace lb::fw;

// Runs background work at once, so a command is done when handle() returns.
using InlineHost = fakes::FakePluginHost;

struct Folder {
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lb-save-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

Folder& folder() {
    static Folder f;
    return f;
}

Bytes body_of(std::size_t mib) {
    Bytes bytes(mib << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    return bytes;
}

std::string uri_component(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

void write_file_command(benchmark::State& state) {
    const std::size_t mib = static_cast<std::size_t>(state.range(0));
    const Bytes body = body_of(mib);
    const std::string path = (folder().path / ("card " + std::to_string(mib) + ".png")).string();
    InlineHost host;
    FileSystemPlugin plugin{host.shared_scope};
    (void)plugin.initialise(host);
    (void)host.scope.admit(path);
    for (auto _ : state) {
        state.PauseTiming();
        // The host hands over the body it has read; the copy is not the plugin's.
        CommandCall call;
        call.command = "write_file";
        call.body = body;
        call.headers["path"] = uri_component(path);
        call.headers["options"] = "undefined";
        state.ResumeTiming();
        bool failed = false;
        Responder respond = [&](CommandReply reply) { failed = std::holds_alternative<Error>(reply); };
        plugin.handle(call, respond);
        if (failed) state.SkipWithError("write_file failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(write_file_command)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void plain_write(benchmark::State& state, bool flush) {
    const std::size_t mib = static_cast<std::size_t>(state.range(0));
    const Bytes body = body_of(mib);
    const std::string path = (folder().path / ("plain " + std::to_string(mib) + ".png")).string();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::size_t done = 0;
        while (done < body.size()) {
            const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (flush) ::fsync(fd);
        ::close(fd);
        if (done != body.size()) state.SkipWithError("write(2) failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The baseline: open, write(2), close over the same file.
void plain_write2(benchmark::State& state) { plain_write(state, false); }
BENCHMARK(plain_write2)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with fsync(2): what the durable replacement costs by itself.
void plain_write2_fsync(benchmark::State& state) { plain_write(state, true); }
BENCHMARK(plain_write2_fsync)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every repetition's time, for the median and the spread.
class SpreadReporter final : public lb::bench::MedianReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        MedianReporter::ReportRuns(runs);
    }
    // The lowest and the highest repetition.
    std::pair<double, double> range(const std::string& name) {
        const auto& t = times_[name];
        if (t.empty()) return {0, 0};
        const auto [low, high] = std::minmax_element(t.begin(), t.end());
        return {*low, *high};
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!lb::bench::initialise_repeated(argc, argv, 9)) return 1;
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const int mib : {1, 8, 32}) {
        const std::string suffix = "/" + std::to_string(mib) + "/real_time";
        const double command = reporter.median("write_file_command" + suffix);
        const double plain = reporter.median("plain_write2" + suffix);
        const double flushed = reporter.median("plain_write2_fsync" + suffix);
        if (command <= 0 || plain <= 0 || flushed <= 0) continue;
        const auto [command_low, command_high] = reporter.range("write_file_command" + suffix);
        const auto [flushed_low, flushed_high] = reporter.range("plain_write2_fsync" + suffix);
        std::printf("%2d MiB  write_file %7.2f ms (%.2f-%.2f)  write(2)+fsync %7.2f ms (%.2f-%.2f)  ratio %.2f"
                    "  | write(2) %7.2f ms, ratio %.2f\n",
                    mib, command, command_low, command_high, flushed, flushed_low, flushed_high, command / flushed,
                    plain, command / plain);
    }
    return 0;
}
