// A host and dialogs for driving the plugins without a display.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/core/native_dialogs.h"
#include "framework/plugins/path_scope.h"
#include "framework/core/resource_table.h"

namespace lb::fw::testing {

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

// Main-thread and background work wait in queues until the test runs them,
// so a test sees what happens before and after.
class FakeHost final : public PluginHost {
public:
    std::deque<std::function<void()>> main_tasks;
    std::deque<std::function<void()>> background_tasks;
    FakeDialogs fake_dialogs;
    PathScope scope;
    ResourceTable table;
    ApplicationConfig configuration = [] {
        ApplicationConfig config;
        config.names.temporary_prefix = ".lumetta-";
        return config;
    }();

    void run_on_main_thread(std::function<void()> task) override { main_tasks.push_back(std::move(task)); }
    void run_in_background(std::function<void()> task) override { background_tasks.push_back(std::move(task)); }
    NativeDialogs& dialogs() override { return fake_dialogs; }
    PathScope& fs_scope() override { return scope; }
    ResourceTable& resources() override { return table; }
    const ApplicationConfig& config() const override { return configuration; }
    const PackageIdentity& package_identity() const override { throw std::logic_error("not in these tests"); }
    const DefaultWindowIcon* default_window_icon() const override { return nullptr; }

    void run_all() {
        while (!main_tasks.empty() || !background_tasks.empty()) {
            auto& queue = main_tasks.empty() ? background_tasks : main_tasks;
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }
};

// Records every answer given to one call.
struct Answers {
    std::vector<CommandReply> replies;
    Responder responder() {
        return [this](CommandReply reply) { replies.push_back(std::move(reply)); };
    }
    bool one() const { return replies.size() == 1; }
    const Json* json() const { return one() ? std::get_if<Json>(&replies[0]) : nullptr; }
    const Bytes* bytes() const { return one() ? std::get_if<Bytes>(&replies[0]) : nullptr; }
    std::string error() const {
        const auto* e = one() ? std::get_if<CommandError>(&replies[0]) : nullptr;
        return e ? e->message : std::string();
    }
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lb-plugins-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // The names in the folder, to see that nothing stray was left.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// encodeURIComponent, enough for the paths here.
inline std::string uri_component(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace lb::fw::testing
