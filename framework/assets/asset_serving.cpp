/*
 * Maps a request path to an asset from the store. The path is percent-decoded and checked as
 * UTF-8, then expanded into candidate keys. The first key the store holds is served, with a
 * content type taken from that key's extension.
 */
#include "framework/assets/asset_serving.h"

#include <array>
#include <optional>

#include "framework/core/text_encoding.h"

namespace lb::fw {

std::optional<std::string> decode_asset_path(std::string_view text) {
    auto decoded = percent_decode(text);
    // Returns nothing when percent_decode fails or when the decoded bytes are not valid UTF-8.
    if (!decoded || !is_valid_utf8(decoded.value())) return std::nullopt;
    return std::move(decoded).value();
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
    // The first matching suffix wins, and the test is case-sensitive, so ".HTML" falls through to
    // application/octet-stream.
    for (const Known& k : known)
        if (key.ends_with(k.extension)) return k.type;
    return "application/octet-stream";
}

std::vector<std::string> asset_lookup_keys(std::string_view request_path) {
    std::string_view path = request_path;
    // Only one trailing slash is dropped. "/docs/" becomes "/docs", and "/" becomes empty, which
    // then names index.html.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::optional<std::string> decoded = decode_asset_path(path);
    if (!decoded) return {};
    std::string name = decoded->empty() ? std::string("index.html") : std::move(*decoded);
    std::string key = name.starts_with('/') ? name : "/" + name;
    // Keys are tried in this order: "/docs" gives "/docs", "/docs.html", "/docs/index.html", and
    // finally "/index.html". So an unknown path serves the root index whenever the store holds
    // one.
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

Result<ServedAsset> serve_asset(const Assets& assets, std::string_view request_path) {
    // An undecodable path yields no keys, so the request ends as not found.
    for (std::string& key : asset_lookup_keys(request_path)) {
        if (std::optional<Bytes> body = assets.find_asset(key)) {
            std::string type(asset_content_type(key));
            return ServedAsset{std::move(*body), std::move(type), std::move(key)};
        }
    }
    return make_error(ErrorKind::not_found, "asset not found: " + std::string(request_path));
}

}  // namespace lb::fw
