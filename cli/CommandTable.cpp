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

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"info", "[--json] FILE...", "describe FLIC files",
         "Prints format (FLI or FLC), width, height, depth, page count, page 1's delay,\n"
         "postage stamp size and file size, one line per file.\n"
         "  --json   one JSON object per file with the keys file, format, width, height,\n"
         "           depth, pages, delay_ms, stamp ({\"width\":W,\"height\":H} or null), bytes\n",
         {{"json", 0, false}}, 1, SIZE_MAX, runInfo},
        {"export", "FILE [--page N | --all] [-o OUT] [--raw]", "write pages as PNG or raw indices",
         "Writes pages as indexed PNG with each page's own 256-colour palette (lossless).\n"
         "  --all      every page (the default); OUT is a pattern with one %d, such as\n"
         "             out/page%03d.png, pages numbered from 1; without -o the pages go to\n"
         "             NAME-001.png and onward in the current folder\n"
         "  --page N   page N only; OUT is a file name (- for standard output)\n"
         "  --raw      the pages' colour indices instead: width x height bytes per page,\n"
         "             top row first, pages one after another, no header; to OUT (default\n"
         "             NAME.raw) or, with -o -, to standard output\n",
         {{"page", 0, true}, {"all", 0, false}, {"raw", 0, false}, OUTPUT}, 1, 1, runExport},
        {"stamp", "FILE [-o OUT]", "write the postage stamp as PNG",
         "Writes the file's postage stamp as an indexed PNG in its colour-cube colours\n"
         "(default NAME-stamp.png). Fails when the file has no stamp.\n",
         {OUTPUT}, 1, 1, runStamp},
        {"create", "OUT IMAGE... [--stamp IMAGE | --no-stamp]", "make an FLC file from PNG images",
         "Makes a new FLC file with one page per PNG image. The first image sets the\n"
         "animation's size; images of another size are resized to it. Images of at most\n"
         "256 colours keep them exactly; others are reduced to 256 colours.\n"
         "  --stamp IMAGE   make the postage stamp from IMAGE instead of page 1\n"
         "  --no-stamp      write no postage stamp\n",
         {STAMP, NO_STAMP}, 2, SIZE_MAX, runCreate},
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
    };
    return table;
}
