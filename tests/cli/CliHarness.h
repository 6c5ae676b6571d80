// Runs of the built flic tool for the end-to-end tests: the command with its
// output and status, source pictures, and reading what the tool wrote.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "base/Image.h"
#include "media/Png.h"

namespace ct {

const std::string FLIC = FLIC_CLI_PATH;
// libflic's test build (tests/api/ApiProbe.cpp), run as the tool's is.
const std::string PROBE = FLIC_API_PROBE_PATH;

struct FlicRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A shell word for `s`.
std::string quote(const std::string& s);
std::string slurp(const std::string& path);
// Runs a shell command; its exit status, -1 when it did not exit.
int runShell(const std::string& command);
// The tool's command (or `program`'s); $FLIC_CLI_WRAPPER (for instance
// valgrind) goes in front of it.
std::string tool(const std::string& program = FLIC);
// True when the tool runs as it is: no wrapper and no sanitizer, so that
// limits on its memory and tracing of its system calls see the tool itself.
bool toolRunsBare();
// Runs flic in `dir` with leak checking on; `env` holds shell assignments
// for its environment, `prefix` a command (such as "setpriv ...") to run it
// with or shell commands ending in "&&" to run before it.
FlicRun flic(const std::vector<std::string>& args, const std::string& dir,
             const std::string& env = "", const std::string& prefix = "");
// Runs flic as flic() does, with the output of the shell command `feed`
// (run in `dir`) piped into its standard input; `prefix` is a command to run
// it with (such as "prlimit ...").
FlicRun flicFed(const std::string& feed, const std::vector<std::string>& args,
                const std::string& dir, const std::string& env = "",
                const std::string& prefix = "");
// Runs libflic's test build as flic() runs the tool.
FlicRun probe(const std::vector<std::string>& args, const std::string& dir,
              const std::string& env = "");
// A run of the tool started in the background; its process is the tool
// itself (or its wrapper), so a signal sent to `pid` reaches it.
struct Started {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};
// Starts flic (or `program`) in `dir`; `name` tells its output files apart
// from those of other runs in the same folder.
Started startFlic(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& name, const std::string& env = "",
                  const std::string& program = FLIC);
// Waits for a run; its status is -1 when a signal ended it, which `signal` then holds.
FlicRun finish(const Started& run, int* signal = nullptr);

// Files in a folder, hidden ones (temporary files) included.
std::vector<std::string> listing(const std::string& dir);

// A page of its own look and palette: stripes and a block whose place and
// colours follow the seed.
IndexedImage makeFrame(int32_t width, int32_t height, int seed, int colors = 256);
void savePng(const std::string& path, const IndexedImage& page);
void saveRgbPng(const std::string& path, const RgbImage& image);
PngImage loadPng(const std::string& path);
RgbImage colours(const PngImage& png);
// An exported page shows exactly the source picture; an indexed source keeps
// its indices and palette entries too (the exported palette ends at the
// highest index the page uses).
void expectSamePage(const std::string& exported, const std::string& source);

// ImageMagick's convert run on `image` with `operation` ("-resize 10x10!"),
// its result as 16-bit samples scaled to 0..255 (ImageMagick computes in
// 16 bits; its own 8-bit output truncates).
std::vector<double> magickSamples(const RgbImage& image, const std::string& operation,
                                  const std::string& dir);
// The largest difference between 8-bit samples and ImageMagick's.
double largestDifference(const std::vector<uint8_t>& ours, const std::vector<double>& theirs);

// One line of the tool's JSON Lines from `at` on, read by nlohmann-json (a
// line that is not one JSON object fails the test): each value as text
// (strings as they are; numbers, null, true, false and lists as JSON),
// those of nested objects under "outer.inner".
using Json = std::map<std::string, std::string>;
Json parseJson(const std::string& text, size_t& at);
Json infoJson(const std::string& dir, const std::string& file);

// `flic check FILE` in `dir` finds the file sound: exit 0 and no error line.
void expectSound(const std::string& dir, const std::string& file);

class CliFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Source pages p1.png .. pN.png (32 x 24, each its own palette), the last
    // one written as a true-colour PNG; returns their names.
    std::vector<std::string> makeSources(int count, int firstSeed = 1);
    // Makes anim.flc of `pages` new source pages (makeSources); returns their names.
    std::vector<std::string> makeAnimation(int pages);
    // Exports every page and compares them in order with `expected` sources.
    void expectPages(const std::string& file, const std::vector<std::string>& expected);
    // Makes `file` from `images` (replacing one made before), with no message.
    void create(const std::string& file, const std::vector<std::string>& images,
                const std::vector<std::string>& extra = {});

    std::string dir;
};

}  // namespace ct
