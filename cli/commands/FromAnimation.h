// An animated GIF or APNG to a new FLC file (convert): every frame as
// browsers show it, in the source's own colours.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Args.h"
#include "commands/Animations.h"
#include "files/StdinInput.h"
#include "filter/FilterLib.h"
#include "media/PageImages.h"

// The exit status; every failure reported about the input.
int gifToFlc(const FilterLib& lib, const AnimationInput& input, const AnimationTarget& target,
             const ParsedArgs& args, const ImageSettings& settings);
// `bytes`: the whole APNG file.
int apngToFlc(const FilterLib& lib, const AnimationInput& input, std::vector<uint8_t> bytes,
              const AnimationTarget& target, const ParsedArgs& args, const ImageSettings& settings);
