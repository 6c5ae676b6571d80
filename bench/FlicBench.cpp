// Benchmarks of the filter's entry points over animations the suite makes
// itself: loading every page in order and in random order, and of several
// documents on as many threads, saving a new file, making a file of many
// pages, appending, inserting and deleting a page, and reading the stamp;
// beside them a plain memcpy of the pages' bytes, the limit for loading.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "Animation.h"
#include "BenchHost.h"
#include "BenchMain.h"
#include "Fixtures.h"

namespace fs = std::filesystem;

namespace {

fs::path workDir;

std::string fixturePath(const bench::Fixture& f) { return (workDir / (f.name + ".flc")).string(); }

// Makes an animation the first time a benchmark needs it.
bool ensureFixture(benchmark::State& state, const bench::Fixture& f) {
    static std::set<std::string> made;
    if (made.count(f.name) != 0) return true;
    if (!bench::makeFixture(f, fixturePath(f))) {
        state.SkipWithError(("cannot make the animation " + f.name).c_str());
        return false;
    }
    made.insert(f.name);
    return true;
}

void setPageCounters(benchmark::State& state, int64_t pages, const bench::Fixture& f) {
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["time/page"] = benchmark::Counter(
        static_cast<double>(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const auto pixels = static_cast<double>(pages) * f.width * f.height;
    state.counters["time/pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(pages * f.width * f.height);
}

// Loads `order` of the animation at `path` once an iteration, as a host
// showing the animation does: the document opened and fltInfo once, then
// fltLoad of each page with one decoder state.
void loadPages(benchmark::State& state, const bench::Fixture& f, const std::vector<int32_t>& order,
               const std::string& path) {
    bench::PageSink sink;
    int64_t pages = 0;
    for (auto _ : state) {
        bench::Document document;
        if (bench::openDocument(path, &document) != FLT_OK) {
            state.SkipWithError("fltInfo failed");
            bench::closeDocument(&document);
            break;
        }
        for (int32_t p : order)
            if (bench::loadPage(&document, p, &sink) != FLT_OK) {
                state.SkipWithError("fltLoad failed");
                break;
            }
        bench::closeDocument(&document);
        pages += static_cast<int64_t>(order.size());
        benchmark::DoNotOptimize(sink.pixels.data());
    }
    setPageCounters(state, pages, f);
}

std::vector<int32_t> everyPage(const bench::Fixture& f) {
    std::vector<int32_t> order(f.pages);
    for (int32_t i = 0; i < f.pages; ++i) order[i] = i + 1;
    return order;
}

// Every page in order.
void loadInOrder(benchmark::State& state, const bench::Fixture* f) {
    if (!ensureFixture(state, *f)) return;
    loadPages(state, *f, everyPage(*f), fixturePath(*f));
}

// One document per thread, each its own copy of the animation, every page
// loaded in order as loadInOrder does; pages/s counts the pages of all
// threads, so that it shows how loading scales with threads.
void loadOnThreads(benchmark::State& state, const bench::Fixture* f) {
    std::string path;
    {
        static std::mutex setup;  // every thread starts here at once
        std::lock_guard<std::mutex> hold(setup);
        if (!ensureFixture(state, *f)) return;
        std::string name = f->name + "-thread" + std::to_string(state.thread_index()) + ".flc";
        path = (workDir / name).string();
        if (!fs::exists(path)) fs::copy_file(fixturePath(*f), path);
    }
    loadPages(state, *f, everyPage(*f), path);
}

// A fixed random order of pages: pages behind the one last loaded decode
// again from the first frame.
void loadRandom(benchmark::State& state, const bench::Fixture* f) {
    if (!ensureFixture(state, *f)) return;
    constexpr int32_t LOADS = 32;
    std::mt19937 random(8);
    std::vector<int32_t> order(LOADS);
    for (int32_t& p : order) p = 1 + static_cast<int32_t>(random() % f->pages);
    loadPages(state, *f, order, fixturePath(*f));
}

// The limit for producing the pages: a plain memcpy of as many bytes, one
// page at a time into one page buffer, as a host receives them. Source and
// target lie in one block, the target half a memory page past the next page
// boundary after the source: two heap blocks of the same size may start a
// few bytes apart modulo 4096, where each store waits on the loads it seems
// to overlap (4K aliasing) and memcpy runs at a fraction of its speed.
constexpr size_t MEMORY_PAGE = 4096;
void memcpyPages(benchmark::State& state, const bench::Fixture* f) {
    const size_t pageBytes = static_cast<size_t>(f->width) * f->height;
    const size_t targetAt =
        (pageBytes + MEMORY_PAGE - 1) / MEMORY_PAGE * MEMORY_PAGE + MEMORY_PAGE / 2;
    bench::Bytes block(targetAt + pageBytes, 7);
    uint8_t* source = block.data();
    uint8_t* target = block.data() + targetAt;
    int64_t pages = 0;
    for (auto _ : state) {
        for (int32_t p = 0; p < f->pages; ++p) {
            source[static_cast<size_t>(p) % pageBytes] = static_cast<uint8_t>(p);
            std::memcpy(target, source, pageBytes);
            benchmark::DoNotOptimize(target);
            benchmark::ClobberMemory();
        }
        pages += f->pages;
    }
    setPageCounters(state, pages, *f);
}

struct ScenePage {
    bench::Scene scene;
    bench::Bytes pixels;
};

ScenePage scenePage(const bench::Fixture& f, int32_t index) {
    ScenePage p{bench::makeScene(f.width, f.height), {}};
    bench::renderPage(p.scene, index, p.pixels);
    return p;
}

void saveNew(benchmark::State& state, const bench::Fixture* f) {
    const std::string path = (workDir / ("new-" + f->name + ".flc")).string();
    ScenePage page = scenePage(*f, 0);
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        if (bench::savePage(path, page.scene, page.pixels, {}) != FLT_OK) {
            state.SkipWithError("fltSave failed");
            break;
        }
        ++pages;
    }
    std::remove(path.c_str());
    setPageCounters(state, pages, *f);
}

// A file of `pages` pages made as `flic create` makes it: fltSave of a new
// file with the first page, then an append for every other page, the saves
// sharing one save sequence. Pages per second stay the same from 100 to
// 4000 pages when no save walks the file.
void createPages(benchmark::State& state, const bench::Fixture* f) {
    const auto pages = static_cast<int32_t>(state.range(0));
    const std::string path = (workDir / ("create-" + f->name + ".flc")).string();
    constexpr int32_t DISTINCT_PAGES = 16;  // rendered once, saved in turn
    std::vector<ScenePage> scene;
    for (int32_t i = 0; i < DISTINCT_PAGES; ++i) scene.push_back(scenePage(*f, i * 3));
    int64_t saved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        FilterDataBlock sequence{};
        int32_t r = FLT_OK;
        for (int32_t i = 0; i < pages && r == FLT_OK; ++i) {
            const ScenePage& p = scene[static_cast<size_t>(i % DISTINCT_PAGES)];
            r = bench::savePage(
                path, p.scene, p.pixels,
                {.saveFlags = i == 0 ? 0 : SAVE_APPEND, .page = i + 1, .sequence = &sequence});
        }
        if (sequence.state != nullptr) fltFreeData(sequence.state, 0);
        if (r != FLT_OK) {
            state.SkipWithError("fltSave failed");
            break;
        }
        saved += pages;
    }
    std::remove(path.c_str());
    setPageCounters(state, saved, *f);
}

enum class Edit { Append, Insert, Delete, InsertFirst, DeleteFirst, DeleteRun };

// How an edit stores its pages: as the filter always has, or compact, as
// the tool edits (PAGE_COMPRESSED, DELETE_COMPRESSED).
enum class Storage { Plain, Compact };

// One edit of a fresh copy of the animation per iteration; the copy is
// made outside the timing.
void editPage(benchmark::State& state, const bench::Fixture* f, Edit edit, Storage storage,
              int32_t editAt) {
    if (!ensureFixture(state, *f)) return;
    const std::string source = fixturePath(*f);
    const std::string path = (workDir / ("edit-" + f->name + ".flc")).string();
    ScenePage page = scenePage(*f, f->pages + 7);
    const int32_t at = editAt > 0                                               ? editAt
                       : edit == Edit::InsertFirst || edit == Edit::DeleteFirst ? 1
                                                                                : f->pages / 2;
    const bool compact = storage == Storage::Compact;
    const uint32_t pageFlags = compact ? PAGE_COMPRESSED : 0;
    const uint32_t deleteFlags = compact ? DELETE_COMPRESSED : 0;
    int64_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new file each time: a copy over the old one would truncate it,
        // and the file system then writes it back when the filter closes it.
        fs::remove(path);
        fs::copy_file(source, path);
        state.ResumeTiming();
        int32_t r = FLT_OK;
        switch (edit) {
            case Edit::Append:
                r = bench::savePage(path, page.scene, page.pixels,
                                    {.saveFlags = SAVE_APPEND, .page = f->pages + 1});
                break;
            case Edit::Insert:
            case Edit::InsertFirst:
                r = bench::savePage(path, page.scene, page.pixels,
                                    {.pageFlags = PAGE_INSERT | pageFlags, .page = at});
                break;
            case Edit::Delete:
            case Edit::DeleteFirst: r = bench::deletePage(path, at, 0, deleteFlags); break;
            case Edit::DeleteRun:  // pages 2 to the middle page, in one call
                r = bench::deletePage(path, 2, f->pages / 2 - 1);
                break;
        }
        if (r != FLT_OK) {
            state.SkipWithError("edit failed");
            break;
        }
        ++pages;
    }
    std::remove(path.c_str());
    setPageCounters(state, pages, *f);
}

void getStamp(benchmark::State& state, const bench::Fixture* f) {
    if (!ensureFixture(state, *f)) return;
    const std::string path = fixturePath(*f);
    int64_t stamps = 0;
    for (auto _ : state) {
        int32_t w = 0;
        int32_t h = 0;
        if (bench::getStamp(path, &w, &h) != FLT_OK) {
            state.SkipWithError("fltGetStamp failed");
            break;
        }
        ++stamps;
    }
    state.counters["stamps/s"] =
        benchmark::Counter(static_cast<double>(stamps), benchmark::Counter::kIsRate);
}

void registerBenchmarks() {
    for (const bench::Fixture& f : bench::benchFixtures()) {
        benchmark::RegisterBenchmark(("LoadInOrder/" + f.name).c_str(), loadInOrder, &f)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LoadRandom/" + f.name).c_str(), loadRandom, &f)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MemcpyPages/" + f.name).c_str(), memcpyPages, &f)
            ->Unit(benchmark::kMillisecond);
    }
    for (const char* name : {"delta-320x200", "byterun-640x480"})
        benchmark::RegisterBenchmark(("LoadOnThreads/" + std::string(name)).c_str(), loadOnThreads,
                                     bench::findFixture(name))
            ->Unit(benchmark::kMillisecond)
            ->ThreadRange(1, 8)
            ->UseRealTime();
    for (const char* name : {"delta-320x200", "delta-640x480"}) {
        const bench::Fixture* f = bench::findFixture(name);
        benchmark::RegisterBenchmark(("SaveNew/" + f->name).c_str(), saveNew, f)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("AppendPage/" + f->name).c_str(), editPage, f, Edit::Append,
                                     Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("InsertMiddle/" + f->name).c_str(), editPage, f, Edit::Insert,
                                     Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("DeleteMiddle/" + f->name).c_str(), editPage, f, Edit::Delete,
                                     Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("GetStamp/" + f->name).c_str(), getStamp, f)
            ->Unit(benchmark::kMicrosecond);
    }
    // Growth with the number of pages: making a file, and editing a short
    // and a long one.
    benchmark::RegisterBenchmark("Create/320x200", createPages, bench::findFixture("delta-320x200"))
        ->Unit(benchmark::kMillisecond)
        ->Arg(100)
        ->Arg(1000)
        ->Arg(4000);
    for (const bench::Fixture& f : bench::editFixtures()) {
        benchmark::RegisterBenchmark(("AppendPage/" + f.name).c_str(), editPage, &f, Edit::Append,
                                     Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("InsertFirst/" + f.name).c_str(), editPage, &f,
                                     Edit::InsertFirst, Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("DeleteFirst/" + f.name).c_str(), editPage, &f,
                                     Edit::DeleteFirst, Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("DeleteRun/" + f.name).c_str(), editPage, &f, Edit::DeleteRun,
                                     Storage::Plain, 0)
            ->Unit(benchmark::kMicrosecond);
        // As the tool edits: at page 1 the filter moves the frames after the
        // edit once and decodes only the pages it rewrites, as at page 2.
        for (int32_t at : {1, 2}) {
            const std::string n = std::to_string(at) + "Compact/" + f.name;
            benchmark::RegisterBenchmark(("InsertAt" + n).c_str(), editPage, &f, Edit::Insert,
                                         Storage::Compact, at)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("DeleteAt" + n).c_str(), editPage, &f, Edit::Delete,
                                         Storage::Compact, at)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::runInWorkDir(argc, argv, "flic-bench", workDir, registerBenchmarks);
}
