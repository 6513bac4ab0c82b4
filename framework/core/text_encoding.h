// Text decoding shared by the bridge, asset serving and the file-system plugin.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace lb::fw {

// Undoes encodeURIComponent: every "%XY" becomes its byte; "+" stays "+".
// Fails on a "%" not followed by two hex digits.
Result<std::string> percent_decode(std::string_view text);

// Well-formed UTF-8 only: shortest forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// A-Z as a-z, every other byte as it is: header names and media types are
// compared so, whatever the process's locale.
std::string ascii_lower(std::string_view text);

}  // namespace lb::fw
