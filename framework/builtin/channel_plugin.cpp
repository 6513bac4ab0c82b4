/*
 * Supplies the channel plugin, which declines every command but fetch and answers every fetch with
 * an error: one naming the missing channel-id header, or one naming the channel it gives.
 */
#include "framework/builtin/channel_plugin.h"

#include <nlohmann/json.hpp>

#include "framework/core/command_names.h"

namespace lb::fw {
namespace {

class ChannelPlugin final : public Plugin {
public:
    std::string_view name() const override { return kChannelPluginName; }

    bool handle(CommandCall& call, Responder& respond) override {
        if (call.command != "fetch") return false;
        // Header names arrive lower case, so the lookup key is lower case too.
        auto id = call.headers.find("channel-id");
        if (id == call.headers.end()) {
            respond(make_error("fetch: the request names no channel (header channel-id)"));
        } else {
            respond(make_error("fetch: no data is waiting on channel " + id->second));
        }
        return true;
    }
};

}  // namespace

PluginPtr make_channel_plugin() { return std::make_unique<ChannelPlugin>(); }

}  // namespace lb::fw
