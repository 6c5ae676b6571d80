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

// Runs the command-line tool against targets prepared in the fixture's folder, then checks exit
// status, exact messages and what is on disk afterwards. The first test crosses four commands with
// nine kinds of target and compares the result with a reference output of the same command. The
// others cover the refusal to replace without force, output that cannot be delivered, and the
// default names of exported pages. Two helpers serve the first test: a threaded FIFO reader, which
// must be running before the tool opens the FIFO, and a status call that looks at a link itself.
class CliOutputTargets : public CliFixture {};

// Reads a FIFO to its end on a thread of its own; done() unblocks it should
// no writer ever come.
struct FifoReader {
    // The order of these members matters: they are constructed as declared, so path and got exist
    // before the thread that reads one and assigns the other starts. The thread also holds this
    // object's address, so the reader has to stay where it was built.
    std::string path;
    std::string got;
    std::thread thread;
    explicit FifoReader(const std::string& p) : path(p), thread([this] { got = slurp(path); }) {}
    // Must be called once before the reader is destroyed, since destroying a thread that is still
    // joinable ends the process. got may be read only after it returns, because the join is what
    // orders the thread's assignment before that read.
    void done() {
        // Opening for writing releases a reader still blocked in its own open, and the close then
        // gives it end of file. With O_NONBLOCK the open fails instead of hanging when the reader
        // has already finished and nobody holds the FIFO open.
        int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
        thread.join();
    }
};

// Uses lstat, so a link is reported as a link and not as what it points to. If the path is
// missing, the zeroed struct comes back, and its mode matches no file type.
struct stat statusOf(const std::string& path) {
    struct stat s {};
    lstat(path.c_str(), &s);
    return s;
}

// For each command a forced run into ref.out gives the expected bytes; then each kind of target is
// set up, written to and checked. The comparison therefore relies on a command giving the same
// bytes for the same input on every run.
TEST_F(CliOutputTargets, EveryKindOfTargetGetsTheOutputTheRightWay) {
    auto sources = makeAnimation(2);
    // Both possible inputs are copied up front, so the INPUT case can show that a refused run left
    // them unchanged.
    const auto animation = th::readFile(path("anim.flc"));
    const auto image = th::readFile(path(sources[0]));
    const bool root = geteuid() == 0;

    struct Command {
        const char* name;
        std::vector<std::string> before;  // arguments before the target
        std::vector<std::string> after;   // and after it
        std::string input;                // the input a target may be
    };
    // The target goes between the two argument lists because create takes it before its images,
    // while the other commands take it last, after -o.
    const std::vector<Command> commands = {
        {"export --page", {"export", "anim.flc", "--page", "2", "-o"}, {}, "anim.flc"},
        {"export --raw", {"export", "anim.flc", "--raw", "-o"}, {}, "anim.flc"},
        {"stamp", {"stamp", "anim.flc", "-o"}, {}, "anim.flc"},
        {"create", {"create"}, {sources[0], sources[1]}, sources[0]},
    };
    // The order must match kindNames, which is indexed by these values, and FOLDER must stay last
    // because it bounds the loop below.
    enum Kind { NEW, REGULAR, SYMLINK, DANGLING, FIFO, DEVICE, INPUT, HARD_LINK, FOLDER };
    const char* kindNames[] = {"new",   "regular", "symlink",       "dangling symlink",
                               "FIFO",  "device",  "same as input", "hard link",
                               "folder"};

    for (const auto& c : commands) {
        auto run = [&](const std::string& target, bool force = false) {
            std::vector<std::string> args = c.before;
            args.push_back(target);
            args.insert(args.end(), c.after.begin(), c.after.end());
            if (force) args.push_back("--force");
            return flic(args, dir);
        };
        // Forced, because from the second command on ref.out is still there from the one before.
        ASSERT_EQ(run("ref.out", true).status, 0) << c.name;
        const auto expected = th::readFile(path("ref.out"));
        ASSERT_FALSE(expected.empty());
        for (int kind = NEW; kind <= FOLDER; ++kind) {
            SCOPED_TRACE(std::string(c.name) + " into a " + kindNames[kind]);
            if (kind == DEVICE && !root) continue;  // mknod needs root; the other kinds still run
            // remove_all and not remove, since t.out may be a folder left by the FOLDER round.
            // Each kind must start without its target, or NEW would meet an existing file.
            for (const char* name : {"t.out", "made.out", "second.out", "t.fifo", "t.dev"})
                fs::remove_all(path(name));
            std::string target = "t.out";
            std::optional<FifoReader> reader;
            if (kind == REGULAR || kind == SYMLINK || kind == HARD_LINK) {
                th::writeFile(path("t.out"), {'o', 'l', 'd'});
                // An unusual mode and an extended attribute mark the old file, so the REGULAR case
                // can tell whether a replacement carries both over.
                chmod(path("t.out").c_str(), 0640);
                setxattr(path("t.out").c_str(), "user.kept", "yes", 3, 0);
            }
            if (kind == SYMLINK || kind == DANGLING) {
                // Both links are relative and so resolve inside the test's folder: one leads to
                // the old t.out, the other to made.out, which does not exist yet.
                fs::create_symlink(kind == SYMLINK ? "t.out" : "made.out", path("link.out"));
                target = "link.out";
            }
            if (kind == HARD_LINK) fs::create_hard_link(path("t.out"), path("second.out"));
            if (kind == FIFO) {
                ASSERT_EQ(mkfifo(path("t.fifo").c_str(), 0600), 0);
                target = "t.fifo";
                // Started before the tool runs, because opening a FIFO for writing normally blocks
                // until a reader has it open. emplace builds the reader in place, as its thread
                // keeps a pointer to it.
                reader.emplace(path(target));
            }
            if (kind == DEVICE) {
                ASSERT_EQ(mknod(path("t.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)),
                          0);  // a null device
                target = "t.dev";
            }
            if (kind == INPUT) target = c.input;
            if (kind == FOLDER) fs::create_directory(path("t.out"));

            // An existing file, reached or not through a link, is replaced only with --force.
            if (kind == REGULAR || kind == SYMLINK) {
                // The message names the target as it was given, so for a symlink it says link.out,
                // although the file kept is t.out.
                FlicRun unforced = run(target);
                EXPECT_EQ(unforced.status, 1);
                EXPECT_EQ(unforced.err,
                          "flic: " + target + ": already exists; --force (-y) replaces it\n");
                EXPECT_EQ(th::readFile(path("t.out")), (fb::Bytes{'o', 'l', 'd'}));
            }
            // Only the regular file and the symlink to one need force. A FIFO or device also
            // exists already, yet must accept output without it, and the hard link must be refused
            // for its names and not merely for existing.
            FlicRun r = run(target, kind == REGULAR || kind == SYMLINK);
            // Joins the reader thread whether or not the tool wrote anything, so got is complete
            // before the switch looks at it.
            if (reader) reader->done();
            bool refused = kind == INPUT || kind == HARD_LINK || kind == FOLDER;
            EXPECT_EQ(r.status, refused ? 1 : 0) << r.err;
            switch (kind) {
                case NEW: EXPECT_EQ(th::readFile(path("t.out")), expected); break;
                case REGULAR: {
                    EXPECT_EQ(th::readFile(path("t.out")), expected);
                    // The mask drops the file type bits and keeps the permission, set-id and
                    // sticky bits.
                    EXPECT_EQ(statusOf(path("t.out")).st_mode & 07777, 0640u)
                        << "the mode follows the file";
                    char value[8] = {};
                    // getxattr returns the length of the value, 3 for "yes".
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
                    // The same device number shows that the node itself survived and was not
                    // swapped for another file.
                    EXPECT_EQ(statusOf(path("t.dev")).st_rdev, makedev(1, 3));
                    break;
                case INPUT:
                    EXPECT_EQ(r.err,
                              "flic: " + target +
                                  ": is an input of this command; refusing to write over it\n");
                    EXPECT_EQ(th::readFile(path("anim.flc")), animation);
                    EXPECT_EQ(th::readFile(path(sources[0])), image);
                    break;
                case HARD_LINK:
                    EXPECT_NE(r.err.find("has 2 names (hard links)"), std::string::npos) << r.err;
                    EXPECT_EQ(th::readFile(path("t.out")), (fb::Bytes{'o', 'l', 'd'}));
                    break;
                case FOLDER: EXPECT_EQ(r.err, "flic: t.out: is a folder\n"); break;
            }
            // The loop's opening cleanup does not list link.out, so it goes here; removing a name
            // that is absent is no error.
            fs::remove(path("link.out"));
            for (const auto& name : listing(dir))
                EXPECT_EQ(name.find(".flic-"), std::string::npos) << name;
        }
    }
}

// Every command that writes a file refuses to replace one that is there,
// whatever it holds, with one line naming the option; --force (-y) replaces
// it. A missing folder on the way is made.
TEST_F(CliOutputTargets, NothingIsReplacedWithoutForce) {
    auto sources = makeAnimation(2);
    const std::vector<std::vector<std::string>> commands = {
        {"create", "OUT", sources[0]},
        {"export", "anim.flc", "--page", "1", "-o", "OUT"},
        {"export", "anim.flc", "--raw", "-o", "OUT"},
        {"stamp", "anim.flc", "-o", "OUT"},
        {"optimize", "anim.flc", "-o", "OUT"},
        {"convert", "anim.flc", "OUT.gif"},
        {"convert", "anim.flc", "OUT.flc"},
        {"concat", "OUT.flc", "anim.flc", "anim.flc"},
        {"montage", "anim.flc", "-o", "OUT"},
        {"export", "anim.flc", "--palette", "--page", "1", "-o", "OUT.gpl"},
    };
    create("other.flc", {sources[1]});
    // The empty file shows that existence counts and not content. The FLIC file holds the second
    // picture, so that a forced run's output differs from it.
    const std::vector<std::pair<const char*, fb::Bytes>> olds = {
        {"a text file", {'k', 'e', 'e', 'p'}},
        {"an empty file", {}},
        {"a FLIC file", th::readFile(path("other.flc"))},
    };
    for (const auto& command : commands) {
        for (const auto& [what, bytes] : olds) {
            SCOPED_TRACE(testing::PrintToString(command) + " over " + what);
            std::vector<std::string> args = command;
            std::string out;
            // Replaces the OUT placeholder and keeps its suffix, so "OUT.gif" becomes "old.gif" in
            // both the arguments and out.
            for (auto& a : args)
                if (a.rfind("OUT", 0) == 0) out = a = "old" + a.substr(3);
            th::writeFile(path(out), bytes);
            FlicRun refused = flic(args, dir);
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.err, "flic: " + out + ": already exists; --force (-y) replaces it\n");
            EXPECT_EQ(th::readFile(path(out)), bytes);
            for (const char* force : {"--force", "-y"}) {
                args.push_back(force);
                FlicRun forced = flic(args, dir);
                EXPECT_EQ(forced.status, 0) << forced.err;
                EXPECT_NE(th::readFile(path(out)), bytes) << force;
                args.pop_back();
                // Puts the old bytes back so that the second spelling of the option also has
                // something to replace.
                th::writeFile(path(out), bytes);
            }
            fs::remove(path(out));
        }
    }
    // A page pattern: every page's name is checked before anything is written.
    th::writeFile(path("q2.png"), {'k', 'e', 'e', 'p'});
    FlicRun pages = flic({"export", "anim.flc", "--pages", "1-2", "-o", "q%d.png"}, dir);
    EXPECT_EQ(pages.status, 1);
    EXPECT_EQ(pages.err, "flic: q2.png: already exists; --force (-y) replaces it\n");
    // Page 1 had a free name, so its absence shows that the clash on page 2 was found before the
    // first write.
    EXPECT_FALSE(fs::exists(path("q1.png")));
    // Now both names are taken: the message gives the first and counts the other.
    th::writeFile(path("q1.png"), {'k', 'e', 'e', 'p'});
    EXPECT_EQ(flic({"export", "anim.flc", "-o", "q%d.png"}, dir).err,
              "flic: q1.png: already exists; --force (-y) replaces it (1 more output too)\n");
    // A missing folder is made, and said so.
    FlicRun made = flic({"export", "anim.flc", "-o", "new/deep/p%03d.png"}, dir);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "flic: new/deep: no such folder: made it for the output\n");
    EXPECT_TRUE(fs::exists(path("new/deep/p002.png")));
}

// Output that cannot be written is an error: standard output on a full
// disk (/dev/full), a file past the size limit (ulimit -f, which would
// otherwise end the tool with SIGXFSZ and no word). Binary output never goes
// to a terminal.
TEST_F(CliOutputTargets, OutputThatIsLostOrGoesToATerminalIsRefused) {
    auto sources = makeAnimation(2);
    // Includes commands whose standard output is only text: optimize writes its result to out.flc,
    // yet must still fail when what it prints is lost.
    const std::vector<std::vector<std::string>> toStdout = {
        {"info", "anim.flc"},
        {"info", "--json", "anim.flc"},
        {"check", "anim.flc"},
        {"optimize", "anim.flc", "-o", "out.flc"},
        {"export", "anim.flc", "--raw", "-o", "-"},
        {"export", "anim.flc", "--page", "1", "-o", "-"},
        {"stamp", "anim.flc", "-o", "-"},
        {"create", "-", sources[0]},
        {"convert", "anim.flc", "-", "--format", "gif"},
        {"--help"},
    };
    for (const auto& args : toStdout) {
        std::string command = "cd " + quote(dir) + " && " + tool();
        for (const auto& a : args) command += " " + quote(a);
        command += " >/dev/full 2>" + quote(path("err.txt"));
        EXPECT_EQ(runShell(command), 1) << testing::PrintToString(args);
        std::string err = slurp(path("err.txt"));
        EXPECT_EQ(err.rfind("flic: standard output: ", 0), 0u) << err;
        EXPECT_NE(err.find("no space left on the device"), std::string::npos) << err;
        fs::remove(path("out.flc"));
    }

    // script runs the tool on a pseudo-terminal; where it is not installed, this part is left out.
    if (std::system("command -v script >/dev/null 2>&1") == 0) {
        const std::vector<std::string> binary = {"export anim.flc --raw -o -",
                                                 "export anim.flc --page 1 -o -",
                                                 "stamp anim.flc -o -",
                                                 "create - " + sources[0],
                                                 "convert anim.flc - --format gif",
                                                 "convert anim.flc - --format flc"};
        for (const auto& args : binary) {
            std::string command = "cd " + quote(dir) + " && script -qec " +
                                  quote(tool() + " " + args + "; echo status $?") + " /dev/null >" +
                                  quote(path("tty.txt"));
            // The zero here is that of the trailing echo; the tool's own status is in the text it
            // prints.
            EXPECT_EQ(std::system(command.c_str()), 0) << args;
            std::string shown = slurp(path("tty.txt"));
            // Standard error shares the terminal, so the refusal is captured too, and the terminal
            // turns each newline into \r\n.
            EXPECT_EQ(shown,
                      "flic: standard output: is a terminal; redirect it to a file or a pipe\r\n"
                      "status 1\r\n")
                << args;
        }
    }

    // 4 KiB at most, which the new file passes.
    std::string limited = "cd " + quote(dir) + " && ulimit -f 4 && " + tool() + " create big.flc " +
                          sources[0] + " " + sources[1] + " --raw-pages 2>" +
                          quote(path("err.txt"));
    // Run through bash because it counts ulimit -f in blocks of 1024 bytes, where other shells may
    // use 512.
    EXPECT_EQ(runShell("bash -c " + quote(limited)), 1);
    EXPECT_EQ(slurp(path("err.txt")),
              "flic: big.flc: file too large (past the file size limit, ulimit -f, or the file "
              "system's)\n");
    EXPECT_FALSE(fs::exists(path("big.flc")));
    for (const auto& name : listing(dir)) EXPECT_EQ(name.find(".flic-"), std::string::npos) << name;
}

// With more than 999 pages, three digits would not be enough: long-1000.png would sort before
// long-101.png. The names must therefore be padded to the width of the page count, here four
// digits.
TEST_F(CliOutputTargets, DefaultPageNamesSortInPageOrder) {
    // 1005 pages of 2 x 2: page 1 a copy chunk, the others unchanged frames.
    fb::FlicFile file;
    file.fields.width = 2;
    file.fields.height = 2;
    file.frames.push_back(
        fb::frame({fb::color256(fb::testPalette()), fb::chunk(16, fb::Bytes{1, 2, 3, 4})}));
    // Starts at 1 because page 1 is already in the list, which makes 1005 in all.
    for (int i = 1; i < 1005; ++i) file.frames.push_back(fb::frame({}));
    th::writeFile(path("long.flc"), file.bytes());
    fs::create_directory(path("pages"));
    // Run from an empty folder with the input one level up, so the listing holds nothing but the
    // exported pages and shows that default names land in the working folder.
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
    // The padding follows the file's 1005 pages and not the single page asked for.
    EXPECT_TRUE(fs::exists(path("long-0007.png")));
}

}  // namespace
