// The per-run key that the bridge script presents with every command: 16
// bytes from the OS random source, carried as 20 characters of Z85.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace lb::fw {

inline constexpr std::size_t kInvokeKeyBytes = 16;
inline constexpr std::size_t kInvokeKeyChars = 20;

// Z85 text of `bytes`, whose length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

Result<std::string> generate_invoke_key();

// Compares in time that depends only on the lengths, so a guessing page
// learns nothing from how fast it is refused.
bool invoke_keys_equal(std::string_view expected, std::string_view presented);

}  // namespace lb::fw
