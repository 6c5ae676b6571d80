// Command-line parsing: options anywhere among the operands, as
// `--name value`, `--name=value`, `-x value`, `-xVALUE` or bare flags; `--`
// ends options and a lone `-` is an operand. Every option the tool knows is
// one OptionDef, whose `store` checks its value and puts it into its field
// of ParsedArgs, so a command gets its whole command line as one record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Colour.h"
#include "base/Geometry.h"
#include "base/PageList.h"

struct OptionDef;

// A command line: its operands and one field for each option of the tool.
// A field holds its default (false, empty) when its option is not given.
struct ParsedArgs {
    std::vector<std::string> operands;
    std::vector<const OptionDef*> given;  // the options given, in order

    // Every command.
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> filter;  // the filter library to load, else the usual search

    // Commands that write a file: where to, and whether an existing file may go.
    std::optional<std::string> output;  // -o OUT (create and convert: or their OUT operand)
    bool force = false;

    // Commands that make pages from images.
    bool sharePalette = true;          // images of more than 256 colours share one palette
    std::optional<unsigned> jobs;      // threads for the picture work
    std::optional<int32_t> delayMs;    // the file's delay between pages
    std::optional<std::string> stamp;  // the image a new postage stamp is made from
    bool noStamp = false;
    bool rawPages = false;
    bool keepTiming = false;  // frames of other delays as repeated pages

    // What is done to each picture before it becomes a page (or a cell of a montage).
    std::optional<Box> crop;
    std::optional<Size> resize;
    std::optional<Size> fit;
    // What transparent pixels are laid over (DEFAULT_BACKGROUND unless
    // given), and the letterbox around a fitted picture.
    std::optional<Colour> background;
    std::optional<int32_t> colours;  // at most so many for a reduced picture
    std::optional<bool> dither;      // true Floyd-Steinberg, false none

    // convert and concat: the pages taken, and the new animation.
    bool reverse = false;
    std::optional<int32_t> rate;  // pages per second, pages repeated or dropped
    std::optional<std::string> format;
    std::optional<int32_t> plays;  // how often a GIF plays, 0 forever

    // montage.
    std::optional<int32_t> columns;

    // info and check.
    bool json = false;
    bool frames = false;

    // export.
    std::optional<int32_t> page;
    std::optional<std::vector<PageSpan>> pages;
    bool all = false;
    bool raw = false;
    bool keepGoing = false;
    bool exportPalette = false;  // the colour table instead of the pages

    bool has(const OptionDef& def) const;
};

// What the shell completion offers for an option's value.
enum class ValueCompletion { Files, Nothing, Words };

struct OptionDef {
    const char* name;             // long name without dashes, e.g. "page"
    char shortName = 0;           // e.g. 'o', or 0
    const char* value = nullptr;  // the value's name in usage texts ("MS"); nullptr for a flag
    std::string help;             // the option's description in help texts
    ValueCompletion completion = ValueCompletion::Files;
    const char* words = nullptr;  // ValueCompletion::Words: the values, separated by spaces
    // Options of one group exclude each other (--delay and --fps).
    const char* group = nullptr;
    // Checks the value (always "" for a flag) and stores it; false with the
    // reason in `error`.
    bool (*store)(ParsedArgs& args, const OptionDef& def, const std::string& value,
                  std::string& error);

    bool takesValue() const { return value != nullptr; }
    bool inGroup(const char* name) const {
        return name != nullptr && group != nullptr && std::string(group) == name;
    }
};

// "--name", or "-o" for an option whose long name is one letter.
std::string optionWord(const OptionDef& def);

// Parses `args` into `out`, which may hold options parsed before (the words
// before a command); false with the reason in `error` for an unknown option
// (naming the nearest known ones), a missing or bad value, an option of
// value given twice, or two options of one group.
bool parseArgs(const std::vector<std::string>& args, const std::vector<const OptionDef*>& defs,
               ParsedArgs& out, std::string& error);

// " (did you mean info?)" for a mistyped word: the known words within a
// small edit distance (a letter left out, added, changed, or two swapped)
// and those it begins, nearest first, at most three, each shown after
// `prefix`; "" when none is near.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& known,
                       const std::string& prefix = "");

// A page number: decimal digits only, 1 or more, within 32 bits.
std::optional<int32_t> parsePageNumber(const std::string& text);

// The number of worker threads --jobs may ask for.
inline constexpr int32_t MAX_JOBS = 64;
// A --jobs value: decimal digits, 1 to MAX_JOBS.
std::optional<unsigned> parseJobCount(const std::string& text);

// The most pages per second --fps may ask for: a delay of 1 ms.
inline constexpr int32_t MAX_FPS = 1000;

// An output pattern holds exactly one %d conversion, optionally with a zero
// flag and a width (%03d); %% stands for a percent sign. Anything else is
// refused, so a pattern never reaches printf.
bool checkPagePattern(const std::string& pattern);
// The pattern with the conversion replaced by `page`; the pattern must pass
// checkPagePattern.
std::string formatPagePattern(const std::string& pattern, int32_t page);
