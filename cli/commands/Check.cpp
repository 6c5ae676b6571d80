// The structure of a file comes from the inspection library (the filter's
// own readers); the pages are loaded through the filter's entry points, as
// any host loads them.
#include "commands/Check.h"

#include <cstdio>

#include "base/Json.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "files/FileLock.h"
#include "files/FileOps.h"
#include "files/StdinInput.h"
#include "filter/Inspection.h"
#include "filter/PageLoad.h"
#include "filter/ResultMessage.h"

namespace {

// One problem of a file, as check prints it.
struct Finding {
    bool error = true;
    std::string rule;
    int32_t frame = -1;   // frame number, or -1
    int32_t page = 0;     // page from 1, or 0
    int64_t offset = -1;  // file offset, or -1
    std::string text;
};

struct FileReport {
    std::string path;
    FlicInspectSummary summary{};
    std::vector<Finding> findings;
    std::string unread;      // why the file could not be read at all, when it could not
    int32_t pagesAlone = 0;  // pages loaded on their own
    int32_t pages = 0;
    bool notFlic = false;  // no FLIC file at all: nothing in it is counted
    int errors() const {
        int n = 0;
        for (const auto& f : findings) n += f.error ? 1 : 0;
        return n;
    }
};

Finding fromProblem(const FlicInspectProblem& p, const std::string& name) {
    // A file that is no FLIC file has no header whose field could be named.
    return Finding{.error = p.severity == FLIC_INSPECT_ERROR,
                   .rule = flicInspectRuleName(p.rule),
                   .frame = p.frame,
                   .page = p.page,
                   .offset = p.rule == FLIC_FLAW_HEADER_TYPE ? -1 : p.offset,
                   .text = problemText(p, name)};
}

// FNV-1a over a page's pixels and palette.
uint64_t pageDigest(const IndexedImage& page) {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&](const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    mix(page.pixels.data(), page.pixels.size());
    mix(page.rgb.data(), page.rgb.size());
    return hash;
}

// Every page in order with one decoder state, then pages each on its own
// with a fresh one: both ways must give the same pages.
void checkPages(const FilterLib& lib, const std::string& name, const FlicFileInfo& info,
                FileReport& r) {
    std::vector<uint64_t> digests;
    int32_t result =
        loadPages(lib, name, info, 1, info.pages, [&](int32_t, const IndexedImage& page, int32_t) {
            digests.push_back(pageDigest(page));
            return true;
        });
    int32_t decoded = static_cast<int32_t>(digests.size());
    if (result != FLT_OK) {
        r.findings.push_back({.rule = "page-decode",
                              .frame = decoded,
                              .page = decoded + 1,
                              .text = "cannot be read: " + resultMessage(result)});
    }
    r.pages = info.pages;
    for (int32_t page : pagesToLoadAlone(decoded, info.width, info.height)) {
        uint64_t alone = 0;
        result = loadPages(lib, name, info, page, page,
                           [&](int32_t, const IndexedImage& image, int32_t) {
                               alone = pageDigest(image);
                               return true;
                           });
        r.pagesAlone++;
        if (result != FLT_OK)
            r.findings.push_back({.rule = "page-alone",
                                  .frame = page - 1,
                                  .page = page,
                                  .text = "cannot be read on its own: " + resultMessage(result)});
        else if (alone != digests[page - 1])
            r.findings.push_back({.rule = "page-order",
                                  .frame = page - 1,
                                  .page = page,
                                  .text = "loaded on its own, it differs from the page loaded "
                                          "after the pages before it"});
    }
}

// Checks the file at `path` into `r`.
void checkFile(const FilterLib& lib, const std::string& path, FileReport& r) {
    LockedFile file;
    std::string error;
    if (!file.lock(path, false, error)) {
        r.findings.push_back({.rule = "open", .text = error});
        r.unread = error;
        return;
    }
    noteInput(file.status());
    Inspected in = inspectFile(file.name(), FLIC_INSPECT_STRUCTURE | FLIC_INSPECT_RING);
    r.summary = in.summary;
    for (const auto& p : in.problems) {
        r.findings.push_back(fromProblem(p, file.name()));
        r.notFlic = r.notFlic || p.rule == FLIC_FLAW_HEADER_TYPE;
    }
    if (!in.summary.headerRead || r.notFlic) {
        // No FLIC file: it could not be read at all, as info says too.
        for (const auto& f : r.findings)
            if (f.error && r.unread.empty()) r.unread = f.text;
        return;
    }

    // The pages and the stamp through the filter, as a host reads them. A
    // file the filter refuses has its reasons above.
    FlicFileInfo info;
    int32_t result = readFileInfo(lib, file.name(), info);
    if (result != FLT_OK) {
        if (r.errors() == 0)
            r.findings.push_back({.rule = "filter",
                                  .text = "the filter refuses the file: " + resultMessage(result)});
        return;
    }
    if (noPixelsReason(info).empty()) checkPages(lib, file.name(), info, r);
    // The ring frame is decoded after every page: when the pages could not
    // be decoded there, their loading above says why, unless it did not fail.
    if (in.result != FLT_OK && r.errors() == 0)
        r.findings.push_back(
            {.rule = "ring-decode",
             .text = "the ring frame cannot be checked: " + resultMessage(in.result)});
    IndexedImage stamp;
    result = readStampOf(lib, file.name(), stamp);
    if (result != FLT_OK && result != FLT_ERR_NOSTAMP) {
        // Named by the offset of the first frame's PSTAMP chunk, when it has one.
        int64_t at = -1;
        for (const auto& f : in.frames)
            for (const auto& c : f.chunks)
                if (at < 0 && f.frame.index == 0 &&
                    std::string(flicChunkTypeName(c.type)) == "PSTAMP")
                    at = c.offset;
        r.findings.push_back(
            {.rule = "stamp",
             .offset = at,
             .text = "the postage stamp cannot be read: " + resultMessage(result)});
    }
}

std::string location(const Finding& f) {
    std::string at;
    if (f.page > 0)
        at = "page " + std::to_string(f.page);
    else if (f.frame >= 0)
        at = "ring frame";
    if (f.frame >= 0) at += ", frame " + std::to_string(f.frame);
    if (f.frame >= 0 && f.offset >= 0)
        at += ", offset " + std::to_string(f.offset);
    else if (f.offset >= 0)
        at = (f.offset < 128 ? "header, offset " : "offset ") + std::to_string(f.offset);
    return at.empty() ? "" : at + ": ";
}

void printReport(const FileReport& r) {
    for (const auto& f : r.findings)
        std::printf("%s: %s: %s%s [%s]\n", r.path.c_str(), f.error ? "error" : "warning",
                    location(f).c_str(), f.text.c_str(), f.rule.c_str());
    int errors = r.errors();
    int warnings = static_cast<int>(r.findings.size()) - errors;
    std::string line = errors == 0 ? "sound" : "not sound, " + countText(errors, "error", "errors");
    if (warnings > 0) line += ", " + countText(warnings, "warning", "warnings");
    if (r.notFlic) line = "not a FLIC file";
    if (r.summary.headerRead && !r.notFlic) {
        line += "; " + countText(r.summary.frames, "page", "pages");
        line += r.summary.ringFrame ? ", ring frame" : ", no ring frame";
    }
    if (r.pagesAlone > 0 && r.pagesAlone < r.pages)
        line += "; " + std::to_string(r.pagesAlone) + " of " + std::to_string(r.pages) +
                " pages loaded on their own";
    std::printf("%s: %s\n", r.path.c_str(), line.c_str());
}

// A file that could not be read at all has its reason in `error` as well as
// among the problems.
void printReportJson(const FileReport& r) {
    JsonObject problems = JsonObject::array();
    for (const auto& f : r.findings)
        problems.push_back({{"severity", f.error ? "error" : "warning"},
                            {"rule", f.rule},
                            {"page", jsonNumberOrNull(f.page, f.page > 0)},
                            {"frame", jsonNumberOrNull(f.frame, f.frame >= 0)},
                            {"offset", jsonNumberOrNull(f.offset, f.offset >= 0)},
                            {"message", f.text}});
    int errors = r.errors();
    JsonObject o = jsonRecord(r.path, r.unread);
    o["sound"] = errors == 0;
    o["errors"] = errors;
    o["warnings"] = static_cast<int>(r.findings.size()) - errors;
    o["pages"] = jsonNumberOrNull(r.summary.frames, r.summary.headerRead != 0 && !r.notFlic);
    o["ring_frame"] = r.summary.ringFrame != 0;
    o["problems"] = problems;
    std::fputs(jsonLine(o).c_str(), stdout);
}

}  // namespace

int runCheck(const ParsedArgs& args, const FilterLib& lib) {
    bool json = args.json;
    if (int status = stdinAtMostOnce("check", args.operands)) return status;
    int status = EXIT_OK;
    for (const auto& given : args.operands) {
        AnimationInput input;
        FileReport r;
        std::string error;
        if (prepareAnimationInput(given, input, error))
            checkFile(lib, input.path, r);
        else
            r.findings.push_back({.rule = "open", .text = r.unread = error});
        // Named as given in JSON ("-"), as messages name it in text.
        r.path = json ? given : input.shown;
        if (r.errors() > 0) status = EXIT_FAILED;
        if (json)
            printReportJson(r);
        else
            printReport(r);
        flushStandardOutput();
    }
    return status;
}
