// Dispatch by name to the plugins and the application's handler, and one
// answer per request however the handler behaves, throwing ones included.
#include "tests/unit/foundation/router_fixture.h"

namespace lb::fw::router_fixture {
namespace {

// Three raw bytes, the first a NUL, go to the fs plugin set to answer_bytes. The std::string needs
// the explicit length 3, or the NUL would end the text at once. The plugin must get exactly 0, 1,
// 2, and the page must get 9, 8, 7 under the byte content type.
TEST_F(Router, ByteBodiesAndByteAnswersPassUnchanged) {
    fs_->behaviour = Behaviour::answer_bytes;
    auto answers = send(post("plugin:fs|write_file", std::string("\0\1\2", 3), "application/octet-stream"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].content_type, "application/octet-stream");
    EXPECT_EQ(answers[0].body, "\x09\x08\x07");
    ASSERT_EQ(fs_->calls.size(), 1u);
    EXPECT_EQ(std::get<Bytes>(fs_->calls[0].body), (Bytes{0, 1, 2}));
}

// Each row sets how the dialog plugin reacts. The page must get exactly one answer, whose status
// and text depend only on that behaviour.
TEST_F(Router, GivesEveryRequestExactlyOneAnswerHoweverThePluginBehaves) {
    struct Row {
        Behaviour behaviour;
        SchemeStatus status;
        std::string body;
    };
    // A decline is answered with the command part alone, as in "Command save not found". A plugin
    // that keeps its responder without answering still yields one failure. Of two answers, or of
    // eight racing ones, only the first arrives. An answer sent from a thread after handle returns
    // still counts, because send joins that thread before returning.
    const Row rows[] = {
        {Behaviour::decline, SchemeStatus::command_failed, "Command save not found"},
        {Behaviour::throw_error, SchemeStatus::command_failed, "command plugin:dialog|save failed: disk on fire"},
        {Behaviour::drop, SchemeStatus::command_failed, "the host dropped the command without answering"},
        {Behaviour::answer_twice, SchemeStatus::ok, R"("first")"},
        {Behaviour::answer_later, SchemeStatus::ok, R"("later")"},
        {Behaviour::answer_racing, SchemeStatus::ok, R"("racing")"},
        {Behaviour::throw_other, SchemeStatus::command_failed, "command plugin:dialog|save failed"},
    };
    for (const auto& row : rows) {
        dialog_->behaviour = row.behaviour;
        auto answers = send(post("plugin:dialog|save"));
        // Behaviour has no printer, so int() labels a failure with the enumerator's position.
        ASSERT_EQ(answers.size(), 1u) << int(row.behaviour);
        EXPECT_EQ(answers[0].status, row.status) << int(row.behaviour);
        EXPECT_EQ(answers[0].body, row.body) << int(row.behaviour);
    }
    // A plugin that reads its body itself and throws something that is not
    // an exception once the body is in.
    fs_->reads_itself = true;
    // With throw_on_body, the callback of take_bytes throws 42 once the three announced bytes are
    // in, which is after handle has already returned true. The page must still hear exactly once,
    // with a failure text that carries no message.
    fs_->behaviour = Behaviour::throw_on_body;
    auto request = post("plugin:fs|write_file", "abc", "application/octet-stream");
    request.head.headers["lumetta-body-length"] = "3";
    auto answers = send(std::move(request));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, SchemeStatus::command_failed);
    EXPECT_EQ(answers[0].body, "command plugin:fs|write_file failed");
}

// A body reader that fails before reading anything: what it throws does not
// leave the router, and the page hears once that the request failed.
TEST_F(Router, AnswersARequestWhoseRoutingThrowsOnceWithWhatFailed) {
    struct Row {
        std::function<void()> fail;
        std::string body;
    };
    // A std::runtime_error keeps its what() in the text, while a thrown int becomes "an unknown
    // error".
    const Row rows[] = {
        {[] { throw std::runtime_error("the stream is gone"); }, "the request failed: the stream is gone"},
        {[] { throw 42; }, "the request failed: an unknown error"},
    };
    for (const auto& row : rows) {
        // read throws before calling either callback, so the router never gets a body source.
        class FailingBody final : public BodyReader {
        public:
            explicit FailingBody(std::function<void()> fail) : fail_(std::move(fail)) {}
            void read(bool, std::function<void(BodySource*)>, std::function<void()>) override { fail_(); }

        private:
            std::function<void()> fail_;
        };
        Request request = post("plugin:dialog|save");
        std::vector<SchemeResponse> answers;
        // route is called directly rather than through send, so that this reader replaces the
        // in-memory one. EXPECT_NO_THROW checks that the throw is caught inside route.
        EXPECT_NO_THROW(router_->route(std::move(request.head), std::make_unique<FailingBody>(row.fail),
                                       RequestSender{"main", "main"},
                                       [&](SchemeResponse r) { answers.push_back(std::move(r)); }));
        ASSERT_EQ(answers.size(), 1u) << row.body;
        EXPECT_EQ(answers[0].status, SchemeStatus::bad_request);
        EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), row.body);
    }
    // Routing failed before dispatch in both rows, so the dialog plugin must have no calls.
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, ApplicationCommandsGoWholeToTheApplicationsHandler) {
    std::vector<std::string> seen;
    // The handler records every name it is given and answers only "mine"; for any other name it
    // returns false.
    state_->app_handler = [&](CommandCall& call, Responder& respond) {
        seen.push_back(call.command);
        if (call.command != "mine") return false;
        respond(Json(true));
        return true;
    };
    EXPECT_EQ(send(post("mine")).at(0).body, "true");
    // The handler declines "other", so the page gets the not-found text. seen shows that both
    // names reached the handler whole, without a plugin prefix.
    EXPECT_EQ(send(post("other")).at(0).body, "Command other not found");
    EXPECT_EQ(seen, (std::vector<std::string>{"mine", "other"}));
}

// A command whose plugin reads bodies itself is dispatched on its head, and
// its body is read only when it asks, with the same checks as any other.
TEST_F(Router, HandsAnUnreadBodyToAPluginThatReadsItItself) {
    // With reads_itself set, reads_body_itself is true for write_file only. read_body answers with
    // the number of bytes the plugin read, or with the failure text.
    fs_->reads_itself = true;
    fs_->behaviour = Behaviour::read_body;
    struct Row {
        std::size_t sent;
        std::string announced;
        SchemeStatus status;
        std::string text;
    };
    // The first row sends and announces 3 bytes and is answered "3". The second sends 16 of
    // 1048576 announced, so the body is short. The third sends 40 with 16 announced; the read
    // stops at 17 bytes, one past the announcement, and the rest is never taken.
    const Row rows[] = {
        {3, "3", SchemeStatus::ok, "3"},
        {16, "1048576", SchemeStatus::bad_request,
         "the request body is 16 bytes, shorter than the 1048576 bytes announced"},
        {40, "16", SchemeStatus::bad_request,
         "the request body is longer than the 16 bytes announced: 17 bytes had arrived when the read stopped"},
    };
    for (const auto& row : rows) {
        auto request = post("plugin:fs|write_file", std::string(row.sent, 'b'), "application/octet-stream");
        request.head.headers["lumetta-body-length"] = row.announced;
        auto seen = std::make_shared<fakes::BodyRequests>();
        auto answers = send(std::move(request), seen);
        ASSERT_EQ(answers.size(), 1u) << row.text;
        EXPECT_EQ(answers[0].status, row.status) << row.text;
        EXPECT_EQ(answers[0].body, row.text);
        // Each row must read exactly once, and only after the call; unread_at_call.back() shows
        // that the call came first.
        EXPECT_EQ(seen->reads, 1) << row.text;
        ASSERT_FALSE(fs_->unread_at_call.empty());
        EXPECT_TRUE(fs_->unread_at_call.back()) << row.text << ": the body was read before the call";
    }
    // JSON arguments are read first whatever the plugin says.
    auto answers = send(post("plugin:fs|write_file"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(fs_->unread_at_call.back());
}

TEST_F(Router, MovesAByteBodyToThePluginWithoutCopyingIt) {
    // The body starts empty and is then filled with 1 << 20 = 1048576 bytes of 5, announced at
    // that exact length.
    auto request = post("plugin:fs|write_file", "", "application/octet-stream");
    request.body.assign(1 << 20, 5);
    request.head.headers["lumetta-body-length"] = std::to_string(1 << 20);
    auto seen = std::make_shared<fakes::BodyRequests>();
    auto answers = send(std::move(request), seen);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, SchemeStatus::ok);
    ASSERT_EQ(fs_->body_data.size(), 1u);
    // body_data[0] is the address the plugin received. Equal to seen->buffer, it shows that the
    // plugin got the very buffer the read filled.
    EXPECT_EQ(fs_->body_data[0], seen->buffer) << "the body was copied after it was read";
}

TEST_F(Router, PagesGetTheBridgeFirstThenEachPluginsScriptInOrder) {
    // The bridge script comes first and must contain both the marker and the invoke key. After it
    // come the plugins' scripts in the order the fixture registers them: dialog, then fs.
    auto scripts = page_initialisation_scripts(*state_);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_NE(scripts[0].find("__HOST_INTERNALS__"), std::string::npos);
    EXPECT_NE(scripts[0].find(kKey), std::string::npos);
    EXPECT_EQ(scripts[1], "/* dialog */");
    EXPECT_EQ(scripts[2], "/* fs */");
}

}  // namespace
}  // namespace lb::fw::router_fixture
