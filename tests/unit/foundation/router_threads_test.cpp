// Which thread reads, parses and frees a body, and that the command gets
// the same values wherever that was.
#include "tests/unit/foundation/router_fixture.h"

namespace lb::fw::router_fixture {
namespace {

// JSON arguments announced small are read and parsed on the main thread,
// others on a worker: the command gets the same values and the page the
// same refusals either way.
TEST_F(Router, ParsesArgumentsOnAWorkerAsOnTheMainThread) {
    const std::string texts[] = {
        R"({"options":{"a":[1,2.5,-3e2,true,null],"b":"\u00e9\ud83d\ude00"}})",
        R"({"options":{"b":1,"a":2}})",
        "{not json",
        R"({"a":1} x)",
        "",
        "\"\\udc00\"",
        std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
    };
    for (const auto& text : texts) {
        std::vector<Answer> answers[2];
        std::vector<Json> values[2];
        for (const bool announced : {true, false}) {
            auto request = post("plugin:dialog|save", text);
            if (announced) request.head.headers["lumetta-body-length"] = std::to_string(text.size());
            auto seen = std::make_shared<fakes::BodyRequests>();
            dialog_->calls.clear();
            answers[announced] = send(std::move(request), seen);
            EXPECT_EQ(seen->on_main_thread, announced) << text.substr(0, 40);
            for (const auto& call : dialog_->calls) values[announced].push_back(*std::get<JsonBox>(call.body));
        }
        ASSERT_EQ(answers[0].size(), 1u) << text.substr(0, 40);
        ASSERT_EQ(answers[1].size(), 1u) << text.substr(0, 40);
        EXPECT_EQ(answers[0][0].status, answers[1][0].status) << text.substr(0, 40);
        EXPECT_EQ(answers[0][0].body, answers[1][0].body) << text.substr(0, 40);
        EXPECT_EQ(values[0], values[1]) << text.substr(0, 40);
    }
}

// Arguments parsed off the main thread are handed back to be freed off it
// once their command has had them; small ones are freed where they are.
TEST_F(Router, HandsArgumentsReadOffTheMainThreadBackToBeFreedElsewhere) {
    std::vector<CommandBody> freed;
    RequestRouter router(*state_, [&](CommandBody body) { freed.push_back(std::move(body)); });
    const std::string text = R"({"options":{"k":[1,2,3]}})";
    for (const bool announced : {true, false}) {
        auto request = post("plugin:dialog|save", text);
        if (announced) request.head.headers["lumetta-body-length"] = std::to_string(text.size());
        int answered = 0;
        fakes::route_with_body(router, std::move(request.head), std::move(request.body), window_, "main",
                               [&](SchemeResponse) { ++answered; });
        EXPECT_EQ(answered, 1);
    }
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(*std::get<JsonBox>(freed[0]), Json::parse(text));
}

// A body read off the main thread reaches its command on the thread that
// read it, without a turn through the main thread on its way to the write;
// a small one is read and handed over on the main thread.
TEST_F(Router, HandsABodyReadOffTheMainThreadToItsCommandWhereItWasRead) {
    fs_->reads_itself = true;
    fs_->behaviour = Behaviour::read_body;
    for (const std::size_t size : {std::size_t(3), kInlineBodyLimit + 1}) {
        auto request = post("plugin:fs|write_file", std::string(size, 'b'), "application/octet-stream");
        request.head.headers["lumetta-body-length"] = std::to_string(size);
        auto answers = send(std::move(request));
        ASSERT_EQ(answers.size(), 1u) << size;
        EXPECT_EQ(answers[0].body, std::to_string(size));
        ASSERT_FALSE(fs_->body_threads.empty());
        EXPECT_EQ(fs_->body_threads.back() == std::this_thread::get_id(), size <= kInlineBodyLimit) << size;
    }
}

}  // namespace
}  // namespace lb::fw::router_fixture
