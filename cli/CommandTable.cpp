// The command table: operands, options and help texts. A command or option
// added here reaches flic --help, the manual page and the bash completion
// (cli/MakeDocs.cpp, whose header says the layout the details follow); the
// tests Docs.ManPage and Docs.BashCompletion fail when one is left out.
#include <cstdint>

#include "Commands.h"

namespace {

const OptionDef OUTPUT{"o", 'o', true};
const OptionDef STAMP{"stamp", 0, true};
const OptionDef NO_STAMP{"no-stamp", 0, false};
const OptionDef JOBS{"jobs", 'j', true};

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"info", "[--json] FILE...", "describe FLIC files",
         "Prints format (FLI or FLC), width, height, depth, page count, page 1's delay,\n"
         "postage stamp size and file size, one line per file. When page 1 or the stamp\n"
         "cannot be read, or the file has no pixels, the line says so at its end.\n"
         "  --json   one JSON object per file with the keys file, format, width, height,\n"
         "           depth, pages, delay_ms (null when unknown), stamp ({\"width\":W,\n"
         "           \"height\":H} or null), bytes, problem (null or what is wrong); for a\n"
         "           file that cannot be described, the keys file and error\n",
         {{"json", 0, false}}, 1, SIZE_MAX, runInfo},
        {"export", "FILE [--page N | --all] [-o OUT] [--raw]", "write pages as PNG or raw indices",
         "Writes pages as indexed PNG with each page's own colour indices and palette\n"
         "(lossless; the palette ends at the highest index the page uses).\n"
         "  --all      every page (the default); OUT is a pattern with one %d, such as\n"
         "             out/page%03d.png, pages numbered from 1; without -o the pages go to\n"
         "             NAME-001.png and onward in the current folder\n"
         "  --page N   page N only; OUT is a file name (- for standard output)\n"
         "  --raw      the pages' colour indices instead: width x height bytes per page,\n"
         "             top row first, pages one after another, no header; to OUT (default\n"
         "             NAME.raw) or, with -o -, to standard output\n"
         "  -j, --jobs N   threads that compress the PNG files (default: one per\n"
         "             CPU); the files are the same whatever N is\n",
         {{"page", 0, true}, {"all", 0, false}, {"raw", 0, false}, OUTPUT, JOBS}, 1, 1, runExport},
        {"stamp", "FILE [-o OUT]", "write the postage stamp as PNG",
         "Writes the file's postage stamp as an indexed PNG in its colour-cube colours\n"
         "(default NAME-stamp.png). Fails when the file has no stamp.\n",
         {OUTPUT}, 1, 1, runStamp},
        {"create", "OUT IMAGE... [--stamp IMAGE | --no-stamp] [--force]", "make an FLC file from PNG images",
         "Makes a new FLC file with one page per PNG image. The first image sets the\n"
         "animation's size; images of another size are resized to it. Images of at most\n"
         "256 colours keep them exactly; others are reduced to 256 colours. An existing\n"
         "OUT is replaced only when it is a FLIC file or empty.\n"
         "  --stamp IMAGE   make the postage stamp from IMAGE instead of page 1\n"
         "  --no-stamp      write no postage stamp\n"
         "  --force         replace OUT whatever it holds\n"
         "  -j, --jobs N    threads that read and reduce the images (default: one per CPU)\n",
         {STAMP, NO_STAMP, {"force", 0, false}, JOBS}, 2, SIZE_MAX, runCreate},
        {"append", "FILE IMAGE...", "add pages after the last",
         "Adds one page per PNG image after the last page.\n", {}, 2, SIZE_MAX, runAppend},
        {"insert", "FILE PAGE IMAGE [--stamp IMAGE | --no-stamp]", "insert a page before page PAGE",
         "Inserts the image as a new page before page PAGE (PAGE one past the last\n"
         "appends). A new page 1 gets a postage stamp made from it when the file had\n"
         "one, or from --stamp IMAGE; --no-stamp leaves the file without one.\n",
         {STAMP, NO_STAMP}, 3, 3, runInsert},
        {"replace", "FILE PAGE IMAGE [--stamp IMAGE | --no-stamp]", "replace page PAGE",
         "Replaces page PAGE with the image. A new page 1 gets a postage stamp made\n"
         "from it when the file had one, or from --stamp IMAGE; --no-stamp leaves the\n"
         "file without one.\n",
         {STAMP, NO_STAMP}, 3, 3, runReplace},
        {"delete", "FILE PAGE", "remove page PAGE", "Removes page PAGE.\n", {}, 2, 2, runDelete},
        {"convert", "IN OUT [--force]", "convert between FLC, FLI and animated GIF",
         "Writes IN (an FLC, FLI or animated GIF file) as the kind of file OUT's name\n"
         "ends in:\n"
         "  .gif   an animated GIF of an FLC or FLI file: every page exact (a page whose\n"
         "         palette differs from page 1's carries its own), each frame showing\n"
         "         for the file's delay (to 1/100 s), looping forever\n"
         "  .flc   an FLC file of an animated GIF, one page per frame as a viewer shows\n"
         "         it (a frame of more than 256 colours is reduced to 256), or of an FLI\n"
         "         or FLC file, pages and palettes as they are; page 1 gives the\n"
         "         postage stamp\n"
         "PNG pages come from flic export.\n"
         "  --force   replace an existing .flc OUT whatever it holds (without it, only\n"
         "            a FLIC file or an empty file is replaced)\n"
         "  -j, --jobs N   threads that encode a GIF's frames, or turn them into pages\n"
         "            (default: one per CPU); the file is the same whatever N is\n",
         {{"force", 0, false}, JOBS}, 2, 2, runConvert},
    };
    return table;
}
