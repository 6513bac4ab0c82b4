// The request router: admission first, then dispatch by name, and one
// answer per request however the handler behaves.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "framework/assets/asset_table.h"
#include "framework/host/router.h"
#include "src/manifest/application_context.h"
#include "tests/support/whole_request.h"

namespace lb::fw {
namespace {

const std::string kKey = "0123456789abcdefghij";

enum class Behaviour { answer_json, answer_bytes, decline, throw_error, drop, answer_twice, answer_later };

// A stand-in for a registered plugin that records what reached it.
class ScriptedPlugin final : public Plugin {
public:
    ScriptedPlugin(std::string name, std::string script = {}) : name_(std::move(name)), script_(std::move(script)) {}
    std::string_view name() const override { return name_; }
    std::string initialisation_script() const override { return script_; }

    bool handle(CommandCall& call, Responder& respond) override {
        if (auto* bytes = std::get_if<Bytes>(&call.body)) body_data.push_back(bytes->data());
        calls.push_back(call);
        switch (behaviour) {
            case Behaviour::answer_json: respond(Json{{"got", call.command}}); return true;
            case Behaviour::answer_bytes: respond(Bytes{9, 8, 7}); return true;
            case Behaviour::decline: return false;
            case Behaviour::throw_error: throw std::runtime_error("disk on fire");
            case Behaviour::drop: return true;
            case Behaviour::answer_twice:
                respond(Json("first"));
                respond(Json("second"));
                return true;
            case Behaviour::answer_later:
                later = std::thread([respond = std::move(respond)] { respond(Json("later")); });
                return true;
        }
        return false;
    }

    Behaviour behaviour = Behaviour::answer_json;
    std::vector<CommandCall> calls;
    std::vector<const std::uint8_t*> body_data;  // where each byte body was when it arrived
    std::thread later;

private:
    std::string name_, script_;
};

struct Answer {
    SchemeStatus status;
    std::string content_type;
    std::string body;
};

class Router : public testing::Test {
protected:
    Router() {
        auto dialog = std::make_unique<ScriptedPlugin>("dialog", "/* dialog */");
        auto fs = std::make_unique<ScriptedPlugin>("fs", "/* fs */");
        dialog_ = dialog.get();
        fs_ = fs.get();
        std::vector<PluginPtr> plugins;
        plugins.push_back(std::move(dialog));
        plugins.push_back(std::move(fs));
        auto context = manifest::build_application_context(embedded_asset_table());
        state_ = std::make_unique<HostState>(std::move(context).value(), kKey, std::move(plugins),
                                             std::vector<PluginPtr>{}, nullptr);
        router_ = std::make_unique<RequestRouter>(*state_);
        window_.label = "main";
    }
    ~Router() override {
        if (dialog_->later.joinable()) dialog_->later.join();
    }

    std::vector<Answer> send(SchemeRequest request, Origin origin = LocalOrigin{}) {
        std::vector<Answer> answers;
        std::mutex lock;
        fakes::route_whole(*router_, request, origin, window_, "main", [&](SchemeResponse r) {
            std::lock_guard guard(lock);
            answers.push_back({r.status, r.content_type, std::string(r.body.begin(), r.body.end())});
        });
        if (dialog_->later.joinable()) dialog_->later.join();
        return answers;
    }

    static SchemeRequest post(std::string_view name, std::string body = "{}",
                              std::string type = "application/json") {
        SchemeRequest r;
        r.method = "POST";
        std::string encoded;
        for (unsigned char c : name) {
            if (std::isalnum(c) || c == '_' || c == '-') {
                encoded.push_back(static_cast<char>(c));
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                encoded += buf;
            }
        }
        r.uri = "lumetta://localhost/" + encoded;
        r.headers = {{"lumetta-invoke-key", kKey}, {"content-type", type}, {"x-extra", "yes"}};
        r.body.assign(body.begin(), body.end());
        return r;
    }

    std::unique_ptr<HostState> state_;
    std::unique_ptr<RequestRouter> router_;
    WindowState window_;
    ScriptedPlugin* dialog_ = nullptr;
    ScriptedPlugin* fs_ = nullptr;
};

TEST_F(Router, GrantedCommandReachesItsPluginWithTheCommandPartAndItsRequest) {
    auto answers = send(post("plugin:dialog|save", R"({"options":{}})"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, SchemeStatus::ok);
    EXPECT_EQ(answers[0].content_type, "application/json");
    EXPECT_EQ(answers[0].body, R"({"got":"save"})");
    ASSERT_EQ(dialog_->calls.size(), 1u);
    const CommandCall& call = dialog_->calls[0];
    EXPECT_EQ(call.command, "save");
    EXPECT_EQ(std::get<Json>(call.body), Json::parse(R"({"options":{}})"));
    EXPECT_EQ(call.headers.at("x-extra"), "yes");
    EXPECT_EQ(call.headers.count("lumetta-invoke-key"), 0u);
    EXPECT_EQ(call.window_label, "main");
    EXPECT_EQ(call.webview_label, "main");
    ASSERT_TRUE(call.grants);
    EXPECT_EQ(call.grants->size(), 1u);
    EXPECT_TRUE(fs_->calls.empty());
}

TEST_F(Router, ByteBodiesAndByteAnswersPassUnchanged) {
    fs_->behaviour = Behaviour::answer_bytes;
    auto answers = send(post("plugin:fs|write_file", std::string("\0\1\2", 3), "application/octet-stream"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].content_type, "application/octet-stream");
    EXPECT_EQ(answers[0].body, "\x09\x08\x07");
    ASSERT_EQ(fs_->calls.size(), 1u);
    EXPECT_EQ(std::get<Bytes>(fs_->calls[0].body), (Bytes{0, 1, 2}));
}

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
    window_.label = "Main";
    EXPECT_EQ(send(post("plugin:dialog|save")).at(0).body, "Command plugin:dialog|save not allowed by ACL");
    window_.label = "main";
    EXPECT_EQ(send(post("plugin:dialog|save"), RemoteOrigin{"https://example.com/"}).at(0).body,
              "Command plugin:dialog|save not allowed by ACL");
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, RefusesAWrongKeyBeforeAdmission) {
    auto request = post("plugin:dialog|save");
    request.headers["lumetta-invoke-key"] = "9876543210abcdefghij";
    auto answers = send(request);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, SchemeStatus::forbidden);
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, GivesEveryRequestExactlyOneAnswerHoweverThePluginBehaves) {
    struct Row {
        Behaviour behaviour;
        SchemeStatus status;
        std::string body;
    };
    const Row rows[] = {
        {Behaviour::decline, SchemeStatus::command_failed, "Command save not found"},
        {Behaviour::throw_error, SchemeStatus::command_failed, "command plugin:dialog|save failed: disk on fire"},
        {Behaviour::drop, SchemeStatus::command_failed, "the host dropped the command without answering"},
        {Behaviour::answer_twice, SchemeStatus::ok, R"("first")"},
        {Behaviour::answer_later, SchemeStatus::ok, R"("later")"},
    };
    for (const auto& row : rows) {
        dialog_->behaviour = row.behaviour;
        auto answers = send(post("plugin:dialog|save"));
        ASSERT_EQ(answers.size(), 1u) << int(row.behaviour);
        EXPECT_EQ(answers[0].status, row.status) << int(row.behaviour);
        EXPECT_EQ(answers[0].body, row.body) << int(row.behaviour);
    }
}

TEST_F(Router, ApplicationCommandsGoWholeToTheApplicationsHandler) {
    std::vector<std::string> seen;
    state_->app_handler = [&](CommandCall& call, Responder& respond) {
        seen.push_back(call.command);
        if (call.command != "mine") return false;
        respond(Json(true));
        return true;
    };
    EXPECT_EQ(send(post("mine")).at(0).body, "true");
    EXPECT_EQ(send(post("other")).at(0).body, "Command other not found");
    EXPECT_EQ(seen, (std::vector<std::string>{"mine", "other"}));
}

TEST_F(Router, ServesPageFilesForGetAndNotFoundOtherwise) {
    SchemeRequest get;
    get.method = "GET";
    get.uri = "lumetta://localhost/index.html";
    auto page = send(get);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].status, SchemeStatus::ok);
    EXPECT_EQ(page[0].content_type.rfind("text/html", 0), 0u);
    EXPECT_NE(page[0].body.find("<html"), std::string::npos);

    get.uri = "lumetta://localhost/bad%zzescape";
    auto missing = send(get);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].status, SchemeStatus::not_found);
}

TEST_F(Router, AnswersOtherHostsOfOurSchemeNotFoundWhateverTheMethod) {
    for (std::string method : {"GET", "HEAD", "POST", "PUT"}) {
        auto request = post("plugin:dialog|save");
        request.method = method;
        request.uri = "lumetta://elsewhere/index.html";
        auto answers = send(request);
        ASSERT_EQ(answers.size(), 1u) << method;
        EXPECT_EQ(answers[0].status, SchemeStatus::not_found) << method;
    }
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, DecidesFromTheHeadAloneAndMovesTheBodyToThePlugin) {
    // A keyless head is answered at once: there is no body to read.
    auto keyless = post("plugin:fs|write_file", "", "application/octet-stream");
    keyless.headers.erase("lumetta-invoke-key");
    auto refused = router_->begin(keyless);
    ASSERT_TRUE(std::holds_alternative<SchemeResponse>(refused));
    EXPECT_EQ(std::get<SchemeResponse>(refused).status, SchemeStatus::forbidden);

    auto started = router_->begin(post("plugin:fs|write_file", "", "application/octet-stream"));
    ASSERT_TRUE(std::holds_alternative<BridgeHead>(started));
    Bytes body(1 << 20, 5);
    const std::uint8_t* data = body.data();
    std::vector<SchemeStatus> statuses;
    router_->complete(std::get<BridgeHead>(std::move(started)), std::move(body), LocalOrigin{}, window_, "main",
                      [&](SchemeResponse r) { statuses.push_back(r.status); });
    EXPECT_EQ(statuses, (std::vector<SchemeStatus>{SchemeStatus::ok}));
    ASSERT_EQ(fs_->body_data.size(), 1u);
    EXPECT_EQ(fs_->body_data[0], data) << "the body was copied on its way";
}

TEST_F(Router, PagesGetTheBridgeFirstThenEachPluginsScriptInOrder) {
    auto scripts = page_initialisation_scripts(*state_);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_NE(scripts[0].find("__HOST_INTERNALS__"), std::string::npos);
    EXPECT_NE(scripts[0].find(kKey), std::string::npos);
    EXPECT_EQ(scripts[1], "/* dialog */");
    EXPECT_EQ(scripts[2], "/* fs */");
}

TEST(Responder, AnswersOnceEvenWhenCopiesRaceFromManyThreads) {
    std::atomic<int> finished{0};
    {
        Responder respond = make_responder([&](CommandReply) { ++finished; });
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([respond] { respond(Json(1)); });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(finished.load(), 1);
}

}  // namespace
}  // namespace lb::fw
