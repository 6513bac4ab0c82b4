// The options of "write_file" (a JSON header) and "open" (a JSON member).
#include <gtest/gtest.h>

#include <optional>

#include "framework/plugins/file_options.h"

namespace lb::fw {
namespace {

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
    for (const auto& row : rows) {
        const WriteOptions options = parse_write_options(row.text);
        EXPECT_EQ(options.append, row.append) << row.text;
        EXPECT_EQ(options.create, row.create) << row.text;
        EXPECT_EQ(options.create_new, row.create_new) << row.text;
        EXPECT_EQ(options.mode, row.mode) << row.text;
    }
}

}  // namespace
}  // namespace lb::fw
