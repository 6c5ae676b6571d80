// Where the tool's output goes: a regular file is replaced whole, a link is
// written through, a device or FIFO is written into, and nothing is ever
// written over one of the command's inputs or over a file create should not
// replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "CliHarness.h"
#include "FlicBuilder.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

class CliOutputTargets : public CliFixture {};

// Reads a FIFO to its end on a thread of its own; done() unblocks it should
// no writer ever come.
struct FifoReader {
    std::string path;
    std::string got;
    std::thread thread;
    explicit FifoReader(const std::string& p) : path(p), thread([this] { got = slurp(path); }) {}
    void done() {
        int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
        thread.join();
    }
};

struct stat statusOf(const std::string& path) {
    struct stat s {};
    lstat(path.c_str(), &s);
    return s;
}

TEST_F(CliOutputTargets, EveryKindOfTargetGetsTheOutputTheRightWay) {
    auto sources = makeSources(2);
    create("anim.flc", sources);
    const auto animation = th::readFile(path("anim.flc"));
    const auto image = th::readFile(path(sources[0]));
    const bool root = geteuid() == 0;

    struct Command {
        const char* name;
        std::vector<std::string> before;  // arguments before the target
        std::vector<std::string> after;   // and after it
        std::string input;                // the input a target may be
    };
    const std::vector<Command> commands = {
        {"export --page", {"export", "anim.flc", "--page", "2", "-o"}, {}, "anim.flc"},
        {"export --raw", {"export", "anim.flc", "--raw", "-o"}, {}, "anim.flc"},
        {"stamp", {"stamp", "anim.flc", "-o"}, {}, "anim.flc"},
        {"create", {"create"}, {sources[0], sources[1], "--force"}, sources[0]},
    };
    enum Kind { NEW, REGULAR, SYMLINK, DANGLING, FIFO, DEVICE, INPUT, HARD_LINK, FOLDER };
    const char* kindNames[] = {"new", "regular", "symlink", "dangling symlink", "FIFO", "device",
                               "same as input", "hard link", "folder"};

    for (const auto& c : commands) {
        auto run = [&](const std::string& target) {
            std::vector<std::string> args = c.before;
            args.push_back(target);
            args.insert(args.end(), c.after.begin(), c.after.end());
            return flic(args, dir);
        };
        ASSERT_EQ(run("ref.out").status, 0) << c.name;
        const auto expected = th::readFile(path("ref.out"));
        ASSERT_FALSE(expected.empty());
        for (int kind = NEW; kind <= FOLDER; ++kind) {
            SCOPED_TRACE(std::string(c.name) + " into a " + kindNames[kind]);
            if (kind == DEVICE && !root) continue;  // mknod needs root; the other kinds still run
            for (const char* name : {"t.out", "made.out", "second.out", "t.fifo", "t.dev"}) fs::remove_all(path(name));
            std::string target = "t.out";
            std::optional<FifoReader> reader;
            if (kind == REGULAR || kind == SYMLINK || kind == HARD_LINK) {
                th::writeFile(path("t.out"), {'o', 'l', 'd'});
                chmod(path("t.out").c_str(), 0640);
                setxattr(path("t.out").c_str(), "user.kept", "yes", 3, 0);
            }
            if (kind == SYMLINK || kind == DANGLING) {
                fs::create_symlink(kind == SYMLINK ? "t.out" : "made.out", path("link.out"));
                target = "link.out";
            }
            if (kind == HARD_LINK) fs::create_hard_link(path("t.out"), path("second.out"));
            if (kind == FIFO) {
                ASSERT_EQ(mkfifo(path("t.fifo").c_str(), 0600), 0);
                target = "t.fifo";
                reader.emplace(path(target));
            }
            if (kind == DEVICE) {
                ASSERT_EQ(mknod(path("t.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // a null device
                target = "t.dev";
            }
            if (kind == INPUT) target = c.input;
            if (kind == FOLDER) fs::create_directory(path("t.out"));

            FlicRun r = run(target);
            if (reader) reader->done();
            bool refused = kind == INPUT || kind == HARD_LINK || kind == FOLDER;
            EXPECT_EQ(r.status, refused ? 1 : 0) << r.err;
            switch (kind) {
                case NEW: EXPECT_EQ(th::readFile(path("t.out")), expected); break;
                case REGULAR: {
                    EXPECT_EQ(th::readFile(path("t.out")), expected);
                    EXPECT_EQ(statusOf(path("t.out")).st_mode & 07777, 0640u) << "the mode follows the file";
                    char value[8] = {};
                    EXPECT_EQ(getxattr(path("t.out").c_str(), "user.kept", value, sizeof value), 3);
                    break;
                }
                case SYMLINK:
                    EXPECT_TRUE(fs::is_symlink(path("link.out")));
                    EXPECT_EQ(th::readFile(path("t.out")), expected);
                    break;
                case DANGLING:
                    EXPECT_TRUE(fs::is_symlink(path("link.out")));
                    EXPECT_EQ(th::readFile(path("made.out")), expected);
                    break;
                case FIFO:
                    EXPECT_TRUE(S_ISFIFO(statusOf(path("t.fifo")).st_mode));
                    EXPECT_EQ(reader->got, std::string(expected.begin(), expected.end()));
                    break;
                case DEVICE:
                    EXPECT_TRUE(S_ISCHR(statusOf(path("t.dev")).st_mode));
                    EXPECT_EQ(statusOf(path("t.dev")).st_rdev, makedev(1, 3));
                    break;
                case INPUT:
                    EXPECT_EQ(r.err, "flic: " + target + ": is an input of this command; refusing to write over it\n");
                    EXPECT_EQ(th::readFile(path("anim.flc")), animation);
                    EXPECT_EQ(th::readFile(path(sources[0])), image);
                    break;
                case HARD_LINK:
                    EXPECT_NE(r.err.find("has 2 names (hard links)"), std::string::npos) << r.err;
                    EXPECT_EQ(th::readFile(path("t.out")), (fb::Bytes{'o', 'l', 'd'}));
                    break;
                case FOLDER: EXPECT_EQ(r.err, "flic: t.out: is a folder\n"); break;
            }
            fs::remove(path("link.out"));
            for (const auto& name : listing(dir)) EXPECT_EQ(name.find(".flic-"), std::string::npos) << name;
        }
    }
}

TEST_F(CliOutputTargets, CreateReplacesOnlyAnimationsAndEmptyFilesUnlessForced) {
    auto sources = makeSources(2);
    create("anim.flc", sources);
    th::writeFile(path("empty.flc"), {});
    const auto keep = th::readFile(path(sources[1]));

    // The operands swapped by mistake: the picture is kept.
    FlicRun swapped = flic({"create", sources[1], sources[0]}, dir);
    EXPECT_EQ(swapped.status, 1);
    EXPECT_EQ(swapped.err, "flic: " + sources[1] + ": is not a FLIC file; refusing to overwrite it (--force overwrites it)\n");
    EXPECT_EQ(th::readFile(path(sources[1])), keep);

    for (const char* target : {"anim.flc", "empty.flc"}) {
        FlicRun r = flic({"create", target, sources[1]}, dir);
        EXPECT_EQ(r.status, 0) << target << ": " << r.err;
        EXPECT_EQ(infoJson(dir, target)["pages"], "1") << target;
    }
    ASSERT_EQ(flic({"create", sources[1], sources[0], "--force"}, dir).status, 0);
    EXPECT_EQ(infoJson(dir, sources[1])["format"], "FLC");
}

TEST_F(CliOutputTargets, DefaultPageNamesSortInPageOrder) {
    // 1005 pages of 2 x 2: page 1 a copy chunk, the others unchanged frames.
    fb::FlicFile file;
    file.fields.width = 2;
    file.fields.height = 2;
    file.frames.push_back(fb::frame({fb::color256(fb::testPalette()), fb::chunk(16, fb::Bytes{1, 2, 3, 4})}));
    for (int i = 1; i < 1005; ++i) file.frames.push_back(fb::frame({}));
    th::writeFile(path("long.flc"), file.bytes());
    fs::create_directory(path("pages"));
    FlicRun r = flic({"export", "../long.flc"}, path("pages"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto names = listing(path("pages"));  // sorted as a shell's NAME-*.png sorts them
    ASSERT_EQ(names.size(), 1005u);
    for (size_t i = 0; i < names.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "long-%04d.png", static_cast<int>(i + 1));
        ASSERT_EQ(names[i], expected);
    }
    // One page gets the name --all gives it.
    ASSERT_EQ(flic({"export", "long.flc", "--page", "7"}, dir).status, 0);
    EXPECT_TRUE(fs::exists(path("long-0007.png")));
}

}  // namespace
