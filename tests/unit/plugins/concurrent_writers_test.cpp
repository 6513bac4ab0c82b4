// Writers at once: many in one folder, two processes on one file, and one
// process's live temporary file beside another's write.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "folder_look.h"
#include "save_process.h"
#include "framework/plugins/file_writes.h"

namespace lb::fw {
namespace {

using testing::bytes_of;
using testing::ChildReport;
using testing::finish_child;
using testing::info_of;
using testing::read_file;
using testing::start_child;
using testing::TempFolder;
using testing::TestWrite;
using testing::write_whole_file;
using testing::write_text;

TEST(WholeFileWrite, ManyWritesAtOnceInOneFolderOnTheNamedRoadAllSucceed) {
    // Each write's clean-up looks at the others' temporary files while they
    // are made and written.
    TempFolder folder;
    TestWrite named;
    named.named_temporary_only = true;
    named.temporary_prefix = ".lumetta-";
    constexpr int writers = 12, each = 75;
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            const std::string target = folder / ("card-" + std::to_string(w) + ".png");
            for (int k = 0; k < each; ++k) {
                auto written = write_whole_file(target, bytes_of(std::to_string(k) + std::string(k * 97, 'x')), {}, named);
                if (!written) {
                    std::lock_guard guard(lock);
                    failures.push_back(written.error().message);
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.size(), 0u) << writers * each << " writes, the first failure: "
                                   << (failures.empty() ? "" : failures.front());
    std::vector<std::string> cards;
    for (int w = 0; w < writers; ++w) {
        cards.push_back("card-" + std::to_string(w) + ".png");
        const std::string now = read_file(folder / cards.back());
        EXPECT_TRUE(now == std::to_string(each - 1) + std::string((each - 1) * 97, 'x'))
            << cards.back() << " holds " << now.size() << " bytes, from " << now.substr(0, 3);
    }
    std::sort(cards.begin(), cards.end());
    EXPECT_EQ(folder.names(), cards);
}
// Whether a process waits in /proc/locks for a lock on the file `inode`.
bool someone_waits_to_lock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string on_inode = ':' + std::to_string(inode) + ' ';
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(on_inode) != std::string::npos) return true;
    return false;
}

TEST(InPlaceWrite, TwoProcessesWritingOneFileTakeTurns) {
    TempFolder folder;
    const std::string target = folder / "card.png";
    write_text(target, "old");
    ASSERT_EQ(::link(target.c_str(), (folder / "other.png").c_str()), 0);
    const ino_t inode = info_of(target).st_ino;
    const std::string first(64 << 10, 'A'), second(16, 'n');

    // Another copy of the saving code starts writing while this write is
    // half done, and is let run for as long as it does not wait for it.
    testing::RunningSave other;
    TestWrite seams;
    seams.in_place_written = [&] {
        other = testing::start_save(target, second.size(), false);
        for (int waited = 0; waited < 60'000; ++waited) {  // a guard against a hang only
            siginfo_t ended {};
            if (someone_waits_to_lock(inode) ||
                (::waitid(P_PID, other.pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0))
                break;
            ::usleep(1000);
        }
    };
    auto written = write_whole_file(target, bytes_of(first), {}, seams);
    EXPECT_TRUE(written.ok()) << written.error().message;
    EXPECT_TRUE(testing::finish_save(other).saved);
    const std::string now = read_file(target);
    EXPECT_TRUE(now == second) << "the file holds " << now.size() << " bytes beginning " << now.substr(0, 20);
    EXPECT_EQ(read_file(folder / "other.png"), now);
}

TEST(TemporaryFiles, AnotherProcesssLiveTemporaryFileIsKept) {
    TempFolder folder;
    TestWrite ours;
    ours.temporary_prefix = ".lumetta-";
    ours.named_temporary_only = true;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The other process stops with its temporary file written, before it
    // takes the card's name, until this one has written beside it.
    const testing::RunningChild other = start_child([&]() -> std::string {
        TestWrite paused = ours;
        paused.before_replace = [&](const std::string&) -> Result<void> {
            char c = 'r';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(go[0], &c, 1);
            return {};
        };
        auto written = write_whole_file(folder / "theirs.png", bytes_of("theirs"), {}, paused);
        return written ? "" : "their write failed: " + written.error().message;
    });
    char c = 'g';
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    const auto theirs_live = folder.names();
    EXPECT_EQ(theirs_live.size(), 1u);
    EXPECT_EQ(theirs_live.empty() ? "" : theirs_live.front().substr(0, 9), ours.temporary_prefix);
    auto mine = write_whole_file(folder / "mine.png", bytes_of("mine"), {}, ours);
    EXPECT_TRUE(mine.ok()) << mine.error().message;
    (void)!::write(go[1], &c, 1);
    const ChildReport report = finish_child(other);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(report.problems, "");
    EXPECT_EQ(read_file(folder / "theirs.png"), "theirs");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"mine.png", "theirs.png"}));
}

}  // namespace
}  // namespace lb::fw
