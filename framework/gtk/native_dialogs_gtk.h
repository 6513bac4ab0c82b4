// The native dialogs on GTK.
#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "framework/core/native_dialogs.h"

namespace lb::fw {

// `parent` gives the window the dialogs belong to (may give null).
std::unique_ptr<NativeDialogs> make_gtk_native_dialogs(std::function<GtkWindow*()> parent);

}  // namespace lb::fw
