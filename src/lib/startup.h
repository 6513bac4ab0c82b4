// The program's start-up: main_body -> run_application, with the compiled-in
// context built on a thread of its own and three fatal exits.
#pragma once

#include <cstddef>
#include <string_view>

#include "framework/assets/asset_table.h"
#include "framework/host/context.h"
#include "framework/core/result.h"

namespace lb::startup {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

// Linux keeps 15 characters of a thread's name; the OS sees that prefix,
// "context-builder", and the reports carry the whole name.
inline constexpr std::string_view CONTEXT_THREAD_NAME = "context-builder of generated ctx";
inline constexpr std::size_t kOsThreadNameLength = 15;

inline constexpr std::string_view THREAD_CREATE_FAILED_MESSAGE = "unable to create thread with 8MiB stack";
inline constexpr std::string_view CONTEXT_PANIC_MESSAGE =
    "generated app context failed fatally while being built\n";
inline constexpr std::string_view RUN_FAILED_MESSAGE = "an error occurred running application";

inline constexpr int kFatalExitCode = 101;

// Where the reports say the failure happened.
inline constexpr std::string_view kContextBuildLocation = "src/lib:16:10";
inline constexpr std::string_view kRunLocation = "src/lib:17:6";

static_assert(CONTEXT_THREAD_NAME.size() == 32);
static_assert(THREAD_CREATE_FAILED_MESSAGE.size() == 39);
static_assert(CONTEXT_PANIC_MESSAGE.size() == 55 && CONTEXT_PANIC_MESSAGE.back() == '\n');
static_assert(RUN_FAILED_MESSAGE.size() == 37);

using ContextBody = fw::Result<fw::ApplicationContext> (*)(fw::EmbeddedAssetTable assets);

// The body of the context thread: build_application_context, unchanged.
fw::Result<fw::ApplicationContext> context_thread_body(fw::EmbeddedAssetTable assets);

// Runs `body` on a new thread named CONTEXT_THREAD_NAME with an 8 MiB stack
// and joins it at once. Never returns on failure: a thread that cannot be
// created, or a body that fails, ends the process with exit code 101.
fw::ApplicationContext run_context_thread(fw::EmbeddedAssetTable assets, ContextBody body);

// Writes "thread '<thread>' failed at <location>:\n<message>\n" to stderr and
// exits with code 101.
[[noreturn]] void fatal(std::string_view thread, std::string_view location, std::string_view message);

// The whole start-up; returns only if the event loop returns.
void run_application();

int main_body();

}  // namespace lb::startup
