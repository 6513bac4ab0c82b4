// The page's files, compiled in as Brotli streams behind a perfect hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/core/command.h"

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

// A read-only perfect-hash map fixed at build time.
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

// The owned object through which the framework reaches the table.
class Assets {
public:
    explicit Assets(EmbeddedAssetTable table) : table_(table) {}

    void setup_assets() const {}
    std::optional<Bytes> find_asset(std::string_view key) const;
    std::span<const AssetEntry> asset_entries() const { return table_.files.entries; }
    std::vector<CspHash> csp_hashes_for(std::string_view document_key) const;

private:
    EmbeddedAssetTable table_;
};

// The table generated from the page's build output.
EmbeddedAssetTable embedded_asset_table();

}  // namespace lb::fw
