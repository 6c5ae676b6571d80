// Buffered reading of chunk bodies: the refill behind flicReaderTake.
#include "FlicTool/read/ChunkReader.h"

// Drains the block first, then reads on until count is met: with 10 bytes held and 5000 wanted, 10
// are copied and the other 4990 are read straight into out.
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
        // The held bytes are used up by now, so count is only what the file must still give.
        if (count > r->left) return false;  // more than the decoder may read
        // A long run of bytes for the caller goes there in one read.
        if (out != nullptr && count >= FLIC_READER_BLOCK) {
            r->left -= count;
            return krnFileRead(r->file, out, count) == static_cast<int32_t>(count);
        }
        uint32_t ask = r->left < FLIC_READER_BLOCK ? r->left : FLIC_READER_BLOCK;
        int32_t n = krnFileRead(r->file, r->bytes, ask);
        // A short but positive read is kept, and the loop comes back for the rest.
        if (n <= 0) return false;
        r->left -= static_cast<uint32_t>(n);
        r->next = 0;
        r->end = static_cast<uint32_t>(n);
    }
    return true;
}

void flicReaderTopUp(FlicChunkReader* r) {
    uint32_t held = r->end - r->next;
    // With a full block, the read of 0 bytes would pass for a failure below and clear left.
    if (r->left == 0 || held == FLIC_READER_BLOCK) return;
    // The two ranges can overlap, hence memmove.
    std::memmove(r->bytes, r->bytes + r->next, held);
    r->next = 0;
    r->end = held;
    uint32_t room = FLIC_READER_BLOCK - held;
    uint32_t ask = r->left < room ? r->left : room;
    int32_t n = krnFileRead(r->file, r->bytes + held, ask);
    if (n <= 0) {
        r->left = 0;
        return;
    }
    r->left -= static_cast<uint32_t>(n);
    r->end += static_cast<uint32_t>(n);
}
