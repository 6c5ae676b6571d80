// The tool's side of the read-only inspection library (Common/FlicInspect.h):
// what flicInspect reports of a file, gathered into lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FlicInspect.h"

struct InspectedFrame {
    FlicInspectFrame frame;
    std::vector<FlicInspectChunk> chunks;
};

struct Inspected {
    int32_t result = 0;  // flicInspect's result
    FlicInspectSummary summary{};
    std::vector<InspectedFrame> frames;  // a prefix frame first, when there is one
    std::vector<FlicInspectProblem> problems;
};

// Inspects the file the name opens (`what`: FLIC_INSPECT_* flags).
Inspected inspectFile(const std::string& name, int32_t what);

// What a problem of the file the name opens is, in words: the inspection's
// text, with the failure behind it where there is one, and for a file that
// is no FLIC file at all what it is when the tool knows (a PNG or GIF image).
std::string problemText(const FlicInspectProblem& problem, const std::string& name);

// The first rule of the format the file the name opens breaks, as check
// names it ("the header's depth is 0; an FLC file has depth 8
// [header-depth]"): the reason for a refusal of the filter that answered
// `result` (FLT_ERR_FORMAT, or a read past what the file holds), or
// resultMessage(result) when the structure breaks no rule or the result has
// another cause.
std::string refusalReason(const std::string& name, int32_t result);

// The pages check loads each on its own, from 1 to `pages`: every one while
// the frames that takes to decode stay within a budget of pixels, else an
// even spread that holds the first and the last page.
std::vector<int32_t> pagesToLoadAlone(int32_t pages, int32_t width, int32_t height);
