// How the host answers a web view's request for a page file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets/asset_table.h"
#include "framework/core/result.h"

namespace lb::fw {

struct ServedAsset {
    Bytes body;
    std::string content_type;   // "text/html", "text/javascript", ...
    std::string key;            // the table key that answered ("/index.html")
};

// `request_path` is the URI's path (no query, no fragment) as the web view
// sent it, still percent-encoded. Tries, in order: the path as a key with a
// leading "/", then + ".html", then + "/index.html", then "/index.html"; one
// trailing "/" is dropped first and an empty path means "index.html". Fails
// (not found) when every key misses, or when the escapes do not decode to
// UTF-8 text.
Result<ServedAsset> serve_asset(const Assets& assets, std::string_view request_path);

// The pieces of serve_asset, exposed for the tests.

// Strict: every "%" takes two hex digits and the result must be valid UTF-8.
std::optional<std::string> decode_asset_path(std::string_view text);

// The keys serve_asset tries for a request path, in order; empty when the
// path does not decode.
std::vector<std::string> asset_lookup_keys(std::string_view request_path);

// By the key's extension; application/octet-stream for anything else.
std::string_view asset_content_type(std::string_view key);

}  // namespace lb::fw
