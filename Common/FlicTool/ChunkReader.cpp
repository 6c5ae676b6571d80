// Buffered reading of chunk bodies: the refill behind flicReaderTake.
#include "ChunkReader.h"

bool flicReaderRefill(FlicChunkReader* r, uint8_t* out, uint32_t count) {
    while (count > 0) {
        uint32_t held = r->end - r->next;
        if (held > 0) {
            uint32_t n = held < count ? held : count;
            if (out != nullptr) {
                std::memcpy(out, r->bytes + r->next, n);
                out += n;
            }
            r->next += n;
            count -= n;
            continue;
        }
        // A long run of bytes for the caller goes there in one read.
        if (out != nullptr && count >= FLIC_READER_BLOCK)
            return krnFileRead(r->file, out, count) == static_cast<int32_t>(count);
        int32_t n = krnFileRead(r->file, r->bytes, FLIC_READER_BLOCK);
        if (n <= 0) return false;
        r->next = 0;
        r->end = static_cast<uint32_t>(n);
    }
    return true;
}
