// The read-only inspection through its own interface: what it reports of a
// sound file, and that every kernel call failing in turn is told and leaves
// no block or handle behind and the file as it was.
#include <gtest/gtest.h>

#include <vector>

#include "FlicBuilder.h"
#include "FlicInspect.h"
#include "FlicTool.h"
#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

struct Seen {
    std::vector<FlicInspectFrame> frames;
    std::vector<FlicInspectChunk> chunks;
    std::vector<FlicInspectProblem> problems;
};

Seen& seen(int64_t value) { return *reinterpret_cast<Seen*>(value); }

int32_t inspect(const std::string& path, Seen& out, FlicInspectSummary& summary) {
    FlicInspectSink sink{reinterpret_cast<int64_t>(&out),
                         [](int64_t v, const FlicInspectFrame* f) { seen(v).frames.push_back(*f); },
                         [](int64_t v, const FlicInspectChunk* c) { seen(v).chunks.push_back(*c); },
                         [](int64_t v, const FlicInspectProblem* p) { seen(v).problems.push_back(*p); }};
    return flicInspect(path.c_str(), FLIC_INSPECT_STRUCTURE | FLIC_INSPECT_RING, &sink, &summary);
}

// Two 4 x 2 pages with their palettes and a ring frame that paints page 1 again.
Bytes twoPages() {
    auto page = [](int seed) {
        Bytes pixels(8);
        for (int i = 0; i < 8; ++i) pixels[i] = static_cast<uint8_t>(seed * 16 + i);
        return fb::frame({fb::color256(fb::testPalette(seed)), fb::chunk(16, fb::copyBody(pixels))});
    };
    fb::FlicFile f;
    f.fields.width = 4;
    f.fields.height = 2;
    f.frames = {page(1), page(2), page(1)};
    f.ringFrame = true;
    return f.bytes();
}

TEST(Inspect, ASoundFileShowsItsFramesAndChunksAndNoProblem) {
    const std::string path = th::tempPath("inspect.flc");
    th::writeFile(path, twoPages());
    Seen out;
    FlicInspectSummary summary;
    ASSERT_EQ(inspect(path, out, summary), FLT_OK);
    EXPECT_EQ(summary.length, 128u + 3 * 808);
    EXPECT_EQ(summary.frames, 2);
    EXPECT_EQ(summary.ringFrame, 1);
    EXPECT_EQ(summary.errors + summary.warnings, 0);
    EXPECT_TRUE(out.problems.empty());
    ASSERT_EQ(out.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.frames[i].index, i);
        EXPECT_EQ(out.frames[i].offset, 128u + 808 * i);
        EXPECT_EQ(out.frames[i].page, i < 2 ? i + 1 : 0);
        EXPECT_EQ(out.frames[i].ring, i == 2 ? 1 : 0);
    }
    ASSERT_EQ(out.chunks.size(), 6u);
    EXPECT_EQ(out.chunks[1].frame, 0);
    EXPECT_EQ(out.chunks[1].type, FLIC_CHUNK_FLI_COPY);
    EXPECT_EQ(out.chunks[1].offset, 128u + 16 + 778);
    EXPECT_EQ(out.chunks[1].size, 14u);
    th::expectNoLeaks();
}

// A header that breaks several rules has each named, in the header's order;
// one of no FLIC type has that alone, as its other fields mean nothing.
TEST(Inspect, EveryHeaderRuleBrokenIsNamed) {
    struct Case {
        fb::HeaderFields fields;
        std::vector<int32_t> rules;
    };
    fb::HeaderFields manyPagesDeep;
    manyPagesDeep.frames = 4001, manyPagesDeep.depth = 16, manyPagesDeep.size = 9999;
    fb::HeaderFields bigFli;
    bigFli.type = 0xAF11, bigFli.frames = 4001, bigFli.width = 321, bigFli.depth = 16;
    fb::HeaderFields noType;
    noType.type = 0x1234, noType.frames = 4001, noType.depth = 16;
    const Case cases[] = {
        {manyPagesDeep, {FLIC_FLAW_HEADER_FRAMES, FLIC_FLAW_HEADER_DEPTH, FLIC_FLAW_HEADER_SIZE}},
        {bigFli, {FLIC_FLAW_HEADER_FRAMES, FLIC_FLAW_HEADER_FLI_SIZE}},
        {noType, {FLIC_FLAW_HEADER_TYPE}},
    };
    const std::string path = th::tempPath("inspect-header.flc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules.front());
        fb::FlicFile f;
        f.fields = c.fields;
        f.frames = {fb::frame({})};
        th::writeFile(path, f.bytes());
        Seen out;
        FlicInspectSummary summary;
        ASSERT_EQ(inspect(path, out, summary), FLT_OK);
        std::vector<int32_t> header;
        for (const FlicInspectProblem& p : out.problems)
            if (p.offset >= 0 && p.offset < 128) header.push_back(p.rule);
        EXPECT_EQ(header, c.rules);
        th::expectNoLeaks();
    }
}

TEST(Inspect, EveryKernelFailureLeavesNothingBehind) {
    const std::string path = th::tempPath("inspect-faults.flc");
    const Bytes file = twoPages();
    th::writeFile(path, file);
    Seen clean;
    FlicInspectSummary summary;
    morvixResetFaults();
    ASSERT_EQ(inspect(path, clean, summary), FLT_OK);
    const uint64_t calls = morvixCallCount(MorvixService::Any);
    ASSERT_GT(calls, 0u);
    for (uint64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        morvixResetFaults();
        morvixFailCall(MorvixService::Any, n);
        Seen out;
        int32_t result = inspect(path, out, summary);
        bool fired = morvixFaultFired();
        morvixResetFaults();
        EXPECT_TRUE(fired);
        // A failure is a result or a problem; where neither tells of it (a
        // call whose result does not matter), the report is the whole one.
        if (result == FLT_OK && summary.errors == 0) {
            EXPECT_EQ(out.frames.size(), clean.frames.size());
            EXPECT_EQ(out.chunks.size(), clean.chunks.size());
        }
        th::expectNoLeaks();
    }
    EXPECT_EQ(th::readFile(path), file);
}

}  // namespace
