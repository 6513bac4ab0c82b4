// What the router answers from a request's head and its sender: the key,
// the grants, the window and page it comes from, and page files.
#include "tests/unit/foundation/router_fixture.h"

namespace lb::fw::router_fixture {
namespace {

// The plugin gets only the part after '|', the request's other headers without the key, and the
// window and webview labels; the fs plugin is never called.
TEST_F(Router, GrantedCommandReachesItsPluginWithTheCommandPartAndItsRequest) {
    auto answers = send(post("plugin:dialog|save", R"({"options":{}})"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, SchemeStatus::ok);
    EXPECT_EQ(answers[0].content_type, "application/json");
    EXPECT_EQ(answers[0].body, R"({"got":"save"})");
    ASSERT_EQ(dialog_->calls.size(), 1u);
    const CommandCall& call = dialog_->calls[0];
    EXPECT_EQ(call.command, "save");
    EXPECT_EQ(*std::get<JsonBox>(call.body), Json::parse(R"({"options":{}})"));
    EXPECT_EQ(call.headers.at("x-extra"), "yes");
    EXPECT_EQ(call.headers.count("lumetta-invoke-key"), 0u);
    EXPECT_EQ(call.window_label, "main");
    EXPECT_EQ(call.webview_label, "main");
    EXPECT_TRUE(fs_->calls.empty());
}

// A known plugin whose command is not granted answers "not allowed by ACL" with the full name; a
// name the router cannot place answers "not found", with only the part after '|' for "plugin:tray"
// and "plugin:app". Matching is case-sensitive in both the prefix and the command.
TEST_F(Router, AnswersRefusedAndUnhandledCommandsWithTheirTexts) {
    struct Row {
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {"plugin:fs|read", "Command plugin:fs|read not allowed by ACL"},
        {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:dialog|Save", "Command plugin:dialog|Save not allowed by ACL"},
        {"plugin:fs", "Command plugin:fs not allowed by ACL"},
        {"plugin:tray|get_by_id", "Command get_by_id not found"},
        {"plugin:app|name", "Command name not found"},  // no built-in groups in this host
        {"save", "Command save not found"},
        {"Plugin:dialog|save", "Command Plugin:dialog|save not found"},
    };
    for (const auto& row : rows) {
        auto answers = send(post(row.name));
        ASSERT_EQ(answers.size(), 1u) << row.name;
        EXPECT_EQ(answers[0].status, SchemeStatus::command_failed) << row.name;
        EXPECT_EQ(answers[0].body, row.text) << row.name;
    }
    EXPECT_TRUE(dialog_->calls.empty());
    EXPECT_TRUE(fs_->calls.empty());
}

TEST_F(Router, RefusesGrantedCommandsFromAnotherWindowOrARemotePage) {
    // Window labels match case-sensitively, so "Main" is refused.
    window_ = "Main";
    EXPECT_EQ(send(post("plugin:dialog|save")).at(0).body, "Command plugin:dialog|save not allowed by ACL");
    window_ = "main";
    for (const char* referer : {"https://example.com/", "lumetta://localhostx", "lumetta://localhost.evil/"}) {
        auto request = post("plugin:dialog|save");
        request.head.headers["referer"] = referer;
        EXPECT_EQ(send(request).at(0).body, "Command plugin:dialog|save not allowed by ACL") << referer;
    }
    auto without_referer = post("plugin:dialog|save");
    without_referer.head.headers.erase("referer");
    // A missing Referer gets the same text as a command that is not granted.
    EXPECT_EQ(send(without_referer).at(0).body, "Command plugin:dialog|save not allowed by ACL");
    EXPECT_TRUE(dialog_->calls.empty());
}

// WebKit sends only "lumetta://localhost" as the Referer of a page whose
// address is longer than 4096 characters.
TEST_F(Router, AdmitsOurPageWhateverTheLengthOfItsAddress) {
    for (std::string referer : {std::string("lumetta://localhost"), std::string("lumetta://localhost/"),
                                "lumetta://localhost/index.html?q=" + std::string(5000, 'q')}) {
        auto request = post("plugin:dialog|save", R"({"options":{}})");
        request.head.headers["referer"] = referer;
        auto answers = send(request);
        ASSERT_EQ(answers.size(), 1u) << referer.substr(0, 40);
        EXPECT_EQ(answers[0].body, R"({"got":"save"})") << referer.substr(0, 40);
    }
    // All three referers reach the plugin, one call each.
    EXPECT_EQ(dialog_->calls.size(), 3u);
}

TEST_F(Router, RefusesAWrongKeyBeforeAdmission) {
    auto request = post("plugin:dialog|save");
    request.head.headers["lumetta-invoke-key"] = "9876543210abcdefghij";
    auto answers = send(request);
    ASSERT_EQ(answers.size(), 1u);
    // A wrong key gives forbidden status, not the command_failed text of a grant refusal.
    EXPECT_EQ(answers[0].status, SchemeStatus::forbidden);
    EXPECT_TRUE(dialog_->calls.empty());
}

// Nothing of a refused request's body is read: not for a missing key, a
// command the grants refuse, nor a sender that is not our page.
TEST_F(Router, AnswersARefusedRequestWithItsBodyUnread) {
    struct Row {
        const char* what;
        Request request;
        SchemeStatus status;
        std::string text;
    };
    // Builds a 64-byte octet-stream command that declares its length, so only the head can refuse
    // it.
    auto bytes = [](std::string_view name, std::string length) {
        auto r = post(name, std::string(64, '\7'), "application/octet-stream");
        r.head.headers["lumetta-body-length"] = std::move(length);
        return r;
    };
    // A value sets the header, nullopt removes it.
    auto change = [](Request r, std::string header, std::optional<std::string> value) {
        if (value) r.head.headers[header] = *value;
        else r.head.headers.erase(header);
        return r;
    };
    Row rows[] = {
        {"no key", change(bytes("plugin:fs|write_file", "64"), "lumetta-invoke-key", std::nullopt),
         SchemeStatus::forbidden, "missing or wrong invoke key"},
        {"a command not granted", bytes("plugin:fs|read", "64"), SchemeStatus::command_failed,
         "Command plugin:fs|read not allowed by ACL"},
        {"a JSON command not granted", post("plugin:dialog|message", R"({"message":"hi"})"),
         SchemeStatus::command_failed, "Command plugin:dialog|message not allowed by ACL"},
        {"a remote sender", change(bytes("plugin:fs|write_file", "64"), "referer", "https://example.com/"),
         SchemeStatus::command_failed, "Command plugin:fs|write_file not allowed by ACL"},
        {"no sender", change(bytes("plugin:fs|write_file", "64"), "referer", std::nullopt),
         SchemeStatus::command_failed, "Command plugin:fs|write_file not allowed by ACL"},
    };
    for (auto& row : rows) {
        // Counts reads of the body source; zero shows the answer was decided from the head.
        auto seen = std::make_shared<fakes::BodyRequests>();
        auto answers = send(std::move(row.request), seen);
        ASSERT_EQ(answers.size(), 1u) << row.what;
        EXPECT_EQ(answers[0].status, row.status) << row.what;
        EXPECT_EQ(answers[0].body, row.text) << row.what;
        EXPECT_EQ(seen->reads, 0) << row.what << ": the body was read";
    }
    EXPECT_TRUE(fs_->calls.empty());
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, RefusesEveryRequestFromAWebViewThatIsNoWindowsWithItsBodyUnread) {
    for (Request request : {post("plugin:dialog|save"), get("lumetta://localhost/index.html")}) {
        auto seen = std::make_shared<fakes::BodyRequests>();
        std::vector<SchemeResponse> answers;
        // nullopt in place of the window argument stands for a webview in no window; both a
        // command and a page GET are refused as forbidden.
        router_->route(std::move(request.head), std::make_unique<fakes::MemoryBody>(std::move(request.body), seen),
                       std::nullopt, [&](SchemeResponse r) { answers.push_back(std::move(r)); });
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, SchemeStatus::forbidden);
        EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()),
                  "the request comes from no window of ours");
        EXPECT_EQ(seen->reads, 0);
    }
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, ServesPageFilesForGetAndNotFoundOtherwise) {
    auto seen = std::make_shared<fakes::BodyRequests>();
    auto page = send(get("lumetta://localhost/index.html"), seen);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].status, SchemeStatus::ok);
    // A prefix test, so a charset parameter after "text/html" still passes.
    EXPECT_EQ(page[0].content_type.rfind("text/html", 0), 0u);
    EXPECT_NE(page[0].body.find("<html"), std::string::npos);
    EXPECT_EQ(seen->reads, 0) << "a page file needs no body";

    // A malformed escape in a page path gives not_found rather than bad_request.
    auto missing = send(get("lumetta://localhost/bad%zzescape"));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].status, SchemeStatus::not_found);
}

TEST_F(Router, AnswersOtherHostsOfOurSchemeNotFoundWhateverTheMethod) {
    // Another host of our scheme is not_found for every method, with the body unread and no plugin
    // called.
    for (std::string method : {"GET", "HEAD", "POST", "PUT"}) {
        auto request = post("plugin:dialog|save");
        request.head.method = method;
        request.head.uri = "lumetta://elsewhere/index.html";
        auto seen = std::make_shared<fakes::BodyRequests>();
        auto answers = send(request, seen);
        ASSERT_EQ(answers.size(), 1u) << method;
        EXPECT_EQ(answers[0].status, SchemeStatus::not_found) << method;
        EXPECT_EQ(seen->reads, 0) << method;
    }
    EXPECT_TRUE(dialog_->calls.empty());
}

}  // namespace
}  // namespace lb::fw::router_fixture
