// The subcommands and what they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Args.h"
#include "FileLock.h"
#include "FileOps.h"
#include "FilterLib.h"
#include "FlicHost.h"
#include "Image.h"
#include "Png.h"
#include "WorkerPool.h"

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
int runSet(const ParsedArgs& args, const FilterLib& lib);
int runOptimize(const ParsedArgs& args, const FilterLib& lib);
int runCheck(const ParsedArgs& args, const FilterLib& lib);

// info --frames: the file's frame table as text lines, or as a JSON list
// ("" or null when the file has no FLIC header to start from).
std::string frameTable(const std::string& path, bool json);

// ---- Shared by the commands ------------------------------------------------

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

// Where a new animation is written (create, convert): OUT resolved, and an
// existing file there locked.
struct CreateTarget {
    OutputTarget target;
    LockedFile existing;
};
// Checks OUT and makes the temporary file the new animation is written in:
// beside OUT, or in the temporary folder when OUT is a stream. An existing
// file is replaced only when it is a FLIC animation, empty, or `force` says so.
// False (reported) when nothing may be written there.
bool startCreate(const FilterLib& lib, bool force, const std::string& out, CreateTarget& create,
                 TempFile& work);
// Puts the finished animation in OUT's place (or streams it into OUT).
int finishCreate(const std::string& out, CreateTarget& create, TempFile& work);

// Reads, before anything else happens, every image operand that is not a
// regular file (a FIFO, a pipe, a device): such a stream may be slow or
// never end, so it is read before the tool takes a lock or makes a
// temporary file. Notes the others as inputs, so no output goes over them.
// False (reported) when a stream cannot be read.
bool prepareImages(const std::vector<std::string>& paths);

// Replaces a "-" among `images` by the PNG images of the stream on standard
// input, named "standard input, image N", read before anything else happens
// as prepareImages reads its streams. False (reported) when the stream
// cannot be read or split.
bool expandStdinImages(std::vector<std::string>& images);

// Reads a PNG for `use` (a stream from what prepareImages read); notes on
// standard error that transparency is dropped; reports and returns false
// when it cannot be read or is too large for that use.
bool readPicture(const std::string& path, PngImage& png, PngUse use);
// Reads a PNG as a page: palette images as they are, others with their exact
// colours when they have at most 256, else quantized. `colours`, when given,
// receives the picture's colours for a postage stamp. Notes on standard
// error what was changed; reports and returns false when it cannot be read.
bool readImage(const std::string& path, IndexedImage& page, RgbImage* colours);

// readImage in two halves, so that the reading can go to a worker thread
// while the messages come out in order on the thread that takes the page.
struct LoadedImage {
    bool ok = false;
    IndexedImage page;
    RgbImage colours;                // when asked for
    bool reduced = false;            // more than 256 colours, reduced to 256
    std::vector<std::string> notes;  // what else was changed, as notes
    std::string error;               // when not ok
};
// Reads and reduces the image, saying nothing; safe on any thread. An image
// of more than 256 colours is mapped onto `shared` when given.
LoadedImage loadImage(const std::string& path, bool wantColours, const IndexedImage* shared = nullptr);
// The palette that the images of a run with more than 256 colours share,
// and its one note.
struct SharedPalette {
    std::string out;       // the file being made or edited, the note's subject
    IndexedImage palette;
    size_t images = 0;     // how many images share it; none when 0
    bool noted = false;
    const IndexedImage* get() const { return images > 0 ? &palette : nullptr; }
};
// Makes the shared palette of the images among `paths` that have more than
// 256 colours, from the colours of all of them (read on `pool`; the
// histogram is built in the images' order, so the palette is the same
// whatever the number of jobs). `firstIsStamp`: the first image is read as
// the source of a postage stamp too. False (reported) when an image cannot
// be read or the palette made.
bool makeSharedPalette(const std::vector<std::string>& paths, bool firstIsStamp, WorkerPool& pool,
                       SharedPalette& shared);

// Reports what loadImage noted, or its error, and hands the page over. An
// image reduced to a `shared` palette makes the run's one note, when it is
// the first (as for a single reduced image when it is the only one).
bool takeImage(const std::string& path, LoadedImage& loaded, IndexedImage& page, RgbImage* colours,
               SharedPalette* shared = nullptr);

// The --palette option: true for one palette shared by the reduced images
// (the default, "shared"), false for a palette each ("per-page").
bool paletteOption(const std::string& command, const ParsedArgs& args, bool& shared, int& status);

// Notes that an image of another size is resized to the animation's size.
void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height);

// The postage stamp, read with the kernel opening files read-only: the
// filter opens the file for reading and writing though it only reads it.
int32_t readStampOf(const FilterLib& lib, const std::string& name, IndexedImage& stamp);

// The file name without folder and extension, for default output names.
std::string baseName(const std::string& path);

// The --jobs option: threads for the picture work, by default one per CPU
// (at most MAX_JOBS). False, with the usage error's status, for a bad value.
bool jobsOption(const std::string& command, const ParsedArgs& args, unsigned& jobs, int& status);

// The delay between pages from --delay MS or --fps N (0 when neither is
// given). False, with the usage error's status, for a bad value or both.
bool delayOption(const std::string& command, const ParsedArgs& args, int32_t& delayMs, int& status);

// The page flags of a save: compressed pages unless --raw-pages asks for raw ones.
uint32_t pageFlagsOption(const ParsedArgs& args);

// An edit of an existing FLC file: the file locked from start to end, its
// description read under the lock, a copy beside it that the filter
// changes, and that copy renamed over it once every step succeeded.
struct Edit {
    std::string given;     // the file as the user named it, for messages
    LockedFile file;
    OutputTarget target;   // the file itself, links followed
    FlicFileInfo info;
    TempFile work;
};
// Locks and describes FILE; false (reported) when it cannot be edited.
bool beginEdit(const FilterLib& lib, const std::string& given, Edit& edit);
// Makes the copy the filter edits; false (reported) when it cannot.
bool copyForEdit(Edit& edit);
// Puts the edited copy in the file's place, with the file's owner, mode and attributes.
int finishEdit(Edit& edit);

// A page operand: a number from 1 to `last`.
bool pageOperand(const std::string& command, const std::string& path, const std::string& text,
                 int32_t last, const std::string& range, int32_t& page, int& status);
