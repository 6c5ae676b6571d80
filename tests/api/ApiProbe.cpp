// libflic's test build: its writes and edits through the C interface, with
// the files library's test points obeyed (FLIC_DEBUG_STOP stops it at a
// step of a write, FLIC_DEBUG_NAMED_TEMPS names its temporary files from
// the start), so that the tests kill it or swap names in its folder there,
// as they do with the tool's test build. The installed libflic obeys none.
//
//   flic_api_probe create OUT         a new 32 x 24 FLC file of two pages
//   flic_api_probe append FILE        one page after the last
//   flic_api_probe insert FILE N      one page before page N
//   flic_api_probe replace FILE N     page N replaced
//   flic_api_probe delete FILE N      page N deleted
//
// Status 0 when the call succeeded; 1 when it failed, with
// "flic_api_probe: FILE: the code's message" on standard error; 2 for
// wrong usage; with FLIC_CHECK_LEAKS=1, 3 when a kernel block or handle, or
// a descriptor, is left open after the call.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Leaks.h"
#include "flic.h"

namespace {

constexpr int EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_LEAKED = 3;
constexpr int32_t NEW_WIDTH = 32, NEW_HEIGHT = 24;

// A page of its own: diagonal stripes on a palette that follows the seed.
struct Page {
    std::vector<uint8_t> pixels;
    uint8_t palette[768];
    flic_page record() const { return {FLIC_PIXELS_INDEXED, pixels.data(), palette}; }
};

Page makePage(int32_t width, int32_t height, int seed) {
    Page page;
    page.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            page.pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((x + y) / 4 * 7 + seed);
    for (int i = 0; i < 768; ++i) page.palette[i] = static_cast<uint8_t>(i * (seed + 3));
    return page;
}

// Descriptors open in the process, but the kernel's one change watch
// (inotify), which it keeps for the process's life once a file version has
// asked for it.
int openDescriptors() {
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            char target[64] = {};
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::strcmp(target, "anon_inode:inotify") == 0) continue;
            ++count;
        }
        closedir(fds);
    }
    return count;
}

// The size of the animation at `path`, for pages to add to it.
bool sizeOf(const char* path, int32_t& width, int32_t& height) {
    flic_file* file = nullptr;
    if (flic_open(path, &file) != FLIC_OK) return false;
    flic_info info{};
    flic_get_info(file, &info);
    flic_close(file);
    width = info.width;
    height = info.height;
    return true;
}

int createFile(const char* path) {
    flic_writer* writer = nullptr;
    int result = flic_writer_create(path, NEW_WIDTH, NEW_HEIGHT, 70, &writer);
    for (int seed = 1; seed <= 2 && result == FLIC_OK; ++seed) {
        Page page = makePage(NEW_WIDTH, NEW_HEIGHT, seed);
        flic_page record = page.record();
        result = flic_writer_add_page(writer, &record);
    }
    if (result == FLIC_OK) return flic_writer_finish(writer);
    if (writer != nullptr) flic_writer_abort(writer);
    return result;
}

int edit(const std::string& command, const char* path, int32_t number) {
    if (command == "delete") return flic_delete(path, number, 1);
    int32_t width = 0, height = 0;
    if (!sizeOf(path, width, height)) width = height = 1;  // the edit then names the fault
    Page page = makePage(width, height, 5);
    flic_page record = page.record();
    if (command == "append") return flic_append(path, &record);
    if (command == "insert") return flic_insert(path, number, &record);
    return flic_replace(path, number, &record);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    const bool numbered = command == "insert" || command == "replace" || command == "delete";
    if (!(command == "create" || command == "append" || numbered) || argc != (numbered ? 4 : 3)) {
        std::fprintf(stderr,
                     "usage: flic_api_probe create|append FILE, or insert|replace|delete FILE N\n");
        return EXIT_USAGE;
    }
    const char* path = argv[2];
    const int descriptors = openDescriptors();
    int result = command == "create" ? createFile(path)
                                     : edit(command, path, numbered ? std::atoi(argv[3]) : 0);
    int status = result == FLIC_OK ? 0 : EXIT_FAILED;
    if (result != FLIC_OK)
        std::fprintf(stderr, "flic_api_probe: %s: %s\n", path, flic_error_message(result));
    const char* check = std::getenv("FLIC_CHECK_LEAKS");
    if (check != nullptr && *check == '1') {
        std::vector<std::string> alive = kit::leftAlive();
        if (openDescriptors() != descriptors)
            alive.push_back(std::to_string(openDescriptors() - descriptors) +
                            " descriptors left open");
        for (const std::string& line : alive)
            std::fprintf(stderr, "flic_api_probe: leak: %s\n", line.c_str());
        if (!alive.empty()) status = EXIT_LEAKED;
    }
    return status;
}
