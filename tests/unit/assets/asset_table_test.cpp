// The four operations of the compiled-in table, on the real embedded table
// and on small tables built here.
#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "framework/assets/asset_table.h"
#include "test_support.h"
#include "tools/asset_table/table_builder.h"

namespace lb {
namespace {

using test::bytes_of;

// Built once on first call and shared by every test below; the function-local static is
// initialised by the first caller only, so later calls, including those from the threads in the
// concurrency test, reuse the same object.
const fw::Assets& embedded() {
    static const fw::Assets assets(fw::embedded_asset_table());
    return assets;
}

// Index 3 is the script's slot in the fixed table order checked by the first test, so the script
// is reached without knowing the hashed file name the bundler gave it.
std::string script_key() { return std::string(embedded().asset_entries()[3].key); }

TEST(EmbeddedTable, HoldsTheFivePageFilesInTableOrder) {
    const auto entries = embedded().asset_entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].key, "/icons.svg");
    EXPECT_EQ(entries[1].key, "/index.html");
    EXPECT_EQ(entries[2].key, "/favicon.svg");
    // The script and style sheet names carry a bundler hash, so only their folder and extension
    // are pinned; the streamed key shows which name broke the check.
    EXPECT_TRUE(entries[3].key.starts_with("/assets/") && entries[3].key.ends_with(".js")) << entries[3].key;
    EXPECT_TRUE(entries[4].key.starts_with("/assets/") && entries[4].key.ends_with(".css")) << entries[4].key;
    // Five keys fit under a single displacement pair, matching the generator test that builds a
    // hash from the same five page keys.
    EXPECT_EQ(fw::embedded_asset_table().files.displacements.size(), 1u);
}

TEST(EmbeddedTable, GivesTheBytesOfTheFolderItWasMadeFrom) {
    for (const fw::AssetEntry& entry : embedded().asset_entries()) {
        // The folder named by the build macro is the source the table was generated from, so each
        // decompressed entry must equal the file on disk byte for byte.
        const auto file = test::read_file(std::string(LB_EMBEDDED_PAGE_DIR) + std::string(entry.key));
        ASSERT_FALSE(file.empty()) << entry.key;
        const auto found = embedded().find_asset(entry.key);
        ASSERT_TRUE(found) << entry.key;
        EXPECT_EQ(*found, file) << entry.key;
        // Stored compressed: the entry is not the file itself.
        EXPECT_NE(fw::Bytes(entry.compressed.begin(), entry.compressed.end()), file) << entry.key;
    }
}

// One lookup probe: the key to ask for and whether the embedded table must answer it; `name`
// becomes the test's suffix.
struct LookupCase {
    std::string name;
    std::string key;
    bool found;
};
// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

std::vector<LookupCase> lookup_cases() {
    return {
        {"exact_document_key", "/index.html", true},
        {"exact_icon_key", "/favicon.svg", true},
        {"no_leading_slash", "index.html", false},
        {"capital_letters", "/INDEX.HTML", false},
        {"one_capital_letter", "/Index.html", false},
        {"root", "/", false},
        {"empty", "", false},
        {"trailing_slash", "/index.html/", false},
        {"double_leading_slash", "//index.html", false},
        {"prefix_of_a_key", "/index.htm", false},
        {"key_plus_suffix", "/index.html.br", false},
        {"trailing_nul", std::string("/index.html\0", 12), false},
        {"dot_segment", "/./index.html", false},
        {"escaped", "/index%2Ehtml", false},
    };
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

// Every near miss must be refused, so matching can be neither by prefix, case-insensitive nor
// normalised; the trailing_nul key is 12 chars with an embedded NUL, which a comparison stopping
// at the first NUL would accept.
TEST_P(Lookup, MatchesTheWholeKeyExactly) {
    EXPECT_EQ(embedded().find_asset(GetParam().key).has_value(), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Keys, Lookup, ::testing::ValuesIn(lookup_cases()),
                         [](const auto& info) { return info.param.name; });

// SHA-256 through OpenSSL's streaming digest and a Base64 written here, so
// that the check shares nothing with the generator's own hashing.
std::string independent_csp_hash(const fw::Bytes& data) {
    // Digest context from OpenSSL, freed below once the final digest is written.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // Feeding 1000-byte pieces exercises the streaming path; `min` trims the last piece, e.g. 2500
    // bytes go in as 1000, 1000, 500, and empty input makes no update call at all.
    for (std::size_t i = 0; i < data.size(); i += 1000)
        EVP_DigestUpdate(ctx, data.data() + i, std::min<std::size_t>(1000, data.size() - i));
    EVP_DigestFinal_ex(ctx, digest.data(), &size);
    EVP_MD_CTX_free(ctx);

    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // 32 digest bytes form ten full 3-byte groups plus one 2-byte group (i = 30), so 40 + 4 = 44
    // characters with a single '=' from the missing third byte.
    for (std::size_t i = 0; i < digest.size(); i += 3) {
        // Packs up to three bytes into 24 bits, big end first; bytes past the digest count as zero
        // so the last group still yields four 6-bit indices.
        const std::uint32_t n = digest[i] << 16 | (i + 1 < digest.size() ? digest[i + 1] << 8 : 0) |
                                (i + 2 < digest.size() ? digest[i + 2] : 0);
        b64 += alphabet[n >> 18 & 63];
        b64 += alphabet[n >> 12 & 63];
        b64 += i + 1 < digest.size() ? alphabet[n >> 6 & 63] : '=';
        b64 += i + 2 < digest.size() ? alphabet[n & 63] : '=';
    }
    // The quoted source expression is 8 chars for "'sha256-", 44 of Base64 and 1 closing quote,
    // which is the 53 checked below.
    return "'sha256-" + b64 + "'";
}

// The build's hashes ride in the table; no served document carries a policy
// that would use them.
TEST(CspHashes, TheOneGlobalHashIsTheDigestOfTheDecompressedScript) {
    const auto script = embedded().find_asset(script_key());
    ASSERT_TRUE(script);
    const fw::EmbeddedAssetTable table = fw::embedded_asset_table();
    ASSERT_EQ(table.global_csp_hashes.size(), 1u);
    EXPECT_EQ(table.global_csp_hashes[0].kind, fw::CspHashKind::script);
    EXPECT_EQ(table.global_csp_hashes[0].text.size(), 53u);
    // Compared against the decompressed bytes, not the stored stream, since the hash must match
    // what a browser would receive.
    EXPECT_EQ(table.global_csp_hashes[0].text, independent_csp_hash(*script));
    EXPECT_TRUE(table.document_csp_hashes.entries.empty());
    EXPECT_TRUE(table.document_csp_hashes.displacements.empty());
}

// A one-entry table around any bytes: with one entry every hash lands on it.
struct OneEntryTable {
    // `stream_` is declared before `entry_`, so it is already initialised when the body points the
    // entry at it.
    explicit OneEntryTable(fw::Bytes stream) : stream_(std::move(stream)) {
        entry_[0] = {"/file", stream_};
    }
    // Copying is refused so the entry and the bytes it was set from always stay in the same
    // object.
    OneEntryTable(const OneEntryTable&) = delete;
    // Builds a fresh Assets per call over the members' storage, so the object must outlive what it
    // returns; the index and pair stay fixed because one entry is the only possible answer.
    fw::Assets assets() const { return fw::Assets(fw::EmbeddedAssetTable{{42, pairs_, entry_}, {}, {}}); }

private:
    fw::Bytes stream_;
    fw::AssetEntry entry_[1];
    fw::DisplacementPair pairs_[1] = {{0, 0}};
};

std::string sample_text() {
    std::string text;
    // The multiplier scrambles the line numbers so the text is not one repeating line, e.g. i = 1
    // gives 919 and i = 2 gives 838.
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    return text;
}

struct StreamCase {
    std::string name;
    // Turns the good compressed stream into a damaged one; captureless lambdas convert to this
    // plain function pointer.
    fw::Bytes (*make)(const fw::Bytes& good);
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> damaged_streams() {
    return {
        {"empty", [](const fw::Bytes&) { return fw::Bytes{}; }},
        {"first_half", [](const fw::Bytes& g) { return fw::Bytes(g.begin(), g.begin() + g.size() / 2); }},
        {"last_byte_missing", [](const fw::Bytes& g) { return fw::Bytes(g.begin(), g.end() - 1); }},
        {"bytes_after_the_end", [](const fw::Bytes& g) { auto b = g; b.push_back(0x3b); return b; }},
        {"two_streams", [](const fw::Bytes& g) { auto b = g; b.insert(b.end(), g.begin(), g.end()); return b; }},
        {"all_ones", [](const fw::Bytes& g) { return fw::Bytes(g.size(), 0xFF); }},
        {"plain_text", [](const fw::Bytes&) { return bytes_of("<!doctype html>"); }},
    };
}

class DamagedStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DamagedStream, GivesNone) {
    const fw::Bytes good = tools::compress(bytes_of(sample_text()));
    // First proves the undamaged stream decodes to the sample, so a later refusal can only come
    // from the damage.
    ASSERT_EQ(OneEntryTable(good).assets().find_asset("/file"), bytes_of(sample_text()));
    const OneEntryTable damaged(GetParam().make(good));
    EXPECT_FALSE(damaged.assets().find_asset("/file"));
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStream, ::testing::ValuesIn(damaged_streams()),
                         [](const auto& info) { return info.param.name; });

TEST(FindAsset, GrowsWellPastTheStoredSize) {
    // 3 << 20 is 3,145,728 bytes of one letter, which compresses to under 1000 bytes, so the
    // decoder must grow its output over 3000-fold past the stored size.
    const std::string big(3 << 20, 'a');
    const fw::Bytes stream = tools::compress(bytes_of(big));
    ASSERT_LT(stream.size(), 1000u);
    const auto found = OneEntryTable(stream).assets().find_asset("/file");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), big.size());
    EXPECT_TRUE(std::all_of(found->begin(), found->end(), [](std::uint8_t c) { return c == 'a'; }));
}

TEST(FindAsset, AnEmptyFileIsFoundAsNoBytes) {
    // A valid stream of zero bytes is found as an empty buffer, unlike the zero-length stream in
    // the damaged cases, which gives none.
    const auto found = OneEntryTable(tools::compress({})).assets().find_asset("/file");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
}

TEST(FindAsset, AnEmptyTableFindsNothing) {
    // A default table has no displacements and no entries, so lookup must refuse before any
    // indexing into them.
    const fw::Assets assets(fw::EmbeddedAssetTable{});
    EXPECT_FALSE(assets.find_asset("/index.html"));
    EXPECT_FALSE(assets.find_asset(""));
    EXPECT_TRUE(assets.asset_entries().empty());
}

TEST(FindAsset, ConcurrentCallsReturnEqualCompleteBytes) {
    const auto reference = embedded().find_asset(script_key());
    ASSERT_TRUE(reference);
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // One counter per thread, written only by that thread, so the counts need no locking and show
    // which thread saw a bad result.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop variable changes before the threads run.
        threads.emplace_back([&, t] {
            // Alternate keys so that calls on different entries interleave too.
            for (int r = 0; r < kRounds; ++r) {
                const auto script = embedded().find_asset(script_key());
                const auto document = embedded().find_asset("/index.html");
                // Any missing, differing or empty result counts; 8 threads × 40 rounds gives 320
                // calls on each key.
                if (!script || *script != *reference || !document || document->empty()) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

TEST(FindAsset, EachCallReturnsItsOwnBuffer) {
    auto first = embedded().find_asset("/index.html");
    ASSERT_TRUE(first && !first->empty());
    (*first)[0] ^= 0xFF;
    const auto second = embedded().find_asset("/index.html");
    ASSERT_TRUE(second);
    EXPECT_NE((*first)[0], (*second)[0]);
}

}  // namespace
}  // namespace lb
