// Fault-injection sweep over every entry point: a representative scenario of
// each is run once to count the host calls and callbacks it makes, then again
// with each of those calls failing in turn. After every run: no live block, no
// open handle, SourceDoneCallback once per SourceInfoCallback, and a failure
// result wherever the failed call's result is one the filter examines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

// What a scenario produced: the first result that was not FLT_OK (else
// FLT_OK) and what the host ended up with (pages, a stamp or the file).
struct Outcome {
    int32_t result = FLT_OK;
    Bytes data;
    int32_t sourceInfoCalls = 0;
    int32_t sourceDoneCalls = 0;
};

enum class Save { None, NewFile, ExistingFile };

struct Scenario {
    const char* name;
    Bytes file;                                         // empty: the file does not exist
    std::function<Outcome(const std::string&)> run;
    Save save = Save::None;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// ---- Fixtures -----------------------------------------------------------------

constexpr int W = 6, H = 4;

Bytes pixels(int w, int h, int seed) {
    Bytes p(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i / 3 + seed) & 7);
    return p;
}

Bytes words(std::initializer_list<uint16_t> list) {
    Bytes b;
    for (uint16_t w : list) fb::put16(b, w);
    return b;
}

// A PSTAMP chunk of a 3 x 2 stamp with the given sub-chunk type.
Bytes stampChunk(uint16_t subType) {
    Bytes body = words({2, 3, 1});
    Bytes data;
    if (subType == FLIC_CHUNK_BYTE_RUN) data = fb::byteRunBody(3, 2, pixels(3, 2, 1));
    else if (subType == FLIC_CHUNK_FLI_COPY) data = pixels(3, 2, 2);
    else for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(215 - i % 216));
    fb::put32(body, static_cast<uint32_t>(data.size() + 6));
    fb::put16(body, subType);
    fb::append(body, data);
    return fb::chunk(FLIC_CHUNK_PSTAMP, body);
}

// Three FLC pages: a byte-run page (with a stamp when asked), then two word
// deltas, and a ring frame.
Bytes flcThreePages(int16_t stampType = -1) {
    std::vector<Bytes> first;
    if (stampType >= 0) first.push_back(stampChunk(static_cast<uint16_t>(stampType)));
    first.push_back(fb::color256(fb::testPalette(3)));
    first.push_back(fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, pixels(W, H, 0))));
    Bytes d1 = words({1, 0xFFFF, 1});
    fb::append(d1, {1, 0xFE, 9, 8});
    Bytes d2 = words({1, 2});
    fb::append(d2, {0, 1, 5, 6, 2, 0xFF, 4, 4});
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.fields.speed = 40;
    f.frames = {fb::frame(first), fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, d1)}),
                fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, d2)}),
                fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, words({0}))})};
    f.ringFrame = true;
    return f.bytes();
}

// Two FLI pages: COLOR_64 and a byte-run page, then a byte delta.
Bytes fliTwoPages() {
    Bytes lc = words({1, 2});
    fb::append(lc, {1, 2, 2, 7, 7, 0});
    fb::FlicFile f;
    f.fields.type = FLIC_TYPE_FLI;
    f.fields.width = W;
    f.fields.height = H;
    f.fields.speed = 5;
    f.frames = {fb::frame({fb::color64(fb::testPalette(1)),
                           fb::chunk(FLIC_CHUNK_BYTE_RUN, fb::byteRunBody(W, H, pixels(W, H, 4)))}),
                fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLI, lc)})};
    return f.bytes();
}

Bytes flcOnePage() {
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = {fb::frame({fb::color256(fb::testPalette(2)),
                           fb::chunk(FLIC_CHUNK_FLI_COPY, pixels(W, H, 5))})};
    return f.bytes();
}

// ---- Scenario steps ----------------------------------------------------------------

void addPage(Outcome& out, const th::LoadedPage& page) {
    if (out.result == FLT_OK) out.result = page.result;
    fb::append(out.data, page.pixels);
    fb::append(out.data, page.rgb);
}

// fltInfo, then the given pages with one state, then fltFreeData.
Outcome loadPages(const std::string& path, std::initializer_list<int32_t> pages) {
    Outcome out;
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, 1};
    out.result = th::fileInfo(path, &info, &data, &options);
    if (out.result == FLT_OK)
        for (int32_t p : pages) addPage(out, th::loadPage(path, p, &data));
    th::freeData(&data);
    return out;
}

Outcome stampOf(const std::string& path) {
    th::LoadedStamp s = th::getStamp(path);
    Outcome out;
    out.result = s.result;
    out.data = s.pixels;
    fb::append(out.data, s.colors);
    return out;
}

const th::StampSource& stampSource() {
    static const th::StampSource stamp = th::makeStamp(10, 7);
    return stamp;
}

Outcome save(const std::string& path, th::SaveArgs saveArgs) {
    Outcome out;
    th::SaveCalls calls;
    out.result = th::savePage(path, th::makePage(W, H, 9), saveArgs, &calls);
    if (th::fileExists(path)) out.data = th::readFile(path);
    out.sourceInfoCalls = calls.info;
    out.sourceDoneCalls = calls.done;
    return out;
}

Outcome deletePages(const std::string& path, int32_t page, int32_t count = 0) {
    Outcome out;
    out.result = th::deletePage(path, page, count);
    out.data = th::readFile(path);
    return out;
}

std::vector<Scenario> scenarios() {
    th::SaveArgs withStamp;
    withStamp.stamp = &stampSource();
    th::SaveArgs append;
    append.settings.saveFlags = SAVE_APPEND;
    th::SaveArgs insertFirst;
    insertFirst.settings.pageFlags = PAGE_INSERT;
    insertFirst.settings.page = 1;
    insertFirst.stamp = &stampSource();
    th::SaveArgs replaceLast;
    replaceLast.settings.pageFlags = PAGE_REPLACE;
    replaceLast.settings.page = 3;
    th::SaveArgs anew = withStamp;  // page 1 without page flags: the file written anew
    th::SaveArgs newCompressed = withStamp;
    newCompressed.settings.pageFlags = PAGE_COMPRESSED;
    th::SaveArgs appendCompressed = append;
    appendCompressed.settings.pageFlags = PAGE_COMPRESSED;
    th::SaveArgs replaceMiddleCompressed;
    replaceMiddleCompressed.settings.pageFlags = PAGE_REPLACE | PAGE_COMPRESSED;
    replaceMiddleCompressed.settings.page = 2;
    return {
        {"LoadFlcDeltaPages", flcThreePages(), [](auto& p) { return loadPages(p, {2, 3, 1}); }},
        {"LoadFliDeltaPage", fliTwoPages(), [](auto& p) { return loadPages(p, {2}); }},
        {"LoadAfterOnePageDisposal", flcOnePage(), [](auto& p) { return loadPages(p, {1, 1}); }},
        {"SaveNewFileWithStamp", {}, [=](auto& p) { return save(p, withStamp); }, Save::NewFile},
        {"SaveFirstPageOverAnExistingFile", flcThreePages(FLIC_CHUNK_FLI_COPY),
         [=](auto& p) { return save(p, anew); }, Save::ExistingFile},
        {"AppendPage", flcThreePages(), [=](auto& p) { return save(p, append); },
         Save::ExistingFile},
        {"InsertAtPageOne", flcThreePages(FLIC_CHUNK_FLI_COPY),
         [=](auto& p) { return save(p, insertFirst); }, Save::ExistingFile},
        {"ReplaceLastPage", flcThreePages(), [=](auto& p) { return save(p, replaceLast); },
         Save::ExistingFile},
        {"SaveNewFileCompressed", {}, [=](auto& p) { return save(p, newCompressed); }, Save::NewFile},
        {"AppendCompressed", flcThreePages(), [=](auto& p) { return save(p, appendCompressed); },
         Save::ExistingFile},
        {"ReplaceMiddleCompressed", flcThreePages(),
         [=](auto& p) { return save(p, replaceMiddleCompressed); }, Save::ExistingFile},
        {"DeleteMiddlePage", flcThreePages(), [](auto& p) { return deletePages(p, 2); }},
        {"DeleteFirstTwoPages", flcThreePages(), [](auto& p) { return deletePages(p, 1, 2); }},
        {"StampByteRun", flcThreePages(FLIC_CHUNK_BYTE_RUN), [](auto& p) { return stampOf(p); }},
        {"StampUncompressed", flcThreePages(FLIC_CHUNK_FLI_COPY), [](auto& p) { return stampOf(p); }},
        {"StampTranslated", flcThreePages(FLIC_CHUNK_PSTAMP), [](auto& p) { return stampOf(p); }},
    };
}

// ---- The sweep --------------------------------------------------------------------

struct ServiceInfo {
    MorvixService service;
    const char* name;
};
const ServiceInfo SERVICES[] = {
    {MorvixService::FileOpen, "FileOpen"}, {MorvixService::FileRead, "FileRead"},
    {MorvixService::FileWrite, "FileWrite"}, {MorvixService::FileSeek, "FileSeek"},
    {MorvixService::MemAlloc, "MemAlloc"}, {MorvixService::Bitmap, "Bitmap"},
    {MorvixService::Callback, "Callback"},
};

void restore(const std::string& path, const Bytes& file) {
    std::filesystem::remove(path);
    if (!file.empty()) th::writeFile(path, file);
}

// The save's first open and first read probe for an existing file: when they
// fail the file counts as absent and a new one is written, by design.
bool isSaveProbe(MorvixService service, uint64_t n, const Scenario& s) {
    if (n != 1 || s.save == Save::None) return false;
    return service == MorvixService::FileOpen ||
           (service == MorvixService::FileRead && s.save == Save::ExistingFile);
}

// Whether a failure of this call must end the entry point with a failure.
// Allocations, opens, reads, writes and the host's callbacks are always
// examined; seeks and bitmap operations are examined where their result
// matters, so there a run that succeeds must give what the clean run gave.
bool mustFail(MorvixService service) {
    return service != MorvixService::FileSeek && service != MorvixService::Bitmap;
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryHostCallFailingInTurn) {
    const Scenario& s = GetParam();
    const std::string path = th::tempPath("sweep.flc");

    restore(path, s.file);
    morvixResetFaults();
    const Outcome clean = s.run(path);
    ASSERT_EQ(clean.result, FLT_OK) << "the scenario must succeed without faults";
    th::expectNoLeaks();
    uint64_t counts[std::size(SERVICES)];
    for (size_t i = 0; i < std::size(SERVICES); ++i) counts[i] = morvixCallCount(SERVICES[i].service);
    ASSERT_GT(morvixCallCount(MorvixService::Any), 0u);

    for (size_t i = 0; i < std::size(SERVICES); ++i) {
        for (uint64_t n = 1; n <= counts[i]; ++n) {
            SCOPED_TRACE(std::string(SERVICES[i].name) + " call " + std::to_string(n) + " of " +
                         std::to_string(counts[i]));
            restore(path, s.file);
            morvixResetFaults();
            morvixFailCall(SERVICES[i].service, n);
            const Outcome out = s.run(path);
            const bool fired = morvixFaultFired();
            const uint64_t writes = morvixCallCount(MorvixService::FileWrite);
            morvixResetFaults();
            if (out.result != FLT_OK && writes == 0 && !s.file.empty()) {
                EXPECT_TRUE(th::readFile(path) == s.file) << "failed before writing, yet changed";
            }

            th::expectNoLeaks();
            EXPECT_EQ(out.sourceDoneCalls, out.sourceInfoCalls);
            EXPECT_TRUE(fired) << "the run made fewer calls than the clean run";
            if (isSaveProbe(SERVICES[i].service, n, s)) {
                // Either outcome is sound; only the clean-up above is checked.
            } else if (mustFail(SERVICES[i].service)) {
                EXPECT_NE(out.result, FLT_OK);
            } else if (out.result == FLT_OK) {
                EXPECT_EQ(out.data, clean.data) << "a failed call reported as success";
            }
            if (::testing::Test::HasFailure()) return;  // the first failing call is enough
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FaultSweep, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
