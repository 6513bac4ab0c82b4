// How the host answers a web view's request for a page file.
#pragma once

#include <string>
#include <string_view>

#include "framework/assets/asset_table.h"
#include "framework/core/result.h"

namespace lb::fw {

struct ServedAsset {
    Bytes body;
    std::string content_type;   // "text/html", "text/javascript", ...
};

// `request_path` is the URI's path as the web view sent it, still
// percent-encoded. Fails (not found) when no fallback finds a file or the
// escapes do not decode.
Result<ServedAsset> serve_asset(const Assets& assets, std::string_view request_path);

}  // namespace lb::fw
