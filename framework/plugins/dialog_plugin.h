// The dialog plugin, registered as "dialog". "save" shows the native save
// dialog and admits the chosen path into the path scope it shares with the
// file-system plugin.
#pragma once

#include <memory>

#include "framework/core/native_dialogs.h"
#include "framework/core/plugin.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {

// The save dialog's options as the page sends them ({ filters, title,
// defaultPath }); other members are ignored.
Result<SaveDialogOptions> parse_save_options(const Json& value);

class DialogPlugin final : public Plugin {
public:
    explicit DialogPlugin(std::shared_ptr<PathScope> scope) : scope_(std::move(scope)) {}

    std::string_view name() const override { return "dialog"; }
    Result<void> initialise(PluginHost& host) override;
    std::string initialisation_script() const override;
    bool handle(CommandCall& call, Responder& respond) override;

private:
    void save(const Json& args, Responder respond);
    void message(const Json& args, Responder respond, bool confirm);

    PluginHost* host_ = nullptr;
    std::shared_ptr<PathScope> scope_;
};

}  // namespace lb::fw
