// A small host for the fuzz targets: puts the fuzz input into a real file and
// drives the filter's entry points through the real kernel layer, the way an
// imaging host would. Any leak, open handle or unbalanced callback aborts, so
// libFuzzer reports it like a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "FilterCalls.h"
#include "FilterRecords.h"

namespace fz {

// The process's scratch file (in /dev/shm when there is one).
const std::string& scratchPath();
// Replaces the scratch file's contents.
void writeScratch(const uint8_t* data, size_t size);
// Aborts when the scratch file no longer holds exactly these bytes.
void expectScratchUnchanged(const uint8_t* data, size_t size, const char* where);

// Bitmap limit for fuzzing unless MORVIX_MAX_BITMAP_BYTES is set: a header of
// 128 bytes can ask for 65535 x 65535 pixels. Every target's
// LLVMFuzzerInitialize (in FuzzHost.cpp) calls it.
void setUpKernel();

// Aborts with a message when a filter block or a handle is still alive:
// each target calls it once everything, the state included, is released.
void checkNoLeaks(const char* where);

// fltInfo through a host-opened handle, then fltLoad of every page in order
// (at most `maxPages`), then of a few pages out of order. The state lives in
// `data` for more calls (freeState ends it).
void loadPages(const std::string& path, int32_t maxPages, FilterDataBlock* data);
// fltFreeData of the state, when there is one.
void freeState(FilterDataBlock* data);
// An edit of the scratch file between loads that share one state, as a host
// that keeps the document open would: a few pages loaded before it, more
// after it; then nothing may be left alive (`what` names the run in the
// report).
void editBetweenLoads(const std::function<void()>& edit, const char* what);

// fltGetStamp into a host bitmap, which is released afterwards.
int32_t getStamp(const std::string& path);

int32_t deletePage(const std::string& path, int32_t page, int32_t count, uint32_t flags);

// A save as the fuzz host makes it: the page it hands to fltSave (width x
// height, pixels from `seed`, stored bottom-up or not), whether a stamp
// source goes with it, and the kit's settings.
struct SaveArgs {
    int32_t width = 8;
    int32_t height = 8;
    uint8_t seed = 0;
    bool bottomUp = false;
    bool withStamp = false;
    kit::SaveSettings settings;
};
int32_t savePage(const std::string& path, const SaveArgs& saveArgs);

}  // namespace fz
