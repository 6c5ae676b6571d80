// How the fuzz targets read their input: the FLIC file itself, or a few
// control bytes followed by the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fz {

struct Input {
    const uint8_t* control;  // `controlBytes` bytes, zero when the input is shorter
    const uint8_t* file;
    size_t fileSize;
};

inline Input splitInput(const uint8_t* data, size_t size, size_t controlBytes) {
    static const uint8_t zeros[8] = {};
    if (size < controlBytes) return Input{zeros, data + size, 0};
    return Input{data, data + controlBytes, size - controlBytes};
}

// The header's page count (0 when the file is shorter than that field).
inline int32_t headerFrames(const Input& in) {
    return in.fileSize >= 8 ? in.file[6] | (in.file[7] << 8) : 0;
}

// A page number (or a count of pages) from one control byte: mostly
// 0 .. frames + 1, sometimes negative.
inline int32_t pickPage(uint8_t control, int32_t frames) {
    if (control >= 0xF0) return static_cast<int8_t>(control);
    return control % (frames + 2);
}

}  // namespace fz
