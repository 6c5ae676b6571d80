// What the commands share: their exit statuses and error lines, the checks
// of operands and options several commands take, and opening an animation.
//
// A check returns the command's exit status for what it found: EXIT_OK to
// go on, else the status of the error it reported, so that a command reads
//     if (int status = stdinAtMostOnce("info", args.operands)) return status;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Args.h"
#include "FileLock.h"
#include "filter/FilterLib.h"
#include "filter/FlicHost.h"

enum ExitStatus : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Reports wrong usage of a command and returns EXIT_USAGE.
int usageError(const std::string& command, const std::string& reason);
// Reports a failure as "flic: SUBJECT: reason" and returns EXIT_FAILED.
int failure(const std::string& subject, const std::string& reason);

// Opens a FLIC file and locks it (shared to read, exclusive to edit), notes
// a file read as one of the command's inputs, and reads its description
// through the lock; reports why when it cannot, naming the file `shown` (or
// `path` when it is empty). False when the command must stop. The filter is
// handed `file.name()`, which opens this very file.
bool openAnimation(const FilterLib& lib, const std::string& path, bool exclusive, LockedFile& file,
                   FlicFileInfo& info, const std::string& shown = "");

// "the file has no pixels to show (WxH, N pages)", or "" for a file with pages of pixels.
std::string noPixelsReason(const FlicFileInfo& info);

// Whether bytes a stream starts with may begin a FLIC file: its header's
// type is FLI or FLC (StartsAnimation, for standard input's copy).
bool startsAsFlic(const uint8_t* head, size_t size);

// The file name without folder and extension, for default output names;
// "stdin" for standard input.
std::string baseName(const std::string& path);

// ---- Checks of operands and options -------------------------------------------

// Standard input can be read once: a usage error when "-" stands more than
// once among `operands`.
[[nodiscard]] int stdinAtMostOnce(const std::string& command,
                                  const std::vector<std::string>& operands);

// A page operand: a number from 1 to `last` (a usage error when it is no
// page number, a failure about `path` naming `range` when it is past `last`).
[[nodiscard]] int pageOperand(const std::string& command, const std::string& path,
                              const std::string& text, int32_t last, const std::string& range,
                              int32_t& page);

// Threads for the picture work: --jobs, else one per CPU, at most MAX_JOBS.
unsigned jobsOf(const ParsedArgs& args);

// A new file's delay between pages when neither an option nor its source
// gives one: about 14 pages a second, a pace animations are commonly drawn
// for, and a whole number of the 1/100 s a GIF's delays count in.
inline constexpr int32_t DEFAULT_DELAY_MS = 70;
// A new file's delay: the option's (--delay, --fps), else its source's own
// (the frame delays of a GIF or an APNG), else DEFAULT_DELAY_MS.
int32_t newFileDelay(const ParsedArgs& args, std::optional<int32_t> source = std::nullopt);
// PAGE_DELAY_GIVEN when --delay or --fps gives the file a new delay, so
// that the save takes it even when it is 0; else 0 (the file keeps its own).
uint32_t delayFlag(const ParsedArgs& args);

// What --crop, --resize, --fit, --background, --colors and --dither ask of
// each picture.
struct ImageSettings;
ImageSettings imageSettingsOf(const ParsedArgs& args);

// --pages LIST, --reverse and --rate N: which pages, in what order, how often.
struct SequenceSettings;
SequenceSettings sequenceOf(const ParsedArgs& args);

// The page flags of a save: compressed pages unless --raw-pages asks for raw ones.
uint32_t pageFlagsOption(const ParsedArgs& args);
