/*
 * Counts running work under a mutex in one shared State. hold() raises the count and returns a
 * shared pointer to a Hold, and destroying the Hold lowers it. The destruction that brings the
 * count to zero posts a check to the main thread, which calls idle only if no new hold was taken
 * in the meantime.
 */
#include "framework/host/work_in_flight.h"

#include <cstdio>
#include <exception>

namespace lb::fw {

struct WorkInFlight::State {
    Post post;
    mutable std::mutex lock;
    std::size_t held = 0;
    std::function<void()> idle;  // main thread only
};

// Dropped from any thread, in a destructor: nothing may leave it.
struct WorkInFlight::Hold {
    std::shared_ptr<State> state;
    explicit Hold(std::shared_ptr<State> held) : state(std::move(held)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        try {
            {
                std::lock_guard guard(state->lock);
                // Holds that are not the last return here without posting, and the lock is
                // released before post is called.
                if (--state->held > 0) return;
            }
            state->post([state = state] {
                // The count is checked again on the main thread, so a hold taken between posting
                // and running keeps idle from firing.
                if (state->idle && !WorkInFlight::busy_now(*state)) state->idle();
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot report the end of the work in flight: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "cannot report the end of the work in flight\n");
        }
    }
};

bool WorkInFlight::busy_now(const State& state) {
    std::lock_guard guard(state.lock);
    return state.held > 0;
}

WorkInFlight::WorkInFlight(Post post, std::function<void()> idle) : state_(std::make_shared<State>()) {
    state_->post = std::move(post);
    state_->idle = std::move(idle);
}

void WorkInFlight::set_idle(std::function<void()> idle) { state_->idle = std::move(idle); }

std::shared_ptr<const void> WorkInFlight::hold() {
    {
        std::lock_guard guard(state_->lock);
        ++state_->held;
    }
    return std::make_shared<Hold>(state_);
}

bool WorkInFlight::busy() const { return busy_now(*state_); }

}  // namespace lb::fw
