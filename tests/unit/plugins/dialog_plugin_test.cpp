// The save dialog: its options, its answer and what it admits.
#include <gtest/gtest.h>

#include "fakes.h"
#include "framework/plugins/dialog_plugin.h"

namespace lb::fw {
namespace {

using testing::Answers;
using testing::FakeHost;
using testing::TempFolder;

// Extensions are normalised as parsed: ".webp" loses its leading dot while "WEBP" keeps its case,
// and the filters keep their order.
TEST(SaveDialogOptions, ParsesFiltersInOrderAndTheStandardOptions) {
    const Json page_options = Json::parse(R"({
        "filters": [{"name": "PNG Image", "extensions": ["png"]},
                    {"name": "WebP Image", "extensions": [".webp", "WEBP"]}],
        "title": "Save the card", "defaultPath": "/tmp/card.png", "canCreateDirectories": true})");
    // "canCreateDirectories" is accepted, though its value is not checked here.
    auto options = parse_save_options(page_options);
    ASSERT_TRUE(options.ok()) << options.error().message;
    ASSERT_EQ(options.value().filters.size(), 2u);
    EXPECT_EQ(options.value().filters[0].name, "PNG Image");
    EXPECT_EQ(options.value().filters[0].extensions, std::vector<std::string>{"png"});
    EXPECT_EQ(options.value().filters[1].name, "WebP Image");
    EXPECT_EQ(options.value().filters[1].extensions, (std::vector<std::string>{"webp", "WEBP"}));
    EXPECT_EQ(options.value().title, "Save the card");
    EXPECT_EQ(options.value().default_path, "/tmp/card.png");

    // Both null and an empty object count as no options: no filters and no title.
    for (const char* none : {"null", "{}"}) {
        auto empty = parse_save_options(Json::parse(none));
        ASSERT_TRUE(empty.ok()) << none;
        EXPECT_TRUE(empty.value().filters.empty());
        EXPECT_FALSE(empty.value().title.has_value());
    }
}

TEST(SaveDialogOptions, RefusesMalformedOptions) {
    // Each text is wrong in one place: a top-level string, filters that are not an array, a filter
    // without a name or extensions, extensions that are not an array of strings, a bare string as
    // a filter, a numeric title, or an array as defaultPath.
    for (const char* text : {
             R"("png")",
             R"({"filters": "png"})",
             R"({"filters": [{"extensions": ["png"]}]})",
             R"({"filters": [{"name": "PNG Image"}]})",
             R"({"filters": [{"name": "PNG Image", "extensions": "png"}]})",
             R"({"filters": [{"name": "PNG Image", "extensions": [1]}]})",
             R"({"filters": ["png"]})",
             R"({"title": 3})",
             R"({"defaultPath": ["/tmp"]})",
         }) {
        EXPECT_FALSE(parse_save_options(Json::parse(text)).ok()) << text;
    }
}

// host is declared before plugin because members are built in declaration order and plugin takes
// host.shared_scope; the tests read admitted paths back through host.scope.
class SaveCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.initialise(host).ok()); }

    // Sends a "save" call with `args` as its JSON body; handle must claim the command, and with
    // run false the queued main-thread work is left pending so a test can look before the dialog
    // appears.
    Answers save(Json args, bool run = true) {
        CommandCall call;
        call.command = "save";
        call.body = JsonBox(std::move(args));
        Responder respond = answers_.responder();
        EXPECT_TRUE(plugin.handle(call, respond));
        if (run) host.run_all();
        return answers_;
    }

    // The dialog's options sit under an "options" key, one level below what parse_save_options
    // takes.
    Json page_options() {
        return Json::parse(R"({"options": {"filters": [{"name": "PNG Image", "extensions": ["png"]},
                                                        {"name": "WebP Image", "extensions": ["webp"]}]}})");
    }

    TempFolder folder;
    FakeHost host;
    DialogPlugin plugin{host.shared_scope};
    Answers answers_;
};

TEST_F(SaveCommand, AnswersTheChosenPathAndAdmitsIt) {
    const std::string path = folder / "title card.webp";
    // A name with a space, so the answer must keep the path exactly as the dialog gave it.
    host.fake_dialogs.next_answer = path;
    // Before the dialog answers, the path is not admitted.
    EXPECT_FALSE(host.scope.find(path).ok());
    auto answer = save(page_options());
    ASSERT_TRUE(answer.json()) << answer.error();
    EXPECT_EQ(*answer.json(), path);
    EXPECT_TRUE(host.scope.find(path).ok());
    // Only the chosen path is admitted, not a sibling with the same extension.
    EXPECT_FALSE(host.scope.find(folder / "other.webp").ok());
    ASSERT_EQ(host.fake_dialogs.shown.size(), 1u);
    // Both filters from the call reach the dialog that was shown.
    EXPECT_EQ(host.fake_dialogs.shown[0].filters.size(), 2u);
}

TEST_F(SaveCommand, ACancelAnswersNullAndAdmitsNothing) {
    // std::nullopt plays the user cancelling the dialog.
    host.fake_dialogs.next_answer = std::nullopt;
    auto answer = save(page_options());
    ASSERT_TRUE(answer.json()) << answer.error();
    EXPECT_TRUE(answer.json()->is_null());
    EXPECT_FALSE(host.scope.find(folder / "title.png").ok());
}

TEST_F(SaveCommand, TheDialogOpensOnTheMainThreadNotInTheCall) {
    host.fake_dialogs.next_answer = folder / "card.png";
    // handle only queues the dialog as one main-thread task, so no reply exists yet and nothing
    // has been shown.
    auto before = save(page_options(), /*run=*/false);
    EXPECT_TRUE(before.replies.empty());
    EXPECT_TRUE(host.fake_dialogs.shown.empty());
    EXPECT_EQ(host.main_tasks.size(), 1u);
    // Drains the queued task so the dialog runs before the fixture ends.
    host.run_all();
}

TEST_F(SaveCommand, RefusalsAnswerWithAnErrorAndShowNoDialog) {
    // Filters that are not an array, a body that is an array, and options that are a string;
    // handle still claims each call and answers with an error.
    for (const char* text : {R"({"options": {"filters": 1}})", R"([1])", R"({"options": "png"})"}) {
        Answers answers;
        CommandCall call;
        call.command = "save";
        call.body = JsonBox(Json::parse(text));
        Responder respond = answers.responder();
        ASSERT_TRUE(plugin.handle(call, respond));
        host.run_all();
        EXPECT_FALSE(answers.error().empty()) << text;
    }
    Answers bytes_answers;
    CommandCall bytes_call;
    bytes_call.command = "save";
    // A byte body is refused at once, without run_all, with an error that asks for a JSON object.
    bytes_call.body = Bytes{1, 2};
    Responder respond = bytes_answers.responder();
    ASSERT_TRUE(plugin.handle(bytes_call, respond));
    EXPECT_NE(bytes_answers.error().find("JSON object"), std::string::npos);
    // No refusal got as far as showing a dialog.
    EXPECT_TRUE(host.fake_dialogs.shown.empty());
}

TEST_F(SaveCommand, OtherDialogCommandsAreNotServed) {
    // Only the exact name "save" is served: case matters, and for the others handle returns false
    // without sending any reply.
    for (const std::string& command : std::initializer_list<std::string>{"open", "ask", "Save", "save_file"}) {
        CommandCall call;
        call.command = command;
        call.body = JsonBox(Json::object());
        Answers answers;
        Responder respond = answers.responder();
        EXPECT_FALSE(plugin.handle(call, respond)) << command;
        EXPECT_TRUE(answers.replies.empty());
    }
}

}  // namespace
}  // namespace lb::fw
