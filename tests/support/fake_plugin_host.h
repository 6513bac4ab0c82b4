// The one PluginHost of the tests and benchmarks: no display, dialogs that
// answer what the test says, and the package identity, icon and resource
// table of a real run. Main-thread and background work run at once, or, with
// `queue_work`, wait in queues until the test runs them, so that a test sees
// what happens before and after.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/config.h"
#include "framework/core/native_dialogs.h"
#include "framework/core/plugin_host.h"
#include "framework/core/resource_table.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw::fakes {

class FakeDialogs final : public NativeDialogs {
public:
    // What the next save dialog answers; null for a cancel.
    std::optional<std::string> next_answer;
    std::vector<SaveDialogOptions> shown;

    void save_file(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) override {
        shown.push_back(std::move(options));
        done(next_answer);
    }
    void message(MessageDialogOptions, std::function<void()> done) override { done(); }
    void confirm(MessageDialogOptions, std::function<void(bool)> done) override { done(true); }
};

class FakePluginHost : public PluginHost {
public:
    explicit FakePluginHost(bool queue_work = false) : queue_work_(queue_work) {
        configuration.identifier = "com.lumetta.brevox";
        configuration.applicationName = "LumettaBrevox";
        configuration.version = "0.1.0";
        configuration.names.temporary_prefix = ".lumetta-";
        identity_.name = "LumettaBrevox";
        identity_.version = SemanticVersion{0, 1, 0, {}, {}};
        icon_ = DefaultWindowIcon{pixels_, 2, 1};
    }

    std::deque<std::function<void()>> main_tasks;
    std::deque<std::function<void()>> background_tasks;
    FakeDialogs fake_dialogs;
    // The files the user chose, shared with the plugins a test makes.
    std::shared_ptr<PathScope> shared_scope = std::make_shared<PathScope>();
    PathScope& scope = *shared_scope;
    ResourceTable table;
    ApplicationConfig configuration;
    PackageIdentity identity_;
    bool with_icon_ = true;

    void run_on_main_thread(std::function<void()> task) override {
        if (queue_work_) main_tasks.push_back(std::move(task));
        else task();
    }
    void run_in_background(std::function<void()> task) override {
        if (queue_work_) background_tasks.push_back(std::move(task));
        else task();
    }
    // Every hold shares one count: the program could end when it is 0.
    ExitHold hold_exit() override { return exit_holds_; }
    long exit_holds() const { return exit_holds_.use_count() - 1; }
    NativeDialogs& dialogs() override { return fake_dialogs; }
    ResourceTable& resources() override { return table; }
    const ApplicationConfig& config() const override { return configuration; }
    const PackageIdentity& package_identity() const override { return identity_; }
    const DefaultWindowIcon* default_window_icon() const override { return with_icon_ ? &icon_ : nullptr; }

    // Runs queued work until none is left, main-thread work first.
    void run_all() {
        while (!main_tasks.empty() || !background_tasks.empty()) {
            auto& queue = main_tasks.empty() ? background_tasks : main_tasks;
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }

private:
    static constexpr std::array<std::uint8_t, 8> pixels_ = {255, 0, 0, 255, 0, 0, 255, 128};
    bool queue_work_;
    DefaultWindowIcon icon_;
    std::shared_ptr<int> exit_holds_ = std::make_shared<int>(0);
};

// The text a reply shows the page: a JSON text's value, other JSON dumped,
// an error's message.
inline std::string reply_text(const CommandReply& reply) {
    if (const auto* error = std::get_if<Error>(&reply))
        return error->message;
    if (const auto* json = std::get_if<Json>(&reply))
        return json->is_string() ? json->get<std::string>() : json->dump();
    return "<bytes>";
}

}  // namespace lb::fw::fakes
