// Several documents at once, one thread each, as a multi-threaded imaging
// host works: threads load different files, save and append to files of
// their own, and read one file together. Every page and every written file
// must match what one thread alone gets, and nothing may be left alive.
//
// FLIC_STRESS_CYCLES sets the cycles each thread runs (default 10): more for
// a longer run by hand, fewer under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MorvixDebug.h"
#include "TestHost.h"

namespace {

using th::Bytes;
using th::LoadedPage;

constexpr int kThreads = 8;
constexpr int kAppendedPages = 5;
constexpr int kPageWidth = 96;
constexpr int kPageHeight = 61;

// Well-formed files made elsewhere: FLI and FLC, byte-run, delta and copy
// chunks, a prefix chunk, empty frames.
const char* const kLoadFiles[] = {
    "allegro-pas/intro.fli", "jkent-src/ANN2.FLI",   "jkent-src/UNTITLED.F",
    "jkent-src/SUN.CEL",     "pillow/2422.flc",      "pillow/a.fli",
    "serenityos/serenity.fli", "imhex-patterns/flc.hexpat.flc",
};
constexpr size_t kLoadFileCount = std::size(kLoadFiles);
// The file every thread reads at once.
const char* const kSharedFile = "allegro-pas/intro.fli";

std::string corpusPath(const char* name) { return std::string(FLIC_CORPUS_DIR) + "/" + name; }

int cycles() {
    const char* text = std::getenv("FLIC_STRESS_CYCLES");
    int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 10;
}

// What a thread found wrong, reported on the main thread.
using Problems = std::vector<std::string>;

void comparePages(const std::vector<LoadedPage>& got, const std::vector<LoadedPage>& want,
                  const std::string& what, Problems& problems) {
    if (got.size() != want.size()) {
        problems.push_back(what + ": " + std::to_string(got.size()) + " pages, not " +
                         std::to_string(want.size()));
        return;
    }
    for (size_t i = 0; i < got.size(); ++i) {
        const LoadedPage& a = got[i];
        const LoadedPage& b = want[i];
        if (a.result != b.result || a.width != b.width || a.height != b.height ||
            a.delay != b.delay || a.pixels != b.pixels || a.rgb != b.rgb) {
            problems.push_back(what + ": page " + std::to_string(i + 1) + " differs (result " +
                             std::to_string(a.result) + ")");
            return;
        }
    }
}

// A new file of one page, then pages appended to it; the pages differ by thread.
int32_t writeOwnFile(const std::string& path, int thread) {
    std::remove(path.c_str());
    int32_t r = th::savePage(
        path, th::makePage(kPageWidth, kPageHeight, static_cast<uint8_t>(thread)), th::SaveArgs{});
    for (int k = 0; k < kAppendedPages && r == FLT_OK; ++k) {
        th::SaveArgs append;
        append.settings.saveFlags = SAVE_APPEND;
        append.settings.page = k + 2;
        uint8_t seed = static_cast<uint8_t>(thread * 16 + k + 1);
        r = th::savePage(path, th::makePage(kPageWidth, kPageHeight, seed), append);
    }
    return r;
}

// Every page of the file in an order of its own, with one decoder state,
// while the host keeps the document open.
std::vector<LoadedPage> loadShuffled(const std::string& path, uint32_t seed, size_t pages) {
    int64_t document = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    std::vector<int32_t> order(pages);
    for (size_t i = 0; i < pages; ++i) order[i] = static_cast<int32_t>(i + 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    std::vector<LoadedPage> loaded(pages);
    FilterDataBlock data{};
    FileInfoRecord info{};
    PageOptions first{0, 1};
    if (th::fileInfo(path, &info, &data, &first) == FLT_OK)
        for (int32_t p : order) loaded[p - 1] = th::loadPage(path, p, &data);
    th::freeData(&data);
    krnFileClose(document);
    return loaded;
}

enum class Mode { Load, Save, SameFile, Mixed };

struct StressCase {
    const char* name;
    Mode mode;
};
void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class ThreadStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(ThreadStress, EveryPageAsOnOneThread) {
    // What one thread alone gets.
    std::vector<std::vector<LoadedPage>> loadReference;
    for (const char* name : kLoadFiles) {
        loadReference.push_back(th::loadAll(corpusPath(name)));
        ASSERT_EQ(loadReference.back().back().result, FLT_OK) << name;
    }
    const std::string shared = corpusPath(kSharedFile);
    const std::vector<LoadedPage> sharedReference = th::loadAll(shared);
    std::vector<Bytes> ownBytes;
    std::vector<std::vector<LoadedPage>> ownReference;
    for (int t = 0; t < kThreads; ++t) {
        std::string path = th::tempPath("reference-" + std::to_string(t) + ".flc");
        ASSERT_EQ(writeOwnFile(path, t), FLT_OK);
        ownBytes.push_back(th::readFile(path));
        ownReference.push_back(th::loadAll(path));
        ASSERT_EQ(ownReference.back().size(), static_cast<size_t>(kAppendedPages + 1));
    }
    th::expectNoLeaks();

    const Mode mode = GetParam().mode;
    const int cycleCount = cycles();
    std::vector<std::string> ownPaths;
    for (int t = 0; t < kThreads; ++t)
        ownPaths.push_back(th::tempPath("own-" + std::to_string(t) + ".flc"));
    std::vector<Problems> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int c = 0; c < cycleCount; ++c) {
                Mode m = mode == Mode::Mixed ? static_cast<Mode>((t + c) % 3) : mode;
                std::string cycle = "thread " + std::to_string(t) + " cycle " + std::to_string(c);
                if (m == Mode::Load) {
                    size_t f = static_cast<size_t>(t + c) % kLoadFileCount;
                    comparePages(th::loadAll(corpusPath(kLoadFiles[f])), loadReference[f],
                                 cycle + " " + kLoadFiles[f], problems[t]);
                } else if (m == Mode::Save) {
                    int32_t r = writeOwnFile(ownPaths[t], t);
                    if (r != FLT_OK)
                        problems[t].push_back(cycle + ": save failed with " + std::to_string(r));
                    else if (th::readFile(ownPaths[t]) != ownBytes[t])
                        problems[t].push_back(cycle + ": the written file differs");
                    else
                        comparePages(th::loadAll(ownPaths[t]), ownReference[t], cycle + " own file",
                                     problems[t]);
                } else {
                    comparePages(loadShuffled(shared, static_cast<uint32_t>(t * 1000 + c),
                                              sharedReference.size()),
                                 sharedReference, cycle + " shared file", problems[t]);
                }
            }
        });
    for (auto& thread : threads) thread.join();
    for (const Problems& found : problems)
        for (const std::string& problem : found) ADD_FAILURE() << problem;
    th::expectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadStress,
                         ::testing::Values(StressCase{"Load", Mode::Load},
                                           StressCase{"Save", Mode::Save},
                                           StressCase{"SameFile", Mode::SameFile},
                                           StressCase{"Mixed", Mode::Mixed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
