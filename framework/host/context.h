// Everything the framework needs from the program at start-up, built once
// and moved, never copied: the configuration records, the command authority
// and the page files.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/acl/authority.h"
#include "framework/assets/asset_table.h"
#include "framework/core/bytes.h"
#include "framework/core/config.h"

namespace lb::fw {


// Owns every part outright and cannot be copied, so one context is moved into the built
// application and kept whole for the run.
struct ApplicationContext {
    ApplicationConfig config;
    PackageIdentity package_identity;
    std::optional<Bytes> app_icon;
    std::optional<DefaultWindowIcon> default_window_icon;
    CommandAuthority command_authority;
    // Held by pointer, so moving the context moves only the pointer. The router dereferences it to
    // serve page files, so it must be set before the application serves a page.
    std::unique_ptr<Assets> assets;
    // Views, not copies: the texts they point into must outlive the context. When present, each is
    // appended after the plugins' initialisation scripts.
    std::optional<std::vector<std::string_view>> global_api_scripts;

    ApplicationContext(ApplicationConfig config_, PackageIdentity identity,
                       std::optional<Bytes> app_icon_,
                       std::optional<DefaultWindowIcon> window_icon,
                       CommandAuthority authority, std::unique_ptr<Assets> assets_,
                       std::optional<std::vector<std::string_view>> scripts)
        : config(std::move(config_)),
          package_identity(std::move(identity)),
          app_icon(std::move(app_icon_)),
          default_window_icon(window_icon),
          command_authority(std::move(authority)),
          assets(std::move(assets_)),
          global_api_scripts(std::move(scripts)) {}

    ApplicationContext(ApplicationContext&&) = default;
    ApplicationContext& operator=(ApplicationContext&&) = default;
    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;
};

}  // namespace lb::fw
