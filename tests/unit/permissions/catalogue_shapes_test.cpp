// The thirteen catalogues: keys, counts, orders, the rule and its exceptions.
#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/permissions/catalogue_test_support.h"

namespace lb::manifest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

// The expected list is compared element by element, so a missing key, an extra key or a different
// order each fails. Under byte comparison "core" precedes "core:app" because a string that is a
// prefix of another sorts first, and every "core:" key precedes "dialog" because 'c' < 'd'.
TEST(CatalogueMap, HoldsTheThirteenKeysInByteOrder) {
    EXPECT_THAT(keys_of(catalogues()),
                ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                            "core:resources", "core:tray", "core:webview", "core:window", "dialog", "fs", "log"));
}

// One expected row per catalogue. The first and last permission are the ends of the permission
// map's iteration order, while the first and last member come from the default set's stored order,
// which need not be sorted.
struct Shape {
    std::string key;
    std::size_t permissions;
    std::size_t sets;
    std::size_t default_members;
    std::string first_permission;
    std::string last_permission;
    std::string first_member;
    std::string last_member;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// failure output, so a failing row is reported by its catalogue key alone.
void PrintTo(const Shape& row, std::ostream* out) { *out << row.key; }

class CatalogueShape : public ::testing::TestWithParam<Shape> {};

TEST_P(CatalogueShape, HasItsCountsAndEnds) {
    const auto& shape = GetParam();
    const auto& manifest = catalogue(shape.key);
    EXPECT_EQ(manifest.permissions.size(), shape.permissions);
    EXPECT_EQ(manifest.permission_sets.size(), shape.sets);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(manifest.default_set.has_value());
    const auto& members = manifest.default_set->members;
    // The size must match before front() and back() are called; every row expects at least one
    // member, so both calls have an element to read.
    ASSERT_EQ(members.size(), shape.default_members);
    EXPECT_EQ(members.front(), shape.first_member);
    EXPECT_EQ(members.back(), shape.last_member);
    // "core" has no permissions and its row carries empty strings for the ends, so the map ends
    // are compared only when the map has entries.
    if (shape.permissions > 0) {
        // begin() and rbegin() give the first and last keys in iteration order, so for "core:app"
        // these are "allow-app-hide" and "deny-version".
        EXPECT_EQ(manifest.permissions.begin()->first, shape.first_permission);
        EXPECT_EQ(manifest.permissions.rbegin()->first, shape.last_permission);
    }
    // No catalogue is expected to carry a catalogue value.
    EXPECT_FALSE(manifest.catalogue_value.has_value());
}

// Only "fs" has named permission sets (151), and its last permission, "write-files", has neither
// prefix. In "core:resources" and "log" the default set has one member, so its first and last
// member are the same string.
INSTANTIATE_TEST_SUITE_P(
    EveryCatalogue, CatalogueShape,
    ::testing::Values(
        Shape{"core", 0, 0, 9, "", "", "core:path:default", "core:tray:default"},
        Shape{"core:app", 30, 0, 8, "allow-app-hide", "deny-version", "allow-version",
              "allow-supports-multiple-windows"},
        Shape{"core:event", 8, 0, 4, "allow-emit", "deny-unlisten", "allow-listen", "allow-emit-to"},
        Shape{"core:image", 10, 0, 5, "allow-from-bytes", "deny-size", "allow-new", "allow-size"},
        Shape{"core:menu", 44, 0, 22, "allow-append", "deny-text", "allow-new", "allow-set-icon"},
        Shape{"core:path", 16, 0, 8, "allow-basename", "deny-resolve-directory", "allow-resolve-directory",
              "allow-is-absolute"},
        Shape{"core:resources", 2, 0, 1, "allow-close", "deny-close", "allow-close", "allow-close"},
        Shape{"core:tray", 24, 0, 12, "allow-get-by-id", "deny-set-visible", "allow-new",
              "allow-set-show-menu-on-left-click"},
        Shape{"core:webview", 36, 0, 4, "allow-clear-all-browsing-data", "deny-webview-size",
              "allow-get-all-webviews", "allow-internal-toggle-devtools"},
        Shape{"core:window", 156, 0, 28, "allow-activity-name", "deny-unminimize", "allow-get-all-windows",
              "allow-internal-toggle-maximize"},
        Shape{"dialog", 10, 0, 3, "allow-ask", "deny-save", "allow-message", "allow-open"},
        Shape{"fs", 140, 151, 3, "allow-copy-file", "write-files", "create-app-specific-dirs", "deny-default"},
        Shape{"log", 2, 0, 1, "allow-log", "deny-log", "allow-log", "allow-log"}),
    [](const auto& info) {
        // Generated test names may hold only letters, digits and underscores, so each ':' becomes
        // '_', e.g. "core:app" yields "core_app".
        std::string name = info.param.key;
        std::replace(name.begin(), name.end(), ':', '_');
        return name;
    });

// For every catalogue, the reserved identifier "default" belongs only to the default set, and each
// map key equals the identifier stored in its record.
TEST(CatalogueRecords, KeysEqualIdentifiersAndOptionalFieldsAreAsStored) {
    for (const auto& [key, manifest] : catalogues()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        // The default set's description is an empty string, not absent; per-permission
        // descriptions, checked below, are absent.
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_FALSE(manifest.permissions.contains("default"));
        EXPECT_FALSE(manifest.permission_sets.contains("default"));
        for (const auto& [identifier, entry] : manifest.permissions) {
            SCOPED_TRACE(identifier);
            EXPECT_EQ(entry.identifier, identifier);
            EXPECT_FALSE(entry.description.has_value());
            EXPECT_FALSE(entry.scope_deny.has_value());
            // The prefix is "scope-" with a dash, so the bare "scope" entry in fs is expected to
            // have no allow scope, as FsScopes also checks.
            bool scoped = key == "fs" && identifier.starts_with("scope-");
            EXPECT_EQ(entry.scope_allow.has_value(), scoped);
            // The permission map and the set map of a catalogue must be disjoint.
            EXPECT_FALSE(manifest.permission_sets.contains(identifier)) << "both a permission and a set";
        }
        for (const auto& [identifier, set] : manifest.permission_sets) {
            EXPECT_EQ(set.identifier, identifier);
            EXPECT_EQ(set.description, "");
        }
    }
}

TEST(CatalogueRecords, EverySetMemberNamesAnEntryThatExists) {
    for (const auto& [key, manifest] : catalogues()) {
        // The default set lives in an optional outside the set map, so it is gathered with the
        // named sets into one list that the member loop walks.
        std::vector<const fw::PermissionSetEntry*> sets{&*manifest.default_set};
        for (const auto& [identifier, set] : manifest.permission_sets)
            sets.push_back(&set);
        for (const auto* set : sets) {
            for (const auto& member : set->members) {
                SCOPED_TRACE(key + " / " + set->identifier + " / " + member);
                // An unqualified member is expected to split into an empty catalogue part and the
                // identifier.
                auto ref = split_member(member);
                // "core" holds no permissions or sets of its own, only qualified members such as
                // "core:path:default". That splits into catalogue "core:path" and identifier
                // "default", so the catalogue part keeps its own colon.
                if (key == "core") {
                    // Qualified, and naming a group's default set.
                    ASSERT_FALSE(ref.catalogue.empty());
                    EXPECT_TRUE(ref.catalogue.starts_with("core:"));
                    EXPECT_TRUE(catalogues().contains(ref.catalogue));
                    EXPECT_EQ(ref.identifier, "default");
                } else {
                    // Outside "core", members are unqualified and resolve within the same
                    // catalogue, either to a permission or to another set.
                    ASSERT_TRUE(ref.catalogue.empty());
                    EXPECT_TRUE(manifest.permissions.contains(ref.identifier) ||
                                manifest.permission_sets.contains(ref.identifier));
                }
            }
        }
    }
}

// The expected order starts with "core:path" and ends with "core:tray", which is not sorted order,
// so the default set keeps its stored sequence.
TEST(CatalogueRecords, CoreDefaultSetKeepsItsOwnOrder) {
    EXPECT_THAT(catalogue("core").default_set->members,
                ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                            "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                            "core:tray:default"));
}

// Regular catalogues: every entry is "allow-"/"deny-" plus the kebab form of
// the one command it names, and every command has both.
TEST(IdentifierRule, HoldsWithoutExceptionOutsideDialogAndFs) {
    // "core" has no permissions, and "dialog" and "fs" hold the exceptions listed under
    // StoredEntry.
    for (const auto& [key, manifest] : catalogues()) {
        if (key == "core" || key == "dialog" || key == "fs")
            continue;
        SCOPED_TRACE(key);
        // Bits are OR-ed per command, so 3 means the command has both an allow- and a deny- entry.
        std::map<std::string, int> seen;  // command -> 1 for allow, 2 for deny
        // Since "allow-" sorts before "deny-", the keys form one allow- run followed by one deny-
        // run; once a deny- key is seen, any later allow- key fails.
        bool deny_run = false;
        for (const auto& [identifier, entry] : manifest.permissions) {
            SCOPED_TRACE(identifier);
            bool allow = identifier.starts_with("allow-");
            // ASSERT returns from the whole test body, so the catalogues after a failing one are
            // not checked.
            ASSERT_TRUE(allow || identifier.starts_with("deny-"));
            if (!allow)
                deny_run = true;
            EXPECT_FALSE(allow && deny_run) << "an allow- entry after the deny- run";
            // The prefix selects which list must hold exactly one command; the opposite list must
            // be empty.
            const auto& named = allow ? entry.allowed_commands : entry.denied_commands;
            const auto& other = allow ? entry.denied_commands : entry.allowed_commands;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            // Only underscores become dashes: command "set_badge_label" must appear as
            // "deny-set-badge-label".
            std::string spelled = named[0];
            std::replace(spelled.begin(), spelled.end(), '_', '-');
            EXPECT_EQ(identifier, (allow ? "allow-" : "deny-") + spelled);
            // E.g. "allow-emit" sets 1 for "emit", and "deny-emit" later raises it to 3.
            seen[named[0]] |= allow ? 1 : 2;
        }
        for (const auto& [command, kinds] : seen)
            EXPECT_EQ(kinds, 3) << command;
        // A regular catalogue's default set grants only; it never lists a deny- entry.
        for (const auto& member : manifest.default_set->members)
            EXPECT_TRUE(member.starts_with("allow-")) << member;
    }
}

// Expected command lists for one stored permission, in stored order.
struct EntryCase {
    std::string catalogue;
    std::string identifier;
    Strings allowed;
    Strings denied;
};

void PrintTo(const EntryCase& row, std::ostream* out) { *out << row.catalogue << " / " << row.identifier; }

class StoredEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(StoredEntry, HoldsExactlyItsCommands) {
    const auto& row = GetParam();
    const auto& permissions = catalogue(row.catalogue).permissions;
    auto found = permissions.find(row.identifier);
    // ASSERT keeps the end iterator from being dereferenced below.
    ASSERT_NE(found, permissions.end()) << row.identifier;
    // ElementsAreArray checks both length and order, so an extra, missing or reordered command
    // fails.
    EXPECT_THAT(found->second.allowed_commands, ElementsAreArray(row.allowed));
    EXPECT_THAT(found->second.denied_commands, ElementsAreArray(row.denied));
}

// Dialog's ask and confirm both name the "message" command, and fs write-file grants three
// commands. The deny-webview-data entries and "scope" name none. Fs named permissions list scope
// identifiers among their allowed commands. The last group covers entries in other catalogues.
INSTANTIATE_TEST_SUITE_P(
    ExceptionsAndSamples, StoredEntry,
    ::testing::Values(
        // dialog: ask and confirm are message boxes
        EntryCase{"dialog", "allow-ask", {"message"}, {}}, EntryCase{"dialog", "allow-confirm", {"message"}, {}},
        EntryCase{"dialog", "allow-message", {"message"}, {}}, EntryCase{"dialog", "deny-ask", {}, {"message"}},
        EntryCase{"dialog", "deny-confirm", {}, {"message"}}, EntryCase{"dialog", "allow-save", {"save"}, {}},
        EntryCase{"dialog", "deny-save", {}, {"save"}},
        // fs exceptions to the rule
        EntryCase{"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
        EntryCase{"fs", "deny-write-file", {}, {"write_file"}},
        EntryCase{"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
        EntryCase{"fs", "allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
        EntryCase{"fs", "deny-read-text-file-lines", {}, {"read_text_file_lines"}},
        EntryCase{"fs", "allow-read", {"read"}, {}}, EntryCase{"fs", "allow-open", {"open"}, {}},
        EntryCase{"fs", "deny-webview-data-linux", {}, {}}, EntryCase{"fs", "deny-webview-data-windows", {}, {}},
        EntryCase{"fs", "scope", {}, {}},
        // fs named permissions
        EntryCase{"fs", "create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
        EntryCase{"fs",
                  "read-app-specific-dirs-recursive",
                  {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
                   "exists", "scope-app-recursive"},
                  {}},
        EntryCase{"fs",
                  "read-all",
                  {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                   "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"},
                  {}},
        EntryCase{"fs", "read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
        EntryCase{"fs",
                  "read-files",
                  {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
                   "seek", "stat", "lstat", "fstat", "exists"},
                  {}},
        EntryCase{"fs", "read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
        EntryCase{"fs",
                  "write-all",
                  {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                   "write_text_file"},
                  {}},
        EntryCase{"fs",
                  "write-files",
                  {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                   "write_text_file"},
                  {}},
        // same identifiers, other catalogues, other commands
        EntryCase{"core:resources", "deny-close", {}, {"close"}},
        EntryCase{"core:window", "deny-set-badge-label", {}, {"set_badge_label"}},
        EntryCase{"core:menu", "allow-remove", {"remove"}, {}},
        EntryCase{"core:menu", "allow-set-as-help-menu-for-nsapp", {"set_as_help_menu_for_nsapp"}, {}},
        EntryCase{"core:webview", "allow-create-webview", {"create_webview"}, {}},
        EntryCase{"core:webview", "deny-print", {}, {"print"}},
        EntryCase{"core:app", "allow-host-version", {"host_version"}, {}}));

// The fs map's runs, in iteration order.
TEST(FsCatalogue, PermissionMapRunsInByteOrder) {
    // The key positions below trace the fs map as consecutive runs.
    const auto& permissions = catalogue("fs").permissions;
    auto keys = keys_of(permissions);
    // The prefix "scope" also matches the bare "scope" key, so that key is among the 76.
    auto count = [&](std::string_view prefix) {
        return std::count_if(keys.begin(), keys.end(), [&](const auto& k) { return k.starts_with(prefix); });
    };
    EXPECT_EQ(count("allow-"), 27);
    EXPECT_EQ(count("deny-"), 29);
    EXPECT_EQ(count("scope"), 76);
    // Gives a key's index, or the key count (140) when it is absent.
    auto at = [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    // Indices 0 to 26 hold the 27 allow- keys, so the next key sits at 27 and the 29 deny- keys
    // fill 28 to 56.
    EXPECT_EQ(at("create-app-specific-dirs"), 27);
    EXPECT_EQ(at("deny-copy-file"), 28);
    // "deny-watch" precedes "deny-webview-data-linux" because 'a' < 'e', and
    // "deny-webview-data-windows" precedes "deny-write" because 'e' < 'r'.
    EXPECT_EQ(at("deny-watch"), 28 + 23);
    EXPECT_EQ(at("deny-webview-data-linux"), 28 + 24);
    EXPECT_EQ(at("deny-webview-data-windows"), 28 + 25);
    EXPECT_EQ(at("deny-write"), 28 + 26);
    // The read- keys start at 57 and take five places, so "scope" lands at 62 and the 76 scope
    // keys end at 62 + 75 = 137.
    EXPECT_EQ(at("read-all"), 57);
    EXPECT_EQ(at("scope"), 62);
    EXPECT_EQ(at("scope-video-recursive"), 137);
    // Indices 138 and 139 close the 140 keys.
    EXPECT_THAT(Strings(keys.end() - 2, keys.end()), ElementsAre("write-all", "write-files"));
}

// Pairs that a comparison other than plain bytes would order differently.
TEST(MapOrder, ShorterPrefixAndDashSortFirst) {
    // One expected ordering: in this catalogue's map, "before" must come ahead of "after".
    struct Pair {
        std::string catalogue, before, after;
    };
    // In each pair, either one key is a prefix of the other, or the first difference is '-' (0x2D)
    // against a letter. For "allow-set-max-size" against "allow-set-maximizable", '-' beats 'i'. A
    // comparison that skipped punctuation or ignored case would reverse some of these.
    for (const auto& [key, before, after] : std::vector<Pair>{
             {"core:event", "allow-emit", "allow-emit-to"},
             {"core:path", "allow-resolve", "allow-resolve-directory"},
             {"core:path", "allow-extname", "allow-is-absolute"},
             {"core:path", "allow-is-absolute", "allow-join"},
             {"core:app", "allow-remove-data-store", "allow-remove-listener"},
             {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
             {"core:menu", "allow-remove", "allow-remove-at"},
             {"core:window", "allow-set-max-size", "allow-set-maximizable"},
             {"core:window", "allow-set-focus", "allow-set-focusable"},
             {"fs", "allow-start-accessing-security-scoped-resource", "allow-stat"},
             {"fs", "allow-stat", "allow-stop-accessing-security-scoped-resource"},
             {"fs", "allow-write", "allow-write-file"},
             {"fs", "scope-app-recursive", "scope-appcache"},
             {"fs", "scope-temp-recursive", "scope-template"},
         }) {
        auto keys = keys_of(catalogue(key).permissions);
        auto b = std::find(keys.begin(), keys.end(), before);
        auto a = std::find(keys.begin(), keys.end(), after);
        ASSERT_NE(b, keys.end()) << before;
        ASSERT_NE(a, keys.end()) << after;
        // Iterators into the same vector compare by position, so this checks that "before" sits
        // earlier.
        EXPECT_LT(b, a) << key << ": " << before << " / " << after;
    }
    auto keys = keys_of(catalogues());
    // The same prefix rule holds for the catalogue map's own keys.
    EXPECT_LT(std::find(keys.begin(), keys.end(), "core"), std::find(keys.begin(), keys.end(), "core:app"));
}

TEST(DefaultSets, KeepTheirStoredOrder) {
    // "allow-open" would sort before "allow-save", so this order is stored order, not sorted
    // order.
    EXPECT_THAT(catalogue("dialog").default_set->members, ElementsAre("allow-message", "allow-save", "allow-open"));
    EXPECT_THAT(catalogue("fs").default_set->members,
                ElementsAre("create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"));
    EXPECT_THAT(catalogue("core:webview").default_set->members,
                ElementsAre("allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                            "allow-internal-toggle-devtools"));
    const auto& path = catalogue("core:path").default_set->members;
    EXPECT_THAT(Strings(path.begin(), path.begin() + 2), ElementsAre("allow-resolve-directory", "allow-resolve"));
    const auto& window = catalogue("core:window").default_set->members;
    EXPECT_THAT(Strings(window.begin(), window.begin() + 2), ElementsAre("allow-get-all-windows", "allow-scale-factor"));
    const auto& app = catalogue("core:app").default_set->members;
    // Only the absence of this entry from the app default set is checked, not its position.
    EXPECT_EQ(std::count(app.begin(), app.end(), "allow-default-window-icon"), 0);
}

// ---------------------------------------------------------------------------
// fs scope permissions

Strings paths_of(const fw::PermissionEntry& entry) {
    // Callers make sure scope_allow is present: the parameterized test asserts it, and FsScopes
    // skips the bare "scope" entry. Each value must be a JSON object with the single key "path".
    Strings paths;
    for (const auto& value : *entry.scope_allow) {
        EXPECT_TRUE(value->is_object());
        EXPECT_EQ(value->size(), 1u);
        // nlohmann's at() throws when "path" is missing, which GoogleTest reports as a failure of
        // the calling test.
        paths.push_back(value->at("path").get<std::string>());
    }
    return paths;
}

// A fs scope permission and its expected path patterns in stored order.
struct ScopeCase {
    std::string identifier;
    Strings paths;
};

void PrintTo(const ScopeCase& row, std::ostream* out) { *out << row.identifier; }

class ScopePermission : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopePermission, CarriesItsPathPatternsInOrder) {
    const auto& entry = catalogue("fs").permissions.at(GetParam().identifier);
    // Scope permissions grant or deny no commands; they carry only paths.
    EXPECT_TRUE(entry.allowed_commands.empty());
    EXPECT_TRUE(entry.denied_commands.empty());
    ASSERT_TRUE(entry.scope_allow.has_value());
    EXPECT_THAT(paths_of(entry), ElementsAreArray(GetParam().paths));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ScopePermission,
    ::testing::Values(
        ScopeCase{"scope-app",
                  {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
                   "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
        ScopeCase{"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
        ScopeCase{"scope-app-recursive",
                  {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
                   "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
        ScopeCase{"scope-appdata", {"$APPDATA", "$APPDATA/*"}}, ScopeCase{"scope-appdata-index", {"$APPDATA"}},
        ScopeCase{"scope-appdata-recursive", {"$APPDATA", "$APPDATA/**"}}, ScopeCase{"scope-exe-index", {"$EXE"}},
        ScopeCase{"scope-temp", {"$TEMP", "$TEMP/*"}}, ScopeCase{"scope-template", {"$TEMPLATE", "$TEMPLATE/*"}},
        ScopeCase{"scope-localdata-index", {"$LOCALDATA"}},
        ScopeCase{"scope-video-recursive", {"$VIDEO", "$VIDEO/**"}}));

// The bare "scope" entry counts among the 76 but has no values, so the 145 values come from the
// other 75 entries.
TEST(FsScopes, SeventySixEntriesWith145ValuesNoneNamingApp) {
    const auto& permissions = catalogue("fs").permissions;
    std::size_t entries = 0, values = 0;
    for (const auto& [identifier, entry] : permissions) {
        if (!identifier.starts_with("scope"))
            continue;
        ++entries;
        if (identifier == "scope") {
            EXPECT_FALSE(entry.scope_allow.has_value());
            continue;
        }
        for (const auto& path : paths_of(entry)) {
            ++values;
            // rfind with position 0 can only match at index 0, so this rejects paths starting with
            // "$APP/" while still allowing "$APPDATA" and the like.
            EXPECT_NE(path.rfind("$APP/", 0), 0u) << path;
            EXPECT_NE(path, "$APP");
        }
    }
    EXPECT_EQ(entries, 76u);
    EXPECT_EQ(values, 145u);
}

// ---------------------------------------------------------------------------
// fs permission sets

TEST(FsSets, RunFromAllowAppMetaToDenyDefault) {
    // ASSERT, because the index checks below depend on the exact total.
    const auto& sets = catalogue("fs").permission_sets;
    ASSERT_EQ(sets.size(), 151u);
    EXPECT_EQ(sets.begin()->first, "allow-app-meta");
    EXPECT_EQ(std::next(sets.begin())->first, "allow-app-meta-recursive");
    EXPECT_EQ(sets.rbegin()->first, "deny-default");
    auto keys = keys_of(sets);
    auto at = [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    // The "allow-app-" sets end just before "allow-appcache-", since '-' sorts before 'c'.
    EXPECT_EQ(at("allow-app-write-recursive") + 1, at("allow-appcache-meta"));
    // Index 149 is second to last, which leaves "deny-default" at 150.
    EXPECT_EQ(at("allow-video-write-recursive"), 149);
    // Names used for fs permissions, and the reserved "default", must not also name sets.
    for (const auto& name : {"write-all", "write-files", "read-all", "default"})
        EXPECT_FALSE(sets.contains(name)) << name;
}

// Each set pairs one operation permission with one scope permission, e.g. "allow-app-meta" is
// "read-meta" plus "scope-app-index". "deny-default" instead pairs the two deny-webview-data
// entries.
TEST(FsSets, PairAnOperationWithAScope) {
    const auto& sets = catalogue("fs").permission_sets;
    struct Row {
        std::string set;
        Strings members;
    };
    for (const auto& row : std::vector<Row>{
             {"allow-app-meta", {"read-meta", "scope-app-index"}},
             {"allow-video-write-recursive", {"write-all", "scope-video-recursive"}},
             {"allow-appdata-read", {"read-all", "scope-appdata"}},
             {"allow-exe-meta-recursive", {"read-meta", "scope-exe-recursive"}},
             {"allow-temp-write", {"write-all", "scope-temp"}},
             {"allow-template-read-recursive", {"read-all", "scope-template-recursive"}},
             {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
         }) {
        auto found = sets.find(row.set);
        ASSERT_NE(found, sets.end()) << row.set;
        EXPECT_THAT(found->second.members, ElementsAreArray(row.members)) << row.set;
    }
    // Every one of the 151 sets has exactly two members.
    for (const auto& [identifier, set] : sets)
        EXPECT_EQ(set.members.size(), 2u) << identifier;
}

TEST(FsSets, DenyDefaultExpandsToNothing) {
    std::vector<std::pair<std::string, std::string>> allowed;
    // The test expects expansion of "deny-default" to add no pairs to the list.
    collect_allowed("fs", "deny-default", allowed);
    EXPECT_TRUE(allowed.empty());
    // at() throws if a member is not a permission, so each member must be a plain permission, not
    // a set. Neither member denies commands or carries an allow scope.
    for (const auto& member : catalogue("fs").permission_sets.at("deny-default").members) {
        const auto& entry = catalogue("fs").permissions.at(member);
        EXPECT_TRUE(entry.denied_commands.empty());
        EXPECT_FALSE(entry.scope_allow.has_value());
    }
}

}  // namespace
}  // namespace lb::manifest::testing
