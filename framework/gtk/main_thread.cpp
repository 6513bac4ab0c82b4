/*
 * Runs tasks on the default GLib main context as idle sources. Each task is moved to the heap and
 * run by run_task. delete_task frees it when GLib drops the source.
 */
#include "framework/gtk/main_thread.h"

#include <cstdio>
#include <exception>

#include <glib.h>

namespace lb::fw::gtk {
namespace {

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "main-thread task failed\n");
    }
    // Returning G_SOURCE_REMOVE makes each task run once.
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_thread(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace lb::fw::gtk
