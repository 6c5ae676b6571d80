#include "base/WorkerPool.h"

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
    // A wake-up for each thread past the tasks still queued: it finds the
    // queue empty and ends.
    queued_.release(static_cast<std::ptrdiff_t>(threads_.size()));
    for (auto& t : threads_) t.join();
    threads_.clear();
}

void WorkerPool::run(std::function<void()> task) {
    runEach(1, [task = std::move(task)](size_t) { task(); });
}

void WorkerPool::runEach(size_t count, const std::function<void(size_t)>& task) {
    if (threads_.empty()) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    // Made first and then moved into the queue, which cannot fail: the
    // tasks are queued all or none.
    std::list<std::function<void()>> tasks;
    for (size_t i = 0; i < count; ++i) tasks.emplace_back([task, i] { task(i); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.splice(queue_.end(), tasks);
    }
    queued_.release(static_cast<std::ptrdiff_t>(count));
}

void WorkerPool::work() {
    for (;;) {
        queued_.acquire();
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return;  // the pool is stopping
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}
