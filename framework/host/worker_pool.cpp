/*
 * Runs posted tasks on a fixed set of threads that share one locked queue and one condition
 * variable. Each worker takes the front task and runs it outside the lock. A worker ends only once
 * stopping is set and the queue is empty, so tasks queued by running tasks still run.
 */
#include "framework/host/worker_pool.h"

#include <cstdio>
#include <exception>

namespace lb::fw {

WorkerPool::WorkerPool(unsigned threads) {
    // Zero is raised to one so that posted tasks have a worker to run them.
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        dropped.swap(queue_);  // posted from outside after the last worker ended
    }
    // Destroyed outside the lock: their responders may answer on destruction.
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            // The wait's predicate lets it end for either reason, so an empty queue here means
            // stopping was set.
            if (queue_.empty()) return;  // stopping, and nothing is left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A throwing task is reported and the worker goes on, since an exception leaving the
        // thread function would call std::terminate.
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "background task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "background task failed\n");
        }
    }
}

}  // namespace lb::fw
