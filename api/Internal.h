// What the library's parts share: the open file and the writer behind the
// C handles, the filter's entry points, results turned into flic.h codes.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "FilterCalls.h"
#include "NewVersion.h"
#include "flic.h"

struct flic_file {
    int fd = -1;            // the file as it was opened, whatever its name names later
    std::string name;       // the name the filter opens it by: /proc/self/fd/N
    int64_t document = -1;  // a kernel handle kept open, so the kernel keeps what it read
    flic_info info{};
    FilterDataBlock data{};        // the decoder state from one page to the next
    kit::LoadedOutput output;      // one descriptor for every page
    std::vector<uint8_t> indices;  // a page's indices, for its RGB form
};

struct flic_writer {
    flicapi::NewVersion file;  // unnamed until flic_writer_finish puts it in place
    int32_t width = 0;
    int32_t height = 0;
    int32_t delay = 0;
    int32_t pages = 0;
    FilterDataBlock sequence{};  // what the filter keeps from one save to the next
    int failed = FLIC_OK;        // the first failure; later pages are refused with it
};

namespace flicapi {

// The filter, linked into the library.
const FilterLib& filter();

// The flic.h code for a result of the filter, the kernel or the kit (FLT_OK: FLIC_OK).
int fromFilter(int32_t result);

// Runs `work` and turns a C++ exception (memory that could not be had) into
// FLIC_ERR_NOMEM: none leaves the library through its C interface.
template <typename Work>
int guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return FLIC_ERR_NOMEM;
    } catch (...) {
        return FLIC_ERR_FAILED;
    }
}

}  // namespace flicapi
