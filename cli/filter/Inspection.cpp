/*
 * Runs flicInspect with callbacks that copy each reported record into an Inspected, then puts the
 * gathered problems into words. refusalReason uses inspectFile and problemText in turn to replace
 * a bare result code with the rule the file breaks. pagesToLoadAlone stands apart: it reads no
 * file and works from the page count and size alone.
 */
#include "filter/Inspection.h"

#include <algorithm>

#include "FilterRecords.h"
#include "filter/ResultMessage.h"
#include "media/PictureKind.h"

namespace {

// The sink carries a 64-bit value, not a pointer: it holds the address of inspectFile's local,
// which is valid only while flicInspect runs.
Inspected& target(int64_t value) { return *reinterpret_cast<Inspected*>(value); }

void onFrame(int64_t value, const FlicInspectFrame* frame) {
    target(value).frames.push_back(InspectedFrame{*frame, {}});
}

// A chunk belongs to the frame reported last, so frames must be reported before their chunks; a
// chunk that comes before the first frame is dropped.
void onChunk(int64_t value, const FlicInspectChunk* chunk) {
    Inspected& in = target(value);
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

namespace {

// What the first bytes of a file that is no FLIC file show it to be, or "".
std::string otherKindOf(const std::string& name) {
    switch (pictureKindOf(name)) {
        case PictureKind::Png: return "a PNG image";
        case PictureKind::Gif: return "a GIF image";
        case PictureKind::Other: break;
    }
    return "";
}

}  // namespace

std::string problemText(const FlicInspectProblem& problem, const std::string& name) {
    std::string text = problem.text;
    if (problem.rule == FLIC_FLAW_HEADER_TYPE || problem.rule == FLIC_FLAW_HEADER_SHORT) {
        std::string kind = otherKindOf(name);
        if (!kind.empty()) return "not a FLIC file: it is " + kind;
    }
    // Only for these rules is the result behind the problem added, and 0 means there is none to
    // add.
    if ((problem.rule == FLIC_FLAW_OPEN || problem.rule == FLIC_FLAW_READ ||
         problem.rule == FLIC_FLAW_RING_DECODE) &&
        problem.result != 0)
        text += ": " + resultMessage(problem.result);
    return text;
}

std::string refusalReason(const std::string& name, int32_t result) {
    // Other results are not blamed on the file's structure, so the file is not read a second time
    // for them.
    if (result != FLT_ERR_FORMAT && result != FLT_ERR_READ && result != FLT_ERR_TRUNCATED)
        return resultMessage(result);
    Inspected in = inspectFile(name, FLIC_INSPECT_STRUCTURE);
    // The first error wins; warnings and a failure to open are passed over, which leaves the
    // caller's own result to speak.
    for (const FlicInspectProblem& p : in.problems)
        if (p.severity == FLIC_INSPECT_ERROR && p.rule != FLIC_FLAW_OPEN)
            return problemText(p, name) + " [" + flicInspectRuleName(p.rule) + "]";
    return resultMessage(result);
}

std::vector<int32_t> pagesToLoadAlone(int32_t pages, int32_t width, int32_t height) {
    // Pixels that loading pages on their own may decode in all: page N on
    // its own decodes N frames. A few seconds of decoding at most.
    constexpr uint64_t ALONE_BUDGET = 16000ull * 1000 * 1000;
    uint64_t pagePixels = static_cast<uint64_t>(width) * height;
    // Page N costs N frames, so all pages cost 1 + 2 + ... + pages: 1000 pages of 320 x 200 make
    // 500500 x 64000, about 32 billion pixels, twice the budget.
    uint64_t all = static_cast<uint64_t>(pages) * (pages + 1) / 2 * pagePixels;
    std::vector<int32_t> chosen;
    if (all <= ALONE_BUDGET) {
        for (int32_t p = 1; p <= pages; ++p) chosen.push_back(p);
        return chosen;
    }
    // A page costs about half the file's frames on average: in that example 32000001 pixels, which
    // lets 499 pages be chosen.
    uint64_t each = static_cast<uint64_t>(pages) * pagePixels / 2 + 1;
    int32_t count = static_cast<int32_t>(std::max<uint64_t>(2, ALONE_BUDGET / each));
    count = std::min(count, pages);
    // Reached with a single page over the budget; the spread below would divide by zero.
    if (count < 2) return {1};
    for (int32_t i = 0; i < count; ++i)
        chosen.push_back(1 +
                         static_cast<int32_t>(static_cast<int64_t>(i) * (pages - 1) / (count - 1)));
    return chosen;
}
