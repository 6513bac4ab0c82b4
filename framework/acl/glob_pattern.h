// A compiled glob pattern matched against a whole label, case-sensitively.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace lb::fw {

class GlobPattern {
public:
    static Result<GlobPattern> compile(std::string source);

    bool matches(std::string_view text) const;
    const std::string& source() const { return source_; }

private:
    explicit GlobPattern(std::string source) : source_(std::move(source)) {}
    std::string source_;
};

}  // namespace lb::fw
