// A fixed set of worker threads for the tool's picture work (PNG compression
// and reading, colour reduction). Filter and kernel calls never go to the
// pool: they stay on the thread that drives the filter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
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
    // (those of submit hand what they throw to their future), nor wait for
    // another task: a busy thread counts as one that will take the next.
    void run(std::function<void()> task);
    // Queues task(0), task(1), ... task(count - 1) at once: all of them, or
    // none when this throws.
    void runEach(size_t count, const std::function<void(size_t)>& task);

    // Runs the task queued first on the calling thread, which would only
    // wait otherwise; false when none is queued.
    bool runQueued();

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
    // With the mutex held: wakes sleeping threads until those awake are at
    // least as many as the tasks queued.
    void wakeForQueue();

    unsigned jobs_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<std::function<void()>> queue_;
    // Under the mutex. A thread is awake from its wake-up until it finds the
    // queue empty; a thread still busy takes the next task itself, so a task
    // wakes another only when the queue is deeper than the threads awake.
    // Small tasks then keep a few threads running instead of waking every
    // thread for each of them.
    size_t awake_ = 0;
    size_t wakeUps_ = 0;  // wake-ups given and not yet taken by a sleeping thread
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Jobs handed over one at a time whose results are taken back in the order
// they were handed over, with at most `window` of them queued, running or
// waiting to be taken, so that memory stays bounded however many there are.
template <typename Result>
class OrderedResults {
  public:
    OrderedResults(WorkerPool& pool, size_t window)
        : pool_(pool), window_(window > 0 ? window : 1) {}
    // Waits for the jobs still out: they may use what the owner gave them.
    ~OrderedResults() {
        for (auto& r : pending_)
            if (r.valid()) r.wait();
    }
    OrderedResults(const OrderedResults&) = delete;
    OrderedResults& operator=(const OrderedResults&) = delete;

    bool empty() const { return pending_.empty(); }
    size_t window() const { return window_; }
    // Holds at most `window` jobs from now on (at least 1).
    void setWindow(size_t window) { window_ = window > 0 ? window : 1; }
    // True when a job must be taken back before another is handed over.
    bool full() const { return pending_.size() >= window_; }
    // Queues `job`; only while not full.
    void add(std::function<Result()> job) {
        // The place first: once the job is queued, nothing may lose its future.
        pending_.emplace_back();
        try {
            pending_.back() = pool_.submit(std::move(job));
        } catch (...) {
            pending_.pop_back();
            throw;
        }
    }
    // The result of the oldest job, or what it threw; waits for it. Only
    // when not empty.
    Result take() {
        std::future<Result> next = std::move(pending_.front());
        pending_.pop_front();
        return next.get();
    }

  private:
    WorkerPool& pool_;
    size_t window_;
    std::deque<std::future<Result>> pending_;
};

// Results of `count` jobs, job(0) to job(count - 1), taken back in that
// order, with at most `window` of them out at a time.
template <typename Result>
class OrderedJobs {
  public:
    OrderedJobs(WorkerPool& pool, size_t count, size_t window, std::function<Result(size_t)> job)
        : count_(count), job_(std::move(job)), results_(pool, window) {
        refill();
    }

    // The result of the next job in order, or what it threw; waits for it.
    // Only `count` times.
    Result take() {
        Result next = results_.take();
        refill();
        return next;
    }

  private:
    void refill() {
        for (; queued_ < count_ && !results_.full(); ++queued_)
            results_.add([this, index = queued_] { return job_(index); });
    }

    size_t count_;
    std::function<Result(size_t)> job_;
    size_t queued_ = 0;
    // Last, so that it waits for the jobs before job_ goes.
    OrderedResults<Result> results_;
};
