// Animated PNGs among the images that become pages (create, append, insert,
// replace): each frame, as browsers show it, becomes a page of its own. The
// operand gives way to one name for each frame ("anim.png, frame 3"), whose
// picture the frames before it build: the frames of one file are drawn one
// after another on its own screen, whichever thread asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Colour.h"
#include "media/Png.h"

// Replaces each animated PNG among `images` (a file, or a picture read from
// standard input) by the names of its frames, transparency to be laid over
// `background`. False (reported) when one cannot be read or is too large.
bool expandAnimatedImages(std::vector<std::string>& images, Colour background);

// Whether `name` is a frame expandAnimatedImages made.
bool isAnimatedFrame(const std::string& name);
// The frame's picture as the screen shows it after it: palette indices when
// the file is a palette image (one palette for all its frames), else red,
// green and blue. Each reading of an animation asks for its frames in order
// from the first, from any thread.
bool loadAnimatedFrame(const std::string& name, PngImage& out, std::string& error);

// The delay most frames of the first image carry, when it is an animated
// PNG: the delay of a new file made from it, unless the user gives one.
std::optional<int32_t> animatedDelayMs(const std::vector<std::string>& images);
