// The compiled-in permission catalogues and the main window's resolved grants.
#include "src/manifest/permissions.h"

#include <array>
#include <string>

#include "src/manifest/catalogue_data.h"

namespace lb::manifest {

namespace catalogue {

// Returns a copy of the command name with every underscore turned into a hyphen and every other
// character kept, so "write_file" becomes "write-file".
std::string kebab(std::string_view command) {
    std::string text(command);
    for (char& c : text)
        if (c == '_')
            c = '-';
    return text;
}

// Builds the set named "default", leaves its second field empty and copies the member names in the
// order given.
fw::PermissionSetEntry default_set(Names members) {
    return fw::PermissionSetEntry{"default", "", std::vector<std::string>(members.begin(), members.end())};
}

// Copies both name lists into owned strings. The views passed in can therefore point at
// short-lived data, such as the loop variable in add_command_pairs.
fw::PermissionEntry command_entry(std::string_view identifier, Names allowed, Names denied) {
    fw::PermissionEntry entry;
    entry.identifier = std::string(identifier);
    entry.allowed_commands.assign(allowed.begin(), allowed.end());
    entry.denied_commands.assign(denied.begin(), denied.end());
    return entry;
}

// For each command, adds an "allow-" entry that allows only that command and a "deny-" entry that
// denies only it. For example, "write_file" yields "allow-write-file" and "deny-write-file". All
// allow entries go in before any deny entry. Every "allow-" key sorts before every "deny-" key, so
// the end() hint matches the insertion position as long as the commands themselves arrive in
// ascending order.
void add_command_pairs(fw::OrderedMap<fw::PermissionEntry>& permissions, Names commands) {
    for (auto command : commands) {
        auto identifier = "allow-" + kebab(command);
        // Names(&command, 1) is a one-element view over the loop's local copy. command_entry
        // copies it into strings before the next pass replaces that copy.
        permissions.emplace_hint(permissions.end(), identifier, command_entry(identifier, Names(&command, 1), {}));
    }
    for (auto command : commands) {
        auto identifier = "deny-" + kebab(command);
        permissions.emplace_hint(permissions.end(), identifier, command_entry(identifier, {}, Names(&command, 1)));
    }
}

// Expands a regular catalogue into a manifest that holds its default set plus one allow/deny pair
// per command. No other manifest field is set.
fw::PermissionManifest expand(const RegularCatalogue& catalogue) {
    fw::PermissionManifest manifest;
    manifest.default_set = default_set(catalogue.default_set);
    add_command_pairs(manifest.permissions, catalogue.commands);
    return manifest;
}

}  // namespace catalogue

// Inserts the catalogues as "core", then the built-in groups, then "dialog", "fs" and "log". Every
// insert hints at end(), which is the correct position only while this sequence is in ascending
// key order. Adding a catalogue out of that order still inserts it, but loses the hint.
fw::CatalogueMap build_permission_catalogues() {
    fw::CatalogueMap catalogues;
    catalogues.emplace_hint(catalogues.end(), "core", catalogue::core_catalogue());
    for (const auto& group : catalogue::builtin_group_catalogues())
        catalogues.emplace_hint(catalogues.end(), std::string(group.key), catalogue::expand(group));
    catalogues.emplace_hint(catalogues.end(), "dialog", catalogue::dialog_catalogue());
    catalogues.emplace_hint(catalogues.end(), "fs", catalogue::fs_catalogue());
    catalogues.emplace_hint(catalogues.end(), "log", catalogue::log_catalogue());
    return catalogues;
}

namespace {

using std::string_view_literals::operator""sv;

// What the main window may send: the commands of the nine built-in groups'
// default sets, the dialog's "allow-save" and the file system's
// "allow-write-file". Compiled in resolved; ascending byte order.
constexpr std::array<std::string_view, 96> main_window_commands = {
    // app
    "plugin:app|bundle_type"sv, "plugin:app|host_version"sv, "plugin:app|identifier"sv, "plugin:app|name"sv,
    "plugin:app|register_listener"sv, "plugin:app|remove_listener"sv, "plugin:app|supports_multiple_windows"sv,
    "plugin:app|version"sv,
    // dialog
    "plugin:dialog|save"sv,
    // event
    "plugin:event|emit"sv, "plugin:event|emit_to"sv, "plugin:event|listen"sv, "plugin:event|unlisten"sv,
    // fs
    "plugin:fs|open"sv, "plugin:fs|write"sv, "plugin:fs|write_file"sv,
    // image
    "plugin:image|from_bytes"sv, "plugin:image|from_path"sv, "plugin:image|new"sv, "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    // menu
    "plugin:menu|append"sv, "plugin:menu|create_default"sv, "plugin:menu|get"sv, "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv, "plugin:menu|is_enabled"sv, "plugin:menu|items"sv, "plugin:menu|new"sv,
    "plugin:menu|popup"sv, "plugin:menu|prepend"sv, "plugin:menu|remove"sv, "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv, "plugin:menu|set_as_app_menu"sv, "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv, "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv, "plugin:menu|set_enabled"sv, "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv, "plugin:menu|text"sv,
    // path
    "plugin:path|basename"sv, "plugin:path|dirname"sv, "plugin:path|extname"sv, "plugin:path|is_absolute"sv,
    "plugin:path|join"sv, "plugin:path|normalize"sv, "plugin:path|resolve"sv, "plugin:path|resolve_directory"sv,
    // resources
    "plugin:resources|close"sv,
    // tray
    "plugin:tray|get_by_id"sv, "plugin:tray|new"sv, "plugin:tray|remove_by_id"sv, "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv, "plugin:tray|set_icon_with_as_template"sv, "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv, "plugin:tray|set_temp_dir_path"sv, "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv, "plugin:tray|set_visible"sv,
    // webview
    "plugin:webview|get_all_webviews"sv, "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv, "plugin:webview|webview_size"sv,
    // window
    "plugin:window|activity_name"sv, "plugin:window|available_monitors"sv, "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv, "plugin:window|get_all_windows"sv, "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv, "plugin:window|internal_toggle_maximize"sv, "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv, "plugin:window|is_decorated"sv, "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv, "plugin:window|is_fullscreen"sv, "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv, "plugin:window|is_minimizable"sv, "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv, "plugin:window|is_visible"sv, "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv, "plugin:window|outer_size"sv, "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv, "plugin:window|scene_identifier"sv, "plugin:window|theme"sv,
    "plugin:window|title"sv,
};

// Compiles kGrantedWindowPattern. If that fails, returns an error that quotes the pattern and the
// compiler's message. Otherwise returns a grant with a local execution context whose only window
// pattern is the compiled one.
fw::Result<fw::CapabilityGrant> window_grant() {
    auto pattern = fw::GlobPattern::compile(std::string(kGrantedWindowPattern));
    if (!pattern)
        return fw::make_error("the window pattern \"" + std::string(kGrantedWindowPattern) +
                              "\" of the command grants does not compile: " + pattern.error().message);
    fw::CapabilityGrant grant;
    grant.execution_context = fw::LocalExecution{};
    grant.window_patterns = {std::move(pattern).value()};
    return grant;
}

}  // namespace

// Fails only when window_grant fails, which passes the pattern error on to the caller. On success,
// each of the 96 commands in main_window_commands maps to a list that holds one copy of the same
// grant.
fw::Result<fw::CommandGrantTable> build_command_grant_table() {
    // One compiled pattern; the grants' copies share it.
    LB_TRY(const fw::CapabilityGrant grant, window_grant());
    fw::CommandGrantTable table;
    // The array is stored in ascending byte order, so each key lands at the end of allow_table and
    // the end() hint is always the right one.
    for (auto name : main_window_commands)
        table.allow_table.emplace_hint(table.allow_table.end(), std::string(name), fw::GrantList{grant});
    table.check_app_commands = false;
    return table;
}

}  // namespace lb::manifest
