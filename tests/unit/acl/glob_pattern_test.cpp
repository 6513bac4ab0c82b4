// Window and web-view patterns: whole label, case-sensitive, shell wildcards.
#include <fnmatch.h>

#include <random>

#include <gtest/gtest.h>

#include "framework/acl/glob_pattern.h"

namespace lb::fw {
namespace {

using namespace std::string_literals;

struct MatchCase {
    std::string pattern;
    std::string text;
    bool matches;
};

void PrintTo(const MatchCase& row, std::ostream* out) { *out << "'" << row.pattern << "' ~ '" << row.text << "'"; }

class GlobMatch : public ::testing::TestWithParam<MatchCase> {};

// Every row's pattern must compile; the match is then made against the whole text, including any
// bytes after an embedded NUL.
TEST_P(GlobMatch, DecidesOnTheWholeLabel) {
    const auto& row = GetParam();
    auto pattern = GlobPattern::compile(row.pattern);
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern.value().matches(row.text), row.matches) << row.pattern << " ~ " << row.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    ::testing::Values(MatchCase{"main", "main", true}, MatchCase{"main", "Main", false},
                      MatchCase{"main", "MAIN", false}, MatchCase{"main", "main2", false},
                      MatchCase{"main", "mai", false}, MatchCase{"main", "", false},
                      MatchCase{"main", " main", false}, MatchCase{"main", "main ", false},
                      MatchCase{"main", "main\0"s, false}, MatchCase{"main", "main\0x"s, false},
                      MatchCase{"main*", "main", true}, MatchCase{"main*", "main2", true},
                      MatchCase{"main*", "Main2", false}, MatchCase{"*", "", true},
                      MatchCase{"*", "a/b.c", true}, MatchCase{"*", ".hidden", true},
                      MatchCase{"m?in", "main", true}, MatchCase{"m?in", "min", false},
                      MatchCase{"[mM]ain", "Main", true}, MatchCase{"[!m]ain", "main", false},
                      MatchCase{"\\*", "*", true}, MatchCase{"\\*", "x", false},
                      MatchCase{"https://app.local/*", "https://app.local/index.html", true},
                      MatchCase{"https://app.local/*", "https://app.local.evil/x", false},
                      MatchCase{"main*", "main\0evil"s, false}));

TEST(GlobCompile, RefusesPatternsThatCannotMatchSafely) {
    // Both the empty pattern and a pattern with an embedded NUL are refused; the failure message
    // prints the size, since the NUL would cut the text short.
    for (const auto& source : {""s, "ma\0in"s}) {
        auto pattern = GlobPattern::compile(source);
        EXPECT_FALSE(pattern) << "compiled: " << source.size() << " bytes";
    }
    auto kept = GlobPattern::compile("main");
    ASSERT_TRUE(kept);
    // source() gives back the pattern text exactly as compiled.
    EXPECT_EQ(kept.value().source(), "main");
}

// Patterns without wildcards skip fnmatch; the answer must not change.
TEST(GlobCompile, LiteralShortcutAgreesWithFnmatch) {
    std::mt19937 random(20240611);
    // The alphabet holds no wildcard or NUL, so every pattern is literal and c_str() passes
    // fnmatch the full text.
    const std::string alphabet = "maiMn2-_. /";
    auto word = [&](int max) {
        std::string text;
        for (int n = random() % (max + 1); n > 0; --n)
            text += alphabet[random() % alphabet.size()];
        return text;
    };
    for (int i = 0; i < 20000; ++i) {
        auto source = word(6);
        // Empty words are skipped because compile refuses an empty pattern.
        if (source.empty())
            continue;
        // Every third case matches the pattern against its own text, so exact matches are
        // exercised and not only mismatches.
        auto text = i % 3 == 0 ? source : word(6);
        auto pattern = GlobPattern::compile(source);
        ASSERT_TRUE(pattern);
        // fnmatch with flags 0 is the reference, so a dot or slash must get no special treatment
        // in the shortcut either.
        EXPECT_EQ(pattern.value().matches(text), fnmatch(source.c_str(), text.c_str(), 0) == 0)
            << "'" << source << "' ~ '" << text << "'";
    }
}

TEST(GlobMatchLongText, WorksBeyondTheStackBuffer) {
    auto pattern = GlobPattern::compile("a*z");
    ASSERT_TRUE(pattern);
    // The text is 1002 bytes long, so matching must work past any fixed stack buffer, both where
    // the star reaches the final "z" and where it does not.
    EXPECT_TRUE(pattern.value().matches("a" + std::string(1000, 'q') + "z"));
    EXPECT_FALSE(pattern.value().matches("a" + std::string(1000, 'q') + "y"));
}

}  // namespace
}  // namespace lb::fw
