// The file-system plugin's handle commands as the page sends them: "open",
// then "write", "read", "seek", "fstat" and "ftruncate" on the handle's id.
#include <gtest/gtest.h>

#include "fakes.h"
#include "fs_commands.h"
#include "framework/plugins/fs_plugin.h"

namespace lb::fw {
namespace {

using testing::Answers;
using testing::bytes_of;
using testing::FileSystemCommands;
using testing::read_file;
using testing::uri_component;
using testing::write_text;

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

}  // namespace
}  // namespace lb::fw
