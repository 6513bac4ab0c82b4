// How a request path becomes a table key, a body and a content type.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/assets/asset_serving.h"
#include "test_support.h"
#include "tools/asset_table/table_builder.h"

namespace lb {
namespace {

using test::bytes_of;

// A site with a document in a sub-folder, pages without their extension
// and names that need escapes.
struct Site {
    // Every body is "contents of " plus its key, so the serving test can tell from the body which
    // entry answered.
    explicit Site(std::vector<std::string> keys) {
        std::vector<tools::PageFile> files;
        for (const std::string& key : keys) files.push_back({key, bytes_of("contents of " + key)});
        auto table = tools::generate_table(files);
        // Constructors cannot use gtest's fatal assertions to stop a test, so a table that will
        // not build ends the run.
        if (!table) std::abort();
        generated = std::move(table).value();
    }
    // The Assets returned below view `generated` through `storage`, so the site is not copied.
    Site(const Site&) = delete;
    fw::Assets assets() { return fw::Assets(tools::view_table(generated, storage)); }

    tools::GeneratedTable generated;
    tools::TableView storage;
};

const std::vector<std::string> kSiteKeys{
    "/index.html", "/about.html", "/docs/index.html", "/assets/app.js", "/style.css", "/icon.svg",
    "/data.bin", "/a b.txt", "/\xC3\xBC.svg", "/100%.txt", "/plain", "/guide.html", "/guide/index.html",
};

struct ServeCase {
    std::string name;
    std::string request;
    // An empty key means serve_asset must refuse with "not found" instead of falling back to the
    // document.
    std::string key;           // the entry that answers; empty: not found
    std::string content_type;
};
void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.name; }

std::vector<ServeCase> serve_cases() {
    return {
        {"root", "/", "/index.html", "text/html"},
        {"empty_path", "", "/index.html", "text/html"},
        {"document", "/index.html", "/index.html", "text/html"},
        {"no_leading_slash", "index.html", "/index.html", "text/html"},
        {"script", "/assets/app.js", "/assets/app.js", "text/javascript"},
        {"style_sheet", "/style.css", "/style.css", "text/css"},
        {"svg", "/icon.svg", "/icon.svg", "image/svg+xml"},
        {"other_extension", "/data.bin", "/data.bin", "application/octet-stream"},
        {"no_extension", "/plain", "/plain", "application/octet-stream"},
        {"page_without_html", "/about", "/about.html", "text/html"},
        {"page_with_trailing_slash", "/about/", "/about.html", "text/html"},
        {"folder_document", "/docs", "/docs/index.html", "text/html"},
        {"folder_with_trailing_slash", "/docs/", "/docs/index.html", "text/html"},
        {"page_before_folder_document", "/guide", "/guide.html", "text/html"},
        {"folder_document_by_its_path", "/guide/index.html", "/guide/index.html", "text/html"},
        {"only_one_slash_dropped", "/assets/app.js//", "/index.html", "text/html"},
        {"unknown_path_gets_the_document", "/missing/page", "/index.html", "text/html"},
        {"unknown_file_gets_the_document", "/assets/gone.js", "/index.html", "text/html"},
        {"wrong_case_gets_the_document", "/STYLE.CSS", "/index.html", "text/html"},
        {"escaped_space", "/a%20b.txt", "/a b.txt", "application/octet-stream"},
        {"escaped_utf8", "/%C3%BC.svg", "/\xC3\xBC.svg", "image/svg+xml"},
        {"lower_case_hex", "/%c3%bc.svg", "/\xC3\xBC.svg", "image/svg+xml"},
        {"escaped_percent", "/100%25.txt", "/100%.txt", "application/octet-stream"},
        {"escaped_slash", "/docs%2Findex.html", "/docs/index.html", "text/html"},
        {"escaped_trailing_slash_is_kept", "/about%2F", "/index.html", "text/html"},
        // Escapes that do not decode: refused outright, not the document.
        {"lone_percent", "/%", "", ""},
        {"one_hex_digit", "/%2", "", ""},
        {"percent_at_the_end", "/index.html%", "", ""},
        {"not_hex", "/%zz", "", ""},
        {"half_hex", "/%G0", "", ""},
        {"sign_is_not_hex", "/%+1", "", ""},
        {"cut_utf8", "/%C3", "", ""},
        {"not_utf8", "/%FF.svg", "", ""},
        {"overlong_utf8", "/%C0%AF", "", ""},
        {"surrogate", "/%ED%A0%80", "", ""},
        {"past_unicode", "/%F4%90%80%80", "", ""},
    };
}

class Serve : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serve, FollowsTheLookupOrder) {
    Site site(kSiteKeys);
    const auto served = fw::serve_asset(site.assets(), GetParam().request);
    if (GetParam().key.empty()) {
        // Printing the served key shows which entry wrongly answered a request that should be
        // refused.
        ASSERT_FALSE(served) << "served " << served.value().key;
        EXPECT_NE(served.error().message.find("not found"), std::string::npos);
        return;
    }
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(served.value().key, GetParam().key);
    EXPECT_EQ(served.value().body, bytes_of("contents of " + GetParam().key));
    EXPECT_EQ(served.value().content_type, GetParam().content_type);
}

INSTANTIATE_TEST_SUITE_P(Requests, Serve, ::testing::ValuesIn(serve_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Serve, TriesTheKeysInOrder) {
    using Keys = std::vector<std::string>;
    // One trailing slash is dropped, then the bare path, the .html page, the folder document and
    // finally "/index.html" are tried in that order.
    EXPECT_EQ(fw::asset_lookup_keys("/about"), (Keys{"/about", "/about.html", "/about/index.html", "/index.html"}));
    EXPECT_EQ(fw::asset_lookup_keys("/about/"), (Keys{"/about", "/about.html", "/about/index.html", "/index.html"}));
    // An empty path is taken as "/index.html", so its page and folder candidates are built from
    // that name.
    EXPECT_EQ(fw::asset_lookup_keys(""),
              (Keys{"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}));
    // An undecodable escape yields no candidates, which serve_asset reports as not found.
    EXPECT_EQ(fw::asset_lookup_keys("/%zz"), Keys{});
}

TEST(Serve, WithoutADocumentAnUnknownPathIsNotFound) {
    // Without "/index.html" the last fallback finds nothing, so only exact files are served.
    Site site({"/assets/app.js", "/style.css"});
    EXPECT_FALSE(fw::serve_asset(site.assets(), "/"));
    EXPECT_FALSE(fw::serve_asset(site.assets(), "/missing"));
    EXPECT_TRUE(fw::serve_asset(site.assets(), "/style.css"));
}

TEST(Serve, TheEmbeddedPageIsServedFromItsRoot) {
    const fw::Assets assets(fw::embedded_asset_table());
    const auto root = fw::serve_asset(assets, "/");
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(root.value().key, "/index.html");
    EXPECT_EQ(root.value().body, *assets.find_asset("/index.html"));
    // Every embedded key is served as itself, so no earlier candidate in the lookup order shadows
    // it.
    for (const fw::AssetEntry& entry : assets.asset_entries()) {
        const auto served = fw::serve_asset(assets, entry.key);
        ASSERT_TRUE(served) << entry.key;
        EXPECT_EQ(served.value().key, entry.key);
    }
}

}  // namespace
}  // namespace lb
