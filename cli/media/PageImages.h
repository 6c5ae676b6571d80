// The PNG images that become pages (create, append, insert, replace): read
// from files, from streams and from standard input, reduced to 256 colours
// where they have more, each change noted on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Image.h"
#include "base/WorkerPool.h"
#include "media/Png.h"
#include "media/Quantize.h"
#include "transform/PictureOps.h"

// What is done to every image before it becomes a page: the picture
// operations (--crop, --resize, --fit), then the reduction of its colours
// (--colors, --dither). An indexed image keeps its palette and indices
// unless it shows more colours than `reduction` allows, or its letterbox
// needs a colour its palette has no room for.
struct ImageSettings {
    PictureOps ops;
    Reduction reduction;
    Colour background = DEFAULT_BACKGROUND;  // what transparent pixels are laid over
};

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
// The bytes of a PNG image expandStdinImages named, or null for another name.
const std::vector<uint8_t>* stdinImageBytes(const std::string& name);

// Reads a PNG for `use` (a stream from what prepareImages read), its
// transparent pixels laid over `background`; reports and returns false
// when it cannot be read or is too large for that use.
bool readPicture(const std::string& path, PngImage& png, PngUse use, Colour background);
// A PNG read as a page, its transparent pixels laid over a background:
// palette images keep their indices, others keep their exact colours when
// they have at most 256, else are quantized. It is read in two
// halves, loadImage and takeImage, so that the reading can go to a worker
// thread while the messages come out in order on the thread that takes the
// page.
struct LoadedImage {
    bool ok = false;
    IndexedImage page;
    RgbImage colours;      // when asked for
    bool reduced = false;  // more than `reducedTo` colours, reduced to so many
    int32_t reducedTo = PALETTE_ENTRIES;
    std::vector<std::string> notes;  // what else was changed, as notes
    std::string error;               // when not ok
};
// Reads the image and does to it what `settings` say, saying nothing; safe
// on any thread. An image of more colours than a page may hold is mapped
// onto `shared` when given.
LoadedImage loadImage(const std::string& path, const ImageSettings& settings, bool wantColours,
                      const IndexedImage* shared = nullptr);
// The palette that the images of a run with more than 256 colours share,
// and its one note.
struct SharedPalette {
    std::string out;  // the file being made or edited, the note's subject
    IndexedImage palette;
    size_t images = 0;                  // how many images share it; none when 0
    int32_t colours = PALETTE_ENTRIES;  // the most it holds, for its note
    bool noted = false;
    const IndexedImage* get() const { return images > 0 ? &palette : nullptr; }
};
// Makes the shared palette of the images among `paths` that have more
// colours than a page may hold (after what `settings` do to them), from the
// colours of all of them (read on `pool`; the
// histogram is built in the images' order, so the palette is the same
// whatever the number of jobs). `firstIsStamp`: the first image is read as
// the source of a postage stamp too. False (reported) when an image cannot
// be read or the palette made.
bool makeSharedPalette(const std::vector<std::string>& paths, const ImageSettings& settings,
                       bool firstIsStamp, WorkerPool& pool, SharedPalette& shared);

// Reports what loadImage noted, or its error, and hands the page over. An
// image reduced to a `shared` palette makes the run's one note, when it is
// the first (as for a single reduced image when it is the only one).
bool takeImage(const std::string& path, LoadedImage& loaded, IndexedImage& page, RgbImage* colours,
               SharedPalette* shared = nullptr);

// A page decoded from an animation after the picture operations of
// `settings`; a page that had to turn true colour (see applyPictureOps) is
// reduced again, `reduced` set when that lost colours. False with a reason
// when the operations or the reduction fail.
bool transformPage(const ImageSettings& settings, IndexedImage& page, bool& reduced,
                   std::string& error);

// Notes that an image of another size is resized to the animation's size
// (stretched, by the filter), and how --fit would keep its shape.
void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height);
