// The request router: admission on the head, the body read only after it,
// then dispatch by name, and one answer per request however the handler
// behaves. Requests take the program's own path: a head and a body reader.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "framework/assets/asset_table.h"
#include "framework/host/router.h"
#include "src/manifest/application_context.h"
#include "tests/support/memory_body.h"

namespace lb::fw {
namespace {

// The router is built with this key and post sends it; a different key of the same length is
// refused.
const std::string kKey = "0123456789abcdefghij";

// Each enumerator selects one branch of ScriptedPlugin::handle; answer_json is the default.
enum class Behaviour {
    answer_json, answer_bytes, decline, throw_error, throw_other, drop, answer_twice, answer_later, read_body,
    throw_on_body, answer_racing
};

// A stand-in for a registered plugin that records what reached it.
class ScriptedPlugin final : public Plugin {
public:
    ScriptedPlugin(std::string name, std::string script = {}) : name_(std::move(name)), script_(std::move(script)) {}
    std::string_view name() const override { return name_; }
    std::string initialisation_script() const override { return script_; }

    // Only write_file, and only once reads_itself is set, takes its own body; every other command
    // gets its body read before dispatch.
    bool reads_body_itself(std::string_view command) const override { return reads_itself && command == "write_file"; }

    // body_data, unread_at_call and calls are filled before the switch, so even a call that throws
    // or declines is on record.
    bool handle(CommandCall& call, Responder& respond) override {
        if (auto* bytes = std::get_if<Bytes>(&call.body)) body_data.push_back(bytes->data());
        unread_at_call.push_back(std::holds_alternative<std::shared_ptr<UnreadBody>>(call.body));
        calls.push_back(call);
        switch (behaviour) {
            case Behaviour::answer_json: respond(Json{{"got", call.command}}); return true;
            case Behaviour::answer_bytes: respond(Bytes{9, 8, 7}); return true;
            case Behaviour::decline: return false;
            case Behaviour::throw_error: throw std::runtime_error("disk on fire");
            case Behaviour::throw_other: throw 42;
            case Behaviour::throw_on_body:
                take_bytes(call.body, [](Result<Bytes>) { throw 42; });
                return true;
            case Behaviour::drop: return true;
            case Behaviour::answer_twice:
                respond(Json("first"));
                respond(Json("second"));
                return true;
            // Eight copies of the responder answer from eight threads at once, and all threads are
            // joined before handle returns.
            case Behaviour::answer_racing: {
                std::vector<std::thread> threads;
                for (int i = 0; i < 8; ++i) threads.emplace_back([respond] { respond(Json("racing")); });
                for (auto& thread : threads) thread.join();
                return true;
            }
            // Moving the responder into later lets it answer after handle returns; the fixture
            // joins that thread in send and in the destructor.
            case Behaviour::answer_later:
                later = std::thread([respond = std::move(respond)] { respond(Json("later")); });
                return true;
            // The body is requested only inside handle. The callback records its thread and
            // answers with the size read, or with the failure text.
            case Behaviour::read_body:
                take_bytes(call.body, [this, respond = std::move(respond)](Result<Bytes> bytes) {
                    body_threads.push_back(std::this_thread::get_id());
                    respond(bytes ? Json(bytes.value().size()) : Json("failed: " + bytes.error().message));
                });
                return true;
        }
        return false;
    }

    Behaviour behaviour = Behaviour::answer_json;
    bool reads_itself = false;
    std::vector<bool> unread_at_call;  // whether each call came with its body unread
    std::vector<CommandCall> calls;
    std::vector<const std::uint8_t*> body_data;  // where each byte body was when it arrived
    std::vector<std::thread::id> body_threads;   // where each body read for the plugin reached it
    // Must not be joinable when destroyed, since std::thread would then end the program; the
    // fixture joins it.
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
    // The raw pointers are taken before the unique_ptrs are moved away, and they remain valid
    // while state_ owns the plugins. Registering dialog before fs sets the order of their scripts.
    // value() requires the embedded asset table to build a context.
    Router() {
        auto dialog = std::make_unique<ScriptedPlugin>("dialog", "/* dialog */");
        auto fs = std::make_unique<ScriptedPlugin>("fs", "/* fs */");
        dialog_ = dialog.get();
        fs_ = fs.get();
        std::vector<PluginPtr> plugins;
        plugins.push_back(std::move(dialog));
        plugins.push_back(std::move(fs));
        auto context = manifest::build_application_context(embedded_asset_table());
        state_ = std::make_unique<BuiltApplication>(std::move(context).value(), kKey, std::move(plugins),
                                             std::vector<PluginPtr>{}, nullptr);
        router_ = std::make_unique<RequestRouter>(*state_);
    }
    ~Router() override {
        if (dialog_->later.joinable()) dialog_->later.join();
    }

    // A command or page request with its body; its origin is what its
    // Referer says.
    struct Request {
        SchemeRequest head;
        Bytes body;
    };

    // The lock guards answers because plugin threads may answer at the same time. seen, when
    // given, receives the body's record of reads. later is joined before returning so that a late
    // answer is counted.
    std::vector<Answer> send(Request request, std::shared_ptr<fakes::BodyRequests> seen = nullptr) {
        std::vector<Answer> answers;
        std::mutex lock;
        fakes::route_with_body(*router_, std::move(request.head), std::move(request.body), window_, "main",
                               [&](SchemeResponse r) {
                                   std::lock_guard guard(lock);
                                   answers.push_back(
                                       {r.status, r.content_type, std::string(r.body.begin(), r.body.end())});
                               },
                               std::move(seen));
        if (dialog_->later.joinable()) dialog_->later.join();
        return answers;
    }

    static Request post(std::string_view name, std::string body = "{}", std::string type = "application/json") {
        Request r;
        r.head.method = "POST";
        std::string encoded;
        for (unsigned char c : name) {
            // isalnum is given the character as unsigned, as its domain requires.
            if (std::isalnum(c) || c == '_' || c == '-') {
                encoded.push_back(static_cast<char>(c));
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                encoded += buf;
            }
        }
        r.head.uri = "lumetta://localhost/" + encoded;
        // Assigning the list replaces any earlier headers. The referer names the app page, and
        // x-extra is there to show which headers reach the plugin.
        r.head.headers = {{"lumetta-invoke-key", kKey},
                          {"content-type", type},
                          {"referer", "lumetta://localhost/index.html"},
                          {"x-extra", "yes"}};
        r.body.assign(body.begin(), body.end());
        return r;
    }

    // A GET has no key or referer, just as a page load would carry none.
    static Request get(std::string uri) {
        Request r;
        r.head.method = "GET";
        r.head.uri = std::move(uri);
        return r;
    }

    // Members are destroyed in reverse order, so router_, which refers to *state_, goes before it.
    std::unique_ptr<BuiltApplication> state_;
    std::unique_ptr<RequestRouter> router_;
    std::string window_ = "main";  // the sending window's label
    ScriptedPlugin* dialog_ = nullptr;
    ScriptedPlugin* fs_ = nullptr;
};

// The command part "save" reaches the plugin with its parsed JSON and the request's headers, but
// without the invoke key. Both labels are "main", and the fs plugin must have no call.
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

// The leading NUL needs the explicit length 3. The plugin must get 0, 1, 2 unchanged, and the page
// must get 9, 8, 7 back as bytes.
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
    // A refusal names the whole command, and the match is case-sensitive, so "Save" is refused. A
    // plugin name without a command part is refused as well. An unknown plugin is answered with
    // the command part alone. "Plugin:" with a capital letter is no plugin prefix, so its whole
    // name goes to the application and is not found.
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
    // None of these requests may reach either plugin.
    EXPECT_TRUE(dialog_->calls.empty());
    EXPECT_TRUE(fs_->calls.empty());
}

TEST_F(Router, RefusesGrantedCommandsFromAnotherWindowOrARemotePage) {
    // The window label differs only in case, and the grant is still refused.
    window_ = "Main";
    EXPECT_EQ(send(post("plugin:dialog|save")).at(0).body, "Command plugin:dialog|save not allowed by ACL");
    window_ = "main";
    // The first referer is a remote page. The other two begin with the app's origin but name
    // another host, and both must be refused.
    for (const char* referer : {"https://example.com/", "lumetta://localhostx", "lumetta://localhost.evil/"}) {
        auto request = post("plugin:dialog|save");
        request.head.headers["referer"] = referer;
        EXPECT_EQ(send(request).at(0).body, "Command plugin:dialog|save not allowed by ACL") << referer;
    }
    // A request without a referer is refused as well.
    auto without_referer = post("plugin:dialog|save");
    without_referer.head.headers.erase("referer");
    EXPECT_EQ(send(without_referer).at(0).body, "Command plugin:dialog|save not allowed by ACL");
    EXPECT_TRUE(dialog_->calls.empty());
}

// WebKit sends only "lumetta://localhost" as the Referer of a page whose
// address is longer than 4096 characters.
TEST_F(Router, AdmitsOurPageWhateverTheLengthOfItsAddress) {
    // The bare origin, the origin with a slash, and a page address of more than 5000 characters
    // must all be admitted. substr(0, 40) keeps failure messages short.
    for (std::string referer : {std::string("lumetta://localhost"), std::string("lumetta://localhost/"),
                                "lumetta://localhost/index.html?q=" + std::string(5000, 'q')}) {
        auto request = post("plugin:dialog|save", R"({"options":{}})");
        request.head.headers["referer"] = referer;
        auto answers = send(request);
        ASSERT_EQ(answers.size(), 1u) << referer.substr(0, 40);
        EXPECT_EQ(answers[0].body, R"({"got":"save"})") << referer.substr(0, 40);
    }
    // One call for each of the three referers.
    EXPECT_EQ(dialog_->calls.size(), 3u);
}

TEST_F(Router, RefusesAWrongKeyBeforeAdmission) {
    auto request = post("plugin:dialog|save");
    // Same length as kKey but different characters; the request must be forbidden before any
    // command check.
    request.head.headers["lumetta-invoke-key"] = "9876543210abcdefghij";
    auto answers = send(request);
    ASSERT_EQ(answers.size(), 1u);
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
    // bytes builds a 64-byte body announced at 64, so only a refusal made before the read can
    // leave reads at 0.
    auto bytes = [](std::string_view name, std::string length) {
        auto r = post(name, std::string(64, '\7'), "application/octet-stream");
        r.head.headers["lumetta-body-length"] = std::move(length);
        return r;
    };
    // change sets a header when given a value and erases it when given std::nullopt.
    auto change = [](Request r, std::string header, std::optional<std::string> value) {
        if (value) r.head.headers[header] = *value;
        else r.head.headers.erase(header);
        return r;
    };
    // Only the missing key gives forbidden with its own text. The other rows fail on grants or on
    // the sender, and they get the ACL text with the full command name.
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
        auto seen = std::make_shared<fakes::BodyRequests>();
        auto answers = send(std::move(row.request), seen);
        ASSERT_EQ(answers.size(), 1u) << row.what;
        EXPECT_EQ(answers[0].status, row.status) << row.what;
        EXPECT_EQ(answers[0].body, row.text) << row.what;
        // Nothing may be read in any row, whatever its body or status.
        EXPECT_EQ(seen->reads, 0) << row.what << ": the body was read";
    }
    EXPECT_TRUE(fs_->calls.empty());
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, ReadsAnAdmittedBodyOnceUpToTheLimitOfItsForm) {
    struct Row {
        const char* what;
        Request request;
        bool on_main_thread;
    };
    // The three bytes are announced at 3. big is one byte over kInlineBodyLimit. The JSON text is
    // 14 characters long, matching its announcement.
    auto bytes = post("plugin:fs|write_file", "abc", "application/octet-stream");
    bytes.head.headers["lumetta-body-length"] = "3";
    auto big = post("plugin:fs|write_file", std::string(kInlineBodyLimit + 1, 'x'), "application/octet-stream");
    big.head.headers["lumetta-body-length"] = std::to_string(kInlineBodyLimit + 1);
    auto json = post("plugin:dialog|save", R"({"options":{}})");
    json.head.headers["lumetta-body-length"] = "14";
    // Only announced bodies within the inline limit are read on the main thread; oversized bytes
    // and JSON without a length are read elsewhere. Every row must still read exactly once and
    // succeed.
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

// JSON arguments announced small are read and parsed on the main thread,
// others on a worker: the command gets the same values and the page the
// same refusals either way.
TEST_F(Router, ParsesArgumentsOnAWorkerAsOnTheMainThread) {
    // Valid arguments include escapes and a surrogate pair, and the keys are out of order. Refused
    // ones include broken syntax, trailing text, an empty body, a lone low surrogate, and nesting
    // one level past kMaxJsonDepth.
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
        // Both arrays are indexed by the bool announced, so [1] holds the main-thread run and [0]
        // the worker run.
        std::vector<Answer> answers[2];
        std::vector<Json> values[2];
        for (const bool announced : {true, false}) {
            auto request = post("plugin:dialog|save", text);
            if (announced) request.head.headers["lumetta-body-length"] = std::to_string(text.size());
            auto seen = std::make_shared<fakes::BodyRequests>();
            // Clearing the calls keeps each run's parsed values apart.
            dialog_->calls.clear();
            answers[announced] = send(std::move(request), seen);
            // Announcing the length is what puts these small texts on the main thread.
            EXPECT_EQ(seen->on_main_thread, announced) << text.substr(0, 40);
            for (const auto& call : dialog_->calls) values[announced].push_back(*std::get<JsonBox>(call.body));
        }
        ASSERT_EQ(answers[0].size(), 1u) << text.substr(0, 40);
        ASSERT_EQ(answers[1].size(), 1u) << text.substr(0, 40);
        // Both runs must agree on status, text and the values the plugin received.
        EXPECT_EQ(answers[0][0].status, answers[1][0].status) << text.substr(0, 40);
        EXPECT_EQ(answers[0][0].body, answers[1][0].body) << text.substr(0, 40);
        EXPECT_EQ(values[0], values[1]) << text.substr(0, 40);
    }
}

// Arguments parsed off the main thread are handed back to be freed off it
// once their command has had them; small ones are freed where they are.
TEST_F(Router, HandsArgumentsReadOffTheMainThreadBackToBeFreedElsewhere) {
    std::vector<CommandBody> freed;
    // The callback takes bodies that are handed back to be freed. This router is separate from the
    // fixture's and shares its state_.
    RequestRouter router(*state_, [&](CommandBody body) { freed.push_back(std::move(body)); });
    const std::string text = R"({"options":{"k":[1,2,3]}})";
    for (const bool announced : {true, false}) {
        auto request = post("plugin:dialog|save", text);
        if (announced) request.head.headers["lumetta-body-length"] = std::to_string(text.size());
        int answered = 0;
        fakes::route_with_body(router, std::move(request.head), std::move(request.body), window_, "main",
                               [&](SchemeResponse) { ++answered; });
        // Exactly one answer per run, whether the arguments were announced or not.
        EXPECT_EQ(answered, 1);
    }
    // Only the unannounced run, which was parsed off the main thread, hands its arguments back.
    // The body handed back must still hold the parsed text.
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(*std::get<JsonBox>(freed[0]), Json::parse(text));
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
    // announced sets any header to a number, while given sets content-length to raw text.
    const auto announced = [](const char* header, std::size_t length) {
        return Length({header, std::to_string(length)});
    };
    const auto given = [](const char* value) { return Length({"content-length", value}); };
    const std::string json_too_large =
        "the JSON arguments are larger than the 1 MiB allowed; send bulk data as a byte array";
    const std::string bytes_too_large = "the body is larger than the 1536 MiB allowed";
    const auto ok = SchemeStatus::ok, too_large = SchemeStatus::payload_too_large, bad = SchemeStatus::bad_request;
    const auto json = BodyForm::json, bytes = BodyForm::bytes;
    // Some rows read an oversized body and refuse it afterwards; others refuse it from the
    // announcement alone, unread. An announcement of exactly kMaxByteBody with 0 bytes sent is not
    // refused up front: it is read, then found short. With 2 announced, the read stops at 3 bytes,
    // one past the announcement.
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
        // A digit followed by spaces is valid JSON, so a body of exactly the limit parses and is
        // answered.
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
        // row.status == ok adds 1 or 0, so only an answered row may add a plugin call.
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
            // The loop adds levels - 1 copies of {"a":, then "{}" opens the last level, and levels
            // - 1 closing braces follow.
            for (std::size_t i = 1; i < levels; ++i) inner += "{\"a\":";
            inner += "{}" + std::string(levels - 1, '}');
        }
        // Options nested 100000 deep must be refused as quickly as those one level over the bound.
        auto answers = send(post("plugin:fs|open", "{\"options\":" + inner + "}"));
        ASSERT_EQ(answers.size(), 1u) << row.depth;
        if (row.admitted) {
            EXPECT_EQ(answers[0].status, SchemeStatus::ok) << row.depth;
        } else {
            EXPECT_EQ(answers[0].status, SchemeStatus::bad_request) << row.depth;
            EXPECT_EQ(answers[0].body, "the arguments are nested deeper than the 512 levels allowed") << row.depth;
        }
    }
    // Only the two rows at kMaxJsonDepth reach the fs plugin.
    EXPECT_EQ(fs_->calls.size(), 2u);
}

TEST_F(Router, GivesEveryRequestExactlyOneAnswerHoweverThePluginBehaves) {
    struct Row {
        Behaviour behaviour;
        SchemeStatus status;
        std::string body;
    };
    // A decline names only the command part. A dropped responder still gives one failure. Of two
    // or eight answers only the first arrives. A late thread's answer counts, because send joins
    // it before returning.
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
        // int() labels a failure with the position of the enumerator, since Behaviour has no
        // printer.
        ASSERT_EQ(answers.size(), 1u) << int(row.behaviour);
        EXPECT_EQ(answers[0].status, row.status) << int(row.behaviour);
        EXPECT_EQ(answers[0].body, row.body) << int(row.behaviour);
    }
    // A plugin that reads its body itself and throws something that is not
    // an exception once the body is in.
    fs_->reads_itself = true;
    // The callback of take_bytes throws 42 after handle has returned true, and the page must still
    // get one failure with no message.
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
    // A std::runtime_error's what() appears in the text, while an int becomes "an unknown error".
    const Row rows[] = {
        {[] { throw std::runtime_error("the stream is gone"); }, "the request failed: the stream is gone"},
        {[] { throw 42; }, "the request failed: an unknown error"},
    };
    for (const auto& row : rows) {
        class FailingBody final : public BodyReader {
        public:
            explicit FailingBody(std::function<void()> fail) : fail_(std::move(fail)) {}
            // Throws from read before calling either callback, so no body source is ever handed
            // over.
            void read(bool, std::function<void(BodySource*)>, std::function<void()>) override { fail_(); }

        private:
            std::function<void()> fail_;
        };
        Request request = post("plugin:dialog|save");
        std::vector<SchemeResponse> answers;
        // route is called directly so that this reader replaces the in-memory one. The throw must
        // be caught inside route.
        EXPECT_NO_THROW(router_->route(std::move(request.head), std::make_unique<FailingBody>(row.fail),
                                       RequestSender{"main", "main"},
                                       [&](SchemeResponse r) { answers.push_back(std::move(r)); }));
        ASSERT_EQ(answers.size(), 1u) << row.body;
        EXPECT_EQ(answers[0].status, SchemeStatus::bad_request);
        EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), row.body);
    }
    // Routing failed before dispatch, so the dialog plugin was never called.
    EXPECT_TRUE(dialog_->calls.empty());
}

TEST_F(Router, ApplicationCommandsGoWholeToTheApplicationsHandler) {
    std::vector<std::string> seen;
    // The handler sees every name without a plugin prefix, records it, and answers only "mine".
    state_->app_handler = [&](CommandCall& call, Responder& respond) {
        seen.push_back(call.command);
        if (call.command != "mine") return false;
        respond(Json(true));
        return true;
    };
    EXPECT_EQ(send(post("mine")).at(0).body, "true");
    // A false return from the handler gives the not-found text, and seen shows that both names
    // arrived whole.
    EXPECT_EQ(send(post("other")).at(0).body, "Command other not found");
    EXPECT_EQ(seen, (std::vector<std::string>{"mine", "other"}));
}

TEST_F(Router, RefusesEveryRequestFromAWebViewThatIsNoWindowsWithItsBodyUnread) {
    // A command and a page request alike are forbidden when the sender is std::nullopt, and
    // neither body is read.
    for (Request request : {post("plugin:dialog|save"), get("lumetta://localhost/index.html")}) {
        auto seen = std::make_shared<fakes::BodyRequests>();
        std::vector<SchemeResponse> answers;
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
    // rfind(…, 0) == 0 checks that the type starts with text/html, so a charset may follow.
    EXPECT_EQ(page[0].content_type.rfind("text/html", 0), 0u);
    EXPECT_NE(page[0].body.find("<html"), std::string::npos);
    EXPECT_EQ(seen->reads, 0) << "a page file needs no body";

    // An escape that does not decode gives not_found.
    auto missing = send(get("lumetta://localhost/bad%zzescape"));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].status, SchemeStatus::not_found);
}

TEST_F(Router, AnswersOtherHostsOfOurSchemeNotFoundWhateverTheMethod) {
    // Any method to another host of the scheme gets not_found with the body unread, even when it
    // carries the key and a command name.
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

// A command whose plugin reads bodies itself is dispatched on its head, and
// its body is read only when it asks, with the same checks as any other.
TEST_F(Router, HandsAnUnreadBodyToAPluginThatReadsItItself) {
    // With reads_itself set, write_file takes its own body. read_body answers with the number of
    // bytes it read.
    fs_->reads_itself = true;
    fs_->behaviour = Behaviour::read_body;
    struct Row {
        std::size_t sent;
        std::string announced;
        SchemeStatus status;
        std::string text;
    };
    // The first row, 3 sent and 3 announced, is answered "3". The second sends 16 of 1048576
    // announced, so the body is short. The third sends 40 with 16 announced; the read stops at 17,
    // one past the announcement.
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
        EXPECT_EQ(seen->reads, 1) << row.text;
        // The call must come before the read, so the last call's body must still be unread.
        ASSERT_FALSE(fs_->unread_at_call.empty());
        EXPECT_TRUE(fs_->unread_at_call.back()) << row.text << ": the body was read before the call";
    }
    // JSON arguments are read first whatever the plugin says.
    auto answers = send(post("plugin:fs|write_file"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(fs_->unread_at_call.back());
}

// A body read off the main thread reaches its command on the thread that
// read it, without a turn through the main thread on its way to the write;
// a small one is read and handed over on the main thread.
TEST_F(Router, HandsABodyReadOffTheMainThreadToItsCommandWhereItWasRead) {
    fs_->reads_itself = true;
    fs_->behaviour = Behaviour::read_body;
    // The first size is 3 bytes, inside the inline limit; the second is one byte over it.
    for (const std::size_t size : {std::size_t(3), kInlineBodyLimit + 1}) {
        auto request = post("plugin:fs|write_file", std::string(size, 'b'), "application/octet-stream");
        request.head.headers["lumetta-body-length"] = std::to_string(size);
        auto answers = send(std::move(request));
        ASSERT_EQ(answers.size(), 1u) << size;
        EXPECT_EQ(answers[0].body, std::to_string(size));
        ASSERT_FALSE(fs_->body_threads.empty());
        // The test thread stands for the main thread here. The body must reach the plugin there
        // only when its size is at most kInlineBodyLimit.
        EXPECT_EQ(fs_->body_threads.back() == std::this_thread::get_id(), size <= kInlineBodyLimit) << size;
    }
}

TEST_F(Router, MovesAByteBodyToThePluginWithoutCopyingIt) {
    auto request = post("plugin:fs|write_file", "", "application/octet-stream");
    // The body is replaced with 1 << 20 = 1048576 bytes of 5, announced at that exact length.
    request.body.assign(1 << 20, 5);
    request.head.headers["lumetta-body-length"] = std::to_string(1 << 20);
    auto seen = std::make_shared<fakes::BodyRequests>();
    auto answers = send(std::move(request), seen);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, SchemeStatus::ok);
    ASSERT_EQ(fs_->body_data.size(), 1u);
    // Equal addresses mean the plugin got the buffer that the read filled.
    EXPECT_EQ(fs_->body_data[0], seen->buffer) << "the body was copied after it was read";
}

TEST_F(Router, PagesGetTheBridgeFirstThenEachPluginsScriptInOrder) {
    // The bridge comes first with the marker and the key, followed by dialog and then fs in the
    // fixture's registration order.
    auto scripts = page_initialisation_scripts(*state_);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_NE(scripts[0].find("__HOST_INTERNALS__"), std::string::npos);
    EXPECT_NE(scripts[0].find(kKey), std::string::npos);
    EXPECT_EQ(scripts[1], "/* dialog */");
    EXPECT_EQ(scripts[2], "/* fs */");
}

}  // namespace
}  // namespace lb::fw
