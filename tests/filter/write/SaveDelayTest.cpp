// The delay on save: a source descriptor's delay above 0 becomes the file's
// speed, for a new file and for every kind of edit; a delay of 0 keeps the
// speed the file has, unless PAGE_DELAY_GIVEN makes it the new speed.
#include <gtest/gtest.h>

#include "EditCheck.h"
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

}  // namespace
