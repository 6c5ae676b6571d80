// A growing block of bytes from the host's allocator: encoders build a chunk
// in it before it is written, so that its size is known first.
#include <cstring>

#include "FlicTool.h"

namespace {

constexpr uint32_t FIRST_CAPACITY = 1024;
// Largest buffer: a chunk larger than this could not be counted in a 32-bit
// frame size beside the frame's other chunks.
constexpr uint64_t MAX_CAPACITY = 0xFFFFFFFFull - 0x10000ull;

}  // namespace

int32_t flicBufferReserve(FlicBuffer* buffer, uint32_t more) {
    uint64_t needed = uint64_t{buffer->size} + more;
    if (needed <= buffer->capacity) return FLT_OK;
    if (needed > MAX_CAPACITY) return FLT_ERR_SIZE;
    uint64_t capacity = buffer->capacity > 0 ? buffer->capacity : FIRST_CAPACITY;
    while (capacity < needed) capacity *= 2;
    if (capacity > MAX_CAPACITY) capacity = MAX_CAPACITY;
    auto* bytes = static_cast<uint8_t*>(FLIC_ALLOC(static_cast<size_t>(capacity)));
    if (bytes == nullptr) return FLT_ERR_NOMEM;
    if (buffer->size > 0) std::memcpy(bytes, buffer->bytes, buffer->size);
    if (buffer->bytes != nullptr) FLIC_FREE(buffer->bytes);
    buffer->bytes = bytes;
    buffer->capacity = static_cast<uint32_t>(capacity);
    return FLT_OK;
}

int32_t flicBufferAppend(FlicBuffer* buffer, const void* bytes, uint32_t count) {
    int32_t result = flicBufferReserve(buffer, count);
    if (result != FLT_OK) return result;
    if (count > 0) std::memcpy(buffer->bytes + buffer->size, bytes, count);
    buffer->size += count;
    return FLT_OK;
}

void flicBufferRelease(FlicBuffer* buffer) {
    if (buffer->bytes != nullptr) FLIC_FREE(buffer->bytes);
    *buffer = FlicBuffer{};
}
