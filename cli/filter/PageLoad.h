// Loading pages with failures that say where (which page could not be
// read, and what becomes of the pages after it), and the postage stamp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/FlicHost.h"

// loadPages that also tells, on a failure, the page that could not be read
// (`failed`; 0 for HOST_STOPPED and for success).
int32_t loadPagesNoting(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                        int32_t first, int32_t last, const PageSink& sink, int32_t& failed,
                        RowStores stores = RowStores::Cached);

// Loads the pages of `wanted` (ascending) in one pass: the pages between
// them are decoded, as every page is built on the one before, but only the
// wanted ones reach `sink`.
int32_t loadPageList(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                     const std::vector<int32_t>& wanted, const PageSink& sink, int32_t& failed,
                     RowStores stores = RowStores::Cached);

// Loads pages in the order of `plan` (page numbers, in any order, each as
// often as it stands): a stretch of the plan that goes forward through two
// pages or more is decoded in one pass, as loadPageList does; elsewhere
// (going backward, as a reversed animation does) the pages of the next
// stretch are decoded in one pass and held, as many at a time as
// `holdBytes` allows, and handed over in the plan's order. A page may come
// more than once: the sink must leave its pixels in place.
inline constexpr uint64_t PLAN_HOLD_BYTES = uint64_t{64} << 20;
int32_t loadPagePlan(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                     const std::vector<int32_t>& plan, const PageSink& sink, int32_t& failed,
                     uint64_t holdBytes = PLAN_HOLD_BYTES);

// The reason for a failure of `result` while page `page` was read: "page 7:
// reason" when the file's contents are at fault, the reason alone for what
// is not about one page (memory, the bitmap limit).
std::string pageFailure(int32_t page, int32_t result);

// The postage stamp, read with the kernel opening files read-only: the
// filter opens the file for reading and writing though it only reads it.
int32_t readStampOf(const FilterLib& lib, const std::string& name, IndexedImage& stamp);
