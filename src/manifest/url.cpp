/*
 * Parses an absolute URL with uriparser into fw::ParsedUrl. The URL must have a scheme and a host,
 * and any port must be a decimal number up to 65535. The path is rebuilt from the parsed segments.
 * UriHolder releases the parser's members on every return, including the error returns.
 */
#include "src/manifest/url.h"

#include <charconv>

#include <uriparser/Uri.h>

namespace lb::manifest {
namespace {

// A range whose pointers are null yields an empty string.
std::string range_text(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return {};
    return std::string(range.first, range.afterLast);
}

fw::Error url_error(std::string_view text, std::string_view why) {
    return fw::make_error("invalid URL \"" + std::string(text) + "\": " + std::string(why));
}

struct UriHolder {
    UriUriA uri{};
    ~UriHolder() { uriFreeUriMembersA(&uri); }
};

}  // namespace

fw::Result<fw::ParsedUrl> parse_url(std::string_view text) {
    // The parsed ranges point into this copy, so it must stay alive until every range_text call
    // has run.
    std::string owned(text);
    UriHolder holder;
    const char* error_pos = nullptr;
    if (uriParseSingleUriExA(&holder.uri, owned.data(), owned.data() + owned.size(), &error_pos) != URI_SUCCESS)
        return url_error(text, "does not parse at offset " +
                                   std::to_string(error_pos ? error_pos - owned.data() : 0));
    const UriUriA& uri = holder.uri;

    fw::ParsedUrl url;
    url.text = owned;
    url.scheme = range_text(uri.scheme);
    url.host = range_text(uri.hostText);
    if (url.scheme.empty()) return url_error(text, "has no scheme");
    if (url.host.empty()) return url_error(text, "has no host");

    std::string port = range_text(uri.portText);
    if (!port.empty()) {
        unsigned value = 0;
        // Rejects values above 65535 and anything too large for unsigned, such as "99999999999".
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
            return url_error(text, "has a port out of range");
        url.port = static_cast<std::uint16_t>(value);
    }

    // "http://host:1/" parses with one empty segment; the path keeps its
    // leading slash for any absolute URL.
    std::string path;
    // Each segment gets a leading '/', so segments "a" and "b" become "/a/b". When there are no
    // segments, the path is "/".
    for (const UriPathSegmentA* seg = uri.pathHead; seg; seg = seg->next) {
        path += '/';
        path += range_text(seg->text);
    }
    url.path = path.empty() ? "/" : path;
    return url;
}

}  // namespace lb::manifest
