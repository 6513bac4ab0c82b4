/*
 * Makes and recognises temporary names: the prefix, then 16 hex digits from a per-thread 64-bit
 * generator seeded from std::random_device, then ".tmp". with_random_name retries an attempt with
 * fresh names while it fails with EEXIST.
 */
#include "framework/plugins/temporary_names.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <random>

namespace lb::fw {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

}  // namespace

bool is_temporary_name(std::string_view name, std::string_view temporary_prefix) {
    // The length is checked first: the prefix "~" gives exactly 21 characters.
    if (name.size() != temporary_prefix.size() + kRandomDigits + kTemporarySuffix.size()) return false;
    if (name.substr(0, temporary_prefix.size()) != temporary_prefix) return false;
    if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
    for (const char c : name.substr(temporary_prefix.size(), kRandomDigits))
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

std::string random_temporary_name(std::string_view temporary_prefix) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char digits[kRandomDigits + 1];
    // %016llx pads with zeros, so every name has exactly 16 digits.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(temporary_prefix) + digits + std::string(kTemporarySuffix);
}

Result<void> with_random_name(std::string_view temporary_prefix,
                              const std::function<Result<void>(std::string name)>& attempt) {
    // Starting from EEXIST makes the loop run at least once; it stops on success, on any other
    // error, or after 16 tries.
    Result<void> tried = system_error(EEXIST);
    for (int tries = 0; tries < 16 && !tried && tried.error().error_number == EEXIST; ++tries)
        tried = attempt(random_temporary_name(temporary_prefix));
    return tried;
}

}  // namespace lb::fw
