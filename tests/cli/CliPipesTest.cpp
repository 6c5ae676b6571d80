// Standard input and output as files: an animation piped into info, export,
// stamp and convert, a new animation written to standard output, PNG images
// streamed into create (as ffmpeg's image2pipe writes them), and streams
// that are not what they should be. Nothing is left in the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>

#include "CliHarness.h"
#include "FlicBuilder.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

class CliPipes : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        fs::create_directory(path("tmp"));
    }
    // Runs with the temporary folder inside the test's own.
    FlicRun fed(const std::string& feed, const std::vector<std::string>& args) {
        return flicFed(feed, args, dir, "TMPDIR=" + quote(path("tmp")));
    }
    // The tool's temporary files there (a wrapper such as valgrind may keep files of its own).
    std::vector<std::string> temps() {
        std::vector<std::string> names;
        for (const auto& name : listing(path("tmp")))
            if (name.rfind(".flic", 0) == 0) names.push_back(name);
        return names;
    }
    void expectNoTemporaryFiles() { EXPECT_EQ(temps(), std::vector<std::string>{}); }
};

TEST_F(CliPipes, AnAnimationFromStandardInputIsReadAsTheFileItself) {
    auto sources = makeAnimation(3);
    const std::string bytes = std::to_string(fs::file_size(path("anim.flc")));

    FlicRun info = fed("cat anim.flc", {"info", "-"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "standard input: FLC, 32x24, depth 8, 3 pages, delay 70 ms, stamp 32x24, " +
                            bytes + " bytes\n");
    FlicRun json = fed("cat anim.flc", {"info", "--json", "anim.flc", "-"});
    ASSERT_EQ(json.status, 0) << json.err;
    size_t at = 0;
    Json first = parseJson(json.out, at);
    Json second = parseJson(json.out, at);
    EXPECT_EQ(second["file"], "-");
    second["file"] = first["file"];
    EXPECT_EQ(second, first);

    FlicRun exported = fed("cat anim.flc", {"export", "-"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    for (int i = 0; i < 3; ++i)
        expectSamePage(path("stdin-00" + std::to_string(i + 1) + ".png"), path(sources[i]));
    FlicRun one = fed("cat anim.flc", {"export", "-", "--page", "2", "-o", "-"});
    ASSERT_EQ(one.status, 0) << one.err;
    th::writeFile(path("two.png"), fb::Bytes(one.out.begin(), one.out.end()));
    expectSamePage(path("two.png"), path(sources[1]));

    ASSERT_EQ(flic({"stamp", "anim.flc"}, dir).status, 0);
    ASSERT_EQ(fed("cat anim.flc", {"stamp", "-"}).status, 0);
    EXPECT_EQ(th::readFile(path("stdin-stamp.png")), th::readFile(path("anim-stamp.png")));

    ASSERT_EQ(flic({"convert", "anim.flc", "file.gif"}, dir).status, 0);
    FlicRun gif = fed("cat anim.flc", {"convert", "-", "piped.gif"});
    ASSERT_EQ(gif.status, 0) << gif.err;
    EXPECT_EQ(th::readFile(path("piped.gif")), th::readFile(path("file.gif")));
    ASSERT_EQ(flic({"convert", "file.gif", "file.flc"}, dir).status, 0);
    FlicRun back = fed("cat piped.gif", {"convert", "-", "piped.flc"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(th::readFile(path("piped.flc")), th::readFile(path("file.flc")));
    expectNoTemporaryFiles();
}

TEST_F(CliPipes, CreateWritesToStandardOutputAndReadsAStreamOfPngs) {
    auto sources = makeAnimation(3);
    FlicRun out = flic({"create", "-", sources[0], sources[1], sources[2]}, dir,
                       "TMPDIR=" + quote(path("tmp")));
    ASSERT_EQ(out.status, 0) << out.err;
    th::writeFile(path("out.flc"), fb::Bytes(out.out.begin(), out.out.end()));
    EXPECT_EQ(th::readFile(path("out.flc")), th::readFile(path("anim.flc")));
    // Appended to what the file held (a shell's >>).
    th::writeFile(path("log"), fb::Bytes{'x'});
    ASSERT_EQ(flic({"create", "one.flc", sources[0]}, dir).status, 0);
    ASSERT_EQ(runShell("cd " + quote(dir) + " && " + tool() + " create - " + sources[0] + " >>log"),
              0);
    EXPECT_EQ(th::readFile(path("log")), fb::cat({{'x'}, th::readFile(path("one.flc"))}));

    FlicRun streamed =
        fed("cat " + sources[0] + " " + sources[1] + " " + sources[2], {"create", "s.flc", "-"});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(th::readFile(path("s.flc")), th::readFile(path("anim.flc")));
    // Beside named images, in their place; append and insert take a stream too.
    FlicRun mixed = fed("cat " + sources[1] + " " + sources[2],
                        {"create", "m.flc", sources[0], "-", sources[0]});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    expectPages("m.flc", {sources[0], sources[1], sources[2], sources[0]});
    ASSERT_EQ(fed("cat " + sources[2] + " " + sources[1], {"insert", "m.flc", "2", "-"}).status, 0);
    ASSERT_EQ(fed("cat " + sources[0], {"append", "m.flc", "-"}).status, 0);
    expectPages("m.flc", {sources[0], sources[2], sources[1], sources[1], sources[2], sources[0],
                          sources[0]});
    // Both ends at once.
    FlicRun both = fed("cat " + sources[0] + " " + sources[1], {"create", "-", "-"});
    ASSERT_EQ(both.status, 0) << both.err;
    th::writeFile(path("both.flc"), fb::Bytes(both.out.begin(), both.out.end()));
    expectPages("both.flc", {sources[0], sources[1]});
    expectNoTemporaryFiles();
}

TEST_F(CliPipes, FramesPipedFromFfmpegBecomePages) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
    makeAnimation(4);
    // The ring frame would come out as a fifth frame.
    FlicRun r = fed("ffmpeg -loglevel error -i anim.flc -frames:v 4 -f image2pipe -c:v png -",
                    {"create", "piped.flc", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directory(path("mine"));
    fs::create_directory(path("piped"));
    ASSERT_EQ(flic({"export", "anim.flc", "-o", "mine/%d.png"}, dir).status, 0);
    ASSERT_EQ(flic({"export", "piped.flc", "-o", "piped/%d.png"}, dir).status, 0);
    ASSERT_EQ(listing(path("piped")).size(), 4u);
    for (int i = 1; i <= 4; ++i) {
        std::string name = std::to_string(i) + ".png";
        EXPECT_EQ(colours(loadPng(path("piped/" + name))).rgb,
                  colours(loadPng(path("mine/" + name))).rgb)
            << name;
    }
}

TEST_F(CliPipes, StreamsThatAreNotWhatTheyShouldBeAreRefusedAndLeaveNothing) {
    auto sources = makeAnimation(2);
    const auto before = th::readFile(path("anim.flc"));
    const size_t png = fs::file_size(path(sources[0]));
    struct Case {
        std::string feed;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"true",
         {"info", "-"},
         1,
         "flic: standard input: not a FLIC file: it has 0 bytes, fewer than the 128 of a FLIC "
         "header [header-short]\n"},
        {"cat " + sources[0],
         {"export", "-"},
         1,
         "flic: standard input: not a FLIC file: it is a PNG image [header-type]\n"},
        {"cat anim.flc",
         {"info", "-", "-"},
         2,
         "flic: standard input (-) can be read only once\nTry 'flic info --help'.\n"},
        {"true", {"create", "new.flc", "-"}, 1, "flic: standard input: holds no PNG image\n"},
        {"head -c 20 " + sources[0],
         {"create", "new.flc", "-"},
         1,
         "flic: standard input: ends inside image 1\n"},
        {"cat " + sources[0] + " " + sources[1] + " | head -c " + std::to_string(png + 30),
         {"create", "new.flc", "-"},
         1,
         "flic: standard input: ends inside image 2\n"},
        {"cat " + sources[0] + "; echo trailing words",
         {"append", "anim.flc", "-"},
         1,
         "flic: standard input: image 2 is not a PNG image (the stream must hold PNG images one "
         "after another)\n"},
        {"cat anim.flc",
         {"create", "new.flc", "-"},
         1,
         "flic: standard input: image 1 is not a PNG image (the stream must hold PNG images one "
         "after another)\n"},
        {"cat " + sources[0] + " " + sources[1],
         {"replace", "anim.flc", "1", "-"},
         1,
         "flic: standard input: holds 2 images; replace takes one\n"},
        {"cat " + sources[0],
         {"create", "new.flc", "-", "-"},
         2,
         "flic: standard input (-) can be read only once\nTry 'flic create --help'.\n"},
    };
    for (const auto& c : cases) {
        FlicRun r = fed(c.feed, c.args);
        EXPECT_EQ(r.status, c.status) << c.feed << " | " << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << c.feed << " | " << testing::PrintToString(c.args);
    }
    EXPECT_EQ(th::readFile(path("anim.flc")), before);
    EXPECT_FALSE(fs::exists(path("new.flc")));
    expectNoTemporaryFiles();
}

// A stream that does not start as an animation is read no further than a
// header's worth: run with a limit on the size of the files it may write,
// far below the stream's, each command says what it says of a file of the
// same bytes given by its name.
TEST_F(CliPipes, AStreamThatIsNoAnimationIsNotCopiedOn) {
    th::writeFile(path("zeros.bin"), fb::Bytes(4096, 0));
    auto named = [](std::string text) {
        for (size_t at; (at = text.find("zeros.bin")) != std::string::npos;)
            text.replace(at, 9, "standard input");
        return text;
    };
    const std::vector<std::vector<std::string>> commands = {
        {"info", "-"},  {"export", "-", "--raw", "-o", "-"}, {"stamp", "-", "-o", "s.png"},
        {"check", "-"}, {"convert", "-", "out.gif"},         {"convert", "-", "out.flc"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> byName = args;
        byName[1] = "zeros.bin";
        FlicRun file = flic(byName, dir);
        FlicRun stream = flicFed("head -c 16M /dev/zero", args, dir, "TMPDIR=" + quote(path("tmp")),
                                 "prlimit --fsize=1048576");
        EXPECT_EQ(file.status, 1);
        EXPECT_EQ(stream.status, file.status);
        EXPECT_EQ(stream.out, named(file.out));
        EXPECT_EQ(stream.err, named(file.err));
    }
    expectNoTemporaryFiles();
}

// The copy of standard input that the tool `pid` holds in the temporary
// folder: its /proc entry, or "" while there is none.
std::string heldCopy(pid_t pid, const std::string& folder) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind(folder + "/", 0) == 0) return entry.path().string();
    }
    return "";
}

// A run stopped while it reads its standard input leaves no copy behind: the
// copy has no name, or (on a file system without unnamed files) one that an
// interrupted run removes, and that the next run removes after a killed one.
TEST_F(CliPipes, AnInterruptedReadOfStandardInputLeavesNoCopy) {
    makeAnimation(2);
    auto half = th::readFile(path("anim.flc"));
    half.resize(half.size() / 2);
    fs::create_directory(path("tmp"));
    const std::string folder = fs::canonical(path("tmp")).string();
    for (bool named : {false, true}) {
        for (int signal : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " copy, signal " +
                         std::to_string(signal));
            std::string env =
                "TMPDIR=" + quote(folder) + (named ? " FLIC_DEBUG_NAMED_TEMPS=1" : "");
            int feed[2];
            ASSERT_EQ(pipe(feed), 0);
            std::string command =
                "cd " + quote(dir) + " && " + env + " exec " + tool() + " info - >/dev/null 2>&1";
            pid_t pid = fork();
            if (pid == 0) {
                dup2(feed[0], STDIN_FILENO);
                close(feed[0]);
                close(feed[1]);
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(feed[0]);
            ASSERT_EQ(write(feed[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
            // The copy is there while the stream is open; the tool waits for the rest.
            std::string copy;
            for (int i = 0; i < 20000 && (copy = heldCopy(pid, folder)).empty(); ++i) usleep(500);
            ASSERT_NE(copy, "");
            struct stat held {};
            ASSERT_EQ(stat(copy.c_str(), &held), 0);
            EXPECT_EQ(held.st_mode & 0777, 0600u) << "the copy is the user's alone";
            EXPECT_EQ(temps().size(), named ? 1u : 0u);
            kill(pid, signal);
            int status = 0;
            waitpid(pid, &status, 0);
            close(feed[1]);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
            if (named && signal == SIGKILL) {
                EXPECT_EQ(temps().size(), 1u) << "a killed run cannot remove its copy";
                FlicRun next = flicFed("cat anim.flc", {"info", "-"}, dir, env);
                EXPECT_EQ(next.status, 0) << next.err;
            }
            expectNoTemporaryFiles();
        }
    }
}

}  // namespace
