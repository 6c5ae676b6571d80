// Runs of the tool killed in the middle of an edit: the file is always the
// old version or the new one, and whatever a killed run leaves behind is
// gone after the next edit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "CliHarness.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

class CliKill : public CliFixture {
  protected:
    std::vector<std::string> temps() const {
        std::vector<std::string> found;
        for (const auto& name : listing(dir))
            if (name.rfind(".anim.flc.flic-", 0) == 0) found.push_back(name);
        return found;
    }
};

TEST_F(CliKill, AKilledEditLeavesTheOldOrTheNewFile) {
    // A file large enough that an insert before page 1, which rewrites it
    // all, takes a while.
    auto sources = makeSources(3);
    std::vector<std::string> args = {"create", "base.flc"};
    for (int i = 0; i < 120; ++i) args.push_back(sources[static_cast<size_t>(i) % sources.size()]);
    ASSERT_EQ(flic(args, dir).status, 0);
    const auto old = th::readFile(path("base.flc"));
    fs::copy_file(path("base.flc"), path("anim.flc"));
    const std::vector<std::string> edit = {"insert", "anim.flc", "1", sources[1]};
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(flic(edit, dir).status, 0);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    const auto edited = th::readFile(path("anim.flc"));
    ASSERT_NE(edited, old);

    std::mt19937 random(77);
    const int signals[] = {SIGKILL, SIGTERM, SIGINT};
    int interrupted = 0;
    for (int round = 0; round < 30; ++round) {
        fs::copy_file(path("base.flc"), path("anim.flc"), fs::copy_options::overwrite_existing);
        int signal = signals[random() % 3];
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal));
        Started run = startFlic(edit, dir, "killed");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (took.count() + 1)));
        kill(run.pid, signal);
        int endedBy = 0;
        FlicRun r = finish(run, &endedBy);
        if (endedBy != 0) ++interrupted;
        EXPECT_TRUE(r.status == 0 || endedBy == signal) << r.status << " " << r.err;
        auto now = th::readFile(path("anim.flc"));
        EXPECT_TRUE(now == old || now == edited)
            << "the file is neither the old nor the new version";
        if (signal != SIGKILL) {
            EXPECT_EQ(temps(), std::vector<std::string>{}) << "an interrupted run cleans up";
        }
        // The next edit removes what a killed run left.
        FlicRun next = flic({"append", "anim.flc", sources[0]}, dir);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(temps(), std::vector<std::string>{});
    }
    RecordProperty("interrupted_runs", interrupted);
}

// Every writing command killed at each step of its write (stopped there by
// the test build, then SIGKILLed): its target is the old file or none, never
// a part of a new one; an unnamed temporary file leaves nothing behind (but
// in the instant it has its name before the rename), and what a named one
// leaves is removed by the next run that writes the same name.
TEST_F(CliKill, EveryWritingCommandKilledAtEveryStepLeavesTheOldFileAndNoTemporaryFile) {
    auto sources = makeSources(2);
    create("base.flc", {sources[0], sources[1], sources[0]}, {"--raw-pages"});
    const auto base = th::readFile(path("base.flc"));
    struct Writing {
        std::vector<std::string> args;  // the same run writes the same name again
        std::string target;
        bool edit;  // the target is FILE itself; otherwise it is made new, or with -y replaced
    };
    const std::vector<Writing> writings = {
        {{"create", "out.flc", sources[0], sources[1], "-y"}, "out.flc", false},
        {{"append", "anim.flc", sources[0]}, "anim.flc", true},
        {{"insert", "anim.flc", "1", sources[1]}, "anim.flc", true},
        {{"replace", "anim.flc", "1", sources[1]}, "anim.flc", true},
        {{"delete", "anim.flc", "2"}, "anim.flc", true},
        {{"set", "anim.flc", "--delay", "50"}, "anim.flc", true},
        {{"optimize", "anim.flc"}, "anim.flc", true},
        {{"optimize", "anim.flc", "-o", "out.flc", "-y"}, "out.flc", false},
        {{"convert", "anim.flc", "out.gif", "-y"}, "out.gif", false},
        {{"export", "anim.flc", "-o", "out%d.png", "-y"}, "out2.png", false},
        {{"stamp", "anim.flc", "-o", "out.png", "-y"}, "out.png", false},
        {{"concat", "out.flc", "anim.flc", "anim.flc", "-y"}, "out.flc", false},
        {{"montage", "anim.flc", "-o", "out.png", "-y"}, "out.png", false},
    };
    auto leftovers = [&] {
        std::vector<std::string> found;
        for (const auto& name : listing(dir))
            if (name.find(".flic-") != std::string::npos) found.push_back(name);
        return found;
    };
    for (const auto& w : writings) {
        for (bool named : {false, true}) {
            for (const char* stop : {"made:1", "saved:1", "written:1", "named:1"}) {
                SCOPED_TRACE(testing::PrintToString(w.args) + (named ? ", named" : "") +
                             ", killed at " + stop);
                th::writeFile(path("anim.flc"), base);
                for (const char* old : {"out.flc", "out.gif", "out2.png", "out.png"})
                    th::writeFile(path(old), {'o', 'l', 'd'});
                const auto before = th::readFile(path(w.target));
                std::string env = std::string("FLIC_DEBUG_STOP=") + stop;
                if (named) env += " FLIC_DEBUG_NAMED_TEMPS=1";
                Started run = startFlic(w.args, dir, "killed", env);
                int raw = 0;
                while (waitpid(run.pid, &raw, WUNTRACED) < 0 && errno == EINTR) {
                }
                if (WIFSTOPPED(raw)) kill(run.pid, SIGKILL);
                int endedBy = 0;
                FlicRun r = WIFSTOPPED(raw) ? finish(run, &endedBy) : FlicRun{};
                if (!WIFSTOPPED(raw)) {
                    // The step is not one of this command's: it ran to its end.
                    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
                    fs::remove(run.outPath);
                    fs::remove(run.errPath);
                    continue;
                }
                EXPECT_EQ(endedBy, SIGKILL) << r.err;
                const auto killed = th::readFile(path(w.target));
                if (!named && std::string(stop) != "named:1") {
                    EXPECT_EQ(leftovers(), (std::vector<std::string>{}))
                        << "an unnamed file leaves nothing";
                }
                FlicRun next = flic(w.args, dir, named ? "FLIC_DEBUG_NAMED_TEMPS=1" : "");
                EXPECT_EQ(next.status, 0) << next.err;
                // Old or new (a page of an export may be done before the one killed), never a mix.
                if (!w.edit) {
                    EXPECT_TRUE(killed == before || killed == th::readFile(path(w.target)));
                } else {
                    EXPECT_EQ(killed, before) << "the old file is there";
                }
                EXPECT_EQ(leftovers(), (std::vector<std::string>{}))
                    << "the next run removes what the killed one left";
            }
        }
    }
}

}  // namespace
