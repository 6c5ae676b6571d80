// Writes the fuzz targets' seed corpora: small fixtures built in code from the
// test suite's FLIC builder, files written by the filter itself, and a
// selection of the public corpus. Targets that take control bytes get each
// file behind a few control prefixes.
//   make_seeds <seeds folder> <public corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FlicBuilder.h"
#include "FuzzHost.h"
#include "MorvixDebug.h"

namespace fs = std::filesystem;
using fb::Bytes;

namespace {

Bytes pixelsOf(int w, int h, int seed) {
    Bytes p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>((x / 2 + y * 3 + seed) & 15);
    return p;
}

Bytes u16s(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) fb::put16(b, w);
    return b;
}

// An FLC page, two word-delta pages (skips, last-pixel opcode, runs, literals)
// and a ring frame.
Bytes flcDeltas() {
    const int w = 16, h = 8;
    Bytes d1 = u16s({2, 0xFFFF, 2});  // 2 lines; skip 1 row; 2 packets
    fb::append(d1, {1, 0xFE, 7, 8, 0, 2, 1, 2, 3, 4});
    fb::append(d1, u16s({0x8009, 1}));  // last pixel 9, then 1 packet
    fb::append(d1, {4, 1, 5, 5});
    Bytes d2 = u16s({1, 0xFFFA, 1});
    fb::append(d2, {0, 0xF8, 3, 3});
    fb::FlicFile f;
    f.fields.width = w;
    f.fields.height = h;
    f.fields.speed = 70;
    f.frames = {fb::frame({fb::color256(fb::testPalette(1)),
                           fb::chunk(15, fb::byteRunBody(w, h, pixelsOf(w, h, 0)))}),
                fb::frame({fb::chunk(7, d1)}), fb::frame({fb::chunk(7, d2)}),
                fb::frame({fb::chunk(7, u16s({0}))})};
    f.ringFrame = true;
    return f.bytes();
}

// An FLI: COLOR_64 and a byte-run page, byte-delta pages, a black page, a raw
// page, an empty frame and a palette-only frame.
Bytes fliMixed() {
    const int w = 20, h = 10;
    Bytes lc = u16s({2, 3});  // first line 2, 3 lines
    fb::append(lc, {2, 1, 3, 9, 9, 9, 0, 0xFD, 4});
    fb::append(lc, {0});
    fb::append(lc, {1, 5, 0x80, 6});
    fb::ColorPacket some{3, 2, {60, 0, 0, 0, 60, 0}};
    fb::FlicFile f;
    f.fields.type = 0xAF11;
    f.fields.width = w;
    f.fields.height = h;
    f.fields.speed = 5;
    f.fields.firstFrame = 0;
    f.frames = {fb::frame({fb::color64(fb::testPalette(2)),
                           fb::chunk(15, fb::byteRunBody(w, h, pixelsOf(w, h, 3)))}),
                fb::frame({fb::chunk(12, lc)}),
                fb::frame({fb::chunk(13, {})}),
                fb::frame({fb::chunk(16, fb::copyBody(pixelsOf(w, h, 5)))}),
                fb::frame({}),
                fb::frame({fb::chunk(11, fb::colorBody({some}))}),
                fb::frame({fb::chunk(12, u16s({0, 0}))})};
    f.ringFrame = true;
    return f.bytes();
}

// A first frame carrying a postage stamp of the given sub-chunk type.
Bytes withStamp(uint16_t subType) {
    const int w = 24, h = 12, sw = 6, sh = 3;
    Bytes stamp = u16s({sh, sw, 1});
    Bytes body;
    if (subType == 15) body = fb::byteRunBody(sw, sh, pixelsOf(sw, sh, 1));
    else if (subType == 16) body = pixelsOf(sw, sh, 2);
    else for (int i = 0; i < 256; ++i) body.push_back(static_cast<uint8_t>(i % 216));
    fb::put32(stamp, static_cast<uint32_t>(body.size() + 6));
    fb::put16(stamp, subType);
    fb::append(stamp, body);
    fb::FlicFile f;
    f.fields.width = w;
    f.fields.height = h;
    f.frames = {fb::frame({fb::chunk(18, stamp), fb::color256(fb::testPalette(4)),
                           fb::chunk(15, fb::byteRunBody(w, h, pixelsOf(w, h, 6)))}),
                fb::frame({fb::chunk(16, pixelsOf(w, h, 7))})};
    return f.bytes();
}

// A prefix frame before frame 1 and a frame of an unknown type between pages.
Bytes prefixAndOther() {
    const int w = 8, h = 4;
    fb::FlicFile f;
    f.fields.width = w;
    f.fields.height = h;
    f.frames = {fb::frame({fb::chunk(3, {0, 0})}, 0xF100),
                fb::frame({fb::color256(fb::testPalette(5)), fb::chunk(16, pixelsOf(w, h, 1))}),
                fb::frame({}, 0x0101, 24), fb::frame({fb::chunk(13, {})})};
    Bytes b = f.bytes();
    b.insert(b.begin() + 128 + 24 + 16 + 778 + 38 + 16, 8, 0);  // the 0x0101 frame's body
    return b;
}

// Files the filter writes: a new file with a stamp, then an append, an
// insertion and a replacement.
Bytes writtenByFilter(const std::string& path) {
    fs::remove(path);
    if (fz::savePage(path, {.width = 12, .height = 6, .withStamp = true}) != FLT_OK) return {};
    fz::savePage(path, {.width = 12, .height = 6, .seed = 1, .settings = {.saveFlags = SAVE_APPEND}});
    fz::savePage(path, {.width = 12, .height = 6, .seed = 2, .settings = {.pageFlags = PAGE_INSERT, .page = 2}});
    fz::savePage(path, {.width = 12, .height = 6, .seed = 3, .settings = {.pageFlags = PAGE_REPLACE, .page = 3}});
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeSeed(const fs::path& dir, const std::string& name, const Bytes& prefix, const Bytes& file) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Small files of the public corpus under permissive licences: well-formed,
// real-world quirks and a few hostile ones. The fuzz script also hands the
// whole public corpus to the targets that take a plain file.
const char* const CORPUS_PICKS[] = {
    "jkent-src/RED2.CEL", "jkent-src/S-BULLET.CEL", "jkent-src/TEST.CEL",
    "serenityos/serenity.fli", "pillow/fli_overrun2.bin", "pillow/crash-5762152299364352.fli",
    "pillow/fli_overflow.fli", "pillow/timeout-9139147ce93e20eb14088fe238e541443ffd64b3.fli",
    "pillow/fli_oob/02r/02r00.fli", "pillow/fli_oob/04r/04r00.fli", "pillow/fli_oob/06r/06r00.fli",
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <seeds folder> <public corpus folder>\n");
        return 2;
    }
    fz::setUpKernel();
    const fs::path seeds = argv[1];
    const fs::path corpus = argv[2];

    std::vector<std::pair<std::string, Bytes>> files = {
        {"gen-flc-deltas.flc", flcDeltas()},       {"gen-fli-mixed.fli", fliMixed()},
        {"gen-stamp15.flc", withStamp(15)},        {"gen-stamp16.flc", withStamp(16)},
        {"gen-stamp18.flc", withStamp(18)},        {"gen-prefix-other.flc", prefixAndOther()},
    };
    Bytes written = writtenByFilter(fz::scratchPath());
    if (!written.empty()) files.push_back({"written-4pages.flc", written});
    else std::fprintf(stderr, "make_seeds: the filter could not write a file; skipped\n");
    for (const char* pick : CORPUS_PICKS) {
        Bytes b = readAll(corpus / pick);
        if (b.empty()) continue;
        std::string name = std::string("corpus-") + pick;
        for (char& c : name)
            if (c == '/') c = '-';
        files.push_back({name, b});
    }

    // Control prefixes: delete page 1, 2, page -1, pages 1-2, pages 2-3;
    // save: append, insert at page 1 with a stamp, replace the last page,
    // plain save of page 1.
    const std::vector<Bytes> deletePrefixes = {{1, 0}, {2, 0}, {0xFF, 0}, {1, 2}, {2, 2}};
    const std::vector<Bytes> savePrefixes = {{0x00, 0x33}, {0x05, 0x21}, {0x22, 0x45}, {0x0B, 0x10}};
    for (const auto& [name, bytes] : files) {
        writeSeed(seeds / "load", name, {}, bytes);
        writeSeed(seeds / "stamp", name, {}, bytes);
        for (size_t i = 0; i < deletePrefixes.size(); ++i)
            writeSeed(seeds / "delete", std::to_string(i) + "-" + name, deletePrefixes[i], bytes);
        for (size_t i = 0; i < savePrefixes.size(); ++i)
            writeSeed(seeds / "save", std::to_string(i) + "-" + name, savePrefixes[i], bytes);
    }
    std::printf("make_seeds: %zu files\n", files.size());
    return 0;
}
