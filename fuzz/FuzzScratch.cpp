/*
 * Gives each process one file named by its pid, fills it with the fuzz input and checks afterwards
 * that the bytes are still the same. The first scratchPath call settles the name and the other
 * functions reuse it. A target calls writeScratch, hands the path to the code it drives, then
 * passes the same data and size to expectScratchUnchanged. A failed step ends in fail, which
 * aborts.
 */
#include "FuzzScratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MorvixHost.h"

namespace fz {

namespace {

constexpr uint64_t FUZZ_BITMAP_LIMIT = 16u << 20;

void removeScratch() { unlink(scratchPath().c_str()); }

}  // namespace

void fail(const char* what, const char* where) {
    std::fprintf(stderr, "fuzz host: %s after %s\n", what, where);
    std::abort();
}

const std::string& scratchPath() {
    static const std::string path = [] {
        struct stat st {};
        std::string dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("FLIC_FUZZ_TMP")) dir = t;
        std::atexit(removeScratch);
        return dir + "/flic-fuzz-" + std::to_string(getpid()) + ".flc";
    }();
    return path;
}

void writeScratch(const uint8_t* data, size_t size) {
    int fd = open(scratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create the scratch file", "writeScratch");
    size_t done = 0;
    // write may take fewer bytes than offered, so the rest is offered again from `done`.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the scratch file", "writeScratch");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void expectScratchUnchanged(const uint8_t* data, size_t size, const char* where) {
    // One byte of spare room shows a file that has grown: for 128 expected bytes, reading 129
    // makes `got` differ from `size`.
    std::vector<uint8_t> now(size + 1);
    int fd = open(scratchPath().c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open the scratch file", where);
    size_t got = 0;
    ssize_t n;
    while (got < now.size() && (n = read(fd, now.data() + got, now.size() - got)) > 0)
        got += static_cast<size_t>(n);
    close(fd);
    if (got != size || (size != 0 && std::memcmp(now.data(), data, size) != 0))
        fail("the file changed", where);
}

void setUpKernel() {
    if (std::getenv("MORVIX_MAX_BITMAP_BYTES") == nullptr) morvixSetBitmapLimit(FUZZ_BITMAP_LIMIT);
}

}  // namespace fz

// Every target's set-up, before its first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::setUpKernel();
    return 0;
}
