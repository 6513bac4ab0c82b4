// The dialog plugin, registered as "dialog".
#pragma once

#include "framework/core/plugin.h"

namespace lb::fw {

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    Result<void> initialise(PluginHost& host) override;
    std::string initialisation_script() const override;
    bool handle(CommandCall& call, Responder& respond) override;

private:
    PluginHost* host_ = nullptr;
};

}  // namespace lb::fw
