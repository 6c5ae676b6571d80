// Result codes, their messages, the version.
#include "Internal.h"
#include "LinkedFilter.h"
#include "MorvixHost.h"

namespace flicapi {

// The library reaches the filter through this one function, so reading, saving and edits all use
// the same one.
const FilterLib& filter() { return linkedFilter(); }

// Filter and kernel codes share one switch, so their values must differ or it does not compile.
// Several causes fall together, and the original code cannot be recovered from the result.
int fromFilter(int32_t result) {
    switch (result) {
        case FLT_OK: return FLIC_OK;
        case FLT_ERR_NOMEM:
        case MORVIX_ERR_NOMEM: return FLIC_ERR_NOMEM;
        case MORVIX_ERR_LIMIT: return FLIC_ERR_LIMIT;
        case FLT_ERR_NOFILE:
        case FLT_ERR_OPEN_READ:
        case FLT_ERR_OPEN_WRITE: return FLIC_ERR_OPEN;
        case FLT_ERR_READ: return FLIC_ERR_READ;
        // A failed seek counts as a write failure, even when it happened during a read.
        case FLT_ERR_SEEK:
        case FLT_ERR_WRITE: return FLIC_ERR_WRITE;
        case FLT_ERR_FORMAT: return FLIC_ERR_FORMAT;
        case FLT_ERR_TRUNCATED: return FLIC_ERR_TRUNCATED;
        case FLT_ERR_NOSTAMP: return FLIC_ERR_NOSTAMP;
        case FLT_ERR_SIZE: return FLIC_ERR_SIZE;
        // Codes without a case end here, such as the MORVIX_ERR_BITMAP that mapToPalette sets when
        // a row is not moved whole.
        default: return FLIC_ERR_FAILED;
    }
}

}  // namespace flicapi

extern "C" {

// Returns constant text for every value, never null; the caller must not free or change it.
FLIC_API const char* flic_error_message(int code) {
    switch (code) {
        case FLIC_OK: return "success";
        case FLIC_ERR_ARGUMENT: return "an argument is missing or out of range";
        case FLIC_ERR_PAGE: return "the file has no such page";
        case FLIC_ERR_SIZE: return "the page is not of the animation's size";
        case FLIC_ERR_NOMEM: return "out of memory";
        case FLIC_ERR_LIMIT: return "the page is larger than the bitmap limit";
        case FLIC_ERR_OPEN: return "the file cannot be opened or made";
        case FLIC_ERR_READ: return "the file cannot be read";
        case FLIC_ERR_WRITE: return "the file cannot be written";
        case FLIC_ERR_FORMAT: return "not a FLIC file, or a damaged one";
        case FLIC_ERR_TRUNCATED: return "the file is truncated";
        case FLIC_ERR_NOT_FLC: return "only FLC files are edited; this is a FLI file";
        case FLIC_ERR_NOSTAMP: return "the file has no postage stamp";
        // The number is written out here, while the writer and the edits test FLT_MAX_PAGES; the
        // two must change together.
        case FLIC_ERR_TOO_MANY: return "a FLIC file holds at most 4000 pages";
        case FLIC_ERR_LAST_PAGE: return "a file must keep at least one page";
        case FLIC_ERR_FAILED: return "the filter or the kernel failed";
        case FLIC_ERR_DENIED: return "no permission to write the file";
        case FLIC_ERR_LINKS:
            return "the file has several names (hard links), which a new version would split";
        case FLIC_ERR_CHANGED:
            return "another program changed the file or its name meanwhile; nothing of this "
                   "call is at the name";
        default: return "unknown result code";
    }
}

// The version the library was built with, which can differ from the header a program was compiled
// against.
FLIC_API const char* flic_version(void) { return FLIC_VERSION; }

}  // extern "C"
