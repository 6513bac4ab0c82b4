#include "framework/plugins/fs_plugin.h"

namespace lb::fw {

Result<void> FileSystemPlugin::initialise(PluginHost& host) {
    host_ = &host;
    return {};
}

bool FileSystemPlugin::handle(CommandCall&, Responder&) { return false; }

}  // namespace lb::fw
