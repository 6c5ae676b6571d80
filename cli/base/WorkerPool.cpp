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
    // Each thread runs what is still queued, then finds the queue empty and ends.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

void WorkerPool::wakeForQueue() {
    const size_t sleeping = threads_.size() - awake_;
    size_t wake = 0;
    while (queue_.size() > awake_ + wakeUps_ + wake && wakeUps_ + wake < sleeping) ++wake;
    wakeUps_ += wake;
    for (size_t i = 0; i < wake; ++i) wake_.notify_one();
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
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.splice(queue_.end(), tasks);
    wakeForQueue();
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++awake_;
    for (;;) {
        if (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what the task holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_) return;
        --awake_;
        wake_.wait(lock, [this] { return wakeUps_ > 0 || stopping_; });
        if (wakeUps_ > 0) --wakeUps_;
        ++awake_;
    }
}

bool WorkerPool::runQueued() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return false;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    task();
    return true;
}
