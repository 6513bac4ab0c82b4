// Admitted work that must end before the program does: each piece holds a
// hold while it runs, and the program, asked to end, waits until none is
// held.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace lb::fw {

class WorkInFlight {
public:
    // `post` queues a task for the main thread; `idle` runs there each time
    // the last hold has been dropped.
    using Post = std::function<void(std::function<void()>)>;
    WorkInFlight(Post post, std::function<void()> idle = {});

    void set_idle(std::function<void()> idle);

    // Any thread. The work counts until the last copy of the hold is gone.
    std::shared_ptr<const void> hold();

    // Main thread: whether any hold is left.
    bool busy() const;

private:
    struct State;
    struct Hold;
    static bool busy_now(const State& state);
    std::shared_ptr<State> state_;
};

}  // namespace lb::fw
