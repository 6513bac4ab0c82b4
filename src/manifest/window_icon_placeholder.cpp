// Placeholder picture until the icon images are generated.
#include "src/manifest/window_icon.h"

#include <array>

namespace lb::manifest {
namespace {
constexpr std::array<std::uint8_t, 4096> make_pixels() {
    std::array<std::uint8_t, 4096> p{};
    for (std::size_t i = 0; i < p.size(); i += 4) {
        p[i] = 0x4f; p[i + 1] = 0x46; p[i + 2] = 0xe5; p[i + 3] = 0xff;
    }
    return p;
}
constexpr std::array<std::uint8_t, 4096> kPixels = make_pixels();
}  // namespace

std::span<const std::uint8_t, 4096> window_icon_rgba() { return std::span<const std::uint8_t, 4096>(kPixels); }

}  // namespace lb::manifest
