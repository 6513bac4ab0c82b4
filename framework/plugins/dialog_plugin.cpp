#include "framework/plugins/dialog_plugin.h"

namespace lb::fw {

Result<void> DialogPlugin::initialise(PluginHost& host) {
    host_ = &host;
    return {};
}

std::string DialogPlugin::initialisation_script() const { return {}; }

bool DialogPlugin::handle(CommandCall&, Responder&) { return false; }

}  // namespace lb::fw
