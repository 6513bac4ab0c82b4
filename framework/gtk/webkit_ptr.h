// Owning handles for WebKit's boxed values, beside glib_ptr.h's for GObjects.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

namespace lb::fw::gtk {

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const {
        if (script) webkit_user_script_unref(script);
    }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct ApplicationInfoUnref {
    void operator()(WebKitApplicationInfo* info) const {
        if (info) webkit_application_info_unref(info);
    }
};
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref>;

}  // namespace lb::fw::gtk
