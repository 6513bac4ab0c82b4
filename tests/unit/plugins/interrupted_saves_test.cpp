// Saves stopped at each call they make, by a kill or by that call failing:
// no moment leaves a temporary file that is not known as ours, or a second
// link of the card, and the next save leaves the card alone in its folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.h"
#include "save_process.h"
#include "whole_write.h"
#include "framework/plugins/file_writes.h"

namespace lb::fw {
namespace {

using testing::bytes_of;
using testing::read_file;
using testing::TempFolder;
using testing::TestWrite;
using testing::write_whole_file;
using testing::write_text;

constexpr char prefix[] = ".lumetta-";
constexpr char mark[] = "user.lumetta-partial";
const std::string old_card(48 << 10, 'o');
constexpr std::size_t new_size = 64 << 10;

using testing::Outcome;

Outcome save_in_process(const std::string& target, bool named, const std::string& stop_at, int error_number,
                        const std::string& refuse) {
    return testing::finish_save(testing::start_save(target, new_size, named, stop_at, error_number, refuse));
}

bool marked(const std::string& path) { return ::lgetxattr(path.c_str(), mark, nullptr, 0) >= 0; }

std::string names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// What a stopped save may leave: the card, whole, old or new, with one link
// (two where a new card is linked, which the next save undoes); besides it
// only temporary files known as ours (marked, or empty).
std::string problems_after_stop(const std::string& folder, const std::string& card, bool existed, bool linked) {
    std::string problems;
    struct stat info {};
    if (::lstat(card.c_str(), &info) == 0) {
        const std::string now = read_file(card);
        if (now != old_card && now != std::string(new_size, 'n')) problems += "the card is neither old nor new; ";
        if (info.st_nlink != 1 && !(linked && info.st_nlink == 2))
            problems += "the card has " + std::to_string(info.st_nlink) + " links; ";
    } else if (existed) {
        problems += "the card is gone; ";
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path(), name = entry.path().filename();
        if (path == card) continue;
        if (name.rfind(prefix, 0) != 0) problems += "a stray file " + name + "; ";
        else if (!marked(path) && std::filesystem::file_size(path) != 0)
            problems += "an unmarked leftover of " + std::to_string(std::filesystem::file_size(path)) + " bytes; ";
    }
    return problems;
}

// The card alone in its folder with the last save's bytes, one link, no mark.
std::string problems_of_saved(const std::string& folder, const std::string& card, const std::string& contents) {
    std::string problems;
    if (names_in(folder) != "card.png") problems += "the folder holds " + names_in(folder) + "; ";
    if (read_file(card) != contents) problems += "the card holds other bytes; ";
    struct stat info {};
    if (::lstat(card.c_str(), &info) != 0 || info.st_nlink != 1) problems += "the card has another link; ";
    if (marked(card)) problems += "the card keeps the mark; ";
    return problems;
}

struct Road {
    const char* why;
    bool named;
    bool card_exists;
    int error_number;  // 0: the save is killed at the call; else the call fails so
    const char* refuse = "";  // every call of this function fails ("<function>:<errno>")
};

class InterruptedSave : public ::testing::TestWithParam<Road> {};

TEST_P(InterruptedSave, NoCallLeavesWhatTheNextSaveKeepsAndASuccessLeavesTheCardClean) {
    const Road& road = GetParam();
    const char* functions[] = {"openat", "flock",  "fsetxattr", "fremovexattr", "fchown",    "fchmod",
                               "write",  "fsync", "linkat",    "renameat",     "renameat2", "unlinkat"};
    std::size_t stops = 0;
    for (const char* function : functions)
        for (int n = 1;; ++n) {
            TempFolder folder;
            const std::string card = folder / "card.png", at = std::string(function) + ":" + std::to_string(n);
            if (road.card_exists) write_text(card, old_card);
            const Outcome outcome = save_in_process(card, road.named, at, road.error_number, road.refuse);
            const std::string where = std::string(road.why) + ", stopped at " + at;
            if (outcome.saved) {
                EXPECT_EQ(problems_of_saved(folder.path(), card, std::string(new_size, 'n')), "") << where;
            } else {
                EXPECT_EQ(outcome.killed, road.error_number == 0) << where;
                const bool linked = std::string_view(road.refuse).rfind("renameat2:", 0) == 0;
                EXPECT_EQ(problems_after_stop(folder.path(), card, road.card_exists, linked), "") << where;
            }
            // The next save, where nothing is refused.
            TestWrite seams;
            seams.temporary_prefix = prefix;
            seams.named_temporary_only = road.named;
            auto next = write_whole_file(card, bytes_of("next"), {}, seams);
            EXPECT_TRUE(next.ok()) << where << ": the next save failed: " << next.error().message;
            EXPECT_EQ(problems_of_saved(folder.path(), card, "next"), "") << where << ", after the next save";
            // A save that was not stopped made fewer calls of this function.
            if (!outcome.stopped) break;
            ++stops;
            if (n == 64) {
                ADD_FAILURE() << where << ": more calls than expected";
                break;
            }
        }
    EXPECT_GT(stops, 8u) << "the saves were stopped too seldom: is the library preloaded?";
}

INSTANTIATE_TEST_SUITE_P(
    AtEachCall, InterruptedSave,
    ::testing::Values(Road{"a new card through an unnamed file, killed", false, false, 0},
                      Road{"a card replaced through an unnamed file, killed", false, true, 0},
                      Road{"a new card through a named file, killed", true, false, 0},
                      Road{"a card replaced through a named file, killed", true, true, 0},
                      Road{"a new card through an unnamed file, failing", false, false, EIO},
                      Road{"a card replaced through an unnamed file, failing", false, true, EIO},
                      Road{"a new card through a named file, failing", true, false, EIO},
                      Road{"a card replaced through a named file, failing", true, true, EIO},
                      Road{"a new card through a named file, linked where a rename cannot refuse to replace, killed",
                           true, false, 0, "renameat2:22"},
                      Road{"a new card through a named file, linked where a rename cannot refuse to replace, failing",
                           true, false, EIO, "renameat2:22"}));

}  // namespace
}  // namespace lb::fw
