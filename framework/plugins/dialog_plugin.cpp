/*
 * Turns page commands into native dialogs. handle checks the command name, the host set by
 * initialise and the argument object. Then save or message parse their options on the calling
 * thread and queue the dialog on the main thread, where the dialog's callback answers the
 * responder. The initialisation script routes the page's alert and confirm through these same
 * commands. A path chosen in the save dialog is admitted into the shared PathScope before it is
 * returned.
 */
#include "framework/plugins/dialog_plugin.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "framework/core/plugin_host.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {
namespace {

// The page's alert and confirm boxes become host dialogs.
constexpr const char* kReplacePageBoxes = R"js(
window.alert = function (message) {
  window.__HOST_INTERNALS__.invoke('plugin:dialog|message', { message: String(message) });
};
window.confirm = function (message) {
  return window.__HOST_INTERNALS__.invoke('plugin:dialog|confirm', { message: String(message) });
};
)js";

// A missing or null member gives no text and a text gives itself. Anything else, such as a number,
// is an error naming the key.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return make_error(std::string("dialog option \"") + key + "\" must be a text");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<SaveDialogOptions> parse_save_options(const Json& value) {
    SaveDialogOptions options;
    // Null options, as when the page sent none, give the defaults.
    if (value.is_null()) return options;
    if (!value.is_object()) return make_error("dialog options must be an object");
    LB_TRY(options.title, optional_text(value, "title"));
    LB_TRY(options.default_path, optional_text(value, "defaultPath"));

    const auto filters = value.find("filters");
    if (filters == value.end() || filters->is_null()) return options;
    if (!filters->is_array()) return make_error("dialog option \"filters\" must be a list");
    for (const auto& item : *filters) {
        // Only objects are searched, and any other item fails the check below.
        const auto name = item.is_object() ? item.find("name") : item.end();
        const auto extensions = item.is_object() ? item.find("extensions") : item.end();
        if (!item.is_object() || name == item.end() || !name->is_string() ||
            extensions == item.end() || !extensions->is_array())
            return make_error("each dialog filter must be { name: text, extensions: [text] }");
        DialogFilter filter{name->get<std::string>(), {}};
        for (const auto& extension : *extensions) {
            if (!extension.is_string())
                return make_error("the extensions of dialog filter \"" + filter.name + "\" must be texts");
            std::string text = extension.get<std::string>();
            // One leading dot is dropped, so ".txt" becomes "txt" and "..txt" becomes ".txt". An
            // empty extension stays empty.
            if (!text.empty() && text.front() == '.') text.erase(0, 1);
            filter.extensions.push_back(std::move(text));
        }
        options.filters.push_back(std::move(filter));
    }
    return options;
}

Result<void> DialogPlugin::initialise(PluginHost& host) {
    host_ = &host;
    return {};
}

std::string DialogPlugin::initialisation_script() const { return kReplacePageBoxes; }

bool DialogPlugin::handle(CommandCall& call, Responder& respond) {
    // Any other command returns false without calling respond.
    const bool known = call.command == "save" || call.command == "message" || call.command == "confirm";
    if (!known) return false;
    const auto* args = json_arguments(call.body);
    // Each refusal below still answers and returns true, since the command was recognised.
    if (!host_) {
        respond(make_error("the dialog plugin is not initialised"));
    } else if (!args || !args->is_object()) {
        respond(make_error("\"" + call.command + "\" needs its arguments as a JSON object"));
    } else {
        try {
            if (call.command == "save") save(*args, std::move(respond));
            else message(*args, std::move(respond), call.command == "confirm");
        } catch (const std::exception& e) {
            // The responder is answered here only while it still tests true, because save and
            // message take it by move.
            if (respond) respond(make_error("\"" + call.command + "\" failed: " + e.what()));
        }
    }
    return true;
}

void DialogPlugin::save(const Json& args, Responder respond) {
    // A null value stands for a missing "options" member, so parse_save_options returns the
    // defaults. It is static so the reference stays valid.
    static const Json none;
    const auto given = args.find("options");
    // By reference: a copy of a deeply nested value would recurse.
    auto options = parse_save_options(given == args.end() ? none : *given);
    if (!options) {
        respond(options.error());
        return;
    }
    PluginHost* host = host_;
    // The options and the responder are moved into the task and the scope is shared, so the dialog
    // outlives this call. Its answer comes later from the dialog's callback.
    host->run_on_main_thread([host, scope = scope_, options = std::move(options).value(),
                              respond = std::move(respond)]() mutable {
        host->dialogs().save_file(std::move(options), [scope, respond = std::move(respond)](std::optional<std::string> path) {
            // A cancelled dialog, or an empty path, answers null.
            if (!path || path->empty()) {
                respond(Json(nullptr));
                return;
            }
            // The user chose this file: from now on the page may write it.
            auto admitted = scope->admit(*path);
            if (!admitted) {
                respond(admitted.error().led_by("cannot use the chosen file: "));
                return;
            }
            respond(Json(*path));
        });
    });
}

void DialogPlugin::message(const Json& args, Responder respond, bool confirm) {
    MessageDialogOptions options;
    const auto text = args.find("message");
    // The message must be a text, while title stays optional under optional_text's rules.
    if (text == args.end() || !text->is_string()) {
        respond(make_error("missing argument \"message\" (a text)"));
        return;
    }
    options.message = text->get<std::string>();
    auto title = optional_text(args, "title");
    if (!title) {
        respond(title.error());
        return;
    }
    options.title = title.value();
    PluginHost* host = host_;
    host->run_on_main_thread([host, confirm, options = std::move(options), respond = std::move(respond)]() mutable {
        // A confirm answers the user's choice as true or false, and a message box answers null
        // once it is closed.
        if (confirm)
            host->dialogs().confirm(std::move(options), [respond = std::move(respond)](bool yes) { respond(Json(yes)); });
        else
            host->dialogs().message(std::move(options), [respond = std::move(respond)] { respond(Json(nullptr)); });
    });
}

}  // namespace lb::fw
