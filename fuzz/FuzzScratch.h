// What every fuzz target shares, whatever it drives: the scratch file its
// input is put in, the kernel's set-up, and the report of a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fz {

// The process's scratch file (in /dev/shm when there is one).
const std::string& scratchPath();
// Replaces the scratch file's contents.
void writeScratch(const uint8_t* data, size_t size);
// Aborts when the scratch file no longer holds exactly these bytes.
void expectScratchUnchanged(const uint8_t* data, size_t size, const char* where);

// Bitmap limit for fuzzing unless MORVIX_MAX_BITMAP_BYTES is set: a header of
// 128 bytes can ask for 65535 x 65535 pixels. Every target's
// LLVMFuzzerInitialize (in FuzzScratch.cpp) calls it.
void setUpKernel();

// Says what went wrong after what, and aborts: libFuzzer reports it as a crash.
[[noreturn]] void fail(const char* what, const char* where);

}  // namespace fz
