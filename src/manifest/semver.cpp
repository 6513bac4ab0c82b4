/*
 * Parses strict semantic version strings into fw::SemanticVersion. The text is split at the first
 * '+' into build metadata, then what remains is split at its first '-' into pre-release, and the
 * rest must be exactly three dot-separated numbers. The numbers go through parse_number and the
 * identifier lists through parse_identifiers. The first failure is returned as an error that
 * quotes the whole input text and the reason.
 */
#include "src/manifest/semver.h"

#include <charconv>
#include <limits>

namespace lb::manifest {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

fw::Error version_error(std::string_view text, std::string_view why) {
    return fw::make_error("invalid version \"" + std::string(text) + "\": " + std::string(why));
}

// The checks run in order: empty, non-digit, leading zero, then conversion. "0" passes but "01"
// does not. Because only digits reach from_chars, it can fail only on overflow. For example,
// "18446744073709551616" (2^64) yields result_out_of_range.
fw::Result<std::uint64_t> parse_number(std::string_view text, std::string_view part, std::string_view what) {
    if (part.empty()) return version_error(text, std::string(what) + " is empty");
    if (!all_digits(part)) return version_error(text, std::string(what) + " is not a number");
    if (part.size() > 1 && part[0] == '0') return version_error(text, std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
        return version_error(text, std::string(what) + " does not fit in 64 bits");
    return value;
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
fw::Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view part,
                                                       std::string_view what, bool numeric_rule) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Takes each piece between dots. "rc..1", a leading ".", a trailing "." and an empty part all
    // produce an empty identifier and are rejected.
    while (true) {
        auto dot = part.find('.', start);
        auto id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return version_error(text, std::string(what) + " has an empty identifier");
        for (char c : id)
            if (!is_identifier_char(c))
                return version_error(text, std::string(what) + " has a character other than [0-9A-Za-z-]");
        // Applies only to pre-release. "rc.01" is rejected, "0a" passes because it is not all
        // digits, and build metadata "001" is accepted.
        if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id))
            return version_error(text, std::string(what) + " has a number with a leading zero");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

fw::Result<fw::SemanticVersion> parse_semantic_version(std::string_view text) {
    fw::SemanticVersion version;
    std::string_view rest = text;

    // The split at '+' happens first, so a '-' inside the build metadata is never mistaken for the
    // start of a pre-release. For "1.2.3-rc.1+build.5", build becomes "build.5", pre becomes
    // "rc.1" and rest becomes "1.2.3". The pre-release itself may also contain '-', as in "rc-1".
    auto plus = rest.find('+');
    std::string_view build;
    bool has_build = plus != std::string_view::npos;
    if (has_build) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    auto dash = rest.find('-');
    std::string_view pre;
    bool has_pre = dash != std::string_view::npos;
    if (has_pre) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }

    std::string_view core[3];
    std::size_t start = 0;
    // The first two numbers end at a dot, and the third takes whatever follows the second dot.
    // "1.2" fails at the second number because no second dot exists.
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.', start);
        if (i < 2 && dot == std::string_view::npos)
            return version_error(text, "expected major.minor.patch");
        core[i] = rest.substr(start, i < 2 ? dot - start : std::string_view::npos);
        start = dot + 1;
    }
    if (core[2].find('.') != std::string_view::npos)
        return version_error(text, "expected major.minor.patch");

    LB_TRY(version.major, parse_number(text, core[0], "major"));
    LB_TRY(version.minor, parse_number(text, core[1], "minor"));
    LB_TRY(version.patch, parse_number(text, core[2], "patch"));
    if (has_pre) {
        LB_TRY(version.pre_release, parse_identifiers(text, pre, "pre-release", true));
    }
    if (has_build) {
        LB_TRY(version.build_metadata, parse_identifiers(text, build, "build metadata", false));
    }
    return version;
}

}  // namespace lb::manifest
