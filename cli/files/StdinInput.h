// Standard input as an operand. "-" names it where a command reads an
// animation (info, export, stamp, convert, check): the filter opens files by name
// and seeks in them, so the stream is first read to its end into a private
// temporary file (unnamed where the file system allows, readable by the user
// alone, removed on every exit) and the command opens that. At most MAX_STDIN_BYTES are copied, the most a FLIC
// file can hold. The command first looks at the stream's first bytes, a
// FLIC header's worth: a stream that does not start as an animation the
// command reads is read no further, and the command then says of those bytes
// what it says of such a file. "-" among the images of create, append and
// insert is a stream of PNG images one after another (see media/PngStream.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TempFile.h"

inline constexpr char STDIN_OPERAND[] = "-";
inline constexpr char STDIN_NAME[] = "standard input";
// A FLIC file records its size, and its frames' offsets, in 32 bits.
inline constexpr uint64_t MAX_STDIN_BYTES = UINT32_MAX;
// The bytes of standard input looked at before it is copied on.
inline constexpr size_t STDIN_HEAD_BYTES = 128;
// Whether a stream whose first bytes are `head` (fewer than STDIN_HEAD_BYTES
// only when the stream holds no more) may be an animation the command reads.
using StartsAnimation = bool (*)(const uint8_t* head, size_t size);

// An animation operand made ready to open.
struct AnimationInput {
    std::string shown;  // for messages: the name as given, or "standard input"
    std::string path;   // the file to open (the copy's descriptor name for "-")
    TempFile copy;      // standard input's copy, when it is "-"
};

// Makes `given` ready: a file name stays as it is; "-" is copied, as far
// as `starts` allows. False with the reason (about `input.shown`) when
// standard input cannot be read.
bool prepareAnimationInput(const std::string& given, StartsAnimation starts, AnimationInput& input,
                           std::string& error);
