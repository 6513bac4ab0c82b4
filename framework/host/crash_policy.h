// When a crashed web process is replaced and when the host gives up: a page
// that crashes its process again and again would otherwise reload for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace lb::fw {

class CrashPolicy {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxCrashes = 3;
    static constexpr std::chrono::seconds kWindow{60};

    // Records one crash at `now`; true while the page should be reloaded,
    // false once kMaxCrashes fall within kWindow.
    bool reload_after_crash(Clock::time_point now) {
        while (!crashes_.empty() && now - crashes_.front() >= kWindow) crashes_.pop_front();
        crashes_.push_back(now);
        return crashes_.size() < kMaxCrashes;
    }

private:
    std::deque<Clock::time_point> crashes_;
};

}  // namespace lb::fw
