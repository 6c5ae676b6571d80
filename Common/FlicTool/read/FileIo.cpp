// File helpers every tool uses: seeking from the start, reading and writing
// an exact number of bytes, the file's length and cutting the file.
#include "FlicTool.h"

int32_t flicSeekTo(int64_t file, int64_t offset) {
    return krnFileSeek(file, offset, KRN_SEEK_SET) == offset ? FLT_OK : FLT_ERR_SEEK;
}

int32_t flicReadExactly(int64_t file, void* bytes, uint32_t count) {
    return krnFileRead(file, bytes, count) == static_cast<int32_t>(count) ? FLT_OK : FLT_ERR_READ;
}

int32_t flicReadWithin(int64_t file, void* bytes, uint32_t count, uint32_t* left) {
    if (count > *left) return FLT_ERR_READ;
    *left -= count;
    return flicReadExactly(file, bytes, count);
}

int32_t flicWriteAll(int64_t file, const void* bytes, uint32_t count) {
    return krnFileWrite(file, bytes, count) == static_cast<int32_t>(count) ? FLT_OK
                                                                           : FLT_ERR_WRITE;
}

int32_t flicFileLength(int64_t file, uint32_t* length) {
    int64_t end = krnFileSeek(file, 0, KRN_SEEK_END);
    if (end < 0) return FLT_ERR_SEEK;
    *length = static_cast<uint32_t>(end);
    return FLT_OK;
}

int32_t flicCutFile(int64_t file, int64_t offset) {
    if (flicSeekTo(file, offset) != FLT_OK) return FLT_ERR_SEEK;
    uint8_t none = 0;
    return krnFileWrite(file, &none, 0) < 0 ? FLT_ERR_WRITE : FLT_OK;
}

int32_t flicOffsetSum(uint32_t* sum, uint64_t a, uint64_t b) {
    // Both parts are 32-bit sizes or offsets, so the 64-bit sum cannot wrap.
    uint64_t total = a + b;
    if (total > UINT32_MAX) return FLT_ERR_SIZE;
    *sum = static_cast<uint32_t>(total);
    return FLT_OK;
}
