// The window icon: its compiled-in pixels, where they live, and the build-time
// generator that makes them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "src/manifest/window_icon.h"
#include "tests/unit/icons/png_files.h"

namespace {

using lb::test::decode_rgba;
using lb::test::png_header;
using lb::test::read_bytes;
using lb::test::source_dir;

// Index of the first differing byte, or -1.
long first_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Different sizes are reported as index 0, so any size mismatch fails the caller's check for
    // -1.
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return long(i);
    return -1;
}

// Decodes both committed PNGs with libpng and requires the compiled-in pixels to match each one
// byte for byte.
TEST(WindowIcon, PixelsAreTheIconGroupsImageDecoded) {
    // The group's 32×32 image and the bundle's 32x32.png must both decode to
    // exactly the compiled-in pixels.
    for (const char* file : {"icons/group/32.png", "icons/32x32.png"}) {
        SCOPED_TRACE(file);
        auto bytes = read_bytes(source_dir() / file);
        ASSERT_TRUE(bytes) << "missing";
        auto header = png_header(*bytes);
        ASSERT_TRUE(header);
        // The header must already be 8-bit RGBA, so the match cannot depend on a conversion done
        // while decoding.
        EXPECT_EQ(header->bit_depth, 8);
        EXPECT_EQ(header->colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        auto image = decode_rgba(*bytes);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, 32u);
        ASSERT_EQ(image->height, 32u);
        const auto compiled = lb::manifest::window_icon_rgba();
        const long at = first_difference(compiled, image->rgba);
        // Turns the byte index into pixel, column, row and channel. For example, at = 130 gives
        // pixel 32, which is x 0, y 1, channel 2 (blue).
        EXPECT_EQ(at, -1) << "first difference at pixel " << at / 4 << " (x " << (at / 4) % 32 << ", y "
                          << (at / 4) / 32 << "), channel " << at % 4;
    }
}

// The permissions of the mapping holding `address` ("r--p", "rw-p", ...).
std::string mapping_permissions(const void* address) {
    // Each line of /proc/self/maps begins "low-high perms …", with both addresses in hexadecimal.
    // The function returns the permissions of the first range containing the address, or "" if
    // none does.
    std::ifstream maps("/proc/self/maps");
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        const auto dash = range.find('-');
        const auto low = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto high = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The high address is exclusive, so an address exactly at `high` belongs to the next
        // mapping.
        if (where >= low && where < high) return perms;
    }
    return "";
}

// Two calls must return the same pointer, and that pointer must lie in a mapping that is readable
// but not writable.
TEST(WindowIcon, PixelsAreReadOnlyDataNeverCopied) {
    const auto first = lb::manifest::window_icon_rgba();
    const auto second = lb::manifest::window_icon_rgba();
    EXPECT_EQ(first.data(), second.data()) << "each call must hand out the same bytes";
    const std::string perms = mapping_permissions(first.data());
    // Four characters means a mapping was found. The "" returned when nothing matched fails here,
    // before the characters are indexed.
    ASSERT_EQ(perms.size(), 4u) << "pixels are in no mapping of the process";
    EXPECT_EQ(perms[0], 'r');
    // The second permission character is 'w' for a writable mapping, so '-' shows the pixels sit
    // in read-only memory.
    EXPECT_EQ(perms[1], '-') << "pixels live in writable memory (" << perms << ")";
}

// ---------------------------------------------------------------------------
// The generator, run as the build runs it.

struct RunResult {
    // Stays -1 when the generator did not exit normally, for example when a signal ended it.
    int exit_code = -1;
    std::string error_text;
};

class WindowIconGenerator : public ::testing::Test {
protected:
    // Each test gets a fresh directory named after the process id and the test name, so concurrent
    // runs and different tests do not share files. remove_all clears anything left over from an
    // earlier run.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("lb-window-icon-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    RunResult run(const std::filesystem::path& input, const std::filesystem::path& output) {
        const auto err = dir_ / "stderr.txt";
        // Each path is wrapped in single quotes for the shell, and the generator's stderr goes to
        // a file so that failing tests can show it.
        const std::string command = std::string("'") + LB_WINDOW_ICON_GEN + "' '" + input.string() + "' '" +
                                    output.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        RunResult r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // A missing stderr file leaves error_text empty instead of failing.
        if (auto text = read_bytes(err)) r.error_text.assign(text->begin(), text->end());
        return r;
    }

    std::filesystem::path dir_;
};

// The byte values of the generated array, in order.
std::vector<std::uint8_t> generated_bytes(const std::string& source) {
    // Takes the first '{' after the array's name and the first "};" after that. If the name is
    // missing, find returns npos, so `open` is npos too and the result is empty.
    const auto open = source.find('{', source.find("kWindowIconPixels"));
    const auto close = source.find("};", open);
    std::vector<std::uint8_t> out;
    if (open == std::string::npos || close == std::string::npos) return out;
    const std::string body = source.substr(open + 1, close - open - 1);
    // Only lowercase two-digit hex literals are collected, in the order they appear in the source.
    static const std::regex hex("0x([0-9a-f]{2})");
    for (std::sregex_iterator it(body.begin(), body.end(), hex), end; it != end; ++it)
        out.push_back(std::uint8_t(std::stoi((*it)[1].str(), nullptr, 16)));
    return out;
}

// The generator's array must equal the fixture's packed RGBA rows in order. Running it on both the
// plain and the Adam7-interlaced file shows that de-interlacing still gives the top row first.
TEST_F(WindowIconGenerator, WritesEveryPixelTopRowFirst) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        lb::test::PngFixture fixture;
        fixture.interlaced = interlaced;
        fixture.samples = lb::test::pattern_samples(fixture);
        const auto input = dir_ / "in.png";
        const auto output = dir_ / "out.cpp";
        ASSERT_TRUE(lb::test::write_png(input, fixture));

        const RunResult r = run(input, output);
        ASSERT_EQ(r.exit_code, 0) << r.error_text;
        auto source = read_bytes(output);
        ASSERT_TRUE(source);
        const auto bytes = generated_bytes(std::string(source->begin(), source->end()));
        EXPECT_EQ(bytes, fixture.samples);
        // Checks that the generator's temporary output next to the target is gone after a
        // successful run.
        EXPECT_FALSE(std::filesystem::exists(output.string() + ".tmp"));
    }
}

// Every image that is not exactly 32×32 8-bit RGBA must be refused with a non-zero exit, a message
// containing the expected phrase, and no output file.
TEST_F(WindowIconGenerator, RefusesImagesItWouldHaveToConvert) {
    using lb::test::PngFixture;
    struct Row {
        const char* what;
        PngFixture fixture;
        const char* said;
    };
    // Builds a fixture of the given size and layout, filled with pattern samples sized to match,
    // so that write_png accepts it.
    auto fixture = [](std::uint32_t w, std::uint32_t h, int colour, int depth) {
        PngFixture f{w, h, colour, depth, false, {}};
        f.samples = lb::test::pattern_samples(f);
        return f;
    };
    const Row rows[] = {
        {"16x16", fixture(16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8), "want 32x32"},
        {"32 wide, 64 high", fixture(32, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8), "want 32x32"},
        {"RGB without alpha", fixture(32, 32, PNG_COLOR_TYPE_RGB, 8), "want 8-bit RGBA"},
        {"grey and alpha", fixture(32, 32, PNG_COLOR_TYPE_GRAY_ALPHA, 8), "want 8-bit RGBA"},
        {"palette", fixture(32, 32, PNG_COLOR_TYPE_PALETTE, 8), "want 8-bit RGBA"},
        {"16-bit RGBA", fixture(32, 32, PNG_COLOR_TYPE_RGB_ALPHA, 16), "want 8-bit RGBA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto input = dir_ / "in.png";
        const auto output = dir_ / "out.cpp";
        ASSERT_TRUE(lb::test::write_png(input, row.fixture));
        const RunResult r = run(input, output);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.error_text.find(row.said), std::string::npos) << r.error_text;
        EXPECT_FALSE(std::filesystem::exists(output)) << "a refused image left a source behind";
    }
}

// Inputs that are missing, not a PNG at all, or a PNG that is cut short or corrupted must each be
// refused with their own message and leave no output behind.
TEST_F(WindowIconGenerator, RefusesFilesThatAreNoWholePng) {
    lb::test::PngFixture good;
    good.samples = lb::test::pattern_samples(good);
    ASSERT_TRUE(lb::test::write_png(dir_ / "good.png", good));
    const auto whole = *read_bytes(dir_ / "good.png");

    struct Row {
        const char* what;
        std::optional<std::vector<std::uint8_t>> contents;  // nullopt: no file at all
        const char* said;
    };
    const std::string text = "not an image\n";
    std::vector<std::uint8_t> bad_crc = whole;
    // Inverting a byte in the middle of the file corrupts the compressed image data, so the chunk
    // CRC or the decompression fails even though the header stays valid.
    bad_crc[whole.size() / 2] ^= 0xff;  // inside the image data
    const Row rows[] = {
        {"missing file", std::nullopt, "cannot open"},
        {"empty file", std::vector<std::uint8_t>{}, "not a PNG"},
        {"text", std::vector<std::uint8_t>(text.begin(), text.end()), "not a PNG"},
        {"cut after the header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40), "damaged"},
        {"cut inside the image data", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2),
         "damaged"},
        {"flipped byte in the image data", bad_crc, "damaged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto input = dir_ / "in.png";
        const auto output = dir_ / "out.cpp";
        // Removing the previous row's input first means that the missing-file row really has no
        // file.
        std::filesystem::remove(input);
        if (row.contents) lb::test::write_bytes(input, *row.contents);
        const RunResult r = run(input, output);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.error_text.find(row.said), std::string::npos) << r.error_text;
        EXPECT_FALSE(std::filesystem::exists(output)) << "a refused file left a source behind";
    }
}

}  // namespace
