// The tool's memory follows the size of a page, not what else the file or
// the machine holds: the commands that rewrite, extend, check and convert
// a file of one large page (a few hundred bytes on disk) stay within about
// three pages of resident memory, whatever the number of threads; a file of
// several rewritten takes one page more (the page read, the one written and
// the one before it, the host's copy of the page).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "FlicBuilder.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

constexpr int32_t SIDE = 6000;
constexpr uint64_t PAGE = uint64_t{SIDE} * SIDE;

// The peak resident memory of one run of `command`, in bytes: the run is the
// only one a child process of its own waits for, so that the child's view of
// its children's usage is that run's.
uint64_t peakResident(const std::string& command) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 0;
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        int status = std::system(command.c_str());
        struct rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        uint64_t bytes = WIFEXITED(status) && WEXITSTATUS(status) == 0
                             ? static_cast<uint64_t>(usage.ru_maxrss) * 1024
                             : 0;
        ssize_t written = write(pipeFds[1], &bytes, sizeof bytes);
        _exit(written == sizeof bytes ? 0 : 1);
    }
    close(pipeFds[1]);
    uint64_t bytes = 0;
    if (read(pipeFds[0], &bytes, sizeof bytes) != sizeof bytes) bytes = 0;
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return bytes;
}

class CliMemory : public CliFixture {
  protected:
    std::string run(const std::vector<std::string>& args) {
        std::string command = "cd " + quote(dir) + " && " + tool();
        for (const auto& a : args) command += " " + quote(a);
        return command + " >/dev/null 2>&1";
    }
};

TEST_F(CliMemory, ALargePageTakesAboutThreePages) {
    if (!toolRunsBare()) GTEST_SKIP() << "resident memory is the tool's only when it runs bare";
    // One black page and an empty ring frame; three pages, the two after the
    // first a change of one line each.
    fb::FlicFile f;
    f.fields.width = SIDE;
    f.fields.height = SIDE;
    f.frames = {fb::frame({fb::chunk(13, {})}), fb::frame({})};
    f.ringFrame = true;
    th::writeFile(path("big.flc"), f.bytes());
    const fb::Bytes line = {1, 0, 1, 0, 0, 1, 5, 5};  // one line, one packet: a word of 5s
    f.frames = {fb::frame({fb::chunk(13, {})}), fb::frame({fb::chunk(7, line)}),
                fb::frame({fb::chunk(7, line)}), fb::frame({})};
    th::writeFile(path("big3.flc"), f.bytes());
    savePng(path("small.png"), makeFrame(16, 16, 3));
    th::writeFile(path("tiny.flc"), fb::FlicFile{.fields = {.width = 2, .height = 2},
                                                 .frames = {fb::frame({fb::chunk(13, {})})}}
                                        .bytes());
    // Each command against the same command on a file of a tiny page: what
    // the large page adds.
    struct Run {
        std::vector<std::string> args;
        std::string big;
        double pages;
    };
    const Run runs[] = {
        {{"check", "IN"}, "big.flc", 3.2},
        {{"optimize", "IN", "-o", "copy.flc"}, "big.flc", 3.2},
        {{"optimize", "EDITED"}, "big.flc", 3.2},
        {{"append", "EDITED", "small.png"}, "big.flc", 3.2},
        {{"convert", "IN", "out.gif"}, "big.flc", 3.2},
        {{"optimize", "IN", "-o", "copy.flc"}, "big3.flc", 4.2},
    };
    auto peakOf = [&](std::vector<std::string> args, const std::string& in) {
        th::writeFile(path("edited.flc"), th::readFile(path(in)));
        for (std::string& a : args) a = a == "IN" ? in : a == "EDITED" ? "edited.flc" : a;
        fs::remove(path("copy.flc"));
        fs::remove(path("out.gif"));
        return peakResident(run(args));
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(testing::PrintToString(r.args) + " of " + r.big);
        uint64_t base = peakOf(r.args, "tiny.flc");
        uint64_t peak = peakOf(r.args, r.big);
        ASSERT_GT(base, 0u);
        ASSERT_GT(peak, base);
        double pages = static_cast<double>(peak - base) / static_cast<double>(PAGE);
        EXPECT_LE(pages, r.pages) << "it held " << pages << " pages";
    }
}

}  // namespace
