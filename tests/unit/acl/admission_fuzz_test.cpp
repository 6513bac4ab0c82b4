// Arbitrary names, labels and origins thrown at admission: no crash, and no
// command admitted that the table does not grant.
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "framework/acl/admission.h"
#include "framework/host/command_target.h"
#include "src/manifest/permissions.h"

namespace lb::fw {
namespace {

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {
        const auto table = manifest::build_command_grant_table().value();
        for (const auto& [name, grants] : table.allow_table)
            granted_.push_back(name);
    }

    std::string name() {
        switch (pick(6)) {
        case 0: return granted_[pick(granted_.size())];
        case 1: return mutate(granted_[pick(granted_.size())]);
        case 2: return "plugin:" + bytes(12);
        case 3: return std::string(kChannelFetchCommand.substr(0, pick(kChannelFetchCommand.size() + 1)));
        case 4: return mutate(std::string(kChannelFetchCommand));
        default: return bytes(40);
        }
    }

    std::string label() {
        switch (pick(4)) {
        case 0: return "main";
        case 1: return mutate("main");
        case 2: return bytes(8);
        default: return bytes(300);  // longer than any stack buffer
        }
    }

    Origin origin() {
        switch (pick(3)) {
        case 0: return LocalOrigin{};
        case 1: return RemoteOrigin{"https://" + bytes(10) + "/index.html"};
        default: return RemoteOrigin{bytes(20)};
        }
    }

    const std::vector<std::string>& granted() const { return granted_; }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::string bytes(std::size_t max) {
        std::string text(pick(max + 1), '\0');
        for (auto& c : text)  // bias towards the characters names are made of
            c = pick(3) ? "plugin:|_abcdefmnstw"[pick(20)] : static_cast<char>(pick(256));
        return text;
    }

    std::string mutate(std::string text) {
        for (int edits = 1 + pick(3); edits > 0; --edits) {
            auto at = text.empty() ? 0 : pick(text.size());
            switch (pick(5)) {
            case 0: if (!text.empty()) text[at] = static_cast<char>(text[at] ^ 0x20); break;  // case flip
            case 1: text.insert(text.begin() + at, static_cast<char>(pick(256))); break;
            case 2: if (!text.empty()) text.erase(at, 1); break;
            case 3: text.resize(at); break;
            default: text.push_back(static_cast<char>(pick(256))); break;
            }
        }
        return text;
    }

    std::mt19937 random_;
    std::vector<std::string> granted_;
};

// 200,000 cases in all, in shards of their own seed: each shard is a test of
// its own, so that a sanitizer's slowdown on a busy machine stays inside one
// test's time limit while the cases together stay as many.
constexpr int SHARDS = 8;
constexpr int CASES_PER_SHARD = 200000 / SHARDS;

class AdmissionFuzz : public testing::TestWithParam<int> {};

TEST_P(AdmissionFuzz, AdmitsOnlyWhatTheTableGrants) {
    const CommandAuthority authority =
        build_command_authority(manifest::build_permission_catalogues(), manifest::build_command_grant_table().value());
    Generator generate(static_cast<std::uint32_t>(7 + GetParam()));
    std::set<std::string> granted(generate.granted().begin(), generate.granted().end());

    std::size_t admitted = 0;
    for (int i = 0; i < CASES_PER_SHARD; ++i) {
        auto name = generate.name();
        auto window = generate.label();
        auto webview = generate.label();
        auto origin = generate.origin();
        bool local = std::holds_alternative<LocalOrigin>(origin);
        bool plugin = name.size() >= 7 && name.compare(0, 7, "plugin:") == 0;

        bool expected = name == kChannelFetchCommand || (!plugin && local) ||
                        (local && window == "main" && granted.contains(name));
        auto admission = admit_command(authority, window, webview, name, origin);
        ASSERT_EQ(admission.ok(), expected) << "name '" << name << "' window '" << window << "'";
        if (!admission) {
            ASSERT_EQ(admission.error().message, "Command " + name + " not allowed by ACL");
            continue;
        }
        ++admitted;
        const CommandTarget target = command_target(name);
        ASSERT_EQ(std::holds_alternative<PluginCommandTarget>(target), plugin);
        if (plugin) {
            const auto& split = std::get<PluginCommandTarget>(target);
            auto rest = name.substr(7);
            ASSERT_EQ(split.plugin, rest.substr(0, rest.find('|')));
        }
    }
    // The generator must reach both answers often enough to mean something.
    EXPECT_GT(admitted, CASES_PER_SHARD / 10u);
    EXPECT_LT(admitted, CASES_PER_SHARD * 9u / 10u);
}

INSTANTIATE_TEST_SUITE_P(Shards, AdmissionFuzz, testing::Range(0, SHARDS));

}  // namespace
}  // namespace lb::fw
