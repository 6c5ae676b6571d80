#include "WorkerPool.h"

#include <sched.h>

#include <system_error>

unsigned availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

WorkerPool::WorkerPool(unsigned jobs) {
    if (jobs > 1) {
        threads_.reserve(jobs);
        try {
            for (unsigned i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // The system gave fewer threads than asked: work with those.
        }
        // A single worker would only hand the work over; the calling thread
        // does it instead.
        if (threads_.size() == 1) stop();
    }
    jobs_ = threads_.empty() ? 1 : static_cast<unsigned>(threads_.size());
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

void WorkerPool::run(std::function<void()> task) {
    if (threads_.empty()) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to do
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}
