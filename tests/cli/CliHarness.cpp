/*
 * Runs the command-line tool as a child process and hands its exit status and output to the tests,
 * and makes and compares the images they use. The blocking calls meet in runFlic, which builds one
 * shell command, captures both streams in hidden files in the work folder and removes them
 * afterwards. startFlic and finish split such a run in two, so a test can act while the tool is
 * running. The fixture's methods build on these: they write source images, create an animation
 * from them, then export its pages and compare them with the sources.
 */
#include "CliHarness.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestHost.h"

namespace fs = std::filesystem;

namespace ct {

std::string quote(const std::string& s) {
    std::string q = "'";
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string tool(const std::string& program) {
    const char* wrapper = std::getenv("FLIC_CLI_WRAPPER");
    // The wrapper stays unquoted so that the shell splits it into a command and its arguments; the
    // program's path is quoted because it is a single word.
    return (wrapper != nullptr && *wrapper != '\0' ? std::string(wrapper) + " " : "") +
           quote(program);
}

bool toolRunsBare() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // These macros tell how this test code was built, which stands in for how the tool was built.
    return false;
#else
    const char* wrapper = std::getenv("FLIC_CLI_WRAPPER");
    return wrapper == nullptr || *wrapper == '\0';
#endif
}

int runShell(const std::string& command) {
    int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

namespace {

// `feed` is a shell command piped into the tool's standard input, or "" for none.
FlicRun runFlic(const std::vector<std::string>& args, const std::string& dir,
                const std::string& env, const std::string& prefix, const std::string& feed,
                const std::string& program = FLIC) {
    // env and prefix go in unquoted, so each may hold several words. The export comes before the
    // pipe and so reaches the feed as well. A pipeline's status is that of its last command, here
    // the tool.
    std::string command = "cd " + quote(dir) + " && export FLIC_CHECK_LEAKS=1 " + env + " && " +
                          (feed.empty() ? "" : "(" + feed + ") | ") + prefix + " " + tool(program);
    for (const auto& a : args) command += " " + quote(a);
    // The redirections are resolved after the cd, so dir must be an absolute path. The names are
    // fixed, so two blocking runs must not share a folder at the same time.
    std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    // Without a feed, input comes from /dev/null, so a tool that reads it meets the end at once.
    // With a feed that redirection would override the pipe.
    command += " >" + quote(outPath) + " 2>" + quote(errPath) + (feed.empty() ? " </dev/null" : "");
    FlicRun r;
    r.status = runShell(command);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
}

}  // namespace

FlicRun flic(const std::vector<std::string>& args, const std::string& dir, const std::string& env,
             const std::string& prefix) {
    return runFlic(args, dir, env, prefix, "");
}

FlicRun flicFed(const std::string& feed, const std::vector<std::string>& args,
                const std::string& dir, const std::string& env, const std::string& prefix) {
    return runFlic(args, dir, env, prefix, feed);
}

FlicRun probe(const std::vector<std::string>& args, const std::string& dir,
              const std::string& env) {
    return runFlic(args, dir, env, "", "", PROBE);
}

Started startFlic(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& name, const std::string& env, const std::string& program) {
    Started run;
    run.outPath = dir + "/.stdout-" + name;
    run.errPath = dir + "/.stderr-" + name;
    // exec replaces the shell, so run.pid belongs to the program started and not to a shell in
    // front of it. The name in the capture files lets several runs share a folder.
    std::string command =
        "cd " + quote(dir) + " && exec env FLIC_CHECK_LEAKS=1 " + env + " " + tool(program);
    for (const auto& a : args) command += " " + quote(a);
    command += " >" + quote(run.outPath) + " 2>" + quote(run.errPath) + " </dev/null";
    run.pid = fork();
    if (run.pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
    return run;
}

// Call it once for each started run: it reaps the process and deletes its capture files. A run
// ended by a signal has status -1 and its number in *signal, which is 0 after a normal exit.
FlicRun finish(const Started& run, int* signal) {
    int raw = 0;
    while (waitpid(run.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    FlicRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (signal != nullptr) *signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    r.out = slurp(run.outPath);
    r.err = slurp(run.errPath);
    fs::remove(run.outPath);
    fs::remove(run.errPath);
    return r;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    // Includes hidden files and folders but doesn't descend into them. The sort is needed because
    // the directory's order is unspecified.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

IndexedImage makeFrame(int32_t width, int32_t height, int seed, int colors) {
    IndexedImage page;
    page.width = width;
    page.height = height;
    page.colors = colors;
    for (int i = 0; i < colors; ++i) {
        // The sums wrap at 256, so each seed shifts the palette: entry 100 with seed 1 has red 340
        // - 256 = 84.
        page.rgb[i * 3 + 0] = static_cast<uint8_t>(i * 3 + seed * 40);
        page.rgb[i * 3 + 1] = static_cast<uint8_t>(255 - i + seed * 11);
        page.rgb[i * 3 + 2] = static_cast<uint8_t>(i * 7 + seed);
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Slanting stripes three pixels wide, with a box of one colour that moves two pixels
            // right per seed. For seed 1 and 256 colours the box covers x and y from 3 to 9 with
            // index 18. The remainder keeps indices within the palette.
            int v = (x / 3 + y + seed * 5) % colors;
            if (x > seed * 2 && x < seed * 2 + 8 && y > 2 && y < 10) v = (seed * 17 + 1) % colors;
            page.pixels.push_back(static_cast<uint8_t>(v));
        }
    return page;
}

namespace {

// Writes `image` to `path` with `write`, one of the tool's PNG writers.
template <typename Image>
void writePngFile(const std::string& path, const Image& image,
                  bool (*write)(std::FILE*, const Image&, std::string&)) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string error;
    const bool written = write(f, image, error);
    // Closed before the check, because a failing ASSERT returns from the function.
    std::fclose(f);
    ASSERT_TRUE(written) << error;
}

}  // namespace

void savePng(const std::string& path, const IndexedImage& page) {
    writePngFile(path, page, writeIndexedPng);
}

void saveRgbPng(const std::string& path, const RgbImage& image) {
    writePngFile(path, image, writeRgbPng);
}

PngImage loadPng(const std::string& path) {
    PngImage image;
    std::string error;
    EXPECT_TRUE(readPng(path, image, error)) << path << ": " << error;
    return image;
}

RgbImage colours(const PngImage& png) { return png.indexed ? toRgb(png.page) : png.rgb; }

void expectSamePage(const std::string& exported, const std::string& source) {
    PngImage out = loadPng(exported);
    PngImage in = loadPng(source);
    ASSERT_TRUE(out.indexed) << exported;
    // max_element below is dereferenced, so an empty page has to end the check here.
    ASSERT_FALSE(out.page.pixels.empty()) << exported;
    // The palette ends at the highest index the page uses.
    EXPECT_EQ(out.page.colors,
              *std::max_element(out.page.pixels.begin(), out.page.pixels.end()) + 1)
        << exported;
    EXPECT_EQ(colours(out).width, colours(in).width) << exported;
    EXPECT_EQ(colours(out).rgb, colours(in).rgb) << exported << " shows " << source;
    if (in.indexed) {
        EXPECT_EQ(out.page.pixels, in.page.pixels) << exported;
        // The exported palette may be shorter than the source's, so only the entries both have are
        // compared.
        for (int i = 0; i < std::min(in.page.colors, out.page.colors) * 3; ++i)
            ASSERT_EQ(out.page.rgb[i], in.page.rgb[i]) << exported;
    }
}

namespace {

void flatten(const nlohmann::json& value, const std::string& key, Json& out) {
    if (value.is_object()) {
        // Nested names are joined with dots: {"stamp":{"width":32}} gives "stamp.width" = "32".
        for (const auto& [k, v] : value.items()) flatten(v, key.empty() ? k : key + "." + k, out);
    } else {
        out[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
}

}  // namespace

Json parseJson(const std::string& text, size_t& at) {
    // Takes one line and moves `at` past its newline, so repeated calls walk through the output.
    // Without a newline the line runs to the end of the text.
    size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = std::min(end + 1, text.size());
    // With exceptions off, bad input gives a value that isn't an object; the check reports it and
    // the result stays empty.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "not a JSON object on a line of its own: " << line;
    Json out;
    if (parsed.is_object()) flatten(parsed, "", out);
    return out;
}

Json infoJson(const std::string& dir, const std::string& file) {
    FlicRun r = flic({"info", "--json", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    return parseJson(r.out, at);
}

std::vector<double> magickSamples(const RgbImage& image, const std::string& operation,
                                  const std::string& dir) {
    const std::string in = dir + "/.magick.png", out = dir + "/.magick.raw";
    saveRgbPng(in, image);
    EXPECT_EQ(runShell("convert " + quote(in) + " " + operation +
                       " -endian LSB -depth 16 rgb:" + quote(out)),
              0)
        << "ImageMagick's convert (Debian's imagemagick): " << operation;
    std::string raw = slurp(out);
    fs::remove(in);
    fs::remove(out);
    // ImageMagick writes 16-bit samples, low byte first. Dividing by 257 maps 65535 to 255 and
    // keeps fractions that 8-bit output would round away.
    std::vector<double> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            (static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8) / 257.0;
    return samples;
}

double largestDifference(const std::vector<uint8_t>& ours, const std::vector<double>& theirs) {
    EXPECT_EQ(ours.size(), theirs.size());
    double worst = 0;
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
    return worst;
}

void CliFixture::SetUp() {
    if (FLIC.empty()) GTEST_SKIP() << "the flic tool is not built";
    dir = th::tempDir();
}

std::vector<std::string> CliFixture::makeSources(int count, int firstSeed) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "p" + std::to_string(firstSeed + i) + ".png";
        // The last source has 40 colours and is stored as RGB, so both PNG kinds are covered and
        // no colour reduction is needed. With count 1 the only source is RGB.
        IndexedImage page = makeFrame(32, 24, firstSeed + i, i == count - 1 ? 40 : 256);
        if (i == count - 1)
            saveRgbPng(path(name), toRgb(page));
        else
            savePng(path(name), page);
        names.push_back(name);
    }
    return names;
}

void CliFixture::expectPages(const std::string& file, const std::vector<std::string>& expected) {
    // Pages left by an earlier call would spoil the count below. The folder stays afterwards, so
    // callers that count entries must include it.
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    FlicRun r = flic({"export", file, "--all", "-o", "out/page%03d.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(path("out")).size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "out/page%03d.png", static_cast<int>(i + 1));
        expectSamePage(path(name), path(expected[i]));
    }
}

void expectSound(const std::string& dir, const std::string& file) {
    FlicRun r = flic({"check", file}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Findings other than errors are allowed in the output.
    EXPECT_EQ(r.out.find(": error: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

std::vector<std::string> CliFixture::makeAnimation(int pages) {
    std::vector<std::string> sources = makeSources(pages);
    create("anim.flc", sources);
    return sources;
}

void CliFixture::create(const std::string& file, const std::vector<std::string>& images,
                        const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"create", file, "--force"};  // a fixture made again
    args.insert(args.end(), images.begin(), images.end());
    args.insert(args.end(), extra.begin(), extra.end());
    FlicRun r = flic(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Images that need resizing or colour reduction cause notes, so they don't belong in a call to
    // this helper.
    EXPECT_EQ(r.err, "");
}

}  // namespace ct
