// The page's files, compiled in as Brotli streams behind a perfect hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/core/bytes.h"

namespace lb::fw {

struct AssetEntry {
    std::string_view key;                    // "/index.html"
    std::span<const std::uint8_t> compressed; // one Brotli stream
};

enum class CspHashKind : std::uint64_t { script = 0, style = 1 };

struct CspHash {
    CspHashKind kind;
    std::string_view text;                   // "'sha256-…'", 53 characters
};

struct DisplacementPair {
    std::uint32_t d1;
    std::uint32_t d2;
};

// A read-only perfect-hash map fixed at build time (see perfect_hash.h): the
// key hashes with `seed` to (g, f1, f2); the pair at g mod the pair count
// gives the entry (d2 + f1 * d1 + f2) mod the entry count, which answers only
// if its key is the whole key. The generator keeps the entries in the order
// it was given.
template <class V>
struct PerfectHashMap {
    std::uint64_t seed;
    std::span<const DisplacementPair> displacements;
    std::span<const V> entries;
};

struct DocumentCspHashes {
    std::string_view key;
    std::span<const CspHash> hashes;
};

struct EmbeddedAssetTable {
    PerfectHashMap<AssetEntry> files;
    std::span<const CspHash> global_csp_hashes;
    PerfectHashMap<DocumentCspHashes> document_csp_hashes;
};

// The owned object through which the framework reaches the table. The table
// is immutable: every operation may run on any thread, also at once.
class Assets {
public:
    explicit Assets(EmbeddedAssetTable table) : table_(table) {}

    // The entry whose key is exactly `key` (no case folding, no "/" added),
    // decompressed anew into a buffer of its own; none for a missing key or
    // a stream that does not decode. Nothing is cached.
    std::optional<Bytes> find_asset(std::string_view key) const;
    // The stored streams, compressed, in table order.
    std::span<const AssetEntry> asset_entries() const { return table_.files.entries; }

private:
    EmbeddedAssetTable table_;
};

// The table generated from the page's build output.
EmbeddedAssetTable embedded_asset_table();

}  // namespace lb::fw
