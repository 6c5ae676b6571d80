// Runs of the tool killed in the middle of an edit: the file is always the
// old version or the new one, and whatever a killed run leaves behind is
// gone after the next edit.
#include <gtest/gtest.h>
#include <signal.h>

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
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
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
        EXPECT_TRUE(now == old || now == edited) << "the file is neither the old nor the new version";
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

}  // namespace
