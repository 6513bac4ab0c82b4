// The file-system plugin's catalogue: a pair per command with two exceptions,
// two empty deny entries, eight named command permissions, the scope
// permissions over the base directories, and the per-directory sets.
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "src/manifest/catalogue_data.h"

namespace lb::manifest::catalogue {

namespace {

using std::string_view_literals::operator""sv;

constexpr std::array kFsCommands = {
    "copy_file"sv, "create"sv, "exists"sv, "fstat"sv, "ftruncate"sv, "lstat"sv, "mkdir"sv, "open"sv,
    "read"sv, "read_dir"sv, "read_file"sv, "read_text_file"sv, "read_text_file_lines"sv,
    "read_text_file_lines_next"sv, "remove"sv, "rename"sv, "seek"sv, "size"sv,
    "start_accessing_security_scoped_resource"sv, "stat"sv, "stop_accessing_security_scoped_resource"sv,
    "truncate"sv, "unwatch"sv, "watch"sv, "write"sv, "write_file"sv, "write_text_file"sv,
};

constexpr std::array kFsDefault = {
    "create-app-specific-dirs"sv, "read-app-specific-dirs-recursive"sv, "deny-default"sv,
};

constexpr std::array<std::string_view, 0> kNone{};

// "allow-" entries that allow more than the command their name spells.
struct Exception {
    std::string_view identifier;
    Names allowed;
};
constexpr std::array kReadLines = {"read_text_file_lines"sv, "read_text_file_lines_next"sv};
constexpr std::array kWriteFile = {"write_file"sv, "open"sv, "write"sv};
constexpr std::array<Exception, 2> kAllowExceptions = {{
    {"allow-read-text-file-lines", kReadLines},
    {"allow-write-file", kWriteFile},
}};

// Deny entries that name no command and deny nothing.
constexpr std::array kEmptyDenials = {"deny-webview-data-linux"sv, "deny-webview-data-windows"sv};

// Named command permissions. The first two also list, after their commands,
// the scope permission they were made with; no command has that name, so the
// entry allows nothing more by it.
constexpr std::array kCreateAppDirs = {"mkdir"sv, "scope-app-index"sv};
constexpr std::array kReadAppDirs = {
    "read_dir"sv, "read_file"sv, "read_text_file"sv, "read_text_file_lines"sv,
    "read_text_file_lines_next"sv, "exists"sv, "scope-app-recursive"sv,
};
constexpr std::array kReadAll = {
    "read_dir"sv, "read_file"sv, "read"sv, "open"sv, "read_text_file"sv, "read_text_file_lines"sv,
    "read_text_file_lines_next"sv, "seek"sv, "stat"sv, "lstat"sv, "fstat"sv, "exists"sv, "watch"sv,
    "unwatch"sv,
};
constexpr std::array kReadDirs = {"read_dir"sv, "stat"sv, "lstat"sv, "fstat"sv, "exists"sv};
constexpr std::array kReadFiles = {
    "read_file"sv, "read"sv, "open"sv, "read_text_file"sv, "read_text_file_lines"sv,
    "read_text_file_lines_next"sv, "seek"sv, "stat"sv, "lstat"sv, "fstat"sv, "exists"sv,
};
constexpr std::array kReadMeta = {"read_dir"sv, "stat"sv, "lstat"sv, "fstat"sv, "exists"sv, "size"sv};
constexpr std::array kWriteAll = {
    "mkdir"sv, "create"sv, "copy_file"sv, "remove"sv, "rename"sv, "truncate"sv, "ftruncate"sv, "write"sv,
    "write_file"sv, "write_text_file"sv,
};
constexpr std::array kWriteFiles = {
    "create"sv, "copy_file"sv, "remove"sv, "rename"sv, "truncate"sv, "ftruncate"sv, "write"sv,
    "write_file"sv, "write_text_file"sv,
};
struct Named {
    std::string_view identifier;
    Names allowed;
};
constexpr std::array<Named, 8> kNamed = {{
    {"create-app-specific-dirs", kCreateAppDirs},
    {"read-all", kReadAll},
    {"read-app-specific-dirs-recursive", kReadAppDirs},
    {"read-dirs", kReadDirs},
    {"read-files", kReadFiles},
    {"read-meta", kReadMeta},
    {"write-all", kWriteAll},
    {"write-files", kWriteFiles},
}};

// Every directory but "app" is the variable "$" + its name in capitals; "app"
// stands for the five application directories, in this order.
constexpr std::array kDirectories = {
    "app"sv, "appcache"sv, "appconfig"sv, "appdata"sv, "applocaldata"sv, "applog"sv, "audio"sv,
    "cache"sv, "config"sv, "data"sv, "desktop"sv, "document"sv, "download"sv, "exe"sv, "font"sv,
    "home"sv, "localdata"sv, "log"sv, "picture"sv, "public"sv, "resource"sv, "runtime"sv, "temp"sv,
    "template"sv, "video"sv,
};
constexpr std::array kAppGroup = {"appconfig"sv, "appdata"sv, "applocaldata"sv, "appcache"sv, "applog"sv};

// The three scope kinds: what each variable contributes, after the variable
// itself.
struct ScopeKind {
    std::string_view suffix;      // of the identifier "scope-{dir}{suffix}"
    std::string_view below;       // pattern added after the variable, or empty
};
constexpr std::array<ScopeKind, 3> kScopeKinds = {{
    {"", "/*"},                   // the directory and its direct entries
    {"-index", ""},               // the directory itself
    {"-recursive", "/**"},        // the directory and all below it
}};

// The six per-directory sets: an operation permission over one scope kind.
struct SetKind {
    std::string_view suffix;      // of the identifier "allow-{dir}{suffix}"
    std::string_view operation;
    std::string_view scope_suffix;
};
constexpr std::array<SetKind, 6> kSetKinds = {{
    {"-meta", "read-meta", "-index"},
    {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},
    {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},
    {"-write-recursive", "write-all", "-recursive"},
}};

std::string variable(std::string_view directory) {
    std::string text = "$";
    for (char c : directory)
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

fw::Json path_value(std::string pattern) {
    fw::Json value = fw::Json::object();
    value["path"] = std::move(pattern);
    return value;
}

fw::PermissionEntry scope_entry(std::string identifier, std::vector<fw::JsonBox> values) {
    fw::PermissionEntry entry;
    entry.identifier = std::move(identifier);
    entry.scope_allow = std::move(values);
    return entry;
}

void add_scope_permissions(fw::OrderedMap<fw::PermissionEntry>& permissions) {
    permissions.emplace("scope", command_entry("scope", kNone, kNone));
    for (auto directory : kDirectories) {
        Names variables = directory == "app" ? Names(kAppGroup) : Names(&directory, 1);
        for (const auto& kind : kScopeKinds) {
            std::vector<fw::JsonBox> values;
            for (auto name : variables) {
                auto base = variable(name);
                values.push_back(path_value(base));
                if (!kind.below.empty())
                    values.push_back(path_value(base + std::string(kind.below)));
            }
            std::string identifier = "scope-" + std::string(directory) + std::string(kind.suffix);
            permissions.emplace(identifier, scope_entry(identifier, std::move(values)));
        }
    }
}

fw::PermissionSetEntry set_entry(std::string identifier, std::string first, std::string second) {
    return fw::PermissionSetEntry{std::move(identifier), "", {std::move(first), std::move(second)}};
}

}  // namespace

fw::PermissionManifest fs_catalogue() {
    fw::PermissionManifest fs;
    fs.default_set = default_set(kFsDefault);

    add_command_pairs(fs.permissions, kFsCommands);
    for (const auto& exception : kAllowExceptions)
        fs.permissions.at(std::string(exception.identifier)).allowed_commands.assign(exception.allowed.begin(),
                                                                                     exception.allowed.end());
    for (auto identifier : kEmptyDenials)
        fs.permissions.emplace(identifier, command_entry(identifier, kNone, kNone));
    for (const auto& permission : kNamed)
        fs.permissions.emplace(permission.identifier, command_entry(permission.identifier, permission.allowed, kNone));
    add_scope_permissions(fs.permissions);

    for (auto directory : kDirectories) {
        std::string dir(directory);
        for (const auto& kind : kSetKinds) {
            std::string identifier = "allow-" + dir + std::string(kind.suffix);
            fs.permission_sets.emplace(identifier, set_entry(identifier, std::string(kind.operation),
                                                             "scope-" + dir + std::string(kind.scope_suffix)));
        }
    }
    fs.permission_sets.emplace("deny-default",
                               set_entry("deny-default", "deny-webview-data-linux", "deny-webview-data-windows"));
    return fs;
}

}  // namespace lb::manifest::catalogue
