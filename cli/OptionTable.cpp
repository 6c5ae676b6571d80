/*
 * Defines each command-line option as a constant that joins its words for the user to a store
 * function, which checks the typed value and puts it into ParsedArgs. A store function returns
 * true once its field is set, or false with a reason in `error`. Those shared by several options
 * are templates on the field they fill, so each instance has the one signature .store takes.
 * Options that answer the same question carry the same .group. The lists at the end hold pointers
 * to the constants, not copies, gathered for the commands that take them together.
 */
#include "OptionTable.h"

#include <algorithm>
#include <cctype>

#include "base/Image.h"
#include "filter/FilterLib.h"
#include "media/Gif.h"

namespace {

// ---- How values are checked and stored --------------------------------------------

template <bool ParsedArgs::*field>
bool setFlag(ParsedArgs& args, const OptionDef&, const std::string&, std::string&) {
    // Cannot fail, so the definition and the value go unused. With the field as a template
    // argument, each flag gets a plain function of its own and nothing has to be captured.
    args.*field = true;
    return true;
}

// Shared by --filter, -o and --stamp, so the message takes the option's name from `def`. Only an
// empty name is refused, as when a shell variable is unset; whether the file exists is not looked
// at, and - passes like any name.
template <std::optional<std::string> ParsedArgs::*field>
bool setFileName(ParsedArgs& args, const OptionDef& def, const std::string& value,
                 std::string& error) {
    if (value.empty()) {
        error = optionWord(def) + " needs a file name";
        return false;
    }
    args.*field = value;
    return true;
}

// The parsed result goes straight into args.jobs, so a refused value leaves the field empty even
// if an earlier --jobs had filled it. parseJobCount applies the limits; MAX_JOBS is here for the
// message.
bool setJobs(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    args.jobs = parseJobCount(value);
    if (!args.jobs)
        error =
            "--jobs needs a number from 1 to " + std::to_string(MAX_JOBS) + ", not '" + value + "'";
    return args.jobs.has_value();
}

// Fills args.delayMs, as setFps does, and overwrites what is there. Zeros alone, such as 0 or 000,
// are recognised first because parsePageNumber starts at 1. The test for an empty value is needed:
// find_first_not_of finds nothing in an empty string either, which would turn it into a delay of
// 0.
bool setDelay(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    // parsePageNumber's rule, and 0 (as fast as the player goes): decimal
    // digits, 0 to 2^31 - 1.
    bool zero = !value.empty() && value.find_first_not_of('0') == std::string::npos;
    args.delayMs = zero ? std::optional<int32_t>(0) : parsePageNumber(value);
    if (!args.delayMs)
        error =
            "--delay needs milliseconds from 0 (as fast as the player goes), not '" + value + "'";
    return args.delayMs.has_value();
}

// Turns a rate into the delay that --delay would have stored, so both options leave their result
// in one field. The rate is the divisor below, so 0 has to be refused by the parsing.
bool setFps(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    auto fps = parsePageNumber(value);
    if (!fps || *fps > MAX_FPS) {
        error = "--fps needs pages per second from 1 to " + std::to_string(MAX_FPS) + ", not '" +
                value + "'";
        return false;
    }
    // The file keeps whole milliseconds: the nearest delay to 1/N s.
    args.delayMs = (1000 + *fps / 2) / *fps;
    return true;
}

// The comparison is stored first and then serves as the test for shared; per-page is the accepted
// false case. A refused word has therefore changed the field too.
bool setPalette(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    args.sharePalette = value == "shared";
    if (args.sharePalette || value == "per-page") return true;
    error = "--palette is shared or per-page, not '" + value + "'";
    return false;
}

// Checks the number alone. The file's page count is not known here, so --page 999 passes whatever
// the file holds.
bool setPage(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    args.page = parsePageNumber(value);
    if (!args.page) error = "--page needs a page number from 1, not '" + value + "'";
    return args.page.has_value();
}

// Parses into a local list, so a list refused halfway leaves args.pages as it was.
bool setPages(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    std::vector<PageSpan> spans;
    if (!parsePageList(value, spans, error)) {
        // parsePageList has already put its reason in `error`; this sets the option's name before
        // it.
        error = "--pages: " + error;
        return false;
    }
    args.pages = std::move(spans);
    return true;
}

// Serves --resize and --fit, which take the same form but keep it in separate fields;
// optionWord(def) tells them apart in the message. A refused value empties the field.
template <std::optional<Size> ParsedArgs::*field>
bool setSize(ParsedArgs& args, const OptionDef& def, const std::string& value, std::string& error) {
    args.*field = parseSize(value);
    if (!(args.*field))
        error = optionWord(def) + " needs WxH, such as 320x240, not '" + value + "'";
    return (args.*field).has_value();
}

// In 320x240+16+8 the box is 320 wide and 240 high, with its top left 16 to the right and 8 down.
// Whether it lies inside a picture cannot be checked here, as no picture is at hand.
bool setCrop(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    args.crop = parseBox(value);
    if (!args.crop) error = "--crop needs WxH+X+Y, such as 320x240+16+8, not '" + value + "'";
    return args.crop.has_value();
}

// parseColour decides which forms and names count. The names are repeated in the help and the
// .words of option::background, so a new one has to be added there as well.
bool setBackground(ParsedArgs& args, const OptionDef&, const std::string& value,
                   std::string& error) {
    args.background = parseColour(value);
    if (!args.background)
        error = "--background needs a colour such as #RRGGBB, #RGB or white, not '" + value + "'";
    return args.background.has_value();
}

// A number from `least` to `most` into `field`.
template <std::optional<int32_t> ParsedArgs::*field, int32_t least, int32_t most>
bool setNumber(ParsedArgs& args, const OptionDef& def, const std::string& value,
               std::string& error) {
    // 0 is handled apart because parsePageNumber starts at 1. The range then decides: --loop 0
    // passes with a least of 0, --columns 0 fails with a least of 1.
    auto n = value == "0" ? std::optional<int32_t>(0) : parsePageNumber(value);
    if (n && *n >= least && *n <= most) {
        // Written only for a number in range, so a refused value leaves an earlier one standing.
        args.*field = n;
        return true;
    }
    error = optionWord(def) + " needs a number from " + std::to_string(least) + " to " +
            std::to_string(most) + ", not '" + value + "'";
    return false;
}

// Stores true for fs and false for none. A third mode would need more than this yes-or-no field,
// and its word in .words of option::dither.
bool setDither(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    if (value == "fs" || value == "none") {
        args.dither = value == "fs";
        return true;
    }
    error = "--dither is fs or none, not '" + value + "'";
    return false;
}

// Stores the word itself, so readers of args.format compare with these lower-case spellings; GIF
// in capitals is refused.
bool setFormat(ParsedArgs& args, const OptionDef&, const std::string& value, std::string& error) {
    if (value == "gif" || value == "flc" || value == "png") {
        args.format = value;
        return true;
    }
    error = "--format is gif, flc or png, not '" + value + "'";
    return false;
}

}  // namespace

namespace option {

// An option without .value takes none and stores with setFlag. Designated initializers must follow
// the order in which OptionDef declares its fields; those left out keep their defaults. Other
// files can link to these constants because OptionTable.h declares them extern first: a const
// object at namespace scope is otherwise private to its file.
const OptionDef quiet{.name = "quiet",
                      .shortName = 'q',
                      .help = "no progress line and no notes on standard error",
                      .store = setFlag<&ParsedArgs::quiet>};
// The names come from the constants, so the help follows when they change. The first piece has to
// be a std::string for + to join the rest. The text is built at program start, so another file's
// static initializer must not rely on it.
const OptionDef filter{
    .name = "filter",
    .value = "PATH",
    .help = std::string("the filter library to load (else $") + FILTER_PATH_VARIABLE + ", else " +
            FILTER_LIBRARY_NAME +
            " beside the flic executable, else in the lib folder of its installation)",
    .store = setFileName<&ParsedArgs::filter>};
const OptionDef help{.name = "help",
                     .shortName = 'h',
                     .help = "this help; flic COMMAND --help for a command",
                     .store = setFlag<&ParsedArgs::help>};
const OptionDef version{
    .name = "version", .help = "the version", .store = setFlag<&ParsedArgs::version>};

const OptionDef output{.name = "o",
                       .shortName = 'o',
                       .value = "OUT",
                       .help = "the file to write (- for standard output)",
                       .store = setFileName<&ParsedArgs::output>};
const OptionDef force{.name = "force",
                      .shortName = 'y',
                      .help =
                          "replace an existing OUT, one you may write or your own "
                          "(without it, an existing file is never replaced)",
                      .store = setFlag<&ParsedArgs::force>};

// option::exportPalette has the same word, --palette, but takes no value. A command may list only
// one of the two, or the word would have two meanings; imageOptions() brings in this one.
const OptionDef palette{.name = "palette",
                        .value = "MODE",
                        .help =
                            "per-page: a palette of its own for each image of more than 256 "
                            "colours; shared (the default): one palette for all of them, made "
                            "from their colours together",
                        .completion = ValueCompletion::Words,
                        .words = "shared per-page",
                        .store = setPalette};
// ValueCompletion::Nothing suits a value that cannot be listed, such as a number. The options that
// take a file name leave .completion at its default.
const OptionDef jobs{.name = "jobs",
                     .shortName = 'j',
                     .value = "N",
                     .help =
                         "threads that read and reduce the images (default: one per CPU); "
                         "the file is the same whatever N is",
                     .completion = ValueCompletion::Nothing,
                     .store = setJobs};
// --delay, --fps, --keep-timing and --rate share a group, as each settles how long pages are
// shown. The last two are not in imageOptions(), so a command that takes them has to name them
// itself.
const OptionDef delay{.name = "delay",
                      .value = "MS",
                      .help =
                          "show each page for MS milliseconds: the file's delay, which all "
                          "its pages share (without it an edit keeps the file's delay)",
                      .completion = ValueCompletion::Nothing,
                      .group = "delay",
                      .store = setDelay};
const OptionDef fps{.name = "fps",
                    .value = "N",
                    .help = "N pages per second: a delay of 1000/N ms, to the nearest ms",
                    .completion = ValueCompletion::Nothing,
                    .group = "delay",
                    .store = setFps};

// For example, frames of 100 ms and 250 ms have 50 ms as their largest common divisor, so they
// become 2 and 5 pages of 50 ms. The store function only sets the flag.
const OptionDef keepTiming{.name = "keep-timing",
                           .help =
                               "frames of different delays each repeated for as many pages of "
                               "one delay (the largest that divides them all) as their own "
                               "delay lasts; a GIF delay of 10 ms or less counts as 100 ms, as "
                               "browsers show it",
                           .group = "delay",
                           .store = setFlag<&ParsedArgs::keepTiming>};

// One choice kept in two fields, a file name in args.stamp and a flag in args.noStamp, tied by the
// group.
const OptionDef stamp{.name = "stamp",
                      .value = "IMAGE",
                      .help = "make the postage stamp from IMAGE instead of page 1",
                      .group = "stamp",
                      .store = setFileName<&ParsedArgs::stamp>};
const OptionDef noStamp{.name = "no-stamp",
                        .help = "write no postage stamp",
                        .group = "stamp",
                        .store = setFlag<&ParsedArgs::noStamp>};
const OptionDef rawPages{.name = "raw-pages",
                         .help =
                             "store each new page as a raw frame (w x h bytes and a full "
                             "palette) instead of in its smallest form",
                         .store = setFlag<&ParsedArgs::rawPages>};

const OptionDef json{.name = "json",
                     .help = "one JSON object per file, each on a line of its own (JSON Lines)",
                     .store = setFlag<&ParsedArgs::json>};
const OptionDef frames{
    .name = "frames", .help = "the file's frames too", .store = setFlag<&ParsedArgs::frames>};

// --page, --pages and --all fill three separate fields, and the group marks them as alternatives.
// args.all is set only when --all is typed, not when the default applies.
const OptionDef page{.name = "page",
                     .value = "N",
                     .help = "page N only",
                     .completion = ValueCompletion::Nothing,
                     .group = "pages",
                     .store = setPage};
const OptionDef pages{.name = "pages",
                      .value = "LIST",
                      .help = "the pages of LIST, such as 2-3,5,9- (9- is page 9 to the last)",
                      .completion = ValueCompletion::Nothing,
                      .group = "pages",
                      .store = setPages};
const OptionDef all{.name = "all",
                    .help = "every page (the default)",
                    .group = "pages",
                    .store = setFlag<&ParsedArgs::all>};
const OptionDef raw{
    .name = "raw", .help = "the pages' colour indices", .store = setFlag<&ParsedArgs::raw>};
const OptionDef keepGoing{.name = "keep-going",
                          .help = "go on past a page that cannot be read",
                          .store = setFlag<&ParsedArgs::keepGoing>};

// The word is colors, the field args.colours. The check uses PALETTE_ENTRIES while the help has
// its limits typed out, so a change to one needs the other changed.
const OptionDef colors{.name = "colors",
                       .value = "N",
                       .help = "at most N colours (2 to 256) for an image of more",
                       .completion = ValueCompletion::Nothing,
                       .store = setNumber<&ParsedArgs::colours, 2, PALETTE_ENTRIES>};
const OptionDef dither{.name = "dither",
                       .value = "MODE",
                       .help =
                           "fs (Floyd-Steinberg) or none, for the images reduced to fewer "
                           "colours (default: fs for an image's own palette, none for a "
                           "shared one, where dithering would make still areas shimmer)",
                       .completion = ValueCompletion::Words,
                       .words = "fs none",
                       .store = setDither};

// Has no group, so it can go with --resize or --fit: --crop 320x240+16+8 with --resize 160x120
// halves both sides of the part cut out.
const OptionDef crop{.name = "crop",
                     .value = "WxH+X+Y",
                     .help = "cut each picture to the W x H pixels from X, Y (its top left 0,0)",
                     .completion = ValueCompletion::Nothing,
                     .store = setCrop};
const OptionDef resize{.name = "resize",
                       .value = "WxH",
                       .help =
                           "resize each picture to W x H (after --crop): true colour with "
                           "the Lanczos filter (3 lobes, as ImageMagick's -filter Lanczos), "
                           "indexed pictures by the nearest pixel, keeping their palette",
                       .completion = ValueCompletion::Nothing,
                       .group = "size",
                       .store = setSize<&ParsedArgs::resize>};
// A 640x480 picture fitted into 320x320 is scaled to 320x240, which leaves 80 rows for the
// background colour.
const OptionDef fit{.name = "fit",
                    .value = "WxH",
                    .help =
                        "resize each picture as --resize does to fit inside W x H, its "
                        "aspect kept, and fill the rest with the --background colour",
                    .completion = ValueCompletion::Nothing,
                    .group = "size",
                    .store = setSize<&ParsedArgs::fit>};
const OptionDef background{
    .name = "background",
    .value = "COLOR",
    .help =
        "what transparent and partly transparent pixels are laid over, and the colour around "
        "a fitted picture: #RRGGBB, #RGB or a name (black, white, grey, red, green, blue, "
        "yellow, cyan, magenta); default white",
    .completion = ValueCompletion::Words,
    .words = "white black grey red green blue yellow cyan magenta",
    .store = setBackground};

const OptionDef reverse{.name = "reverse",
                        .help = "the pages from the last to the first",
                        .store = setFlag<&ParsedArgs::reverse>};
// Stores args.rate and leaves args.delayMs alone. Take 20 pages that last 2 seconds: --rate 5
// makes them about 10 pages, still 2 seconds, while --fps 5 shows all 20 for 200 ms each, 4
// seconds.
const OptionDef rate{.name = "rate",
                     .value = "N",
                     .help =
                         "N pages per second: pages repeated or dropped, the running time "
                         "kept (as ffmpeg's fps filter does it); --fps changes the speed "
                         "instead",
                     .completion = ValueCompletion::Nothing,
                     .group = "delay",
                     .store = setNumber<&ParsedArgs::rate, 1, MAX_FPS>};
const OptionDef format{.name = "format",
                       .value = "FMT",
                       .help =
                           "gif, flc or png (an animated PNG), whatever OUT's name ends in "
                           "(needed for - as OUT, standard output)",
                       .completion = ValueCompletion::Words,
                       .words = "gif flc png",
                       .store = setFormat};
// 0 is a real value here, so the least is 0. The field is optional, which keeps a typed 0 apart
// from no --loop at all.
const OptionDef loop{.name = "loop",
                     .value = "N",
                     .help =
                         "a GIF that plays N times (as ImageMagick's -loop N); 0, the "
                         "default, for forever",
                     .completion = ValueCompletion::Nothing,
                     .store = setNumber<&ParsedArgs::plays, 0, GIF_MAX_PLAYS>};
// Even with pages one pixel wide, a grid of more columns than MAX_PICTURE_SIDE would be wider than
// that many pixels.
const OptionDef columns{.name = "columns",
                        .value = "N",
                        .help =
                            "N pages a row (default: as many as make the grid square, or "
                            "one more)",
                        .completion = ValueCompletion::Nothing,
                        .store = setNumber<&ParsedArgs::columns, 1, MAX_PICTURE_SIDE>};
const OptionDef exportPalette{.name = "palette",
                              .help = "the colour table instead",
                              .store = setFlag<&ParsedArgs::exportPalette>};

}  // namespace option

// The list is built on the first call and shared from then on. It holds only addresses, which are
// valid even before the constants themselves are set up at program start.
const std::vector<const OptionDef*>& leadingOptions() {
    static const std::vector<const OptionDef*> options = {&option::quiet, &option::filter,
                                                          &option::help, &option::version};
    return options;
}

const std::vector<const OptionDef*>& everyCommandOptions() {
    static const std::vector<const OptionDef*> options = {&option::quiet, &option::filter,
                                                          &option::help};
    return options;
}

const std::vector<const OptionDef*>& outputOptions() {
    static const std::vector<const OptionDef*> options = {&option::output, &option::force};
    return options;
}

const std::vector<const OptionDef*>& imageOptions() {
    static const std::vector<const OptionDef*> options = {&option::delay,   &option::fps,
                                                          &option::palette, &option::jobs,
                                                          &option::colors,  &option::dither};
    return options;
}

const std::vector<const OptionDef*>& pictureOptions() {
    static const std::vector<const OptionDef*> options = {&option::crop, &option::resize,
                                                          &option::fit, &option::background};
    return options;
}
