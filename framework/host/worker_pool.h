// A small pool of background workers for the plugins' slow work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lb::fw {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    // Runs every task queued before it, and those they queue, then stops.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Safe from any thread; once the workers have stopped the task is
    // dropped.
    void post(std::function<void()> task);

private:
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;  // no task left: the workers end
    bool stopped_ = false;   // the workers have ended
    std::vector<std::thread> threads_;
};

}  // namespace lb::fw
