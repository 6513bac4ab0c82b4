// The window definition's 61 keys, their defaults, and the window "main".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/foundation/window_definition_json.h"
#include "src/manifest/application_context.h"

namespace lb::fw {
namespace {

// Every key with the value a definition takes when the key is not given.
const char* const kDefaults = R"({
  "label": "main", "create": true, "url": {"app": "index.html"}, "userAgent": null,
  "dragDropEnabled": true, "center": false, "x": null, "y": null, "width": 800.0, "height": 600.0,
  "minWidth": null, "minHeight": null, "maxWidth": null, "maxHeight": null, "preventOverflow": null,
  "resizable": true, "maximizable": true, "minimizable": true, "closable": true, "title": "Framework",
  "fullscreen": false, "focus": true, "focusable": true, "transparent": false, "maximized": false,
  "visible": true, "decorations": true, "alwaysOnBottom": false, "alwaysOnTop": false,
  "visibleOnAllWorkspaces": false, "contentProtected": false, "skipTaskbar": false,
  "windowClassname": null, "theme": null, "titleBarStyle": "visible", "trafficLightPosition": null,
  "hiddenTitle": false, "acceptFirstMouse": false, "tabbingIdentifier": null,
  "additionalBrowserArgs": null, "shadow": true, "windowEffects": null, "incognito": false,
  "parent": null, "proxyUrl": null, "zoomHotkeysEnabled": false, "browserExtensionsEnabled": false,
  "useHttpsScheme": false, "devtools": null, "backgroundColor": null, "backgroundThrottling": null,
  "javascriptDisabled": false, "allowLinkPreview": true, "disableInputAccessoryView": false,
  "dataDirectory": null, "dataStoreIdentifier": null, "scrollBarStyle": "default", "activityName": null,
  "createdByActivityName": null, "requestedBySceneIdentifier": null, "generalAutofillEnabled": true
})";

// Compares each key of kDefaults with the serialised default-constructed definition. The two size
// checks against kKeyCount make an extra or missing key on either side fail, not just a differing
// value.
TEST(WindowDefinition, HasSixtyOneKeysWithTheirDefaults) {
    const Json expected = Json::parse(kDefaults);
    const Json actual = window_definition_to_json(WindowDefinition{});
    EXPECT_EQ(expected.size(), WindowDefinition::kKeyCount);
    EXPECT_EQ(actual.size(), WindowDefinition::kKeyCount);
    for (const auto& [key, value] : expected.items()) {
        // ASSERT stops at the first missing key, so the comparison below it never reads a key that
        // is absent.
        ASSERT_TRUE(actual.contains(key)) << key;
        EXPECT_EQ(actual[key], value) << key;
    }
    // Pins kDefaultTitle at 9 characters, the length of the "Framework" title expected in
    // kDefaults.
    EXPECT_EQ(WindowDefinition::kDefaultTitle.size(), 9u);
}

// Collects only the keys whose value differs from the defaults. The main window must differ in
// exactly width, height and title, so any other changed setting shows up as an extra member of
// `changed`.
TEST(WindowDefinition, MainChangesOnlyTitleAndSize) {
    const Json defaults = window_definition_to_json(WindowDefinition{});
    const Json main = window_definition_to_json(manifest::main_window_definition());
    Json changed = Json::object();
    for (const auto& [key, value] : main.items())
        if (defaults[key] != value) changed[key] = value;
    EXPECT_EQ(changed, Json::parse(R"({"width": 1280.0, "height": 1080.0, "title": "Lumetta Brevox"})"));
    // label and url equal their defaults, which also keeps them out of `changed`. They are checked
    // directly so that the window's identity holds even if the defaults change.
    EXPECT_EQ(main["label"], "main");
    EXPECT_EQ(main["url"], Json::parse(R"({"app": "index.html"})"));
}

// Sets one value of each form that has its own branch in the serialiser: a margin variant, a
// colour array, a non-light theme, a throttling string, a non-standard scroll bar style and an
// external URL.
TEST(WindowDefinition, WritesSetOptionalSettingsInTheirForm) {
    WindowDefinition d;
    d.preventOverflow = OverflowMargin{10, 20};
    d.backgroundColor = Rgba{1, 2, 3, 4};
    d.theme = Theme::dark;
    d.backgroundThrottling = BackgroundThrottling::suspend;
    d.scrollBarStyle = ScrollBarStyle::fluentOverlay;
    d.url = {WindowUrl::Kind::external, "https://example.com/"};
    const Json j = window_definition_to_json(d);
    // The margin must come out as an object, not as the bool alternative or null.
    EXPECT_EQ(j["preventOverflow"], Json::parse(R"({"width": 10.0, "height": 20.0})"));
    EXPECT_EQ(j["backgroundColor"], Json::parse("[1, 2, 3, 4]"));
    EXPECT_EQ(j["theme"], "dark");
    EXPECT_EQ(j["backgroundThrottling"], "suspend");
    EXPECT_EQ(j["scrollBarStyle"], "fluentOverlay");
    EXPECT_EQ(j["url"], Json::parse(R"({"external": "https://example.com/"})"));
}

}  // namespace
}  // namespace lb::fw
