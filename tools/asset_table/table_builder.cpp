#include "tools/asset_table/table_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "framework/assets/perfect_hash.h"

namespace lb::tools {

namespace fs = std::filesystem;
using fw::make_error;

fw::Result<std::vector<PageFile>> read_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return make_error("page folder " + folder.string() + " does not exist or is not a folder");

    std::vector<PageFile> files;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return make_error("cannot list " + folder.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return make_error("cannot list " + folder.string() + ": " + ec.message());
        if (it->is_directory(ec)) continue;
        if (!it->is_regular_file(ec))
            return make_error(it->path().string() + " is neither a file nor a folder");

        std::ifstream in(it->path(), std::ios::binary);
        fw::Bytes contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return make_error("cannot read " + it->path().string());
        files.push_back({"/" + it->path().lexically_relative(folder).generic_string(),
                         std::move(contents)});
    }
    std::sort(files.begin(), files.end(),
              [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
    return files;
}

fw::Result<std::vector<PageFile>> order_page_files(std::vector<PageFile> files) {
    // Fixed names first; the bundler's hashed names are found by extension.
    struct Slot {
        std::string_view what;
        std::string_view key;        // exact key, or empty to match by extension
        std::string_view extension;
    };
    static constexpr std::array<Slot, 5> slots{{
        {"icon sprite", "/icons.svg", ""},
        {"document", "/index.html", ""},
        {"page icon", "/favicon.svg", ""},
        {"script", "", ".js"},
        {"style sheet", "", ".css"},
    }};
    auto fits = [](const Slot& slot, std::string_view key) {
        if (!slot.key.empty()) return key == slot.key;
        constexpr std::string_view dir = "/assets/";
        return key.starts_with(dir) && key.ends_with(slot.extension) &&
               key.size() > dir.size() + slot.extension.size() &&
               key.find('/', dir.size()) == std::string_view::npos;
    };

    std::vector<std::vector<std::size_t>> found(slots.size());
    std::vector<std::string> unexpected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool placed = false;
        for (std::size_t s = 0; s < slots.size() && !placed; ++s)
            if (fits(slots[s], files[i].key)) found[s].push_back(i), placed = true;
        if (!placed) unexpected.push_back(files[i].key);
    }

    std::string problems;
    for (std::size_t s = 0; s < slots.size(); ++s) {
        const std::string where = slots[s].key.empty()
                                      ? "a \"" + std::string(slots[s].extension) + "\" file in /assets/"
                                      : std::string(slots[s].key);
        if (found[s].empty())
            problems += "\n  missing the " + std::string(slots[s].what) + " (" + where + ")";
        else if (found[s].size() > 1)
            for (std::size_t i : found[s])
                unexpected.push_back(files[i].key);
    }
    for (const std::string& key : unexpected) problems += "\n  unexpected file " + key;
    if (!problems.empty())
        return make_error("the page folder must hold exactly the icon sprite, the document, "
                          "the page icon, one script and one style sheet:" + problems);

    std::vector<PageFile> ordered;
    for (const auto& indices : found) ordered.push_back(std::move(files[indices.front()]));
    return ordered;
}

namespace {

// Seeds are tried in a fixed sequence so that a build is reproducible.
std::uint64_t candidate_seed(std::uint64_t attempt) {
    return fw::perfect_hash::mix(attempt + 0x4c756d6574746142ULL);
}

// Finds (d1, d2) that send every key of one bucket to its own index, or
// nothing. d2 follows from d1 and the bucket's first key.
std::optional<fw::DisplacementPair> place_bucket(const std::vector<std::size_t>& bucket,
                                                 const std::vector<fw::perfect_hash::KeyHash>& hashes,
                                                 std::size_t n) {
    const std::uint64_t m = n;
    const auto& first = hashes[bucket.front()];
    for (std::uint64_t d1 = 0; d1 < m; ++d1) {
        const std::uint64_t moved = (first.f1 % m) * d1 % m + first.f2 % m;
        const std::uint64_t d2 = (bucket.front() % m + m - moved % m) % m;
        const fw::DisplacementPair pair{std::uint32_t(d1), std::uint32_t(d2)};
        const bool all = std::all_of(bucket.begin() + 1, bucket.end(), [&](std::size_t i) {
            return fw::perfect_hash::entry_position(hashes[i], pair, n) == i;
        });
        if (all) return pair;
    }
    return std::nullopt;
}

}  // namespace

fw::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
    const std::size_t n = keys.size();
    if (std::set<std::string>(keys.begin(), keys.end()).size() != n)
        return make_error("two files share one key");
    if (n == 0) return PerfectHash{};
    if (n > 0xFFFFFFFFu) return make_error("too many files for one table");

    // One pair per five keys to start with; fewer keys per pair make buckets
    // easier to place in order, so the pair count grows when seeds run out.
    constexpr std::uint64_t seeds_per_size = 4096;
    std::uint64_t attempt = 0;
    for (std::size_t pairs = (n + 4) / 5; pairs <= 64 * n * n; pairs *= 2) {
        for (std::uint64_t tried = 0; tried < seeds_per_size; ++tried) {
            const std::uint64_t seed = candidate_seed(attempt++);
            std::vector<fw::perfect_hash::KeyHash> hashes;
            hashes.reserve(n);
            for (const std::string& key : keys) hashes.push_back(fw::perfect_hash::hash_key(key, seed));

            std::vector<std::vector<std::size_t>> buckets(pairs);
            for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pairs].push_back(i);
            std::vector<std::size_t> order(pairs);
            for (std::size_t b = 0; b < pairs; ++b) order[b] = b;
            // Largest buckets first: they are the ones that fail.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return buckets[a].size() > buckets[b].size();
            });

            PerfectHash result{seed, std::vector<fw::DisplacementPair>(pairs, {0, 0})};
            bool placed_all = true;
            for (std::size_t b : order) {
                if (buckets[b].empty()) break;
                std::optional<fw::DisplacementPair> pair = place_bucket(buckets[b], hashes, n);
                if (!pair) { placed_all = false; break; }
                result.displacements[b] = *pair;
            }
            if (placed_all) return result;
        }
    }
    return make_error("found no perfect hash for " + std::to_string(n) + " keys");
}

fw::Bytes compress(const fw::Bytes& contents) {
    std::size_t size = BrotliEncoderMaxCompressedSize(contents.size());
    if (size == 0) size = contents.size() + 1024;  // "too large to tell": not our sizes
    fw::Bytes out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               contents.size(), contents.data(), &size, out.data()))
        std::abort();  // only when the output does not fit, which the bound rules out
    out.resize(size);
    return out;
}

std::string csp_source_hash(const fw::Bytes& contents) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (!EVP_Digest(contents.data(), contents.size(), digest.data(), &digest_size, EVP_sha256(), nullptr))
        std::abort();
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
    const int length = EVP_EncodeBlock(base64.data(), digest.data(), int(digest_size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), std::size_t(length)) + "'";
}

fw::Result<GeneratedTable> generate_table(const std::vector<PageFile>& files, std::string_view script_key) {
    std::vector<std::string> keys;
    for (const PageFile& file : files) keys.push_back(file.key);
    LB_TRY(PerfectHash hash, build_perfect_hash(keys));

    GeneratedTable table;
    table.hash = std::move(hash);
    for (const PageFile& file : files) {
        table.entries.push_back({file.key, compress(file.contents), file.contents.size()});
        if (!script_key.empty() && file.key == script_key)
            table.global_csp_hashes.push_back({fw::CspHashKind::script, csp_source_hash(file.contents)});
    }
    if (!script_key.empty() && table.global_csp_hashes.empty())
        return make_error("no file " + std::string(script_key) + " to hash");
    return table;
}

fw::EmbeddedAssetTable view_table(const GeneratedTable& generated, TableView& storage) {
    storage.entries.clear();
    storage.global_csp_hashes.clear();
    for (const GeneratedEntry& entry : generated.entries)
        storage.entries.push_back({entry.key, entry.compressed});
    for (const GeneratedCspHash& hash : generated.global_csp_hashes)
        storage.global_csp_hashes.push_back({hash.kind, hash.text});
    return fw::EmbeddedAssetTable{
        fw::PerfectHashMap<fw::AssetEntry>{generated.hash.seed, generated.hash.displacements, storage.entries},
        storage.global_csp_hashes,
        fw::PerfectHashMap<fw::DocumentCspHashes>{0, {}, {}},
    };
}

fw::Result<void> verify_table(const GeneratedTable& generated, const std::vector<PageFile>& files) {
    TableView storage;
    const fw::Assets assets(view_table(generated, storage));
    if (assets.asset_entries().size() != files.size())
        return make_error("the table holds " + std::to_string(assets.asset_entries().size()) +
                          " entries for " + std::to_string(files.size()) + " files");
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (assets.asset_entries()[i].key != files[i].key)
            return make_error("entry " + std::to_string(i) + " is not " + files[i].key);
        const std::optional<fw::Bytes> found = assets.find_asset(files[i].key);
        if (!found) return make_error("the table does not find " + files[i].key);
        if (*found != files[i].contents)
            return make_error("the table gives other bytes for " + files[i].key);
    }
    return {};
}

namespace {

// A C++ string literal holding exactly `text`: octal escapes have at most
// three digits, so they cannot swallow the characters after them.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void emit_bytes(std::ostringstream& out, const fw::Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
        out << hex;
    }
    out << "\n";
}

}  // namespace

std::string emit_source(const GeneratedTable& generated) {
    std::ostringstream out;
    out << "// Written by tools/asset_table from the page's build output; do not edit.\n"
           "#include \"framework/assets/asset_table.h\"\n\n"
           "namespace lb::fw {\n\nnamespace {\n\n";

    for (std::size_t i = 0; i < generated.entries.size(); ++i) {
        const GeneratedEntry& entry = generated.entries[i];
        out << "// " << literal(entry.key) << ": " << entry.original_size << " bytes, "
            << entry.compressed.size() << " stored\n"
            << "constexpr std::uint8_t file_" << i << "[] = {";
        emit_bytes(out, entry.compressed);
        out << "};\n\n";
    }

    const bool has_entries = !generated.entries.empty();
    if (has_entries) {
        out << "constexpr AssetEntry entries[] = {\n";
        for (std::size_t i = 0; i < generated.entries.size(); ++i)
            out << "    {std::string_view(" << literal(generated.entries[i].key) << ", "
                << generated.entries[i].key.size() << "), file_" << i << "},\n";
        out << "};\n\nconstexpr DisplacementPair displacements[] = {\n";
        for (const fw::DisplacementPair& d : generated.hash.displacements)
            out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
        out << "};\n\n";
    }
    if (!generated.global_csp_hashes.empty()) {
        out << "constexpr CspHash global_csp_hashes[] = {\n";
        for (const GeneratedCspHash& hash : generated.global_csp_hashes)
            out << "    {CspHashKind::" << (hash.kind == fw::CspHashKind::script ? "script" : "style")
                << ", " << literal(hash.text) << "},\n";
        out << "};\n\n";
    }

    out << "}  // namespace\n\n"
           "EmbeddedAssetTable embedded_asset_table() {\n"
           "    return EmbeddedAssetTable{\n"
        << "        PerfectHashMap<AssetEntry>{" << generated.hash.seed << "ull, "
        << (has_entries ? "displacements, entries" : "{}, {}") << "},\n"
        << "        " << (generated.global_csp_hashes.empty() ? "{}" : "global_csp_hashes") << ",\n"
        << "        PerfectHashMap<DocumentCspHashes>{0, {}, {}},\n"
           "    };\n"
           "}\n\n"
           "}  // namespace lb::fw\n";
    return out.str();
}

}  // namespace lb::tools
