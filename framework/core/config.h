// The records of the program's configuration: windows, security, build and
// bundle settings, package identity and window icon. The program fills them;
// the framework reads them. host/context.h gathers them with the command
// authority and the page files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/core/json.h"

namespace lb::fw {

// ---------------------------------------------------------------------------
// Window definition: one window and the web view inside it. The member
// initialisers are the defaults a definition takes for a key it does not give.

// A page address: a path among the application's own pages ("index.html"),
// or a full URL.
struct WindowUrl {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string value = "index.html";

    bool operator==(const WindowUrl&) const = default;
};

struct OverflowMargin {
    double width = 0;
    double height = 0;
    bool operator==(const OverflowMargin&) const = default;
};
// true: keep the window inside the monitor; a margin: and that far inside it.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    bool operator==(const Rgba&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, fluentOverlay };  // "default", "fluentOverlay"

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Rgba> color;
    bool operator==(const WindowEffects&) const = default;
};

// The 61 keys, in their documented order, named as in the configuration.
struct WindowDefinition {
    static constexpr std::size_t kKeyCount = 61;
    static constexpr std::string_view kDefaultTitle = "Framework";

    std::string label = "main";
    bool create = true;
    WindowUrl url{};
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<PreventOverflow> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title{kDefaultTitle};
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::visible;
    std::optional<LogicalPosition> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::standard;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;

    bool operator==(const WindowDefinition&) const = default;
};

// ---------------------------------------------------------------------------
// Security settings.

// Thirteen optional headers added to every served file; none is set here.
struct ResponseHeaders {
    std::optional<std::string> accessControlAllowCredentials;
    std::optional<std::string> accessControlAllowHeaders;
    std::optional<std::string> accessControlAllowMethods;
    std::optional<std::string> accessControlExposeHeaders;
    std::optional<std::string> accessControlMaxAge;
    std::optional<std::string> crossOriginEmbedderPolicy;
    std::optional<std::string> crossOriginOpenerPolicy;
    std::optional<std::string> crossOriginResourcePolicy;
    std::optional<std::string> permissionsPolicy;
    std::optional<std::string> referrerPolicy;
    std::optional<std::string> serviceWorkerAllowed;
    std::optional<std::string> timingAllowOrigin;
    std::optional<std::string> xContentTypeOptions;

    static constexpr std::size_t kHeaderCount = 13;
    bool operator==(const ResponseHeaders&) const = default;
};

struct AssetProtocolSettings {
    std::vector<std::string> scope;  // local paths pages may load through it
    bool enable = false;
    bool operator==(const AssetProtocolSettings&) const = default;
};

// How the page talks to the host: directly, or through an isolating frame
// whose files live in `folder`.
struct PlainBridge {
    bool operator==(const PlainBridge&) const = default;
};
struct IsolatedBridge {
    std::string folder;
    bool operator==(const IsolatedBridge&) const = default;
};
using BridgePattern = std::variant<PlainBridge, IsolatedBridge>;

struct SecuritySettings {
    std::optional<std::string> contentSecurityPolicy;
    std::optional<std::string> developmentContentSecurityPolicy;
    ResponseHeaders responseHeaders;
    std::vector<JsonBox> capabilities;
    bool keepServedPolicyUnchanged = false;  // leave a set policy as written, add no hashes
    AssetProtocolSettings assetProtocol;
    BridgePattern bridgePattern = PlainBridge{};
    bool freezeObjectPrototype = false;

    bool operator==(const SecuritySettings&) const = default;
};

// ---------------------------------------------------------------------------
// Build settings.

// A URL taken apart by the URL parser; `text` keeps it as written.
struct ParsedUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    bool operator==(const ParsedUrl&) const = default;
};

struct BuildSettings {
    std::optional<ParsedUrl> devServerUrl;
    std::optional<std::string> frontendFolder;
    std::optional<std::string> beforeDevCommand;
    std::optional<std::string> beforeBuildCommand;
    std::optional<std::vector<std::string>> features;
    bool operator==(const BuildSettings&) const = default;
};

// ---------------------------------------------------------------------------
// Bundle settings. The running host reads only `runtimeInstallMode`.

// How an installer provides the system web-view runtime.
struct DownloadBootstrapper {
    bool silent = true;
    bool operator==(const DownloadBootstrapper&) const = default;
};
struct OfflineInstaller {
    bool silent = true;
    bool operator==(const OfflineInstaller&) const = default;
};
// A runtime shipped beside the program in `path`, relative to the
// executable's directory. Only this variant changes what the host does.
struct FixedRuntime {
    std::string path;
    bool operator==(const FixedRuntime&) const = default;
};
using RuntimeInstallMode = std::variant<DownloadBootstrapper, OfflineInstaller, FixedRuntime>;

struct WindowsBundleSettings {
    RuntimeInstallMode runtimeInstallMode = DownloadBootstrapper{};
    std::optional<std::string> certificateThumbprint;
    std::optional<std::string> digestAlgorithm;
    std::optional<std::string> timestampUrl;
    std::optional<std::string> installerTemplate;
    bool timestampRfc3161 = false;
    bool allowDowngrades = true;
    bool operator==(const WindowsBundleSettings&) const = default;
};

// Other platforms' bundles, kept at their defaults.
struct LinuxBundleSettings {
    std::vector<std::string> packageDependencies;
    std::optional<std::string> desktopTemplate;
    bool operator==(const LinuxBundleSettings&) const = default;
};
struct MacBundleSettings {
    std::optional<std::string> minimumSystemVersion = "10.13";
    std::optional<std::string> signingIdentity;
    bool operator==(const MacBundleSettings&) const = default;
};

struct BundleSettings {
    static constexpr std::size_t kIconCount = 5;
    std::vector<std::string> bundleIcons;
    WindowsBundleSettings windows;
    LinuxBundleSettings linuxDesktop;
    MacBundleSettings macos;
    bool active = true;
    bool createUpdaterArtifacts = false;
    bool useLocalToolsDirectory = false;
    bool operator==(const BundleSettings&) const = default;
};

// ---------------------------------------------------------------------------
// The names the program gives the host's own parts. The framework chooses
// none of them; every one must be set.

struct HostNames {
    std::string scheme;                  // the page's scheme: <scheme>://<host>/
    std::string host;
    std::string invoke_key_header;       // lower case, as request headers arrive
    std::string body_length_header;      // the byte length the bridge sends, lower case
    std::string automation_variable;     // "1" lets WebDriver drive the program
    std::string startup_probe_variable;  // "1" prints the start-up probe line
    std::string temporary_prefix;        // names of our temporary files start with it

    std::string page_origin() const { return scheme + "://" + host; }
    std::string page_root() const { return page_origin() + "/"; }

    bool operator==(const HostNames&) const = default;
};

// ---------------------------------------------------------------------------
// The whole configuration.

struct ApplicationConfig {
    std::string identifier;
    std::string applicationName;
    std::string version;
    HostNames names;
    std::vector<WindowDefinition> windows;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, JsonBox> pluginSettings;  // by plugin name
    std::optional<JsonBox> statusIcon;              // a further settings block, absent here
    bool privatePlatformApi = false;
    bool globalHostApi = false;
    bool identifierAsApplicationId = false;
    std::optional<std::string> mainBinaryName;
    std::optional<std::string> homepage;

    bool operator==(const ApplicationConfig&) const = default;
};

// ---------------------------------------------------------------------------
// Package identity.

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;     // dot-separated identifiers after "-"
    std::vector<std::string> build_metadata;  // dot-separated identifiers after "+"
    bool operator==(const SemanticVersion&) const = default;
};

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string_view authors;      // read-only data of the executable
    std::string_view description;
    std::string_view crateName;    // the build package's name
};

// The windows' icon: straight (not premultiplied) RGBA rows, top row first,
// borrowed from read-only data of the executable.
struct DefaultWindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace lb::fw
