// Checks that two decoders produced the same pages:
//   flic_bench_compare FLIC_RAW FFMPEG_RAW WIDTH HEIGHT PAGES
// FLIC_RAW holds the pages one after another (width x height bytes each);
// FFMPEG_RAW holds ffmpeg's pal8 frames, each the pixels followed by a
// 1024-byte palette, and one more frame for the ring frame. Prints "same"
// and exits 0, or names the first page that differs and exits 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr size_t PAL8_PALETTE_BYTES = 1024;

std::vector<char> readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: flic_bench_compare FLIC_RAW FFMPEG_RAW WIDTH HEIGHT PAGES\n");
        return 2;
    }
    const size_t page = std::strtoull(argv[3], nullptr, 10) * std::strtoull(argv[4], nullptr, 10);
    const size_t pages = std::strtoull(argv[5], nullptr, 10);
    const std::vector<char> ours = readAll(argv[1]);
    const std::vector<char> theirs = readAll(argv[2]);
    const size_t frame = page + PAL8_PALETTE_BYTES;
    if (ours.size() != page * pages) {
        std::printf("flic gave %zu bytes, expected %zu\n", ours.size(), page * pages);
        return 1;
    }
    if (theirs.size() < frame * pages) {
        std::printf("ffmpeg gave %zu frames, expected at least %zu\n", theirs.size() / frame,
                    pages);
        return 1;
    }
    for (size_t i = 0; i < pages; ++i)
        if (std::memcmp(ours.data() + i * page, theirs.data() + i * frame, page) != 0) {
            std::printf("page %zu differs\n", i + 1);
            return 1;
        }
    std::printf("same\n");
    return 0;
}
