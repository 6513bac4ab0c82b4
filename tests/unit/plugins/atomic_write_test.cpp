// Whole-file writes: atomic replacement, kept permissions, write options.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes.h"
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

// Masks off the file-type bits, keeping the permission, setuid, setgid and sticky bits; the stat
// result is not checked, so a missing file leaves the zeroed info and gives 0.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AtomicWrite, CreatesAndReplacesWholeFiles) {
    TempFolder folder;
    const std::string target = folder / "card.png";

    // {} means default WriteOptions, which replace the file whole.
    ASSERT_TRUE(write_whole_file(target, bytes_of("first, longer contents"), {}).ok());
    EXPECT_EQ(read_file(target), "first, longer contents");

    ASSERT_TRUE(write_whole_file(target, bytes_of("second"), {}).ok());
    EXPECT_EQ(read_file(target), "second");  // nothing of the longer first write is left

    // An empty span still writes an empty file rather than failing or leaving the old bytes.
    ASSERT_TRUE(write_whole_file(target, {}, {}).ok());
    EXPECT_EQ(read_file(target), "");
    // After three writes only the target is left in the folder: no temporary file remains.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST(AtomicWrite, KeepsTheReplacedFilesPermissions) {
    TempFolder folder;
    const std::string target = folder / "card.png";
    write_text(target, "old");
    // 0640 is set on purpose so the check below can tell kept bits from freshly chosen ones.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_whole_file(target, bytes_of("new"), {}).ok());
    EXPECT_EQ(mode_of(target), 0640u);

    // A mode given for the write applies to new files only.
    WriteOptions with_mode;
    with_mode.mode = 0600;
    ASSERT_TRUE(write_whole_file(target, bytes_of("newer"), with_mode).ok());
    // The requested 0600 is ignored because the target already exists and its mode is carried
    // over.
    EXPECT_EQ(mode_of(target), 0640u);
    const std::string fresh = folder / "fresh.png";
    ASSERT_TRUE(write_whole_file(fresh, bytes_of("x"), with_mode).ok());
    // For a file that did not exist, the requested mode is applied exactly.
    EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(AtomicWrite, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporaryFile) {
    TempFolder folder;
    const std::string target = folder / "card.png";
    write_text(target, "the good old card");

    std::string seen_temp;
    struct stat temp_info {};
    // The hook runs before the temporary file takes the target's name; returning an error stands
    // for a failure at that last step and aborts the write.
    auto written = write_whole_file(target, bytes_of("half"), {}, TestWrite{{[&](const std::string& temp) -> Result<void> {
        seen_temp = temp;
        EXPECT_EQ(stat(temp.c_str(), &temp_info), 0) << temp;
        // The new bytes are complete and flushed when the hook runs.
        EXPECT_EQ(read_file(temp), "half");
        return make_error("disk pulled out");
    }}});
    ASSERT_FALSE(written.ok());
    // The hook's own message must be carried into the returned error.
    EXPECT_NE(written.error().message.find("disk pulled out"), std::string::npos);
    EXPECT_EQ(read_file(target), "the good old card");
    // The temporary file sits beside the target: named in its folder, or
    // unnamed on its filesystem.
    struct stat folder_info {};
    ASSERT_EQ(stat(folder.path().c_str(), &folder_info), 0);
    // A temporary path under "/proc/self/fd/" means the file was opened without a name, so it is
    // checked by device and a link count of 0; any other path must lie inside the target's folder.
    if (seen_temp.rfind("/proc/self/fd/", 0) == 0) {
        EXPECT_EQ(temp_info.st_dev, folder_info.st_dev);
        EXPECT_EQ(temp_info.st_nlink, 0u) << "unnamed";
    } else {
        EXPECT_EQ(seen_temp.rfind(folder.path().string() + "/", 0), 0u) << seen_temp;
    }
    // After the failure, a named temporary file has been removed again.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST(AtomicWrite, WriteOptionsChangeWhatHappens) {
    TempFolder folder;
    const std::string existing = folder / "existing.png";
    const std::string missing = folder / "missing.png";
    write_text(existing, "abc");

    WriteOptions append;
    append.append = true;
    ASSERT_TRUE(write_whole_file(existing, bytes_of("def"), append).ok());
    // With append the new bytes follow the old ones instead of replacing them.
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
    // Every row must fail with the given errno; the folder row expects 0 because a check, not a
    // failing system call, refuses it.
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
        // The error message has to name the path in double quotes.
        EXPECT_NE(written.error().message.find("\"" + row.path + "\""), std::string::npos)
            << row.why << ": " << written.error().message;
    }
    // None of the refused writes changed the existing file or left a temporary file behind.
    EXPECT_EQ(read_file(existing), "abcdef");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"existing.png", "missing.png"}));
}

}  // namespace
}  // namespace lb::fw
