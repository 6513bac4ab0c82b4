#include "framework/assets/asset_serving.h"

#include <array>
#include <optional>

namespace lb::fw {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t low = 0x80, high = 0xBF;  // range of the second byte
        if (lead < 0x80) { ++i; continue; }
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::optional<std::string> decode_asset_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string_view asset_content_type(std::string_view key) {
    struct Known {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Known, 4> known{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
    }};
    for (const Known& k : known)
        if (key.ends_with(k.extension)) return k.type;
    return "application/octet-stream";
}

std::vector<std::string> asset_lookup_keys(std::string_view request_path) {
    std::string_view path = request_path;
    if (path.ends_with('/')) path.remove_suffix(1);
    std::optional<std::string> decoded = decode_asset_path(path);
    if (!decoded) return {};
    std::string name = decoded->empty() ? std::string("index.html") : std::move(*decoded);
    std::string key = name.starts_with('/') ? name : "/" + name;
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

Result<ServedAsset> serve_asset(const Assets& assets, std::string_view request_path) {
    for (std::string& key : asset_lookup_keys(request_path)) {
        if (std::optional<Bytes> body = assets.find_asset(key)) {
            std::string type(asset_content_type(key));
            return ServedAsset{std::move(*body), std::move(type), std::move(key)};
        }
    }
    return make_error("asset not found: " + std::string(request_path));
}

}  // namespace lb::fw
