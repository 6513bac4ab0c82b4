/*
 * Answers whether a command is granted by matching its name, window label, web view label and
 * origin against capability grants. A name is granted when a matching allow grant exists and no
 * matching deny grant exists. CommandAuthority owns its grant table and keeps a hashed index whose
 * keys and values point into that table. The constructors and the copy assignment shown here copy
 * the table first and then rebuild the index, so the index never points into another object's
 * table.
 */
#include "framework/acl/authority.h"

#include <algorithm>

namespace lb::fw {

namespace {

bool origin_matches(const ExecutionContext& context, const Origin& origin) {
    // A local grant matches only the local origin, and a remote grant only a remote origin. A
    // remote grant without a compiled pattern matches nothing.
    if (std::holds_alternative<LocalExecution>(context))
        return std::holds_alternative<LocalOrigin>(origin);
    const auto* remote = std::get_if<RemoteOrigin>(&origin);
    const auto& wanted = std::get<RemoteExecution>(context);
    return remote && wanted.compiled && wanted.compiled->matches(remote->url);
}

bool any_grant_matches(const GrantList& grants, std::string_view window_label, std::string_view webview_label,
                       const Origin& origin) {
    return std::any_of(grants.begin(), grants.end(), [&](const CapabilityGrant& grant) {
        return grant_matches(grant, window_label, webview_label, origin);
    });
}

}  // namespace

bool grant_matches(const CapabilityGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const Origin& origin) {
    if (!origin_matches(grant.execution_context, origin))
        return false;
    // Web view patterns are tried first, and a match in either list is enough. A grant whose two
    // lists are both empty matches no label.
    return grant.webview_patterns.any_matches(webview_label) || grant.window_patterns.any_matches(window_label);
}

CommandAuthority::CommandAuthority(CatalogueMap catalogues, CommandGrantTable table)
    : catalogues_(std::move(catalogues)), table_(std::move(table)) {
    index_allow_table();
}

// A copy gets an index of its own table, never one into the original's.
CommandAuthority::CommandAuthority(const CommandAuthority& other)
    : catalogues_(other.catalogues_), table_(other.table_) {
    index_allow_table();
}

CommandAuthority& CommandAuthority::operator=(const CommandAuthority& other) {
    if (this != &other) {
        catalogues_ = other.catalogues_;
        table_ = other.table_;
        // The index is rebuilt after table_ is replaced, because the old entries pointed into the
        // nodes of the previous table.
        index_allow_table();
    }
    return *this;
}

void CommandAuthority::index_allow_table() {
    allowed_.clear();
    allowed_.reserve(table_.allow_table.size());
    for (const auto& [name, grants] : table_.allow_table)
        allowed_.emplace(name, &grants);
}

bool CommandAuthority::is_granted(std::string_view name, std::string_view window_label,
                                  std::string_view webview_label, const Origin& origin) const {
    // A deny entry refuses the requests its own grants would cover.
    if (!table_.deny_table.empty()) {
        // The lookup works with a string_view because OrderedMap compares with std::less<>. Deny
        // entries are checked first, so a matching deny wins over any matching allow.
        auto denied = table_.deny_table.find(name);
        if (denied != table_.deny_table.end() &&
            any_grant_matches(denied->second, window_label, webview_label, origin))
            return false;
    }
    auto allowed = allowed_.find(name);
    // A name that is absent from the allow table is never granted.
    return allowed != allowed_.end() && any_grant_matches(*allowed->second, window_label, webview_label, origin);
}

CommandAuthority build_command_authority(CatalogueMap catalogues, CommandGrantTable table) {
    return CommandAuthority(std::move(catalogues), std::move(table));
}

}  // namespace lb::fw
