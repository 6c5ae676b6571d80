// Complete raw deflate streams joined into one. A compressor of whole
// buffers ends each stream with a block marked as the last, wherever its
// bits end; a stream that others follow needs that mark cleared and its end
// brought to a byte boundary. Neither place is recorded in the stream, so
// its blocks are walked to find them (reading the codes, never producing the
// bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bit, counted from the stream's first, where its last block's header
// begins, and the bit just past that block's end-of-block code.
struct DeflateEnd {
    size_t lastHeaderBit = 0;
    size_t endBit = 0;
};

// False when `data` is not one complete raw deflate stream within `size`.
bool findDeflateEnd(const uint8_t* data, size_t size, DeflateEnd& end);

// Makes the complete stream in `stream` one that another can follow: its
// last block no longer marked as the last, then an empty stored block that
// ends on a byte boundary (as a zlib sync flush ends). False when `stream`
// is not a complete raw deflate stream.
bool continueDeflateStream(std::vector<uint8_t>& stream);
