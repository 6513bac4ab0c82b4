// Commands sent to one plugin as the page's bridge sends them, with the work
// they queue on the fake host run before the answers are looked at.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/core/command.h"
#include "framework/core/plugin.h"
#include "tests/support/fake_plugin_host.h"

namespace lb::fw::fakes {

// Records every answer given to one call.
struct Answers {
    std::vector<CommandReply> replies;
    Responder responder() {
        return [this](CommandReply reply) { replies.push_back(std::move(reply)); };
    }
    bool one() const { return replies.size() == 1; }
    const Json* json() const { return one() ? std::get_if<Json>(&replies[0]) : nullptr; }
    const Bytes* bytes() const { return one() ? std::get_if<Bytes>(&replies[0]) : nullptr; }
    const Error* failure() const { return one() ? std::get_if<Error>(&replies[0]) : nullptr; }
    std::string error() const { return failure() ? failure()->message : std::string(); }
};

class PluginCalls {
public:
    PluginCalls(Plugin& plugin, FakePluginHost& host) : plugin_(plugin), host_(host) {}

    // Runs after the plugin has taken a call, before the work it queued:
    // what the page's own thread sees between the check and the work.
    std::function<void()> between;

    // Hands `call` over, runs what it queued and expects exactly one answer.
    Answers send(CommandCall call) {
        Answers answers;
        Responder respond = answers.responder();
        EXPECT_TRUE(plugin_.handle(call, respond)) << call.command;
        if (between) between();
        host_.run_all();
        EXPECT_TRUE(answers.one()) << call.command << " is answered exactly once";
        return answers;
    }

    // "write_file" with the path and options headers as the page sends them;
    // a header left out is not sent at all.
    Answers write_file(std::optional<std::string> path_header, CommandBody body,
                       std::optional<std::string> options = "undefined") {
        CommandCall call;
        call.command = "write_file";
        call.body = std::move(body);
        if (path_header) call.headers["path"] = std::move(*path_header);
        if (options) call.headers["options"] = std::move(*options);
        return send(std::move(call));
    }

    // A command whose arguments are a JSON body.
    Answers json_command(const std::string& command, Json args) {
        CommandCall call;
        call.command = command;
        call.body = JsonBox(std::move(args));
        return send(std::move(call));
    }

private:
    Plugin& plugin_;
    FakePluginHost& host_;
};

}  // namespace lb::fw::fakes
