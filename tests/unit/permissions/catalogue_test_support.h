// Shared look-ups over the built catalogues, written independently of the
// code that builds them.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/manifest/permissions.h"

namespace lb::manifest::testing {

inline const fw::CatalogueMap& catalogues() {
    static const fw::CatalogueMap built = build_permission_catalogues();
    return built;
}

inline const fw::PermissionManifest& catalogue(std::string_view key) {
    auto found = catalogues().find(key);
    if (found == catalogues().end())
        throw std::runtime_error("no catalogue " + std::string(key));
    return found->second;
}

inline std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    return keys;
}

// A set member names an entry of its own catalogue ("allow-save") or, written
// qualified, one of another ("core:path:default"): the catalogue key is
// everything before the last colon.
struct MemberRef {
    std::string_view catalogue;  // empty for a bare member
    std::string_view identifier;
};

inline MemberRef split_member(std::string_view member) {
    auto colon = member.rfind(':');
    if (colon == std::string_view::npos)
        return {{}, member};
    return {member.substr(0, colon), member.substr(colon + 1)};
}

// The commands a member of catalogue `key` allows, following sets (bare or
// qualified members) down to permissions.
inline void collect_allowed(std::string_view key, std::string_view member,
                            std::vector<std::pair<std::string, std::string>>& out, int depth = 0) {
    if (depth > 8)
        throw std::runtime_error("set nesting too deep at " + std::string(member));
    const MemberRef ref = split_member(member);
    const std::string catalogue_key(ref.catalogue.empty() ? key : ref.catalogue);
    const std::string identifier(ref.identifier);
    const auto& manifest = catalogue(catalogue_key);
    if (identifier == "default") {
        for (const auto& inner : manifest.default_set->members)
            collect_allowed(catalogue_key, inner, out, depth + 1);
        return;
    }
    if (auto set = manifest.permission_sets.find(identifier); set != manifest.permission_sets.end()) {
        for (const auto& inner : set->second.members)
            collect_allowed(catalogue_key, inner, out, depth + 1);
        return;
    }
    auto permission = manifest.permissions.find(identifier);
    if (permission == manifest.permissions.end())
        throw std::runtime_error("no entry " + identifier + " in " + catalogue_key);
    for (const auto& command : permission->second.allowed_commands)
        out.emplace_back(catalogue_key, command);
}

// "core:window" -> "window", "fs" -> "fs".
inline std::string group_name(std::string_view key) {
    constexpr std::string_view core = "core:";
    return std::string(key.starts_with(core) ? key.substr(core.size()) : key);
}

}  // namespace lb::manifest::testing
