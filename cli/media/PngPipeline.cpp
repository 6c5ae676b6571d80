#include "media/PngPipeline.h"

#include <new>

#include "files/FileOps.h"

// ---- Writing pages ------------------------------------------------------------

// One band's result, shared by the pages whose band is the same.
struct PngPageWriter::Band {
    PngBand png;
    bool compressed = false;
};

// A page on its way to its file; reused for later pages once free.
struct PngPageWriter::Held {
    int32_t number = 0;
    std::string path;
    IndexedImage image;
    // Under the mutex: each band's result once settled, and the next page's
    // band waiting to take it over.
    std::vector<std::shared_ptr<const Band>> bands;
    std::vector<Held*> waiting;
    int32_t bandsLeft = 0;
    Held* previous = nullptr;  // the page handed over before, kept while bands compare with it
    int32_t users = 0;  // under the mutex: its own writing, and the next page to compare with it
};

PngPageWriter::PngPageWriter(WorkerPool& pool, std::function<void(int32_t)> onWritten)
    : pool_(pool), onWritten_(std::move(onWritten)), failedBand_(std::make_shared<const Band>()) {}

PngPageWriter::~PngPageWriter() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
}

void PngPageWriter::release(Held* held) {
    if (--held->users > 0) return;
    free_.push_back(held);
    changed_.notify_all();
}

bool PngPageWriter::add(int32_t page, IndexedImage& image, const std::string& path) {
    std::string error;
    if (!checkPngImage(image, error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail(page, path, error);
        return false;
    }
    const int32_t bands = pngBandCount(image.width, image.height);
    // The slot's buffer is made before anything is registered: when that
    // fails, nothing waits for a page that will not come.
    Held* held = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (maxHeld_ == 0) {
            // Pages enough to give every thread two bands (some will only be
            // taken over), and the page before the oldest, compared with it.
            maxHeld_ =
                (2 * pool_.jobs() + static_cast<size_t>(bands) - 1) / static_cast<size_t>(bands) +
                1;
        }
        // While every held page is in use, this thread compresses what is
        // queued instead of waiting for the workers to do it.
        const auto room = [this] {
            return failedPage_ != 0 || !free_.empty() || held_.size() < maxHeld_;
        };
        while (!room()) {
            lock.unlock();
            const bool helped = pool_.runQueued();
            lock.lock();
            if (!helped) changed_.wait(lock, room);
        }
        if (failedPage_ != 0) return false;
        if (free_.empty()) {
            held_.push_back(std::make_unique<Held>());
            held = held_.back().get();
        } else {
            held = free_.back();
            free_.pop_back();
        }
    }
    try {
        held->image.pixels.resize(image.pixels.size());
        held->bands.assign(static_cast<size_t>(bands), nullptr);
        held->waiting.assign(static_cast<size_t>(bands), nullptr);
        held->path = path;
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(held);
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held->number = page;
        held->users = 2;  // its writing, and the page after it
        held->previous = last_;
        held->bandsLeft = bands;
        last_ = held;
        ++pending_;
    }
    // The pixels change hands: the caller decodes the next page into the
    // buffer of a page already written.
    IndexedImage& kept = held->image;
    kept.width = image.width;
    kept.height = image.height;
    kept.rgb = image.rgb;
    kept.colors = image.colors;
    kept.pixels.swap(image.pixels);
    const auto task = [this, held](size_t b) { compressBand(held, b); };
    try {
        pool_.runEach(static_cast<size_t>(bands), task);
    } catch (const std::bad_alloc&) {
        for (int32_t b = 0; b < bands; ++b) task(static_cast<size_t>(b));  // no room to queue them
    }
    reportProgress();
    return true;
}

std::shared_ptr<const PngPageWriter::Band> PngPageWriter::compress(const Held* held, size_t band) {
    try {
        auto own = std::make_shared<Band>();
        own->compressed = compressPngBand(held->image, static_cast<int32_t>(band), own->png);
        return own;
    } catch (const std::bad_alloc&) {
        return failedBand_;
    }
}

void PngPageWriter::compressBand(Held* held, size_t band) {
    // A band whose rows are those of the page before compresses to the same
    // bytes: it takes that band over, at once when it is settled, else when
    // it settles (the thread that settles it hands it on).
    Held* previous = held->previous;
    if (previous != nullptr &&
        samePngBandInput(previous->image, held->image, static_cast<int32_t>(band))) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto& before = previous->bands[band];
        if (before == nullptr) {
            previous->waiting[band] = held;
            return;
        }
        if (before->compressed) {
            auto shared = before;
            lock.unlock();
            settle(held, band, std::move(shared));
            return;
        }
    }
    settle(held, band, compress(held, band));
}

void PngPageWriter::settle(Held* held, size_t band, std::shared_ptr<const Band> result) {
    while (held != nullptr) {
        Held* next = nullptr;
        bool pageDone = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held->bands[band] = result;
            std::swap(next, held->waiting[band]);
            pageDone = --held->bandsLeft == 0;
            if (pageDone && held->previous != nullptr) release(held->previous);
        }
        if (pageDone) writeFile(held);
        // The next page's band waited for this one; one that failed to
        // compress is not handed on, the next page compresses its own.
        if (next != nullptr && !result->compressed) result = compress(next, band);
        held = next;
    }
}

void PngPageWriter::writeFile(Held* held) {
    // Every band is settled: they change no more.
    bool compressed = true;
    for (const auto& b : held->bands) compressed = compressed && b->compressed;
    // Each thread keeps its file's buffer for the next, as big as the largest so far.
    thread_local std::vector<uint8_t> file;
    std::vector<const PngBand*> bands;
    std::string error = PNG_COMPRESS_FAILED;
    bool written = false;
    try {
        for (const auto& b : held->bands) bands.push_back(&b->png);
        if (compressed) {
            assemblePng(held->image, bands, file);
            written = writeOutputBytes(held->path, file.data(), file.size(), error);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (written)
        ++written_;
    else
        fail(held->number, held->path, error);
    --pending_;
    release(held);
    changed_.notify_all();
}

void PngPageWriter::fail(int32_t page, const std::string& path, const std::string& reason) {
    if (failedPage_ != 0 && failedPage_ < page) return;
    failedPage_ = page;
    failedPath_ = path;
    failure_ = reason;
    changed_.notify_all();
}

void PngPageWriter::reportProgress() {
    int32_t written = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written = written_;
    }
    while (reported_ < written) onWritten_(++reported_);
}

bool PngPageWriter::finish(std::string& subject, std::string& reason) {
    for (;;) {
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return pending_ == 0 || written_ > reported_; });
            done = pending_ == 0;
        }
        reportProgress();
        if (done) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_ != nullptr) release(last_);
    last_ = nullptr;
    if (failedPage_ == 0) return true;
    subject = failedPath_;
    reason = failure_;
    return false;
}
