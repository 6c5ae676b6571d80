// The subcommands and what they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Args.h"
#include "FilterLib.h"
#include "FlicHost.h"
#include "Image.h"
#include "Png.h"

enum ExitStatus : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct Command {
    const char* name;
    const char* synopsis;    // operands and options, after "flic NAME"
    const char* summary;     // one line for the command list
    const char* details;     // the rest of NAME --help
    std::vector<OptionDef> options;
    size_t minOperands;
    size_t maxOperands;      // SIZE_MAX for no limit
    int (*run)(const ParsedArgs& args, const FilterLib& lib);
};

const std::vector<Command>& commands();

int runInfo(const ParsedArgs& args, const FilterLib& lib);
int runExport(const ParsedArgs& args, const FilterLib& lib);
int runStamp(const ParsedArgs& args, const FilterLib& lib);
int runCreate(const ParsedArgs& args, const FilterLib& lib);
int runAppend(const ParsedArgs& args, const FilterLib& lib);
int runInsert(const ParsedArgs& args, const FilterLib& lib);
int runReplace(const ParsedArgs& args, const FilterLib& lib);
int runDelete(const ParsedArgs& args, const FilterLib& lib);
int runConvert(const ParsedArgs& args, const FilterLib& lib);

// ---- Shared by the commands ------------------------------------------------

// Reports wrong usage of a command and returns EXIT_USAGE.
int usageError(const std::string& command, const std::string& reason);
// Reports a failure as "flic: SUBJECT: reason" and returns EXIT_FAILED.
int failure(const std::string& subject, const std::string& reason);

// Reads a FLIC file's description; reports a missing file or a filter
// failure. False when the command must stop.
bool openAnimation(const FilterLib& lib, const std::string& path, FlicFileInfo& info);

// Reads a PNG; notes on standard error that transparency is dropped; reports
// and returns false when it cannot be read.
bool readPicture(const std::string& path, PngImage& png);
// Reads a PNG as a page: palette images as they are, others with their exact
// colours when they have at most 256, else quantized. `colours`, when given,
// receives the picture's colours for a postage stamp. Notes on standard
// error what was changed; reports and returns false when it cannot be read.
bool readImage(const std::string& path, IndexedImage& page, RgbImage* colours);

// Notes that an image of another size is resized to the animation's size.
void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height);

// The postage stamp, also of a file the tool may not write (the filter opens
// it read-write, so a read-only file is read through a private copy).
int32_t readStampOf(const FilterLib& lib, const std::string& path, IndexedImage& stamp);

// The file name without folder and extension, for default output names.
std::string baseName(const std::string& path);

// A page operand: a number from 1 to `last`.
bool pageOperand(const std::string& command, const std::string& path, const std::string& text,
                 int32_t last, const std::string& range, int32_t& page, int& status);
