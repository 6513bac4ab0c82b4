// A compiled glob pattern matched against a whole label, case-sensitively.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// An immutable list of patterns. Copies share one list, so copying a grant
// for every admitted command costs no allocation.
class PatternList {
public:
    PatternList() = default;
    PatternList(std::vector<GlobPattern> patterns)
        : patterns_(patterns.empty() ? nullptr
                                     : std::make_shared<const std::vector<GlobPattern>>(std::move(patterns))) {}
    PatternList(std::initializer_list<GlobPattern> patterns) : PatternList(std::vector<GlobPattern>(patterns)) {}

    std::size_t size() const { return patterns_ ? patterns_->size() : 0; }
    bool empty() const { return size() == 0; }
    const GlobPattern& operator[](std::size_t i) const { return (*patterns_)[i]; }
    const GlobPattern* begin() const { return patterns_ ? patterns_->data() : nullptr; }
    const GlobPattern* end() const { return patterns_ ? patterns_->data() + patterns_->size() : nullptr; }

    // True when any pattern covers all of `text`.
    bool any_matches(std::string_view text) const {
        for (const auto& pattern : *this)
            if (pattern.matches(text))
                return true;
        return false;
    }

private:
    std::shared_ptr<const std::vector<GlobPattern>> patterns_;
};

}  // namespace lb::fw
