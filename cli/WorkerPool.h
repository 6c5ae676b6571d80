// A fixed set of worker threads for the tool's picture work (PNG compression
// and reading, colour reduction). Filter and kernel calls never go to the
// pool: they stay on the thread that drives the filter.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

// The CPUs this process may run on (at least 1): the default number of jobs.
unsigned availableCpus();

class WorkerPool {
public:
    // `jobs` threads do the work (fewer when the system refuses more); with
    // 1 job no thread is started and every task runs at once on the thread
    // that hands it over.
    explicit WorkerPool(unsigned jobs);
    // Runs what is queued, then ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned jobs() const { return jobs_; }
    // Queues a task; tasks start in the order queued. A task must not throw
    // (those of submit hand what they throw to their future).
    void run(std::function<void()> task);
    // Queues task(0), task(1), ... task(count - 1) at once: all of them, or
    // none when this throws.
    void runEach(size_t count, const std::function<void(size_t)>& task);

    // Queues `job` and returns its result to come.
    template <typename Job>
    auto submit(Job job) -> std::future<decltype(job())> {
        auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
        auto result = task->get_future();
        run([task] { (*task)(); });
        return result;
    }

private:
    void work();
    void stop();

    unsigned jobs_ = 1;
    std::mutex mutex_;
    std::list<std::function<void()>> queue_;
    // Counts the tasks queued (and, at the end, one wake-up for each thread
    // to stop). A semaphore rather than a condition variable: handing work
    // over never waits for the threads it wakes.
    std::counting_semaphore<> queued_{0};
    std::vector<std::thread> threads_;
};

// Results of `count` jobs taken back in the order of their indices, with at
// most `window` jobs queued, running or waiting to be taken, so that memory
// stays bounded however many there are.
template <typename Result>
class OrderedJobs {
public:
    OrderedJobs(WorkerPool& pool, size_t count, size_t window, std::function<Result(size_t)> job)
        : pool_(pool), count_(count), window_(window > 0 ? window : 1), job_(std::move(job)) {
        refill();
    }
    // Waits for the jobs still out: they use what the owner gave them.
    ~OrderedJobs() {
        for (auto& r : pending_)
            if (r.valid()) r.wait();
    }
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    // The result of the next job in order, or what it threw; waits for it.
    // Only `count` times.
    Result take() {
        std::future<Result> next = std::move(pending_.front());
        pending_.pop_front();
        next.wait();  // done before anything here may throw
        refill();
        return next.get();
    }

private:
    void refill() {
        while (queued_ < count_ && pending_.size() < window_) {
            // The place first: once the job is queued, nothing may lose its future.
            pending_.emplace_back();
            const size_t index = queued_;
            try {
                pending_.back() = pool_.submit([this, index] { return job_(index); });
            } catch (...) {
                pending_.pop_back();
                throw;
            }
            ++queued_;
        }
    }

    WorkerPool& pool_;
    size_t count_;
    size_t window_;
    std::function<Result(size_t)> job_;
    size_t queued_ = 0;
    std::deque<std::future<Result>> pending_;
};
