// The options of "write_file" (a JSON header) and "open" (a JSON member).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/core/json_text.h"
#include "framework/plugins/file_options.h"

namespace lb::fw {
namespace {

// Each row pairs a header text with the WriteOptions it must yield. parse_write_options must
// succeed on every row, and the defaults (append false, create true, createNew false, no mode)
// stand for "none". The rows cover an absent or empty header, JSON that is not an object, broken
// JSON, unknown members, null members, and members of the wrong type or out of range. The mode 384
// is decimal for the 0600 octal expected.
TEST(WriteOptionsParsing, AnythingThatIsNotWriteOptionsCountsAsNone) {
    struct Row {
        const char* text;
        bool append, create, create_new;
        std::optional<mode_t> mode;
    };
    const Row rows[] = {
        {"undefined", false, true, false, {}},
        {"", false, true, false, {}},
        {"null", false, true, false, {}},
        {"[]", false, true, false, {}},
        {"\"append\"", false, true, false, {}},
        {"{not json", false, true, false, {}},
        {"{}", false, true, false, {}},
        {R"({"append": true})", true, true, false, {}},
        {R"({"create": false})", false, false, false, {}},
        {R"({"createNew": true, "mode": 384})", false, true, true, 0600},
        {R"({"append": null, "baseDir": 12})", false, true, false, {}},
        // One member of the wrong kind spoils the whole: none.
        {R"({"append": "yes"})", false, true, false, {}},
        {R"({"append": true, "mode": -1})", false, true, false, {}},
        {R"({"append": true, "mode": 65536})", false, true, false, {}},
    };
    // Not one row may be refused outright. Whatever the header holds, the parse ends in defaults
    // or in the options it names, and the row text is printed with any mismatch.
    for (const auto& row : rows) {
        auto parsed = parse_write_options(row.text);
        ASSERT_TRUE(parsed.ok()) << row.text << ": " << parsed.error().message;
        const WriteOptions& options = parsed.value();
        EXPECT_EQ(options.append, row.append) << row.text;
        EXPECT_EQ(options.create, row.create) << row.text;
        EXPECT_EQ(options.create_new, row.create_new) << row.text;
        EXPECT_EQ(options.mode, row.mode) << row.text;
    }
}

// The header is page text like JSON arguments, with their limits: beyond
// them it is refused, not taken for no options.
TEST(WriteOptionsParsing, AHeaderBeyondTheLimitsOfJsonTextIsRefused) {
    // Builds an object of exactly `size` bytes: the 22-byte prefix, then `size` minus 24 'x'
    // characters, then the closing quote and brace. For example, 30 gives 22 + 6 + 2 bytes. The
    // size must be at least 24, or the subtraction wraps.
    const auto padded = [](std::size_t size) {
        std::string text = R"({"append":true,"pad":")";
        text += std::string(size - text.size() - 2, 'x');
        return text + "\"}";
    };
    // Gives `depth` levels in all: the outer object is one level and the depth − 1 bracket pairs
    // are the rest. For example, 3 gives {"append":true,"pad":[[]]}.
    const auto nested = [](std::size_t depth) {
        return R"({"append":true,"pad":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    struct Row {
        const char* what;
        std::string text;
        std::string refusal;  // empty: parsed, with append
    };
    // The last two rows show the order of the checks. Two million unclosed brackets are refused
    // for size rather than depth. Exactly kMaxJsonBody brackets pass the size check and are
    // refused for depth. Neither is taken for broken JSON and so for "none".
    const Row rows[] = {
        {"1 MiB", padded(kMaxJsonBody), ""},
        {"a byte more", padded(kMaxJsonBody + 1), "the \"options\" header is larger than the 1 MiB allowed"},
        {"64 MiB", padded(std::size_t(64) << 20), "the \"options\" header is larger than the 1 MiB allowed"},
        {"512 levels", nested(kMaxJsonDepth), ""},
        {"513 levels", nested(kMaxJsonDepth + 1), "the \"options\" header is nested deeper than the 512 levels allowed"},
        {"2 million levels, never closed", std::string(2000000, '['), "the \"options\" header is larger than the 1 MiB allowed"},
        {"1 MiB of levels", std::string(kMaxJsonBody, '['), "the \"options\" header is nested deeper than the 512 levels allowed"},
    };
    // A row with no refusal must parse and keep append true, which shows that a header right at a
    // limit is still read in full.
    for (const auto& row : rows) {
        auto parsed = parse_write_options(row.text);
        if (row.refusal.empty()) {
            ASSERT_TRUE(parsed.ok()) << row.what << ": " << parsed.error().message;
            EXPECT_TRUE(parsed.value().append) << row.what;
        } else {
            ASSERT_FALSE(parsed.ok()) << row.what;
            EXPECT_EQ(parsed.error().message, row.refusal) << row.what;
        }
    }
}

}  // namespace
}  // namespace lb::fw
