// The records of a permission catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/json.h"

namespace lb::fw {

// std::map over std::string orders keys by their bytes (as unsigned), a key
// that begins a longer one first. std::less<> lets a string_view look up
// without a copy.
template <class V>
using OrderedMap = std::map<std::string, V, std::less<>>;

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<JsonBox>> scope_allow;
    std::optional<std::vector<JsonBox>> scope_deny;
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
    std::optional<JsonBox> catalogue_value;
};

using CatalogueMap = OrderedMap<PermissionManifest>;

}  // namespace lb::fw
