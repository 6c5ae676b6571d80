// Many runs of the tool on one file at once: edits run one after another
// and none is lost; a reader sees one version of the file from its first
// page to its last.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CliHarness.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

constexpr int32_t WIDTH = 16;
constexpr int32_t HEIGHT = 8;
constexpr size_t PAGE_BYTES = WIDTH * HEIGHT;

class CliConcurrency : public CliFixture {
  protected:
    // page<ID>.png: every pixel colour index ID, so that a raw export tells
    // each page by its bytes.
    std::string page(int id) {
        std::string name = "page" + std::to_string(id) + ".png";
        if (!fs::exists(path(name))) {
            IndexedImage image = makeFrame(WIDTH, HEIGHT, id);
            std::fill(image.pixels.begin(), image.pixels.end(), static_cast<uint8_t>(id));
            savePng(path(name), image);
        }
        return name;
    }
    // The pages of a raw export by their ids; empty when a page is not one of ours.
    static std::vector<int> ids(const std::string& raw) {
        std::vector<int> out;
        if (raw.size() % PAGE_BYTES != 0) return {};
        for (size_t at = 0; at < raw.size(); at += PAGE_BYTES) {
            if (raw.find_first_not_of(raw[at], at) < at + PAGE_BYTES) return {};
            out.push_back(static_cast<uint8_t>(raw[at]));
        }
        return out;
    }
    std::vector<int> pagesOf(const std::string& file) {
        FlicRun r = flic({"export", file, "--raw", "-o", "-"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return ids(r.out);
    }
    std::string makeFile(const std::vector<int>& pages) {
        std::vector<std::string> images = {"create", "anim.flc"};
        for (int id : pages) images.push_back(page(id));
        EXPECT_EQ(flic(images, dir).status, 0);
        return "anim.flc";
    }
};

TEST_F(CliConcurrency, EditsStartedTogetherAllLand) {
    std::vector<int> base(10);
    std::iota(base.begin(), base.end(), 1);
    makeFile(base);
    std::vector<Started> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(startFlic({"append", "anim.flc", page(20 + i)}, dir, std::to_string(i)));
    for (const auto& run : runs) {
        FlicRun r = finish(run);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::vector<int> pages = pagesOf("anim.flc");
    ASSERT_EQ(pages.size(), 18u);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), pages.begin()));
    std::sort(pages.begin() + 10, pages.end());
    EXPECT_EQ(std::vector<int>(pages.begin() + 10, pages.end()),
              (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27}));
}

// An edit of the model: append, insert, replace or delete, on page 1 or 2 so
// that it applies in any order.
struct ModelEdit {
    std::string kind;
    int32_t page = 0;
    int id = 0;
    std::vector<std::string> args(const std::string& file, const std::string& image) const {
        if (kind == "append") return {"append", file, image};
        if (kind == "delete") return {"delete", file, std::to_string(page)};
        return {kind, file, std::to_string(page), image};
    }
    void apply(std::vector<int>& pages) const {
        if (kind == "append") pages.push_back(id);
        if (kind == "insert") pages.insert(pages.begin() + page - 1, id);
        if (kind == "replace") pages[page - 1] = id;
        if (kind == "delete") pages.erase(pages.begin() + page - 1);
    }
};

TEST_F(CliConcurrency, EditsAndReadersAtOnceMatchAModel) {
    std::mt19937 random(20240611);
    std::vector<int> pages(10);
    std::iota(pages.begin(), pages.end(), 1);
    makeFile(pages);
    int nextId = 30;
    const char* kinds[] = {"append", "insert", "replace", "delete"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<ModelEdit> edits;
        std::vector<Started> editRuns, exportRuns, infoRuns;
        for (int i = 0; i < 6; ++i) {
            ModelEdit e{kinds[random() % 4], static_cast<int32_t>(1 + random() % 2), nextId++};
            edits.push_back(e);
            editRuns.push_back(
                startFlic(e.args("anim.flc", page(e.id)), dir, "edit" + std::to_string(i)));
            if (i % 2 == 0)
                exportRuns.push_back(startFlic({"export", "anim.flc", "--raw", "-o", "-"}, dir,
                                               "export" + std::to_string(i)));
            else
                infoRuns.push_back(
                    startFlic({"info", "--json", "anim.flc"}, dir, "info" + std::to_string(i)));
        }
        for (const auto& run : editRuns) {
            FlicRun r = finish(run);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        std::vector<std::vector<int>> seen;  // what each reader read
        std::vector<size_t> counted;         // the page counts info gave
        for (const auto& run : exportRuns) {
            FlicRun r = finish(run);
            EXPECT_EQ(r.status, 0) << r.err;
            seen.push_back(ids(r.out));
            EXPECT_FALSE(seen.back().empty())
                << "an export mixed versions or read a half-made file";
        }
        for (const auto& run : infoRuns) {
            FlicRun r = finish(run);
            EXPECT_EQ(r.status, 0) << r.err;
            size_t at = 0;
            counted.push_back(std::stoul(parseJson(r.out, at)["pages"]));
        }

        // Some order of the edits gives the file as it is now, and passes
        // through every version a reader saw on its way.
        std::vector<int> now = pagesOf("anim.flc");
        std::vector<size_t> order(edits.size());
        std::iota(order.begin(), order.end(), 0);
        bool explained = false;
        do {
            std::vector<std::vector<int>> versions = {pages};
            for (size_t i : order) {
                versions.push_back(versions.back());
                edits[i].apply(versions.back());
            }
            if (versions.back() != now) continue;
            auto isVersion = [&](const std::vector<int>& v) {
                return std::find(versions.begin(), versions.end(), v) != versions.end();
            };
            auto hasCount = [&](size_t n) {
                return std::any_of(versions.begin(), versions.end(),
                                   [&](const auto& v) { return v.size() == n; });
            };
            explained = std::all_of(seen.begin(), seen.end(), isVersion) &&
                        std::all_of(counted.begin(), counted.end(), hasCount);
        } while (!explained && std::next_permutation(order.begin(), order.end()));
        EXPECT_TRUE(explained)
            << "no order of the edits explains the file and what the readers saw";
        pages = now;
        for (const auto& name : listing(dir))
            EXPECT_EQ(name.find(".flic-"), std::string::npos) << name;
    }
}

// Readers that keep coming do not hold an edit off: with 8 readers looping
// over a file, an edit waits only for those that were reading when it
// asked, so the readers finish only a few reads each while it runs. Without
// that, the edit waits as long as the readers keep overlapping (for ever);
// the test then gives up on it after as many reads as would have been far
// too many. Counted in reads, not timed.
TEST_F(CliConcurrency, ReadersThatKeepComingDoNotStarveAnEdit) {
    constexpr int READERS = 8;
    constexpr int READS_EACH = 4;  // at most, while the edit runs
    std::vector<std::string> images = {"create", "big.flc"};
    for (int i = 0; i < 4; ++i) {
        savePng(path("f" + std::to_string(i) + ".png"), makeFrame(320, 240, i));
        for (int copies = 0; copies < 100; ++copies)
            images.push_back("f" + std::to_string(i) + ".png");
    }
    ASSERT_EQ(flic(images, dir).status, 0);
    // Each reader adds a line to its count file after every read.
    std::vector<pid_t> readers;
    for (int r = 0; r < READERS; ++r) {
        std::string loop = "cd " + quote(dir) + " && while [ ! -e stop ]; do " + tool() +
                           " export big.flc --all --raw -o /dev/null || exit 1; echo >> count" +
                           std::to_string(r) + "; done";
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        readers.push_back(pid);
    }
    auto reads = [&] {
        size_t total = 0;
        for (int r = 0; r < READERS; ++r) total += slurp(path("count" + std::to_string(r))).size();
        return total;
    };
    auto allReading = [&] {
        for (int r = 0; r < READERS; ++r)
            if (slurp(path("count" + std::to_string(r))).empty()) return false;
        return true;
    };
    for (int i = 0; i < 200000 && !allReading(); ++i) usleep(100);
    ASSERT_TRUE(allReading());

    const size_t before = reads();
    Started edit = startFlic({"set", "big.flc", "--delay", "50"}, dir, "set");
    const size_t limit = before + READERS * READS_EACH;
    int raw = 0;
    pid_t ended = 0;
    while ((ended = waitpid(edit.pid, &raw, WNOHANG)) == 0 && reads() <= limit) usleep(200);
    const size_t during = reads() - before;
    if (ended == 0) kill(edit.pid, SIGKILL);
    FlicRun r = finish(edit);
    if (ended != 0) r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    th::writeFile(path("stop"), {});
    for (pid_t pid : readers) waitpid(pid, nullptr, 0);
    EXPECT_NE(ended, 0) << "the edit still waits after " << during << " reads";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LE(during, static_cast<size_t>(READERS * READS_EACH));
    RecordProperty("reads_while_the_edit_ran", static_cast<int>(during));
    EXPECT_EQ(infoJson(dir, "big.flc")["delay_ms"], "50");
}

}  // namespace
