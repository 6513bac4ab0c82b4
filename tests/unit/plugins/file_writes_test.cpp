// Whole-file writes: atomic replacement, kept permissions, write options.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "save_process.h"
#include "whole_write.h"
#include "framework/plugins/file_writes.h"
#include "framework/plugins/write_order.h"

namespace lb::fw {
namespace {

using testing::bytes_of;
using testing::ChildReport;
using testing::in_child;
using testing::leave_leftover;
using testing::nobody;
using testing::read_file;
using testing::TempFolder;
using testing::TestWrite;
using testing::write_whole_file;
using testing::write_text;

// The permission bits, including setuid, setgid and sticky, with the file type masked off. If stat
// fails, the zeroed struct gives 0.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The shorter second write and then the empty one show that each write replaces the whole file.
// The final folder listing shows that no temporary file is left behind.
TEST(AtomicWrite, CreatesAndReplacesWholeFiles) {
    TempFolder folder;
    const std::string target = folder / "card.png";

    ASSERT_TRUE(write_whole_file(target, bytes_of("first, longer contents"), {}).ok());
    EXPECT_EQ(read_file(target), "first, longer contents");

    ASSERT_TRUE(write_whole_file(target, bytes_of("second"), {}).ok());
    EXPECT_EQ(read_file(target), "second");  // nothing of the longer first write is left

    // Empty data still writes, leaving an empty file rather than the old contents.
    ASSERT_TRUE(write_whole_file(target, {}, {}).ok());
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

// The target is given 0640 before it is replaced, a mode that a freshly made file would be
// unlikely to get by default.
TEST(AtomicWrite, KeepsTheReplacedFilesPermissions) {
    TempFolder folder;
    const std::string target = folder / "card.png";
    write_text(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_whole_file(target, bytes_of("new"), {}).ok());
    EXPECT_EQ(mode_of(target), 0640u);

    // A mode given for the write applies to new files only.
    WriteOptions with_mode;
    // 0600 differs from the existing 0640, so the later checks can tell which mode each file got.
    with_mode.mode = 0600;
    ASSERT_TRUE(write_whole_file(target, bytes_of("newer"), with_mode).ok());
    EXPECT_EQ(mode_of(target), 0640u);
    const std::string fresh = folder / "fresh.png";
    ASSERT_TRUE(write_whole_file(fresh, bytes_of("x"), with_mode).ok());
    EXPECT_EQ(mode_of(fresh), 0600u);
}

// The TestWrite hook runs with the temporary file's path just before that file would take the
// target's name. Returning an error there simulates a failure after the data is written but before
// the replacement.
TEST(AtomicWrite, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporaryFile) {
    TempFolder folder;
    const std::string target = folder / "card.png";
    write_text(target, "the good old card");

    std::string seen_temp;
    struct stat temp_info {};
    // Inside the hook the temporary file still exists. Its stat is kept so its device and link
    // count can be compared once the write has failed.
    auto written = write_whole_file(target, bytes_of("half"), {}, TestWrite{{[&](const std::string& temp) -> Result<void> {
        seen_temp = temp;
        EXPECT_EQ(stat(temp.c_str(), &temp_info), 0) << temp;
        // The new bytes are complete and flushed when the hook runs.
        EXPECT_EQ(read_file(temp), "half");
        return make_error("disk pulled out");
    }}});
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().message.find("disk pulled out"), std::string::npos);
    EXPECT_EQ(read_file(target), "the good old card");
    // The temporary file sits beside the target: named in its folder, or
    // unnamed on its filesystem.
    struct stat folder_info {};
    ASSERT_EQ(stat(folder.path().c_str(), &folder_info), 0);
    // A path under /proc/self/fd/ is an unnamed temporary file reached through its descriptor: it
    // must be on the folder's device and have no links. Otherwise it is named, and its path must
    // begin with the folder's.
    if (seen_temp.rfind("/proc/self/fd/", 0) == 0) {
        EXPECT_EQ(temp_info.st_dev, folder_info.st_dev);
        EXPECT_EQ(temp_info.st_nlink, 0u) << "unnamed";
    } else {
        EXPECT_EQ(seen_temp.rfind(folder.path().string() + "/", 0), 0u) << seen_temp;
    }
    // The folder ends with only the card, so the failed write removed its named temporary file.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST(AtomicWrite, WriteOptionsChangeWhatHappens) {
    TempFolder folder;
    const std::string existing = folder / "existing.png";
    const std::string missing = folder / "missing.png";
    write_text(existing, "abc");

    WriteOptions append;
    append.append = true;
    // With append, "def" is added after the existing "abc" instead of replacing it.
    ASSERT_TRUE(write_whole_file(existing, bytes_of("def"), append).ok());
    EXPECT_EQ(read_file(existing), "abcdef");

    WriteOptions create_new;
    create_new.create_new = true;
    ASSERT_TRUE(write_whole_file(missing, bytes_of("new"), create_new).ok());
    EXPECT_EQ(read_file(missing), "new");

    struct Refusal {
        const char* why;
        std::string path;
        WriteOptions options;
        int error_number;  // 0: no system call failed
    };
    WriteOptions no_create;
    no_create.create = false;
    WriteOptions append_no_create = no_create;
    append_no_create.append = true;
    // Each row must fail, carry the expected errno and quote the path in its message. The
    // folder-as-target row expects errno 0, so it is refused by the write's own check rather than
    // by a failing system call.
    const Refusal must_refuse[] = {
        {"createNew on an existing file", existing, create_new, EEXIST},
        {"create false on a missing file", folder / "nothing.png", no_create, ENOENT},
        {"appending without create to a missing file", folder / "nothing.png", append_no_create, ENOENT},
        {"a folder as target", folder.path().string(), {}, 0},
        {"a missing folder", folder / "no/such/folder.png", {}, ENOENT},
    };
    for (const auto& row : must_refuse) {
        auto written = write_whole_file(row.path, bytes_of("x"), row.options);
        ASSERT_FALSE(written.ok()) << row.why;
        EXPECT_EQ(written.error().error_number, row.error_number) << row.why << ": " << written.error().message;
        EXPECT_NE(written.error().message.find("\"" + row.path + "\""), std::string::npos)
            << row.why << ": " << written.error().message;
    }
    // None of the refused writes touched the existing file or left a file behind.
    EXPECT_EQ(read_file(existing), "abcdef");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"existing.png", "missing.png"}));
}

// link.png is a second hard link to card.png, so WriteOrder must key on the file itself, not its
// name. other.png is pinned separately and must not wait behind the card.
TEST(WriteOrder, HoldsBackOnlyWritesToTheSameFileByAnyOfItsNames) {
    TempFolder folder;
    write_text(folder / "card.png", "old");
    ASSERT_EQ(::link((folder / "card.png").c_str(), (folder / "link.png").c_str()), 0);
    const auto pin = [&](const std::string& name) { return PinnedFile::pin(folder / name).value(); };
    const Pinned card = pin("card.png"), link = pin("link.png"), other = pin("other.png"), again = pin("card.png");

    // Each write that gets its turn waits here, holding it, until it runs.
    std::deque<std::function<void()>> posted;
    // enter calls the callback when this file's turn comes. The callback posts a job that captures
    // the Turn, so the turn is held until that job has run and been destroyed.
    WriteOrder order;
    std::vector<std::string> ran;
    const auto write = [&](const PinnedFile& file, std::string what) {
        order.enter(file, [&posted, &ran, what](WriteOrder::Turn turn) {
            posted.push_back([&ran, what, turn] { ran.push_back(what); });
        });
    };
    write(*card, "card 1");
    write(*link, "link");      // the same inode
    write(*again, "card 2");   // the same name, pinned afresh
    write(*other, "other");    // another file: not held back
    // Only "card 1" and "other" are posted at first. "link" shares card's inode and "again" pins
    // the same name, so both wait for card's turn.
    ASSERT_EQ(posted.size(), 2u);
    const auto run_first = [&] {
        auto next = std::move(posted.front());
        posted.pop_front();
        next();
    };
    // Running "card 1" drops its turn, which posts "link" behind "other". The next run is
    // therefore "other". "link" and then "card 2" follow, giving card 1, other, link, card 2.
    run_first();
    run_first();
    EXPECT_EQ(ran, (std::vector<std::string>{"card 1", "other"}));
    while (!posted.empty()) run_first();
    EXPECT_EQ(ran, (std::vector<std::string>{"card 1", "other", "link", "card 2"}));
}

// Gathers failed expectations as text, so a case run in a child process can hand all its problems
// back as one string.
struct Look {
    std::string problems;
    void expect(bool ok, const std::string& what) {
        if (!ok) problems += what + "; ";
    }
};

// Uses lstat, so a symbolic link is described itself rather than its target. If the call fails, a
// zeroed struct comes back.
struct stat info_of(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// True when any name in the folder starts with a default TestWrite's temporary prefix, which is
// the prefix the crash rows below use.
bool has_leftover(const std::string& folder) {
    for (const auto& name : names_in(folder))
        if (name.rfind(TestWrite{}.temporary_prefix, 0) == 0) return true;
    return false;
}

// What the folder of a case is.
enum class Disk {
    own,          // a folder on the system's temporary filesystem
    small_tmpfs,  // a 64 KiB tmpfs
    ramfs,        // a filesystem without extended attributes
};

// Mounts a filesystem of `type` over `folder` where only this process and
// its children see it: in a mount namespace of its own, with the folder made
// a private mount point first, since in a chroot the root is no mount point
// and cannot be made private. The mounts go with the namespace.
std::string mount_privately(const std::string& folder, const char* type, const char* options) {
    // Reads errno when called, so it must run right after the call that failed.
    const auto failed = [&](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    // After unshare, this process works on its own copy of the mount table, and the mounts below
    // do not show in the parent's.
    if (::unshare(CLONE_NEWNS) != 0) return failed("could not make a mount namespace");
    // Where the root is a mount point, nothing done below reaches the
    // namespace this one was copied from; in a chroot it is not, and the bind
    // below is taken back explicitly (unmount_privately).
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && errno != EINVAL)
        return failed("could not make the mounts private");
    // Binding the folder onto itself makes it a mount point, which MS_PRIVATE needs. This is also
    // what lets unmount_privately take the bind back.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("could not bind the folder onto itself");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_PRIVATE, nullptr) != 0)
        return failed("could not make the folder a private mount");
    // tmpfs and ramfs have no device, so the type name is passed as the source too.
    if (::mount(type, folder.c_str(), type, 0, options) != 0) return failed("could not mount the filesystem");
    // An empty string means that every step succeeded; run_case returns any other text as the
    // case's problem.
    return "";
}

// Takes back what mount_privately mounted.
void unmount_privately(const std::string& folder) {
    ::umount2(folder.c_str(), MNT_DETACH);
    ::umount2(folder.c_str(), MNT_DETACH);
}

// One whole-file write in a folder of its own. Everything runs in a child
// process with private mounts (the folder may be a filesystem of its own),
// the write itself as `as_user` when given.
struct WriteCase {
    const char* why;
    Disk disk = Disk::own;
    // When set, the write runs in a child process as this user, while arrange and check still run
    // as the case's process.
    std::optional<uid_t> as_user;
    std::string target_name = "card.png";
    // Prepares the folder and target before the write, for example by making old contents, links,
    // owners or leftover files.
    std::function<void(const std::string& folder, const std::string& target)> arrange;
    std::size_t size = 3;                // bytes written: "new" or a run of 'n'
    // Hooks and switches passed to write_whole_file: for example a temporary prefix, named
    // temporary files only, or errors forced on hard links or on reserving space.
    TestWrite seams;
    // The errno the write fails with (0: a failure of no system call); none:
    // the write succeeds.
    std::optional<int> fails_with;
    // Runs after the write, whatever its outcome, and records problems in the Look.
    std::function<void(Look&, const std::string& folder, const std::string& target)> check;
    int killed_by = 0;                   // the write's process ends by this signal
};

// Returns an empty string when the case passes. A mount failure is returned before the Unmount
// guard exists, so nothing is unmounted that was never mounted. Every later return runs the guard.
std::string run_case(const WriteCase& row, const std::string& folder) {
    Look look;
    if (row.disk != Disk::own) {
        const bool ram = row.disk == Disk::ramfs;
        // The tmpfs is capped at 64 KiB so that the full-disk rows can exhaust it. ramfs has no
        // size option.
        const std::string mounted = mount_privately(folder, ram ? "ramfs" : "tmpfs", ram ? "mode=0755" : "size=64k,mode=0755");
        if (!mounted.empty()) return mounted;
    }
    struct Unmount {
        const WriteCase& row;
        const std::string& folder;
        ~Unmount() {
            if (row.disk != Disk::own) unmount_privately(folder);
        }
    } unmount{row, folder};
    const std::string target = folder + "/" + row.target_name;
    if (row.arrange) row.arrange(folder, target);
    // A size of 3 writes "new"; any other size writes that many 'n's. For example, 100 << 10 gives
    // 102400 bytes.
    const std::string data = row.size == 3 ? std::string("new") : std::string(row.size, 'n');
    const auto write = [&]() -> std::string {
        auto written = write_whole_file(target, bytes_of(data), {}, row.seams);
        // When no failure is expected, success yields "" and a failure yields its message.
        if (!row.fails_with) return written ? "" : "failed: " + written.error().message;
        if (written) return "succeeded, but should have failed";
        const Error& error = written.error();
        // An expected failure must quote the target path and carry exactly the errno of the row.
        if (error.message.find("\"" + target + "\"") == std::string::npos)
            return "the error misses the path: " + error.message;
        if (error.error_number != *row.fails_with)
            return "the error has errno " + std::to_string(error.error_number) + ", not " +
                   std::to_string(*row.fails_with) + ": " + error.message;
        return "";
    };
    // A child is needed to switch user, and for rows that expect a signal, so that the kill ends
    // only that child. Its report gives the ending signal and the problems it returned.
    if (row.as_user || row.killed_by) {
        const ChildReport writer = in_child(write, row.as_user);
        look.expect(writer.signal == row.killed_by, "the write ended by signal " + std::to_string(writer.signal));
        look.expect(writer.problems.empty(), writer.problems);
    } else {
        const std::string problem = write();
        look.expect(problem.empty(), problem);
    }
    // The check runs in this process, as the case's own user, after any child has ended.
    if (row.check) row.check(look, folder, target);
    return look.problems;
}

TEST(WholeFileWrite, ManyWritesAtOnceInOneFolderOnTheNamedRoadAllSucceed) {
    // Each write's clean-up looks at the others' temporary files while they
    // are made and written.
    TempFolder folder;
    // Forces named temporary files with a prefix of their own, so each write's clean-up can meet
    // the other threads' live temporary files.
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
                // The k-th write holds k in decimal followed by 97·k 'x's, so each write's length
                // differs from the one before.
                auto written = write_whole_file(target, bytes_of(std::to_string(k) + std::string(k * 97, 'x')), {}, named);
                if (!written) {
                    std::lock_guard guard(lock);
                    failures.push_back(written.error().message);
                }
            }
        });
    for (auto& thread : threads) thread.join();
    // One line reports the number of failures and the first message, rather than one report per
    // failed write.
    EXPECT_EQ(failures.size(), 0u) << writers * each << " writes, the first failure: "
                                   << (failures.empty() ? "" : failures.front());
    std::vector<std::string> cards;
    for (int w = 0; w < writers; ++w) {
        cards.push_back("card-" + std::to_string(w) + ".png");
        const std::string now = read_file(folder / cards.back());
        // The last write must win: "74" followed by 74 × 97 = 7178 'x's.
        EXPECT_TRUE(now == std::to_string(each - 1) + std::string((each - 1) * 97, 'x'))
            << cards.back() << " holds " << now.size() << " bytes, from " << now.substr(0, 3);
    }
    std::sort(cards.begin(), cards.end());
    // The folder must hold exactly the twelve cards, so no temporary file from any of the 900
    // writes survived.
    EXPECT_EQ(folder.names(), cards);
}

// Each row runs in a fresh folder inside a child process. root_rows run only as root, since they
// change owners, switch user or mount filesystems.
TEST(WholeFileWrite, WorksWhereAnInPlaceWriteWorksAndLeavesNothingBehind) {
    const bool root = ::geteuid() == 0;
    const auto contents = [](const std::string& path) { return read_file(path); };
    const auto only = [](Look& look, const std::string& folder, std::vector<std::string> expected) {
        const auto names = names_in(folder);
        look.expect(names == expected, "the folder holds: " + joined(names));
    };
    // The new card, alone in its folder: nothing else made, nothing left.
    const auto new_card_alone = [&](Look& look, const std::string& folder, const std::string& target) {
        look.expect(contents(target) == "new", "contents: " + contents(target));
        only(look, folder, {std::filesystem::path(target).filename().string()});
    };
    // The folder and the target belong to nobody unless the row says else.
    const auto nobodys = [](const std::string& folder, mode_t folder_mode, const std::string& target, mode_t mode,
                            gid_t group) {
        ::chown(folder.c_str(), nobody, nobody);
        ::chmod(folder.c_str(), folder_mode);
        // The target is written before its owner and mode are set, so a read-only mode never
        // blocks the setup.
        write_text(target, "old contents");
        ::chown(target.c_str(), nobody, group);
        ::chmod(target.c_str(), mode);
    };
    // Static so that the capture-free remember_inode lambda can set it. arrange and check run in
    // the same child, so check sees the value that arrange stored.
    static ino_t inode_before = 0;
    const auto remember_inode = [](const std::string& target) { inode_before = info_of(target).st_ino; };
    // 251 'n's plus ".png" make a 255-byte name, so no name longer than the target's can be made
    // from it in that folder.
    const std::string long_name = std::string(251, 'n') + ".png";
    TestWrite named_only;
    named_only.named_temporary_only = true;
    TestWrite crash;
    // SIGKILL ends the writing process with its temporary file written but before the file takes
    // the target's name. The return is never reached.
    crash.before_replace = [](const std::string&) -> Result<void> {
        ::raise(SIGKILL);
        return {};
    };
    TestWrite crash_named = crash;
    crash_named.named_temporary_only = true;
    TestWrite ours;
    ours.temporary_prefix = ".lumetta-";
    TestWrite ours_named = ours;
    ours_named.named_temporary_only = true;
    // Makes reserving space fail with EOPNOTSUPP, as on a filesystem that cannot reserve space.
    TestWrite unreservable;
    unreservable.refused_reserve_error = EOPNOTSUPP;
    TestWrite no_prefix;
    // An empty prefix: the no_prefix row expects the write to refuse this.
    no_prefix.temporary_prefix.clear();
    // Seams that make hard links fail with the given errno, on either the usual road or the
    // named-only road.
    const auto refused_links = [](int error_number, bool named) {
        TestWrite seams;
        seams.refused_link_error = error_number;
        seams.named_temporary_only = named;
        return seams;
    };

    // Fields in order: why, disk, as_user, target_name, arrange, size, seams, fails_with, check,
    // killed_by.
    const WriteCase rows[] = {
        {"a target name of 255 bytes, replaced", Disk::own, {}, long_name,
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, {}, {},
         new_card_alone},
        {"a target name of 255 bytes, made new", Disk::own, {}, long_name, {}, 3, {}, {},
         new_card_alone},
        {"without unnamed temporary files: a named one, gone afterwards", Disk::own, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, named_only, {},
         new_card_alone},
        {"a target with another hard link is written in place", Disk::own, {}, "card.png",
         [&](const std::string& folder, const std::string& target) {
             // The second name gives the file two links. Per the row, that sends the write in
             // place, and the remembered inode lets the check confirm this.
             write_text(target, "old contents");
             ::link(target.c_str(), (folder + "/other.png").c_str());
             remember_inode(target);
         },
         3, {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(folder + "/other.png") == "new", "the other name reads " + contents(folder + "/other.png"));
             // In place means the other name reads the new bytes, the link count stays 2, and the
             // inode is unchanged.
             look.expect(info_of(target).st_nlink == 2 && info_of(target).st_ino == inode_before, "detached");
             only(look, folder, {"card.png", "other.png"});
         }},
        {"killed before the new file takes the name: nothing is left", Disk::own, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, crash, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             // The killed write's temporary file was unnamed, so the kill leaves neither it nor
             // any change to the card.
             look.expect(contents(target) == "old", "contents: " + contents(target));
             only(look, folder, {"card.png"});
         },
         SIGKILL},
        {"killed with a named temporary file: the next write removes it", Disk::own, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, crash_named, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "old", "contents: " + contents(target));
             // A named temporary file survives the kill, and the next write with named temporary
             // files must clear it.
             look.expect(has_leftover(folder), "the crash left no file to clean up: " + joined(names_in(folder)));
             auto again = write_whole_file(target, bytes_of("again"), {}, TestWrite{{{}, true}});
             look.expect(again.ok(), again.ok() ? "" : again.error().message);
             look.expect(contents(target) == "again", "contents: " + contents(target));
             only(look, folder, {"card.png"});
         },
         SIGKILL},
        {"a leftover that another write still holds is kept, and so are names not ours", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             write_text(folder + "/.lumetta-notours.tmp", "x");
             const std::string busy = folder + "/" + leave_leftover(target, ".lumetta-");
             // Held by this process for the rest of the case, as by a write.
             const int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
             ::flock(fd, LOCK_EX);
             ::rename(busy.c_str(), (folder + "/.lumetta-0123456789abcdef.tmp").c_str());
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             only(look, folder, {".lumetta-0123456789abcdef.tmp", ".lumetta-notours.tmp", "card.png"});
         }},
        {"the prefix the caller names is ours, no other", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             // Two leftovers: the ".lumetta-" one is removed by a write using that prefix, while
             // the ".other-" one must stay.
             leave_leftover(target, ".lumetta-");
             ::rename((folder + "/" + leave_leftover(target, ".other-")).c_str(),
                      (folder + "/.other-0123456789abcdef.tmp").c_str());
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             only(look, folder, {".other-0123456789abcdef.tmp", "card.png"});
         }},
        {"files this program did not leave are kept, whatever their names", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             // User files with leftover-like names in both letter cases, a read-only one, and a
             // hard link to photo.png. A card saved under such a name by a completed write is
             // added too. All must survive the write next door, since only a crashed write's
             // leftovers are removed.
             for (const char* name : {"/.lumetta-0123456789abcdef.tmp", "/.lumetta-0123456789ABCDEF.tmp",
                                      "/.lumetta-fedcba9876543210.tmp", "/photo.png"})
                 write_text(folder + name, "the user's");
             ::chmod((folder + "/.lumetta-fedcba9876543210.tmp").c_str(), 0400);
             ::link((folder + "/photo.png").c_str(), (folder + "/.lumetta-00112233445566ff.tmp").c_str());
             // A card the user saved under such a name.
             TestWrite named;
             named.temporary_prefix = ".lumetta-";
             named.named_temporary_only = true;
             (void)write_whole_file(folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp", bytes_of("a card"), {}, named);
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             look.expect(contents(folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp") == "a card", "the card changed");
             only(look, folder, {".lumetta-00112233445566ff.tmp", ".lumetta-0123456789ABCDEF.tmp",
                                 ".lumetta-0123456789abcdef.tmp", ".lumetta-aaaaaaaaaaaaaaaa.tmp",
                                 ".lumetta-fedcba9876543210.tmp", "card.png", "photo.png"});
         }},
        {"a chosen file with the name of a leftover is replaced", Disk::own, {}, ".lumetta-0123456789abcdef.tmp",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             only(look, folder, {".lumetta-0123456789abcdef.tmp"});
         }},
        {"where hard links are refused (EPERM), a new file is made from a named temporary file", Disk::own, {},
         "card.png", {}, 3, refused_links(EPERM, false), {},
         new_card_alone},
        {"where hard links are refused (EOPNOTSUPP), a file is replaced from a named temporary file", Disk::own, {},
         "card.png", [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3,
         refused_links(EOPNOTSUPP, false), {},
         new_card_alone},
        {"where hard links are refused on the named road, a new file is renamed into place", Disk::own, {},
         "card.png", {}, 3, refused_links(EPERM, true), {},
         new_card_alone},
        {"without a prefix nothing is written and nothing removed", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             write_text(folder + "/0123456789abcdef.tmp", "x");
         },
         3, no_prefix, 0,
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "old", "contents: " + contents(target));
             only(look, folder, {"0123456789abcdef.tmp", "card.png"});
         }},
    };
    const WriteCase root_rows[] = {
        {"the user's file in a folder the user may not write is written in place", Disk::own, nobody, "card.png",
         [&](const std::string& folder, const std::string& target) {
             // After the folder is given back to root with 0755, nobody cannot make files there,
             // so no temporary file can be placed. The write must go in place, keeping the inode
             // and the owner.
             nobodys(folder, 0755, target, 0644, nobody);
             ::chown(folder.c_str(), 0, 0);
             remember_inode(target);
         },
         3, {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             look.expect(info_of(target).st_ino == inode_before, "replaced rather than written in place");
             look.expect(info_of(target).st_uid == nobody, "owner changed");
             only(look, folder, {"card.png"});
         }},
        {"a 0444 file of the user's own is refused as an in-place write is", Disk::own, nobody, "card.png",
         [&](const std::string& folder, const std::string& target) { nobodys(folder, 0755, target, 0444, nobody); },
         3, {}, EACCES,
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "old contents", "contents: " + contents(target));
             look.expect((info_of(target).st_mode & 07777) == 0444, "mode changed");
             only(look, folder, {"card.png"});
         }},
        {"a file whose group the user cannot give keeps its group and mode", Disk::own, nobody, "card.png",
         [&](const std::string& folder, const std::string& target) { nobodys(folder, 0755, target, 0664, 0); }, 3,
         {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             look.expect(info_of(target).st_gid == 0, "group changed to " + std::to_string(info_of(target).st_gid));
             look.expect((info_of(target).st_mode & 07777) == 0664, "mode changed");
             only(look, folder, {"card.png"});
         }},
        {"a replaced file keeps owner, group and mode", Disk::own, {}, "card.png",
         [&](const std::string& folder, const std::string& target) {
             nobodys(folder, 0755, target, 0640, nobody);
             remember_inode(target);
         },
         3, {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             const auto info = info_of(target);
             look.expect(contents(target) == "new", "contents: " + contents(target));
             look.expect(info.st_ino != inode_before, "written in place, not replaced");
             look.expect(info.st_uid == nobody && info.st_gid == nobody, "owner or group changed");
             look.expect((info.st_mode & 07777) == 0640, "mode changed");
             only(look, folder, {"card.png"});
         }},
        {"another user's files of leftover names in a shared folder without the sticky bit are kept", Disk::own,
         nobody, "card.png",
         [](const std::string& folder, const std::string& target) {
             ::chmod(folder.c_str(), 0777);
             write_text(folder + "/.lumetta-0123456789abcdef.tmp", "root's");
             ::chmod((folder + "/.lumetta-0123456789abcdef.tmp").c_str(), 0644);
             const std::string left = leave_leftover(target, ".lumetta-");  // root's crashed write
             ::chmod((folder + "/" + left).c_str(), 0666);
             ::rename((folder + "/" + left).c_str(), (folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp").c_str());
             ::unlink(target.c_str());
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             only(look, folder, {".lumetta-0123456789abcdef.tmp", ".lumetta-aaaaaaaaaaaaaaaa.tmp", "card.png"});
         }},
        {"without extended attributes a crash's leftover cannot be told from the user's files and stays",
         Disk::ramfs, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             write_text(folder + "/.lumetta-0123456789abcdef.tmp", "the user's");
             ::rename((folder + "/" + leave_leftover(target, ".lumetta-")).c_str(),
                      (folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp").c_str());
         },
         3, ours_named, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             only(look, folder, {".lumetta-0123456789abcdef.tmp", ".lumetta-aaaaaaaaaaaaaaaa.tmp", "card.png"});
         }},
        {"a full disk keeps the old file and leaves nothing", Disk::small_tmpfs, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, std::string(8192, 'o')); },
         100 << 10, {}, ENOSPC,
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == std::string(8192, 'o'), "the old file changed");
             only(look, folder, {"card.png"});
         }},
        {"a full disk written in place keeps the old bytes", Disk::small_tmpfs, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, std::string(8192, 'o'));
             ::link(target.c_str(), (folder + "/other.png").c_str());
         },
         100 << 10, {}, ENOSPC,
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == std::string(8192, 'o'), "the old file changed");
             only(look, folder, {"card.png", "other.png"});
         }},
        {"where space cannot be reserved, a full disk written in place keeps the old bytes", Disk::small_tmpfs, {},
         "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, std::string(8192, 'o'));
             ::link(target.c_str(), (folder + "/other.png").c_str());
         },
         100 << 10, unreservable, ENOSPC,
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == std::string(8192, 'o'), "the old file changed");
             only(look, folder, {"card.png", "other.png"});
         }},
        {"where space cannot be reserved, an in-place write that fits the disk is made", Disk::small_tmpfs, {},
         "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, std::string(8192, 'o'));
             ::link(target.c_str(), (folder + "/other.png").c_str());
         },
         32 << 10, unreservable, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == std::string(32 << 10, 'n'), "contents: " + contents(target).substr(0, 16));
             only(look, folder, {"card.png", "other.png"});
         }},
    };
    // Each row gets a fresh TempFolder with a subfolder f, and run_case runs in a child. This
    // keeps mount namespaces, user switches and kills away from the test process.
    const auto run_rows = [](const auto& table) {
        for (const auto& row : table) {
            TempFolder root_folder;
            ::chmod(root_folder.path().c_str(), 0755);  // nobody must reach the folder below
            const std::string folder = root_folder / "f";
            std::filesystem::create_directory(folder);
            const ChildReport report = in_child([&] { return run_case(row, folder); });
            EXPECT_EQ(report.signal, 0) << row.why;
            EXPECT_EQ(report.problems, "") << row.why;
        }
    };
    run_rows(rows);
    // The first table's results still count. The skip only keeps the root-only rows from running.
    if (!root) GTEST_SKIP() << "the rows with another user or a small disk need root";
    run_rows(root_rows);
}

}  // namespace
}  // namespace lb::fw

namespace lb::fw {
namespace {

using testing::finish_child;
using testing::start_child;

// Whether a process waits in /proc/locks for a lock on the file `inode`.
bool someone_waits_to_lock(ino_t inode) {
    // Each line of /proc/locks names the file as major:minor:inode, so ":inode " matches the
    // inode. Lines for a process still waiting on a lock contain "->".
    std::ifstream locks("/proc/locks");
    const std::string on_inode = ':' + std::to_string(inode) + ' ';
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(on_inode) != std::string::npos) return true;
    return false;
}

// The second name makes both writes go in place. The hook fires once this write's bytes are in
// place, and starts another process saving the same file.
TEST(InPlaceWrite, TwoProcessesWritingOneFileTakeTurns) {
    TempFolder folder;
    const std::string target = folder / "card.png";
    write_text(target, "old");
    ASSERT_EQ(::link(target.c_str(), (folder / "other.png").c_str()), 0);
    const ino_t inode = info_of(target).st_ino;
    // The file must end as exactly the 16-byte second write, with nothing of the 64 KiB first one,
    // so the two writes ran one after the other.
    const std::string first(64 << 10, 'A'), second(16, 'n');

    // Another copy of the saving code starts writing while this write is
    // half done, and is let run for as long as it does not wait for it.
    testing::RunningSave other;
    TestWrite seams;
    seams.in_place_written = [&] {
        other = testing::start_save(target, second.size(), false);
        for (int waited = 0; waited < 60'000; ++waited) {  // a guard against a hang only
            siginfo_t ended {};
            // WNOWAIT sees that the other process has ended without reaping it, so finish_save can
            // still collect it. The loop stops when that process waits for the lock or has ended.
            if (someone_waits_to_lock(inode) ||
                (::waitid(P_PID, other.pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0))
                break;
            ::usleep(1000);
        }
    };
    auto written = write_whole_file(target, bytes_of(first), {}, seams);
    EXPECT_TRUE(written.ok()) << written.error().message;
    // The other save must report success after this write released the file.
    EXPECT_TRUE(testing::finish_save(other).saved);
    const std::string now = read_file(target);
    EXPECT_TRUE(now == second) << "the file holds " << now.size() << " bytes beginning " << now.substr(0, 20);
    // other.png is the same inode, so it must read what card.png reads.
    EXPECT_EQ(read_file(folder / "other.png"), now);
}

TEST(TemporaryFiles, AnotherProcesssLiveTemporaryFileIsKept) {
    TempFolder folder;
    TestWrite ours;
    ours.temporary_prefix = ".lumetta-";
    ours.named_temporary_only = true;
    // ready tells this process that the child's temporary file exists, and go lets the child
    // continue.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The other process stops with its temporary file written, before it
    // takes the card's name, until this one has written beside it.
    const testing::RunningChild other = start_child([&]() -> std::string {
        TestWrite paused = ours;
        // Pauses the child's write after its temporary file is written and before it takes the
        // name of theirs.png.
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
    // Once the child signals, the folder holds only its live temporary file, whose first 9
    // characters are the ".lumetta-" prefix.
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    const auto theirs_live = folder.names();
    EXPECT_EQ(theirs_live.size(), 1u);
    EXPECT_EQ(theirs_live.empty() ? "" : theirs_live.front().substr(0, 9), ours.temporary_prefix);
    // This write uses the same prefix, so its clean-up meets the child's live temporary file and
    // must leave it alone.
    auto mine = write_whole_file(folder / "mine.png", bytes_of("mine"), {}, ours);
    EXPECT_TRUE(mine.ok()) << mine.error().message;
    (void)!::write(go[1], &c, 1);
    const ChildReport report = finish_child(other);
    // All four ends are closed only after the child has been collected, so no read or write can
    // meet a closed pipe early.
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(report.problems, "");
    EXPECT_EQ(read_file(folder / "theirs.png"), "theirs");
    // Both cards remain and no temporary file is left, so the child's write completed after this
    // one ran beside it.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"mine.png", "theirs.png"}));
}

}  // namespace
}  // namespace lb::fw
