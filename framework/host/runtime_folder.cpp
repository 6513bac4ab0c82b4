/*
 * Finds the folder of a fixed web-view runtime from the running executable's location and passes
 * it to a setter. apply_runtime_folder asks for the executable path only under a fixed runtime,
 * and runtime_folder_value joins that path's directory with the runtime's folder.
 */
#include "framework/host/runtime_folder.h"

#include <system_error>

namespace lb::fw {

std::optional<std::string> runtime_folder_value(const RuntimeInstallMode& mode,
                                                const std::optional<std::filesystem::path>& executable) {
    const auto* fixed = std::get_if<FixedRuntime>(&mode);
    if (!fixed || !executable) return std::nullopt;
    std::filesystem::path directory = executable->parent_path();
    // A bare file name such as "app" has an empty parent, so no folder is known. With
    // "/opt/app/app" and a fixed path "runtime", the value is "/opt/app/runtime".
    if (directory.empty()) return std::nullopt;
    return (directory / fixed->path).string();
}

void apply_runtime_folder(const RuntimeInstallMode& mode,
                          const std::function<std::optional<std::filesystem::path>()>& executable_path,
                          const std::function<void(std::string_view, const std::string&)>& set) {
    if (!std::holds_alternative<FixedRuntime>(mode)) return;  // the path is not even looked up
    if (auto value = runtime_folder_value(mode, executable_path())) set(kRuntimeFolderVariable, *value);
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace lb::fw
