// The command table: operands, options and help texts. A command or option
// added here reaches flic --help, the manual page and the bash completion
// (cli/MakeDocs.cpp, whose header says the layout the details follow); the
// tests Docs.ManPage and Docs.BashCompletion fail when one is left out.
#include "CommandTable.h"

#include <algorithm>
#include <cstdint>

#include "OptionTable.h"
#include "commands/Check.h"
#include "commands/Concat.h"
#include "commands/Convert.h"
#include "commands/Delete.h"
#include "commands/Export.h"
#include "commands/ImagePages.h"
#include "commands/Info.h"
#include "commands/Montage.h"
#include "commands/Rewrite.h"

// Builds the table on the first call and hands out the same object from then on. The static is
// local to the function, so C++ builds it once even when several threads call at the same moment,
// and it is ready however early another static object asks for it. The rows are const and keep
// their addresses for the rest of the run, which is why findCommand may return a pointer into
// them. The using-directive shortens the names of the option definitions, such as json or output,
// whose addresses the rows store.
const std::vector<Command>& commands() {
    using namespace option;
    // Designated initialisers must follow the order in which Command declares its members; a
    // member that a row leaves out keeps its default. The operand limits count every operand, the
    // output too: create's 2 is OUT and one IMAGE, concat's 3 is OUT and two FILEs, and SIZE_MAX
    // sets no practical upper limit. outputOperand is the zero-based place of OUT: 0 in create and
    // concat, 1 in convert. Adjacent string literals join with nothing between them, so each line
    // of details ends in a newline escape, and an option text split over several literals needs a
    // space before the break.
    static const std::vector<Command> table = {
        {
            .name = "info",
            .operands = "FILE...",
            .summary = "describe FLIC files",
            .details =
                "Prints format (FLI or FLC), width, height, depth, page count, page 1's delay,\n"
                "postage stamp size and file size, one line per file. When the file is damaged\n"
                "(it breaks a rule flic check names as an error, or page 1 or the stamp cannot\n"
                "be read), or has no pixels, the line says so at its end, with the rule; exit\n"
                "status 1 when a file is damaged or cannot be described. A FILE of - is read\n"
                "from standard input.\n",
            .options = {{&json,
                         "one JSON object per file, each on a line of its own (JSON Lines), "
                         "with the keys schema, file, file_hex, error, format, width, height, "
                         "depth, pages, delay_ms, stamp, bytes, problem and rule; man flic (JSON "
                         "OUTPUT) tells what each holds"},
                        {&frames,
                         "the file's frames too, one line each: frame number, offset, size, "
                         "type, the page it makes (ring: the ring frame that loops back to page "
                         "1; prefix: a prefix frame before the first frame) and its chunks with "
                         "their sizes; with --json the key frames, a list of {frame, offset, "
                         "size, type, kind, page, ring, prefix, chunks: [{offset, size, type, "
                         "name}]}"}},
            .minOperands = 1,
            .maxOperands = SIZE_MAX,
            .run = runInfo,
        },
        {
            .name = "check",
            .operands = "FILE...",
            .summary = "tell whether FLIC files are sound",
            .details =
                "Checks each file: the header's fields and its size against the file's length,\n"
                "the chain of frames (each frame's size and type, each chunk inside its frame,\n"
                "chunk types known), every page loaded in order and each on its own (the same\n"
                "page both ways), the ring frame turning the last page back into page 1, the\n"
                "second-frame offset, and the postage stamp. Prints one line per problem,\n"
                "FILE: error: WHERE: what is wrong [rule] (or warning:), WHERE naming the\n"
                "page, frame or offset, then a summary line per file (for a file that is no\n"
                "FLIC file at all, just that). A warning is something readers cope with, or\n"
                "that one reader it names shows otherwise (ffmpeg skips raw pixels whose rows\n"
                "are not padded to 4 bytes, Pillow refuses a chunk that starts within 10 bytes\n"
                "of its frame's end); an error makes the file unsound. Where loading every page\n"
                "on its own would take long, an even spread of pages, the first and the last\n"
                "among them, is loaded on its own, and the summary says how many. Exit status\n"
                "0 when every file is sound, 1 otherwise. A FILE of - is read from standard\n"
                "input.\n",
            .options = {{&json,
                         "one JSON object per file, each on a line of its own (JSON Lines), "
                         "with the keys schema, file, file_hex, error, sound, errors, warnings, "
                         "pages, ring_frame and problems, a list of {severity, rule, page, frame, "
                         "offset, message}; man flic (JSON OUTPUT) tells what each holds"}},
            .minOperands = 1,
            .maxOperands = SIZE_MAX,
            .run = runCheck,
        },
        {
            .name = "export",
            .operands = "FILE",
            .summary = "write pages as PNG or raw indices",
            .details =
                "Writes pages as indexed PNG with each page's own colour indices and palette\n"
                "(lossless; the palette ends at the highest index the page uses). A FILE of -\n"
                "is read from standard input (its pages are named stdin-001.png and onward).\n",
            .options = {{&page,
                         "page N only; OUT is a file name (- for standard output), or a pattern "
                         "with one %d, which gets the page's number"},
                        {&pages,
                         "the pages of LIST, such as 2-3,5,9- (9- is page 9 to the last); named "
                         "as with --all, by their page numbers; a page named twice is refused"},
                        {&all,
                         "every page (the default); OUT is a pattern with one %d, such as "
                         "out/page%03d.png, pages numbered from 1; without -o the pages go to "
                         "NAME-001.png and onward in the current folder"},
                        {&output, "where the pages go (see --all, --page and --raw)"},
                        {&raw,
                         "the pages' colour indices instead: width x height bytes per page, top "
                         "row first, pages one after another, no header; to OUT (default "
                         "NAME.raw) or, with -o -, to standard output"},
                        {&keepGoing,
                         "go on past a page that cannot be read: export every page that can, "
                         "name the others, and end with status 1 (a page is built on the pages "
                         "before it, so one after a damaged frame cannot be read either)"},
                        {&jobs,
                         "threads that compress the PNG files (default: one per CPU); the files "
                         "are the same whatever N is"},
                        {&exportPalette,
                         "the colour table of page N (--page N, else page 1) instead, all 256 "
                         "entries: as a PNG swatch of 16 x 16 squares of 16 pixels, entry 0 at "
                         "the top left, and as a GIMP palette (NAME-palette.png and "
                         "NAME-palette.gpl); with -o, the one OUT's name asks for (.gpl for the "
                         "GIMP palette, else the swatch; - for the swatch on standard output)"}},
            .writes = true,
            .minOperands = 1,
            .maxOperands = 1,
            .run = runExport,
        },
        {
            .name = "stamp",
            .operands = "FILE",
            .summary = "write the postage stamp as PNG",
            .details =
                "Writes the file's postage stamp as an indexed PNG in its colour-cube colours.\n"
                "Fails when the file has no stamp. A FILE of - is read from standard input.\n",
            .options = {{&output,
                         "the PNG file to write (default NAME-stamp.png; - for standard "
                         "output)"}},
            .writes = true,
            .minOperands = 1,
            .maxOperands = 1,
            .run = runStamp,
        },
        {
            .name = "create",
            .operands = "OUT IMAGE...",
            .summary = "make an FLC file from PNG images",
            .details =
                "Makes a new FLC file with one page per PNG image. The first image sets the\n"
                "animation's size; images of another size are resized to it. Images of at most\n"
                "256 colours keep them exactly; others are reduced to 256 colours, all of them\n"
                "to one palette made from their colours together. An existing OUT is replaced\n"
                "only with --force; an OUT of - writes the new file to standard output (never\n"
                "a terminal). An IMAGE of - reads PNG images from standard input, one after\n"
                "another (as ffmpeg -f image2pipe -c:v png - writes them).\n",
            .options = {{&delay,
                         "show each page for MS milliseconds (default: 70, about 14 pages a "
                         "second; 0: as fast as the player goes)"},
                        {&fps},
                        {&stamp},
                        {&noStamp},
                        {&palette},
                        {&rawPages},
                        {&jobs},
                        {&output, "OUT as an option: every operand is then an IMAGE"},
                        {&force}},
            .writes = true,
            .takesImages = true,
            .changesPictures = true,
            .outputOperand = 0,
            .minOperands = 2,
            .maxOperands = SIZE_MAX,
            .run = runCreate,
        },
        {
            .name = "append",
            .operands = "FILE IMAGE...",
            .summary = "add pages after the last",
            .details = "Adds one page per PNG image after the last page; an IMAGE of - reads PNG\n"
                       "images from standard input, one after another. Images of more than 256\n"
                       "colours are reduced to one palette made from their colours together.\n",
            .options = {{&palette}, {&rawPages}},
            .takesImages = true,
            .changesPictures = true,
            .minOperands = 2,
            .maxOperands = SIZE_MAX,
            .run = runAppend,
        },
        {
            .name = "insert",
            .operands = "FILE PAGE IMAGE...",
            .summary = "insert pages before page PAGE",
            .details =
                "Inserts the images, in order, as new pages before page PAGE (PAGE one past\n"
                "the last appends); an IMAGE of - reads PNG images from standard input. Images\n"
                "of more than 256 colours are reduced to one palette made from their colours\n"
                "together. A new page 1 gets a postage stamp made from it when the file had\n"
                "one, or from --stamp IMAGE; --no-stamp leaves the file without one.\n",
            .options = {{&stamp}, {&noStamp}, {&palette}, {&rawPages}},
            .takesImages = true,
            .changesPictures = true,
            .minOperands = 3,
            .maxOperands = SIZE_MAX,
            .run = runInsert,
        },
        {
            .name = "replace",
            .operands = "FILE PAGE IMAGE",
            .summary = "replace page PAGE",
            .details =
                "Replaces page PAGE with the image. A new page 1 gets a postage stamp made\n"
                "from it when the file had one, or from --stamp IMAGE; --no-stamp leaves the\n"
                "file without one.\n",
            .options = {{&stamp}, {&noStamp}, {&palette}, {&rawPages}},
            .takesImages = true,
            .changesPictures = true,
            .minOperands = 3,
            .maxOperands = 3,
            .run = runReplace,
        },
        {
            .name = "delete",
            .operands = "FILE PAGES",
            .summary = "remove pages",
            .details =
                "Removes the pages PAGES names: a page, a range such as 5-8, a range to the\n"
                "last page such as 9-, or a list such as 2,5-8. A page named twice is refused,\n"
                "and so is removing every page.\n",
            .options = {},
            .minOperands = 2,
            .maxOperands = 2,
            .run = runDelete,
        },
        {
            .name = "set",
            .operands = "FILE",
            .summary = "change the delay between pages",
            .details =
                "Sets the file's delay between pages. The pages and the postage stamp stay as\n"
                "they are: the tool checks that, and leaves the file as it was if anything\n"
                "would differ.\n",
            .options = {{&delay, "the new delay: MS milliseconds (0: as fast as the player goes)"},
                        {&fps}},
            .requiredGroup = "delay",
            .minOperands = 1,
            .maxOperands = 1,
            .run = runSet,
        },
        {
            .name = "optimize",
            .operands = "FILE",
            .summary = "store every page in its smallest form",
            .details =
                "Writes the animation again with every page in its smallest form, pages,\n"
                "palettes, delay and postage stamp as they were, and prints the size before\n"
                "and after. The tool decodes both files and keeps the new one only when every\n"
                "page and the stamp are the same. Without -o, FILE is replaced, and only when\n"
                "the new file is smaller; an FLI file needs -o (the result is an FLC file).\n"
                "What the pages do not show is not kept (a CEL file's place on the screen,\n"
                "other programs' chunks before the first page).\n",
            .options = {{&output,
                         "write the result to OUT (- for standard output) and leave FILE as it "
                         "is"},
                        {&force}},
            .writes = true,
            .minOperands = 1,
            .maxOperands = 1,
            .run = runOptimize,
        },
        {
            .name = "convert",
            .operands = "IN OUT",
            .summary = "convert between FLC, FLI, animated GIF and animated PNG",
            .details =
                "Writes IN (an FLC, FLI, animated GIF or animated PNG file; - reads it from\n"
                "standard input) as the kind of file OUT's name ends in:\n"
                "  .gif   an animated GIF of an FLC or FLI file: every page exact (a page whose\n"
                "         palette differs from page 1's carries its own), each frame showing\n"
                "         for the file's delay (to 1/100 s), looping forever\n"
                "  .png, .apng   an animated PNG of an FLC or FLI file: every page exact, in\n"
                "         one palette when the pages share one or their colours fit in 256\n"
                "         (else in true colour), each frame showing for the file's delay,\n"
                "         looping forever; a file of one page makes a plain PNG\n"
                "  .flc   an FLC file of an animated GIF or PNG, one page per frame as\n"
                "         browsers show it: an APNG's blending and disposal, a GIF's disposal,\n"
                "         GIF frames past the screen clipped, transparency laid over\n"
                "         --background; in the source's own colours, one palette for every\n"
                "         page when they fit in 256, else each page's palette changed only\n"
                "         where its colours change (pages of more than 256 colours at once\n"
                "         share one palette made from all of them); or of an FLI or FLC file,\n"
                "         pages and palettes as they are. Page 1 gives the postage stamp, and\n"
                "         the delay is the source's most common frame delay (see\n"
                "         --keep-timing) or the FLIC file's own (an FLI's 1/70 s in whole\n"
                "         milliseconds)\n"
                "A GIF or APNG to a GIF or APNG, or with --pages, --reverse or --rate, goes\n"
                "through an FLC file of its pages, made in a private temporary file first.\n"
                "PNG pages come from flic export.\n",
            .options = {{&output, "OUT as an option: IN is then the only operand"},
                        {&force},
                        {&delay, "show each page for MS milliseconds (default: IN's delay)"},
                        {&fps},
                        {&keepTiming},
                        {&palette,
                         "per-page: each page of a GIF or APNG whose pages show more than 256 "
                         "colours at once reduced to a palette of its own; shared: one palette "
                         "for all of them"},
                        {&jobs,
                         "threads that encode a GIF's frames (default: one per CPU); the file "
                         "is the same whatever N is"},
                        {&format},
                        {&pages, "only the pages of LIST, such as 2-3,5,9-"},
                        {&reverse},
                        {&rate,
                         "N pages per second: pages repeated or dropped, the running time kept "
                         "(as ffmpeg's fps filter does it; after --pages, before --reverse); "
                         "--fps changes the speed instead"},
                        {&loop},
                        {&colors},
                        {&dither}},
            .writes = true,
            .takesImages = true,
            .changesPictures = true,
            .outputOperand = 1,
            .minOperands = 2,
            .maxOperands = 2,
            .run = runConvert,
        },
        {
            .name = "concat",
            .operands = "OUT FILE...",
            .summary = "join FLIC files one after another",
            .details =
                "Writes the pages of every FILE (FLC or FLI; - reads one from standard input),\n"
                "one file after another, as a new animation OUT (.flc or .gif, or --format).\n"
                "The pages must be of one size, after --crop and --fit or --resize. The new\n"
                "file's delay is the first FILE's (a GIF keeps each page's own), unless --delay,\n"
                "--fps or --rate sets one; with --rate N each FILE is retimed from its own delay\n"
                "to N pages per second.\n",
            .options = {{&output, "OUT as an option: every operand is then a FILE"},
                        {&force, "replace an existing .flc OUT whatever it holds"},
                        {&format},
                        {&rate,
                         "N pages per second: pages repeated or dropped, each file's running "
                         "time kept (as ffmpeg's fps filter does it); --fps changes the speed "
                         "instead"},
                        {&delay, "show each page for MS milliseconds"},
                        {&fps},
                        {&loop},
                        {&jobs, "threads that encode a GIF's frames"}},
            .writes = true,
            .changesPictures = true,
            .outputOperand = 0,
            .minOperands = 3,
            .maxOperands = SIZE_MAX,
            .run = runConcat,
        },
        {
            .name = "montage",
            .operands = "FILE",
            .summary = "lay pages side by side on one PNG, a contact sheet",
            .details =
                "Writes the pages of FILE (- reads it from standard input) side by side as one\n"
                "true-colour PNG: left to right, then top to bottom, with no gaps; cells after\n"
                "the last page show the --background colour.\n",
            .options = {{&pages, "the pages of LIST, such as 2-3,5,9- (default: every page)"},
                        {&columns},
                        {&output,
                         "the PNG file to write (default NAME-montage.png; - for standard "
                         "output)"}},
            .writes = true,
            .changesPictures = true,
            .minOperands = 1,
            .maxOperands = 1,
            .run = runMontage,
        },
    };
    // Returned by reference, so no call copies the rows and the address of a row is the same for
    // every caller. Code that copies the vector instead and keeps pointers into the copy ties
    // those pointers to the copy's lifetime.
    return table;
}

// Walks the rows from the front and compares whole names, with case: "info" gives the first row,
// while "Info" and "inf" give null, since no abbreviation is tried. An empty name gives null too,
// because every row has a name. If two rows shared a name, the earlier one would win and the later
// one could not be reached through this function, so names must be unique.
const Command* findCommand(const std::string& name) {
    // The loop variable has to be a reference. With a plain auto, c would be a copy that ends with
    // each turn of the loop, and the address returned would point at a dead object instead of a
    // row of the static table.
    for (const auto& c : commands())
        if (name == c.name) return &c;
    // Null is the only sign of an unknown command; nothing is printed here, so the caller has to
    // test the result before it reads a member and has to word the message itself.
    return nullptr;
}

// Gives the row's own options first, then the shared sets that its three flags ask for, leaving
// out a definition that is already in the list. A row therefore names just the options particular
// to it, or those it describes in its own words; concat, for example, gives force a text of its
// own where create lists it bare. The sets behind everyCommandOptions are not included here;
// parsedOptions adds them. A row with no options and no flags, such as delete, gives an empty
// list.
std::vector<OptionUse> optionsOf(const Command& command) {
    // Works on a copy because the row is const and shared by every caller. Starting from the row's
    // own entries also settles which wording survives: add skips a definition it finds here, so a
    // text written in the row is kept and the shared set's bare entry never replaces it. Adding
    // the shared sets first would need the opposite rule.
    std::vector<OptionUse> uses = command.options;
    // The lambda captures uses by reference, so each call extends the same list and sees what
    // earlier calls put there. An option that belongs to two shared sets is thus added by the
    // first and skipped by the second.
    auto add = [&](const std::vector<const OptionDef*>& defs) {
        // Two options count as the same when their def pointers are equal, that is, when both
        // refer to one OptionDef object; names are not compared. Two separate definitions with the
        // same name would both end up in the list. The search finishes before push_back runs, so
        // growing the vector cannot upset the iterators that none_of uses. The new entry is made
        // from the definition alone, without a text particular to this command, just as a bare
        // entry such as {&fps} in a row is.
        for (const OptionDef* def : defs)
            if (std::none_of(uses.begin(), uses.end(),
                             [&](const OptionUse& u) { return u.def == def; }))
                uses.push_back({def});
    };
    // The three tests are independent, and their order fixes the order of the result: the row's
    // own options, then output, image and picture options. For create all three flags are set, so
    // it gets every set; append has no writes flag, so it gets the image and picture sets only;
    // stamp gets the output set only; set and delete get none. The flag is needed even where a row
    // lists output itself, as export does, because the set is added as a whole and just the
    // repeated definitions drop out.
    if (command.writes) add(outputOptions());
    // Set for the commands that turn images into pages: create, append, insert and replace, and
    // also convert, whose IN may be an animated GIF or PNG. concat and montage read FLIC files as
    // input and leave the flag out, so an option meant for them too belongs in another set or in
    // their own rows.
    if (command.takesImages) add(imageOptions());
    // Set for the commands that take images, and for concat and montage. export, stamp and
    // optimize leave it out: their help texts promise the stored pages or stamp as they are, so a
    // picture option offered there would contradict them. A new command that promises unchanged
    // pages should leave it out as well.
    if (command.changesPictures) add(pictureOptions());
    // Each call builds a new vector and gives it to the caller, who may reorder or trim it without
    // touching the table. The price is an allocation and the searches on every call, so a caller
    // that needs the list repeatedly does better to keep it. The entries hold pointers to the
    // option definitions, not the definitions themselves.
    return uses;
}

// Reduces optionsOf to bare definitions, dropping the wording particular to the command, and puts
// the options common to all commands at the end. For delete, whose own list is empty and whose
// flags are unset, the result is just those common options. Since it builds on optionsOf, a change
// to a row's options or flags shows up here without a second edit.
std::vector<const OptionDef*> parsedOptions(const Command& command) {
    std::vector<const OptionDef*> defs;
    // The vector that optionsOf returns is a temporary, which the range-based for keeps alive
    // until the loop ends. Only the def pointers are copied out, and they point at the definitions
    // rather than into that vector, so they remain good after it is gone.
    for (const OptionUse& u : optionsOf(command)) defs.push_back(u.def);
    // begin and end come from two separate calls, so everyCommandOptions has to return a reference
    // to one lasting vector; returned by value, the two iterators would belong to different
    // vectors. No search for repeats is made here, unlike in optionsOf: a definition that is also
    // in a row or a shared set would appear twice, so the common options must stay out of both.
    defs.insert(defs.end(), everyCommandOptions().begin(), everyCommandOptions().end());
    return defs;
}
