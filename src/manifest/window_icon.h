// The window icon's pixels: 32×32 straight RGBA, top row first, read-only
// data of the executable.
#pragma once

#include <cstdint>
#include <span>

namespace lb::manifest {

inline constexpr std::uint32_t kWindowIconSize = 32;

std::span<const std::uint8_t, 4096> window_icon_rgba();

}  // namespace lb::manifest
