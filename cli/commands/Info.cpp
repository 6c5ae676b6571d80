#include "commands/Info.h"

#include <cstdio>

#include "base/Json.h"
#include "commands/Helpers.h"
#include "files/FileLock.h"
#include "files/StdinInput.h"
#include "filter/Inspection.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"

namespace {

// What info tells of a file: what its header says, and what could be read
// of page 1 and the stamp. `problem` names what stands in the way of
// showing the file (a damaged page 1, no pixels at all); `error` why the
// file could not be described.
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
    std::string error;
};

// False when the header cannot be read (d.error says why).
bool describe(const FilterLib& lib, const std::string& path, Description& d) {
    LockedFile file;
    if (!file.lock(path, false, d.error)) return false;
    int32_t result = readFileInfo(lib, file.name(), d.info);
    if (result != FLT_OK) {
        d.error = resultMessage(result);
        return false;
    }
    d.bytes = static_cast<uintmax_t>(file.status().st_size);
    d.problem = noPixelsReason(d.info);
    if (!d.problem.empty()) return true;
    result =
        loadPages(lib, file.name(), d.info, 1, 1, [&](int32_t, const IndexedImage&, int32_t delay) {
            d.delayMs = delay;
            return true;
        });
    d.delayKnown = result == FLT_OK;
    if (result != FLT_OK) d.problem = "page 1 cannot be read: " + resultMessage(result);
    IndexedImage stamp;
    result = readStampOf(lib, file.name(), stamp);
    d.stampKnown = result == FLT_OK || result == FLT_ERR_NOSTAMP;
    d.hasStamp = result == FLT_OK;
    d.stampWidth = stamp.width;
    d.stampHeight = stamp.height;
    if (!d.stampKnown && d.problem.empty())
        d.problem = "the postage stamp cannot be read: " + resultMessage(result);
    return true;
}

void printText(const std::string& path, const Description& d) {
    std::string delay = d.delayKnown ? std::to_string(d.delayMs) + " ms" : std::string("unknown");
    std::string stamp = !d.stampKnown ? std::string("unknown")
                        : d.hasStamp
                            ? std::to_string(d.stampWidth) + "x" + std::to_string(d.stampHeight)
                            : std::string("none");
    std::string problem = d.problem.empty() ? "" : "; " + d.problem;
    std::printf("%s: %s, %dx%d, depth %d, %d page%s, delay %s, stamp %s, %ju bytes%s\n",
                path.c_str(), d.info.format == FORMAT_FLI ? "FLI" : "FLC", d.info.width,
                d.info.height, d.info.depth, d.info.pages, d.info.pages == 1 ? "" : "s",
                delay.c_str(), stamp.c_str(), d.bytes, problem.c_str());
}

// One object per file: every key always there, null where a value is unknown
// (delay_ms, stamp when it cannot be read) or absent (stamp, problem).
// `more` holds further keys (",\"frames\":[...]") or nothing.
void printJson(const std::string& path, const Description& d, const std::string& more) {
    if (!d.error.empty()) {
        std::printf("{\"file\":%s,\"error\":%s%s}\n", jsonString(path).c_str(),
                    jsonString(d.error).c_str(), more.c_str());
        return;
    }
    std::string delay = d.delayKnown ? std::to_string(d.delayMs) : std::string("null");
    std::string stamp = d.hasStamp ? "{\"width\":" + std::to_string(d.stampWidth) +
                                         ",\"height\":" + std::to_string(d.stampHeight) + "}"
                                   : std::string("null");
    std::string problem = d.problem.empty() ? std::string("null") : jsonString(d.problem);
    std::printf(
        "{\"file\":%s,\"format\":\"%s\",\"width\":%d,\"height\":%d,\"depth\":%d,\"pages\":%d,"
        "\"delay_ms\":%s,\"stamp\":%s,\"bytes\":%ju,\"problem\":%s%s}\n",
        jsonString(path).c_str(), d.info.format == FORMAT_FLI ? "FLI" : "FLC", d.info.width,
        d.info.height, d.info.depth, d.info.pages, delay.c_str(), stamp.c_str(), d.bytes,
        problem.c_str(), more.c_str());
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

std::string framesJson(const Inspected& in) {
    std::string out = "[";
    for (size_t i = 0; i < in.frames.size(); ++i) {
        const FlicInspectFrame& f = in.frames[i].frame;
        if (i > 0) out += ",";
        out += "{\"frame\":" + jsonNumberOrNull(f.index, f.index >= 0) +
               ",\"offset\":" + std::to_string(f.offset) + ",\"size\":" + std::to_string(f.size) +
               ",\"type\":" + std::to_string(f.type) + ",\"kind\":\"" + flicFrameTypeName(f.type) +
               "\",\"page\":" + jsonNumberOrNull(f.page, f.page > 0) +
               ",\"ring\":" + (f.ring ? "true" : "false") +
               ",\"prefix\":" + (f.index < 0 ? "true" : "false") + ",\"chunks\":[";
        for (size_t k = 0; k < in.frames[i].chunks.size(); ++k) {
            const FlicInspectChunk& c = in.frames[i].chunks[k];
            if (k > 0) out += ",";
            out += "{\"offset\":" + std::to_string(c.offset) +
                   ",\"size\":" + std::to_string(c.size) + ",\"type\":" + std::to_string(c.type) +
                   ",\"name\":\"" + flicChunkTypeName(c.type) + "\"}";
        }
        out += "]}";
    }
    return out + "]";
}

}  // namespace

std::string frameTable(const std::string& path, bool json) {
    LockedFile file;
    std::string error;
    if (!file.lock(path, false, error)) return json ? "null" : "";
    Inspected in = inspectFile(file.name(), FLIC_INSPECT_STRUCTURE);
    if (!in.summary.headerRead) return json ? "null" : "";
    return json ? framesJson(in) : framesText(in);
}

int runInfo(const ParsedArgs& args, const FilterLib& lib) {
    if (int status = stdinAtMostOnce("info", args.operands)) return status;
    int status = EXIT_OK;
    for (const auto& given : args.operands) {
        Description d;
        AnimationInput input;
        if (!prepareAnimationInput(given, startsAsFlic, input, d.error) ||
            !describe(lib, input.path, d))
            status = EXIT_FAILED;
        bool frames = args.has("frames");
        if (args.has("json")) {
            printJson(given, d, frames ? ",\"frames\":" + frameTable(input.path, true) : "");
        } else {
            if (d.error.empty())
                printText(input.shown, d);
            else
                failure(input.shown, d.error);
            // A file the filter cannot describe may still show its frames.
            if (frames) std::fputs(frameTable(input.path, false).c_str(), stdout);
        }
        std::fflush(stdout);
    }
    return status;
}
