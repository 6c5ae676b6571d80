// Standard input as an operand. "-" names it where a command reads an
// animation (info, export, stamp, convert, check): the filter opens files by name
// and seeks in them, so the stream is first read to its end into a private
// temporary file (unnamed where the file system allows, readable by the user
// alone, removed on every exit) and the command opens that. "-" among the images of create, append and insert is a
// stream of PNG images one after another (see media/PngStream.h).
#pragma once

#include <cstdint>
#include <string>

#include "files/TempFile.h"

inline constexpr char STDIN_OPERAND[] = "-";
inline constexpr char STDIN_NAME[] = "standard input";

// An animation operand made ready to open.
struct AnimationInput {
    std::string shown;  // for messages: the name as given, or "standard input"
    std::string path;   // the file to open (the copy's descriptor name for "-")
    TempFile copy;      // standard input's copy, when it is "-"
};

// Makes `given` ready: a file name stays as it is; "-" is copied. False
// with the reason (about `input.shown`) when standard input cannot be read.
bool prepareAnimationInput(const std::string& given, AnimationInput& input, std::string& error);

// Reads standard input to its end into the open file `to`; false with the
// reason when it is a terminal, holds more than `limit` bytes, or cannot be read.
bool readStandardInput(int to, uint64_t limit, std::string& error);
