// PNG pages written by a worker pool.
//
// PngPageWriter: pages handed over in order by the thread that drives the
// filter are compressed band by band on the pool, and each page's file is
// written by the thread that finishes its last band. A band whose rows are
// those of the page before (most of a page that changes a little) takes
// over that page's compressed band instead of compressing the same bytes
// again. Only a few pages are held at a time (enough to keep every thread
// busy), so memory does not grow with the animation.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Image.h"
#include "base/WorkerPool.h"
#include "media/PngEncode.h"

class PngPageWriter {
  public:
    // `onWritten(n)` runs on the handing thread as n = 1, 2, ... pages are written.
    PngPageWriter(WorkerPool& pool, std::function<void(int32_t)> onWritten);
    // Waits for the pages still being written.
    ~PngPageWriter();
    PngPageWriter(const PngPageWriter&) = delete;
    PngPageWriter& operator=(const PngPageWriter&) = delete;

    // Queues `image` to be written to `path`, taking its pixels and leaving
    // a buffer of the same size in their place; waits while every held page
    // is in use. False once a page has failed: hand over no more.
    bool add(int32_t page, IndexedImage& image, const std::string& path);
    // Waits for every page. False with the file and the reason of the first
    // page, in page order, that could not be written.
    bool finish(std::string& subject, std::string& reason);

  private:
    struct Band;
    struct Held;
    void compressBand(Held* held, size_t band);
    std::shared_ptr<const Band> compress(const Held* held, size_t band);
    void settle(Held* held, size_t band, std::shared_ptr<const Band> result);
    void writeFile(Held* held);
    void reportProgress();
    // These two with the mutex held.
    void release(Held* held);
    void fail(int32_t page, const std::string& path, const std::string& reason);

    WorkerPool& pool_;
    std::function<void(int32_t)> onWritten_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Held>> held_;
    std::vector<Held*> free_;
    Held* last_ = nullptr;  // the page handed over last
    size_t maxHeld_ = 0;
    size_t pending_ = 0;  // pages handed over and not yet written or failed
    int32_t written_ = 0;
    int32_t reported_ = 0;
    int32_t failedPage_ = 0;  // 0 while none failed
    std::string failedPath_;
    std::string failure_;
    std::shared_ptr<const Band> failedBand_;  // a band there was no memory to compress
};
