// The file-system plugin, registered as "fs".
#pragma once

#include "framework/core/plugin.h"

namespace lb::fw {

class FileSystemPlugin final : public Plugin {
public:
    std::string_view name() const override { return "fs"; }
    Result<void> initialise(PluginHost& host) override;
    bool handle(CommandCall& call, Responder& respond) override;

private:
    PluginHost* host_ = nullptr;
};

}  // namespace lb::fw
