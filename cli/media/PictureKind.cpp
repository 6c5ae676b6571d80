/*
 * Tells pictures apart by signature, not by file name, passing on the count of bytes read so that
 * a short file is judged by those alone.
 */
#include "media/PictureKind.h"

#include <cstdio>

#include "media/Gif.h"
#include "media/Png.h"

PictureKind pictureKindOf(const std::string& path) {
    uint8_t head[sizeof PNG_SIGNATURE] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return PictureKind::Other;
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (isPngSignature(head, got)) return PictureKind::Png;
    return isGifSignature(head, got) ? PictureKind::Gif : PictureKind::Other;
}
