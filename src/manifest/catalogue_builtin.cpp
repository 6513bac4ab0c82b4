// The catalogues of the framework's built-in command groups, and "core",
// whose default set bundles their default sets.
#include <array>

#include "src/manifest/catalogue_data.h"

namespace lb::manifest::catalogue {

namespace {

using std::string_view_literals::operator""sv;

// Not the key order: the order the groups' defaults are granted in.
constexpr std::array core_default = {
    "core:path:default"sv,  "core:event:default"sv, "core:window:default"sv,
    "core:webview:default"sv, "core:app:default"sv, "core:image:default"sv,
    "core:resources:default"sv, "core:menu:default"sv, "core:tray:default"sv,
};

// Fifteen commands in ascending byte order, as RegularCatalogue asks. Each gets an allow- and a
// deny- entry named after its kebab form: "app_hide" gives "allow-app-hide" and "deny-app-hide".
constexpr std::array app_commands = {
    "app_hide"sv, "app_show"sv, "bundle_type"sv, "default_window_icon"sv, "fetch_data_store_identifiers"sv,
    "host_version"sv, "identifier"sv, "name"sv, "register_listener"sv, "remove_data_store"sv,
    "remove_listener"sv, "set_app_theme"sv, "set_dock_visibility"sv, "supports_multiple_windows"sv,
    "version"sv,
};
// Eight of the fifteen commands are granted. Left out are app_hide, app_show, default_window_icon,
// set_app_theme, set_dock_visibility, and the two data-store commands.
constexpr std::array app_default = {
    "allow-version"sv, "allow-name"sv, "allow-host-version"sv, "allow-identifier"sv, "allow-bundle-type"sv,
    "allow-register-listener"sv, "allow-remove-listener"sv, "allow-supports-multiple-windows"sv,
};

// The list is already in byte order: "emit" sorts before "emit_to" because it is a prefix of it.
constexpr std::array event_commands = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
// The default grants all four event commands, in its own order.
constexpr std::array event_default = {"allow-listen"sv, "allow-unlisten"sv, "allow-emit"sv, "allow-emit-to"sv};

// Byte order: "from_bytes" comes before "from_path" because 'b' sorts before 'p'.
constexpr std::array image_commands = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
// All five image commands are granted, listed in creation-then-query order rather than byte order.
constexpr std::array image_default = {
    "allow-new"sv, "allow-from-bytes"sv, "allow-from-path"sv, "allow-rgba"sv, "allow-size"sv,
};

// Twenty-two commands. "set_as_window_menu" precedes "set_as_windows_menu_for_nsapp" because '_'
// sorts before 's'.
constexpr std::array menu_commands = {
    "append"sv, "create_default"sv, "get"sv, "insert"sv, "is_checked"sv, "is_enabled"sv, "items"sv, "new"sv,
    "popup"sv, "prepend"sv, "remove"sv, "remove_at"sv, "set_accelerator"sv, "set_as_app_menu"sv,
    "set_as_help_menu_for_nsapp"sv, "set_as_window_menu"sv, "set_as_windows_menu_for_nsapp"sv,
    "set_checked"sv, "set_enabled"sv, "set_icon"sv, "set_text"sv, "text"sv,
};
// All twenty-two menu commands are granted by default, each under its "allow-" plus kebab name.
constexpr std::array menu_default = {
    "allow-new"sv, "allow-append"sv, "allow-prepend"sv, "allow-insert"sv, "allow-remove"sv,
    "allow-remove-at"sv, "allow-items"sv, "allow-get"sv, "allow-popup"sv, "allow-create-default"sv,
    "allow-set-as-app-menu"sv, "allow-set-as-window-menu"sv, "allow-text"sv, "allow-set-text"sv,
    "allow-is-enabled"sv, "allow-set-enabled"sv, "allow-set-accelerator"sv,
    "allow-set-as-windows-menu-for-nsapp"sv, "allow-set-as-help-menu-for-nsapp"sv, "allow-is-checked"sv,
    "allow-set-checked"sv, "allow-set-icon"sv,
};

// Eight commands; "resolve" precedes "resolve_directory" as its prefix.
constexpr std::array path_commands = {
    "basename"sv, "dirname"sv, "extname"sv, "is_absolute"sv, "join"sv, "normalize"sv, "resolve"sv,
    "resolve_directory"sv,
};
// All eight path commands are granted, starting with the directory resolver.
constexpr std::array path_default = {
    "allow-resolve-directory"sv, "allow-resolve"sv, "allow-normalize"sv, "allow-join"sv,
    "allow-dirname"sv, "allow-extname"sv, "allow-basename"sv, "allow-is-absolute"sv,
};

// A group with one command, so expand() yields one allow/deny pair.
constexpr std::array resources_commands = {"close"sv};
// The single command is granted by default.
constexpr std::array resources_default = {"allow-close"sv};

// Twelve commands. "set_icon_as_template" precedes "set_icon_with_as_template" because 'a' sorts
// before 'w'.
constexpr std::array tray_commands = {
    "get_by_id"sv, "new"sv, "remove_by_id"sv, "set_icon"sv, "set_icon_as_template"sv,
    "set_icon_with_as_template"sv, "set_menu"sv, "set_show_menu_on_left_click"sv, "set_temp_dir_path"sv,
    "set_title"sv, "set_tooltip"sv, "set_visible"sv,
};
// All twelve tray commands are granted by default.
constexpr std::array tray_default = {
    "allow-new"sv, "allow-get-by-id"sv, "allow-remove-by-id"sv, "allow-set-icon"sv, "allow-set-menu"sv,
    "allow-set-tooltip"sv, "allow-set-title"sv, "allow-set-visible"sv, "allow-set-temp-dir-path"sv,
    "allow-set-icon-as-template"sv, "allow-set-icon-with-as-template"sv,
    "allow-set-show-menu-on-left-click"sv,
};

// Eighteen commands, covering creation, focus, zoom, printing and the other setters.
constexpr std::array webview_commands = {
    "clear_all_browsing_data"sv, "create_webview"sv, "create_webview_window"sv, "get_all_webviews"sv,
    "internal_toggle_devtools"sv, "print"sv, "reparent"sv, "set_webview_auto_resize"sv,
    "set_webview_background_color"sv, "set_webview_focus"sv, "set_webview_position"sv,
    "set_webview_size"sv, "set_webview_zoom"sv, "webview_close"sv, "webview_hide"sv,
    "webview_position"sv, "webview_show"sv, "webview_size"sv,
};
// Only four of the eighteen webview commands are granted: listing, position, size and the devtools
// toggle. Creating, showing, hiding, closing and every setter need an explicit grant.
constexpr std::array webview_default = {
    "allow-get-all-webviews"sv, "allow-webview-position"sv, "allow-webview-size"sv,
    "allow-internal-toggle-devtools"sv,
};

// Byte order puts a prefix first, for example "set_size" before "set_size_constraints", and
// "set_always_on_bottom" before "set_always_on_top".
constexpr std::array window_commands = {
    "activity_name"sv, "available_monitors"sv, "center"sv, "close"sv, "create"sv, "current_monitor"sv,
    "cursor_position"sv, "destroy"sv, "get_all_windows"sv, "hide"sv, "inner_position"sv, "inner_size"sv,
    "internal_toggle_maximize"sv, "is_always_on_top"sv, "is_closable"sv, "is_decorated"sv,
    "is_enabled"sv, "is_focused"sv, "is_fullscreen"sv, "is_maximizable"sv, "is_maximized"sv,
    "is_minimizable"sv, "is_minimized"sv, "is_resizable"sv, "is_visible"sv, "maximize"sv, "minimize"sv,
    "monitor_from_point"sv, "outer_position"sv, "outer_size"sv, "primary_monitor"sv,
    "request_user_attention"sv, "scale_factor"sv, "scene_identifier"sv, "set_always_on_bottom"sv,
    "set_always_on_top"sv, "set_background_color"sv, "set_badge_count"sv, "set_badge_label"sv,
    "set_closable"sv, "set_content_protected"sv, "set_cursor_grab"sv, "set_cursor_icon"sv,
    "set_cursor_position"sv, "set_cursor_visible"sv, "set_decorations"sv, "set_effects"sv,
    "set_enabled"sv, "set_focus"sv, "set_focusable"sv, "set_fullscreen"sv, "set_icon"sv,
    "set_ignore_cursor_events"sv, "set_max_size"sv, "set_maximizable"sv, "set_min_size"sv,
    "set_minimizable"sv, "set_overlay_icon"sv, "set_position"sv, "set_progress_bar"sv,
    "set_resizable"sv, "set_shadow"sv, "set_simple_fullscreen"sv, "set_size"sv,
    "set_size_constraints"sv, "set_skip_taskbar"sv, "set_theme"sv, "set_title"sv,
    "set_title_bar_style"sv, "set_visible_on_all_workspaces"sv, "show"sv, "start_dragging"sv,
    "start_resize_dragging"sv, "theme"sv, "title"sv, "toggle_maximize"sv, "unmaximize"sv,
    "unminimize"sv,
};
// The queries and "internal_toggle_maximize"; no setter, no other action.
constexpr std::array window_default = {
    "allow-get-all-windows"sv, "allow-scale-factor"sv, "allow-inner-position"sv,
    "allow-outer-position"sv, "allow-inner-size"sv, "allow-outer-size"sv, "allow-is-fullscreen"sv,
    "allow-is-minimized"sv, "allow-is-maximized"sv, "allow-is-focused"sv, "allow-is-decorated"sv,
    "allow-is-resizable"sv, "allow-is-maximizable"sv, "allow-is-minimizable"sv, "allow-is-closable"sv,
    "allow-is-visible"sv, "allow-is-enabled"sv, "allow-title"sv, "allow-current-monitor"sv,
    "allow-primary-monitor"sv, "allow-monitor-from-point"sv, "allow-available-monitors"sv,
    "allow-cursor-position"sv, "allow-theme"sv, "allow-is-always-on-top"sv, "allow-activity-name"sv,
    "allow-scene-identifier"sv, "allow-internal-toggle-maximize"sv,
};

// In key order.
constexpr std::array<RegularCatalogue, 9> groups = {{
    {"core:app", app_commands, app_default},
    {"core:event", event_commands, event_default},
    {"core:image", image_commands, image_default},
    {"core:menu", menu_commands, menu_default},
    {"core:path", path_commands, path_default},
    {"core:resources", resources_commands, resources_default},
    {"core:tray", tray_commands, tray_default},
    {"core:webview", webview_commands, webview_default},
    {"core:window", window_commands, window_default},
}};

}  // namespace

// Only the default set is filled: "core" has no permissions of its own. Its default set names each
// group's set by the qualified "core:<group>:default", one for each of the nine groups.
fw::PermissionManifest core_catalogue() {
    fw::PermissionManifest core;
    core.default_set = default_set(core_default);
    return core;
}

// The span views a namespace-scope constant array, so it stays valid for the whole run.
std::span<const RegularCatalogue> builtin_group_catalogues() { return groups; }

}  // namespace lb::manifest::catalogue
