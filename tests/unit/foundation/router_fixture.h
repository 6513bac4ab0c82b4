// What the router tests share: a plugin that records what reached it, and
// a router over the program's own context. Requests take the program's own
// path: a head and a body reader.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "framework/assets/asset_table.h"
#include "framework/host/router.h"
#include "src/manifest/application_context.h"
#include "tests/support/memory_body.h"

// Named rather than anonymous: the Router tests of every file must share one
// fixture type.
namespace lb::fw::router_fixture {

// The router is built with this key and post sends it. RefusesAWrongKeyBeforeAdmission uses a
// different key of the same length.
inline const std::string kKey = "0123456789abcdefghij";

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

    // True only when reads_itself is set and the command part is write_file, so the plugin's other
    // commands still get their bodies read before the call.
    bool reads_body_itself(std::string_view command) const override { return reads_itself && command == "write_file"; }

    // The call is recorded before anything happens, so throwing and declining calls are still
    // counted. body_data takes the address of a byte body as it arrives, before anything else
    // touches it.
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
            // Eight threads hold copies of one responder and answer at the same time. All of them
            // are joined before handle returns.
            case Behaviour::answer_racing: {
                std::vector<std::thread> threads;
                for (int i = 0; i < 8; ++i) threads.emplace_back([respond] { respond(Json("racing")); });
                for (auto& thread : threads) thread.join();
                return true;
            }
            // The responder is moved into the thread kept in later, which answers after handle has
            // returned. send and the destructor join that thread.
            case Behaviour::answer_later:
                later = std::thread([respond = std::move(respond)] { respond(Json("later")); });
                return true;
            // The body is requested only now. The callback records the thread it runs on, then
            // answers with the byte count or with "failed: " and the error message.
            case Behaviour::read_body:
                take_bytes(call.body, [this, respond = std::move(respond)](Result<Bytes> bytes) {
                    body_threads.push_back(std::this_thread::get_id());
                    respond(bytes ? Json(bytes.value().size()) : Json("failed: " + bytes.error().message));
                });
                return true;
        }
        // Reached only for a value outside the enumerators, which declines the call.
        return false;
    }

    Behaviour behaviour = Behaviour::answer_json;
    bool reads_itself = false;
    std::vector<bool> unread_at_call;  // whether each call came with its body unread
    std::vector<CommandCall> calls;
    std::vector<const std::uint8_t*> body_data;  // where each byte body was when it arrived
    std::vector<std::thread::id> body_threads;   // where each body read for the plugin reached it
    // later must be joined before the plugin is destroyed, because destroying a joinable
    // std::thread ends the program.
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
    // dialog_ and fs_ are taken before ownership moves into plugins, and they stay valid as long
    // as state_ owns the plugins. Registering dialog before fs fixes the script order. value()
    // requires the embedded asset table to yield a context.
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
    // Joins a thread that answer_later left behind if the test did not route through send.
    ~Router() override {
        if (dialog_->later.joinable()) dialog_->later.join();
    }

    // A command or page request with its body; its origin is what its
    // Referer says.
    struct Request {
        SchemeRequest head;
        Bytes body;
    };

    // Answers are collected under a lock because they may come from plugin threads. If seen is
    // given, it receives the in-memory body's record of its reads. Joining later before returning
    // makes sure a late answer is counted.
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
            if (std::isalnum(c) || c == '_' || c == '-') {
                encoded.push_back(static_cast<char>(c));
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                encoded += buf;
            }
        }
        r.head.uri = "lumetta://localhost/" + encoded;
        // Assigning the list replaces every header, leaving only the key, the content type, the
        // app page as referer, and x-extra, which checks that headers are passed on.
        r.head.headers = {{"lumetta-invoke-key", kKey},
                          {"content-type", type},
                          {"referer", "lumetta://localhost/index.html"},
                          {"x-extra", "yes"}};
        r.body.assign(body.begin(), body.end());
        return r;
    }

    // A GET is built with no headers, so it carries neither key nor referer.
    static Request get(std::string uri) {
        Request r;
        r.head.method = "GET";
        r.head.uri = std::move(uri);
        return r;
    }

    // state_ is declared before router_, so router_, which is built over *state_, is destroyed
    // first.
    std::unique_ptr<BuiltApplication> state_;
    std::unique_ptr<RequestRouter> router_;
    std::string window_ = "main";  // the sending window's label
    ScriptedPlugin* dialog_ = nullptr;
    ScriptedPlugin* fs_ = nullptr;
};

}  // namespace lb::fw::router_fixture
