// The build-time generator: folders in, a table out that finds every file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "framework/assets/asset_table.h"
#include "test_support.h"
#include "tools/asset_table/table_builder.h"

namespace lb {
namespace {

using test::bytes_of;
using test::TempFolder;

struct FolderCase {
    std::string name;
    // Keys are relative paths; std::map iteration sorts them, which fixes the entry order the
    // tests expect.
    std::map<std::string, std::string> files;  // relative path -> contents
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

std::map<std::string, std::string> many_files() {
    std::map<std::string, std::string> files;
    // 60 small scripts, plus the document and one deep file, give 62 files, enough for a hash with
    // several displacement pairs.
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        files["assets/chunk-" + n + ".js"] = "export const n = " + n + ";\n";
    }
    files["index.html"] = "<!doctype html><title>many</title>";
    files["deep/er/still/file.txt"] = std::string(5000, 'x');
    return files;
}

// Keys that a naive hash sends to one slot: equal byte sums (anagrams),
// equal 31-multiplier string hashes ("Aa" and "BB" collide in it), keys
// that differ only past the first eight bytes, and keys that are prefixes
// of each other.
std::map<std::string, std::string> colliding_files() {
    return {
        {"ab.js", "1"}, {"ba.js", "2"},
        {"Aa", "3"}, {"BB", "4"}, {"AaBB", "5"}, {"BBAa", "6"}, {"AaAa", "7"}, {"BBBB", "8"},
        {"assets/long-name-0", "9"}, {"assets/long-name-1", "10"},
        {"a", "11"}, {"a.htm", "12"}, {"a.html", "13"}, {"a.html.br", "14"},
    };
}

std::vector<FolderCase> folder_cases() {
    return {
        {"empty", {}},
        {"one_file", {{"index.html", "<!doctype html><p>one</p>"}}},
        {"one_empty_file", {{"empty.txt", ""}}},
        {"many_files", many_files()},
        {"colliding_names", colliding_files()},
        {"non_ascii_and_spaces", {{"ünï code.svg", "<svg/>"}, {"a b/c d.css", "p{}"}}},
    };
}

// Each folder case runs through both tests below.
class GeneratorOnFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(GeneratorOnFolder, FindsEveryFileWithItsBytesAndNothingElse) {
    TempFolder folder;
    // Paths with folders are created by the helper, so "deep/er/still/file.txt" needs no setup.
    for (const auto& [path, contents] : GetParam().files) folder.write(path, contents);

    auto files = tools::read_folder(folder.path());
    ASSERT_TRUE(files) << files.error().message;
    ASSERT_EQ(files.value().size(), GetParam().files.size());

    auto generated = tools::generate_table(files.value());
    ASSERT_TRUE(generated) << generated.error().message;
    tools::TableView storage;
    // `storage` is declared before `assets` so it lives at least as long as the view built over
    // it.
    const fw::Assets assets(tools::view_table(generated.value(), storage));

    ASSERT_EQ(assets.asset_entries().size(), GetParam().files.size());
    std::size_t i = 0;
    for (const auto& [path, contents] : GetParam().files) {
        // The table's keys are the relative path with a leading slash.
        const std::string key = "/" + path;
        // Entries keep the order they were given in (sorted by key here).
        EXPECT_EQ(assets.asset_entries()[i++].key, key);
        const auto found = assets.find_asset(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(*found, bytes_of(contents)) << key;
        // A key with an extra byte and a key without its slash must both miss, so a hit is a
        // whole-key match only.
        EXPECT_FALSE(assets.find_asset(key + "x")) << key;
        EXPECT_FALSE(assets.find_asset(key.substr(1))) << key;
    }
    EXPECT_FALSE(assets.find_asset("/"));
    EXPECT_FALSE(assets.find_asset(""));
    EXPECT_FALSE(assets.find_asset("/not-there"));
}

TEST_P(GeneratorOnFolder, StoresEachFileAsExactlyOneBrotliStream) {
    TempFolder folder;
    for (const auto& [path, contents] : GetParam().files) folder.write(path, contents);
    auto files = tools::read_folder(folder.path());
    ASSERT_TRUE(files);
    auto generated = tools::generate_table(files.value());
    ASSERT_TRUE(generated);

    for (const tools::GeneratedEntry& entry : generated.value().entries) {
        // Dropping the slash maps the key back to its folder path; `at` throws on a key that was
        // not in the folder, failing the test.
        const std::string& contents = GetParam().files.at(entry.key.substr(1));
        EXPECT_EQ(entry.original_size, contents.size());
        // Decoded by libbrotli alone, with one byte of room to spare: a
        // stream that ends early or runs on would not give exactly the file.
        fw::Bytes out(contents.size() + 1);
        // Passed in as the buffer's room and set by the decoder to the bytes it wrote.
        std::size_t size = out.size();
        ASSERT_EQ(BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size, out.data()),
                  BROTLI_DECODER_RESULT_SUCCESS)
            << entry.key;
        // Trimmed to what was written so a stream that stops short shows up as a size mismatch in
        // the next check.
        out.resize(size);
        EXPECT_EQ(out, bytes_of(contents)) << entry.key;
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, GeneratorOnFolder, ::testing::ValuesIn(folder_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PerfectHash, KeepsTheOrderItIsGiven) {
    // Deliberately unsorted, so an entry order that followed the keys' sort order would fail.
    const std::vector<std::string> keys{"/z", "/a", "/m", "/b", "/y", "/c", "/x"};
    auto hash = tools::build_perfect_hash(keys);
    ASSERT_TRUE(hash) << hash.error().message;
    std::vector<tools::PageFile> files;
    // Each file's contents are its own key, so a misplaced entry would also carry wrong bytes.
    for (const std::string& key : keys) files.push_back({key, bytes_of(key)});
    auto generated = tools::generate_table(files);
    ASSERT_TRUE(generated);
    tools::TableView storage;
    const fw::Assets assets(tools::view_table(generated.value(), storage));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(assets.asset_entries()[i].key, keys[i]);
}

TEST(PerfectHash, FiveKeysNeedOneDisplacementPair) {
    auto hash = tools::build_perfect_hash(
        {"/icons.svg", "/index.html", "/favicon.svg", "/assets/index-a.js", "/assets/index-b.css"});
    ASSERT_TRUE(hash) << hash.error().message;
    EXPECT_EQ(hash.value().displacements.size(), 1u);
}

TEST(PerfectHash, RefusesTwoEqualKeys) {
    // The repeated key leaves no valid hash, and the error must say why.
    auto hash = tools::build_perfect_hash({"/a", "/b", "/a"});
    ASSERT_FALSE(hash);
    EXPECT_NE(hash.error().message.find("share one key"), std::string::npos);
}

TEST(ReadFolder, RefusesAFolderThatIsNotThere) {
    TempFolder folder;
    // "dist" does not exist inside a fresh folder; the message must name the path it could not
    // read.
    auto files = tools::read_folder(folder.path() / "dist");
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().message.find("dist"), std::string::npos);
}

// The page's layout: five files, in a fixed order, whatever the bundler
// names the script and the style sheet.
struct LayoutCase {
    std::string name;
    std::vector<std::string> paths;
    // Keys in the order the table must hold them; left empty when the layout must be refused.
    std::vector<std::string> expected_order;  // empty: must be refused
    std::string message_part;                 // what the refusal names
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kPage{"index.html", "favicon.svg", "icons.svg", "assets/index-Qx1.js",
                                     "assets/index-Zz9.css"};

// The full page minus the file named by `without`, plus `extra`; the empty default matches no page
// path, so nothing is dropped.
std::vector<std::string> page_with(std::vector<std::string> extra, std::string_view without = {}) {
    std::vector<std::string> paths;
    for (const std::string& p : kPage)
        if (p != without) paths.push_back(p);
    paths.insert(paths.end(), extra.begin(), extra.end());
    return paths;
}

std::vector<LayoutCase> layout_cases() {
    // The table order is sprite, document, icon, script, style sheet, not the order the files are
    // listed in.
    const std::vector<std::string> order{"/icons.svg", "/index.html", "/favicon.svg", "/assets/index-Qx1.js",
                                         "/assets/index-Zz9.css"};
    return {
        {"the_five_files", kPage, order, ""},
        {"other_hashed_names",
         {"index.html", "favicon.svg", "icons.svg", "assets/main-0.js", "assets/x.css"},
         {"/icons.svg", "/index.html", "/favicon.svg", "/assets/main-0.js", "/assets/x.css"}, ""},
        {"no_style_sheet", page_with({}, "assets/index-Zz9.css"), {}, "missing the style sheet"},
        {"no_script", page_with({}, "assets/index-Qx1.js"), {}, "missing the script"},
        {"no_document", page_with({}, "index.html"), {}, "missing the document"},
        {"no_page_icon", page_with({}, "favicon.svg"), {}, "missing the page icon"},
        {"no_icon_sprite", page_with({}, "icons.svg"), {}, "missing the icon sprite"},
        {"an_extra_file", page_with({"robots.txt"}), {}, "unexpected file /robots.txt"},
        {"a_stale_script", page_with({"assets/index-Old.js"}), {}, "unexpected file /assets/index-Old.js"},
        {"a_second_style_sheet", page_with({"assets/more.css"}), {}, "unexpected file /assets/more.css"},
        {"a_script_outside_assets",
         {"index.html", "favicon.svg", "icons.svg", "main.js", "assets/index-Zz9.css"}, {}, "missing the script"},
        {"a_script_in_a_sub_folder", page_with({"assets/sub/x.js"}), {}, "unexpected file /assets/sub/x.js"},
        {"a_file_named_only_by_extension", page_with({"assets/.js"}), {}, "unexpected file /assets/.js"},
        {"a_source_map", page_with({"assets/index-Qx1.js.map"}), {}, "unexpected file /assets/index-Qx1.js.map"},
    };
}

class PageLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PageLayout, OrdersThePageOrRefusesIt) {
    TempFolder folder;
    // Each file holds its own relative path as contents, so the ordering check can tell whether
    // bytes stayed with their key.
    for (const std::string& path : GetParam().paths) folder.write(path, path);
    auto files = tools::read_folder(folder.path());
    ASSERT_TRUE(files);
    // The file list is moved in; `files` is not used after this.
    auto ordered = tools::order_page_files(std::move(files).value());

    if (GetParam().expected_order.empty()) {
        ASSERT_FALSE(ordered) << "accepted a page it must refuse";
        // Only part of the message is pinned, the part naming what is missing or stray.
        EXPECT_NE(ordered.error().message.find(GetParam().message_part), std::string::npos)
            << ordered.error().message;
        return;
    }
    ASSERT_TRUE(ordered) << ordered.error().message;
    std::vector<std::string> keys;
    for (const tools::PageFile& f : ordered.value()) {
        keys.push_back(f.key);
        EXPECT_EQ(f.contents, bytes_of(f.key.substr(1))) << "contents moved with their key";
    }
    EXPECT_EQ(keys, GetParam().expected_order);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(CspSourceHash, QuotesTheBase64OfTheSha256) {
    // SHA-256 of "abc", the standard's own example.
    EXPECT_EQ(tools::csp_source_hash(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // The second expectation is the hash of empty input, which must still give a full quoted
    // expression.
    EXPECT_EQ(tools::csp_source_hash({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(CspSourceHash, GoesToTheScriptOnly) {
    std::vector<tools::PageFile> files{{"/index.html", bytes_of("<p>")}, {"/assets/a.js", bytes_of("1;")}};
    // The second argument names the script whose hash is recorded; naming a key absent from the
    // files is refused below.
    auto generated = tools::generate_table(files, "/assets/a.js");
    ASSERT_TRUE(generated);
    ASSERT_EQ(generated.value().global_csp_hashes.size(), 1u);
    EXPECT_EQ(generated.value().global_csp_hashes[0].kind, fw::CspHashKind::script);
    EXPECT_EQ(generated.value().global_csp_hashes[0].text, tools::csp_source_hash(bytes_of("1;")));
    EXPECT_FALSE(tools::generate_table(files, "/assets/missing.js"));
}

TEST(VerifyTable, CatchesATableThatGivesOtherBytes) {
    std::vector<tools::PageFile> files{{"/a", bytes_of("one")}, {"/b", bytes_of("two")}};
    auto generated = tools::generate_table(files);
    ASSERT_TRUE(generated);
    EXPECT_TRUE(tools::verify_table(generated.value(), files));

    auto swapped = generated.value();
    // Keys and hash stay intact while the bodies trade places, so only a check that decompresses
    // each entry and compares it with its file can catch it.
    std::swap(swapped.entries[0].compressed, swapped.entries[1].compressed);
    EXPECT_FALSE(tools::verify_table(swapped, files));
}

// The program the build runs: a page folder in, a source file or a clear
// refusal out.
struct ToolRun {
    int status;
    std::string errors;
};

ToolRun run_tool(const std::filesystem::path& page, const std::filesystem::path& output) {
    // The tool's error output goes to a file beside the output so the test can read it afterwards.
    const std::filesystem::path errors = output.string() + ".errors";
    // Each path is single-quoted for the shell the command runs in.
    const std::string command = std::string("'") + LB_ASSET_TABLE_TOOL + "' --page '" + page.string() +
                                "' --output '" + output.string() + "' 2>'" + errors.string() + "'";
    // The raw value from std::system; only zero versus non-zero is relied on.
    const int status = std::system(command.c_str());
    const fw::Bytes text = test::read_file(errors);
    return {status, std::string(text.begin(), text.end())};
}

TEST(GeneratorProgram, WritesTheTableForAPage) {
    TempFolder out;
    const auto source = out.path() / "embedded_assets.cpp";
    const ToolRun run = run_tool(LB_FIXTURE_PAGE_DIR, source);
    ASSERT_EQ(run.status, 0) << run.errors;
    const fw::Bytes text = test::read_file(source);
    const std::string code(text.begin(), text.end());
    EXPECT_NE(code.find("EmbeddedAssetTable embedded_asset_table()"), std::string::npos);
    // The fixture page's hashed script name must appear as a quoted key in the written source.
    EXPECT_NE(code.find("\"/assets/index-Fx7tQ2ab.js\""), std::string::npos);
    EXPECT_NE(code.find("CspHashKind::script, \"'sha256-"), std::string::npos);
}

TEST(GeneratorProgram, RefusesAFolderWithAStrayFileAndWritesNothing) {
    TempFolder page, out;
    // A copy of the valid fixture, so the only fault is the stale script added next.
    std::filesystem::copy(LB_FIXTURE_PAGE_DIR, page.path(), std::filesystem::copy_options::recursive);
    page.write("assets/index-Stale.js", "old");
    const auto source = out.path() / "embedded_assets.cpp";
    const ToolRun run = run_tool(page.path(), source);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("unexpected file /assets/index-Stale.js"), std::string::npos) << run.errors;
    // A refused page must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(GeneratorProgram, RefusesAMissingFolder) {
    TempFolder out;
    const ToolRun run = run_tool(out.path() / "dist", out.path() / "embedded_assets.cpp");
    EXPECT_NE(run.status, 0);
    // The tool must report the missing page folder on its error output and exit non-zero.
    EXPECT_NE(run.errors.find("does not exist"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace lb
