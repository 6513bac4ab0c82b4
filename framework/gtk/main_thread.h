// The main thread's queue.
#pragma once

#include <functional>

namespace lb::fw::gtk {

// Queues `task` for the main loop; it runs on a later iteration, never
// inside the caller, so a task may be posted while holding locks. Safe from
// any thread.
void post_to_main_thread(std::function<void()> task);

// True on the thread that runs the main loop.
bool on_main_thread();

}  // namespace lb::fw::gtk
