/*
 * Builds the host's built-in command groups, each a Plugin whose handle returns false to decline a
 * command that is not its own. Most are DecliningGroup instances that decline every command.
 * AppGroup and ResourcesGroup derive from HostBoundGroup, which keeps the PluginHost given to
 * initialise. Each checks the command name first, so other names are declined even before
 * initialise, and only then answers an error when no host was kept.
 */
#include "framework/builtin/builtin_groups.h"

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/core/resource_table.h"

namespace lb::fw {

namespace {

// A group whose commands this host does not serve.
class DecliningGroup : public Plugin {
public:
    explicit DecliningGroup(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    bool handle(CommandCall&, Responder&) override { return false; }

private:
    // A view, not a copy: the text passed in must outlive the group, as the literals in
    // make_builtin_command_groups do.
    std::string_view name_;
};

// Groups that need the running application keep it from `initialise`.
class HostBoundGroup : public Plugin {
public:
    Result<void> initialise(PluginHost& host) override {
        host_ = &host;
        return {};
    }

protected:
    // Answers an error and returns null when `initialise` has not run.
    PluginHost* host_or_answer(Responder& respond) {
        // The error is the call's one answer, so a caller that gets null must return true and
        // respond no further.
        if (!host_)
            respond(make_error("the " + std::string(name()) + " group was not initialised"));
        return host_;
    }

private:
    PluginHost* host_ = nullptr;
};

// Example: 1.2.3 with pre-release {"beta", "2"} and build metadata {"7"} gives "1.2.3-beta.2+7".
std::string version_text(const SemanticVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    auto append = [&](char lead, const std::vector<std::string>& identifiers) {
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            // The first identifier takes the lead character and later ones a dot; an empty list
            // adds nothing.
            text += i == 0 ? lead : '.';
            text += identifiers[i];
        }
    };
    append('-', version.pre_release);
    append('+', version.build_metadata);
    return text;
}

Json icon_json(const DefaultWindowIcon* icon) {
    if (!icon)
        return nullptr;
    Json rgba = Json::array();
    // Each byte becomes a JSON number, so the array has one element per byte of rgba.
    for (auto byte : icon->rgba)
        rgba.push_back(byte);
    return Json{{"rgba", std::move(rgba)}, {"width", icon->width}, {"height", icon->height}};
}

class AppGroup : public HostBoundGroup {
public:
    std::string_view name() const override { return "app"; }

    bool handle(CommandCall& call, Responder& respond) override {
        const auto& command = call.command;
        // Declining before the host check keeps unknown commands declined whether or not
        // initialise has run.
        if (command != "name" && command != "version" && command != "identifier" &&
            command != "default_window_icon")
            return false;
        auto* host = host_or_answer(respond);
        if (!host)
            return true;
        if (command == "name")
            respond(Json(host->package_identity().name));
        else if (command == "version")
            respond(Json(version_text(host->package_identity().version)));
        else if (command == "identifier")
            respond(Json(host->config().identifier));
        else
            respond(icon_json(host->default_window_icon()));
        return true;
    }
};

class ResourcesGroup : public HostBoundGroup {
public:
    std::string_view name() const override { return "resources"; }

    bool handle(CommandCall& call, Responder& respond) override {
        if (call.command != "close")
            return false;
        auto* host = host_or_answer(respond);
        if (!host)
            return true;
        auto rid = read_rid(call.body);
        if (!rid) {
            respond(make_error("invalid arguments for command close: \"rid\" must be a resource id"));
            return true;
        }
        // A false result means the id is not open, including one already closed.
        if (!host->resources().close(*rid)) {
            respond(make_error("resource id " + std::to_string(*rid) + " is not open"));
            return true;
        }
        respond(Json(nullptr));
        return true;
    }

private:
    // {"rid": n} with n a whole number in the table's id range.
    static std::optional<ResourceTable::Rid> read_rid(const CommandBody& body) {
        const auto* args = json_arguments(body);
        if (!args || !args->is_object())
            return std::nullopt;
        auto found = args->find("rid");
        // Rejects strings, objects and floating-point numbers, so 1.5 and even 1.0 give no id.
        if (found == args->end() || !found->is_number_integer())
            return std::nullopt;
        // The JSON parser keeps a non-negative integer as unsigned, so this branch covers every
        // value from 0 up.
        if (found->is_number_unsigned()) {
            auto value = found->get<std::uint64_t>();
            // An out-of-range value is rejected rather than wrapped by the cast below.
            if (value > std::numeric_limits<ResourceTable::Rid>::max())
                return std::nullopt;
            return static_cast<ResourceTable::Rid>(value);
        }
        auto value = found->get<std::int64_t>();
        // A negative value such as -1 is rejected here.
        if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<ResourceTable::Rid>::max())
            return std::nullopt;
        return static_cast<ResourceTable::Rid>(value);
    }
};

}  // namespace

// The order pushed here is the registration order; the groups built as DecliningGroup answer no
// command.
std::vector<PluginPtr> make_builtin_command_groups() {
    std::vector<PluginPtr> groups;
    groups.push_back(std::make_unique<DecliningGroup>("path"));
    groups.push_back(std::make_unique<DecliningGroup>("event"));
    groups.push_back(std::make_unique<DecliningGroup>("window"));
    groups.push_back(std::make_unique<DecliningGroup>("webview"));
    groups.push_back(std::make_unique<AppGroup>());
    groups.push_back(std::make_unique<ResourcesGroup>());
    groups.push_back(std::make_unique<DecliningGroup>("image"));
    groups.push_back(std::make_unique<DecliningGroup>("menu"));
    return groups;
}

}  // namespace lb::fw
