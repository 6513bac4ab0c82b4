// Command grants and the authority that checks every host command against them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    std::optional<std::uint64_t> scope_ref;
};

using ScopeEntry = Json;

struct CommandGrantTable {
    std::map<std::string, std::vector<CapabilityGrant>> allow_table;
    std::map<std::string, std::vector<CapabilityGrant>> deny_table;
    std::map<std::uint64_t, ScopeEntry> command_scope_table;
    std::map<std::string, ScopeEntry> global_scope_table;
    bool check_app_commands = false;
};

class CommandAuthority {
public:
    CommandAuthority(CatalogueMap catalogues, CommandGrantTable table);

    // Grants of `name` that match the sending window, web view and origin, or
    // none.
    std::optional<std::vector<CapabilityGrant>> find_grants(std::string_view name,
                                                             std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const Origin& origin) const;

    Result<const ScopeEntry*> command_scope(std::uint64_t scope_ref) const;
    const ScopeEntry* global_scope(std::string_view group) const;

    bool check_app_commands() const { return table_.check_app_commands; }
    const CatalogueMap& catalogues() const { return catalogues_; }
    const CommandGrantTable& table() const { return table_; }

private:
    CatalogueMap catalogues_;
    CommandGrantTable table_;
};

CommandAuthority build_command_authority(CatalogueMap catalogues, CommandGrantTable table);

}  // namespace lb::fw
