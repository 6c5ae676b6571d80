// Files whose last frame lacks only the pad byte after its odd last chunk (a
// writer that pads frames to even sizes but never writes the last pad):
// every edit accepts them and leaves a complete file. A file short of more than that pad is refused as truncated, untouched.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "EditCheck.h"
#include "FlicTool.h"
#include "TestHost.h"

namespace {

using ec::Page;
using fb::Bytes;

struct PadEdit {
    const char* name;
    std::function<int32_t(const std::string&, const th::SourcePage&)> run;
    std::function<std::vector<Page>(std::vector<Page>, const Page&)> model;
};

const PadEdit EDITS[] = {
    {"append", [](auto& p, auto& s) { return th::savePage(p, s, ec::appendArgs()); },
     [](auto pages, auto& n) { pages.push_back(n); return pages; }},
    {"insert 1", [](auto& p, auto& s) { return th::savePage(p, s, ec::insertArgs(1)); },
     [](auto pages, auto& n) { pages.insert(pages.begin(), n); return pages; }},
    {"replace 1", [](auto& p, auto& s) { return th::savePage(p, s, ec::replaceArgs(1)); },
     [](auto pages, auto& n) { pages[0] = n; return pages; }},
    {"delete 1", [](auto& p, auto&) { return th::deletePage(p, 1); },
     [](auto pages, auto&) { pages.erase(pages.begin()); return pages; }},
};

// One page and no ring frame, its odd frame padded to an even size by a byte
// the file lacks: the colours first and an odd BYTE_RUN chunk last, or the
// odd BYTE_RUN chunk first and a colour chunk of two entries last.
Bytes onePageShortOfItsPad(bool colorsFirst) {
    const int w = 13, h = 7;  // the literal-only BYTE_RUN body of 7 rows of 13 is odd
    const ec::Page page = ec::pagesOf(w, h, 1)[0];
    const Bytes pixels = fb::chunk(15, fb::byteRunBody(w, h, page.pixels));
    const Bytes colors = colorsFirst ? fb::color256(page.rgb)
                                     : fb::chunk(4, fb::colorBody({{0, 2, Bytes(page.rgb.begin(), page.rgb.begin() + 6)}}));
    std::vector<Bytes> chunks = colorsFirst ? std::vector<Bytes>{colors, pixels} : std::vector<Bytes>{pixels, colors};
    uint32_t size = static_cast<uint32_t>(fb::frame(chunks).size());
    EXPECT_EQ(size % 2, 1u);
    Bytes frame = fb::frame(chunks, 0xF1FA, size + 1);
    frame.push_back(0);
    fb::FlicFile f;
    f.fields.width = w;
    f.fields.height = h;
    f.frames.push_back(frame);
    Bytes bytes = f.bytes();
    bytes.pop_back();
    return bytes;
}

TEST(PadByte, EditsOfFilesShortOfTheirLastPadLeaveCompleteFiles) {
    const int w = 12, h = 6;
    auto pages = ec::pagesOf(w, h, 3);
    const Bytes framed = ec::deltaFile(pages, w, h, 0, {}, ec::Framing::LastPadMissing);
    struct Source {
        const char* name;
        Bytes file;
    } sources[] = {{"one page, colours first", onePageShortOfItsPad(true)},
                   {"one page, colours after the pixels", onePageShortOfItsPad(false)},
                   {"ring frame short of its pad", framed}};
    const std::string path = th::tempPath("short.flc");
    for (const Source& source : sources) {
        th::writeFile(path, source.file);
        std::vector<Page> before;
        for (const auto& loaded : th::loadAll(path)) {
            ASSERT_EQ(loaded.result, FLT_OK) << source.name;
            before.push_back(Page{loaded.pixels, loaded.rgb});
        }
        ec::Layout layout = ec::layoutOf(source.file);
        const th::SourcePage added = th::makePage(layout.width, layout.height, 60);
        for (const PadEdit& edit : EDITS) {
            SCOPED_TRACE(std::string(source.name) + ", " + edit.name);
            th::writeFile(path, source.file);
            ASSERT_EQ(edit.run(path, added), FLT_OK);
            std::vector<Page> after = edit.model(before, ec::pageOf(added));
            // A file left without pages keeps its header alone.
            ec::expectFile(path, after, !after.empty());
        }
        if (source.file == framed) {
            // Edits in the middle keep the ring frame, now with its pad.
            th::writeFile(path, source.file);
            ASSERT_EQ(th::savePage(path, added, ec::replaceArgs(2)), FLT_OK);
            before[1] = ec::pageOf(added);
            ec::expectFile(path, before);
            EXPECT_EQ(th::readFile(path).back(), 0);
        }
    }
    th::expectNoLeaks();
}

// The last page's frame claims more than its pad beyond the end of the file:
// every edit that needs where the pages end says the file is truncated.
TEST(PadByte, FilesShortOfMoreThanAPadAreRefusedAsTruncated) {
    const int w = 4, h = 2;
    auto pages = ec::pagesOf(w, h, 2);
    auto fileWithLastFrame = [&](uint32_t extra) {
        fb::FlicFile f;
        f.fields.width = w;
        f.fields.height = h;
        f.frames = {fb::frame({fb::color256(pages[0].rgb), fb::chunk(FLIC_CHUNK_FLI_COPY, pages[0].pixels)})};
        std::vector<Bytes> chunks = {fb::color256(pages[1].rgb), fb::chunk(FLIC_CHUNK_FLI_COPY, pages[1].pixels)};
        f.frames.push_back(fb::frame(chunks, FLIC_FRAME_TYPE,
                                     static_cast<uint32_t>(fb::frame(chunks).size() + extra)));
        return f.bytes();
    };
    // Two bytes, or one byte that is no pad: the frame's size is odd, or even
    // but with its chunks ending before the end of the file.
    Bytes notAtTheEnd = fileWithLastFrame(2);
    notAtTheEnd.push_back(0);
    const std::string path = th::tempPath("truncated.flc");
    for (const Bytes& file : {fileWithLastFrame(2), fileWithLastFrame(1), notAtTheEnd}) {
        th::writeFile(path, file);
        ASSERT_EQ(th::loadAll(path).back().result, FLT_OK) << "the pages load";
        const th::SourcePage added = th::makePage(w, h, 61);
        for (int32_t result : {th::savePage(path, added, ec::appendArgs()),
                               th::savePage(path, added, ec::insertArgs(1)),
                               th::savePage(path, added, ec::replaceArgs(1)),
                               th::deletePage(path, 1)}) {
            EXPECT_EQ(result, FLT_ERR_TRUNCATED);
            EXPECT_TRUE(th::readFile(path) == file);
        }
    }
    th::expectNoLeaks();
}

}  // namespace
