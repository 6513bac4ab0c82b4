// Deeply nested JSON: the bridge's parse stops at its bound, and neither the
// parse, the freeing of a deep value nor the plugins that take options from
// one walk it on the stack. Each case runs on a thread with a small stack,
// where a recursion over 100,000 levels would crash.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "framework/host/bridge_protocol.h"
#include "framework/plugins/dialog_plugin.h"
#include "framework/plugins/fs_plugin.h"
#include "tests/support/fake_plugin_host.h"

namespace lb::fw {
namespace {

constexpr std::size_t kDeep = 100000;
constexpr std::size_t kSmallStack = 256 * 1024;

// Runs `body` to its end on a new thread with a stack of `stack` bytes.
void on_small_stack(std::function<void()> body, std::size_t stack = kSmallStack) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t thread;
    auto run = [](void* raw) -> void* {
        (*static_cast<std::function<void()>*>(raw))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
    return text + "{}" + std::string(depth - 1, '}');
}

// Built level by level with moves, which do not recurse.
Json deep_value(std::size_t depth) {
    Json value = Json::array();
    for (std::size_t i = 1; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(DeepJson, IsRefusedAtTheBoundWithoutTakingTheStack) {
    struct Row {
        const char* what;
        std::string text;
        bool parses;
    };
    const Row rows[] = {
        {"arrays at the bound", nested_arrays(kMaxJsonDepth), true},
        {"objects at the bound", nested_objects(kMaxJsonDepth), true},
        {"arrays one beyond", nested_arrays(kMaxJsonDepth + 1), false},
        {"objects one beyond", nested_objects(kMaxJsonDepth + 1), false},
        {"100,000 arrays", nested_arrays(kDeep), false},
        {"100,000 objects", nested_objects(kDeep), false},
        {"100,000 arrays never closed", std::string(kDeep, '['), false},
    };
    for (const auto& row : rows) {
        on_small_stack([&] {
            auto parsed = parse_json_arguments(Bytes(row.text.begin(), row.text.end()));
            EXPECT_EQ(parsed.ok(), row.parses) << row.what;
            if (!parsed) {
                EXPECT_EQ(parsed.error().kind, ErrorKind::bad_request) << row.what;
                EXPECT_EQ(parsed.error().message, "the arguments are nested deeper than the 512 levels allowed")
                    << row.what;
            }
        });
    }
}

TEST(DeepJson, KeepsTheOtherRefusalsForTextThatIsNotJson) {
    for (const std::string& text : {std::string(), std::string("{"), std::string("[1,]"), std::string("{\"a\":1} x"),
                                     std::string(kMaxJsonDepth, '[')}) {
        auto parsed = parse_json_arguments(Bytes(text.begin(), text.end()));
        ASSERT_FALSE(parsed.ok()) << text.substr(0, 20);
        EXPECT_EQ(parsed.error().message, "the arguments are not valid JSON") << text.substr(0, 20);
    }
}

// The arguments come out as nlohmann's own parse would make them, kinds of
// number included; what it refuses is refused.
TEST(JsonArguments, AreWhatNlohmannsParseMakes) {
    for (const char* text : {
             R"({"options":{"filters":[{"name":"PNG Image","extensions":["png"]}]}})",
             R"([0, -0, 1, -1, 4294967295, 4294967296, -2147483649, 9223372036854775807, -9223372036854775808])",
             R"([18446744073709551615, 18446744073709551616, 1.5, -2.25e-3, 1e3, 0.1, 123456789012345678901234567890])",
             R"(["", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u2713", "\ud83d\ude00", "é ✓ 😀"])",
             R"({"a":1,"b":{"a":[true,false,null]},"a":2})",
             "  \n\t {} \r\n ",
         }) {
        auto parsed = parse_json_arguments(Bytes(text, text + std::strlen(text)));
        ASSERT_TRUE(parsed.ok()) << text;
        const Json expected = Json::parse(text);
        EXPECT_EQ(parsed.value(), expected) << text;
        EXPECT_EQ(parsed.value().dump(), expected.dump()) << text;
    }
    for (std::string text : {std::string("[\"\xff\"]"), std::string("[\"\xc0\xaf\"]"),
                             std::string("[\"\xed\xa0\x80\"]"), std::string(R"(["\ud800"])"),
                             std::string("[\"a\tb\"]"), std::string("{}\0x", 4), std::string("[1]\0", 4),
                             std::string("[01]"), std::string("[NaN]"), std::string(R"({"a" 1})"),
                             std::string("// x\n{}"), std::string("{} {}")}) {
        // nlohmann ends its input at a NUL byte; the bridge refuses the text.
        if (text.find('\0') == std::string::npos) {
            EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << "nlohmann takes " << text;
        }
        auto parsed = parse_json_arguments(Bytes(text.begin(), text.end()));
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().message, "the arguments are not valid JSON") << text;
    }
}

// Objects of many keys, where each repeat of a key is far from its first:
// the keys keep the order they first came in, each with its last value.
TEST(JsonArguments, KeepManyKeysInOrderWithTheLastValueOfARepeatedKey) {
    constexpr int kKeys = 30000;
    const auto key = [](int i) { return 'k' + std::to_string(i); };
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) text += '"' + key(i) + "\":" + std::to_string(i) + ",";
    // Every third key again, last first, then the first key a third time.
    for (int i = kKeys - 1; i >= 0; --i)
        if (i % 3 == 0) text += '"' + key(i) + "\":{\"again\":" + std::to_string(i) + "},";
    text += "\"k0\":[\"third\"]}";

    auto parsed = parse_json_arguments(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(parsed.ok());
    const Json& object = parsed.value();
    ASSERT_EQ(object.size(), std::size_t(kKeys));
    int i = 0;
    for (const auto& [name, value] : object.items()) {
        ASSERT_EQ(name, key(i));
        const Json expected = i == 0 ? Json::array({"third"}) : i % 3 == 0 ? Json{{"again", i}} : Json(i);
        ASSERT_EQ(value, expected) << name;
        ++i;
    }

    // At every level of a deep object, and when a repeat replaces an
    // object or an array: as nlohmann's own parse makes it.
    std::string deep;
    for (int level = 0; level < 300; ++level) deep += R"({"a":{"gone":[1,2]},"b":[{"c":1}],"a":)";
    deep += "null";
    for (int level = 0; level < 300; ++level) deep += R"(,"b":{"d":2},"e":3,"a":)" + std::to_string(level) + "}";
    auto nested = parse_json_arguments(Bytes(deep.begin(), deep.end()));
    ASSERT_TRUE(nested.ok());
    EXPECT_EQ(nested.value().dump(), Json::parse(deep).dump());
}

// An escaped surrogate stands for a character only as a high half followed by
// a low half; either half alone is text that is not UTF-8, in a value or in
// a key, and the arguments are refused.
TEST(JsonArguments, RefuseALoneSurrogateOfEitherHalf) {
    struct Row {
        const char* what;
        const char* text;
        bool parses;
    };
    const Row rows[] = {
        {"the first low half", R"(["\udc00"])", false},
        {"the last low half", R"(["\udfff"])", false},
        {"the first high half", R"(["\ud800"])", false},
        {"the last high half", R"(["\udbff"])", false},
        {"a low half between letters", R"(["a\udc00b"])", false},
        {"a high half before a letter", R"(["\ud800\u0041"])", false},
        {"the halves the wrong way round", R"(["\udc00\ud800"])", false},
        {"two high halves", R"(["\ud800\ud800"])", false},
        {"a low half in a key", R"({"\udc00":1})", false},
        {"a high half in a key", R"({"\ud800":1})", false},
        {"a low half deep inside", R"({"a":[{"b":["ok","\udc00"]}]})", false},
        {"a pair", R"(["\ud800\udc00", "\udbff\udfff"])", true},
        {"a pair in a key", R"({"\ud83d\ude00":1})", true},
    };
    for (const auto& row : rows) {
        auto parsed = parse_json_arguments(Bytes(row.text, row.text + std::strlen(row.text)));
        EXPECT_EQ(parsed.ok(), row.parses) << row.what;
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, "the arguments are not valid JSON") << row.what;
        } else if (row.parses) {
            EXPECT_EQ(parsed.value(), Json::parse(row.text)) << row.what;
        }
    }
}

// What the bound relies on: nlohmann's parser keeps its nesting off the
// stack, and a parsed value of any depth is freed without recursion.
TEST(DeepJson, ParsesAndFreesAHundredThousandLevelsOnASmallStack) {
    for (const std::string& text : {nested_arrays(kDeep), nested_objects(kDeep)}) {
        on_small_stack([&] {
            Json value = Json::parse(text, nullptr, false);
            EXPECT_FALSE(value.is_discarded());
            EXPECT_FALSE(value.empty());
        });
    }
}

// The plugins read their options where they lie: no copy walks them.
TEST(DeepJson, ReachesThePluginsOptionsWithoutACopy) {
    fakes::FakePluginHost host;
    DialogPlugin dialog(host.shared_scope);
    FileSystemPlugin fs(host.shared_scope);
    ASSERT_TRUE(dialog.initialise(host).ok());
    ASSERT_TRUE(fs.initialise(host).ok());
    struct Row {
        Plugin& plugin;
        const char* command;
        Json path;
        std::string refusal;
    };
    Row rows[] = {
        {dialog, "save", nullptr, "dialog options must be an object"},
        {fs, "open", "/nowhere/x.png", "must be an object"},
    };
    for (auto& row : rows) {
        on_small_stack([&] {
            CommandCall call;
            call.command = row.command;
            Json args = Json::object();
            if (!row.path.is_null()) args["path"] = row.path;
            args["options"] = deep_value(kDeep);
            call.body = JsonBox(std::move(args));
            std::string answer;
            Responder respond = [&](CommandReply reply) { answer = fakes::reply_text(reply); };
            EXPECT_TRUE(row.plugin.handle(call, respond));
            EXPECT_NE(answer.find(row.refusal), std::string::npos) << row.command << ": " << answer;
        });
    }
    EXPECT_TRUE(host.fake_dialogs.shown.empty());
}

}  // namespace
}  // namespace lb::fw
