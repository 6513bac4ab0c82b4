// The main window's compiled-in grants against the catalogues they come from.
#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/permissions/catalogue_test_support.h"

namespace lb::manifest::testing {
namespace {

// What the window "main" is meant to hold: the "core" default set, the
// dialog's "allow-save" and the file system's "allow-write-file", resolved
// here from the catalogues as HostCommand names.
std::map<std::string, int> resolved_from_catalogues() {
    // Each pair holds the catalogue key an entry was reached in and one command it allows; repeats
    // are kept so a command reached through two permissions can be counted below.
    std::vector<std::pair<std::string, std::string>> reached;
    // "default" expands the catalogue's default set, whose members may be qualified:
    // "core:path:default" splits at its last colon into catalogue "core:path" and identifier
    // "default".
    collect_allowed("core", "default", reached);
    collect_allowed("dialog", "allow-save", reached);
    collect_allowed("fs", "allow-write-file", reached);
    std::map<std::string, int> names;
    // Key "core:window" with command "close" gives "plugin:window|close", while key "fs" keeps its
    // whole name; a count above 1 means two permissions reach the same command.
    for (const auto& [key, command] : reached)
        ++names["plugin:" + group_name(key) + "|" + command];
    return names;
}

TEST(GrantTable, HoldsExactlyTheCommandsItsPermissionsReach) {
    auto expected = resolved_from_catalogues();
    auto table = build_command_grant_table().value();
    // Both maps are ordered, so keys_of yields two sorted lists and this compares the exact name
    // sets, not just their sizes.
    EXPECT_EQ(keys_of(table.allow_table), keys_of(expected));
    for (const auto& [name, times] : expected)
        EXPECT_EQ(times, 1) << name << " is granted by more than one permission";
}

TEST(GrantTable, GroupsHoldTheirShare) {
    auto table = build_command_grant_table().value();
    std::map<std::string, int> per_group;
    for (const auto& [name, grants] : table.allow_table) {
        auto bar = name.find('|');
        ASSERT_NE(bar, std::string::npos) << name;
        // The group sits between the seven-character "plugin:" prefix and the bar:
        // "plugin:menu|new" gives substr(7, 11 - 7), that is "menu".
        ++per_group[name.substr(7, bar - 7)];
    }
    // These counts add up to 96, the total checked next, so a command that moves between groups
    // fails here even when the size still matches.
    EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"dialog", 1}, {"event", 4}, {"fs", 3},
                                                     {"image", 5}, {"menu", 22}, {"path", 8}, {"resources", 1},
                                                     {"tray", 12}, {"webview", 4}, {"window", 28}}));
    EXPECT_EQ(table.allow_table.size(), 96u);
    EXPECT_EQ(table.allow_table.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(table.allow_table.rbegin()->first, "plugin:window|title");
}

TEST(GrantTable, EveryGrantIsLocalToTheWindowMainWithoutScope) {
    auto table = build_command_grant_table().value();
    for (const auto& [name, grants] : table.allow_table) {
        SCOPED_TRACE(name);
        // One grant per command name, in line with the once-only count in the first test.
        ASSERT_EQ(grants.size(), 1u);
        const auto& grant = grants.front();
        EXPECT_TRUE(std::holds_alternative<fw::LocalExecution>(grant.execution_context));
        ASSERT_EQ(grant.window_patterns.size(), 1u);
        EXPECT_EQ(grant.window_patterns[0].source(), "main");
        EXPECT_TRUE(grant.webview_patterns.empty());
        EXPECT_FALSE(grant.scope_ref.has_value());
    }
    // The table holds allowances only: no denials, no scopes, and app commands are left unchecked.
    EXPECT_TRUE(table.deny_table.empty());
    EXPECT_TRUE(table.command_scope_table.empty());
    EXPECT_TRUE(table.global_scope_table.empty());
    EXPECT_FALSE(table.check_app_commands);
}

TEST(GrantTable, LeavesOutCommandsOutsideTheGrantedPermissions) {
    auto table = build_command_grant_table().value();
    // Names outside the three granted permissions must stay absent, including one built from the
    // set's own name instead of a command.
    for (const auto* name : {"plugin:app|default_window_icon", "plugin:app|app_hide", "plugin:window|set_title",
                             "plugin:window|close", "plugin:window|toggle_maximize", "plugin:webview|print",
                             "plugin:webview|set_webview_size", "plugin:dialog|open", "plugin:dialog|message",
                             "plugin:dialog|confirm", "plugin:fs|read", "plugin:fs|seek", "plugin:fs|fstat",
                             "plugin:fs|ftruncate", "plugin:fs|mkdir", "plugin:log|log", "plugin:core|default"})
        EXPECT_FALSE(table.allow_table.contains(name)) << name;
}

}  // namespace
}  // namespace lb::manifest::testing
