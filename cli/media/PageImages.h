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
// A PNG read as a page: palette images as they are, others with their exact
// colours when they have at most 256, else quantized. It is read in two
// halves, loadImage and takeImage, so that the reading can go to a worker
// thread while the messages come out in order on the thread that takes the
// page.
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
LoadedImage loadImage(const std::string& path, bool wantColours,
                      const IndexedImage* shared = nullptr);
// The palette that the images of a run with more than 256 colours share,
// and its one note.
struct SharedPalette {
    std::string out;  // the file being made or edited, the note's subject
    IndexedImage palette;
    size_t images = 0;  // how many images share it; none when 0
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

// Notes that an image of another size is resized to the animation's size.
void noteResize(const std::string& path, const IndexedImage& page, int32_t width, int32_t height);
