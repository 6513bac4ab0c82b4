// The compiled-in application context and the records it is made of.
#pragma once

#include <string_view>

#include "framework/assets/asset_table.h"
#include "framework/host/context.h"
#include "framework/core/result.h"
#include "lb_version.h"
#include "src/manifest/permissions.h"

namespace lb::manifest {

inline constexpr std::string_view kApplicationName = "LumettaBrevox";
inline constexpr std::string_view kVersionText = LB_VERSION_TEXT;
inline constexpr std::string_view kIdentifier = "com.lumetta.brevox";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Lumetta Brevox";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";
inline constexpr std::string_view kFrontendFolder = "../dist";
inline constexpr std::string_view kAuthors = "you";
inline constexpr std::string_view kDescription = "Title cards";
inline constexpr std::string_view kCrateName = "lumetta-brevox";

// The window "main": the defaults with its own title and size.
fw::WindowDefinition main_window_definition();

// Our scheme, headers, environment switches and temporary-file prefix.
fw::HostNames host_names();

fw::SecuritySettings security_settings();
fw::Result<fw::BuildSettings> build_settings();
fw::BundleSettings bundle_settings();
fw::Result<fw::PackageIdentity> package_identity();

// Assembles the whole context from the literals above, the permission
// tables and the window icon. Fails only if a compiled-in literal does not
// parse or compile.
fw::Result<fw::ApplicationContext> build_application_context(fw::EmbeddedAssetTable assets);

}  // namespace lb::manifest
