// The file-system plugin's whole-file command, "write_file", as the page
// sends it, and the commands it leaves to others.
#include <cerrno>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "fs_commands.h"
#include "framework/core/json_text.h"
#include "framework/plugins/fs_plugin.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {
namespace {

using testing::Answers;
using testing::bytes_of;
using testing::FakeHost;
using testing::FileSystemCommands;
using testing::leave_leftover;
using testing::read_file;
using testing::uri_component;
using testing::write_text;

TEST_F(FileSystemCommands, WriteFileWritesTheBodyToTheChosenPath) {
    // Each name goes percent-encoded in the path header. The last name holds multi-byte UTF-8
    // characters, so decoding must keep non-ASCII names intact on their way to the file system.
    for (const std::string& name : std::initializer_list<std::string>{"card.png", "my title card.png", "k\xC3\xA4rtchen \xC3\xA9t\xC3\xA9.webp"}) {
        const std::string path = chosen(folder / name);
        // The body holds a NUL and a 0xff byte, so any text handling of the body would show up as
        // a mismatch when the file is read back.
        const Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff};
        auto answer = calls.write_file(uri_component(path), png);
        ASSERT_NE(answer.json(), nullptr) << name << ": " << answer.error();
        // A successful write answers with JSON null rather than with an error.
        EXPECT_TRUE(answer.json()->is_null());
        EXPECT_EQ(read_file(path), std::string(png.begin(), png.end())) << name;
    }
}

// A long first write followed by a shorter one must leave exactly the shorter text. This shows the
// file is replaced or truncated, with no tail of the old content left behind.
TEST_F(FileSystemCommands, WriteFileReplacesAndWritesEmptyBodies) {
    const std::string path = chosen(folder / "card.png");
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("a longer first card")).json());
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("second")).json());
    EXPECT_EQ(read_file(path), "second");
    // An empty body is a valid write and leaves a zero-length file, not the previous content.
    ASSERT_TRUE(calls.write_file(uri_component(path), Bytes{}).json());
    EXPECT_EQ(read_file(path), "");
    // Options as JSON text are honoured; a missing header counts as none.
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("ab"), R"({"append":true})").json());
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("cd"), R"({"append":true})").json());
    EXPECT_EQ(read_file(path), "abcd");
    // With no options header, the write replaces again, so "abcd" becomes "e".
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("e"), std::nullopt).json());
    EXPECT_EQ(read_file(path), "e");
    // A file URL names the same file.
    ASSERT_TRUE(calls.write_file(uri_component("file://" + path), bytes_of("url")).json());
    EXPECT_EQ(read_file(path), "url");
}

// Every row must fail with an error holding its expected fragment. The two checks at the end prove
// that no refusal changed the admitted file or left any new name in the folder.
TEST_F(FileSystemCommands, WriteFileRefusalsNameTheProblemAndTouchNothing) {
    const std::string allowed = chosen(folder / "card.png");
    write_text(allowed, "old");
    // The stranger path is never passed through chosen, so the scope has not admitted it.
    const std::string stranger = folder / "stranger.png";
    struct Row {
        const char* why;
        std::optional<std::string> header;  // none: no path header
        CommandBody body;
        std::string expected_text;
    };
    // The relative name fails even though it names a file in the same folder. A %00 escape decodes
    // to a NUL and is reported like an invalid escape. Errors quote the header as sent, not as
    // decoded.
    const Row must_refuse[] = {
        {"a path the dialog never returned", uri_component(stranger), bytes_of("x"), "forbidden path: \"" + stranger + "\""},
        {"a sibling spelled relatively", "stranger.png", bytes_of("x"), "\"stranger.png\""},
        {"no path header", std::nullopt, bytes_of("x"), "missing the \"path\" header"},
        {"a broken escape", "%2Ftmp%2", bytes_of("x"), "\"%2Ftmp%2\" does not decode to UTF-8"},
        {"bytes that are not UTF-8", "%2Ftmp%2F%FF.png", bytes_of("x"), "\"%2Ftmp%2F%FF.png\" does not decode to UTF-8"},
        {"a NUL byte", uri_component(allowed) + "%00", bytes_of("x"), "does not decode to UTF-8"},
        {"a JSON body", uri_component(allowed), JsonBox(Json::array({1, 2, 3})), "body for \"" + allowed + "\" is not raw bytes"},
        {"a file URL of another host", uri_component("file://elsewhere" + allowed), bytes_of("x"), "another host"},
    };
    for (const auto& row : must_refuse) {
        auto answer = calls.write_file(row.header, row.body);
        // A substring search is used, so each expected_text only needs to be a fragment of the
        // full message.
        EXPECT_NE(answer.error().find(row.expected_text), std::string::npos)
            << row.why << ": got \"" << answer.error() << "\"";
    }
    EXPECT_EQ(read_file(allowed), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST_F(FileSystemCommands, WriteFileRefusesAnOptionsHeaderBeyondTheLimitsAndTouchesNothing) {
    const std::string path = chosen(folder / "card.png");
    write_text(path, "old");
    // The first header is kMaxJsonBody bytes of padding plus its JSON wrapper, so it is longer
    // than the body limit. The second nests kMaxJsonDepth + 1 arrays, one level past the depth
    // limit.
    for (const std::string& options : {R"({"append":true,"pad":")" + std::string(kMaxJsonBody, 'x') + "\"}",
                                       std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')}) {
        auto answer = calls.write_file(uri_component(path), bytes_of("new"), options);
        EXPECT_NE(answer.error().find("write_file: the \"options\" header is "), std::string::npos) << answer.error();
    }
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST_F(FileSystemCommands, WritesWithTheProgramsTemporaryPrefix) {
    // A crashed write's leftover of ours goes; one with another prefix stays.
    const std::string path = chosen(folder / "card.png");
    const std::string other = std::string(testing::kTestTemporaryPrefix) + "0123456789abcdef.tmp";
    // rfind(prefix, 0) == 0 tests that the leftover's name starts with that prefix.
    EXPECT_EQ(leave_leftover(path, ".lumetta-").rfind(".lumetta-", 0), 0u);
    // The test-prefixed leftover is renamed to a fixed name, so the final folder listing can be
    // compared exactly.
    ASSERT_EQ(::rename((folder / leave_leftover(path, std::string(testing::kTestTemporaryPrefix))).c_str(), (folder / other).c_str()), 0);
    auto answer = calls.write_file(uri_component(path), bytes_of("card"));
    EXPECT_EQ(answer.error(), "");
    EXPECT_EQ(read_file(path), "card");
    // Only the renamed leftover and the target remain, so the write removed the other leftover.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{other, "card.png"}));
}

TEST(FileSystemPlugin, RefusesToStartWithoutATemporaryPrefix) {
    FakeHost host;
    // With an empty temporary prefix, initialise must fail, and its message must mention the
    // prefix.
    host.configuration.names.temporary_prefix.clear();
    FileSystemPlugin plugin{host.shared_scope};
    auto started = plugin.initialise(host);
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("prefix"), std::string::npos) << started.error().message;
}

TEST_F(FileSystemCommands, AFailedWriteKeepsTheOldFile) {
    FakeHost failing_host;
    // The seam fails every call with ENOSPC, whatever path it is given.
    FileSystemPlugin failing(failing_host.shared_scope, WriteSeams{[](const std::string&) -> Result<void> {
                                 return system_error(ENOSPC);
                             }});
    ASSERT_TRUE(failing.initialise(failing_host).ok());
    const std::string path = folder / "card.png";
    // This plugin has its own host and scope, so the path is admitted here instead of through
    // chosen.
    ASSERT_TRUE(failing_host.scope.admit(path).ok());
    write_text(path, "the good old card");

    CommandCall call;
    call.command = "write_file";
    call.body = bytes_of("new card");
    call.headers["path"] = uri_component(path);
    Answers answers;
    Responder respond = answers.responder();
    ASSERT_TRUE(failing.handle(call, respond));
    EXPECT_TRUE(answers.replies.empty()) << "the write runs in the background";
    // Running the queued work delivers the failure, which must carry ENOSPC as its error number.
    // The file keeps its old content and no temporary file stays behind.
    failing_host.run_all();
    ASSERT_TRUE(answers.failure());
    EXPECT_EQ(answers.failure()->error_number, ENOSPC) << answers.error();
    EXPECT_EQ(read_file(path), "the good old card");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST_F(FileSystemCommands, UnknownCommandsAreLeftToTheCaller) {
    // Commands the plugin does not own, including a case variant of write_file and the empty name,
    // make handle return false. They queue no reply, even after the background work runs.
    for (const std::string& command : std::initializer_list<std::string>{"read_file", "remove", "exists", "Write_file", ""}) {
        CommandCall call;
        call.command = command;
        call.body = JsonBox(Json::object());
        Answers answers;
        Responder respond = answers.responder();
        EXPECT_FALSE(plugin.handle(call, respond)) << command;
        host.run_all();
        EXPECT_TRUE(answers.replies.empty()) << command;
    }
}

}  // namespace
}  // namespace lb::fw
