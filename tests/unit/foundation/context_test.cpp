// The compiled-in application context: what build_application_context
// hands the framework.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/acl/admission.h"
#include "framework/assets/asset_table.h"
#include "src/manifest/application_context.h"
#include "src/manifest/permissions.h"
#include "src/manifest/window_icon.h"

namespace lb::manifest {
namespace {

// A failed build becomes an exception, so each test stops at once rather than reading from an
// error result; the Result is moved from so its value is moved out and not copied.
fw::ApplicationContext built() {
    auto context = build_application_context(fw::embedded_asset_table());
    if (!context) throw std::runtime_error(context.error().message);
    return std::move(context).value();
}

// The identity strings, exactly one window, and every optional setting left empty or false.
TEST(ApplicationContext, HoldsTheIdentityAndOneMainWindow) {
    const auto context = built();
    const fw::ApplicationConfig& config = context.config;
    EXPECT_EQ(config.identifier, "com.lumetta.brevox");
    EXPECT_EQ(config.applicationName, "LumettaBrevox");
    EXPECT_EQ(config.version, "0.1.0");
    ASSERT_EQ(config.windows.size(), 1u);
    // The window must equal main_window_definition(), so a change to the window belongs there.
    EXPECT_EQ(config.windows[0], main_window_definition());
    EXPECT_TRUE(config.pluginSettings.empty());
    EXPECT_FALSE(config.statusIcon);
    EXPECT_FALSE(config.privatePlatformApi || config.globalHostApi || config.identifierAsApplicationId);
    EXPECT_FALSE(config.mainBinaryName);
    EXPECT_FALSE(config.homepage);
}

// The scripts, the page and the tests outside the program know these.
TEST(ApplicationContext, NamesTheSchemeHeadersSwitchesAndTemporaryFiles) {
    const fw::HostNames& names = built().config.names;
    // page_root() joins the scheme and host into the page's base address.
    EXPECT_EQ(names.page_root(), "lumetta://localhost/");
    EXPECT_EQ(names.invoke_key_header, "lumetta-invoke-key");
    EXPECT_EQ(names.body_length_header, "lumetta-body-length");
    EXPECT_EQ(names.automation_variable, "LUMETTA_BREVOX_AUTOMATION");
    EXPECT_EQ(names.startup_probe_variable, "LUMETTA_BREVOX_STARTUP_PROBE");
    EXPECT_EQ(names.temporary_prefix, ".lumetta-");
}

// No content security policy in either mode, no added response headers, no capabilities, the asset
// protocol off with an empty scope, and the plain bridge selected in the bridgePattern variant.
TEST(ApplicationContext, SetsNoSecurityPolicyHeaderOrExtraSurface) {
    const auto context = built();
    const fw::SecuritySettings& security = context.config.security;
    EXPECT_FALSE(security.contentSecurityPolicy);
    EXPECT_FALSE(security.developmentContentSecurityPolicy);
    EXPECT_EQ(security.responseHeaders, fw::ResponseHeaders{});
    EXPECT_TRUE(security.capabilities.empty());
    EXPECT_FALSE(security.keepServedPolicyUnchanged);
    EXPECT_TRUE(security.assetProtocol.scope.empty());
    EXPECT_FALSE(security.assetProtocol.enable);
    EXPECT_TRUE(std::holds_alternative<fw::PlainBridge>(security.bridgePattern));
    EXPECT_FALSE(security.freezeObjectPrototype);
}

TEST(ApplicationContext, BuildSettingsParseTheDevelopmentServerUrl) {
    const auto context = built();
    const fw::BuildSettings& build = context.config.build;
    // Asserted first, because the checks below read through the optional.
    ASSERT_TRUE(build.devServerUrl);
    EXPECT_EQ(build.devServerUrl->scheme, "http");
    // Either loopback spelling is accepted, and the port only has to be present.
    EXPECT_TRUE(build.devServerUrl->host == "localhost" || build.devServerUrl->host == "127.0.0.1");
    EXPECT_TRUE(build.devServerUrl->port);
    EXPECT_EQ(build.devServerUrl->path, "/");
    EXPECT_EQ(build.frontendFolder, "../dist");
    // None of the commands or the feature list is set.
    EXPECT_FALSE(build.beforeDevCommand || build.beforeBuildCommand || build.features);
}

TEST(ApplicationContext, BundleSettingsListFiveIconsAndTheDownloadBootstrapper) {
    const auto context = built();
    const fw::BundleSettings& bundle = context.config.bundle;
    // Compared as a whole vector, so both the icon paths and their order count.
    EXPECT_EQ(bundle.bundleIcons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
    // get_if returns null when the variant holds another install mode, and the assertion stops the
    // test before the pointer is dereferenced.
    const auto* mode = std::get_if<fw::DownloadBootstrapper>(&bundle.windows.runtimeInstallMode);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->silent);
    EXPECT_FALSE(bundle.windows.certificateThumbprint || bundle.windows.timestampUrl);
    EXPECT_FALSE(bundle.windows.timestampRfc3161);
    EXPECT_TRUE(bundle.windows.allowDowngrades);
    EXPECT_TRUE(bundle.active);
    EXPECT_FALSE(bundle.createUpdaterArtifacts);
    EXPECT_FALSE(bundle.useLocalToolsDirectory);
}

TEST(ApplicationContext, PackageIdentityCarriesTheParsedVersion) {
    const auto context = built();
    const fw::PackageIdentity& identity = context.package_identity;
    EXPECT_EQ(identity.name, "LumettaBrevox");
    // The version string parsed into major 0, minor 1, patch 0, with both trailing parts empty.
    EXPECT_EQ(identity.version, (fw::SemanticVersion{0, 1, 0, {}, {}}));
    EXPECT_EQ(identity.authors.size(), 3u);
    EXPECT_EQ(identity.description.size(), 11u);
    EXPECT_EQ(identity.crateName, "lumetta-brevox");
    // Two separate copies of the name.
    EXPECT_NE(static_cast<const void*>(identity.name.data()),
              static_cast<const void*>(context.config.applicationName.data()));
}

TEST(ApplicationContext, BorrowsThe32By32WindowIconAndLeavesTheOptionalPartsAbsent) {
    const auto context = built();
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(context.default_window_icon->width, 32u);
    EXPECT_EQ(context.default_window_icon->height, 32u);
    // 4096 bytes is 32 × 32 pixels at four RGBA bytes each.
    EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
    // An equal data pointer shows that the context points into window_icon_rgba()'s storage and
    // does not copy it.
    EXPECT_EQ(context.default_window_icon->rgba.data(), window_icon_rgba().data()) << "borrowed, not copied";
    EXPECT_FALSE(context.app_icon);
    EXPECT_FALSE(context.global_api_scripts);
}

// The context's authority admits exactly the main window's compiled-in
// grants, for that window and the local page only.
TEST(ApplicationContext, AdmitsTheMainWindowsGrantsAndNothingElse) {
    const auto context = built();
    const auto& authority = context.command_authority;
    // The grant table is rebuilt here on its own, so the authority is checked against every name
    // it should admit.
    const auto table = build_command_grant_table().value();
    EXPECT_EQ(table.allow_table.size(), 96u);
    for (const auto& [name, _] : table.allow_table) {
        // Each granted name is admitted only from the window "main" with the local page as origin;
        // another window or a remote origin is refused.
        EXPECT_TRUE(fw::admit_command(authority, "main", "main", name, fw::LocalOrigin{})) << name;
        EXPECT_FALSE(fw::admit_command(authority, "other", "other", name, fw::LocalOrigin{})) << name;
        EXPECT_FALSE(fw::admit_command(authority, "main", "main", name, fw::RemoteOrigin{"https://a.example/"}))
            << name;
    }
    // Plugin commands missing from the table are refused even for the main window.
    for (const char* name : {"plugin:fs|read", "plugin:dialog|open", "plugin:log|log", "plugin:window|set_title"})
        EXPECT_FALSE(fw::admit_command(authority, "main", "main", name, fw::LocalOrigin{})) << name;
    // Application commands from the local page pass unchecked.
    EXPECT_TRUE(fw::admit_command(authority, "main", "main", "save", fw::LocalOrigin{}));
}

// The context's assets must match an Assets built straight from the same table: the same number of
// entries, the same answer for each key, and nullopt for a key that is not there.
TEST(ApplicationContext, AssetsAnswerAsTheTableTheyWereBuiltFrom) {
    const fw::EmbeddedAssetTable table = fw::embedded_asset_table();
    const fw::Assets direct(table);
    const auto context = built();
    ASSERT_NE(context.assets, nullptr);
    ASSERT_EQ(context.assets->asset_entries().size(), direct.asset_entries().size());
    for (const auto& entry : direct.asset_entries())
        EXPECT_EQ(context.assets->find_asset(entry.key), direct.find_asset(entry.key)) << entry.key;
    EXPECT_EQ(context.assets->find_asset("/no-such-file"), std::nullopt);
}

// Two builds give equal configs and versions, so nothing in the context depends on the run.
TEST(ApplicationContext, IsTheSameOnEveryBuild) {
    const auto a = built();
    const auto b = built();
    EXPECT_EQ(a.config, b.config);
    EXPECT_EQ(a.package_identity.version, b.package_identity.version);
}

}  // namespace
}  // namespace lb::manifest
