// A minimal imaging host for the benchmarks: drives the filter's entry
// points through their records and callbacks, as a real host would, and
// keeps each delivered page in a buffer of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Animation.h"
#include "FilterCalls.h"
#include "FilterRecords.h"

namespace bench {

// What the host receives for one page.
struct PageSink {
    Bytes pixels;  // width x height, top row first
    int32_t width = 0;
    uint64_t rows = 0;  // rows delivered since the sink was made
};

// An animation the host has open: its handle stays open while the host
// reads pages, as an imaging host keeps a document open while showing it.
struct Document {
    std::string path;
    int64_t file = -1;
    FileInfoRecord info{};
    FilterDataBlock data{};  // the filter's decoder state between loads
};

// Opens the file and runs fltInfo on it, which creates the decoder state.
int32_t openDocument(const std::string& path, Document* document);
// Frees the decoder state and closes the file.
void closeDocument(Document* document);
// fltLoad of one page into the sink.
int32_t loadPage(Document* document, int32_t page, PageSink* sink);

// fltSave of one page of the scene: 8-bit pixels, top row first, on the
// scene's palette.
int32_t savePage(const std::string& path, const Scene& scene, const Bytes& pixels,
                 const kit::SaveSettings& settings);
// fltGetStamp; the stamp's size is returned through width and height.
int32_t getStamp(const std::string& path, int32_t* width, int32_t* height);
// `count` pages from `page` on (0: the one page), with `flags` (DELETE_COMPRESSED, or 0).
int32_t deletePage(const std::string& path, int32_t page, int32_t count = 0, uint32_t flags = 0);

}  // namespace bench
