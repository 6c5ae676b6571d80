// Every option of the tool, once: its names, its value and how that value
// is checked and stored, its help text and what completion offers for it.
// The command table says which command takes which; an option added here
// and named there reaches the parser, flic --help, the manual page and the
// bash completion.
#pragma once

#include <vector>

#include "base/Args.h"

namespace option {

// Before the command word, and (all but --version) after it.
extern const OptionDef quiet, filter, help, version;
// Every command that writes a file.
extern const OptionDef output, force;
// Every command that makes pages from images.
extern const OptionDef palette, jobs, delay, fps;
// Every command that makes pages from images (with those above).
extern const OptionDef colors, dither;
// Every command that changes pictures before they become pages.
extern const OptionDef crop, resize, fit, background;
// Some commands' own.
extern const OptionDef stamp, noStamp, rawPages, json, frames, page, pages, all, raw, keepGoing;
extern const OptionDef reverse, rate, format, loop, columns, exportPalette, keepTiming;

}  // namespace option

// --quiet, --filter, --help, --version.
const std::vector<const OptionDef*>& leadingOptions();
// Those every command takes after its word: --quiet, --filter, --help.
const std::vector<const OptionDef*>& everyCommandOptions();
// -o and --force.
const std::vector<const OptionDef*>& outputOptions();
// --palette, -j, --delay, --fps, --colors and --dither.
const std::vector<const OptionDef*>& imageOptions();
// --crop, --resize, --fit and --background.
const std::vector<const OptionDef*>& pictureOptions();
