// The hash behind the compiled-in maps. The generator and the lookup must
// agree on every bit of it, so both include this header and nothing else
// decides how a key is hashed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/assets/asset_table.h"

namespace lb::fw::perfect_hash {

// The three numbers a key hashes to: g picks the displacement pair, f1 and f2
// feed the entry position.
struct KeyHash {
    std::uint32_t g;
    std::uint32_t f1;
    std::uint32_t f2;
};

constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Bytes are read in little-endian groups of eight, so the result does not
// depend on the machine that runs the generator or the program.
constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
    std::uint64_t a = mix(seed ^ 0x9e3779b97f4a7c15ULL) ^ key.size();
    std::uint64_t b = mix(seed + 0x632be59bd9b4e019ULL) ^ (key.size() << 32);
    std::size_t i = 0;
    while (i < key.size()) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < 8 && i < key.size(); ++k, ++i)
            word |= std::uint64_t(static_cast<unsigned char>(key[i])) << (8 * k);
        a = mix(a ^ word);
        b = mix(b + word) ^ a;
    }
    a = mix(a ^ (b >> 17));
    b = mix(b ^ a);
    return KeyHash{std::uint32_t(a >> 32), std::uint32_t(a), std::uint32_t(b)};
}

// (d2 + f1 * d1 + f2) mod n, without overflowing 64 bits.
constexpr std::size_t entry_position(const KeyHash& h, DisplacementPair d, std::size_t n) {
    const std::uint64_t m = n;
    const std::uint64_t product = (std::uint64_t(h.f1) % m) * (std::uint64_t(d.d1) % m) % m;
    return std::size_t((std::uint64_t(d.d2) % m + product + std::uint64_t(h.f2) % m) % m);
}

// The one entry whose key equals `key` in length and bytes, or null.
template <class V>
const V* find(const PerfectHashMap<V>& map, std::string_view key) {
    if (map.entries.empty() || map.displacements.empty()) return nullptr;
    const KeyHash h = hash_key(key, map.seed);
    const DisplacementPair d = map.displacements[h.g % map.displacements.size()];
    const V& candidate = map.entries[entry_position(h, d, map.entries.size())];
    return candidate.key == key ? &candidate : nullptr;
}

}  // namespace lb::fw::perfect_hash
