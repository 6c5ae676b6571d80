// The delay on save: a source descriptor's delay above 0 becomes the file's
// speed, for a new file and for every kind of edit; a delay of 0 keeps the
// speed the file has, unless PAGE_DELAY_GIVEN makes it the new speed.
// PAGE_DELAY_ONLY changes that field and no other byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "EditCheck.h"
#include "FlicBuilder.h"
#include "TestHost.h"

namespace {

constexpr int W = 8, H = 4;

uint32_t speedOf(const std::string& path) {
    fb::Bytes b = th::readFile(path);
    return static_cast<uint32_t>(b[16] | b[17] << 8 | b[18] << 16 | b[19] << 24);
}

// The save with a delay on its source.
th::SaveArgs withDelay(th::SaveArgs args, int32_t delay) {
    args.settings.delay = delay;
    return args;
}

TEST(SaveDelay, NewFileTakesTheDelayAsItsSpeed) {
    for (int32_t delay : {0, -5, 1, 70, 1000}) {
        SCOPED_TRACE(delay);
        std::string path = th::tempPath("d.flc");
        std::remove(path.c_str());
        ASSERT_EQ(th::savePage(path, th::makePage(W, H, 1), withDelay({}, delay)), FLT_OK);
        EXPECT_EQ(speedOf(path), delay > 0 ? static_cast<uint32_t>(delay) : 0u);
        EXPECT_EQ(th::loadPage(path, 1, nullptr).delay, delay > 0 ? delay : 0);
    }
    th::expectNoLeaks();
}

struct EditCase {
    const char* name;
    th::SaveArgs args;
};

TEST(SaveDelay, EditsSetTheSpeedOrKeepIt) {
    const EditCase cases[] = {
        {"append", ec::appendArgs()},           {"insert first", ec::insertArgs(1)},
        {"insert middle", ec::insertArgs(2)},   {"replace first", ec::replaceArgs(1)},
        {"replace middle", ec::replaceArgs(2)}, {"replace last", ec::replaceArgs(3)},
    };
    for (const EditCase& c : cases) {
        for (int32_t delay : {0, 55}) {
            for (bool given : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " delay " + std::to_string(delay) +
                             (given ? " given" : ""));
                std::string path = th::tempPath("e.flc");
                std::remove(path.c_str());
                ASSERT_EQ(th::savePage(path, th::makePage(W, H, 1), withDelay({}, 40)), FLT_OK);
                ASSERT_EQ(th::savePage(path, th::makePage(W, H, 2), ec::appendArgs()), FLT_OK);
                ASSERT_EQ(th::savePage(path, th::makePage(W, H, 3), ec::appendArgs()), FLT_OK);
                ASSERT_EQ(speedOf(path), 40u);
                th::SaveArgs args = withDelay(c.args, delay);
                if (given) args.settings.pageFlags |= PAGE_DELAY_GIVEN;
                ASSERT_EQ(th::savePage(path, th::makePage(W, H, 9), args), FLT_OK);
                EXPECT_EQ(speedOf(path), delay > 0 ? 55u : given ? 0u : 40u);
            }
        }
    }
    th::expectNoLeaks();
}

// A change of the delay alone: the header's delay field is written, every
// other byte stays, and no row of the source is fetched, whatever the other
// flags and the page's size say.
TEST(SaveDelay, TheDelayAloneChangesTheDelayFieldAndNothingElse) {
    struct Case {
        const char* name;
        int32_t delay;
        uint32_t flags;
        uint32_t saveFlags;
        uint32_t speed;  // the file's speed after the save (it is 40 before)
    };
    const Case cases[] = {
        {"a new delay", 55, 0, 0, 55},
        {"0 given", 0, PAGE_DELAY_GIVEN, 0, 0},
        {"0 not given keeps the delay", 0, 0, 0, 40},
        {"a negative delay keeps it", -3, PAGE_DELAY_GIVEN, 0, 40},
        {"replace, insert and append flags are not looked at", 70,
         PAGE_REPLACE | PAGE_INSERT | PAGE_COMPRESSED, SAVE_APPEND, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = th::tempPath("only.flc");
        std::remove(path.c_str());
        ASSERT_EQ(th::savePage(path, th::makePage(W, H, 1), withDelay({}, 40)), FLT_OK);
        ASSERT_EQ(th::savePage(path, th::makePage(W, H, 2), ec::appendArgs()), FLT_OK);
        fb::Bytes before = th::readFile(path);
        th::SaveArgs args = withDelay({}, c.delay);
        args.settings.pageFlags = PAGE_DELAY_ONLY | c.flags;
        args.settings.saveFlags = c.saveFlags;
        args.settings.page = 2;
        th::SaveCalls calls;
        // A page of another size and content: only its delay counts.
        ASSERT_EQ(th::savePage(path, th::makePage(W + 3, H + 1, 7), args, &calls), FLT_OK);
        EXPECT_EQ(calls.rows, 0);
        EXPECT_EQ(calls.done, calls.info);
        for (int i = 0; i < 4; ++i) before[16 + i] = static_cast<uint8_t>(c.speed >> (8 * i));
        EXPECT_EQ(th::readFile(path), before);
    }
    th::expectNoLeaks();
}

// A file the delay cannot change in is left as it is, and none is made.
TEST(SaveDelay, TheDelayAloneRefusesWhatIsNoFlcFile) {
    fb::FlicFile fli{.fields = {.type = 0xAF11, .width = W, .height = H},
                     .frames = {fb::frame({})}};
    struct Case {
        const char* name;
        fb::Bytes bytes;  // empty: no file
        int32_t result;
    };
    const Case cases[] = {
        {"no file", {}, FLT_ERR_OPEN_WRITE},
        {"shorter than a header", fb::Bytes(100, 0), FLT_ERR_READ},
        {"an FLI file", fli.bytes(), FLT_ERR_FORMAT},
        {"another depth", fb::header({.frames = 1, .width = W, .height = H, .depth = 16}),
         FLT_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = th::tempPath("refused.flc");
        std::remove(path.c_str());
        if (!c.bytes.empty()) th::writeFile(path, c.bytes);
        th::SaveArgs args = withDelay({}, 55);
        args.settings.pageFlags = PAGE_DELAY_ONLY;
        EXPECT_EQ(th::savePage(path, th::makePage(W, H, 1), args), c.result);
        if (c.bytes.empty())
            EXPECT_FALSE(th::fileExists(path));
        else
            EXPECT_EQ(th::readFile(path), c.bytes);
    }
    th::expectNoLeaks();
}

}  // namespace
