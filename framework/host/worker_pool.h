// A small pool of background workers for the plugins' slow work.
#pragma once

#include <atomic>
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
    ~WorkerPool();  // finishes the running tasks, drops the queued ones

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Safe from any thread; after shutdown has begun the task is dropped.
    void post(std::function<void()> task);

    // True once the destructor has begun.
    bool shutting_down() const { return stopping_flag_.load(); }

private:
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::atomic<bool> stopping_flag_{false};
    std::vector<std::thread> threads_;
};

}  // namespace lb::fw
