#include "framework/plugins/path_text.h"

#include <cstdint>

namespace lb::fw {

Result<std::string> local_path_from_text(const std::string& text) {
    constexpr std::string_view scheme = "file://";
    if (text.rfind(scheme, 0) != 0) return text;
    std::string_view rest = std::string_view(text).substr(scheme.size());
    if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(std::string_view("localhost").size());
    if (rest.empty() || rest.front() != '/')
        return make_error("file URL names another host: \"" + text + "\"");
    const auto end = rest.find_first_of("?#");
    auto decoded = percent_decode(rest.substr(0, end));
    if (!decoded) return make_error("malformed file URL \"" + text + "\": " + decoded.error().message);
    return decoded;
}

}  // namespace lb::fw
