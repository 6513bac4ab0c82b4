// Many "write_file" calls to one file at once, as the page may send them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "framework/plugins/fs_plugin.h"

namespace lb::fw {
namespace {

using testing::Answers;
using testing::bytes_of;
using testing::in_child;
using testing::nobody;
using testing::read_file;
using testing::TempFolder;
using testing::uri_component;
using testing::write_text;

// Background work on threads of its own, each task on a new one, so that
// writes that arrive together really run at once.
class ThreadedHost final : public fakes::FakePluginHost {
public:
    ~ThreadedHost() override { join(); }
    void run_in_background(std::function<void()> task) override {
        std::lock_guard guard(lock_);
        threads_.emplace_back(std::move(task));
    }
    // Waits for every task, also those that tasks started.
    void join() {
        for (;;) {
            std::thread next;
            {
                std::lock_guard guard(lock_);
                if (threads_.empty()) return;
                next = std::move(threads_.back());
                threads_.pop_back();
            }
            next.join();
        }
    }

private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

struct OrderCase {
    const char* why;
    bool needs_root;
    std::optional<uid_t> as_user;  // the program runs as this user
    // Makes the target (its folder exists, owned by root, 0755).
    std::function<void(const std::string& folder, const std::string& target)> arrange;
};

// Many "write_file" calls to one file at once, of different sizes, each its
// own letter: the file ends as exactly the last one that arrived, whole.
// Sizes of a few hundred KiB are enough for writes that overlap to mix, and
// keep the test quick under sanitizers on a busy machine.
std::string writes_at_once(const std::string& target, std::size_t rounds) {
    const std::size_t sizes[] = {256u << 10, 4u << 10, 128u << 10, 1u, 64u << 10, 32u << 10, 192u << 10, 0u};
    for (std::size_t round = 0; round < rounds; ++round) {
        ThreadedHost host;
        FileSystemPlugin plugin{host.shared_scope};
        if (!plugin.initialise(host) || !host.scope.admit(target)) return "could not set up the plugin";
        std::vector<Answers> answers(std::size(sizes));
        std::string last;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const std::size_t size = sizes[(i + round) % std::size(sizes)];
            last = std::string(size, static_cast<char>('A' + i));
            CommandCall call;
            call.command = "write_file";
            call.body = bytes_of(last);
            call.headers["path"] = uri_component(target);
            call.headers["options"] = "undefined";
            Responder respond = answers[i].responder();
            if (!plugin.handle(call, respond)) return "write_file not handled";
        }
        host.join();
        for (std::size_t i = 0; i < answers.size(); ++i)
            if (!answers[i].json()) return "write " + std::to_string(i) + " failed: " + answers[i].error();
        const std::string now = read_file(target);
        if (now != last) {
            std::string runs;
            for (std::size_t at = 0; at < now.size();) {
                std::size_t end = now.find_first_not_of(now[at], at);
                if (end == std::string::npos) end = now.size();
                runs += std::to_string(end - at) + "x'" + (now[at] ? std::string(1, now[at]) : "\\0") + "' ";
                at = end;
            }
            return "round " + std::to_string(round) + ": the file holds " + (runs.empty() ? "nothing" : runs) +
                   "instead of " + std::to_string(last.size()) + "x'" + last.substr(0, 1) + "'";
        }
    }
    return "";
}

TEST(WriteFileOrder, WritesToOneFileRunInTheOrderTheyArrivedAndLeaveTheLastWhole) {
    const OrderCase rows[] = {
        {"a file replaced whole", false, {},
         [](const std::string&, const std::string& target) { write_text(target, "old"); }},
        {"a file with a second hard link, written in place", false, {},
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             ::link(target.c_str(), (folder + "/other.png").c_str());
         }},
        {"the user's file in a folder the user may not write, written in place", true, nobody,
         [](const std::string&, const std::string& target) {
             write_text(target, "old");
             ::chown(target.c_str(), nobody, nobody);
         }},
        {"a file whose group the user cannot keep, written in place", true, nobody,
         [](const std::string& folder, const std::string& target) {
             ::chown(folder.c_str(), nobody, nobody);
             write_text(target, "old");
             ::chown(target.c_str(), nobody, 0);
             ::chmod(target.c_str(), 0664);
         }},
    };
    bool skipped = false;
    for (const auto& row : rows) {
        if (row.needs_root && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempFolder root_folder;
        ::chmod(root_folder.path().c_str(), 0755);  // the user must reach the folder below
        const std::string folder = root_folder / "f";
        std::filesystem::create_directory(folder);
        const std::string target = folder + "/card.png";
        row.arrange(folder, target);
        const auto report = in_child([&] { return writes_at_once(target, 3); }, row.as_user);
        EXPECT_EQ(report.signal, 0) << row.why;
        EXPECT_EQ(report.problems, "") << row.why;
        if (std::filesystem::exists(folder + "/other.png")) {
            EXPECT_EQ(read_file(folder + "/other.png"), read_file(target)) << row.why << ": the other name";
        }
    }
    if (skipped) GTEST_SKIP() << "the rows with another user need root";
}

}  // namespace
}  // namespace lb::fw
