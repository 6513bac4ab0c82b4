// The fixed web-view runtime's environment variable.
#include <gtest/gtest.h>

#include <map>

#include "framework/host/runtime_folder.h"
#include "src/manifest/application_context.h"

namespace lb::fw {
namespace {

using Env = std::map<std::string, std::string>;

// Runs apply_runtime_folder with a lookup that returns exe and a setter that records each variable
// in a map, so the returned map holds everything that was set; the lookup bumps the counter behind
// lookups, when one is given, so a test can tell whether the path was asked for.
Env applied(const RuntimeInstallMode& mode, std::optional<std::filesystem::path> exe, int* lookups = nullptr) {
    Env env;
    apply_runtime_folder(
        mode,
        [&] {
            if (lookups) ++*lookups;
            return exe;
        },
        [&](std::string_view name, const std::string& value) { env[std::string(name)] = value; });
    return env;
}

TEST(RuntimeFolder, IsSetOnlyForTheFixedRuntime) {
    struct Row {
        const char* what;
        RuntimeInstallMode mode;
        std::optional<std::filesystem::path> exe;
        Env expected;
    };
    // Only a FixedRuntime with an executable that has a directory sets the variable, joining that
    // directory and the relative folder unnormalised: "/opt/lb/bin" plus "../shared" gives
    // "/opt/lb/bin/../shared".
    const Row rows[] = {
        {"fixed runtime", FixedRuntime{"runtime/webview"}, "/opt/lb/lumetta-brevox",
         {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/opt/lb/runtime/webview"}}},
        {"fixed runtime, parent folder", FixedRuntime{"../shared"}, "/opt/lb/bin/lumetta-brevox",
         {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/opt/lb/bin/../shared"}}},
        {"fixed runtime, executable unknown", FixedRuntime{"runtime"}, std::nullopt, {}},
        {"fixed runtime, executable has no directory", FixedRuntime{"runtime"}, "lumetta-brevox", {}},
        {"download bootstrapper", DownloadBootstrapper{true}, "/opt/lb/lumetta-brevox", {}},
        {"offline installer", OfflineInstaller{false}, "/opt/lb/lumetta-brevox", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(applied(row.mode, row.exe), row.expected) << row.what;
}

TEST(RuntimeFolder, TheCompiledInConfigurationLeavesTheEnvironmentAlone) {
    auto context = manifest::build_application_context(embedded_asset_table());
    ASSERT_TRUE(context.ok());
    int lookups = 0;
    // The embedded configuration's mode must set nothing and must not even look up the executable
    // path.
    EXPECT_TRUE(applied(context.value().config.bundle.windows.runtimeInstallMode, "/opt/lb/lumetta-brevox", &lookups)
                    .empty());
    EXPECT_EQ(lookups, 0) << "the executable's path is not even looked up";
}

TEST(RuntimeFolder, FindsThisExecutable) {
    auto exe = current_executable_path();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    // Ties the test to the test binary's name, so renaming that target breaks it.
    EXPECT_EQ(exe->filename(), "unit_foundation");
}

}  // namespace
}  // namespace lb::fw
