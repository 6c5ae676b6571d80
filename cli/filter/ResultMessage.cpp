/*
 * Turns each result code into a short phrase through one switch. The phrases begin in lower case
 * and have no full stop, as callers put them after a prefix such as a page number. The codes of
 * the filter, the kernel and the host side share this switch, so their values must all differ.
 */
#include "filter/ResultMessage.h"

#include "FilterRecords.h"
#include "Morvix.h"
#include "MorvixHost.h"
#include "base/Messages.h"
#include "filter/FlicHost.h"

std::string resultMessage(int32_t result) {
    switch (result) {
        case FLT_OK: return "success";
        // Zero is not success here: FLT_OK is another value.
        case 0: return "out of memory while making the postage stamp";
        case FLT_ERR_NOMEM: return "out of memory";
        case FLT_ERR_SEEK: return "cannot seek in the file";
        case FLT_ERR_WRITE: return "cannot write the file";
        case FLT_ERR_READ: return "the file is truncated or cannot be read";
        case FLT_ERR_NOFILE: return "no file name given";
        case FLT_ERR_FORMAT: return "not a FLIC file, or its contents are damaged or of a kind not supported";
        case FLT_ERR_OPEN_READ: return "cannot open the file for reading";
        case FLT_ERR_OPEN_WRITE: return "cannot open the file for reading and writing, or create it";
        case FLT_ERR_BPP: return "only pages of 8 bits per pixel can be written";
        case FLT_ERR_NOSTAMP: return "the file has no postage stamp";
        case FLT_ERR_SIZE: return "the page is too large for a FLIC file (at most 65535 x 65535 pixels)";
        case FLT_ERR_TRUNCATED: return "the file is truncated: its frames run past its end";
        case MORVIX_ERR_BITMAP: return "the host kernel rejected a bitmap (bad size or arguments)";
        case MORVIX_ERR_NOMEM: return "out of memory for a bitmap";
        case MORVIX_ERR_LIMIT:
            return "the page is larger than the host kernel's bitmap limit (MORVIX_MAX_BITMAP_BYTES)";
        case MORVIX_ERR_ROW: return "a row outside the bitmap was asked for";
        case MORVIX_ERR_FAULT: return "an injected fault (debugging)";
        case HOST_BAD_PAGE: return "the filter delivered a page that does not fit the file's size";
        case HOST_STOPPED: return "stopped";
        // The system's reason is fetched now, not stored in the result. Build this text before the
        // next save or delete, which clears the write error first.
        case HOST_WRITE_FAILED: return systemMessage(morvixWriteError());
        // The number is kept so that an unlisted code can still be told apart.
        default: return "unexpected result " + std::to_string(result) + " from the filter";
    }
}
