// GLib and WebKit call us from C: nothing thrown may go back through them.
#pragma once

#include <exception>
#include <utility>

#include <glib.h>

namespace lb::fw::gtk {

// Runs `body`; what it throws is logged with `what`, and `fallback` is
// answered instead.
template <class Result, class Body>
Result guarded(const char* what, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        g_warning("%s failed: %s", what, e.what());
    } catch (...) {
        g_warning("%s failed", what);
    }
    return fallback;
}

template <class Body>
void guarded(const char* what, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        g_warning("%s failed: %s", what, e.what());
    } catch (...) {
        g_warning("%s failed", what);
    }
}

}  // namespace lb::fw::gtk
