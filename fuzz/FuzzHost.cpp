#include "FuzzHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "Morvix.h"
#include "MorvixDebug.h"

namespace fz {

namespace {

constexpr uint64_t FUZZ_BITMAP_LIMIT = 16u << 20;
// Pixels delivered by the loads of one input, at most (about).
constexpr uint64_t LOAD_PIXEL_BUDGET = 8u << 20;

[[noreturn]] void fail(const char* what, const char* where) {
    std::fprintf(stderr, "fuzz host: %s after %s\n", what, where);
    std::abort();
}

void removeScratch() { unlink(scratchPath().c_str()); }

}  // namespace

const std::string& scratchPath() {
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
    int fd = open(scratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create the scratch file", "writeScratch");
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the scratch file", "writeScratch");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void expectScratchUnchanged(const uint8_t* data, size_t size, const char* where) {
    std::vector<uint8_t> now(size + 1);
    int fd = open(scratchPath().c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open the scratch file", where);
    size_t got = 0;
    ssize_t n;
    while (got < now.size() && (n = read(fd, now.data() + got, now.size() - got)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    if (got != size || (size != 0 && std::memcmp(now.data(), data, size) != 0))
        fail("the file changed", where);
}

void setUpKernel() {
    if (std::getenv("MORVIX_MAX_BITMAP_BYTES") == nullptr) morvixSetBitmapLimit(FUZZ_BITMAP_LIMIT);
}

void checkNoLeaks(const char* where) {
    auto blocks = morvixLiveBlocks();
    for (const auto& b : blocks)
        std::fprintf(stderr, "live block of %zu bytes from %s:%d\n", b.size, b.file.c_str(), b.line);
    auto files = morvixOpenFiles();
    for (const auto& f : files)
        std::fprintf(stderr, "open handle %lld for %s\n", static_cast<long long>(f.handle),
                     f.name.c_str());
    if (!blocks.empty() || !files.empty()) fail("filter blocks or handles left alive", where);
}

// ---- Loading -----------------------------------------------------------------

namespace {

struct RowSink {
    uint32_t checksum = 0;
    int32_t rows = 0;
};

int32_t takeRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t rowFlags,
                int32_t rowIndex, int32_t rowCount, int64_t callbackValue) {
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
    HostBitmap output{};
    PageOptions options{0, page};
    RowSink sink;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.output = &output;
    request.rows = takeRow;
    request.callbackValue = reinterpret_cast<int64_t>(&sink);
    request.hostValue = reinterpret_cast<int64_t>(&sink);
    request.data = data;
    request.page = &options;
    fltLoad(&request);
    krnBitmapRelease(&output);
    krnBitmapFree(&output);
}

}  // namespace

void loadPages(const std::string& path, int32_t maxPages, FilterDataBlock* data) {
    int64_t file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    if (file == KRN_NO_FILE) fail("cannot open the scratch file", "loadPages");
    FileInfoRecord info{};
    PageOptions options{0, 1};
    InfoRequest request{file, &info, data, &options};
    int32_t r = fltInfo(&request);
    krnFileClose(file);
    if (r == FLT_OK) {
        // Large pages get fewer loads, so that one input stays fast to run.
        uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
        uint64_t affordable = LOAD_PIXEL_BUDGET / (pixels + 1);
        int32_t count = info.pageCount;
        int32_t inOrder = count < maxPages ? count : maxPages;
        if (static_cast<uint64_t>(inOrder) > affordable) inOrder = static_cast<int32_t>(affordable);
        for (int32_t p = 1; p <= inOrder; ++p) loadOne(path, p, data);
        // Out of order: backwards, the same page twice, and pages that clamp.
        const int32_t others[] = {count, 1, count / 2 + 1, count / 2 + 1, 2, 0, -1, count + 1};
        const size_t outOfOrder = affordable < 2 ? 2 : std::size(others);
        for (size_t i = 0; i < outOfOrder; ++i) loadOne(path, others[i], data);
    }
}

void freeState(FilterDataBlock* data) {
    if (data->state != nullptr) fltFreeData(data->state, 0);
    data->state = nullptr;
}

// ---- Stamp and delete ---------------------------------------------------------

int32_t getStamp(const std::string& path) {
    HostBitmap bitmap{};
    bitmap.structSize = HOST_BITMAP_SIZE;
    StampRequest request{path.c_str(), &bitmap};
    int32_t r = fltGetStamp(&request);
    if (r == FLT_OK) {
        std::vector<uint8_t> row(bitmap.bytesPerLine + 1);
        for (int32_t y = 0; y < bitmap.height; ++y)
            krnBitmapGetRow(&bitmap, row.data(), y, bitmap.width);
    }
    krnBitmapRelease(&bitmap);
    krnBitmapFree(&bitmap);
    return r;
}

int32_t deletePage(const std::string& path, int32_t page) {
    DeletePageRequest request{path.c_str(), page};
    return fltDeletePage(&request);
}

// ---- Saving ---------------------------------------------------------------------

namespace {

struct SaveCounts {
    int32_t info = 0;
    int32_t done = 0;
};
// SourceDoneCallback is not handed the save-option values.
SaveCounts* currentCounts = nullptr;

int32_t sourceInfo(HostBitmap* source, HostBitmap** sourceDescriptor, int32_t, uint32_t*,
                   uint8_t** rowBuffer, int32_t, int64_t valueA, int64_t, uint8_t** colorData) {
    reinterpret_cast<SaveCounts*>(valueA)->info++;
    *sourceDescriptor = source;
    *rowBuffer = static_cast<uint8_t*>(std::calloc(source->bytesPerLine + 1, 1));
    *colorData = static_cast<uint8_t*>(std::calloc(COLOR_DATA_TABLE_OFFSET + 1024, 1));
    morvixBitmapColors(source, *colorData + COLOR_DATA_TABLE_OFFSET);
    return 1;
}

int32_t sourceRows(HostBitmap*, HostBitmap* sourceDescriptor, uint8_t* rowBuffer,
                   int32_t rowIndex, int32_t, uint32_t, int64_t, int64_t, uint8_t*) {
    int32_t r = krnBitmapGetRow(sourceDescriptor, rowBuffer, rowIndex,
                                static_cast<int32_t>(sourceDescriptor->bytesPerLine));
    return r > 0 ? 1 : r;
}

void sourceDone(HostBitmap*, HostBitmap** sourceDescriptor, uint32_t*, uint8_t** rowBuffer,
                uint8_t** colorData) {
    currentCounts->done++;
    std::free(*rowBuffer);
    std::free(*colorData);
    *rowBuffer = nullptr;
    *colorData = nullptr;
    *sourceDescriptor = nullptr;
}

void makeSource(HostBitmap* bitmap, const SaveArgs& saveArgs) {
    uint8_t table[1024] = {};
    for (int i = 0; i < 256; ++i) {
        table[i * 4 + 0] = static_cast<uint8_t>(i * 7 + saveArgs.seed);
        table[i * 4 + 1] = static_cast<uint8_t>(255 - i);
        table[i * 4 + 2] = static_cast<uint8_t>(i);
    }
    int32_t view = saveArgs.bottomUp ? VIEW_BOTTOM_UP : VIEW_TOP_DOWN;
    if (krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, saveArgs.width, saveArgs.height, 8, 1, table, view,
                        0, 0) != 1)
        fail("cannot create the source page", "savePage");
    std::vector<uint8_t> row(static_cast<size_t>(saveArgs.width));
    for (int32_t y = 0; y < saveArgs.height; ++y) {
        for (int32_t x = 0; x < saveArgs.width; ++x)
            row[x] = static_cast<uint8_t>((x / 3 + y + saveArgs.seed) & 0x1F);
        krnBitmapPutRow(bitmap, row.data(), y, saveArgs.width);
    }
}

void makeStamp(HostBitmap* bitmap) {
    constexpr int32_t w = 20, h = 12;
    if (krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, w, h, 24, 1, nullptr, VIEW_TOP_DOWN, 0, 0) != 1)
        fail("cannot create the stamp source", "savePage");
    std::vector<uint8_t> row(w * 3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t i = 0; i < w * 3; ++i) row[i] = static_cast<uint8_t>(i * 5 + y * 17);
        krnBitmapPutRow(bitmap, row.data(), y, w * 3);
    }
}

}  // namespace

int32_t savePage(const std::string& path, const SaveArgs& saveArgs) {
    HostBitmap source{};
    HostBitmap stamp{};
    makeSource(&source, saveArgs);
    if (saveArgs.withStamp) makeStamp(&stamp);

    SaveCounts counts;
    currentCounts = &counts;
    PageOptions options{saveArgs.pageFlags, saveArgs.page};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.source = &source;
    request.bitsPerPixel = 8;
    request.format = FORMAT_FLC;
    request.saveFlags = saveArgs.saveFlags;
    request.options.valueA = reinterpret_cast<int64_t>(&counts);
    request.options.valueB = reinterpret_cast<int64_t>(&counts);
    request.options.stamp = saveArgs.withStamp ? &stamp : nullptr;
    request.options.page = &options;
    request.sourceInfo = sourceInfo;
    request.sourceDone = sourceDone;
    request.sourceRows = sourceRows;
    int32_t r = fltSave(&request);
    currentCounts = nullptr;

    krnBitmapRelease(&source);
    krnBitmapFree(&source);
    if (saveArgs.withStamp) {
        krnBitmapRelease(&stamp);
        krnBitmapFree(&stamp);
    }
    if (counts.done != counts.info)
        fail("SourceDoneCallback not called once per SourceInfoCallback", "fltSave");
    return r;
}

}  // namespace fz
