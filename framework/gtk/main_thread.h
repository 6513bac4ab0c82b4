// The main thread's queue and a small pool of background workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lb::fw::gtk {

// Queues `task` for the main loop; it runs on a later iteration, never
// inside the caller, so a task may be posted while holding locks. Safe from
// any thread.
void post_to_main_thread(std::function<void()> task);

// True on the thread that runs the main loop.
bool on_main_thread();

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();  // finishes the running tasks, drops the queued ones

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);

private:
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lb::fw::gtk
