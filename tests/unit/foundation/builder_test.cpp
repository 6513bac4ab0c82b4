// The application builder: plugin registration by name and its defaults.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/host/builder.h"
#include "framework/host/invoke_key.h"
#include "tests/support/fake_plugin_host.h"
#include "tests/support/test_host.h"

namespace lb::fw {
namespace {

// Records its own destruction, so a test sees which registrations were released.
class NamedPlugin final : public Plugin {
public:
    // The vector is not owned and must outlive every plugin made with it; the tag, not the name,
    // is recorded so that two registrations under one name can be told apart.
    NamedPlugin(std::string name, std::string tag, std::vector<std::string>* released)
        : name_(std::move(name)), tag_(std::move(tag)), released_(released) {}
    ~NamedPlugin() override {
        // A null pointer records nothing, so a plugin can be made that leaves no trace.
        if (released_) released_->push_back(tag_);
    }
    std::string_view name() const override { return name_; }
    // Declines every command, since these tests only look at registration and release.
    bool handle(CommandCall&, Responder&) override { return false; }
    const std::string& tag() const { return tag_; }

private:
    std::string name_, tag_;
    std::vector<std::string>* released_;
};

// The builder's plugins as the host built from it holds them.
std::vector<std::string> tags(ApplicationBuilder& builder) {
    std::vector<std::string> out;
    // Reads the order from a host built from the builder, so the test checks what the host really
    // holds; plugins that are not NamedPlugin, such as the host's own groups, fail the
    // dynamic_cast and are skipped.
    auto host = fakes::make_host(builder);
    for (const auto& p : host->built().plugins.all())
        if (const auto* named = dynamic_cast<const NamedPlugin*>(p.get())) out.push_back(named->tag());
    return out;
}

struct RegistrationCase {
    const char* what;
    // Registered in this order, each as a new NamedPlugin.
    std::vector<std::pair<std::string, std::string>> registrations;  // name, tag
    std::vector<std::string> expected_order;
    // Only the tags destroyed by register_plugin itself, before any host is built.
    std::vector<std::string> expected_released;
};

class RegisterPlugin : public testing::TestWithParam<RegistrationCase> {};

TEST_P(RegisterPlugin, DropsEverySameNamedPluginThenAppends) {
    const auto& c = GetParam();
    std::vector<std::string> released;
    {
        ApplicationBuilder builder;
        for (const auto& [name, tag] : c.registrations)
            builder.register_plugin(std::make_unique<NamedPlugin>(name, tag, &released));
        // Checked before tags() builds a host, so these are the releases caused only by
        // registering a plugin under a name already taken.
        EXPECT_EQ(released, c.expected_released);
        EXPECT_EQ(tags(builder), c.expected_order);
        // Emptied before the builder leaves scope at the closing brace, so the releases its
        // destruction records are never compared.
        released.clear();
    }
}

// For example, in "same name moves to the end" d2 drops d1, which is released, and d2 goes after
// fs, giving fs, d2; in the byte case only the second "fs" matches the first, while "fs2", "f" and
// "FS" all stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterPlugin,
    testing::Values(
        RegistrationCase{"the program's two", {{"dialog", "dialog"}, {"fs", "fs"}}, {"dialog", "fs"}, {}},
        RegistrationCase{"same name moves to the end",
                         {{"dialog", "d1"}, {"fs", "fs"}, {"dialog", "d2"}},
                         {"fs", "d2"},
                         {"d1"}},
        RegistrationCase{"names compared by every byte",
                         {{"fs", "a"}, {"fs2", "b"}, {"f", "c"}, {"FS", "d"}, {"fs", "e"}},
                         {"b", "c", "d", "e"},
                         {"a"}},
        RegistrationCase{"survivors keep their order",
                         {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"b", "b2"}, {"d", "d"}},
                         {"a", "c", "b2", "d"},
                         {"b"}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "the program's two" becomes
        // "the_program_s_two".
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(BuilderDefaults, CarryAFreshZ85InvokeKeyPerBuilder) {
    // The key must use only these characters: find_first_not_of returning npos means no character
    // falls outside the set.
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::set<std::string> seen;
    // Each of the eight builders makes its own key when it is constructed.
    for (int i = 0; i < 8; ++i) {
        ApplicationBuilder builder;
        ASSERT_TRUE(builder.invoke_key().ok());
        const std::string& key = builder.invoke_key().value();
        EXPECT_EQ(key.size(), kInvokeKeyChars);
        EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
        seen.insert(key);
    }
    // Eight entries in the set means that no two builders got the same key.
    EXPECT_EQ(seen.size(), 8u) << "128 random bits never repeat";
}

TEST(BuilderDefaults, DeclineEveryApplicationCommandAndSetUpWithoutError) {
    ApplicationBuilder builder;
    bool answered = false;
    Responder respond = [&](CommandReply) { answered = true; };
    // An ordinary name, a name shaped like a plugin command and the empty name are all declined.
    for (const char* name : {"save", "Plugin:app|name", ""}) {
        CommandCall call;
        call.command = name;
        EXPECT_FALSE(builder.app_command_handler()(call, respond)) << name;
    }
    // A declined command must also leave the responder uncalled.
    EXPECT_FALSE(answered);
    fakes::FakePluginHost host;
    // With no hook set, setup() still gives a callable that succeeds.
    EXPECT_TRUE(builder.setup()(host).ok());
}

TEST(BuilderSetupHook, ReleasesTheHookItReplaces) {
    ApplicationBuilder builder;
    auto witness = std::make_shared<int>(0);
    // The weak pointer expires only when its last owner, the copy captured by the first hook, is
    // destroyed.
    std::weak_ptr<int> old = witness;
    builder.set_setup([witness](PluginHost&) -> Result<void> { return make_error("old hook"); });
    // After this the old hook's capture is the only owner of the int.
    witness.reset();
    builder.set_setup([](PluginHost&) -> Result<void> { return {}; });
    // Expiry shows that set_setup destroyed the hook it replaced, together with its captures.
    EXPECT_TRUE(old.expired());
    fakes::FakePluginHost host;
    // The replacement is what runs, not the old hook that returned an error.
    EXPECT_TRUE(builder.setup()(host).ok());
}

}  // namespace
}  // namespace lb::fw
