// The host without its platform: which plugins it registers and in which
// order it initialises them, what a failing plugin or setup hook does, and a
// worker pool shut down with work still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/assets/asset_table.h"
#include "framework/host/application_host.h"
#include "framework/host/router.h"
#include "framework/host/worker_pool.h"
#include "src/manifest/application_context.h"
#include "tests/support/fake_plugin_host.h"
#include "tests/support/memory_body.h"
#include "tests/support/test_host.h"

namespace lb::fw {
namespace {

using fakes::make_host;

// Logs its initialisation; fails it when told to.
class LoggingPlugin final : public Plugin {
public:
    // The log is held by reference and must outlive the plugin; with fail set, initialise still
    // logs before returning its error, so the log shows that the failing plugin was reached.
    LoggingPlugin(std::string name, std::vector<std::string>& log, bool fail = false)
        : name_(std::move(name)), log_(log), fail_(fail) {}
    std::string_view name() const override { return name_; }
    Result<void> initialise(PluginHost&) override {
        log_.push_back(name_);
        if (fail_) return make_error("no " + name_ + " today");
        return {};
    }
    bool handle(CommandCall&, Responder&) override { return false; }

private:
    std::string name_;
    std::vector<std::string>& log_;
    bool fail_;
};

TEST(ApplicationHost, IsNotMadeWithoutTheProgramsNames) {
    // Each row pairs one name field with the words that create's error message must contain when
    // that field is empty.
    const std::pair<std::string HostNames::*, const char*> rows[] = {
        {&HostNames::scheme, "scheme"},
        {&HostNames::host, "host"},
        {&HostNames::invoke_key_header, "invoke key header"},
        {&HostNames::body_length_header, "body length header"},
        {&HostNames::automation_variable, "automation variable"},
        {&HostNames::startup_probe_variable, "start-up probe variable"},
    };
    for (const auto& [member, what] : rows) {
        auto context = manifest::build_application_context(embedded_asset_table());
        ASSERT_TRUE(context);
        // The pointer to member clears just this one field of a context that is otherwise valid.
        context.value().config.names.*member = "";
        ApplicationBuilder builder;
        // The main-thread runner calls each task directly, and the dialogs are fakes.
        PlatformServices platform{[](std::function<void()> task) { task(); }, std::make_unique<fakes::FakeDialogs>()};
        auto host = ApplicationHost::create(builder, std::move(context).value(), std::move(platform), 2);
        ASSERT_FALSE(host) << what;
        EXPECT_NE(host.error().message.find(what), std::string::npos) << host.error().message;
    }
}

TEST(ApplicationHost, RegistersTheBuilderPluginsThenTheBuiltInGroupsThenTheChannel) {
    std::vector<std::string> log;
    ApplicationBuilder builder;
    builder.register_plugin(std::make_unique<LoggingPlugin>("dialog", log));
    builder.register_plugin(std::make_unique<LoggingPlugin>("fs", log));
    auto host = make_host(builder);

    std::vector<std::string> names;
    // Builder plugins come first in the order they were registered, then the built-in groups, and
    // "__channel__" is always last.
    for (const auto& plugin : host->built().plugins.all()) names.emplace_back(plugin->name());
    EXPECT_EQ(names, (std::vector<std::string>{"dialog", "fs", "path", "event", "window", "webview", "app",
                                               "resources", "image", "menu", "__channel__"}));
}

// Registration puts the builder plugins first, but initialise runs the built-in groups before
// them; the log records only the LoggingPlugins and the hook, so the groups' readiness is checked
// from inside the hook.
TEST(ApplicationHost, InitialisesTheBuiltInGroupsFirstThenTheBuilderPluginsThenTheSetupHook) {
    std::vector<std::string> log;
    ApplicationBuilder builder;
    builder.register_plugin(std::make_unique<LoggingPlugin>("dialog", log));
    builder.register_plugin(std::make_unique<LoggingPlugin>("fs", log));
    bool groups_ready_at_setup = false;
    builder.set_setup([&](PluginHost& host) -> Result<void> {
        log.push_back("setup");
        // A name read through the host inside the hook shows that the host already held its
        // identity when the hook ran.
        groups_ready_at_setup = host.package_identity().name == "LumettaBrevox";
        return {};
    });
    auto host = make_host(builder);
    ASSERT_TRUE(host->initialise(builder.setup()));
    EXPECT_EQ(log, (std::vector<std::string>{"dialog", "fs", "setup"}));
    EXPECT_TRUE(groups_ready_at_setup);

    // The built-in groups were initialised: they answer from the host.
    std::string answer;
    SchemeRequest head;
    head.method = "POST";
    // The URL path is the command plugin:app|version, with the colon and bar percent-encoded.
    head.uri = "lumetta://localhost/plugin%3Aapp%7Cversion";
    // The host's own invoke key and a referer on the local page are needed for the router to admit
    // the call.
    head.headers = {{"lumetta-invoke-key", host->built().invoke_key},
                    {"content-type", "application/json"},
                    {"referer", "lumetta://localhost/index.html"}};
    fakes::route_with_body(host->router(), std::move(head), Bytes{'{', '}'}, "main", "main",
                           [&](SchemeResponse response) { answer.assign(response.body.begin(), response.body.end()); });
    // The app group answers with the version as a JSON string, which it can do only if it was
    // initialised.
    EXPECT_EQ(answer, R"("0.1.0")");
}

struct FailureCase {
    const char* what;
    bool dialog_fails;
    bool fs_fails;
    bool setup_fails;
    // Only the names that initialise or the hook logged before the stop.
    std::vector<std::string> expected_log;
    std::string expected_error;
};

class InitialisationFailure : public ::testing::TestWithParam<FailureCase> {};

// Initialisation stops at the first error: later plugins and the hook are never run, and the
// message names the plugin that failed along with its reason.
TEST_P(InitialisationFailure, StopsAtTheFirstFailureAndNamesIt) {
    const auto& c = GetParam();
    std::vector<std::string> log;
    ApplicationBuilder builder;
    builder.register_plugin(std::make_unique<LoggingPlugin>("dialog", log, c.dialog_fails));
    builder.register_plugin(std::make_unique<LoggingPlugin>("fs", log, c.fs_fails));
    builder.set_setup([&](PluginHost&) -> Result<void> {
        log.push_back("setup");
        if (c.setup_fails) return make_error("the hook said no");
        return {};
    });
    auto host = make_host(builder);
    auto done = host->initialise(builder.setup());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.expected_error);
    EXPECT_EQ(log, c.expected_log);
}

// For example, in "second plugin" dialog logs and succeeds, fs logs and fails, and the hook never
// runs, so the log is dialog, fs.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialisationFailure,
    ::testing::Values(
        FailureCase{"first plugin", true, false, false, {"dialog"},
                    "the plugin \"dialog\" failed to initialise: no dialog today"},
        FailureCase{"second plugin", false, true, false, {"dialog", "fs"},
                    "the plugin \"fs\" failed to initialise: no fs today"},
        FailureCase{"setup hook", false, false, true, {"dialog", "fs", "setup"},
                    "the setup hook failed: the hook said no"}),
    [](const auto& info) {
        // Spaces become underscores so that each description is a valid test name.
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// One worker busy, three tasks queued behind it, one of which queues a
// fourth: shutting the pool down lets the running task finish and runs every
// queued one, and what they queue, before it returns; a write admitted before
// the program ends is written.
TEST(WorkerPool, ShutdownRunsEveryQueuedTaskAndWhatTheyQueue) {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, release = false;
    std::atomic<int> ran{0};
    std::vector<std::string> answers;
    std::mutex answers_lock;

    // A single worker makes the three tasks below queue behind the first one.
    auto pool = std::make_unique<WorkerPool>(1);
    // The first task reports that it has started and then blocks until it is released, so the
    // worker stays busy while the others wait in the queue.
    pool->post([&] {
        std::unique_lock guard(lock);
        started = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        ++ran;
    });
    // A raw pointer, because the third task posts through it while the unique_ptr is being reset.
    WorkerPool* running = pool.get();
    for (int i = 0; i < 3; ++i) {
        Responder respond = [&](CommandReply reply) {
            std::lock_guard guard(answers_lock);
            answers.push_back(fakes::reply_text(reply));
        };
        // Each task holds its own copy of the responder, so it can still answer while the pool is
        // shutting down.
        pool->post([respond, &ran, i, running]() mutable {
            ++ran;
            respond(Json("ran"));
            // Posted during shutdown; ran reaches 5 only if the pool also runs this late task.
            if (i == 2) running->post([&ran] { ++ran; });
        });
    }
    {
        std::unique_lock guard(lock);
        // Waiting for started makes sure the three tasks were queued while the worker was busy.
        changed.wait(guard, [&] { return started; });
    }
    // Reset runs on another thread because the destructor waits for the queue to drain, and this
    // thread must still release the first task.
    std::thread stopper([&] { pool.reset(); });
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    stopper.join();

    // 5 is the first task, the three queued ones, and the one queued by the third.
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(answers, std::vector<std::string>(3, "ran"));
}

}  // namespace
}  // namespace lb::fw
