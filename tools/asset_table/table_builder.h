// Turns the page's build output into the compiled-in asset table: reads the
// folder, puts the files in the table's order, compresses them, fixes the
// perfect hash and writes the C++ source that holds it all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/assets/asset_table.h"
#include "framework/core/result.h"

namespace lb::tools {

struct PageFile {
    std::string key;   // "/assets/index-a1b2.js"
    fw::Bytes contents;
};

// Every regular file under `folder`, keyed by its path relative to it with a
// leading "/", sorted by the bytes of the key.
fw::Result<std::vector<PageFile>> read_folder(const std::filesystem::path& folder);

// The page's five files in table order: icon sprite, document, page icon,
// script, style sheet. The script and style sheet are the one ".js" and the
// one ".css" directly under "/assets/", whatever hashed names they carry.
// Refuses a folder that lacks one of them or holds anything else.
fw::Result<std::vector<PageFile>> order_page_files(std::vector<PageFile> files);

// A perfect hash that keeps the given order: key i is found at entry i.
struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<fw::DisplacementPair> displacements;
};
fw::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

// One Brotli stream at the highest quality.
fw::Bytes compress(const fw::Bytes& contents);

// "'sha256-" + standard Base64 of the SHA-256 of `contents` + "'".
std::string csp_source_hash(const fw::Bytes& contents);

struct GeneratedEntry {
    std::string key;
    fw::Bytes compressed;
    std::size_t original_size = 0;
};

struct GeneratedCspHash {
    fw::CspHashKind kind;
    std::string text;
};

struct GeneratedTable {
    std::vector<GeneratedEntry> entries;   // in table order
    PerfectHash hash;
    std::vector<GeneratedCspHash> global_csp_hashes;
};

// Compresses `files` in the order given and hashes their keys. When
// `script_key` names one of them, its SHA-256 becomes the one global hash.
fw::Result<GeneratedTable> generate_table(const std::vector<PageFile>& files,
                                          std::string_view script_key = {});

// The table as the program sees it, borrowing from `generated` (which must
// outlive it) and from `storage`, which the call fills.
struct TableView {
    std::vector<fw::AssetEntry> entries;
    std::vector<fw::CspHash> global_csp_hashes;
};
fw::EmbeddedAssetTable view_table(const GeneratedTable& generated, TableView& storage);

// Decompresses every entry through the real lookup and compares it with the
// files it came from; the generator refuses to write a table that fails.
fw::Result<void> verify_table(const GeneratedTable& generated, const std::vector<PageFile>& files);

// C++ source defining lb::fw::embedded_asset_table().
std::string emit_source(const GeneratedTable& generated);

}  // namespace lb::tools
