/*
 * Turns a WindowDefinition into a JSON object with one member per setting, keyed by the
 * configuration's camelCase names, so the tests can compare a whole definition against literal
 * JSON. Unset optional settings are written as null rather than left out, so every key is present
 * whatever the definition holds. The anonymous helpers cover three repeated shapes: an optional
 * scalar, a colour and a URL. Enum-like settings become lowercase strings, and variant settings
 * become a bool or an object depending on the alternative held. Key order does not matter, since
 * nlohmann::json keeps object members in a sorted map.
 */
#include "tests/unit/foundation/window_definition_json.h"

#include <nlohmann/json.hpp>

namespace lb::fw {
namespace {

// Works for any T that nlohmann::json can build a value from, such as strings, numbers and bools.
template <class T>
Json optional_json(const std::optional<T>& value) {
    // An empty optional gives JSON null, not a missing member, so the key count of the result does
    // not depend on which settings are set.
    return value ? Json(*value) : Json(nullptr);
}

// Channels are written in red, green, blue, alpha order as a plain array. For example, Rgba{1, 2,
// 3, 4} gives [1, 2, 3, 4].
Json rgba_json(const Rgba& c) { return Json::array({c.red, c.green, c.blue, c.alpha}); }

Json url_json(const WindowUrl& url) {
    // A single-member object whose key names the kind. Kind::app gives {"app": value}, and every
    // other kind is written as "external".
    return Json{{url.kind == WindowUrl::Kind::app ? "app" : "external", url.value}};
}

}  // namespace

Json window_definition_to_json(const WindowDefinition& d) {
    Json j = Json::object();
    j["label"] = d.label;
    j["create"] = d.create;
    j["url"] = url_json(d.url);
    j["userAgent"] = optional_json(d.userAgent);
    j["dragDropEnabled"] = d.dragDropEnabled;
    j["center"] = d.center;
    j["x"] = optional_json(d.x);
    j["y"] = optional_json(d.y);
    j["width"] = d.width;
    j["height"] = d.height;
    j["minWidth"] = optional_json(d.minWidth);
    j["minHeight"] = optional_json(d.minHeight);
    j["maxWidth"] = optional_json(d.maxWidth);
    j["maxHeight"] = optional_json(d.maxHeight);
    // preventOverflow is an optional holding either a bool or an OverflowMargin. Unset gives null,
    // a bool is written as it is, and a margin becomes an object, so OverflowMargin{10, 20} gives
    // {"width": 10, "height": 20}.
    if (!d.preventOverflow) {
        j["preventOverflow"] = nullptr;
    } else if (auto* flag = std::get_if<bool>(&*d.preventOverflow)) {
        j["preventOverflow"] = *flag;
    } else {
        // Reached only when the variant holds no bool, so std::get cannot throw here.
        const auto& margin = std::get<OverflowMargin>(*d.preventOverflow);
        j["preventOverflow"] = Json{{"width", margin.width}, {"height", margin.height}};
    }
    j["resizable"] = d.resizable;
    j["maximizable"] = d.maximizable;
    j["minimizable"] = d.minimizable;
    j["closable"] = d.closable;
    j["title"] = d.title;
    j["fullscreen"] = d.fullscreen;
    j["focus"] = d.focus;
    j["focusable"] = d.focusable;
    j["transparent"] = d.transparent;
    j["maximized"] = d.maximized;
    j["visible"] = d.visible;
    j["decorations"] = d.decorations;
    j["alwaysOnBottom"] = d.alwaysOnBottom;
    j["alwaysOnTop"] = d.alwaysOnTop;
    j["visibleOnAllWorkspaces"] = d.visibleOnAllWorkspaces;
    j["contentProtected"] = d.contentProtected;
    j["skipTaskbar"] = d.skipTaskbar;
    j["windowClassname"] = optional_json(d.windowClassname);
    // Only Theme::light writes "light". Any other set value writes "dark".
    j["theme"] = d.theme ? Json(*d.theme == Theme::light ? "light" : "dark") : Json(nullptr);
    // visible and transparent have their own strings. Any other style falls through to "overlay".
    j["titleBarStyle"] = d.titleBarStyle == TitleBarStyle::visible       ? "visible"
                         : d.titleBarStyle == TitleBarStyle::transparent ? "transparent"
                                                                         : "overlay";
    j["trafficLightPosition"] =
        d.trafficLightPosition ? Json{{"x", d.trafficLightPosition->x}, {"y", d.trafficLightPosition->y}}
                               : Json(nullptr);
    j["hiddenTitle"] = d.hiddenTitle;
    j["acceptFirstMouse"] = d.acceptFirstMouse;
    j["tabbingIdentifier"] = optional_json(d.tabbingIdentifier);
    j["additionalBrowserArgs"] = optional_json(d.additionalBrowserArgs);
    j["shadow"] = d.shadow;
    if (d.windowEffects) {
        const auto& e = *d.windowEffects;
        // The effects list is written as it is, and its optional parts follow the same null rule
        // as the top-level settings.
        j["windowEffects"] = Json{{"effects", e.effects},
                                  {"state", optional_json(e.state)},
                                  {"radius", optional_json(e.radius)},
                                  {"color", e.color ? rgba_json(*e.color) : Json(nullptr)}};
    } else {
        j["windowEffects"] = nullptr;
    }
    j["incognito"] = d.incognito;
    j["parent"] = optional_json(d.parent);
    j["proxyUrl"] = optional_json(d.proxyUrl);
    j["zoomHotkeysEnabled"] = d.zoomHotkeysEnabled;
    j["browserExtensionsEnabled"] = d.browserExtensionsEnabled;
    j["useHttpsScheme"] = d.useHttpsScheme;
    j["devtools"] = optional_json(d.devtools);
    j["backgroundColor"] = d.backgroundColor ? rgba_json(*d.backgroundColor) : Json(nullptr);
    // One of three strings for a set value, and null when the setting is unset.
    if (d.backgroundThrottling) {
        switch (*d.backgroundThrottling) {
            case BackgroundThrottling::disabled: j["backgroundThrottling"] = "disabled"; break;
            case BackgroundThrottling::suspend: j["backgroundThrottling"] = "suspend"; break;
            case BackgroundThrottling::throttle: j["backgroundThrottling"] = "throttle"; break;
        }
    } else {
        j["backgroundThrottling"] = nullptr;
    }
    j["javascriptDisabled"] = d.javascriptDisabled;
    j["allowLinkPreview"] = d.allowLinkPreview;
    j["disableInputAccessoryView"] = d.disableInputAccessoryView;
    j["dataDirectory"] = optional_json(d.dataDirectory);
    j["dataStoreIdentifier"] = d.dataStoreIdentifier ? Json(*d.dataStoreIdentifier) : Json(nullptr);
    // The configuration spells ScrollBarStyle::standard as "default". Every other value writes
    // "fluentOverlay".
    j["scrollBarStyle"] = d.scrollBarStyle == ScrollBarStyle::standard ? "default" : "fluentOverlay";
    j["activityName"] = optional_json(d.activityName);
    j["createdByActivityName"] = optional_json(d.createdByActivityName);
    j["requestedBySceneIdentifier"] = optional_json(d.requestedBySceneIdentifier);
    j["generalAutofillEnabled"] = d.generalAutofillEnabled;
    return j;
}

}  // namespace lb::fw
