// The frame and chunk walkers: where a frame or chunk breaks a rule, the
// walk stops with its caller's result and says which rule, where and with
// what sizes, as an inspection of the file reads it.
#include <gtest/gtest.h>

#include <string>

#include "FlicBuilder.h"
#include "FlicTool.h"
#include "FlicTool/read/Walk.h"
#include "TestHost.h"

namespace {

using fb::Bytes;

// A file of a header and `frames`, opened for reading; closed by the destructor.
struct WalkedFile {
    int64_t file = KRN_NO_FILE;
    explicit WalkedFile(const std::vector<Bytes>& frames) {
        Bytes bytes = fb::header({});
        for (const Bytes& f : frames) fb::append(bytes, f);
        std::string path = th::tempPath("walked.flc");
        th::writeFile(path, bytes);
        file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
        EXPECT_NE(file, KRN_NO_FILE);
    }
    ~WalkedFile() { krnFileClose(file); }
};

struct FrameCase {
    const char* name;
    Bytes broken;        // the frame after one whole empty frame at 128
    int32_t result;
    int32_t rule;
    uint32_t size;
};

TEST(Walk, FramesBreakingARuleAreNamedWhereTheyStand) {
    const FrameCase cases[] = {
        {"smaller than its header", fb::frame({}, 0xF1FA, 8), FLT_ERR_FORMAT, FLIC_RULE_TOO_SMALL, 8},
        {"past 32-bit offsets", fb::frame({}, 0xF1FA, 0xFFFFFFF0u), FLT_ERR_FORMAT, FLIC_RULE_WRAPS,
         0xFFFFFFF0u},
        {"cut header", Bytes(10, 0), FLT_ERR_READ, FLIC_RULE_HEADER_CUT, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        WalkedFile f({fb::frame({}), c.broken});
        FlicFrameWalk frames;
        flicFrameWalkStart(&frames, f.file, FLIC_HEADER_SIZE);
        ASSERT_EQ(flicFrameWalkNext(&frames), FLT_OK);
        EXPECT_EQ(frames.start, 128u);
        EXPECT_EQ(frames.end, 144u);
        EXPECT_EQ(flicFrameWalkNext(&frames), c.result);
        EXPECT_EQ(frames.issue.rule, c.rule);
        EXPECT_EQ(frames.issue.offset, 144u);
        EXPECT_EQ(frames.issue.size, c.size);
    }
    th::expectNoLeaks();
}

struct ChunkCase {
    const char* name;
    Bytes frame;              // at 128: its chunks from 144
    FlicChunkRules rules;
    int chunksHanded;         // chunks the walk hands over before it stops
    int32_t result;
    int32_t rule;
    uint64_t offset;
    uint32_t size;
    uint64_t room;
};

TEST(Walk, ChunksAreWalkedByTheirCallersRules) {
    const Bytes good = fb::chunk(FLIC_CHUNK_BLACK, Bytes(4, 0));  // 10 bytes, at 144
    const Bytes small = fb::chunk(FLIC_CHUNK_BLACK, {}, 3);       // at 154
    const Bytes large = fb::chunk(FLIC_CHUNK_BLACK, {}, 40);
    const FlicChunkRules quietWhole = {FLT_ERR_SEEK, FLT_ERR_READ, FLT_OK, false, true};
    const FlicChunkRules onStep = {FLT_ERR_READ, FLT_ERR_READ, FLT_ERR_READ, true, false};
    const ChunkCase cases[] = {
        {"a chunk smaller than its header", fb::frame({good, small}), FLIC_DECODE_CHUNK_RULES, 1,
         FLT_ERR_FORMAT, FLIC_RULE_TOO_SMALL, 154, 3, 6},
        {"its size checked on the step past it", fb::frame({good, small}), onStep, 2, FLT_ERR_READ,
         FLIC_RULE_TOO_SMALL, 154, 3, 6},
        {"a chunk reaching past its frame may", fb::frame({good, large}), FLIC_DECODE_CHUNK_RULES, 2,
         FLT_OK, FLIC_RULE_NONE, 0, 0, 0},
        {"or must not", fb::frame({good, large}), quietWhole, 1, FLT_OK, FLIC_RULE_PAST_FRAME, 154,
         40, 6},
        {"a frame counting more chunks than it holds", fb::frame({good}, 0xF1FA, 0, 5),
         FLIC_DECODE_CHUNK_RULES, 1, FLT_OK, FLIC_RULE_NONE, 0, 0, 0},
        {"a cut chunk header", fb::frame({good, Bytes(3, 0)}, 0xF1FA, 16 + 10 + 6),
         FLIC_DECODE_CHUNK_RULES, 1, FLT_ERR_READ, FLIC_RULE_HEADER_CUT, 154, 0, 6},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        WalkedFile f({c.frame});
        FlicFrameWalk frames;
        flicFrameWalkStart(&frames, f.file, FLIC_HEADER_SIZE);
        ASSERT_EQ(flicFrameWalkNext(&frames), FLT_OK);
        FlicChunkWalk chunks;
        flicChunkWalkOfFrame(&chunks, &frames, &c.rules);
        int handed = 0;
        int32_t result;
        while ((result = flicChunkWalkNext(&chunks)) == FLT_OK && chunks.more) {
            EXPECT_EQ(chunks.start, handed == 0 ? 144u : 154u);
            ++handed;
        }
        EXPECT_EQ(handed, c.chunksHanded);
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(chunks.more);
        EXPECT_EQ(chunks.issue.rule, c.rule);
        if (c.rule == FLIC_RULE_NONE) continue;
        EXPECT_EQ(chunks.issue.offset, c.offset);
        EXPECT_EQ(chunks.issue.size, c.size);
        EXPECT_EQ(chunks.issue.room, c.room);
    }
    th::expectNoLeaks();
}

// Offsets that an edit adds up stay within the 32 bits a FLIC file's offsets hold.
TEST(Walk, OffsetSumsPastThirtyTwoBitsAreRefused) {
    uint32_t sum = 7;
    EXPECT_EQ(flicOffsetSum(&sum, 0xFFFFFF00u, 0xFF), FLT_OK);
    EXPECT_EQ(sum, 0xFFFFFFFFu);
    EXPECT_EQ(flicOffsetSum(&sum, 0xFFFFFF00u, 0x100), FLT_ERR_SIZE);
    EXPECT_EQ(sum, 0xFFFFFFFFu);
}

}  // namespace
