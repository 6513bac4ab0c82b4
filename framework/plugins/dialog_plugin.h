// The dialog plugin, registered as "dialog". "save" shows the native save
// dialog and admits the chosen path into the host's file-system scope.
#pragma once

#include "framework/core/plugin.h"
#include "framework/core/native_dialogs.h"

namespace lb::fw {

// The save dialog's options as the page sends them ({ filters, title,
// defaultPath }); other members are ignored.
Result<SaveDialogOptions> parse_save_options(const Json& value);

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    Result<void> initialise(PluginHost& host) override;
    std::string initialisation_script() const override;
    bool handle(CommandCall& call, Responder& respond) override;

private:
    void save(const Json& args, Responder respond);
    void message(const Json& args, Responder respond, bool confirm);

    PluginHost* host_ = nullptr;
};

}  // namespace lb::fw
