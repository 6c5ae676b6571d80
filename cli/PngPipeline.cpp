/*
 * Writes indexed pages as PNG files on a worker pool, and loads PNG images as indexed pages. add()
 * takes over a page's pixels and starts one job per band; the job that ends the last band writes
 * the file and frees the page's slot. mutex_ guards the slots, the counts and the failure, and
 * changed_ wakes whoever waits on them. Progress is reported inside add() and finish(), so both
 * belong on one thread, with finish() last to give the outcome.
 */
#include "PngPipeline.h"

#include <algorithm>

#include "FileOps.h"
#include "Png.h"
#include "Quantize.h"

// ---- Writing pages ------------------------------------------------------------

// A page on its way to its file; reused for later pages once written.
struct PngPageWriter::Held {
    // Has to count from 1, as failedPage_ uses 0 for no failure.
    int32_t number = 0;
    std::string path;
    IndexedImage image;
    std::vector<PngBand> bands;
    std::atomic<int32_t> bandsLeft{0};
    std::atomic<bool> compressFailed{false};
};

PngPageWriter::PngPageWriter(WorkerPool& pool, std::function<void(int32_t)> onWritten)
    : pool_(pool), onWritten_(std::move(onWritten)) {}

PngPageWriter::~PngPageWriter() {
    // Pool jobs hold `this` and a Held pointer, so the object must outlive them, even when
    // finish() was not called.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return busy_ == 0; });
}

bool PngPageWriter::add(int32_t page, IndexedImage& image, const std::string& path) {
    Held* held = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (maxHeld_ == 0) {
            // Enough pages to give every thread a band, and one more being handed over.
            size_t bands = static_cast<size_t>(std::max(1, pngBandCount(image.width, image.height)));
            // Rounded up: 8 threads and 3 bands a page give 10 / 3 + 1 = 4 pages. The first page
            // fixes it for the run, and add() waits when all are busy, which bounds the memory.
            maxHeld_ = (pool_.jobs() + bands - 1) / bands + 1;
        }
        changed_.wait(lock, [this] { return failedPage_ != 0 || !free_.empty() || held_.size() < maxHeld_; });
        if (failedPage_ != 0) return false;
        if (free_.empty()) {
            held_.push_back(std::make_unique<Held>());
            free_.push_back(held_.back().get());
        }
        held = free_.back();
        free_.pop_back();
        ++busy_;
    }
    reportProgress();

    held->number = page;
    held->path = path;
    std::string error;
    if (!checkPngImage(image, error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failedPage_ = page;
        failedPath_ = path;
        failure_ = error;
        // No band job was started, so the slot and the count are given back here; otherwise the
        // destructor would wait for ever.
        free_.push_back(held);
        --busy_;
        changed_.notify_all();
        return false;
    }
    // The pixels change hands: the caller decodes the next page into the
    // buffer of a page already written.
    IndexedImage& kept = held->image;
    kept.width = image.width;
    kept.height = image.height;
    kept.rgb = image.rgb;
    kept.colors = image.colors;
    // Makes the buffer the caller gets back as large as the one it gives; the contents are stale.
    kept.pixels.resize(image.pixels.size());
    kept.pixels.swap(image.pixels);
    const int32_t bands = pngBandCount(kept.width, kept.height);
    held->bands.resize(static_cast<size_t>(bands));
    held->bandsLeft = bands;
    held->compressFailed = false;
    for (int32_t b = 0; b < bands; ++b) pool_.run([this, held, b] { compressBand(held, b); });
    return true;
}

void PngPageWriter::compressBand(Held* held, int32_t band) {
    if (!compressPngBand(held->image, band, held->bands[static_cast<size_t>(band)])) held->compressFailed = true;
    // fetch_sub returns the count before the subtraction, so exactly one job sees 1.
    if (held->bandsLeft.fetch_sub(1) == 1) writeFile(held);
}

void PngPageWriter::writeFile(Held* held) {
    std::string error = PNG_COMPRESS_FAILED;
    bool written = !held->compressFailed &&
                   writeOutput(held->path, [&](std::FILE* f, std::string& e) {
                       return writePngBands(f, held->image, held->bands, e);
                   }, error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (written) {
        ++written_;
    } else if (failedPage_ == 0 || held->number < failedPage_) {
        // A lower page replaces a higher one: when page 7 fails and then page 5, 5 is kept.
        failedPage_ = held->number;
        failedPath_ = held->path;
        failure_ = error;
    }
    free_.push_back(held);
    --busy_;
    // Notified under the lock: once it is released with busy_ at 0, the destructor may return and
    // changed_ be gone.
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
            changed_.wait(lock, [this] { return busy_ == 0 || written_ > reported_; });
            // Read before the report: with busy_ at 0 written_ is final, so no written page goes
            // unreported.
            done = busy_ == 0;
        }
        reportProgress();
        if (done) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failedPage_ == 0) return true;
    subject = failedPath_;
    reason = failure_;
    return false;
}

// ---- Reading images -------------------------------------------------------------

LoadedImage loadImage(const std::string& path, bool wantColours) {
    LoadedImage out;
    PngImage png;
    if (!readPng(path, png, out.error)) return out;
    if (png.hadAlpha) out.notes.push_back(TRANSPARENCY_DROPPED_NOTE);
    if (png.indexed) {
        out.page = std::move(png.page);
        if (wantColours) out.colours = toRgb(out.page);
        out.ok = true;
        return out;
    }
    bool quantized = false;
    if (!toIndexed(png.rgb, out.page, quantized, out.error)) return out;
    if (quantized) out.notes.push_back("more than 256 colours, reduced to 256");
    // Moved only now, because toIndexed reads these pixels.
    if (wantColours) out.colours = std::move(png.rgb);
    out.ok = true;
    return out;
}

// One image being read by each thread and one ready for the taker.
ImageReadAhead::ImageReadAhead(WorkerPool& pool, const std::vector<std::string>& images)
    : images_(images),
      reads_(pool, images.size(), pool.jobs() + 1, [this](size_t i) { return loadImage(images_[i], i == 0); }) {}
