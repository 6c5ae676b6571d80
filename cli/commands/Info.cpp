#include "commands/Info.h"

#include <cstdio>
#include <optional>

#include "base/Json.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "files/FileLock.h"
#include "files/StdinInput.h"
#include "filter/Inspection.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"

namespace {

// What info tells of a file: what its header says, and what could be read
// of page 1 and the stamp. `problem` names what stands in the way of
// showing the file (damage check finds, a page 1 that cannot be read, no
// pixels at all), `rule` the rule check names for it, and `damaged` says
// whether it is damage (the command then fails); `error` why the file
// could not be described.
struct Description {
    FlicFileInfo info;
    bool delayKnown = false;
    int32_t delayMs = 0;
    bool stampKnown = false;
    bool hasStamp = false;
    int32_t stampWidth = 0;
    int32_t stampHeight = 0;
    uintmax_t bytes = 0;
    std::string problem;
    std::string rule;
    bool damaged = false;
    std::string error;
};

// Results of loading page 1 or the stamp that show the file damaged, not
// beyond a limit of the host.
bool showsDamage(int32_t result) {
    return result == FLT_ERR_FORMAT || result == FLT_ERR_READ || result == FLT_ERR_TRUNCATED;
}

// The first rule of the format the file breaks, as check names it, into
// the description's problem. A header's size that is not the file's length
// alone is no damage: readers go by the frames.
void noteDamage(const std::string& name, Description& d) {
    Inspected in = inspectFile(name, FLIC_INSPECT_STRUCTURE);
    for (const FlicInspectProblem& p : in.problems) {
        if (p.severity != FLIC_INSPECT_ERROR || p.rule == FLIC_FLAW_HEADER_SIZE) continue;
        bool named = p.page > 0 && p.rule != FLIC_FLAW_FRAME_MISSING;  // which names its page
        d.problem = (named ? "page " + std::to_string(p.page) + ": " : "") + problemText(p, name);
        d.rule = flicInspectRuleName(p.rule);
        d.damaged = true;
        return;
    }
}

// False when the header cannot be read (d.error says why).
bool describe(const FilterLib& lib, const std::string& path, Description& d) {
    LockedFile file;
    if (!file.lock(path, false, d.error)) return false;
    int32_t result = readFileInfo(lib, file.name(), d.info);
    if (result != FLT_OK) {
        d.error = refusalReason(file.name(), result);
        return false;
    }
    d.bytes = static_cast<uintmax_t>(file.status().st_size);
    noteDamage(file.name(), d);
    const std::string noPixels = noPixelsReason(d.info);
    if (d.problem.empty()) d.problem = noPixels;
    if (!noPixels.empty()) return true;
    result =
        loadPages(lib, file.name(), d.info, 1, 1, [&](int32_t, const IndexedImage&, int32_t delay) {
            d.delayMs = delay;
            return true;
        });
    d.delayKnown = result == FLT_OK;
    if (result != FLT_OK && d.problem.empty()) {
        d.problem = "page 1 cannot be read: " + resultMessage(result);
        d.damaged = showsDamage(result);
    }
    IndexedImage stamp;
    result = readStampOf(lib, file.name(), stamp);
    d.stampKnown = result == FLT_OK || result == FLT_ERR_NOSTAMP;
    d.hasStamp = result == FLT_OK;
    d.stampWidth = stamp.width;
    d.stampHeight = stamp.height;
    if (!d.stampKnown && d.problem.empty()) {
        d.problem = "the postage stamp cannot be read: " + resultMessage(result);
        d.damaged = showsDamage(result);
    }
    return true;
}

void printText(const std::string& path, const Description& d) {
    std::string delay = d.delayKnown ? std::to_string(d.delayMs) + " ms" : std::string("unknown");
    std::string stamp = !d.stampKnown ? std::string("unknown")
                        : d.hasStamp
                            ? std::to_string(d.stampWidth) + "x" + std::to_string(d.stampHeight)
                            : std::string("none");
    std::string problem = d.problem.empty() ? "" : "; " + d.problem;
    if (!d.rule.empty()) problem += " [" + d.rule + "]";
    std::printf("%s: %s, %dx%d, depth %d, %d page%s, delay %s, stamp %s, %ju bytes%s\n",
                path.c_str(), d.info.format == FORMAT_FLI ? "FLI" : "FLC", d.info.width,
                d.info.height, d.info.depth, d.info.pages, d.info.pages == 1 ? "" : "s",
                delay.c_str(), stamp.c_str(), d.bytes, problem.c_str());
}

// One object per file, every key always there: null where a value is
// unknown (delay_ms; stamp when it cannot be read), absent (stamp, problem,
// rule) or, for a file that cannot be described, not read. `frames` is added
// after the others when it is not absent.
JsonObject infoJson(const std::string& path, const Description& d,
                    const std::optional<JsonObject>& frames) {
    JsonObject o = jsonRecord(path, d.error);
    const bool read = d.error.empty();
    o["format"] = read ? JsonObject(d.info.format == FORMAT_FLI ? "FLI" : "FLC") : JsonObject();
    o["width"] = jsonNumberOrNull(d.info.width, read);
    o["height"] = jsonNumberOrNull(d.info.height, read);
    o["depth"] = jsonNumberOrNull(d.info.depth, read);
    o["pages"] = jsonNumberOrNull(d.info.pages, read);
    o["delay_ms"] = jsonNumberOrNull(d.delayMs, read && d.delayKnown);
    o["stamp"] = read && d.hasStamp ? JsonObject{{"width", d.stampWidth}, {"height", d.stampHeight}}
                                    : JsonObject();
    o["bytes"] = jsonNumberOrNull(static_cast<int64_t>(d.bytes), read);
    o["problem"] = d.problem.empty() ? JsonObject() : JsonObject(d.problem);
    o["rule"] = d.rule.empty() ? JsonObject() : JsonObject(d.rule);
    if (frames) o["frames"] = *frames;
    return o;
}

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string framePage(const FlicInspectFrame& f) {
    if (f.ring) return "ring";
    if (f.index < 0) return "-";
    return f.page > 0 ? std::to_string(f.page) : "-";
}

std::string framesText(const Inspected& in) {
    std::string text = "  frame     offset       size  type          page  chunks\n";
    for (const auto& f : in.frames) {
        char line[128];
        std::string index = f.frame.index < 0 ? "-" : std::to_string(f.frame.index);
        std::snprintf(line, sizeof line, "  %5s %10u %10u  %s %-6s %5s ", index.c_str(),
                      f.frame.offset, f.frame.size, hex16(f.frame.type).c_str(),
                      flicFrameTypeName(f.frame.type), framePage(f.frame).c_str());
        text += line;
        for (size_t k = 0; k < f.chunks.size(); ++k) {
            char chunk[64];
            uint16_t type = f.chunks[k].type;
            const char* name = flicChunkTypeName(type);
            if (std::string(name) == "unknown")
                std::snprintf(chunk, sizeof chunk, "%s%s(%u) %u", k == 0 ? " " : ", ", name, type,
                              f.chunks[k].size);
            else
                std::snprintf(chunk, sizeof chunk, "%s%s %u", k == 0 ? " " : ", ", name,
                              f.chunks[k].size);
            text += chunk;
        }
        text += "\n";
    }
    return text;
}

JsonObject framesJson(const Inspected& in) {
    JsonObject list = JsonObject::array();
    for (const auto& [f, chunks] : in.frames) {
        JsonObject chunkList = JsonObject::array();
        for (const FlicInspectChunk& c : chunks)
            chunkList.push_back({{"offset", c.offset},
                                 {"size", c.size},
                                 {"type", c.type},
                                 {"name", flicChunkTypeName(c.type)}});
        list.push_back({{"frame", jsonNumberOrNull(f.index, f.index >= 0)},
                        {"offset", f.offset},
                        {"size", f.size},
                        {"type", f.type},
                        {"kind", flicFrameTypeName(f.type)},
                        {"page", jsonNumberOrNull(f.page, f.page > 0)},
                        {"ring", f.ring != 0},
                        {"prefix", f.index < 0},
                        {"chunks", chunkList}});
    }
    return list;
}

// The file's frames, or false when the file has no FLIC header to start from.
bool inspectFrames(const std::string& path, Inspected& in) {
    LockedFile file;
    std::string error;
    if (!file.lock(path, false, error)) return false;
    in = inspectFile(file.name(), FLIC_INSPECT_STRUCTURE);
    return in.summary.headerRead != 0;
}

}  // namespace

int runInfo(const ParsedArgs& args, const FilterLib& lib) {
    if (int status = stdinAtMostOnce("info", args.operands)) return status;
    int status = EXIT_OK;
    for (const auto& given : args.operands) {
        Description d;
        AnimationInput input;
        if (!prepareAnimationInput(given, input, d.error) || !describe(lib, input.path, d) ||
            d.damaged)
            status = EXIT_FAILED;
        Inspected in;
        bool framesRead = args.frames && inspectFrames(input.path, in);
        if (args.json) {
            std::optional<JsonObject> frames;
            if (args.frames) frames = framesRead ? framesJson(in) : JsonObject();
            std::fputs(jsonLine(infoJson(given, d, frames)).c_str(), stdout);
        } else {
            if (d.error.empty())
                printText(input.shown, d);
            else
                failure(input.shown, d.error);
            // A file the filter cannot describe may still show its frames.
            if (framesRead) std::fputs(framesText(in).c_str(), stdout);
        }
        flushStandardOutput();
    }
    return status;
}
