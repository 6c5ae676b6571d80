// A test host: drives the filter's entry points through their records and
// callbacks, records what the filter hands over, and checks that nothing of
// the filter is left alive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FilterCalls.h"
#include "FilterRecords.h"
#include "FlicBuilder.h"

namespace th {

using fb::Bytes;

// A fresh, empty folder for this test; files in it are removed with it.
std::string tempDir();
std::string tempPath(const std::string& name);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);
// n bytes of a fixed pattern (i x 7 + 3), for file-content tests.
Bytes numbered(size_t n);
// Writes numbered(n) at `path` and returns it.
Bytes writeNumbered(const std::string& path, size_t n);
// n bytes counting up from `from` (wrapping at 256).
Bytes counting(size_t n, uint8_t from);
// Runs a shell command and returns what it writes on standard output;
// `*status` (when given) its exit status, -1 when it could not be started.
Bytes commandOutput(const std::string& command, int* status = nullptr);
// Seeks a kernel handle to `offset` (expecting success) and reads up to `count` bytes.
Bytes readAt(int64_t file, int64_t offset, uint32_t count);

// gtest assertion helpers: no live block and no open handle (listed on failure).
void expectNoLeaks();

// ---- Loading ---------------------------------------------------------------
struct LoadedPage {
    int32_t result = 0;
    int32_t width = 0;  // from the output descriptor
    int32_t height = 0;
    int32_t delay = -1;
    int32_t viewPerspective = 0;
    int32_t colorOrder = 0;
    Bytes pixels;  // rows as delivered, top row first
    Bytes rgb;     // 768 bytes from the output descriptor's colour table
    std::vector<uint32_t> rowFlags;
    std::vector<int32_t> rowIndices;
};

// Loads one page with fltLoad. `data` carries the state between calls (may be
// null); `failOnRow` makes the callback return `failResult` on that row.
LoadedPage loadPage(const std::string& path, int32_t page, FilterDataBlock* data,
                    int32_t failOnRow = -1, int32_t failResult = 0);
// fltInfo on an opened handle, then every page in order; frees the state.
std::vector<LoadedPage> loadAll(const std::string& path);
// fltInfo through a handle the test opens; fills `info`.
int32_t fileInfo(const std::string& path, FileInfoRecord* info, FilterDataBlock* data,
                 PageOptions* page);
void freeData(FilterDataBlock* data);

// An 8-bit host bitmap holding `pixels` (top row first; with view
// perspective 4 stored bottom-up), made and released without counting
// kernel calls. pixels() gives its rows in storage order.
struct PageBitmap {
    HostBitmap b{};
    PageBitmap(int32_t width, int32_t height, const Bytes& pixels, int32_t view = VIEW_TOP_DOWN);
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;
    ~PageBitmap();
    Bytes pixels();
};

// ---- Saving ----------------------------------------------------------------
// A page the host hands to fltSave.
struct SourcePage {
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;                 // top row first
    Bytes rgb;                    // 768 bytes
    int32_t viewPerspective = 1;  // 4 stores the rows bottom-up
};
SourcePage makePage(int32_t width, int32_t height, uint8_t seed);

// Page `page` (1-based) of an animation of OVERLAP_WIDTH x OVERLAP_HEIGHT
// whose pages, saved with compressed pages, are DELTA_FLC frames after the
// first that overlap: page 2 changes rows 0, 1 and 6, page k after it rows
// k - 2 and k - 1, each to values of its own (`variant` gives the same
// pixels in other colours: an animation of the same frame sizes). Frames 2 on are of one size, frame 1
// is larger; applied in another order the frames give other pages, and a
// row a frame sets stays until a later frame sets it again.
inline constexpr int32_t OVERLAP_WIDTH = 32;
inline constexpr int32_t OVERLAP_HEIGHT = 8;
SourcePage overlappingPage(int32_t page, uint8_t variant = 0);
// Saves `pages` overlapping pages as a new file, the first on its own and
// each later one appended with compressed pages, in a save sequence when
// one is given; FLT_OK or the first failure.
int32_t saveOverlapping(const std::string& path, int32_t pages, uint8_t variant = 0,
                        FilterDataBlock* sequence = nullptr);
// Where each frame of a FLIC file starts and how long it is, by its size
// field, from the header's first frame to the end of the bytes.
struct FrameSpan {
    size_t offset;
    size_t size;
};
std::vector<FrameSpan> frameSpans(const Bytes& file);
// Where row `row` of overlapping page `page` lies in frame `frame` of such
// an animation's bytes, as the literal pixels of a packet.
size_t overlappingRowAt(const Bytes& file, size_t frame, int32_t page, int32_t row);

struct StampSource {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 24;  // 8 (with rgb palette) or 24
    Bytes pixels;               // 8-bit indices, or 3 bytes (r, g, b) per pixel
    Bytes rgb;                  // palette for 8-bit stamps
};
StampSource makeStamp(int32_t width, int32_t height);

struct SaveCalls {
    int32_t info = 0;
    int32_t rows = 0;
    int32_t done = 0;
    std::vector<int32_t> rowIndices;
};

// A save as the test host makes it: the kit's settings, the stamp's source,
// and the faults the host makes in the source callbacks.
struct SaveArgs {
    kit::SaveSettings settings;
    const StampSource* stamp = nullptr;
    int32_t failRowsAt = -1;     // SourceRowsCallback call number (0-based) that fails
    int32_t failInfoResult = 1;  // result of SourceInfoCallback (1 = succeed)
};

// Saves one page with fltSave; records the callbacks in `calls` when given.
int32_t savePage(const std::string& path, const SourcePage& page, const SaveArgs& saveArgs,
                 SaveCalls* calls = nullptr);
// savePage, expecting each SourceInfoCallback ended by one SourceDoneCallback,
// whatever the save's result.
int32_t savePageEnded(const std::string& path, const SourcePage& page, const SaveArgs& saveArgs);

// ---- Stamp and delete --------------------------------------------------------
struct LoadedStamp {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    Bytes pixels;
    Bytes colors;  // host entries (b, g, r, 0)
    int32_t colorCount = 0;
};
LoadedStamp getStamp(const std::string& path);
// `count` pages from `page` on (0: the one page), with `flags`
// (DELETE_COMPRESSED, or 0).
int32_t deletePage(const std::string& path, int32_t page, int32_t count = 0, uint32_t flags = 0);

// Failure code returned by test callbacks when a fault is injected into them.
inline constexpr int32_t CALLBACK_FAULT = -300;

}  // namespace th
