// The catalogues of the dialog plugin and of the (unregistered) log plugin.
#include <array>

#include "src/manifest/catalogue_data.h"

namespace lb::manifest::catalogue {

namespace {

using std::string_view_literals::operator""sv;

constexpr std::array dialog_commands = {"message"sv, "open"sv, "save"sv};
constexpr std::array dialog_default = {"allow-message"sv, "allow-save"sv, "allow-open"sv};

constexpr std::array message = {"message"sv};
constexpr std::array<std::string_view, 0> none{};

constexpr std::array log_commands = {"log"sv};
constexpr std::array log_default = {"allow-log"sv};

}  // namespace

fw::PermissionManifest dialog_catalogue() {
    fw::PermissionManifest dialog;
    dialog.default_set = default_set(dialog_default);
    add_command_pairs(dialog.permissions, dialog_commands);
    // Ask and confirm boxes are message boxes: no command of their own.
    for (auto identifier : {"allow-ask"sv, "allow-confirm"sv})
        dialog.permissions.emplace(identifier, command_entry(identifier, message, none));
    for (auto identifier : {"deny-ask"sv, "deny-confirm"sv})
        dialog.permissions.emplace(identifier, command_entry(identifier, none, message));
    return dialog;
}

fw::PermissionManifest log_catalogue() { return expand({"log", log_commands, log_default}); }

}  // namespace lb::manifest::catalogue
