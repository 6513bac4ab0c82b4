// The host as the program builds it, from the compiled-in context, with
// tasks run where they are posted and fake dialogs.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "framework/assets/asset_table.h"
#include "framework/host/application_host.h"
#include "src/manifest/application_context.h"
#include "tests/support/fake_plugin_host.h"

namespace lb::fw::fakes {

inline std::unique_ptr<ApplicationHost> make_host(ApplicationBuilder& builder) {
    auto context = manifest::build_application_context(embedded_asset_table());
    EXPECT_TRUE(context);
    PlatformServices platform{[](std::function<void()> task) { task(); }, std::make_unique<FakeDialogs>()};
    auto host = ApplicationHost::create(builder, std::move(context).value(), std::move(platform), 2);
    EXPECT_TRUE(host);
    return std::move(host).value();
}

}  // namespace lb::fw::fakes
