// Whole-file writes as a table of cases: where an in-place write works, a
// whole-file write works and leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "folder_look.h"
#include "private_mount.h"
#include "framework/plugins/file_writes.h"

namespace lb::fw {
namespace {

using testing::bytes_of;
using testing::ChildReport;
using testing::in_child;
using testing::info_of;
using testing::joined;
using testing::leave_leftover;
using testing::Look;
using testing::mount_privately;
using testing::names_in;
using testing::nobody;
using testing::read_file;
using testing::TempFolder;
using testing::TestWrite;
using testing::unmount_privately;
using testing::write_whole_file;
using testing::write_text;

// True when any name in the folder starts with the temporary prefix of a default-built TestWrite,
// which is the prefix the crash_named row writes with. The rfind at position 0 is a starts-with
// test, so an empty prefix would match every name.
bool has_leftover(const std::string& folder) {
    for (const auto& name : names_in(folder))
        if (name.rfind(TestWrite{}.temporary_prefix, 0) == 0) return true;
    return false;
}

// What the folder of a case is.
enum class Disk {
    own,          // a folder on the system's temporary filesystem
    // 64 KiB is 65536 bytes: the 100 << 10 = 102400-byte rows cannot fit and expect ENOSPC, while
    // the 32 << 10 = 32768-byte row fits beside nothing else and is expected to succeed.
    small_tmpfs,  // a 64 KiB tmpfs
    ramfs,        // a filesystem without extended attributes
};

// One whole-file write in a folder of its own. Everything runs in a child
// process with private mounts (the folder may be a filesystem of its own),
// the write itself as `as_user` when given.
struct WriteCase {
    // Streamed after each failing EXPECT in run_rows, so a failure names its row.
    const char* why;
    Disk disk = Disk::own;
    // When set, the write alone runs in a further child under this user id. Every row that sets it
    // is in root_rows.
    std::optional<uid_t> as_user;
    std::string target_name = "card.png";
    // Prepares the folder before the write. When empty, the target does not exist beforehand,
    // because each row gets a freshly made folder.
    std::function<void(const std::string& folder, const std::string& target)> arrange;
    // The value 3 works as a switch: any row with size 3 writes the text "new", so three 'n' bytes
    // can never be asked for.
    std::size_t size = 3;                // bytes written: "new" or a run of 'n'
    // Passed unchanged to write_whole_file, including the temporary prefix that the leftover rows
    // set.
    TestWrite seams;
    // The errno the write fails with (0: a failure of no system call); none:
    // the write succeeds.
    std::optional<int> fails_with;
    // Runs after the write, in the case's child and with any mount still in place, and records its
    // findings in the Look.
    std::function<void(Look&, const std::string& folder, const std::string& target)> check;
    // 0 expects the write to end normally. A nonzero value also moves the write into its own
    // child, so the signal does not end the process that still has to run check.
    int killed_by = 0;                   // the write's process ends by this signal
};

// Runs inside the child that run_rows makes and returns the problems as text, empty when the row
// passed. A failed mount is returned as the only problem, before arrange runs.
std::string run_case(const WriteCase& row, const std::string& folder) {
    Look look;
    // A row with a filesystem of its own mounts it over the fresh folder, so arrange, the write
    // and check all see only that filesystem.
    if (row.disk != Disk::own) {
        const bool ram = row.disk == Disk::ramfs;
        // mount_privately signals failure with a non-empty message, so an empty string means the
        // mount is in place.
        const std::string mounted = mount_privately(folder, ram ? "ramfs" : "tmpfs", ram ? "mode=0755" : "size=64k,mode=0755");
        if (!mounted.empty()) return mounted;
    }
    // Acts as a scope guard. It is declared after look, so it is destroyed first when run_case
    // returns or unwinds, which is after check has finished with the folder.
    struct Unmount {
        const WriteCase& row;
        const std::string& folder;
        ~Unmount() {
            if (row.disk != Disk::own) unmount_privately(folder);
        }
    } unmount{row, folder};
    const std::string target = folder + "/" + row.target_name;
    if (row.arrange) row.arrange(folder, target);
    // For example, size 3 gives "new", while 100 << 10 gives 102400 bytes of 'n'.
    const std::string data = row.size == 3 ? std::string("new") : std::string(row.size, 'n');
    // Returns "" when the outcome matches the row: success when fails_with is unset, otherwise a
    // failure whose message quotes the target and whose errno equals fails_with.
    const auto write = [&]() -> std::string {
        auto written = write_whole_file(target, bytes_of(data), {}, row.seams);
        if (!row.fails_with) return written ? "" : "failed: " + written.error().message;
        if (written) return "succeeded, but should have failed";
        const Error& error = written.error();
        // The path must appear in double quotes, as in "/tmp/…/f/card.png", so the message names
        // exactly this target.
        if (error.message.find("\"" + target + "\"") == std::string::npos)
            return "the error misses the path: " + error.message;
        // A fails_with of 0 expects error_number 0, meaning a failure not caused by a system call,
        // as in the no_prefix row.
        if (error.error_number != *row.fails_with)
            return "the error has errno " + std::to_string(error.error_number) + ", not " +
                   std::to_string(*row.fails_with) + ": " + error.message;
        return "";
    };
    // A different user or an expected signal needs a further process. Otherwise the signal would
    // end this child before check runs, and check would run under the switched user.
    if (row.as_user || row.killed_by) {
        const ChildReport writer = in_child(write, row.as_user);
        // With killed_by 0, this requires the writer to end without any signal.
        look.expect(writer.signal == row.killed_by, "the write ended by signal " + std::to_string(writer.signal));
        look.expect(writer.problems.empty(), writer.problems);
    } else {
        const std::string problem = write();
        look.expect(problem.empty(), problem);
    }
    // check runs whether or not the write matched, so a wrong outcome still reports the folder's
    // state too.
    if (row.check) row.check(look, folder, target);
    return look.problems;
}

TEST(WholeFileWrite, WorksWhereAnInPlaceWriteWorksAndLeavesNothingBehind) {
    // Only a root run goes on to root_rows, which need chown, a user switch and mounts.
    const bool root = ::geteuid() == 0;
    const auto contents = [](const std::string& path) { return read_file(path); };
    // Compares the whole vector, so order and count matter. Every row lists its expected names in
    // byte order, with uppercase before lowercase.
    const auto only = [](Look& look, const std::string& folder, std::vector<std::string> expected) {
        const auto names = names_in(folder);
        look.expect(names == expected, "the folder holds: " + joined(names));
    };
    // The new card, alone in its folder: nothing else made, nothing left.
    const auto new_card_alone = [&](Look& look, const std::string& folder, const std::string& target) {
        look.expect(contents(target) == "new", "contents: " + contents(target));
        // The target's own file name must be the only entry, so any temporary file the write made
        // must be gone.
        only(look, folder, {std::filesystem::path(target).filename().string()});
    };
    // The folder and the target belong to nobody unless the row says else.
    const auto nobodys = [](const std::string& folder, mode_t folder_mode, const std::string& target, mode_t mode,
                            gid_t group) {
        ::chown(folder.c_str(), nobody, nobody);
        ::chmod(folder.c_str(), folder_mode);
        // The old contents are written before the owner and mode change, so a 0444 mode cannot
        // block this setup write.
        write_text(target, "old contents");
        ::chown(target.c_str(), nobody, group);
        ::chmod(target.c_str(), mode);
    };
    // Static so the capture-less remember_inode can set it. Each row that compares against it
    // first sets it in its own arrange, so a value from an earlier row is never read.
    static ino_t inode_before = 0;
    const auto remember_inode = [](const std::string& target) { inode_before = info_of(target).st_ino; };
    // 251 + 4 = 255 bytes, the NAME_MAX limit on Linux, so a temporary name longer than the
    // target's would not fit.
    const std::string long_name = std::string(251, 'n') + ".png";
    TestWrite named_only;
    named_only.named_temporary_only = true;
    TestWrite crash;
    // SIGKILL cannot be caught, so the writer dies just before the new file takes the target's
    // name, and the return below is never reached.
    crash.before_replace = [](const std::string&) -> Result<void> {
        ::raise(SIGKILL);
        return {};
    };
    TestWrite crash_named = crash;
    crash_named.named_temporary_only = true;
    TestWrite ours;
    // The leftover rows use this prefix; each of them checks that only names of this prefix that
    // are truly leftovers get removed.
    ours.temporary_prefix = ".lumetta-";
    TestWrite ours_named = ours;
    ours_named.named_temporary_only = true;
    TestWrite unreservable;
    // Reserving space fails as if unsupported, so the rows with this seam see a full disk only
    // when the bytes are actually written.
    unreservable.refused_reserve_error = EOPNOTSUPP;
    TestWrite no_prefix;
    no_prefix.temporary_prefix.clear();
    // Builds seams where making a hard link fails with error_number, on the unnamed road or, when
    // named is true, the named one.
    const auto refused_links = [](int error_number, bool named) {
        TestWrite seams;
        seams.refused_link_error = error_number;
        seams.named_temporary_only = named;
        return seams;
    };

    // Rows that need neither root nor a mount.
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
             write_text(target, "old contents");
             ::link(target.c_str(), (folder + "/other.png").c_str());
             // The second name makes the link count 2, and the inode is kept to tell an in-place
             // write from a replacement.
             remember_inode(target);
         },
         3, {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(folder + "/other.png") == "new", "the other name reads " + contents(folder + "/other.png"));
             // The same inode with two links shows the file was written in place, not detached
             // from other.png by a replacement.
             look.expect(info_of(target).st_nlink == 2 && info_of(target).st_ino == inode_before, "detached");
             only(look, folder, {"card.png", "other.png"});
         }},
        {"killed before the new file takes the name: nothing is left", Disk::own, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, crash, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             // The crash came before the replace, so the old bytes stay, and the unnamed temporary
             // file leaves no name behind.
             look.expect(contents(target) == "old", "contents: " + contents(target));
             only(look, folder, {"card.png"});
         },
         SIGKILL},
        {"killed with a named temporary file: the next write removes it", Disk::own, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, crash_named, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "old", "contents: " + contents(target));
             // The named road leaves a file with the default test prefix, which the write below,
             // with the same prefix, must remove.
             look.expect(has_leftover(folder), "the crash left no file to clean up: " + joined(names_in(folder)));
             // A write with the default prefix, so it treats the crash's file as its own leftover.
             auto again = write_whole_file(target, bytes_of("again"), {}, TestWrite{{{}, true}});
             look.expect(again.ok(), again.ok() ? "" : again.error().message);
             look.expect(contents(target) == "again", "contents: " + contents(target));
             only(look, folder, {"card.png"});
         },
         SIGKILL},
        {"a leftover that another write still holds is kept, and so are names not ours", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             // Carries the prefix, but no write left it, so it must be kept.
             write_text(folder + "/.lumetta-notours.tmp", "x");
             // flock locks belong to the open file description, so the lock survives the rename
             // below, and the fd is never closed. The renamed leftover therefore stays held, like
             // a running write's file.
             const std::string busy = folder + "/" + leave_leftover(target, ".lumetta-");
             // Held by this process for the rest of the case, as by a write.
             const int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
             ::flock(fd, LOCK_EX);
             ::rename(busy.c_str(), (folder + "/.lumetta-0123456789abcdef.tmp").c_str());
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // Both the held leftover and the file no write left survive. Only the target changed.
             only(look, folder, {".lumetta-0123456789abcdef.tmp", ".lumetta-notours.tmp", "card.png"});
         }},
        {"the prefix the caller names is ours, no other", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             // This leftover carries the write's prefix and is expected to be removed.
             leave_leftover(target, ".lumetta-");
             ::rename((folder + "/" + leave_leftover(target, ".other-")).c_str(),
                      (folder + "/.other-0123456789abcdef.tmp").c_str());
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // The .other- leftover stays even with a leftover-shaped name, because its prefix is
             // not the one this write was given.
             only(look, folder, {".other-0123456789abcdef.tmp", "card.png"});
         }},
        {"files this program did not leave are kept, whatever their names", Disk::own, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             write_text(target, "old");
             // Names shaped like leftovers, including an uppercase hex one and one made read-only
             // below, all holding the user's data.
             for (const char* name : {"/.lumetta-0123456789abcdef.tmp", "/.lumetta-0123456789ABCDEF.tmp",
                                      "/.lumetta-fedcba9876543210.tmp", "/photo.png"})
                 write_text(folder + name, "the user's");
             ::chmod((folder + "/.lumetta-fedcba9876543210.tmp").c_str(), 0400);
             ::link((folder + "/photo.png").c_str(), (folder + "/.lumetta-00112233445566ff.tmp").c_str());
             // A card the user saved under such a name.
             TestWrite named;
             // A card saved by a whole-file write itself under a leftover-shaped name. The next
             // write must keep it too.
             named.temporary_prefix = ".lumetta-";
             named.named_temporary_only = true;
             (void)write_whole_file(folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp", bytes_of("a card"), {}, named);
         },
         3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             look.expect(contents(folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp") == "a card", "the card changed");
             // Every file present before the write survives, including the hard link to photo.png
             // and the saved card.
             only(look, folder, {".lumetta-00112233445566ff.tmp", ".lumetta-0123456789ABCDEF.tmp",
                                 ".lumetta-0123456789abcdef.tmp", ".lumetta-aaaaaaaaaaaaaaaa.tmp",
                                 ".lumetta-fedcba9876543210.tmp", "card.png", "photo.png"});
         }},
        {"a chosen file with the name of a leftover is replaced", Disk::own, {}, ".lumetta-0123456789abcdef.tmp",
         [](const std::string&, const std::string& target) { write_text(target, "old"); }, 3, ours, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             // The target's own leftover-shaped name must not make the write remove it; it is
             // replaced in place of removal.
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // The folder ends with just the replaced target.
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
             // A name without any prefix, which must survive the failed write.
             write_text(folder + "/0123456789abcdef.tmp", "x");
         },
         3, no_prefix, 0,
         [&](Look& look, const std::string& folder, const std::string& target) {
             // With an empty prefix the write fails with errno 0 and leaves both the old bytes and
             // the folder untouched.
             look.expect(contents(target) == "old", "contents: " + contents(target));
             only(look, folder, {"0123456789abcdef.tmp", "card.png"});
         }},
    };
    // Rows that need root: another user, chown, or a small filesystem mounted in the child.
    const WriteCase root_rows[] = {
        {"the user's file in a folder the user may not write is written in place", Disk::own, nobody, "card.png",
         [&](const std::string& folder, const std::string& target) {
             // nobody owns the target, then the folder goes back to root, so nobody cannot create
             // a file beside it.
             nobodys(folder, 0755, target, 0644, nobody);
             ::chown(folder.c_str(), 0, 0);
             remember_inode(target);
         },
         3, {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // An unchanged inode shows the write stayed in place, and nobody still owns the file.
             look.expect(info_of(target).st_ino == inode_before, "replaced rather than written in place");
             look.expect(info_of(target).st_uid == nobody, "owner changed");
             only(look, folder, {"card.png"});
         }},
        {"a 0444 file of the user's own is refused as an in-place write is", Disk::own, nobody, "card.png",
         [&](const std::string& folder, const std::string& target) { nobodys(folder, 0755, target, 0444, nobody); },
         3, {}, EACCES,
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "old contents", "contents: " + contents(target));
             // The refused write leaves the mode at 0444 as well as the old contents.
             look.expect((info_of(target).st_mode & 07777) == 0444, "mode changed");
             only(look, folder, {"card.png"});
         }},
        {"a file whose group the user cannot give keeps its group and mode", Disk::own, nobody, "card.png",
         [&](const std::string& folder, const std::string& target) { nobodys(folder, 0755, target, 0664, 0); }, 3,
         {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // Group 0 is one nobody cannot give a file, yet the group stays 0 and the mode 0664.
             look.expect(info_of(target).st_gid == 0, "group changed to " + std::to_string(info_of(target).st_gid));
             look.expect((info_of(target).st_mode & 07777) == 0664, "mode changed");
             only(look, folder, {"card.png"});
         }},
        {"a replaced file keeps owner, group and mode", Disk::own, {}, "card.png",
         [&](const std::string& folder, const std::string& target) {
             // Here the write runs as the test's own user, while the files belong to nobody.
             nobodys(folder, 0755, target, 0640, nobody);
             remember_inode(target);
         },
         3, {}, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             const auto info = info_of(target);
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // A new inode shows the file was replaced, and it still carries nobody's owner, group
             // and mode 0640.
             look.expect(info.st_ino != inode_before, "written in place, not replaced");
             look.expect(info.st_uid == nobody && info.st_gid == nobody, "owner or group changed");
             look.expect((info.st_mode & 07777) == 0640, "mode changed");
             only(look, folder, {"card.png"});
         }},
        {"another user's files of leftover names in a shared folder without the sticky bit are kept", Disk::own,
         nobody, "card.png",
         [](const std::string& folder, const std::string& target) {
             ::chmod(folder.c_str(), 0777);
             // In a 0777 folder without the sticky bit, nobody could remove this file, so only the
             // write's own judgement keeps it.
             write_text(folder + "/.lumetta-0123456789abcdef.tmp", "root's");
             ::chmod((folder + "/.lumetta-0123456789abcdef.tmp").c_str(), 0644);
             // A leftover from a crashed write as root, made 0666 and renamed; the write running
             // as nobody must keep it.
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
             // ramfs has no extended attributes, so a leftover and the user's files look alike
             // there.
             write_text(target, "old");
             write_text(folder + "/.lumetta-0123456789abcdef.tmp", "the user's");
             ::rename((folder + "/" + leave_leftover(target, ".lumetta-")).c_str(),
                      (folder + "/.lumetta-aaaaaaaaaaaaaaaa.tmp").c_str());
         },
         3, ours_named, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             look.expect(contents(target) == "new", "contents: " + contents(target));
             // Both leftover-shaped files stay, since neither can be told to be a crash's
             // leftover.
             only(look, folder, {".lumetta-0123456789abcdef.tmp", ".lumetta-aaaaaaaaaaaaaaaa.tmp", "card.png"});
         }},
        {"a full disk keeps the old file and leaves nothing", Disk::small_tmpfs, {}, "card.png",
         [](const std::string&, const std::string& target) { write_text(target, std::string(8192, 'o')); },
         100 << 10, {}, ENOSPC,
         [&](Look& look, const std::string& folder, const std::string& target) {
             // 102400 bytes cannot fit in 65536, so the write fails with ENOSPC and the old 8192
             // bytes stay unchanged.
             look.expect(contents(target) == std::string(8192, 'o'), "the old file changed");
             only(look, folder, {"card.png"});
         }},
        {"a full disk written in place keeps the old bytes", Disk::small_tmpfs, {}, "card.png",
         [](const std::string& folder, const std::string& target) {
             // The hard link makes this write go in place, so a full disk must not damage the old
             // bytes.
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
             // Reserving fails here, so the shortage only shows while writing, and the old bytes
             // must still survive.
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
             // Reserving fails, but 32768 bytes fit the 64 KiB disk, so the in-place write
             // succeeds.
             write_text(target, std::string(8192, 'o'));
             ::link(target.c_str(), (folder + "/other.png").c_str());
         },
         32 << 10, unreservable, {},
         [&](Look& look, const std::string& folder, const std::string& target) {
             // substr(0, 16) keeps a failure message short rather than printing all 32768 bytes.
             look.expect(contents(target) == std::string(32 << 10, 'n'), "contents: " + contents(target).substr(0, 16));
             only(look, folder, {"card.png", "other.png"});
         }},
    };
    // Each row gets a fresh folder f and its own child, so the mounts, held locks, user switches
    // and chown or chmod changes of one row cannot reach the next.
    const auto run_rows = [](const auto& table) {
        for (const auto& row : table) {
            TempFolder root_folder;
            ::chmod(root_folder.path().c_str(), 0755);  // nobody must reach the folder below
            const std::string folder = root_folder / "f";
            std::filesystem::create_directory(folder);
            // The lambda's returned string becomes report.problems, and a signal ending the case's
            // child shows in report.signal.
            const ChildReport report = in_child([&] { return run_case(row, folder); });
            EXPECT_EQ(report.signal, 0) << row.why;
            EXPECT_EQ(report.problems, "") << row.why;
        }
    };
    run_rows(rows);
    // The skip comes after the first table, so its results stand even when root_rows do not run.
    if (!root) GTEST_SKIP() << "the rows with another user or a small disk need root";
    run_rows(root_rows);
}

}  // namespace
}  // namespace lb::fw
