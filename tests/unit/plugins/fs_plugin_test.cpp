// The file-system plugin's commands as the page sends them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fakes.h"
#include "framework/core/json_text.h"
#include "framework/plugins/fs_plugin.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {
namespace {

using testing::Answers;
using testing::bytes_of;
using testing::FakeHost;
using testing::in_child;
using testing::leave_leftover;
using testing::nobody;
using testing::read_file;
using testing::TempFolder;
using testing::uri_component;
using testing::write_text;

class FileSystemCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.initialise(host).ok()); }

    std::string chosen(const std::string& path) {
        EXPECT_TRUE(host.scope.admit(path).ok()) << path;
        return path;
    }

    TempFolder folder;
    FakeHost host;
    FileSystemPlugin plugin{host.shared_scope};
    fakes::PluginCalls calls{plugin, host};
};

TEST_F(FileSystemCommands, WriteFileWritesTheBodyToTheChosenPath) {
    for (const std::string& name : std::initializer_list<std::string>{"card.png", "my title card.png", "k\xC3\xA4rtchen \xC3\xA9t\xC3\xA9.webp"}) {
        const std::string path = chosen(folder / name);
        const Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff};
        auto answer = calls.write_file(uri_component(path), png);
        ASSERT_NE(answer.json(), nullptr) << name << ": " << answer.error();
        EXPECT_TRUE(answer.json()->is_null());
        EXPECT_EQ(read_file(path), std::string(png.begin(), png.end())) << name;
    }
}

TEST_F(FileSystemCommands, WriteFileReplacesAndWritesEmptyBodies) {
    const std::string path = chosen(folder / "card.png");
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("a longer first card")).json());
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("second")).json());
    EXPECT_EQ(read_file(path), "second");
    ASSERT_TRUE(calls.write_file(uri_component(path), Bytes{}).json());
    EXPECT_EQ(read_file(path), "");
    // Options as JSON text are honoured; a missing header counts as none.
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("ab"), R"({"append":true})").json());
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("cd"), R"({"append":true})").json());
    EXPECT_EQ(read_file(path), "abcd");
    ASSERT_TRUE(calls.write_file(uri_component(path), bytes_of("e"), std::nullopt).json());
    EXPECT_EQ(read_file(path), "e");
    // A file URL names the same file.
    ASSERT_TRUE(calls.write_file(uri_component("file://" + path), bytes_of("url")).json());
    EXPECT_EQ(read_file(path), "url");
}

TEST_F(FileSystemCommands, WriteFileRefusalsNameTheProblemAndTouchNothing) {
    const std::string allowed = chosen(folder / "card.png");
    write_text(allowed, "old");
    const std::string stranger = folder / "stranger.png";
    struct Row {
        const char* why;
        std::optional<std::string> header;  // none: no path header
        CommandBody body;
        std::string expected_text;
    };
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
        EXPECT_NE(answer.error().find(row.expected_text), std::string::npos)
            << row.why << ": got \"" << answer.error() << "\"";
    }
    EXPECT_EQ(read_file(allowed), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST_F(FileSystemCommands, WriteFileRefusesAnOptionsHeaderBeyondTheLimitsAndTouchesNothing) {
    const std::string path = chosen(folder / "card.png");
    write_text(path, "old");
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
    EXPECT_EQ(leave_leftover(path, ".lumetta-").rfind(".lumetta-", 0), 0u);
    ASSERT_EQ(::rename((folder / leave_leftover(path, std::string(testing::kTestTemporaryPrefix))).c_str(), (folder / other).c_str()), 0);
    auto answer = calls.write_file(uri_component(path), bytes_of("card"));
    EXPECT_EQ(answer.error(), "");
    EXPECT_EQ(read_file(path), "card");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{other, "card.png"}));
}

TEST(FileSystemPlugin, RefusesToStartWithoutATemporaryPrefix) {
    FakeHost host;
    host.configuration.names.temporary_prefix.clear();
    FileSystemPlugin plugin{host.shared_scope};
    auto started = plugin.initialise(host);
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("prefix"), std::string::npos) << started.error().message;
}

TEST_F(FileSystemCommands, AFailedWriteKeepsTheOldFile) {
    FakeHost failing_host;
    FileSystemPlugin failing(failing_host.shared_scope, WriteSeams{[](const std::string&) -> Result<void> {
                                 return system_error(ENOSPC);
                             }});
    ASSERT_TRUE(failing.initialise(failing_host).ok());
    const std::string path = folder / "card.png";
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
    failing_host.run_all();
    ASSERT_TRUE(answers.failure());
    EXPECT_EQ(answers.failure()->error_number, ENOSPC) << answers.error();
    EXPECT_EQ(read_file(path), "the good old card");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

TEST_F(FileSystemCommands, UnknownCommandsAreLeftToTheCaller) {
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

TEST_F(FileSystemCommands, AnOpenFileIsReadWrittenAndClosedThroughTheResourceTable) {
    const std::string path = chosen(folder / "card.png");
    auto opened = calls.json_command("open", {{"path", path}, {"options", {{"read", true}, {"write", true}, {"create", true}}}});
    ASSERT_TRUE(opened.json() && opened.json()->is_number_unsigned()) << opened.error();
    const auto rid = opened.json()->get<std::uint64_t>();

    // Bytes arrive as an array of numbers, or as JSON.stringify makes them of a typed array.
    auto wrote = calls.json_command("write", {{"rid", rid}, {"data", Json::array({'c', 'a', 'r'})}});
    ASSERT_TRUE(wrote.json()) << wrote.error();
    EXPECT_EQ(*wrote.json(), 3);
    ASSERT_TRUE(calls.json_command("write", {{"rid", rid}, {"data", {{"0", 'd'}, {"1", 's'}}}}).json());
    EXPECT_EQ(read_file(path), "cards");

    auto at = calls.json_command("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}});
    ASSERT_TRUE(at.json()) << at.error();
    EXPECT_EQ(*at.json(), 1);
    auto read = calls.json_command("read", {{"rid", rid}, {"len", 3}});
    ASSERT_TRUE(read.bytes()) << read.error();
    EXPECT_EQ(*read.bytes(), (Bytes{'a', 'r', 'd', 0, 0, 0, 0, 0, 0, 0, 3}));
    auto rest = calls.json_command("read", {{"rid", rid}, {"len", 1ull << 60}});  // a huge ask answers what there is
    ASSERT_TRUE(rest.bytes()) << rest.error();
    EXPECT_EQ(*rest.bytes(), (Bytes{'s', 0, 0, 0, 0, 0, 0, 0, 1}));
    auto end = calls.json_command("read", {{"rid", rid}, {"len", 8}});
    ASSERT_TRUE(end.bytes());
    EXPECT_EQ(*end.bytes(), Bytes(8, 0)) << "at the end: no bytes and a count of 0";

    auto stat = calls.json_command("fstat", {{"rid", rid}});
    ASSERT_TRUE(stat.json()) << stat.error();
    EXPECT_EQ((*stat.json())["size"], 5);
    EXPECT_EQ((*stat.json())["isFile"], true);
    EXPECT_TRUE((*stat.json())["mtime"].is_number());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stat.json()->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"isFile", "isDirectory", "isSymlink", "size", "mtime", "atime",
                                              "birthtime", "readonly", "fileAttributes", "dev", "ino", "mode",
                                              "nlink", "uid", "gid", "rdev", "blksize", "blocks"}));

    ASSERT_TRUE(calls.json_command("ftruncate", {{"rid", rid}, {"len", 2}}).json());
    EXPECT_EQ(read_file(path), "ca");

    // Closing is the resources group's command over the same table.
    EXPECT_TRUE(host.table.close(static_cast<ResourceTable::Rid>(rid)));
    auto after = calls.json_command("write", {{"rid", rid}, {"data", Json::array({'x'})}});
    EXPECT_NE(after.error().find("no open file with resource id " + std::to_string(rid)), std::string::npos);
    EXPECT_EQ(read_file(path), "ca");
}

// A handle's write carries its bytes as the raw body with the handle's id in
// a header, up to the byte cap; the JSON form stays. Both hold the program
// open until they are written.
TEST_F(FileSystemCommands, AHandlesWriteTakesARawBodyWithItsIdInAHeader) {
    const std::string path = chosen(folder / "card.png");
    auto opened = calls.json_command("open", {{"path", path}, {"options", {{"write", true}, {"create", true}}}});
    ASSERT_TRUE(opened.json()) << opened.error();
    const auto rid = opened.json()->get<std::uint64_t>();
    const auto raw_write = [&](std::optional<std::string> header, CommandBody body) {
        CommandCall call;
        call.command = "write";
        call.body = std::move(body);
        if (header) call.headers["rid"] = *header;
        return calls.send(std::move(call));
    };

    const Bytes big(300 * 1024, 'b');
    auto wrote = raw_write(std::to_string(rid), big);
    ASSERT_TRUE(wrote.json()) << wrote.error();
    EXPECT_EQ(*wrote.json(), big.size());
    ASSERT_TRUE(calls.json_command("write", {{"rid", rid}, {"data", Json::array({'j'})}}).json());
    EXPECT_EQ(read_file(path), std::string(big.begin(), big.end()) + "j");
    EXPECT_EQ(host.exit_holds(), 0) << "a finished write still holds the program";
}

// Both roads find a handle by its id the same way: the raw write's "rid"
// header and the JSON "rid" argument of every handle command. An id that
// does not name an open file is refused, naming what was sent, and nothing
// is written.
TEST_F(FileSystemCommands, AHandlesIdIsCheckedAlikeOnBothRoads) {
    const std::string path = chosen(folder / "card.png");
    auto opened = calls.json_command("open", {{"path", path}, {"options", {{"write", true}, {"create", true}}}});
    ASSERT_TRUE(opened.json()) << opened.error();
    const auto rid = opened.json()->get<std::uint64_t>();
    struct Row {
        const char* why;
        std::optional<std::string> header;  // the raw road; none: no header
        std::string text;
    };
    const Row raw_rows[] = {
        {"no header", std::nullopt, "write: missing the \"rid\" header"},
        {"not a number", "seven", "write: the \"rid\" header \"seven\" is not a resource id"},
        {"an empty header", "", "write: the \"rid\" header \"\" is not a resource id"},
        {"a number and more", std::to_string(rid) + " ",
         "write: the \"rid\" header \"" + std::to_string(rid) + " \" is not a resource id"},
        {"a negative number", "-1", "write: the \"rid\" header \"-1\" is not a resource id"},
        {"beyond any id", "4294967296", "write: the \"rid\" header \"4294967296\" is not a resource id"},
        {"no such handle", "4242", "no open file with resource id 4242"},
    };
    for (const auto& row : raw_rows) {
        CommandCall call;
        call.command = "write";
        call.body = bytes_of("x");
        if (row.header) call.headers["rid"] = *row.header;
        EXPECT_EQ(calls.send(std::move(call)).error(), row.text) << row.why;
    }
    struct JsonRow {
        const char* why;
        Json rid;  // null: no argument
        std::string text;
    };
    const JsonRow json_rows[] = {
        {"no argument", nullptr, "missing argument \"rid\""},
        {"not a number", "7", "argument \"rid\" must be a whole number of at least 0"},
        {"a fraction", 1.5, "argument \"rid\" must be a whole number of at least 0"},
        {"a negative number", -1, "argument \"rid\" must be a whole number of at least 0"},
        {"beyond any id", 4294967296ull, "argument \"rid\" is out of range"},
        {"no such handle", 4242, "no open file with resource id 4242"},
    };
    for (const auto& row : json_rows) {
        for (const char* command : {"write", "read", "seek", "fstat", "ftruncate"}) {
            Json args = {{"data", Json::array({1})}, {"len", 1}, {"offset", 0}, {"whence", 0}};
            if (!row.rid.is_null()) args["rid"] = row.rid;
            EXPECT_EQ(calls.json_command(command, args).error(), row.text) << row.why << ", " << command;
        }
    }
    EXPECT_EQ(read_file(path), "");
}

// A handle opened for writing holds its file's place in the write order
// from its open to its close: a later write_file or open of that file waits
// for the close, or for its window to close; one opened to read does not.
TEST_F(FileSystemCommands, AWritingHandleHoldsItsFilesPlaceUntilItIsClosed) {
    const std::string path = chosen(folder / "card.png");
    write_text(path, "old");
    const auto open = [&](Json options, std::string window = "main") {
        CommandCall call;
        call.command = "open";
        call.body = JsonBox(Json{{"path", path}, {"options", std::move(options)}});
        call.window_label = std::move(window);
        return calls.send(std::move(call));
    };
    const auto later_write = [&](Answers& answers, const char* text) {
        CommandCall call;
        call.command = "write_file";
        call.body = bytes_of(text);
        call.headers["path"] = uri_component(path);
        Responder respond = answers.responder();
        ASSERT_TRUE(plugin.handle(call, respond));
        host.run_all();
    };
    const auto rid_of = [](const Answers& opened) {
        return static_cast<ResourceTable::Rid>(opened.json()->get<std::uint64_t>());
    };

    struct Row {
        const char* why;
        std::function<void(ResourceTable::Rid)> release;
    };
    const Row rows[] = {
        {"closed by the page", [&](ResourceTable::Rid rid) { EXPECT_TRUE(host.table.close(rid)); }},
        {"its window closed", [&](ResourceTable::Rid) { plugin.window_closed("main"); }},
    };
    for (const auto& row : rows) {
        auto writer = open({{"write", true}, {"truncate", true}});
        ASSERT_TRUE(writer.json()) << writer.error();
        Answers waiting;
        later_write(waiting, "later");
        EXPECT_TRUE(waiting.replies.empty()) << row.why << ": the later write did not wait for the handle";
        // A reader of the same file and a writer in another window's handle
        // are not held back by this one's release.
        auto reader = open({{"read", true}});
        ASSERT_TRUE(reader.json()) << reader.error();
        row.release(rid_of(writer));
        host.run_all();
        ASSERT_TRUE(waiting.one()) << row.why;
        EXPECT_EQ(waiting.error(), "") << row.why;
        EXPECT_EQ(read_file(path), "later") << row.why;
        EXPECT_TRUE(host.table.close(rid_of(reader)));
    }
    // Handles of another window stay open when this one closes.
    auto other = open({{"write", true}}, "other");
    ASSERT_TRUE(other.json()) << other.error();
    plugin.window_closed("main");
    EXPECT_TRUE(host.table.get(rid_of(other)));
}

TEST_F(FileSystemCommands, OpenAndFileCommandRefusals) {
    const std::string path = chosen(folder / "card.png");
    write_text(path, "old");
    const std::string stranger = folder / "stranger.png";
    auto opened = calls.json_command("open", {{"path", path}, {"options", {{"read", true}}}});
    ASSERT_TRUE(opened.json()) << opened.error();
    const auto rid = opened.json()->get<std::uint64_t>();

    struct Row {
        const char* why;
        std::string command;
        Json args;
        std::string expected_text;
    };
    const Row must_refuse[] = {
        {"a path never chosen", "open", {{"path", stranger}, {"options", {{"write", true}, {"create", true}}}}, "forbidden path: \"" + stranger + "\""},
        {"no path", "open", {{"options", Json::object()}}, "missing argument \"path\""},
        {"options of the wrong kind", "open", {{"path", path}, {"options", {{"write", "yes"}}}}, "\"write\" must be true or false"},
        {"neither read nor write", "open", {{"path", path}, {"options", {{"read", false}}}}, "neither reading nor writing"},
        {"create without write", "open", {{"path", path}, {"options", {{"create", true}}}}, "without writing"},
        {"writing a file opened for reading", "write", {{"rid", rid}, {"data", Json::array({1})}}, "failed to write \"" + path + "\""},
        {"bytes out of range", "write", {{"rid", rid}, {"data", Json::array({256})}}, "must be bytes"},
        {"bytes as text", "write", {{"rid", rid}, {"data", "abc"}}, "must be bytes"},
        {"no length", "read", {{"rid", rid}}, "missing argument \"len\""},
        {"an unknown origin", "seek", {{"rid", rid}, {"offset", 0}, {"whence", 7}}, "unknown origin"},
        {"before the start", "seek", {{"rid", rid}, {"offset", -5}, {"whence", 0}}, "failed to seek in \"" + path + "\""},
        {"truncating a file opened for reading", "ftruncate", {{"rid", rid}, {"len", 0}}, "failed to truncate \"" + path + "\""},
        {"arguments that are no object", "seek", Json::array({rid}), "needs its arguments as a JSON object"},
    };
    for (const auto& row : must_refuse) {
        auto answer = calls.json_command(row.command, row.args);
        EXPECT_NE(answer.error().find(row.expected_text), std::string::npos)
            << row.why << ": got \"" << answer.error() << "\"";
    }
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"card.png"});
}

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
