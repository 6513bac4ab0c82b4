/*
 * Draws the per-run key from the kernel's random source, encodes it as Z85 text, and compares a
 * presented key against the expected one without stopping at the first differing character.
 */
#include "framework/host/invoke_key.h"

#include <cerrno>

#include <sys/random.h>

namespace lb::fw {
namespace {
constexpr char kZ85Alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0)
        return make_error("Z85 needs a multiple of 4 bytes, got " + std::to_string(bytes.size()));
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Each group of four bytes is read big-endian: for example, 00 00 00 55 gives 85, which
        // becomes the digits 0,0,0,1,0, or "00010".
        std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                              (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
        char group[5];
        // Filled from the right, so the least significant base-85 digit comes last; five digits
        // suffice because 85^5 exceeds 2^32.
        for (int k = 4; k >= 0; --k) {
            group[k] = kZ85Alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

Result<std::string> generate_invoke_key() {
    std::uint8_t bytes[kInvokeKeyBytes];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked, so the next call continues from where the
        // last one stopped; a call interrupted by a signal is retried.
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return system_error(errno).led_by("cannot read the OS random source: ");
        }
        filled += static_cast<std::size_t>(got);
    }
    return z85_encode(bytes);
}

bool invoke_keys_equal(std::string_view expected, std::string_view presented) {
    if (expected.size() != presented.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    return diff == 0;
}

}  // namespace lb::fw
