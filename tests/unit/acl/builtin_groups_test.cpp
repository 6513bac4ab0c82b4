// The built-in command groups: their order, what they answer, what they
// decline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/acl/admission.h"
#include "framework/builtin/builtin_groups.h"
#include "framework/builtin/channel_plugin.h"
#include "tests/support/fake_plugin_host.h"

namespace lb::fw {
namespace {

using FakeHost = fakes::FakePluginHost;
using fakes::reply_text;

// Counting replies lets a test catch a handler that replies twice or not at all; reply keeps only
// the last one.
struct Answer {
    bool handled = false;
    int replies = 0;
    CommandReply reply;
};

// The body defaults to an empty JSON object, and window and web view are both "main", as for a
// page in the main window.
Answer call(Plugin& group, std::string command, CommandBody body = JsonBox(Json::object())) {
    Answer answer;
    CommandCall call{std::move(command), std::move(body), {}, "main", "main"};
    Responder respond = [&](CommandReply reply) {
        ++answer.replies;
        answer.reply = std::move(reply);
    };
    answer.handled = group.handle(call, respond);
    return answer;
}

class BuiltinGroups : public ::testing::Test {
protected:
    // The ASSERT stops SetUp at the first group that fails to initialise, and the test body is
    // then skipped.
    void SetUp() override {
        groups_ = make_builtin_command_groups();
        for (auto& group : groups_)
            ASSERT_TRUE(group->initialise(host_));
    }
    // Throws for an unknown group name, so a renamed or dropped group fails the test with that
    // name in the message.
    Plugin& group(std::string_view name) {
        for (auto& group : groups_)
            if (group->name() == name)
                return *group;
        throw std::runtime_error("no group " + std::string(name));
    }

    FakeHost host_;
    std::vector<PluginPtr> groups_;
};

TEST_F(BuiltinGroups, RegisterInTheirOrderWithoutTray) {
    std::vector<std::string> names;
    for (const auto& group : groups_)
        names.emplace_back(group->name());
    // Eight groups in a fixed order with no "tray" among them, which is why granted tray commands
    // end as "not found" in the admission table.
    EXPECT_THAT(names, ::testing::ElementsAre("path", "event", "window", "webview", "app", "resources", "image", "menu"));
}

TEST_F(BuiltinGroups, AppAnswersIdentityFromTheHost) {
    // The version is written as major.minor.patch, then "-" and the prerelease parts joined by
    // dots, then "+" and the build parts: 1.12.3-rc.2+build.7.
    host_.identity_.version = SemanticVersion{1, 12, 3, {"rc", "2"}, {"build", "7"}};
    struct Row {
        const char* command;
        std::string text;
    };
    for (const auto& [command, text] : std::vector<Row>{{"name", "LumettaBrevox"},
                                                         {"version", "1.12.3-rc.2+build.7"},
                                                         {"identifier", "com.lumetta.brevox"}}) {
        auto answer = call(group("app"), command);
        EXPECT_TRUE(answer.handled) << command;
        EXPECT_EQ(answer.replies, 1) << command;
        EXPECT_EQ(reply_text(answer.reply), text) << command;
    }
}

TEST_F(BuiltinGroups, AppGivesTheWindowIconAsRgbaAndSize) {
    auto answer = call(group("app"), "default_window_icon");
    ASSERT_TRUE(answer.handled);
    ASSERT_TRUE(std::holds_alternative<Json>(answer.reply));
    // A 2×1 icon gives 2 pixels × 4 bytes = 8 rgba entries, sent flat as one array with width and
    // height beside it.
    EXPECT_EQ(std::get<Json>(answer.reply),
              Json::parse(R"({"rgba":[255,0,0,255,0,0,255,128],"width":2,"height":1})"));
    host_.with_icon_ = false;
    // With no icon on the host the reply is JSON null, which reply_text dumps as "null".
    EXPECT_EQ(reply_text(call(group("app"), "default_window_icon").reply), "null");
}

TEST_F(BuiltinGroups, ResourcesCloseReleasesOnceAndNamesUnknownIds) {
    auto rid = host_.resources().add(std::make_shared<HostResourceObject>());
    auto first = call(group("resources"), "close", JsonBox(Json{{"rid", rid}}));
    EXPECT_TRUE(first.handled);
    EXPECT_EQ(first.replies, 1);
    EXPECT_EQ(reply_text(first.reply), "null");
    // Close removes the entry from the host's table and answers null; closing the same id again
    // reports it as not open, so a resource is released only once.
    EXPECT_EQ(host_.resources().get(rid), nullptr);
    auto again = call(group("resources"), "close", JsonBox(Json{{"rid", rid}}));
    EXPECT_EQ(reply_text(again.reply), "resource id " + std::to_string(rid) + " is not open");
}

TEST_F(BuiltinGroups, ResourcesCloseRefusesArgumentsThatAreNoId) {
    auto kept = host_.resources().add(std::make_shared<HostResourceObject>());
    const std::string invalid = "invalid arguments for command close: \"rid\" must be a resource id";
    // Each body must be refused: missing, negative, fractional, string or null ids, an array, a
    // bare number and raw bytes. Adding or subtracting 4294967296 (2^32) gives ids whose low 32
    // bits equal kept, so truncating them would close a live resource.
    for (const auto& body : std::vector<CommandBody>{
             JsonBox(Json::object()), JsonBox(Json{{"rid", -1}}), JsonBox(Json{{"rid", 1.5}}),
             JsonBox(Json{{"rid", "1"}}), JsonBox(Json{{"rid", nullptr}}),
             JsonBox(Json{{"rid", 4294967296ull + kept}}), JsonBox(Json{{"rid", -4294967296ll + kept}}),
             JsonBox(Json::array({kept})), JsonBox(Json(kept)), Bytes{1, 0, 0, 0}}) {
        auto answer = call(group("resources"), "close", body);
        EXPECT_TRUE(answer.handled);
        EXPECT_EQ(reply_text(answer.reply), invalid);
    }
    // The resource is still there only if no malformed id reached the table.
    EXPECT_NE(host_.resources().get(kept), nullptr) << "a malformed id closed a resource";
}

TEST_F(BuiltinGroups, DeclineEverythingElse) {
    struct Row {
        const char* group;
        const char* command;
    };
    // Unknown commands, case variants such as "Name" and "Close", and the empty name must all be
    // declined without a reply, leaving the host to answer "not found".
    for (const auto& [name, command] : std::vector<Row>{
             {"app", "host_version"}, {"app", "bundle_type"}, {"app", "app_hide"}, {"app", "Name"},
             {"app", ""}, {"resources", "open"}, {"resources", "Close"}, {"path", "join"},
             {"path", "resolve_directory"}, {"event", "listen"}, {"window", "title"},
             {"window", "set_title"}, {"webview", "webview_size"}, {"image", "new"}, {"menu", "popup"}}) {
        auto answer = call(group(name), command);
        EXPECT_FALSE(answer.handled) << name << "|" << command;
        EXPECT_EQ(answer.replies, 0) << name << "|" << command;
    }
}

TEST(BuiltinGroupsUninitialised, AnswerAnErrorInsteadOfCrashing) {
    auto groups = make_builtin_command_groups();
    for (auto& group : groups) {
        if (group->name() != "app" && group->name() != "resources")
            continue;
        // Only app and resources are checked. Without initialise they must still handle the call
        // and reply with an error naming the group; the same {"rid": 1} body is passed to both.
        auto answer = call(*group, group->name() == "app" ? "name" : "close", JsonBox(Json{{"rid", 1}}));
        EXPECT_TRUE(answer.handled);
        EXPECT_EQ(reply_text(answer.reply), "the " + std::string(group->name()) + " group was not initialised");
    }
}

}  // namespace
}  // namespace lb::fw

namespace lb::fw {
namespace {

TEST(ChannelPlugin, FetchNamesTheChannelThatHoldsNoDataAndDeclinesOtherCommands) {
    PluginPtr channel = make_channel_plugin();
    EXPECT_EQ(channel->name(), kChannelPluginName);

    // The channel id comes from the "channel-id" header, not the body. Nothing is waiting on
    // channel "7", so fetch answers with an error naming it.
    CommandCall named{"fetch", JsonBox(Json::object()), {{"channel-id", "7"}}, "main", "main"};
    std::optional<CommandReply> reply;
    Responder respond = [&](CommandReply r) { reply = std::move(r); };
    ASSERT_TRUE(channel->handle(named, respond));
    ASSERT_TRUE(reply && std::holds_alternative<Error>(*reply));
    EXPECT_EQ(std::get<Error>(*reply).message, "fetch: no data is waiting on channel 7");

    // Without the header, fetch still handles the call but answers with an error naming the
    // missing header.
    CommandCall unnamed{"fetch", JsonBox(Json::object()), {}, "main", "main"};
    reply.reset();
    Responder again = [&](CommandReply r) { reply = std::move(r); };
    ASSERT_TRUE(channel->handle(unnamed, again));
    EXPECT_EQ(std::get<Error>(*reply).message, "fetch: the request names no channel (header channel-id)");

    CommandCall other{"push", JsonBox(Json::object()), {}, "main", "main"};
    Responder unused = [](CommandReply) {};
    // Any command other than fetch is declined, so the responder is never called.
    EXPECT_FALSE(channel->handle(other, unused));
}

}  // namespace
}  // namespace lb::fw
