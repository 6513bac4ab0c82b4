// Small helpers of the icon tests: file bytes, the PNG header, decoding to
// straight RGBA and writing fixture PNGs. Decoding uses libpng's simplified
// reader, not the generator's code, so the two are checked against each other.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lb::test {

inline std::filesystem::path source_dir() { return LB_SOURCE_DIR; }

inline std::optional<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What a PNG's IHDR chunk says, read from the bytes themselves.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
};

inline std::optional<PngHeader> png_header(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 33) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (bytes[i] != kSignature[i]) return std::nullopt;
    if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
    };
    return PngHeader{be32(16), be32(20), bytes[24], bytes[25]};
}

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // straight RGBA, top row first
};

inline std::optional<DecodedImage> decode_rgba(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    DecodedImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// A fixture PNG in any layout libpng writes. `samples` holds the rows top
// first, packed as the colour type and bit depth say (16-bit samples big-endian).
struct PngFixture {
    std::uint32_t width = 32;
    std::uint32_t height = 32;
    int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::uint8_t> samples;
};

inline int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // palette index
    }
}

// Rows of a patterned image, so that a swapped row or channel shows.
inline std::vector<std::uint8_t> pattern_samples(const PngFixture& f) {
    const std::size_t row_bytes = std::size_t(f.width) * channels_of(f.colour_type) * (f.bit_depth / 8);
    std::vector<std::uint8_t> s(row_bytes * f.height);
    for (std::size_t y = 0; y < f.height; ++y)
        for (std::size_t i = 0; i < row_bytes; ++i) s[y * row_bytes + i] = std::uint8_t(y * 7 + i * 13 + (i % 4) * 50);
    return s;
}

// The libpng part of write_png: only plain locals here, since libpng's errors
// jump back to the setjmp over whatever lies in between.
inline bool write_png_rows(std::FILE* file, const PngFixture& f, png_bytepp rows, png_colorp palette) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.colour_type,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (f.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

inline bool write_png(const std::filesystem::path& path, const PngFixture& f) {
    const std::size_t row_bytes = std::size_t(f.width) * channels_of(f.colour_type) * (f.bit_depth / 8);
    if (f.samples.size() != row_bytes * f.height) return false;
    std::vector<png_bytep> rows(f.height);
    for (std::size_t y = 0; y < f.height; ++y)
        rows[y] = const_cast<png_bytep>(f.samples.data() + y * row_bytes);
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i / 2)};

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = write_png_rows(file, f, rows.data(), palette.data());
    return std::fclose(file) == 0 && written;
}

}  // namespace lb::test
