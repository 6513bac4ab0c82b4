// The file-system plugin as the page meets it: initialised on a fake host,
// with files admitted as the dialog would, and the page's calls.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "fakes.h"
#include "framework/plugins/fs_plugin.h"

namespace lb::fw::testing {

class FileSystemCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.initialise(host).ok()); }

    std::string chosen(const std::string& path) {
        EXPECT_TRUE(host.scope.admit(path).ok()) << path;
        return path;
    }

    TempFolder folder;
    FakeHost host;
    FileSystemPlugin plugin{host.shared_scope};
    fakes::PluginCalls calls{plugin, host};
};

}  // namespace lb::fw::testing
