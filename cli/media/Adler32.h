// Adler-32, the check value of a zlib stream, several bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// The check value of `bytes` following one of `adler` (1 for none yet).
uint32_t adler32Update(uint32_t adler, const uint8_t* bytes, size_t count);
