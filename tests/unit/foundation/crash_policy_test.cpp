// Reloading after a crashed web process, and giving up on one that keeps crashing.
#include <gtest/gtest.h>

#include <vector>

#include "framework/host/crash_policy.h"

namespace lb::fw {
namespace {

TEST(CrashPolicy, ReloadsUntilThreeCrashesFallWithinAMinute) {
    struct Row {
        const char* what;
        std::vector<int> seconds;  // when each crash happens
        std::vector<bool> reload;  // the answer to each
    };
    const Row rows[] = {
        {"one crash", {0}, {true}},
        {"three in a minute", {0, 10, 59}, {true, true, false}},
        {"three at once", {0, 0, 0}, {true, true, false}},
        {"the first has aged out", {0, 30, 60}, {true, true, true}},
        {"spread out for ever", {0, 40, 80, 120, 160}, {true, true, true, true, true}},
        {"a burst after quiet", {0, 100, 101, 102}, {true, true, true, false}},
    };
    for (const auto& row : rows) {
        CrashPolicy policy;
        const auto start = CrashPolicy::Clock::time_point{};
        for (std::size_t i = 0; i < row.seconds.size(); ++i) {
            EXPECT_EQ(policy.reload_after_crash(start + std::chrono::seconds(row.seconds[i])), row.reload[i])
                << row.what << ", crash " << i;
        }
    }
}

}  // namespace
}  // namespace lb::fw
