// A fixed web-view runtime shipped beside the program is announced through
// one environment variable, set before any web view is created.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config.h"

namespace lb::fw {

inline constexpr std::string_view kRuntimeFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The variable's value: the executable's directory joined with the fixed
// runtime's folder. None for any other install mode, or when the
// executable's path or its directory is unknown.
std::optional<std::string> runtime_folder_value(const RuntimeInstallMode& mode,
                                                const std::optional<std::filesystem::path>& executable);

// Sets the variable when runtime_folder_value gives one; `set` is setenv in
// the program and a recorder in tests.
void apply_runtime_folder(const RuntimeInstallMode& mode,
                          const std::function<std::optional<std::filesystem::path>()>& executable_path,
                          const std::function<void(std::string_view name, const std::string& value)>& set);

// /proc/self/exe, or none.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace lb::fw
