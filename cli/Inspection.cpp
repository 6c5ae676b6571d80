/*
 * Gathers what flicInspect reports through callbacks: the sink carries the address of a local
 * Inspected as an integer, which each callback turns back to append a copy.
 */
#include "Inspection.h"

namespace {

Inspected& target(int64_t value) { return *reinterpret_cast<Inspected*>(value); }

void onFrame(int64_t value, const FlicInspectFrame* frame) {
    target(value).frames.push_back(InspectedFrame{*frame, {}});
}

void onChunk(int64_t value, const FlicInspectChunk* chunk) {
    Inspected& in = target(value);
    // A chunk joins the latest frame; before any frame it is dropped.
    if (!in.frames.empty()) in.frames.back().chunks.push_back(*chunk);
}

void onProblem(int64_t value, const FlicInspectProblem* problem) {
    target(value).problems.push_back(*problem);
}

}  // namespace

Inspected inspectFile(const std::string& name, int32_t what) {
    Inspected in;
    FlicInspectSink sink{reinterpret_cast<int64_t>(&in), onFrame, onChunk, onProblem};
    in.result = flicInspect(name.c_str(), what, &sink, &in.summary);
    return in;
}
