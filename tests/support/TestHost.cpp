/*
 * Wraps the kit's calls for tests and copies what comes back into plain records that outlive the
 * call. Loads collect rows in `recordRow`, saves count and check callbacks through hooks, and both
 * ask `morvixShouldFail` there, so that a fault sweep reaches the callbacks as well. The
 * overlapping-page helpers share one generator: `saveOverlapping` writes the pages of
 * `overlappingPage`, and `overlappingRowAt` makes the same pixels again to find them in the file.
 * Temporary files live in one folder for the process, with a folder for each test inside.
 */
#include "TestHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FilterCalls.h"
#include "HostWork.h"
#include "Leaks.h"
#include "LinkedFilter.h"
#include "MorvixDebug.h"

namespace fs = std::filesystem;

namespace th {

namespace {

// The process id keeps test programs running at the same time apart. The folder is emptied once,
// on first use, since an earlier process may have had the same id.
fs::path runRoot() {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("flic-tests-" + std::to_string(getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    return root;
}

// Removes the run's temporary folder when the test program ends.
struct TempCleanup : ::testing::Environment {
    // With an error code given, a folder that cannot be removed does not throw out of the
    // teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(runRoot(), ec);
    }
};
// Registered while statics are initialised, before the tests run. gtest takes ownership of the
// environment and deletes it.
const auto* const cleanupRegistration = ::testing::AddGlobalTestEnvironment(new TempCleanup);

// The host's own kernel work (the kit's) is neither counted nor failed, so
// that a fault sweep reaches only the filter's calls.
const bool hostWorkPaused = (kit::setHostWorkHook(morvixPauseFaults), true);

using kit::HostWork;

// Whole r, g, b triples, at most 256: 768 bytes give 256, and an empty palette gives 0.
int32_t colorCount(const Bytes& rgb) {
    return static_cast<int32_t>(std::min<size_t>(rgb.size() / 3, 256));
}

}  // namespace

// Parameterised tests have '/' in their names; as '_' it keeps each test to a single folder level.
// Outside a running test the folder is "global".
std::string tempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path p = runRoot() / name;
    fs::create_directories(p);
    return p.string();
}

std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return fs::exists(path); }

// `*status` is set to -1 first, so it holds that if the pipe cannot be opened; later it takes the
// value of `pclose`. That is a wait status: 0 for exit code 0, but on Linux 256 for exit code 1,
// so compare it with 0 only.
Bytes commandOutput(const std::string& command, int* status) {
    Bytes all;
    FILE* pipe = popen(command.c_str(), "r");
    if (status != nullptr) *status = -1;
    if (pipe == nullptr) return all;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        all.insert(all.end(), buffer, buffer + n);
    int exit = pclose(pipe);
    if (status != nullptr) *status = exit;
    return all;
}

// The values wrap at 256: byte 36 is 255 and byte 37 is 6. As 7 is odd, the pattern repeats only
// after 256 bytes.
Bytes numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

Bytes writeNumbered(const std::string& path, size_t n) {
    Bytes data = numbered(n);
    writeFile(path, data);
    return data;
}

Bytes counting(size_t n, uint8_t from) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// A short read gives a shorter result and a failed one an empty result, so callers can compare the
// bytes directly.
Bytes readAt(int64_t file, int64_t offset, uint32_t count) {
    Bytes b(count);
    EXPECT_EQ(krnFileSeek(file, offset, KRN_SEEK_SET), offset);
    int32_t n = krnFileRead(file, b.data(), count);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

void expectNoLeaks() {
    for (const std::string& line : kit::leftAlive()) ADD_FAILURE() << line;
}

// ---- Loading -------------------------------------------------------------------

namespace {

// Reaches `recordRow` as the host value, a pointer in an integer. It lives on the stack of
// `loadPage`, which is enough because the rows arrive during that call.
struct LoadContext {
    LoadedPage* page;
    int32_t failOnRow;
    int32_t failResult;
};

// Stores the row before deciding on a failure, so the row that fails is still in the record. An
// injected fault comes before the result chosen for `failOnRow`; 1 lets the load go on.
int32_t recordRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t rowFlags,
                  int32_t rowIndex, int32_t rowCount, int64_t callbackValue) {
    auto* ctx = reinterpret_cast<LoadContext*>(hostValue);
    EXPECT_EQ(hostValue, callbackValue);
    EXPECT_EQ(rowCount, 1);
    LoadedPage* p = ctx->page;
    p->rowFlags.push_back(rowFlags);
    p->rowIndices.push_back(rowIndex);
    // Copies `width` bytes only, so any padding at the end of a row stays out of the comparison.
    p->pixels.insert(p->pixels.end(), row, row + output->width);
    if (morvixShouldFail(MorvixService::Callback)) return CALLBACK_FAULT;
    if (rowIndex == ctx->failOnRow) return ctx->failResult;
    return 1;
}

}  // namespace

LoadedPage loadPage(const std::string& path, int32_t page, FilterDataBlock* data, int32_t failOnRow,
                    int32_t failResult) {
    LoadedPage result;
    LoadContext ctx{&result, failOnRow, failResult};
    kit::LoadedOutput output;
    result.result = kit::loadPage(linkedFilter(), path, page, data, recordRow, &ctx, &output);
    result.width = output.width;
    result.height = output.height;
    result.delay = output.delay;
    result.viewPerspective = output.viewPerspective;
    result.colorOrder = output.colorOrder;
    // With no colours in the output, `rgb` stays empty instead of holding 768 bytes that were
    // never filled.
    if (output.colors > 0) result.rgb.assign(output.rgb, output.rgb + kit::PALETTE_BYTES);
    return result;
}

int32_t fileInfo(const std::string& path, FileInfoRecord* info, FilterDataBlock* data,
                 PageOptions* page) {
    return kit::fileInfo(linkedFilter(), path, info, data, page);
}

void freeData(FilterDataBlock* data) { kit::freeState(linkedFilter(), data); }

// The same state block serves the info call and all page loads, and is freed on both ways out. If
// the info call fails, the result is one entry with its code; if a page fails, that page is the
// last entry. Callers must therefore check `result`, not just the number of entries.
std::vector<LoadedPage> loadAll(const std::string& path) {
    std::vector<LoadedPage> pages;
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, 1};
    int32_t r = fileInfo(path, &info, &data, &options);
    if (r != FLT_OK) {
        LoadedPage failed;
        failed.result = r;
        pages.push_back(failed);
        freeData(&data);
        return pages;
    }
    for (int32_t p = 1; p <= info.pageCount; ++p) {
        pages.push_back(loadPage(path, p, &data));
        if (pages.back().result != FLT_OK) break;
    }
    freeData(&data);
    return pages;
}

// `pixels` has its top row first whatever the view. Bottom-up at height 8, row 0 goes to row 7 of
// the bitmap and row 7 to row 0.
PageBitmap::PageBitmap(int32_t width, int32_t height, const Bytes& pixels, int32_t view) {
    HostWork work;
    EXPECT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, width, height, 8, 1, nullptr, view, 0, 0),
              1);
    for (int32_t y = 0; y < height; ++y)
        krnBitmapPutRow(&b, pixels.data() + static_cast<size_t>(y) * width,
                        view == VIEW_BOTTOM_UP ? height - 1 - y : y, width);
}

PageBitmap::~PageBitmap() { kit::disposeBitmap(&b); }

Bytes PageBitmap::pixels() {
    HostWork work;
    // The buffer takes a full stored line, which may be longer than the width; only `width` bytes
    // of it are kept.
    Bytes out, row(b.bytesPerLine);
    for (int32_t y = 0; y < b.height; ++y) {
        krnBitmapGetRow(&b, row.data(), y, b.width);
        out.insert(out.end(), row.begin(), row.begin() + b.width);
    }
    return out;
}

// ---- Saving --------------------------------------------------------------------

SourcePage makePage(int32_t width, int32_t height, uint8_t seed) {
    SourcePage p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    // The generator is a xorshift, which would stay at 0 for ever from a state of 0. The constant
    // is larger than any 8-bit seed, so the start is never 0.
    uint32_t x = 2463534242u ^ seed;
    for (auto& px : p.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // About one pixel in seven takes a byte of the generator and the others the seed, so a
        // page has both runs and literal stretches to compress.
        px = static_cast<uint8_t>((x >> 8) % 7 == 0 ? x : seed);  // runs with some noise
    }
    p.rgb = fb::testPalette(seed);
    return p;
}

// Builds the page by replaying the changes of all pages up to it, so rows an earlier page set are
// still there. For mark 1 and up, values lie from 20 to 219, and the 32 pixels of a row all
// differ, because x * 5 stays below 200. Such a row has no runs.
SourcePage overlappingPage(int32_t page, uint8_t variant) {
    SourcePage p;
    p.width = OVERLAP_WIDTH;
    p.height = OVERLAP_HEIGHT;
    p.pixels.resize(static_cast<size_t>(OVERLAP_WIDTH) * OVERLAP_HEIGHT);
    auto setRow = [&](int32_t y, int32_t mark) {
        for (int32_t x = 0; x < OVERLAP_WIDTH; ++x)
            p.pixels[static_cast<size_t>(y) * OVERLAP_WIDTH + x] = static_cast<uint8_t>(
                mark == 0 ? (x * 3 + y * 7) % 256 : 20 + (x * 5 + mark * 11) % 200);
    };
    for (int32_t y = 0; y < OVERLAP_HEIGHT; ++y) setRow(y, 0);
    // The rows page `page` leaves as the pages before it set them.
    for (int32_t k = 2; k <= page; ++k) {
        if (k == 2) {
            for (int32_t y : {0, 1, 6}) setRow(y, k);
        } else {
            // Page 3 sets rows 1 and 2, page 4 rows 2 and 3, so neighbours share a row. The
            // remainder wraps at the bottom: page 9 sets rows 7 and 0.
            setRow((k - 2) % OVERLAP_HEIGHT, k);
            setRow((k - 1) % OVERLAP_HEIGHT, k);
        }
    }
    p.rgb = fb::testPalette(variant);
    return p;
}

int32_t saveOverlapping(const std::string& path, int32_t pages, uint8_t variant,
                        FilterDataBlock* sequence) {
    for (int32_t k = 1; k <= pages; ++k) {
        SaveArgs args;
        args.settings = kit::SaveSettings{.saveFlags = k == 1 ? 0u : SAVE_APPEND,
                                          .pageFlags = PAGE_COMPRESSED,
                                          .sequence = sequence};
        int32_t result = savePage(path, overlappingPage(k, variant), args);
        // Stops here, leaving the pages saved so far in the file.
        if (result != FLT_OK) return result;
    }
    return FLT_OK;
}

// Walks from frame to frame by the size fields and returns what it has when one does not fit.
// Bytes shorter than the 128-byte header give no spans.
std::vector<FrameSpan> frameSpans(const Bytes& file) {
    std::vector<FrameSpan> spans;
    if (file.size() < 128) return spans;
    auto load32 = [&](size_t at) {
        // Little-endian. The top byte is made unsigned before the shift, as a value of 128 or more
        // would not fit a signed int.
        return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                     static_cast<uint32_t>(file[at + 3]) << 24);
    };
    // The header holds the first frame's offset at byte 80; where it is 0, the frames follow the
    // header directly.
    size_t at = load32(80) != 0 ? load32(80) : 128;
    while (at + 16 <= file.size()) {
        size_t size = load32(at);
        // A frame includes its own 16-byte header. The check also ends the walk on a size of 0,
        // which would never move `at` forward.
        if (size < 16 || at + size > file.size()) break;
        spans.push_back(FrameSpan{at, size});
        at += size;
    }
    return spans;
}

// `frame` counts from 0 and `page` from 1; a frame that is not there throws from `at`. The result
// is an offset in the whole file, not in the frame. Any variant will do, since variants differ
// only in colours. When the row is missing, the test fails and the offset is the frame's end.
size_t overlappingRowAt(const Bytes& file, size_t frame, int32_t page, int32_t row) {
    FrameSpan span = frameSpans(file).at(frame);
    Bytes pixels = overlappingPage(page).pixels;
    auto from = pixels.begin() + row * OVERLAP_WIDTH;
    auto begin = file.begin() + static_cast<std::ptrdiff_t>(span.offset);
    auto end = begin + static_cast<std::ptrdiff_t>(span.size);
    auto at = std::search(begin, end, from, from + OVERLAP_WIDTH);
    EXPECT_NE(at, end) << "row " << row << " of page " << page << " is not in frame " << frame;
    return static_cast<size_t>(at - file.begin());
}

StampSource makeStamp(int32_t width, int32_t height) {
    StampSource s;
    s.width = width;
    s.height = height;
    s.bitsPerPixel = 24;
    s.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = &s.pixels[(static_cast<size_t>(y) * width + x) * 3];
            // Runs from 0 at the left to 255 at the right: at width 23, x = 11 gives 11 * 255 / 22
            // = 127. A width of 1 divides by 1 instead of 0.
            px[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            px[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            px[2] = static_cast<uint8_t>((x + y) * 4);
        }
    return s;
}

// Adds to `calls` instead of resetting it, so one record can cover several saves. The picture and
// stamp only point into the caller's buffers, which must stay unchanged until the save returns.
int32_t savePage(const std::string& path, const SourcePage& page, const SaveArgs& saveArgs,
                 SaveCalls* calls) {
    SaveCalls localCalls;
    // A local record stands in, so the hooks can write to `calls` without a null check.
    if (calls == nullptr) calls = &localCalls;
    int32_t rowsCalls = 0;
    // What the test host checks in the callbacks, and the faults it makes there.
    kit::SourceHooks hooks;
    hooks.info = [](const kit::SourceInfoCall& call) -> int32_t {
        EXPECT_EQ(call.valueA, call.valueB);
        EXPECT_EQ(call.bitsPerPixel, 8);
        EXPECT_EQ(call.one, 1);
        return morvixShouldFail(MorvixService::Callback) ? CALLBACK_FAULT : FLT_OK;
    };
    hooks.rows = [&](const kit::SourceRowsCall& call) -> int32_t {
        EXPECT_EQ(call.valueA, call.valueB);
        EXPECT_EQ(call.rowCount, 1);
        EXPECT_EQ(call.source, call.sourceDescriptor);
        EXPECT_NE(call.colorData, nullptr);
        // Noted before either fault, so the row that fails is in the list too.
        calls->rowIndices.push_back(call.rowIndex);
        if (morvixShouldFail(MorvixService::Callback)) return CALLBACK_FAULT;
        // Counted for this save alone: 0 fails the first row call, and the default of -1 matches
        // none. A call that took an injected fault returned above and is not counted.
        if (rowsCalls++ == saveArgs.failRowsAt) return CALLBACK_FAULT;
        return FLT_OK;
    };
    hooks.infoResult = saveArgs.failInfoResult;

    kit::PagePicture picture{.width = page.width,
                             .height = page.height,
                             .pixels = page.pixels.data(),
                             .rgb = page.rgb.data(),
                             .colors = colorCount(page.rgb),
                             .viewPerspective = page.viewPerspective};
    kit::StampPicture stamp;
    if (saveArgs.stamp != nullptr) {
        const StampSource& s = *saveArgs.stamp;
        stamp = kit::StampPicture{.width = s.width,
                                  .height = s.height,
                                  .bitsPerPixel = s.bitsPerPixel,
                                  .pixels = s.pixels.data(),
                                  .rgb = s.rgb.data(),
                                  .colors = colorCount(s.rgb)};
    }
    kit::SaveCounts counts;
    int32_t r =
        kit::savePage(linkedFilter(), path, picture, saveArgs.stamp != nullptr ? &stamp : nullptr,
                      saveArgs.settings, &counts, &hooks);
    calls->info += counts.info;
    calls->rows += counts.rows;
    calls->done += counts.done;
    return r;
}

// Uses a record of its own, so the two counts compared are those of this save only.
int32_t savePageEnded(const std::string& path, const SourcePage& page, const SaveArgs& saveArgs) {
    SaveCalls calls;
    int32_t result = savePage(path, page, saveArgs, &calls);
    EXPECT_EQ(calls.done, calls.info);
    return result;
}

// ---- Stamp and delete ---------------------------------------------------------------

LoadedStamp getStamp(const std::string& path) {
    kit::LoadedStamp stamp;
    // A failed call leaves the kit's record as it was made: no size, no pixels.
    int32_t result = kit::getStamp(linkedFilter(), path, stamp);
    // The buffers are moved out, as the kit's record ends with this function.
    return {.result = result,
            .width = stamp.width,
            .height = stamp.height,
            .bitsPerPixel = stamp.bitsPerPixel,
            .pixels = std::move(stamp.pixels),
            .colors = std::move(stamp.colors),
            .colorCount = stamp.colorCount};
}

int32_t deletePage(const std::string& path, int32_t page, int32_t count, uint32_t flags) {
    return kit::deletePage(linkedFilter(), path, page, count, flags);
}

}  // namespace th
