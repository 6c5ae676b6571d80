/*
 * Plays the host program for the fuzz targets: an input's bytes go into a scratch file, and the
 * linked filter then loads, edits or saves by path. A broken host-side expectation ends in
 * abort(), which makes the fuzzer keep the input, while a file the filter refuses to load is an
 * ordinary outcome. Edit targets go through one sequence in which a single state block spans the
 * loads before and after the edit, and is freed before leaks are counted. The bitmap limit is set
 * at start-up, before any input runs.
 */
#include "FuzzHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "FilterCalls.h"
#include "Leaks.h"
#include "LinkedFilter.h"
#include "Morvix.h"
#include "MorvixHost.h"

namespace fz {

namespace {

constexpr uint64_t FUZZ_BITMAP_LIMIT = 16u << 20;
// Pixels delivered by the loads of one input, at most (about).
constexpr uint64_t LOAD_PIXEL_BUDGET = 8u << 20;
// Pages an edit target loads in order before its edit and after it.
constexpr int32_t MAX_PAGES_BEFORE_EDIT = 2;
constexpr int32_t MAX_PAGES_AFTER_EDIT = 16;

[[noreturn]] void fail(const char* what, const char* where) {
    std::fprintf(stderr, "fuzz host: %s after %s\n", what, where);
    std::abort();
}

void removeScratch() { unlink(scratchPath().c_str()); }

}  // namespace

const std::string& scratchPath() {
    // Built on the first call and fixed from then on. The process id keeps fuzzers running side by
    // side off each other's file: process 4321 gets /dev/shm/flic-fuzz-4321.flc unless
    // FLIC_FUZZ_TMP names another folder.
    static const std::string path = [] {
        struct stat st {};
        std::string dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("FLIC_FUZZ_TMP")) dir = t;
        std::atexit(removeScratch);
        return dir + "/flic-fuzz-" + std::to_string(getpid()) + ".flc";
    }();
    return path;
}

void writeScratch(const uint8_t* data, size_t size) {
    // O_TRUNC drops the previous input, so a shorter one keeps none of its tail. Size 0 skips the
    // loop and leaves an empty file.
    int fd = open(scratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create the scratch file", "writeScratch");
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the scratch file", "writeScratch");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void expectScratchUnchanged(const uint8_t* data, size_t size, const char* where) {
    // One byte more than expected, so that growth shows too: with size 100, a file of 101 bytes or
    // more gives got = 101. A read error ends the loop early and is reported as a change as well.
    std::vector<uint8_t> now(size + 1);
    int fd = open(scratchPath().c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open the scratch file", where);
    size_t got = 0;
    ssize_t n;
    while (got < now.size() && (n = read(fd, now.data() + got, now.size() - got)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    // The size test keeps memcmp from a null `data`, which it may not be given even for zero
    // bytes.
    if (got != size || (size != 0 && std::memcmp(now.data(), data, size) != 0))
        fail("the file changed", where);
}

void setUpKernel() {
    // A limit in the environment wins: the call is skipped as soon as the variable is there, even
    // when it is empty.
    if (std::getenv("MORVIX_MAX_BITMAP_BYTES") == nullptr) morvixSetBitmapLimit(FUZZ_BITMAP_LIMIT);
}

void checkNoLeaks(const char* where) {
    // Whatever is still held counts, so a caller must free its filter state first. Every survivor
    // is printed before the abort.
    std::vector<std::string> alive = kit::leftAlive();
    for (const std::string& line : alive) std::fprintf(stderr, "%s\n", line.c_str());
    if (!alive.empty()) fail("filter blocks or handles left alive", where);
}

// ---- Loading -----------------------------------------------------------------

namespace {

struct RowSink {
    uint32_t checksum = 0;
    int32_t rows = 0;
};

int32_t takeRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t rowFlags,
                int32_t rowIndex, int32_t rowCount, int64_t callbackValue) {
    // The host value is the address of the RowSink in loadOne, carried through the filter as an
    // integer. It arrives as both the first and the last argument, and the two must agree.
    auto* sink = reinterpret_cast<RowSink*>(hostValue);
    if (hostValue != callbackValue || rowCount != 1 || row == nullptr)
        fail("bad LoadRowsCallback arguments", "fltLoad");
    // Touch the first and the last byte the filter claims to hand over, so
    // that a short row buffer shows up under AddressSanitizer.
    if (output->width > 0) sink->checksum += row[0] + row[output->width - 1];
    sink->checksum += rowFlags + static_cast<uint32_t>(rowIndex);
    sink->rows++;
    return 1;
}

void loadOne(const std::string& path, int32_t page, FilterDataBlock* data) {
    // Each load gets a fresh sink. No result is looked at, since a page of a damaged file may well
    // be refused; what counts is a crash or a bad callback.
    RowSink sink;
    kit::loadPage(linkedFilter(), path, page, data, takeRow, &sink, nullptr);
}

}  // namespace

void loadPages(const std::string& path, int32_t maxPages, FilterDataBlock* data) {
    int64_t file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    if (file == KRN_NO_FILE) fail("cannot open the scratch file", "loadPages");
    FileInfoRecord info{};
    PageOptions options{0, 1};
    int32_t r = kit::fileInfo(linkedFilter(), file, &info, data, &options);
    // The handle serves the info call only; the page loads below go by path.
    krnFileClose(file);
    if (r == FLT_OK) {
        // Large pages get fewer loads, so that one input stays fast to run.
        uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
        // A 1000 x 1000 page affords 8388608 / 1000001 = 8 loads in order, a 4000 x 3000 page
        // none. The + 1 keeps a page without pixels from dividing by zero.
        uint64_t affordable = LOAD_PIXEL_BUDGET / (pixels + 1);
        int32_t count = info.pageCount;
        int32_t inOrder = count < maxPages ? count : maxPages;
        if (static_cast<uint64_t>(inOrder) > affordable) inOrder = static_cast<int32_t>(affordable);
        for (int32_t p = 1; p <= inOrder; ++p) loadOne(path, p, data);
        // Out of order: backwards, the same page twice, and pages that clamp.
        const int32_t others[] = {count, 1, count / 2 + 1, count / 2 + 1, 2, 0, -1, count + 1};
        // For 5 pages the full list is 5, 1, 3, 3, 2, 0, -1, 6. When fewer than two loads are
        // affordable, just the last page and page 1 are tried, even if that exceeds the budget.
        const size_t outOfOrder = affordable < 2 ? 2 : std::size(others);
        for (size_t i = 0; i < outOfOrder; ++i) loadOne(path, others[i], data);
    }
}

void freeState(FilterDataBlock* data) { kit::freeState(linkedFilter(), data); }

void editBetweenLoads(const std::function<void()>& edit, const char* what) {
    // One block for both rounds, so that anything the filter keeps from the old file meets the
    // edited one. A fresh block for the second round would no longer test that.
    FilterDataBlock state{};
    loadPages(scratchPath(), MAX_PAGES_BEFORE_EDIT, &state);
    edit();
    loadPages(scratchPath(), MAX_PAGES_AFTER_EDIT, &state);
    freeState(&state);
    checkNoLeaks(what);
}

// ---- Stamp and delete ---------------------------------------------------------

int32_t getStamp(const std::string& path) {
    kit::LoadedStamp stamp;
    return kit::getStamp(linkedFilter(), path, stamp);
}

int32_t deletePage(const std::string& path, int32_t page, int32_t count, uint32_t flags) {
    return kit::deletePage(linkedFilter(), path, page, count, flags);
}

// ---- Saving ---------------------------------------------------------------------

namespace {

constexpr int32_t STAMP_WIDTH = 20;
constexpr int32_t STAMP_HEIGHT = 12;

// The page: stripes of 32 colours on a palette of distinct entries.
void makeSource(HostBitmap* bitmap, const SaveArgs& saveArgs) {
    std::vector<uint8_t> rgb(kit::PALETTE_BYTES);
    for (int i = 0; i < kit::PALETTE_COLORS; ++i) {
        // Red alone tells up to 256 entries apart; blue wraps. Entry 40 with seed 3 is 40, 215, 27
        // (283 - 256).
        rgb[i * 3 + 0] = static_cast<uint8_t>(i);
        rgb[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        rgb[i * 3 + 2] = static_cast<uint8_t>(i * 7 + saveArgs.seed);
    }
    const int32_t w = saveArgs.width, h = saveArgs.height;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        // In a bottom-up page of 10 rows, y = 0 is stored row 9.
        int32_t stored = saveArgs.bottomUp ? h - 1 - y : y;  // the stripes follow the stored rows
        // Stripes are three pixels wide and shift by one colour per row: x = 100 in stored row 5
        // with seed 0 gives 33 + 5 = 38, masked to 6.
        for (int32_t x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>((x / 3 + stored + saveArgs.seed) & 0x1F);
    }
    kit::PagePicture page{.width = w,
                          .height = h,
                          .pixels = pixels.data(),
                          .rgb = rgb.data(),
                          .colors = kit::PALETTE_COLORS,
                          .viewPerspective = saveArgs.bottomUp ? VIEW_BOTTOM_UP : VIEW_TOP_DOWN};
    if (kit::makePageBitmap(bitmap, page) != FLT_OK)
        fail("cannot create the source page", "savePage");
}

// A 24-bit stamp source whose host bytes run i x 5 + y x 17 along each row.
void makeStamp(HostBitmap* bitmap) {
    std::vector<uint8_t> rgb(static_cast<size_t>(STAMP_WIDTH) * STAMP_HEIGHT * 3);
    for (int32_t y = 0; y < STAMP_HEIGHT; ++y)
        for (int32_t i = 0; i < STAMP_WIDTH * 3; ++i) {
            // `i` counts host bytes, while `rgb` is filled red first, so the channel is mirrored
            // within the pixel. For y = 1, i = 5 this is the red of pixel 1: index 63, value 25 +
            // 17 = 42.
            int32_t channel = 2 - i % 3;  // host pixels are blue, green, red
            rgb[(static_cast<size_t>(y) * STAMP_WIDTH + i / 3) * 3 + channel] =
                static_cast<uint8_t>(i * 5 + y * 17);
        }
    kit::StampPicture stamp{
        .width = STAMP_WIDTH, .height = STAMP_HEIGHT, .bitsPerPixel = 24, .pixels = rgb.data()};
    if (kit::makeStampBitmap(bitmap, stamp) != FLT_OK)
        fail("cannot create the stamp source", "savePage");
}

}  // namespace

int32_t savePage(const std::string& path, const SaveArgs& saveArgs) {
    HostBitmap source{};
    HostBitmap stamp{};
    makeSource(&source, saveArgs);
    if (saveArgs.withStamp) makeStamp(&stamp);

    kit::SaveCounts counts;
    // The filter's result goes back to the caller unjudged, and the bitmaps are disposed of
    // whether or not the save worked.
    int32_t r = kit::saveBitmap(linkedFilter(), path, &source,
                                saveArgs.withStamp ? &stamp : nullptr, saveArgs.settings, &counts);

    kit::disposeBitmap(&source);
    if (saveArgs.withStamp) kit::disposeBitmap(&stamp);
    // Equal counts of zero pass, so a save refused before its first callback is no failure here.
    if (counts.done != counts.info)
        fail("SourceDoneCallback not called once per SourceInfoCallback", "fltSave");
    return r;
}

}  // namespace fz

// Every target's set-up, before its first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer looks this function up by its exact C name, so a target linked with this code
    // needs no call of its own.
    fz::setUpKernel();
    return 0;
}
