// Seeded sequences of the edits the tool makes (appends, inserts, replaces,
// deletions of a page or of a run, at page 1, inside and at the end) over
// pages that change a little from the page before (delta pages), change
// colours, or are new pictures; the pages a file holds after them; and the
// check that the filter, ffmpeg and Pillow show every such file alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EditCheck.h"

namespace ep {

struct Edit {
    enum Kind { Append, Insert, Replace, Delete } kind;
    int32_t page;    // insert before it, replace it, the first deleted
    int32_t count;   // delete: pages from `page` on
    ec::Page added;  // append, insert, replace
};

struct Plan {
    std::vector<ec::Page> start;  // the pages the file is made of, in order
    std::vector<Edit> edits;
};

// A file of `startPages` pages of width x height, then `steps` edits, each
// leaving a page in the file; the same for the same arguments.
Plan makePlan(uint32_t seed, int width, int height, int startPages, int steps);

// The pages after `edit`.
void applyEdit(const Edit& edit, std::vector<ec::Page>& pages);

// Names an edit as the tool's command line would: "delete 1-3".
std::string describe(const Edit& edit);

// Each file (files[i] of width x height, holding pages[i]) read by the
// filter (every page through fltLoad, and the page its frame walker shows
// one frame past the last page), by ffmpeg (every frame, the ring frame too,
// in its own colours) and by Pillow (every page, and the frame after the
// last, in page 1's colours, the only ones Pillow takes): every page as it
// should be, and page 1 again after the ring frame. The files hold no
// FLI_COPY chunk at a width ffmpeg skips it (not a multiple of 4).
struct ReadFile {
    std::string path;
    int width;
    int height;
    std::vector<ec::Page> pages;
};
void expectReadersAgree(const std::vector<ReadFile>& files);

}  // namespace ep
