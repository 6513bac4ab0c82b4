// The icon files the configuration names for the bundle, and the window icon
// as the built context carries it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "src/manifest/application_context.h"
#include "src/manifest/window_icon.h"
#include "tests/unit/icons/png_files.h"

namespace {

using lb::test::read_bytes;
using lb::test::source_dir;

using Bytes = std::vector<std::uint8_t>;

// Reads a 4-byte big-endian unsigned value at `at`. The caller must make sure at + 4 fits in the
// buffer.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// Same as be32 but little-endian, as the ico format stores its numbers.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
// A 2-byte little-endian read. The caller checks the bounds.
std::uint16_t le16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }

// Checks the IHDR fields for a square 8-bit RGBA image with the given side, then asks libpng to
// decode the whole file so that damaged image data also fails.
void expect_png_of_side(const Bytes& file, std::uint32_t side) {
    const auto header = lb::test::png_header(file);
    ASSERT_TRUE(header) << "not a PNG";
    EXPECT_EQ(header->width, side);
    EXPECT_EQ(header->height, side);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    const auto image = lb::test::decode_rgba(file);
    EXPECT_TRUE(image) << "does not decode";
}

// The icns container: its length covers the file exactly, its chunks tile it,
// and it holds an image (with mask where the format has one) at 16, 32, 48,
// 128 and 256 pixels.
void expect_icns(const Bytes& file) {
    // Eight bytes hold the "icns" magic and the big-endian total length, and that length must
    // equal the file size.
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
    ASSERT_EQ(be32(file, 4), file.size());
    std::set<std::string> types;
    std::size_t at = 8;
    // Each chunk starts with a 4-byte type and a big-endian length that includes those 8 header
    // bytes. The loop stops once fewer than 8 bytes remain.
    while (at + 8 <= file.size()) {
        const std::uint32_t length = be32(file, at + 4);
        // A length under 8 would leave `at` in place or move it backwards, so the loop could never
        // end.
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, file.size()) << "chunk runs past the end";
        types.insert(std::string(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 4)));
        at += length;
    }
    // Leftover bytes too short for a chunk header leave `at` short of the size, so the chunks did
    // not tile the file.
    EXPECT_EQ(at, file.size());
    // png2icns of Debian 12 writes the 128 pixel image as it32 with a mask,
    // that of Debian 13 as a PNG in ic07.
    const bool png_128 = types.contains("ic07");
    // The type set must match exactly, so an extra size or a missing mask fails too.
    std::set<std::string> expected = {
        "is32", "s8mk",  // 16
        "il32", "l8mk",  // 32
        "ih32", "h8mk",  // 48
        "ic08",          // 256
    };
    if (png_128)
        expected.insert("ic07");
    else
        expected.insert({"it32", "t8mk"});
    EXPECT_EQ(types, expected);
}

// The ico file: the six group images, as PNG, in group order.
void expect_ico(const Bytes& file) {
    // The ico header is three little-endian words: reserved 0, type 1 for an icon, and the image
    // count.
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(le16(file, 0), 0);
    EXPECT_EQ(le16(file, 2), 1);
    const std::uint32_t sides[] = {32, 16, 24, 48, 64, 256};
    ASSERT_EQ(le16(file, 4), std::size(sides));
    // The directory of 16-byte entries follows the 6-byte header: 6 + 16 × 6 = 102 bytes must fit
    // before any entry is read.
    ASSERT_GE(file.size(), 6u + 16u * std::size(sides));
    for (std::size_t i = 0; i < std::size(sides); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const std::size_t entry = 6 + 16 * i;
        // Within an entry, the image's byte count is at +8 and its file offset at +12.
        const std::uint32_t bytes = le32(file, entry + 8);
        const std::uint32_t offset = le32(file, entry + 12);
        // Widened to size_t so that a large offset plus a large count cannot wrap around in 32
        // bits and slip past the check.
        ASSERT_LE(std::size_t{offset} + bytes, file.size());
        const Bytes image(file.begin() + offset, file.begin() + offset + bytes);
        expect_png_of_side(image, sides[i]);
        // The embedded image must be byte for byte the committed group PNG of that side, not just
        // a PNG of the right size.
        const auto group = read_bytes(source_dir() / "icons/group" / (std::to_string(sides[i]) + ".png"));
        ASSERT_TRUE(group);
        EXPECT_TRUE(image == *group) << "differs from the group's " << sides[i] << " pixel image";
    }
}

// Builds the application context once for all tests in the suite and keeps it in a static pointer.
class BundleIcons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto context = lb::manifest::build_application_context(lb::fw::EmbeddedAssetTable{});
        // If the build fails, the ASSERT returns early and context_ stays null, so each test
        // checks context_ before using it.
        ASSERT_TRUE(context) << "the context does not build: " << context.error().message;
        context_ = new lb::fw::ApplicationContext(std::move(context).value());
    }
    // Deletes the shared context after the last test of the suite.
    static void TearDownTestSuite() {
        delete context_;
        context_ = nullptr;
    }
    static lb::fw::ApplicationContext* context_;
};
lb::fw::ApplicationContext* BundleIcons::context_ = nullptr;

// The configured list must hold these five paths in this order, and each file must pass the check
// for its format.
TEST_F(BundleIcons, FilesExistAtTheConfiguredPathsWithTheSizesTheirNamesSay) {
    ASSERT_TRUE(context_);
    struct Row {
        const char* path;
        std::function<void(const Bytes&)> check;
    };
    const std::vector<Row> rows = {
        {"icons/32x32.png", [](const Bytes& f) { expect_png_of_side(f, 32); }},
        {"icons/128x128.png", [](const Bytes& f) { expect_png_of_side(f, 128); }},
        {"icons/128x128@2x.png", [](const Bytes& f) { expect_png_of_side(f, 256); }},
        {"icons/icon.icns", expect_icns},
        {"icons/icon.ico", expect_ico},
    };
    const auto& configured = context_->config.bundle.bundleIcons;
    // Checked first so that indexing rows by the configured positions cannot run past either list.
    ASSERT_EQ(configured.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(configured[i], rows[i].path) << "bundle icon " << i;
        // Paths are relative to the configuration's folder, the repository's top.
        const auto file = read_bytes(source_dir() / configured[i]);
        ASSERT_TRUE(file) << "no file at " << configured[i];
        rows[i].check(*file);
    }
}

// The icon must be 32×32 with 32 × 32 × 4 = 4096 RGBA bytes. Its data pointer must be the
// compiled-in array itself, which a copied buffer would not share.
TEST_F(BundleIcons, ContextBorrowsTheCompiledInWindowIcon) {
    ASSERT_TRUE(context_);
    ASSERT_TRUE(context_->default_window_icon);
    const auto& icon = *context_->default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba.data(), lb::manifest::window_icon_rgba().data()) << "the context holds a copy";
}

}  // namespace
