// Benchmarks of the tool's writing commands, run in this process as the
// tool runs them: create from 200 indexed PNGs and from 200 true-colour
// PNGs (one shared palette, or a palette each), append and insert of a page;
// each with the pages in their smallest form and as raw frames. Counters:
// pages per second and the file's bytes per page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Animation.h"
#include "BenchMain.h"
#include "base/Messages.h"
#include "commands/Helpers.h"
#include "commands/ImagePages.h"
#include "files/FileOps.h"
#include "filter/FilterLib.h"
#include "media/Png.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t WIDTH = 320;
constexpr int32_t HEIGHT = 200;
constexpr int32_t PAGES = 200;

fs::path workDir;
FilterLib filter;

enum class Source { Indexed, TrueColour };

// The benchmark animation's pages as PNG files, made once.
const std::vector<std::string>& pngPages(Source source) {
    static std::vector<std::string> made[2];
    std::vector<std::string>& names = made[static_cast<int>(source)];
    if (!names.empty()) return names;
    const bench::Scene scene = bench::makeScene(WIDTH, HEIGHT);
    bench::Bytes pixels;
    for (int32_t i = 0; i < PAGES; ++i) {
        bench::renderPage(scene, i, pixels);
        IndexedImage page{
            .width = WIDTH, .height = HEIGHT, .pixels = pixels, .colors = PALETTE_ENTRIES};
        std::copy(scene.rgb.begin(), scene.rgb.end(), page.rgb.begin());
        std::string name =
            (workDir / ((source == Source::Indexed ? "i" : "t") + std::to_string(i) + ".png"))
                .string();
        std::FILE* f = std::fopen(name.c_str(), "wb");
        std::string error;
        bool written = false;
        if (source == Source::Indexed) {
            written = f != nullptr && writeIndexedPng(f, page, error);
        } else {
            // A light shading over the scene's colours: far more than 256 of them.
            RgbImage rgb = toRgb(page);
            for (size_t p = 0; p < rgb.rgb.size(); ++p)
                rgb.rgb[p] = static_cast<uint8_t>(
                    std::min(255, rgb.rgb[p] + static_cast<int>(p / 3 % WIDTH / 40)));
            written = f != nullptr && writeRgbPng(f, rgb, error);
        }
        if (f != nullptr) std::fclose(f);
        if (!written) {
            names.clear();
            return names;
        }
        names.push_back(name);
    }
    return names;
}

int run(int (*command)(const ParsedArgs&, const FilterLib&), std::vector<std::string> operands,
        ParsedArgs args) {
    args.operands = std::move(operands);
    allowReplacing(args.force);  // as the tool's main() does
    return command(args, filter);
}

void setCounters(benchmark::State& state, int64_t pages, const std::string& file,
                 int32_t filePages) {
    // Real time: the commands wait for the disk (a replaced file is flushed first).
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["bytes/page"] = static_cast<double>(fs::file_size(file)) / filePages;
}

// One create of the whole animation an iteration.
void createFrom(benchmark::State& state, Source source, bool raw, bool sharedPalette) {
    const auto& images = pngPages(source);
    if (images.empty()) return state.SkipWithError("cannot write the PNG pages");
    const std::string out = (workDir / "create.flc").string();
    // create takes its OUT as the output, the images as operands.
    const std::vector<std::string>& operands = images;
    ParsedArgs options;
    options.output = out;
    options.jobs = 1;
    options.rawPages = raw;
    options.sharePalette = sharedPalette;
    options.force = true;  // the same file each time
    int64_t pages = 0;
    for (auto _ : state) {
        if (run(runCreate, operands, options) != EXIT_OK)
            return state.SkipWithError("create failed");
        pages += PAGES;
    }
    setCounters(state, pages, out, PAGES);
}

enum class Edit { Append, Insert };

// One page added to a fresh copy of the animation an iteration (the copy
// made outside the timing); the animation made by create the same way.
void editOnce(benchmark::State& state, Edit edit, bool raw) {
    const auto& images = pngPages(Source::Indexed);
    if (images.empty()) return state.SkipWithError("cannot write the PNG pages");
    const std::string made = (workDir / (raw ? "raw.flc" : "small.flc")).string();
    ParsedArgs rawOption;
    rawOption.rawPages = raw;
    if (!fs::exists(made)) {
        auto options = rawOption;
        options.output = made;
        options.jobs = 1;
        if (run(runCreate, images, options) != EXIT_OK) return state.SkipWithError("create failed");
    }
    const std::string file = (workDir / "edit.flc").string();
    const std::string& page = images[PAGES / 3];
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(made, file, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        int status = edit == Edit::Append
                         ? run(runAppend, {file, page}, rawOption)
                         : run(runInsert, {file, std::to_string(PAGES / 2), page}, rawOption);
        if (status != EXIT_OK) return state.SkipWithError("the edit failed");
        ++pages;
    }
    setCounters(state, pages, file, PAGES + 1);
}

void registerBenchmarks() {
    for (bool raw : {false, true}) {
        const std::string pages = raw ? "/raw" : "/compressed";
        benchmark::RegisterBenchmark(("CreateFromIndexedPng" + pages).c_str(), createFrom,
                                     Source::Indexed, raw, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("AppendPage" + pages).c_str(), editOnce, Edit::Append, raw)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("InsertMiddle" + pages).c_str(), editOnce, Edit::Insert, raw)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("CreateFromTrueColourPng/shared-palette", createFrom,
                                 Source::TrueColour, false, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("CreateFromTrueColourPng/per-page-palette", createFrom,
                                 Source::TrueColour, false, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    std::string subject, error;
    if (!loadFilter(FLIC_FILTER_PATH, filter, subject, error)) {
        std::fprintf(stderr, "flic_bench_tool: %s: %s\n", subject.c_str(), error.c_str());
        return 1;
    }
    setQuiet(true);
    int status = bench::runInWorkDir(argc, argv, "flic-bench-tool", workDir, registerBenchmarks);
    closeFilter(filter);
    return status;
}
