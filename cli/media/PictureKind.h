// What a file's first bytes show it to be, among the pictures the tool reads.
#pragma once

#include <string>

enum class PictureKind { Other, Png, Gif };

// The kind of picture `path` starts as; Other when it cannot be read.
PictureKind pictureKindOf(const std::string& path);
