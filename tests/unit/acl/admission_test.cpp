// Admission of host commands with the main window's real grants, then the
// dispatch that follows it, as one table of requests and the answers the page
// gets.
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/acl/admission.h"
#include "framework/builtin/builtin_groups.h"
#include "framework/host/command_target.h"
#include "src/manifest/permissions.h"
#include "tests/support/fake_plugin_host.h"

namespace lb::fw {
namespace {

using namespace std::string_literals;
using FakeHost = fakes::FakePluginHost;
using fakes::reply_text;

// The grant table's value() is taken without a check, so these tests assume the manifest's table
// builds; each call gives its own authority.
std::unique_ptr<CommandAuthority> main_window_authority() {
    return std::make_unique<CommandAuthority>(
        build_command_authority(manifest::build_permission_catalogues(), manifest::build_command_grant_table().value()));
}

// Stands in for a registered plugin: takes every command and says so.
class EchoPlugin : public Plugin {
public:
    explicit EchoPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    // Every command routed here counts as handled and gets one reply, "<name> ran <command>",
    // which is where table answers such as "dialog ran save" come from.
    bool handle(CommandCall& call, Responder& respond) override {
        respond(Json(name_ + " ran " + call.command));
        return true;
    }

private:
    std::string name_;
};

// The host's order of handlers: the two plugins, then the built-in groups.
class Dispatcher {
public:
    // Handlers are kept in this order and each is initialised against the fake host; a failed
    // initialise is recorded but construction goes on.
    explicit Dispatcher(FakeHost& host) {
        handlers_.push_back(std::make_unique<EchoPlugin>("dialog"));
        handlers_.push_back(std::make_unique<EchoPlugin>("fs"));
        for (auto& group : make_builtin_command_groups())
            handlers_.push_back(std::move(group));
        for (auto& handler : handlers_)
            EXPECT_TRUE(handler->initialise(host));
    }

    // What the page's promise settles with.
    std::string answer(std::string_view whole_name, Json body) {
        // Names with the "plugin:" prefix split into plugin and command; any other name, including
        // "Plugin:dialog|save", becomes a non-plugin target.
        const CommandTarget target = command_target(whole_name);
        const auto* plugin = std::get_if<PluginCommandTarget>(&target);
        // Non-plugin targets never reach a handler, so "save" from a local page is answered
        // "Command save not found".
        if (!plugin)  // the application registers no commands of its own
            return command_not_found_text(target, whole_name);
        // Only the first handler whose name equals the plugin part is tried. If it declines, the
        // loop breaks instead of trying later handlers, so "plugin:window|title" ends as "Command
        // title not found".
        for (auto& handler : handlers_) {
            if (handler->name() != plugin->plugin)
                continue;
            // The call carries the command part without the plugin name, the body, no headers, and
            // "main" as window and web-view label.
            CommandCall call{plugin->command, JsonBox(std::move(body)), {}, "main", "main"};
            std::string text;
            // The text is read as soon as handle returns, so this depends on the handler replying
            // before it returns; a later reply would leave the answer empty.
            Responder respond = [&](CommandReply reply) { text = reply_text(reply); };
            if (handler->handle(call, respond))
                return text;
            break;
        }
        // Reached when no handler has the plugin's name or the one found declined. For plugin
        // targets the table expects only the command part in the text, e.g. "fetch" for the
        // channel fetch.
        return command_not_found_text(target, whole_name);
    }

private:
    std::vector<PluginPtr> handlers_;
};

const Origin local = LocalOrigin{};
const Origin remote = RemoteOrigin{"https://example.com/index.html"};

// Defaults give a local request from the main window and web view with an empty object body, so
// most cases need only the name.
struct Request {
    std::string name;
    std::string window = "main";
    std::string webview = "main";
    Origin origin = local;
    Json body = Json::object();
};

struct Case {
    Request request;
    bool granted;         // a grant of the table matches
    std::string answer;   // what the page receives
};

// Lets gtest name a failing row by command, window and origin instead of dumping the struct's
// bytes.
void PrintTo(const Case& row, std::ostream* out) {
    *out << "'" << row.request.name << "' from window '" << row.request.window << "'"
         << (std::holds_alternative<LocalOrigin>(row.request.origin) ? " (local)" : " (remote)");
}

class AdmissionTable : public ::testing::TestWithParam<Case> {
protected:
    std::unique_ptr<CommandAuthority> authority_ = main_window_authority();
    // host_ must be declared before dispatcher_: the dispatcher initialises its handlers against
    // the host in its constructor, and members are built in declaration order.
    FakeHost host_;
    Dispatcher dispatcher_{host_};
};

TEST_P(AdmissionTable, AnswersThePageAsExpected) {
    const auto& [request, granted, answer] = GetParam();

    // Grant and admission are checked apart because admission can pass without a grant: a local
    // "save" is not granted, yet it is admitted and answered "not found".
    EXPECT_EQ(authority_->is_granted(request.name, request.window, request.webview, request.origin), granted);

    auto admission = admit_command(*authority_, request.window, request.webview, request.name, request.origin);
    // A refused command never reaches dispatch; the page sees the admission error's message
    // instead.
    std::string text = admission ? dispatcher_.answer(request.name, request.body) : admission.error().message;
    EXPECT_EQ(text, answer);
}

// A refusal quotes the whole name; a not-found answer for a plugin command quotes only the part
// after the bar.
std::string refused(const std::string& name) { return "Command " + name + " not allowed by ACL"; }
std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

// Grants match only a local origin, the window label "main" exactly, and a name in the table
// exactly. Local names without the "plugin:" prefix pass without a grant, and so does the channel
// fetch.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, AdmissionTable,
    ::testing::Values(
        // The page's own two commands, and the other granted fs and resource commands.
        Case{{"plugin:dialog|save"}, true, "dialog ran save"},
        Case{{"plugin:fs|write_file"}, true, "fs ran write_file"},
        Case{{"plugin:fs|open"}, true, "fs ran open"},
        Case{{"plugin:fs|write"}, true, "fs ran write"},
        Case{{"plugin:resources|close", "main", "main", local, {{"rid", 9}}}, true, "resource id 9 is not open"},
        // Granted and answered by the app group.
        Case{{"plugin:app|version"}, true, "0.1.0"},
        Case{{"plugin:app|name"}, true, "LumettaBrevox"},
        Case{{"plugin:app|identifier"}, true, "com.lumetta.brevox"},
        // Granted, but no handler serves them.
        Case{{"plugin:app|host_version"}, true, not_found("host_version")},
        Case{{"plugin:window|title"}, true, not_found("title")},
        Case{{"plugin:tray|set_title"}, true, not_found("set_title")},
        Case{{"plugin:tray|new"}, true, not_found("new")},
        // Registered plugins, commands not granted.
        Case{{"plugin:dialog|message"}, false, refused("plugin:dialog|message")},
        Case{{"plugin:dialog|confirm"}, false, refused("plugin:dialog|confirm")},
        Case{{"plugin:dialog|open"}, false, refused("plugin:dialog|open")},
        Case{{"plugin:fs|read"}, false, refused("plugin:fs|read")},
        Case{{"plugin:fs|seek"}, false, refused("plugin:fs|seek")},
        Case{{"plugin:fs|fstat"}, false, refused("plugin:fs|fstat")},
        Case{{"plugin:fs|ftruncate"}, false, refused("plugin:fs|ftruncate")},
        Case{{"plugin:app|default_window_icon"}, false, refused("plugin:app|default_window_icon")},
        Case{{"plugin:window|set_title"}, false, refused("plugin:window|set_title")},
        Case{{"plugin:log|log"}, false, refused("plugin:log|log")},
        // Malformed plugin names.
        Case{{"plugin:fs"}, false, refused("plugin:fs")},
        Case{{"plugin:fs|"}, false, refused("plugin:fs|")},
        Case{{"plugin:"}, false, refused("plugin:")},
        Case{{"plugin:|save"}, false, refused("plugin:|save")},
        Case{{"plugin:dialog|save|x"}, false, refused("plugin:dialog|save|x")},
        Case{{"plugin:dialog|save "}, false, refused("plugin:dialog|save ")},
        Case{{"plugin:dialog|save\0"s}, false, refused("plugin:dialog|save\0"s)},
        // Case changed inside a plugin name: no entry.
        Case{{"plugin:Dialog|save"}, false, refused("plugin:Dialog|save")},
        Case{{"plugin:dialog|Save"}, false, refused("plugin:dialog|Save")},
        Case{{"plugin:fs|WRITE_FILE"}, false, refused("plugin:fs|WRITE_FILE")},
        // Case changed in the prefix: an application command, which the
        // application's handler declines.
        Case{{"Plugin:dialog|save"}, false, not_found("Plugin:dialog|save")},
        Case{{"PLUGIN:fs|write_file"}, false, not_found("PLUGIN:fs|write_file")},
        Case{{"save"}, false, not_found("save")},
        Case{{""}, false, not_found("")},
        // Any other window, even one that differs only in case or length.
        Case{{"plugin:dialog|save", "Main"}, false, refused("plugin:dialog|save")},
        Case{{"plugin:dialog|save", "main2"}, false, refused("plugin:dialog|save")},
        Case{{"plugin:dialog|save", "mai"}, false, refused("plugin:dialog|save")},
        Case{{"plugin:dialog|save", ""}, false, refused("plugin:dialog|save")},
        Case{{"plugin:dialog|save", "main\0"s}, false, refused("plugin:dialog|save")},
        Case{{"plugin:dialog|save", "*"}, false, refused("plugin:dialog|save")},
        // A web view labelled "main" does not stand in for the window.
        Case{{"plugin:dialog|save", "other", "main"}, false, refused("plugin:dialog|save")},
        // Every grant is local: a remote page gets nothing, application
        // commands included.
        Case{{"plugin:dialog|save", "main", "main", remote}, false, refused("plugin:dialog|save")},
        Case{{"plugin:fs|write_file", "main", "main", remote}, false, refused("plugin:fs|write_file")},
        Case{{"save", "main", "main", remote}, false, refused("save")},
        // The bridge's channel fetch passes without a grant; this dispatch has no channel plugin.
        Case{{std::string(kChannelFetchCommand)}, false, not_found("fetch")}));

// The plugin part runs from after "plugin:" to the first bar and the command is the rest, so
// "plugin:fs|write_file" gives "fs" and "write_file".
TEST(AdmissionTarget, SplitsAtTheFirstBarAfterThePrefix) {
    auto authority = main_window_authority();
    auto admission = admit_command(*authority, "main", "main", "plugin:fs|write_file", LocalOrigin{});
    ASSERT_TRUE(admission);
    const CommandTarget routed = command_target("plugin:fs|write_file");
    const auto* target = std::get_if<PluginCommandTarget>(&routed);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->plugin, "fs");
    EXPECT_EQ(target->command, "write_file");
}

TEST(AdmissionTarget, ApplicationCommandsAreCheckedWhenTheTableSaysSo) {
    auto table = manifest::build_command_grant_table().value();
    table.check_app_commands = true;
    // With check_app_commands set, a name without the plugin prefix needs a grant like any other.
    // "save" has none, so it is refused even from a local page with no catalogues.
    const CommandAuthority authority = build_command_authority({}, std::move(table));
    auto admission = admit_command(authority, "main", "main", "save", LocalOrigin{});
    ASSERT_FALSE(admission);
    EXPECT_EQ(admission.error().message, "Command save not allowed by ACL");
}

// ---------------------------------------------------------------------------
// Grants on tables other than the main window's.

GlobPattern pattern(const char* source) { return GlobPattern::compile(source).value(); }

// A grant for local pages, limited to the given window patterns and, optionally, web-view
// patterns.
CapabilityGrant local_grant(std::vector<GlobPattern> windows, std::vector<GlobPattern> webviews = {}) {
    return CapabilityGrant{LocalExecution{}, std::move(windows), std::move(webviews), std::nullopt};
}

// The remote grant keeps the URL text next to its compiled pattern; the origin's URL is matched
// against that pattern.
CapabilityGrant remote_grant(const char* url, std::vector<GlobPattern> windows) {
    return CapabilityGrant{RemoteExecution{url, std::make_shared<const GlobPattern>(pattern(url))},
                           std::move(windows), {}, std::nullopt};
}

// Window "main" matches only the allow grant "*", so it is granted. "secret-window" matches both
// "*" and "secret*", and the deny entry wins.
TEST(IsGranted, DenyTableWinsOverAllowTable) {
    CommandGrantTable table;
    table.allow_table["plugin:fs|read"] = {local_grant({pattern("*")})};
    table.deny_table["plugin:fs|read"] = {local_grant({pattern("secret*")})};
    auto authority = build_command_authority({}, std::move(table));
    EXPECT_TRUE(authority.is_granted("plugin:fs|read", "main", "main", LocalOrigin{}));
    EXPECT_FALSE(authority.is_granted("plugin:fs|read", "secret-window", "wv", LocalOrigin{}));
}

struct GrantCase {
    const char* window;
    const char* webview;
    Origin origin;
    bool granted;
};

class IsGrantedAmongSeveral : public ::testing::TestWithParam<GrantCase> {};

// One name with grants of each kind: any one matching grant is enough.
TEST_P(IsGrantedAmongSeveral, AnswersWhetherAnyGrantMatches) {
    CommandGrantTable table;
    table.allow_table["plugin:x|y"] = {
        local_grant({pattern("main")}),
        remote_grant("https://app.example/*", {pattern("main")}),
        local_grant({pattern("other")}, {pattern("main*")}),
        local_grant({pattern("m*")}),
    };
    const auto authority = build_command_authority({}, std::move(table));
    const auto& [window, webview, origin, granted] = GetParam();
    EXPECT_EQ(authority.is_granted("plugin:x|y", window, webview, origin), granted);
    // Grants are kept per exact name, so "plugin:x|z" finds no entry and is refused for every row.
    EXPECT_FALSE(authority.is_granted("plugin:x|z", window, webview, origin)) << "another name";
}

INSTANTIATE_TEST_SUITE_P(
    Grants, IsGrantedAmongSeveral,
    ::testing::Values(GrantCase{"main", "wv", LocalOrigin{}, true},
                      GrantCase{"mx", "wv", LocalOrigin{}, true},
                      // Web-view patterns let a grant pass for another window.
                      GrantCase{"other2", "main-view", LocalOrigin{}, true},
                      GrantCase{"other2", "wv", LocalOrigin{}, false},
                      GrantCase{"main", "wv", RemoteOrigin{"https://app.example/page"}, true},
                      GrantCase{"mx", "wv", RemoteOrigin{"https://app.example/page"}, false},
                      GrantCase{"main", "wv", RemoteOrigin{"https://evil.example/"}, false}));

}  // namespace
}  // namespace lb::fw
