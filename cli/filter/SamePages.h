// Whether two FLIC files show the same animation: every page's pixels and
// palette, and the postage stamp. The tool checks a file it rewrote against
// the file it came from before the new one takes the old one's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filter/FilterLib.h"
#include "filter/FlicHost.h"

// "" when `after` shows what `before` shows, with a delay between pages of
// `delayMs` (when given) or the one `before` has; else what differs, or why a
// file could not be read. `before` is described by `beforeInfo`.
std::string differenceBetween(const FilterLib& lib, const std::string& before, const FlicFileInfo& beforeInfo,
                              const std::string& after, std::optional<int32_t> delayMs = std::nullopt);
