/*
 * Cuts a byte stream into whole PNG images by walking their chunk lengths, without decompressing
 * anything. splitPngStream asks a StreamReader for the signature, then for each chunk's head and
 * remainder, and take refills the block buffer through fill as it runs dry. The reader's position
 * carries over from image to image, since one block can hold the end of one and the start of the
 * next. An empty reader error after a failed take means the stream ended.
 */
#include "media/PngStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Messages.h"
#include "media/Png.h"

namespace {

constexpr size_t CHUNK_FRAME = 12;  // length, type and CRC around a chunk's data
// PNG chunk lengths stop at 2^31 - 1.
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;

// Reads `fd` in blocks and hands out exact byte counts.
struct StreamReader {
    int fd;
    std::vector<uint8_t> buffer;
    size_t at = 0;
    std::string error;

    // Appends `count` bytes to `to`; false at the end of the stream (with
    // nothing appended when it was already there) or on a read error.
    bool take(size_t count, std::vector<uint8_t>& to, size_t& got) {
        got = 0;
        while (got < count) {
            // On failure the bytes already copied stay in `to`, and `got` counts them.
            if (at == buffer.size() && !fill()) return false;
            size_t n = std::min(count - got, buffer.size() - at);
            to.insert(to.end(), buffer.begin() + static_cast<long>(at), buffer.begin() + static_cast<long>(at + n));
            at += n;
            got += n;
        }
        return true;
    }

    // Called only once the buffer is used up, as it overwrites the old block. A short read shrinks
    // the buffer to the bytes received, so each call first restores the full 65536.
    bool fill() {
        buffer.resize(1 << 16);
        at = 0;
        for (;;) {
            ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = "cannot be read: " + systemMessage(errno);
            buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
            return n > 0;
        }
    }
};

// Widened before shifting, so a first byte of 128 or more cannot reach an int's sign bit.
uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// On failure `images` keeps those completed before it.
bool splitPngStream(int fd, std::vector<std::vector<uint8_t>>& images, std::string& error) {
    images.clear();
    StreamReader reader{fd, {}, 0, {}};
    for (;;) {
        std::string which = "image " + std::to_string(images.size() + 1);
        std::vector<uint8_t> png;
        size_t got = 0;
        if (!reader.take(sizeof PNG_SIGNATURE, png, got)) {
            if (!reader.error.empty()) error = reader.error;
            else if (got == 0 && !images.empty()) return true;  // the stream ends after an image
            else if (got == 0) error = "holds no PNG image";
            else error = "ends inside " + which;
            return false;
        }
        if (std::memcmp(png.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) {
            error = which + " is not a PNG image (the stream must hold PNG images one after another)";
            return false;
        }
        for (bool end = false; !end;) {
            // An offset rather than a pointer, because take may reallocate `png`.
            size_t head = png.size();
            if (!reader.take(8, png, got)) {
                error = reader.error.empty() ? "ends inside " + which : reader.error;
                return false;
            }
            uint32_t length = bigEndian32(&png[head]);
            // Ends the loop only after IEND's own remainder is read below.
            end = std::memcmp(&png[head + 4], "IEND", 4) == 0;
            if (length > MAX_CHUNK_LENGTH) {
                error = which + " is not a PNG image: a chunk claims " + std::to_string(length) + " bytes";
                return false;
            }
            // Data plus the 4 CRC bytes: a 13-byte chunk has 13 + 12 - 8 = 17 left.
            if (!reader.take(size_t{length} + CHUNK_FRAME - 8, png, got)) {
                error = reader.error.empty() ? "ends inside " + which : reader.error;
                return false;
            }
        }
        images.push_back(std::move(png));
    }
}
