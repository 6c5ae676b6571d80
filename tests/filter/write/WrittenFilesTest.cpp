// Files the filter writes read right in other programs: after a new file
// and each kind of edit, ffmpeg decodes every page and, from the ring frame,
// page 1 in page 1's colours; Pillow decodes every page (its FLI reader
// takes the colours of page 1 only, so only those are compared); every chunk whose
// size the filter chooses is even, and every byte-run row's count byte
// equals its packets (readers that round chunk sizes up, or decode a row by
// its count byte, read the file as it is meant).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditCheck.h"
#include "Pillow.h"
#include "TestHost.h"

namespace {

using ec::Page;

// A page of runs of one and two pixels in a few colours: more than 255
// packets a row of 640 pixels when coded as runs and literals.
th::SourcePage busyPage(int width, int height, uint8_t seed, int colours) {
    th::SourcePage p = th::makePage(width, height, seed);
    uint32_t x = 977u * seed + 1;
    for (size_t i = 0; i < p.pixels.size();) {
        x = x * 1103515245u + 12345u;
        size_t run = 1 + (x >> 16) % 2;
        for (size_t k = 0; k < run && i < p.pixels.size(); ++k) p.pixels[i++] = static_cast<uint8_t>((x >> 8) % colours);
    }
    return p;
}

struct Written {
    std::string path;
    std::vector<Page> pages;
    bool ring;
};

TEST(WrittenFiles, ReadRightInFfmpegAndPillow) {
    const int w = 640, h = 6;
    // A 75 x 63 stamp has an odd chunk: 75 * 63 + 18 bytes.
    const th::StampSource stamp = th::makeStamp(75, 63);
    std::vector<Written> files;
    std::vector<Page> pages;
    auto keep = [&](const std::string& name, bool ring = true) {
        std::string copy = th::tempPath(name + ".flc");
        th::writeFile(copy, th::readFile(th::tempPath("edited.flc")));
        files.push_back({copy, pages, ring});
    };
    const std::string path = th::tempPath("edited.flc");
    auto save = [&](const th::SourcePage& p, th::SaveArgs args) {
        ASSERT_EQ(th::savePage(path, p, args), FLT_OK);
    };

    th::SaveArgs first;
    first.stamp = &stamp;
    th::SourcePage page1 = busyPage(w, h, 1, 16);
    save(page1, first);
    pages = {ec::pageOf(page1)};
    keep("new");
    for (uint8_t seed : {2, 3}) {
        th::SourcePage p = busyPage(w, h, seed, 4);
        save(p, ec::appendArgs());
        pages.push_back(ec::pageOf(p));
    }
    keep("appended");
    th::SourcePage inserted = busyPage(w, h, 4, 16);
    save(inserted, ec::insertArgs(1, &stamp));
    pages.insert(pages.begin(), ec::pageOf(inserted));
    keep("inserted-first");
    th::SourcePage replaced = th::makePage(w, h, 5);
    save(replaced, ec::replaceArgs(4));
    pages.back() = ec::pageOf(replaced);
    keep("replaced-last");
    ASSERT_EQ(th::deletePage(path, 1), FLT_OK);
    pages.erase(pages.begin());
    keep("deleted-first");
    ASSERT_EQ(th::deletePage(path, 3), FLT_OK);
    pages.pop_back();
    keep("deleted-last", false);

    std::vector<std::string> paths;
    for (const Written& f : files) {
        SCOPED_TRACE(f.path);
        ec::expectFile(f.path, f.pages, f.ring);
        ec::expectWrittenLayout(th::readFile(f.path));
        paths.push_back(f.path);
    }
    auto pillow = th::pillowDecode(paths);
    ASSERT_EQ(pillow.size(), files.size()) << "Pillow (python3-pil) must be installed";
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        EXPECT_TRUE(pillow[i].ok);
        ASSERT_EQ(pillow[i].pages.size(), files[i].pages.size());
        for (size_t p = 0; p < files[i].pages.size(); ++p) {
            EXPECT_TRUE(pillow[i].pages[p].pixels == files[i].pages[p].pixels) << "page " << p + 1;
        }
        if (!files[i].pages.empty()) {
            EXPECT_TRUE(pillow[i].pages[0].rgb == files[i].pages[0].rgb);
        }
    }
    th::expectNoLeaks();
}

}  // namespace
