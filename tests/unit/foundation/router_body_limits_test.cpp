// How much of an admitted body the router reads: the limit of its form, its
// announced length and the nesting bound of JSON arguments.
#include "tests/unit/foundation/router_fixture.h"

namespace lb::fw::router_fixture {
namespace {

TEST_F(Router, ReadsAnAdmittedBodyOnceUpToTheLimitOfItsForm) {
    struct Row {
        const char* what;
        Request request;
        bool on_main_thread;
    };
    auto bytes = post("plugin:fs|write_file", "abc", "application/octet-stream");
    bytes.head.headers["lumetta-body-length"] = "3";
    auto big = post("plugin:fs|write_file", std::string(kInlineBodyLimit + 1, 'x'), "application/octet-stream");
    big.head.headers["lumetta-body-length"] = std::to_string(kInlineBodyLimit + 1);
    auto json = post("plugin:dialog|save", R"({"options":{}})");
    json.head.headers["lumetta-body-length"] = "14";
    Row rows[] = {
        {"small bytes", bytes, true},
        {"bytes beyond the inline limit", big, false},
        {"JSON with its length", json, true},
        {"JSON without a length", post("plugin:dialog|save"), false},
    };
    for (auto& row : rows) {
        auto seen = std::make_shared<fakes::BodyRequests>();
        auto answers = send(std::move(row.request), seen);
        ASSERT_EQ(answers.size(), 1u) << row.what;
        EXPECT_EQ(answers[0].status, SchemeStatus::ok) << row.what;
        EXPECT_EQ(seen->reads, 1) << row.what;
        EXPECT_EQ(seen->on_main_thread, row.on_main_thread) << row.what;
    }
}

// A body is as long as its form allows (JSON arguments 1 MiB, bytes
// 1536 MiB) and as long as it was announced, if it was. One announced beyond
// its form's limit, or with a length that is no number, is refused with its
// body unread; one that arrives beyond either is refused once read, and no
// plugin gets it.
TEST_F(Router, HoldsEveryBodyToTheLimitOfItsFormAndToItsAnnouncedLength) {
    using Length = std::optional<std::pair<std::string, std::string>>;  // the header and its value
    struct Row {
        const char* what;
        BodyForm form;
        Length length;
        std::size_t sent;
        SchemeStatus status;
        std::string text;  // the refusal; empty for a command that is answered
        bool read;
    };
    const auto announced = [](const char* header, std::size_t length) {
        return Length({header, std::to_string(length)});
    };
    const auto given = [](const char* value) { return Length({"content-length", value}); };
    const std::string json_too_large =
        "the JSON arguments are larger than the 1 MiB allowed; send bulk data as a byte array";
    const std::string bytes_too_large = "the body is larger than the 1536 MiB allowed";
    const auto ok = SchemeStatus::ok, too_large = SchemeStatus::payload_too_large, bad = SchemeStatus::bad_request;
    const auto json = BodyForm::json, bytes = BodyForm::bytes;
    const Row rows[] = {
        {"JSON of exactly its limit", json, std::nullopt, kMaxJsonBody, ok, "", true},
        {"JSON announced at its limit", json, announced("content-length", kMaxJsonBody), kMaxJsonBody, ok, "", true},
        {"JSON announced beyond its limit", json, announced("content-length", kMaxJsonBody + 1), 0, too_large,
         json_too_large, false},
        {"JSON announced beyond its limit by the bridge", json, announced("lumetta-body-length", kMaxJsonBody + 1), 0,
         too_large, json_too_large, false},
        {"JSON beyond its limit, unannounced", json, std::nullopt, kMaxJsonBody + 1, too_large, json_too_large, true},
        {"JSON beyond its limit and longer than announced", json, given("2"), kMaxJsonBody + 1, bad,
         "the request body is longer than the 2 bytes announced: 3 bytes had arrived when the read stopped", true},
        {"a length that is no number", json, given("12x"), 0, bad, "the content-length \"12x\" is not a number", false},
        {"a negative length", json, given("-1"), 0, bad, "the content-length \"-1\" is not a number", false},
        {"an empty length", json, given(""), 0, bad, "the content-length \"\" is not a number", false},
        {"bytes of twice the JSON limit", bytes, std::nullopt, 2 * kMaxJsonBody, ok, "", true},
        {"bytes announced at their limit", bytes, announced("lumetta-body-length", kMaxByteBody), 0, bad,
         "the request body is 0 bytes, shorter than the " + std::to_string(kMaxByteBody) + " bytes announced", true},
        {"bytes announced beyond their limit", bytes, announced("content-length", kMaxByteBody + 1), 0, too_large,
         bytes_too_large, false},
        {"bytes announced beyond their limit by the bridge", bytes, announced("lumetta-body-length", kMaxByteBody + 1),
         0, too_large, bytes_too_large, false},
    };
    for (const auto& row : rows) {
        std::string body(row.sent, ' ');
        if (!body.empty()) body.front() = '1';  // JSON text
        auto request = row.form == json ? post("plugin:dialog|save", body)
                                        : post("plugin:fs|write_file", body, "application/octet-stream");
        if (row.length) request.head.headers[row.length->first] = row.length->second;
        const std::size_t calls_before = dialog_->calls.size() + fs_->calls.size();
        auto seen = std::make_shared<fakes::BodyRequests>();
        auto answers = send(std::move(request), seen);
        ASSERT_EQ(answers.size(), 1u) << row.what;
        EXPECT_EQ(answers[0].status, row.status) << row.what;
        if (!row.text.empty()) {
            EXPECT_EQ(answers[0].body, row.text) << row.what;
        }
        EXPECT_EQ(seen->reads, row.read ? 1 : 0) << row.what;
        EXPECT_EQ(dialog_->calls.size() + fs_->calls.size(), calls_before + (row.status == ok)) << row.what;
    }
}

// The plugins' options reach them parsed from text no deeper than the bound;
// deeper text is refused at once, however deep, without taking the stack.
TEST_F(Router, RefusesArgumentsNestedDeeperThanTheBound) {
    struct Row {
        std::size_t depth;
        char open;
        bool admitted;
    };
    const Row rows[] = {
        {kMaxJsonDepth, '[', true},  {kMaxJsonDepth + 1, '[', false}, {100000, '[', false},
        {kMaxJsonDepth, '{', true},  {kMaxJsonDepth + 1, '{', false}, {100000, '{', false},
    };
    for (const auto& row : rows) {
        // {"options":[[...]]} or {"options":{"a":{"a":{}}}}: the outer object is a level too.
        const std::size_t levels = row.depth - 1;
        std::string inner;
        if (row.open == '[') {
            inner = std::string(levels, '[') + std::string(levels, ']');
        } else {
            for (std::size_t i = 1; i < levels; ++i) inner += "{\"a\":";
            inner += "{}" + std::string(levels - 1, '}');
        }
        auto answers = send(post("plugin:fs|open", "{\"options\":" + inner + "}"));
        ASSERT_EQ(answers.size(), 1u) << row.depth;
        if (row.admitted) {
            EXPECT_EQ(answers[0].status, SchemeStatus::ok) << row.depth;
        } else {
            EXPECT_EQ(answers[0].status, SchemeStatus::bad_request) << row.depth;
            EXPECT_EQ(answers[0].body, "the arguments are nested deeper than the 512 levels allowed") << row.depth;
        }
    }
    EXPECT_EQ(fs_->calls.size(), 2u);
}

}  // namespace
}  // namespace lb::fw::router_fixture
