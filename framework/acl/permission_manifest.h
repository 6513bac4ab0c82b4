// The records of a permission catalogue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/command.h"

namespace lb::fw {

// std::map over std::string orders keys by their bytes, a key that begins a
// longer one first.
template <class V>
using OrderedMap = std::map<std::string, V>;

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<Json>> scope_allow;
    std::optional<std::vector<Json>> scope_deny;
};

struct PermissionSetEntry {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSetEntry> default_set;
    OrderedMap<PermissionEntry> permissions;
    OrderedMap<PermissionSetEntry> permission_sets;
    std::optional<Json> catalogue_value;
};

using CatalogueMap = OrderedMap<PermissionManifest>;

}  // namespace lb::fw
