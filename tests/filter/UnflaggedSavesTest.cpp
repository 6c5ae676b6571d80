// Without PAGE_COMPRESSED, and with no delay on the source, every kind of
// save and edit writes exactly the bytes the filter has always written: the
// files of one script of edits are compared with files kept in
// tests/unflagged-saves, written by the filter before compressed pages and
// the delay on save existed. (FLIC_WRITE_UNFLAGGED_SAVES=1 writes them anew,
// for a deliberate change of these bytes.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EditScript.h"

namespace {

const std::string FIXTURES = std::string(FLIC_SOURCE_DIR) + "/tests/unflagged-saves/";

TEST(UnflaggedSaves, WriteTheBytesTheyAlwaysWrote) {
    const bool rewrite = std::getenv("FLIC_WRITE_UNFLAGGED_SAVES") != nullptr;
    const std::string path = th::tempPath("script.flc");
    for (int width : {7, 8, 33}) {
        SCOPED_TRACE(width);
        es::run(path, width, 3, 0, 0, [&](const es::Step& s, const std::vector<ec::Page>&) {
            std::string fixture = FIXTURES + std::to_string(width) + "-" + s.name + ".flc";
            if (rewrite) {
                th::writeFile(fixture, th::readFile(path));
                return;
            }
            ASSERT_TRUE(th::fileExists(fixture)) << fixture;
            EXPECT_TRUE(th::readFile(path) == th::readFile(fixture)) << fixture;
        });
    }
    th::expectNoLeaks();
}

}  // namespace
