// Raw bytes: request bodies, page files, file contents.
#pragma once

#include <cstdint>
#include <vector>

namespace lb::fw {

using Bytes = std::vector<std::uint8_t>;

}  // namespace lb::fw
