// How the compiled-in catalogues are written down and expanded at start-up.
// Internal to the manifest library.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "framework/acl/permission_manifest.h"

namespace lb::manifest::catalogue {

using Names = std::span<const std::string_view>;

// A command group in the regular form: for every command an "allow-" and a
// "deny-" entry over that command alone, and a default set of bare members.
struct RegularCatalogue {
    std::string_view key;
    Names commands;        // ascending byte order
    Names default_set;     // the set's own order
};

// "set_as_app_menu" -> "set-as-app-menu".
std::string kebab(std::string_view command);

// The identifier "default", the empty description, the members in order.
fw::PermissionSetEntry default_set(Names members);

// An entry with no description and no scope values.
fw::PermissionEntry command_entry(std::string_view identifier, Names allowed, Names denied);

// The "allow-"/"deny-" pair of every command, inserted in key order.
void add_command_pairs(fw::OrderedMap<fw::PermissionEntry>& permissions, Names commands);

fw::PermissionManifest expand(const RegularCatalogue& catalogue);

// One function per catalogue or family of catalogues, each in its own file.
fw::PermissionManifest core_catalogue();                 // "core"
std::span<const RegularCatalogue> builtin_group_catalogues();  // "core:app" ... "core:window", key order
fw::PermissionManifest dialog_catalogue();               // "dialog"
fw::PermissionManifest fs_catalogue();                   // "fs"
fw::PermissionManifest log_catalogue();                  // "log"

}  // namespace lb::manifest::catalogue
