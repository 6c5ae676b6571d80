// Edits never make a page that loaded before unloadable, or different: over
// files with damage of every kind, each edit either gives the pages it
// should or is refused with the file untouched. A chunk that cannot be
// decoded is not hidden by a later chunk that paints the whole page over it.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EditTest.h"
#include "FlicTool.h"
#include "FlicTool/Bytes.h"

namespace {

constexpr int W = 8, H = 3;

std::vector<Page> loadedPages(const std::string& path, bool* all) {
    std::vector<Page> pages;
    auto loaded = th::loadAll(path);
    *all = !loaded.empty() && loaded.back().result == FLT_OK;
    for (const auto& p : loaded) pages.push_back(Page{p.pixels, p.rgb});
    return pages;
}

// One edit and what it does to the pages.
struct Edit {
    std::string name;
    std::function<int32_t(const std::string&)> run;
    std::function<std::vector<Page>(std::vector<Page>)> model;
};

std::vector<Edit> editsOf(size_t pages) {
    const th::SourcePage added = th::makePage(W, H, 77);
    const Page page = ec::pageOf(added);
    auto save = [added](th::SaveArgs args) {
        return [added, args](const std::string& p) { return th::savePage(p, added, args); };
    };
    std::vector<Edit> edits;
    edits.push_back({"append", save(ec::appendArgs()), [page](std::vector<Page> p) {
                         p.push_back(page);
                         return p;
                     }});
    // The first, second and last pages: the ring frame rebuilt or kept, a
    // page before and after the edit, the file's end moved.
    for (size_t c : std::set<size_t>{1, std::min<size_t>(2, pages), pages}) {
        edits.push_back({"insert " + std::to_string(c),
                         save(ec::insertArgs(static_cast<int32_t>(c))),
                         [page, c](std::vector<Page> p) {
                             p.insert(p.begin() + static_cast<ptrdiff_t>(c - 1), page);
                             return p;
                         }});
        edits.push_back({"replace " + std::to_string(c),
                         save(ec::replaceArgs(static_cast<int32_t>(c))),
                         [page, c](std::vector<Page> p) {
                             p[c - 1] = page;
                             return p;
                         }});
        edits.push_back(
            {"delete " + std::to_string(c),
             [c](const std::string& p) { return th::deletePage(p, static_cast<int32_t>(c)); },
             [c](std::vector<Page> p) {
                 p.erase(p.begin() + static_cast<ptrdiff_t>(c - 1));
                 return p;
             }});
    }
    // Runs of pages: from page 1, and from page 2 to the last.
    if (pages >= 3) {
        for (size_t first : {size_t{1}, size_t{2}}) {
            const size_t count = pages - 1;
            edits.push_back(
                {"delete " + std::to_string(first) + "-" + std::to_string(first + count - 1),
                 [first, count](const std::string& p) {
                     return th::deletePage(p, static_cast<int32_t>(first),
                                           static_cast<int32_t>(count));
                 },
                 [first, count](std::vector<Page> p) {
                     auto from = p.begin() + static_cast<ptrdiff_t>(first - 1);
                     p.erase(from, from + static_cast<ptrdiff_t>(count));
                     return p;
                 }});
        }
    }
    return edits;
}

// Every edit of a file whose pages all load.
void expectSafeEdits(const Bytes& file, const std::string& what) {
    const std::string path = th::tempPath("edited.flc");
    th::writeFile(path, file);
    bool all = false;
    const std::vector<Page> before = loadedPages(path, &all);
    if (!all) return;
    for (const Edit& edit : editsOf(before.size())) {
        SCOPED_TRACE(what + ", " + edit.name);
        th::writeFile(path, file);
        int32_t result = edit.run(path);
        if (result != FLT_OK) {
            EXPECT_TRUE(th::readFile(path) == file)
                << "refused with result " << result << ", but the file changed";
        } else {
            std::vector<Page> want = edit.model(before);
            std::vector<Page> got = loadedPages(path, &all);
            EXPECT_TRUE(all) << "a page no longer loads";
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_TRUE(got[i].pixels == want[i].pixels) << "pixels of page " << i + 1;
                EXPECT_TRUE(got[i].rgb == want[i].rgb) << "palette of page " << i + 1;
            }
        }
        th::expectNoLeaks();
        if (::testing::Test::HasFailure()) return;
    }
}

void set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(Bytes& b, size_t at, uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

// The file with one field of its structure changed: each frame's size, type
// and chunk count, each chunk's size and type, and the header's page count
// and first-frame offset, to values near and far from the true ones.
std::vector<Bytes> structuralDamage(const Bytes& valid) {
    std::vector<Bytes> out;
    auto with = [&](size_t at, uint32_t value, bool wide) {
        Bytes b = valid;
        if (wide)
            set32(b, at, value);
        else
            set16(b, at, value);
        out.push_back(std::move(b));
    };
    ec::Layout layout = ec::layoutOf(valid);
    for (uint16_t frames : {layout.frames - 1, layout.frames + 1})
        with(FLIC_OFS_FRAMES, frames, false);
    with(FLIC_OFS_FIRST_FRAME, 144, true);
    for (uint32_t at : layout.frameOffsets) {
        uint32_t size = flicLoad32(&valid[at]);
        uint16_t chunks = flicLoad16(&valid[at + 6]);
        for (uint32_t s : {size - 1, size + 1, 16u, 2 * size}) with(at, s, true);
        for (uint32_t t : {0xF100u, 0x1234u}) with(at + 4, t, false);
        for (uint32_t c : {chunks - 1u, chunks + 1u}) with(at + 6, c, false);
        uint32_t chunk = at + FLIC_FRAME_HEADER_SIZE;
        for (uint16_t k = 0; k < chunks && chunk + 6 <= valid.size(); ++k) {
            uint32_t cs = flicLoad32(&valid[chunk]);
            for (uint32_t s : {cs - 1, cs + 1, 6u}) with(chunk, s, true);
            for (uint32_t t : {7u, 12u, 13u, 15u, 16u, 18u}) with(chunk + 4, t, false);
            chunk += cs;
        }
    }
    return out;
}

class DamagedFileEdits : public ::testing::TestWithParam<ec::Framing> {};

TEST_P(DamagedFileEdits, KeepEveryPageOrAreRefusedUntouched) {
    std::vector<Page> pages = ec::pagesOf(W, H, 4);
    pages[2].rgb = fb::testPalette(9);
    const ec::Framing framing = GetParam();
    const Bytes valid = ec::deltaFile(pages, W, H, 0, {}, framing);
    expectSafeEdits(valid, "as made");
    auto damaged = structuralDamage(valid);
    for (size_t i = 0; i < damaged.size(); ++i) {
        expectSafeEdits(damaged[i], "damage " + std::to_string(i));
        if (::testing::Test::HasFailure()) return;
    }
    damaged = ec::mutations(valid, 20, 0, 0x2545F491u + static_cast<uint32_t>(framing));
    for (size_t i = 0; i < damaged.size(); ++i) {
        expectSafeEdits(damaged[i], "mutation " + std::to_string(i));
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, DamagedFileEdits,
                         ::testing::Values(ec::Framing::Exact, ec::Framing::PaddedToEven,
                                           ec::Framing::ChunkPastFrame,
                                           ec::Framing::LastPadMissing),
                         [](const auto& info) { return std::string(ec::framingName(info.param)); });

// Page 2's frame holds a delta that cannot be decoded; page 3 paints the
// whole page over it. Page 3 fails like page 2, and an edit that would have
// to decode through page 2 is refused with the file untouched.
TEST(EditSafety, ErrorsPaintedOverAreNotHidden) {
    std::vector<Page> pages = ec::pagesOf(W, H, 3);
    auto copyFrame = [](const Page& p) {
        return fb::frame({fb::color256(p.rgb), fb::chunk(FLIC_CHUNK_FLI_COPY, p.pixels)});
    };
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = {copyFrame(pages[0]),
                fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0x00, 0x40})}),
                copyFrame(pages[2])};
    const Bytes file = f.bytes();
    const std::string path = th::tempPath("hidden.flc");
    th::writeFile(path, file);
    EXPECT_EQ(th::loadPage(path, 2, nullptr).result, FLT_ERR_FORMAT);
    EXPECT_EQ(th::loadPage(path, 3, nullptr).result, FLT_ERR_FORMAT);
    const th::SourcePage added = th::makePage(W, H, 50);
    for (int32_t result :
         {th::savePage(path, added, ec::insertArgs(3)),
          th::savePage(path, added, ec::replaceArgs(2)), th::deletePage(path, 2)}) {
        EXPECT_EQ(result, FLT_ERR_FORMAT);
        EXPECT_TRUE(th::readFile(path) == file);
    }
    th::expectNoLeaks();
}

// Appending and replacing the last page write a ring frame that leads to
// page 1: page 1 is decoded before the first write, so a file whose page 1
// cannot be decoded is refused untouched.
TEST(EditSafety, RingFramesPage1IsReadBeforeTheFirstWrite) {
    std::vector<Page> pages = ec::pagesOf(W, H, 2);
    fb::FlicFile f;
    f.fields.width = W;
    f.fields.height = H;
    f.frames = {
        fb::frame({fb::chunk(FLIC_CHUNK_DELTA_FLC, {0x01, 0x00, 0x00, 0x40})}),
        fb::frame({fb::color256(pages[1].rgb), fb::chunk(FLIC_CHUNK_FLI_COPY, pages[1].pixels)})};
    const Bytes file = f.bytes();
    const std::string path = th::tempPath("page1.flc");
    const th::SourcePage added = th::makePage(W, H, 51);
    for (const th::SaveArgs& args : {ec::appendArgs(), ec::replaceArgs(2)}) {
        th::writeFile(path, file);
        EXPECT_EQ(th::savePage(path, added, args), FLT_ERR_FORMAT);
        EXPECT_TRUE(th::readFile(path) == file);
    }
    th::expectNoLeaks();
}

}  // namespace
