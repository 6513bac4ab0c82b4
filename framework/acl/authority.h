// Command grants and the authority that checks every host command against them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "framework/acl/glob_pattern.h"
#include "framework/acl/permission_manifest.h"
#include "framework/core/command.h"
#include "framework/core/result.h"

namespace lb::fw {

struct LocalExecution {};
struct RemoteExecution {
    std::string url_pattern;
    std::shared_ptr<const GlobPattern> compiled;  // shared by copies of a grant
};
using ExecutionContext = std::variant<LocalExecution, RemoteExecution>;

struct CapabilityGrant {
    ExecutionContext execution_context;
    PatternList window_patterns;
    PatternList webview_patterns;
    std::optional<std::uint64_t> scope_ref;
};

using ScopeEntry = JsonBox;
using GrantList = std::vector<CapabilityGrant>;

struct CommandGrantTable {
    OrderedMap<GrantList> allow_table;
    OrderedMap<GrantList> deny_table;
    std::map<std::uint64_t, ScopeEntry> command_scope_table;
    OrderedMap<ScopeEntry> global_scope_table;
    bool check_app_commands = false;
};

// Does one grant cover a request from this window, web view and origin?
// Origin first: a local grant serves only the local origin, a remote one only
// a remote URL its pattern matches. Then the labels: any web-view pattern
// matching the web view's label, or else any window pattern matching the
// window's label.
bool grant_matches(const CapabilityGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const Origin& origin);

// Immutable after construction, so read from any thread without a lock.
class CommandAuthority {
public:
    CommandAuthority(CatalogueMap catalogues, CommandGrantTable table);
    CommandAuthority(const CommandAuthority& other);
    CommandAuthority& operator=(const CommandAuthority& other);
    CommandAuthority(CommandAuthority&&) = default;
    CommandAuthority& operator=(CommandAuthority&&) = default;

    // Does a grant of the whole name `name` match the sending window, web view
    // and origin? Never when a matching deny entry refuses the name.
    bool is_granted(std::string_view name, std::string_view window_label, std::string_view webview_label,
                    const Origin& origin) const;

    bool check_app_commands() const { return table_.check_app_commands; }

private:
    void index_allow_table();

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    CatalogueMap catalogues_;
    CommandGrantTable table_;
    // A hashed view of allow_table for the per-command lookup. The keys point
    // into the table's nodes, which stay put: the table never changes after
    // construction, and moving a map moves its nodes whole.
    std::unordered_map<std::string_view, const GrantList*, NameHash, std::equal_to<>> allowed_;
};

CommandAuthority build_command_authority(CatalogueMap catalogues, CommandGrantTable table);

}  // namespace lb::fw
