/*
 * Makes random but repeatable series of page edits and compares how the filter, ffmpeg and Pillow
 * read the files that result. makePlan keeps a list of pages as a model, chooses each edit to fit
 * that list and puts it through applyEdit before choosing the next. A plan's edits must therefore
 * be replayed in order from its starting pages. expectReadersAgree takes files paired with the
 * pages they should hold and does not depend on how they were made.
 */
#include "EditPlan.h"

#include <gtest/gtest.h>

#include <random>

#include "Ffmpeg.h"
#include "FlicTool.h"
#include "Pillow.h"
#include "TestHost.h"

namespace ep {

namespace {

using Random = std::mt19937;

// Both ends are included, and low must not exceed high. The standard leaves the distribution's
// method open, so one seed can give different plans with different standard libraries.
int pick(Random& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// A page to add: one the file holds with a few pixels changed (the last of
// a row as often as any other), the last page in other colours, or a new
// picture.
ec::Page newPage(Random& random, const std::vector<ec::Page>& pages, int width, int height) {
    // Out of ten values, 0 to 4 change pixels, 5 and 6 change colours and 7 to 9 make a new
    // picture. An empty list always gets a new picture, as there is no page to copy.
    int kind = pick(random, 0, 9);
    if (pages.empty() || kind >= 7)
        return ec::pageOf(th::makePage(width, height, static_cast<uint8_t>(pick(random, 0, 255))));
    if (kind >= 5) {
        ec::Page page = pages.back();
        for (int i = pick(random, 1, 3); i > 0; --i) {
            // The entry is taken from a random pixel, so the changed colour is one that the
            // picture really uses.
            uint8_t entry = page.pixels[static_cast<size_t>(pick(random, 0, width * height - 1))];
            page.rgb[entry * 3 + static_cast<size_t>(pick(random, 0, 2))] ^= 0x5A;
        }
        return page;
    }
    ec::Page page = pages[static_cast<size_t>(pick(random, 0, static_cast<int>(pages.size()) - 1))];
    for (int i = pick(random, 1, 3); i > 0; --i) {
        int x = pick(random, 0, 1) == 0 ? width - 1 : pick(random, 0, width - 1);
        // Two changes to the same pixel cancel out, so the new page can equal the old one.
        page.pixels[static_cast<size_t>(pick(random, 0, height - 1) * width + x)] ^= 0x33;
    }
    return page;
}

}  // namespace

Plan makePlan(uint32_t seed, int width, int height, int startPages, int steps) {
    // One generator serves the whole plan, so an added or moved pick changes all choices after it
    // for the same seed.
    Random random(seed);
    Plan plan;
    for (int i = 0; i < startPages; ++i)
        plan.start.push_back(newPage(random, plan.start, width, height));
    std::vector<ec::Page> pages = plan.start;
    for (int step = 0; step < steps; ++step) {
        // There must be a page to number the edits by, so startPages has to be at least 1; deletes
        // then always leave one.
        const int n = static_cast<int>(pages.size());
        Edit edit{Edit::Append, 0, 0, {}};
        int kind = pick(random, 0, 9);
        // Deleting needs two pages. With a single page the values 6 to 9 fall through to the other
        // branch and become replacements.
        if (n >= 2 && kind >= 6) {
            // Page 1, the last page, a run from page 1, a run to the last, or inside.
            int where = pick(random, 0, 4);
            edit.kind = Edit::Delete;
            edit.page = where == 0 || where == 2 ? 1 : where == 1 ? n : pick(random, 2, n);
            // The longest run from this page that leaves a page in the file: with 5 pages, 4 from
            // page 1 and 3 from page 3.
            int most = n - edit.page + 1 - (edit.page == 1 ? 1 : 0);
            edit.count = where >= 2 && most >= 1 ? pick(random, 1, most) : 1;
            if (where == 3) edit.count = n - edit.page + 1;
            if (edit.page == 1 && edit.count == n) edit.count = n - 1;
        } else {
            edit.kind = kind <= 1 ? Edit::Append : kind <= 3 ? Edit::Insert : Edit::Replace;
            int where = pick(random, 0, 2);
            edit.page = where == 0 ? 1 : where == 1 ? n : pick(random, 1, n);
            edit.added = newPage(random, pages, width, height);
        }
        // The model has to change before the next step, whose page numbers refer to the file after
        // this edit.
        applyEdit(edit, pages);
        plan.edits.push_back(edit);
    }
    return plan;
}

void applyEdit(const Edit& edit, std::vector<ec::Page>& pages) {
    // Formed for all kinds, so even an append needs a page number that lies within the list. An
    // insert puts the new page in front of that page.
    auto at = pages.begin() + (edit.page - 1);
    switch (edit.kind) {
        case Edit::Append: pages.push_back(edit.added); break;
        case Edit::Insert: pages.insert(at, edit.added); break;
        case Edit::Replace: *at = edit.added; break;
        case Edit::Delete: pages.erase(at, at + edit.count); break;
    }
}

std::string describe(const Edit& edit) {
    std::string page = std::to_string(edit.page);
    switch (edit.kind) {
        case Edit::Append: return "append";
        case Edit::Insert: return "insert " + page;
        case Edit::Replace: return "replace " + page;
        case Edit::Delete:
            // The range names its last page: page 2 with a count of 3 reads "delete 2-4".
            return "delete " + page +
                   (edit.count > 1 ? "-" + std::to_string(edit.page + edit.count - 1) : "");
    }
    return "";
}

namespace {

// Whether a frame of the file holds an FLI_COPY chunk.
bool holdsRawChunk(const fb::Bytes& file) {
    for (uint32_t at : ec::layoutOf(file).frameOffsets) {
        uint32_t chunk = at + FLIC_FRAME_HEADER_SIZE;
        uint32_t end = at + ec::le32(file, at);
        for (uint16_t i = 0; i < ec::le16(file, at + 6) && chunk + 6 <= end; ++i) {
            if (ec::le16(file, chunk + 4) == FLIC_CHUNK_FLI_COPY) return true;
            uint32_t size = ec::le32(file, chunk);
            // Also ends the walk on a size of zero, which would otherwise read the same chunk
            // again.
            if (size < FLIC_CHUNK_HEADER_SIZE) break;
            chunk += size;
        }
    }
    return false;
}

}  // namespace

void expectReadersAgree(const std::vector<ReadFile>& files) {
    std::vector<th::FfmpegInput> inputs;
    std::vector<std::string> paths;
    for (const ReadFile& f : files) {
        SCOPED_TRACE(f.path);
        inputs.push_back({f.path, f.width, f.height});
        paths.push_back(f.path);
        auto loaded = th::loadAll(f.path);
        // A wrong page count in one file ends the whole check, and the other readers are not run.
        ASSERT_EQ(loaded.size(), f.pages.size());
        for (size_t p = 0; p < f.pages.size(); ++p) {
            EXPECT_EQ(loaded[p].pixels, f.pages[p].pixels) << "filter, page " << p + 1;
            EXPECT_EQ(loaded[p].rgb, f.pages[p].rgb) << "filter, colours of page " << p + 1;
        }
        ec::Page looped = ec::pageAfterRing(f.path);
        EXPECT_EQ(looped.pixels, f.pages.front().pixels) << "filter, after the ring frame";
        EXPECT_EQ(looped.rgb, f.pages.front().rgb) << "filter, colours after the ring frame";
        // The ffmpeg comparison below covers all widths, so such a file must not contain a chunk
        // whose rows ffmpeg would read with padding.
        if (f.width % 4 != 0) {
            EXPECT_FALSE(holdsRawChunk(th::readFile(f.path))) << "raw pixels ffmpeg skips";
        }
    }
    // Each outside reader gets all files in one call, and its results are matched to the files by
    // position.
    auto decoded = th::ffmpegDecodeAll(inputs);
    auto pillow = th::pillowDecode(paths);
    ASSERT_EQ(decoded.size(), files.size());
    ASSERT_EQ(pillow.size(), files.size()) << "Pillow (python3-pil) must be installed";
    for (size_t i = 0; i < files.size(); ++i) {
        const ReadFile& f = files[i];
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(decoded[i].ok) << "ffmpeg";
        ASSERT_EQ(decoded[i].frames.size(), f.pages.size() + 1) << "ffmpeg: pages and ring frame";
        for (size_t p = 0; p <= f.pages.size(); ++p) {
            // The index wraps round: with 3 pages, the fourth frame is the ring frame and is
            // compared with page 1.
            const ec::Page& page = f.pages[p % f.pages.size()];
            EXPECT_EQ(decoded[i].frames[p].pixels, page.pixels) << "ffmpeg, frame " << p + 1;
            EXPECT_EQ(decoded[i].frames[p].rgb, page.rgb) << "ffmpeg, colours of frame " << p + 1;
        }
        EXPECT_TRUE(pillow[i].ok) << "Pillow";
        // Pillow's pages exclude the ring frame, which comes back in fields of its own, so no
        // extra page is expected here.
        ASSERT_EQ(pillow[i].pages.size(), f.pages.size()) << "Pillow";
        for (size_t p = 0; p < f.pages.size(); ++p)
            EXPECT_EQ(pillow[i].pages[p].pixels, f.pages[p].pixels) << "Pillow, page " << p + 1;
        EXPECT_EQ(pillow[i].pages[0].rgb, f.pages[0].rgb) << "Pillow, colours of page 1";
        ASSERT_TRUE(pillow[i].ringOk) << "Pillow, the ring frame";
        EXPECT_EQ(pillow[i].ring.pixels, f.pages[0].pixels) << "Pillow, after the ring frame";
    }
}

}  // namespace ep
