/*
 * Assembles the compiled-in ApplicationContext from fixed records: host names, one main window,
 * empty security and plugin settings, and build and bundle settings. It also adds the package
 * identity, the permission catalogues with their grant table, and the window icon. Three steps
 * return a Result and pass through LB_TRY: the dev-server URL, the version text and the grant
 * table.
 */
#include "src/manifest/application_context.h"

#include "src/manifest/permissions.h"
#include "src/manifest/semver.h"
#include "src/manifest/url.h"
#include "src/manifest/window_icon.h"

namespace lb::manifest {

fw::WindowDefinition main_window_definition() {
    fw::WindowDefinition window;
    window.label = std::string(kMainWindowLabel);
    window.url = fw::WindowUrl{fw::WindowUrl::Kind::app, "index.html"};
    window.title = std::string(kMainWindowTitle);
    // The window has a fixed size of 1280 by 1080.
    window.width = 1280;
    window.height = 1080;
    return window;
}

fw::HostNames host_names() {
    fw::HostNames names;
    names.scheme = "lumetta";
    names.host = "localhost";
    names.invoke_key_header = "lumetta-invoke-key";
    names.body_length_header = "lumetta-body-length";
    names.automation_variable = "LUMETTA_BREVOX_AUTOMATION";
    names.startup_probe_variable = "LUMETTA_BREVOX_STARTUP_PROBE";
    names.temporary_prefix = ".lumetta-";
    return names;
}

fw::SecuritySettings security_settings() {
    // No policy, no extra headers, nothing enabled.
    return fw::SecuritySettings{};
}

fw::Result<fw::BuildSettings> build_settings() {
    fw::BuildSettings build;
    // The URL is parsed from the kDevServerUrl literal, so this step can fail only if that literal
    // does not parse.
    LB_TRY(build.devServerUrl, parse_url(kDevServerUrl));
    build.frontendFolder = std::string(kFrontendFolder);
    return build;
}

fw::BundleSettings bundle_settings() {
    fw::BundleSettings bundle;
    bundle.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
    // On Windows, a missing web runtime is installed through the download bootstrapper, run
    // silently.
    bundle.windows.runtimeInstallMode = fw::DownloadBootstrapper{.silent = true};
    return bundle;
}

fw::Result<fw::PackageIdentity> package_identity() {
    fw::PackageIdentity identity;
    identity.name = std::string(kApplicationName);
    {
        const std::string version_text(kVersionText);  // released at the end of this block
        LB_TRY(identity.version, parse_semantic_version(version_text));
    }
    identity.authors = kAuthors;
    identity.description = kDescription;
    identity.crateName = kCrateName;
    return identity;
}

fw::Result<fw::ApplicationContext> build_application_context(fw::EmbeddedAssetTable assets) {
    fw::ApplicationConfig config;
    config.applicationName = std::string(kApplicationName);
    // The config keeps the raw version text, while the identity below holds the parsed semantic
    // version built from the same text.
    config.version = std::string(kVersionText);
    config.identifier = std::string(kIdentifier);
    config.names = host_names();

    fw::WindowDefinition main_window = main_window_definition();

    config.security = security_settings();
    config.windows.push_back(std::move(main_window));

    LB_TRY(config.build, build_settings());
    config.bundle = bundle_settings();
    config.pluginSettings = {};

    // The assets are copied into an owned Assets object that the context takes over.
    auto owned_assets = std::make_unique<fw::Assets>(assets);

    LB_TRY(fw::PackageIdentity identity, package_identity());

    fw::CatalogueMap catalogues = build_permission_catalogues();
    LB_TRY(fw::CommandGrantTable grants, build_command_grant_table());
    // The catalogues and grants are moved in, so only `authority` holds them after this line.
    fw::CommandAuthority authority = fw::build_command_authority(std::move(catalogues), std::move(grants));

    auto pixels = window_icon_rgba();
    // The span views `pixels`, a local of this call; the icon is square, kWindowIconSize on each
    // side.
    fw::DefaultWindowIcon icon{std::span<const std::uint8_t>(pixels.data(), pixels.size()), kWindowIconSize,
                               kWindowIconSize};

    return fw::ApplicationContext(std::move(config), std::move(identity), std::nullopt, icon,
                                  std::move(authority), std::move(owned_assets), std::nullopt);
}

}  // namespace lb::manifest
