// A seam for measuring start-up: with the program's probe variable set, each
// page load prints "startup-probe <CLOCK_MONOTONIC ns>" on standard output at
// its second animation frame. The start-up benchmark and the test of a
// crashed web process count and time page loads by it.
#pragma once

#include <webkit2/webkit2.h>

namespace lb::fw::gtk {

// Main thread: adds the probe's script and its handler to `content`.
void add_startup_probe(WebKitUserContentManager* content);

}  // namespace lb::fw::gtk
