// Stand-in until the real authority lands: admits every "plugin:" name from
// the window "main" and the local origin.
#include <fnmatch.h>

#include "framework/acl/admission.h"

namespace lb::fw {

// Accepts any source as it stands, without checking it.
Result<GlobPattern> GlobPattern::compile(std::string source) { return GlobPattern(std::move(source)); }
bool GlobPattern::matches(std::string_view text) const {
    // Each call builds a NUL-terminated copy of the text for fnmatch.
    return fnmatch(source_.c_str(), std::string(text).c_str(), 0) == 0;
}

CommandAuthority::CommandAuthority(CatalogueMap catalogues, CommandGrantTable table)
    : catalogues_(std::move(catalogues)), table_(std::move(table)) {}

// Never finds grants. Scope lookups below likewise fail or return null.
std::optional<std::vector<CapabilityGrant>> CommandAuthority::find_grants(std::string_view, std::string_view,
                                                                          std::string_view, const Origin&) const {
    return std::nullopt;
}
Result<const ScopeEntry*> CommandAuthority::command_scope(std::uint64_t) const { return make_error("no scopes"); }
const ScopeEntry* CommandAuthority::global_scope(std::string_view) const { return nullptr; }

CommandAuthority build_command_authority(CatalogueMap catalogues, CommandGrantTable table) {
    return CommandAuthority(std::move(catalogues), std::move(table));
}

// Admits a command only when its name starts with "plugin:", the window's label is exactly "main"
// and the origin is local. Anything else is refused with the "Command <name> not allowed by ACL"
// text.
Result<Admission> admit_command(GuardedAuthority&, WindowState& window, std::string_view, std::string_view name,
                                const Origin& origin) {
    std::string label;
    {
        // The label is copied while the window's lock is held, so the checks below read the copy
        // after the lock is released.
        std::lock_guard guard(window.lock);
        label = window.label;
    }
    std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix || label != "main" || !std::holds_alternative<LocalOrigin>(origin))
        return make_error("Command " + std::string(name) + " not allowed by ACL");
    auto rest = name.substr(prefix.size());
    // The rest of the name splits at its first '|'. The part before it becomes the target's first
    // field and the part after it becomes the command, so "plugin:fs|read" gives "fs" and "read".
    // With no bar, the whole rest goes to the first field and the command is empty.
    auto bar = rest.find('|');
    PluginCommandTarget target{std::string(rest.substr(0, bar)),
                               bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1))};
    return Admission{target, {}};
}

// For a plugin target the message names only the command part, so "plugin:fs|read" gives "Command
// read not found". Other targets are named by the whole name.
std::string command_not_found_text(const Admission& admission, std::string_view whole_name) {
    if (auto* plugin = std::get_if<PluginCommandTarget>(&admission.target))
        return "Command " + plugin->command + " not found";
    return "Command " + std::string(whole_name) + " not found";
}

}  // namespace lb::fw
