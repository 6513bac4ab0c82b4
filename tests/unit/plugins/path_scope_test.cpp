// Only files chosen in a save dialog may be touched, however they are spelled.
#include <sys/resource.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "whole_write.h"
#include "framework/plugins/file_writes.h"
#include "framework/plugins/path_scope.h"
#include "framework/plugins/path_text.h"

namespace lb::fw {
namespace {

using testing::TempFolder;

// title.png need not exist: admitting a new name in an existing folder is enough for find to
// resolve it.
TEST(PathScope, AdmitsOtherSpellingsOfTheChosenFile) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "cards");
    // "shortcut" is a link to "cards", so shortcut/title.png names the same file.
    std::filesystem::create_directory_symlink(folder.path() / "cards", folder.path() / "shortcut");
    PathScope scope;
    ASSERT_TRUE(scope.admit(folder / "cards/title.png").ok());

    for (const std::string& spelling : {
             folder / "cards/title.png",
             folder / "cards/./title.png",
             folder / "cards//title.png",
             folder / "shortcut/title.png",
             folder / "cards/../cards/title.png",
         }) {
        // Every spelling must resolve to the same entry; canonical(folder) is used because the
        // temporary folder's own path may pass through links.
        auto found = scope.find(spelling);
        ASSERT_TRUE(found.ok()) << spelling << ": " << found.error().message;
        // The write goes to one canonical place whatever the spelling.
        EXPECT_EQ(found.value()->path(), std::filesystem::canonical(folder.path()).string() + "/cards/title.png");
    }
}

TEST(PathScope, FollowsALinkThatWasChosen) {
    TempFolder folder;
    testing::write_text(folder / "real.png", "old");
    std::filesystem::create_symlink(folder / "real.png", folder / "link.png");
    PathScope scope;
    // Admission resolves the link and returns the target's canonical path.
    auto admitted = scope.admit(folder / "link.png");
    ASSERT_TRUE(admitted.ok());
    // Writing replaces the file the link points at, not the link.
    EXPECT_EQ(admitted.value(), std::filesystem::canonical(folder / "real.png").string());
}

TEST(PathScope, RefusesEverythingElse) {
    TempFolder folder;
    PathScope scope;
    ASSERT_TRUE(scope.admit(folder / "title.png").ok());
    struct Row {
        const char* why;
        std::string path;
    };
    // Each row is close to the admitted name, but must still be refused; the case difference in
    // "Title.png" counts.
    const Row must_refuse[] = {
        {"a sibling", folder / "other.png"},
        {"the folder itself", folder.path().string()},
        {"a longer name", folder / "title.png.bak"},
        {"a shorter name", folder / "title.pn"},
        {"another case", folder / "Title.png"},
        {"a file below it", folder / "title.png/x"},
        {"a relative path", "title.png"},
        {"an empty path", ""},
        {"a NUL inside", folder / std::string("title.png\0x", 11)},
        {"the system", "/etc/passwd"},
    };
    for (const auto& row : must_refuse) {
        auto found = scope.find(row.path);
        EXPECT_FALSE(found.ok()) << row.why;
        // The check that the error names the path is skipped for the empty and NUL rows, which
        // cannot be quoted back as written.
        if (!found.ok() && !row.path.empty() && row.path.find('\0') == std::string::npos) {
            EXPECT_NE(found.error().message.find(row.path), std::string::npos)
                << row.why << ": the error names the path: " << found.error().message;
        }
    }
}

TEST(PathScope, AdmissionFailsForPathsThatCannotBeFiles) {
    TempFolder folder;
    PathScope scope;
    // A relative name, a missing folder, a trailing slash and ".." are all refused at admission;
    // find refuses the missing folder too.
    for (const std::string& path : {std::string("relative.png"), folder / "missing/title.png",
                                   folder / "title.png/", folder / ".."}) {
        EXPECT_FALSE(scope.admit(path).ok()) << path;
    }
    EXPECT_FALSE(scope.find(folder / "missing/title.png").ok());
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    // Counts the entries in /proc/self/fd; the directory being read is itself one of them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += !entry.path().empty();
    return count;
}

TEST(PathScope, ManyChosenFilesHoldFewDescriptorsAndAllStayWritable) {
    TempFolder folder;
    // Runs in a child, so the lowered descriptor limit never reaches the test process.
    const auto report = testing::in_child([&]() -> std::string {
        constexpr rlim_t limit = 128;
        const rlimit lowered{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return "could not lower the limit";
        PathScope scope;
        // 1000 files over 10 folders with a limit of 128: more than 64 descriptors left open after
        // admission fails the test, so no descriptor can be held per file.
        constexpr int files = 1000, folders = 10;
        for (int f = 0; f < folders; ++f) std::filesystem::create_directory(folder / std::to_string(f));
        // For example, i = 523 gives folder/3/card-523.png.
        const auto path_of = [&](int i) { return folder / (std::to_string(i % folders) + "/card-" + std::to_string(i) + ".png"); };
        for (int i = 0; i < files; ++i)
            if (auto admitted = scope.admit(path_of(i)); !admitted)
                return "choosing file " + std::to_string(i) + " failed: " + admitted.error().message;
        if (open_descriptors() > limit / 2) return "open descriptors: " + std::to_string(open_descriptors());
        // 0 comes again at the end to show the first file stays writable after the others were
        // written.
        for (int i : {0, 1, 500, files - 2, files - 1, 0}) {
            auto pinned = scope.find(path_of(i));
            if (!pinned) return pinned.error().message;
            auto written = write_whole_file(*pinned.value(), testing::bytes_of("card " + std::to_string(i)), {},
                                            testing::kTestTemporaryPrefix);
            if (!written) return "writing file " + std::to_string(i) + " failed: " + written.error().message;
            if (testing::read_file(path_of(i)) != "card " + std::to_string(i)) return "file " + std::to_string(i) + " differs";
        }
        return "";
    });
    EXPECT_EQ(report.signal, 0);
    EXPECT_EQ(report.problems, "");
}

TEST(PathScope, AChosenFileWhoseFolderWasReplacedLaterIsRefusedAfterManyOthers) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "cards");
    PathScope scope;
    ASSERT_TRUE(scope.admit(folder / "cards/title.png").ok());
    // 300 further admissions come before the swap, so the check must still hold after many others.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(scope.admit(folder / ("other-" + std::to_string(i) + ".png")).ok());
    std::filesystem::rename(folder / "cards", folder / "moved");
    std::filesystem::create_directory(folder / "cards");

    auto pinned = scope.find(folder / "cards/title.png");
    ASSERT_TRUE(pinned.ok()) << pinned.error().message;
    // find still matches the spelling, but the write is refused because the folder is no longer
    // the one chosen; nothing appears in either folder.
    auto written = write_whole_file(*pinned.value(), testing::bytes_of("new"), {}, testing::kTestTemporaryPrefix);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().message.find("now leads to another folder"), std::string::npos) << written.error().message;
    EXPECT_TRUE(std::filesystem::is_empty(folder / "cards"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "moved"));
}

TEST(PathText, PercentDecoding) {
    struct Row {
        std::string in;
        std::optional<std::string> out;  // none: refused
    };
    // A "+" stays as is, lowercase hex is accepted, and "" decodes to "". A "%" without two hex
    // digits after it is refused.
    const Row rows[] = {
        {"%2Ftmp%2Fa%20b.png", "/tmp/a b.png"},
        {"%2Ftmp%2Fk%C3%A4rtchen.webp", "/tmp/k\xC3\xA4rtchen.webp"},
        {"/plain/path+plus.png", "/plain/path+plus.png"},
        {"%2f%2F", "//"},
        {"", ""},
        {"%", std::nullopt},
        {"%2", std::nullopt},
        {"%zz", std::nullopt},
        {"abc%4", std::nullopt},
    };
    for (const auto& row : rows) {
        auto decoded = percent_decode(row.in);
        ASSERT_EQ(decoded.ok(), row.out.has_value()) << row.in;
        if (row.out) {
            EXPECT_EQ(decoded.value(), *row.out) << row.in;
        }
    }
}

TEST(PathText, Utf8Validation) {
    struct Row {
        std::string text;
        bool valid;
    };
    const Row rows[] = {
        {"plain", true},
        {"k\xC3\xA4rtchen \xE2\x82\xAC \xF0\x9F\x96\xBC", true},
        {"\xFF", false},
        {"\xC3", false},                  // cut short
        {"\xC0\xAF", false},              // overlong "/"
        {"\xE0\x80\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},          // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"a\x80z", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_valid_utf8(row.text), row.valid) << row.text;
}

TEST(PathText, FileUrlsBecomeLocalPaths) {
    struct Row {
        std::string in;
        std::optional<std::string> out;
    };
    // A file URL with host "localhost" or no host gives its path without the query or fragment;
    // any other host, or a bad escape, is refused.
    const Row rows[] = {
        {"/tmp/card.png", "/tmp/card.png"},
        {"file:///tmp/a%20b.png", "/tmp/a b.png"},
        {"file://localhost/tmp/card.png", "/tmp/card.png"},
        {"file:///tmp/card.png?x#y", "/tmp/card.png"},
        {"file://server/share/card.png", std::nullopt},
        {"file:///tmp/%zz.png", std::nullopt},
    };
    for (const auto& row : rows) {
        auto path = local_path_from_text(row.in);
        ASSERT_EQ(path.ok(), row.out.has_value()) << row.in;
        if (row.out) {
            EXPECT_EQ(path.value(), *row.out);
        }
    }
}

}  // namespace
}  // namespace lb::fw
