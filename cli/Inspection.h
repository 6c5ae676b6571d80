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
