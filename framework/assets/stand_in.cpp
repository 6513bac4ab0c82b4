// Stand-in until the generated table lands: an empty table.
#include "framework/assets/asset_serving.h"

namespace lb::fw {

std::optional<Bytes> Assets::find_asset(std::string_view) const { return std::nullopt; }
std::vector<CspHash> Assets::csp_hashes_for(std::string_view) const { return {}; }
EmbeddedAssetTable embedded_asset_table() { return {}; }
Result<ServedAsset> serve_asset(const Assets&, std::string_view path) {
    return make_error("asset not found: " + std::string(path));
}

}  // namespace lb::fw
