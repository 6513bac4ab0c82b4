// The parsers that the context build gives its literals to: semantic
// versions and URLs.
#include <gtest/gtest.h>

#include "src/manifest/semver.h"
#include "src/manifest/url.h"

namespace lb::manifest {
namespace {

struct ValidVersion {
    const char* text;
    fw::SemanticVersion expected;
};

// Each row pairs an input with the five fields the parser must fill, read from the rows as the
// three numbers, the identifiers after '-' and the identifiers after '+'. The row for
// 18446744073709551615 is the largest value a 64-bit unsigned integer holds; the refusal list has
// one past it. Leading zeros are kept in the build part ("001") and in an identifier that is not
// all digits ("0A"), while a numeric prerelease identifier such as "01" is refused below.
TEST(SemanticVersion, ParsesValidVersions) {
    const ValidVersion rows[] = {
        {"0.1.0", {0, 1, 0, {}, {}}},
        {"1.2.3", {1, 2, 3, {}, {}}},
        {"10.20.30", {10, 20, 30, {}, {}}},
        {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
        {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        {"1.0.0-alpha+001", {1, 0, 0, {"alpha"}, {"001"}}},
        {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        {"1.0.0+21AF26D3---117B344092BD", {1, 0, 0, {}, {"21AF26D3---117B344092BD"}}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
        {"1.0.0-0A", {1, 0, 0, {"0A"}, {}}},
    };
    for (const auto& row : rows) {
        auto parsed = parse_semantic_version(row.text);
        // ASSERT rather than EXPECT, so that value() is never reached on a failed parse; the
        // message prints the parser's own reason.
        ASSERT_TRUE(parsed.ok()) << row.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed.value(), row.expected) << row.text;
    }
}

// The refused inputs cover a missing or fourth number part, leading zeros in a number, a 'v'
// prefix or surrounding spaces, an empty prerelease or build part, an empty identifier, characters
// outside letters, digits and '-', a second '+', and a major number one past the 64-bit maximum.
TEST(SemanticVersion, MustRefuse) {
    const char* rows[] = {
        "",          "1",          "1.2",        "1.2.3.4",      "01.2.3",      "1.02.3",     "1.2.03",
        "v1.2.3",    " 1.2.3",     "1.2.3 ",     "1.2.-3",       "1.2.3-",      "1.2.3+",     "1.2.3-01",
        "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a..b", "1.2.3+ä",      "a.b.c",       "1..3",       "1.2.3-alpha+b+c",
        "18446744073709551616.0.0",  "-1.0.0",   "1.2.3-.a",
    };
    for (const char* text : rows) {
        auto parsed = parse_semantic_version(text);
        EXPECT_FALSE(parsed.ok()) << '"' << text << '"';
        if (!parsed.ok()) {
            // The error text must contain the input itself. For the empty input find returns 0, so
            // that row always passes this check.
            EXPECT_NE(parsed.error().message.find(text), std::string::npos) << "the error names its input";
        }
    }
}

// A missing port stays nullopt rather than a scheme default, a missing path becomes "/", the query
// is not part of the path ("?c=1" is dropped), and a bracketed IPv6 host is given without its
// brackets.
TEST(Url, TakesAbsoluteUrlsApart) {
    struct Row {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* path;
    };
    const Row rows[] = {
        {"http://localhost:5173/", "http", "localhost", 5173, "/"},
        {"http://127.0.0.1:1420", "http", "127.0.0.1", 1420, "/"},
        {"https://example.com/a/b?c=1", "https", "example.com", std::nullopt, "/a/b"},
        {"http://[::1]:8080/x", "http", "::1", 8080, "/x"},
    };
    for (const auto& row : rows) {
        auto parsed = parse_url(row.text);
        ASSERT_TRUE(parsed.ok()) << row.text << ": " << parsed.error().message;
        // The text field keeps the whole input unchanged, query included.
        EXPECT_EQ(parsed.value().text, row.text);
        EXPECT_EQ(parsed.value().scheme, row.scheme) << row.text;
        EXPECT_EQ(parsed.value().host, row.host) << row.text;
        EXPECT_EQ(parsed.value().port, row.port) << row.text;
        EXPECT_EQ(parsed.value().path, row.path) << row.text;
    }
}

// Refused: an empty string, a host and port with no scheme, a relative path, an empty host, a port
// above 65535, a space in the host, a port with letters, and a scheme without "//".
TEST(Url, MustRefuse) {
    for (const char* text : {"", "localhost:5173", "/relative/path", "http://", "http://host:99999/", "http://ho st/",
                             "http://host:12ab/", "mailto:someone"}) {
        EXPECT_FALSE(parse_url(text).ok()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace lb::manifest
