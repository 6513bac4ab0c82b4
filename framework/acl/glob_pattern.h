// A compiled glob pattern matched against a whole label, case-sensitively.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace lb::fw {

// The usual shell wildcards ("*", "?", "[...]", "\" escapes), matched by
// fnmatch(3) with no flags: "*" also crosses "/" and ".", letters never fold.
class GlobPattern {
public:
    // Fails on an empty pattern, a NUL byte or a pattern fnmatch rejects.
    static Result<GlobPattern> compile(std::string source);

    // True only when the pattern covers all of `text`. A text holding a NUL
    // byte never matches: fnmatch would stop reading there.
    bool matches(std::string_view text) const;

    const std::string& source() const { return source_; }

private:
    GlobPattern(std::string source, bool literal) : source_(std::move(source)), literal_(literal) {}

    std::string source_;
    bool literal_;  // no wildcard or escape: a byte comparison decides
};

}  // namespace lb::fw
