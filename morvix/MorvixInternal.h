// Pieces shared by the kernel's own source files; not part of any interface.
//
// The kernel keeps plain global state and takes no locks: its callers (a
// filter and its host) call it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorvixDebug.h"

namespace morvix {

// Storage the kernel keeps for itself (bitmap records and pixels). It is
// listed among the live blocks under this file name, so that a bitmap the
// filter never frees shows up as a leak.
inline constexpr const char* kHostBlockFile = "morvix/Bitmap";

// Allocates tracked host storage, zero-filled when `zero` is set; null when
// the system has no memory. Not subject to fault injection.
void* hostAlloc(size_t bytes, bool zero, int32_t line);
void hostFree(void* block);

}  // namespace morvix
