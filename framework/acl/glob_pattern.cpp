/*
 * Compiles glob patterns once and matches whole labels against them. A pattern with no wildcard or
 * backslash is compared byte for byte, and any other pattern goes through fnmatch with no flags.
 */
#include "framework/acl/glob_pattern.h"

#include <fnmatch.h>

#include <array>
#include <cstring>

namespace lb::fw {

namespace {

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?[\\") != std::string_view::npos;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string source) {
    if (source.empty())
        return make_error("empty glob pattern");
    if (source.find('\0') != std::string::npos)
        return make_error("glob pattern holds a NUL byte: \"" + std::string(source.c_str()) + "\\0...\"");
    bool literal = !has_wildcard(source);
    if (!literal) {
        // fnmatch reports a broken pattern only while matching; try it once.
        int probe = fnmatch(source.c_str(), "", 0);
        // For a usable pattern, matching against the empty text returns 0 or FNM_NOMATCH. Any
        // other value is an fnmatch failure.
        if (probe != 0 && probe != FNM_NOMATCH)
            return make_error("glob pattern does not compile: \"" + source + "\"");
    }
    return GlobPattern(std::move(source), literal);
}

bool GlobPattern::matches(std::string_view text) const {
    if (literal_)
        return text == source_;
    if (text.find('\0') != std::string_view::npos)
        return false;
    // Labels are short: keep them off the heap.
    std::array<char, 256> small;
    // A text of at most 255 bytes fits in the 256-byte buffer together with its terminator. A text
    // of 256 bytes or more is copied to the heap instead.
    if (text.size() < small.size()) {
        std::memcpy(small.data(), text.data(), text.size());
        small[text.size()] = '\0';
        return fnmatch(source_.c_str(), small.data(), 0) == 0;
    }
    std::string copy(text);
    return fnmatch(source_.c_str(), copy.c_str(), 0) == 0;
}

}  // namespace lb::fw
