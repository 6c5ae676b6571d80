// The tool and libflic against a hostile second user, as root and as an
// ordinary user: two users and a group are made for the suite (useradd),
// the victim and the attacker, who shares the victim's group and so may
// write the folder the victim works in. The attacker swaps the names in
// that folder at every step of every writing command, and of every write
// and edit through libflic's C interface (its test build, flic_api_probe);
// the victim's private file is never touched, and a command that says it
// left FILE as it was did. A user may replace or edit another's file only
// with the permission to write it. The
// suite is skipped, saying why, where users cannot be made (not root, no
// useradd) or cannot run the tool; the users and their group are removed at
// its end, and any a killed run of the suite left at its next start.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "CliHarness.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

constexpr char USER_PREFIX[] = "flicsec";

bool quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Users and groups a killed run of the suite left (their process is gone).
void removeLeftUsers() {
    std::vector<std::string> users, groups;
    setpwent();
    while (passwd* p = getpwent())
        if (std::string(p->pw_name).rfind(USER_PREFIX, 0) == 0) users.push_back(p->pw_name);
    endpwent();
    setgrent();
    while (group* g = getgrent())
        if (std::string(g->gr_name).rfind(USER_PREFIX, 0) == 0) groups.push_back(g->gr_name);
    endgrent();
    auto gone = [](const std::string& name) {
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + sizeof USER_PREFIX));
        return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
    };
    for (const auto& u : users)
        if (gone(u)) quietly("userdel " + u);
    for (const auto& g : groups)
        if (gone(g)) quietly("groupdel " + g);
}

struct ToolRun {
    int status = -1;  // -1 when a signal ended it
    std::string err;
};

struct Writing;

class Security : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (FLIC.empty()) return skip("the flic tool is not built");
        if (geteuid() != 0) return skip("needs root to make the test's users (useradd)");
        removeLeftUsers();
        // NAME-a-PID, NAME-b-PID, NAME-g-PID: the pid after the prefix tells
        // a later run whether they are left over.
        std::string pid = std::to_string(getpid());
        std::string shared = std::string(USER_PREFIX) + "-" + pid + "-g";
        if (!quietly("groupadd " + shared)) return skip("cannot make a group (groupadd)");
        groupName = shared;
        for (User* u : {&victim, &attacker}) {
            std::string name = std::string(USER_PREFIX) + "-" + pid + (u == &victim ? "-a" : "-b");
            if (!quietly("useradd -M -N -g " + shared + " -s /usr/sbin/nologin " + name))
                return skip("cannot make a user (useradd)");
            made.push_back(name);
            passwd* p = getpwnam(name.c_str());
            if (p == nullptr) return skip("a user made cannot be found");
            *u = {name, p->pw_uid, p->pw_gid};
        }
        ToolRun version = run(&victim, {"--version"}, "/");
        if (version.status != 0)
            return skip("the test's users cannot run " + FLIC +
                        " (its folders are not open to "
                        "others): " +
                        version.err);
    }

    static void TearDownTestSuite() {
        for (const auto& name : made) quietly("userdel " + name);
        if (!groupName.empty()) quietly("groupdel " + groupName);
        made.clear();
        groupName.clear();
    }

    static void skip(const std::string& why) { skipReason = why; }

    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        dir = th::tempDir();
        chmod(dir.c_str(), 0755);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs the tool (or `program`) in `folder` as `user` (root when null)
    // with `env` added to the environment; each time it stops itself
    // (FLIC_DEBUG_STOP), `onStop` runs and it goes on.
    static ToolRun run(const User* user, const std::vector<std::string>& args,
                       const std::string& folder, const std::vector<std::string>& env = {},
                       const std::function<void()>& onStop = {},
                       const std::string& program = FLIC) {
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars = {"FLIC_CHECK_LEAKS=1"};
        for (char** e = environ; *e != nullptr; ++e) vars.push_back(*e);
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        char errName[] = "/tmp/flic-security-err-XXXXXX";
        int err = mkstemp(errName);
        unlink(errName);
        pid_t pid = fork();
        if (pid == 0) {
            int none = open("/dev/null", O_RDWR);
            dup2(none, STDIN_FILENO);
            dup2(none, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            bool dropped = user == nullptr || (setgroups(1, &user->gid) == 0 &&
                                               setresgid(user->gid, user->gid, user->gid) == 0 &&
                                               setresuid(user->uid, user->uid, user->uid) == 0);
            if (dropped && chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ToolRun r;
        for (;;) {
            int raw = 0;
            if (waitpid(pid, &raw, WUNTRACED) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (WIFSTOPPED(raw)) {
                if (onStop) onStop();
                kill(pid, SIGCONT);
                continue;
            }
            r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        r.err.resize(static_cast<size_t>(lseek(err, 0, SEEK_END)));
        pread(err, r.err.data(), r.err.size(), 0);
        close(err);
        return r;
    }

    // swapAtEveryStep with `runner` running `program` (the tool, or libflic's test build).
    void swapsAs(const User* runner, const std::vector<Writing>& list, const std::string& program);

    static inline std::string skipReason;
    static inline std::string groupName;
    static inline std::vector<std::string> made;
    static inline User victim;
    static inline User attacker;
    std::string dir;
};

void give(const std::string& path, const User* user, mode_t mode) {
    if (user != nullptr) {
        ASSERT_EQ(chown(path.c_str(), user->uid, user->gid), 0) << path;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

struct FileState {
    fb::Bytes bytes;
    struct stat status {};
};

FileState stateOf(const std::string& path) {
    FileState s;
    s.bytes = th::readFile(path);
    lstat(path.c_str(), &s.status);
    return s;
}

bool untouched(const FileState& before, const std::string& path) {
    FileState now = stateOf(path);
    return now.bytes == before.bytes && now.status.st_ino == before.status.st_ino &&
           now.status.st_size == before.status.st_size &&
           now.status.st_mtim.tv_sec == before.status.st_mtim.tv_sec &&
           now.status.st_mtim.tv_nsec == before.status.st_mtim.tv_nsec &&
           S_ISREG(now.status.st_mode);
}

// A writing command: its arguments and the file it writes (for an edit,
// FILE). `existing` outputs are there before it runs and replaced with --force.
struct Writing {
    const char* name;
    std::vector<std::string> args;
    std::string target;
    bool existing;
};

const std::vector<Writing>& writings() {
    static const std::vector<Writing> list = {
        {"create", {"create", "new.flc", "p1.png", "p2.png"}, "new.flc", false},
        {"create --force", {"create", "old.flc", "p1.png", "--force"}, "old.flc", true},
        {"append", {"append", "anim.flc", "p1.png"}, "anim.flc", true},
        {"insert", {"insert", "anim.flc", "1", "p2.png"}, "anim.flc", true},
        {"replace", {"replace", "anim.flc", "2", "p1.png"}, "anim.flc", true},
        {"delete", {"delete", "anim.flc", "1"}, "anim.flc", true},
        {"set", {"set", "anim.flc", "--delay", "50"}, "anim.flc", true},
        {"optimize", {"optimize", "anim.flc"}, "anim.flc", true},
        {"optimize -o", {"optimize", "anim.flc", "-o", "new.flc"}, "new.flc", false},
        {"optimize -o --force", {"optimize", "anim.flc", "-o", "old.flc", "-y"}, "old.flc", true},
        {"convert", {"convert", "anim.flc", "new.gif"}, "new.gif", false},
        {"convert --force", {"convert", "anim.flc", "old.gif", "--force"}, "old.gif", true},
        {"export", {"export", "anim.flc", "-o", "new%d.png"}, "new1.png", false},
        {"export --force", {"export", "anim.flc", "-o", "old%d.png", "--force"}, "old2.png", true},
        {"stamp", {"stamp", "anim.flc", "-o", "new.png"}, "new.png", false},
        {"stamp --force", {"stamp", "anim.flc", "-o", "old.png", "--force"}, "old.png", true},
        {"concat", {"concat", "new.flc", "anim.flc", "anim.flc"}, "new.flc", false},
        {"concat --force", {"concat", "old.gif", "anim.flc", "anim.flc", "-y"}, "old.gif", true},
        {"montage", {"montage", "anim.flc", "-o", "new.png"}, "new.png", false},
        {"montage --force", {"montage", "anim.flc", "-o", "old.png", "-y"}, "old.png", true},
    };
    return list;
}

// The same through libflic: a new file (flic_writer_create), one in place
// of an existing file, and each edit.
const std::vector<Writing>& libflicWritings() {
    static const std::vector<Writing> list = {
        {"writer", {"create", "new.flc"}, "new.flc", false},
        {"writer over a file", {"create", "old.flc"}, "old.flc", true},
        {"flic_append", {"append", "anim.flc"}, "anim.flc", true},
        {"flic_insert", {"insert", "anim.flc", "1"}, "anim.flc", true},
        {"flic_replace", {"replace", "anim.flc", "2"}, "anim.flc", true},
        {"flic_delete", {"delete", "anim.flc", "1"}, "anim.flc", true},
    };
    return list;
}

enum class Attack { SymlinkTemp, HardLinkTemp, OtherFileTemp, SymlinkTarget };
const char* attackName(Attack a) {
    switch (a) {
        case Attack::SymlinkTemp: return "temporary name -> symlink to the victim";
        case Attack::HardLinkTemp: return "temporary name -> hard link to the victim";
        case Attack::OtherFileTemp: return "temporary name -> another file";
        case Attack::SymlinkTarget: return "target -> symlink to the victim";
    }
    return "";
}

// The victim's folder and the attacker's: `runner` (root when null) works
// in w/, which the attacker may write (not sticky), and keeps a private
// file in a folder of its own.
class Scene {
  public:
    Scene(const std::string& root, const User* runner, const User& attacker)
        : root_(root), runner_(runner), attacker_(attacker) {
        fs::create_directories(w());
        fs::create_directories(root_ + "/private");
        give(root_ + "/private", runner_, 0700);
        if (runner_ == nullptr) {
            give(w(), nullptr, 0777);
        } else {
            give(w(), runner_, 02775);  // the attacker is in its group
        }
        for (int i = 1; i <= 2; ++i)
            savePng(w() + "/p" + std::to_string(i) + ".png", makeFrame(32, 24, i));
        // Raw pages, so that optimize makes it smaller and replaces it.
        FlicRun made =
            flic({"create", "anim.flc", "p1.png", "p2.png", "p1.png", "--raw-pages"}, w());
        EXPECT_EQ(made.status, 0) << made.err;
        anim_ = th::readFile(w() + "/anim.flc");
    }

    std::string w() const { return root_ + "/w"; }
    std::string victimPath() const { return root_ + "/private/victim"; }

    // The folder as each run finds it: the animation, the sources, the
    // outputs that exist; and the victim's file as it was.
    void reset() {
        fs::remove(victimPath());
        th::writeFile(victimPath(), {'t', 'h', 'e', ' ', 's', 'e', 'c', 'r', 'e', 't'});
        give(victimPath(), runner_, 0600);
        for (const auto& entry : listing(w()))
            if (entry != "p1.png" && entry != "p2.png") fs::remove(w() + "/" + entry);
        th::writeFile(w() + "/anim.flc", anim_);
        for (const char* old :
             {"old.flc", "old.gif", "old1.png", "old2.png", "old3.png", "old.png"})
            th::writeFile(w() + "/" + old, {'o', 'l', 'd'});
        for (const auto& entry : listing(w())) give(w() + "/" + entry, runner_, 0644);
    }

    void attack(Attack how, const std::string& target) {
        auto swap = [&](const std::string& name) {
            std::string at = w() + "/" + name;
            fs::remove(at);
            switch (how) {
                case Attack::SymlinkTemp:
                case Attack::SymlinkTarget: fs::create_symlink(victimPath(), at); break;
                case Attack::HardLinkTemp: fs::create_hard_link(victimPath(), at); break;
                case Attack::OtherFileTemp:
                    th::writeFile(at, {'m', 'i', 'n', 'e'});
                    give(at, &attacker_, 0666);
                    break;
            }
            lchown(at.c_str(), attacker_.uid, attacker_.gid);
        };
        if (how == Attack::SymlinkTarget) return swap(target);
        for (const auto& entry : listing(w()))
            if (entry.find(".flic-") != std::string::npos) swap(entry);
    }

    fb::Bytes anim() const { return anim_; }

  private:
    std::string root_;
    const User* runner_;
    const User& attacker_;
    fb::Bytes anim_;
};

// Every writing command, stopped at every step of its write while the
// attacker swaps names in its folder: the victim's file is never touched,
// the tool never crashes or leaks, and "left as it was" is always true.
// Unnamed temporary files have a name only in the instant before their
// rename; with FLIC_DEBUG_NAMED_TEMPS they have one from the start. With
// `failureKeepsTarget` (libflic, whose codes say no more), every failure
// leaves an existing target as it was, unless the target itself was swapped.
void swapAtEveryStep(
    const User* runner, const User& attacker, const std::string& root,
    const std::vector<Writing>& list, bool failureKeepsTarget,
    const std::function<ToolRun(const std::vector<std::string>&, const std::vector<std::string>&,
                                const std::function<void()>&)>& runTool) {
    Scene scene(root, runner, attacker);
    struct Step {
        bool named;
        const char* stop;
        Attack attack;
    };
    std::vector<Step> steps;
    for (Attack a : {Attack::SymlinkTemp, Attack::HardLinkTemp, Attack::OtherFileTemp}) {
        steps.push_back({false, "named:1", a});
        for (const char* stop : {"made:1", "saved:1", "written:1", "named:1"})
            steps.push_back({true, stop, a});
    }
    steps.push_back({false, "written:1", Attack::SymlinkTarget});
    steps.push_back({true, "made:1", Attack::SymlinkTarget});
    int swapped = 0;
    for (const auto& writing : list) {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(writing.name) + ", " + (step.named ? "named" : "unnamed") +
                         " temporary files, stopped at " + step.stop + ": " +
                         attackName(step.attack));
            scene.reset();
            const FileState secret = stateOf(scene.victimPath());
            const std::string target = scene.w() + "/" + writing.target;
            std::map<std::string, FileState> before;
            for (const auto& name : listing(scene.w()))
                before[name] = stateOf(scene.w() + "/" + name);
            std::vector<std::string> env = {std::string("FLIC_DEBUG_STOP=") + step.stop};
            if (step.named) env.push_back("FLIC_DEBUG_NAMED_TEMPS=1");
            bool stopped = false;
            ToolRun r = runTool(writing.args, env, [&] {
                stopped = true;
                scene.attack(step.attack, writing.target);
            });
            swapped += stopped;
            EXPECT_TRUE(untouched(secret, scene.victimPath())) << "the victim's file was touched";
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
            // "flic: FILE: ... left as it was": FILE is.
            std::istringstream lines(r.err);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("left as it was") == std::string::npos) continue;
                std::string file = line.substr(6, line.find(": ", 6) - 6);
                ASSERT_EQ(before.count(file), 1u) << line;
                EXPECT_TRUE(untouched(before[file], scene.w() + "/" + file)) << line;
            }
            if (failureKeepsTarget && r.status == 1 && writing.existing &&
                step.attack != Attack::SymlinkTarget) {
                EXPECT_TRUE(untouched(before[writing.target], target)) << r.err;
            }
            // (A target the attacker replaced after it was written is theirs.)
            if (r.status == 0 && step.attack != Attack::SymlinkTarget) {
                struct stat st {};
                EXPECT_EQ(lstat(target.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << "the output is the tool's own file";
                EXPECT_NE(th::readFile(target), (fb::Bytes{'m', 'i', 'n', 'e'}));
            }
        }
    }
    ::testing::Test::RecordProperty("runs_with_a_swap", swapped);
    EXPECT_GT(swapped, 0);
}

TEST_F(Security, NoNameSwapReachesRootsFiles) { swapsAs(nullptr, writings(), FLIC); }

TEST_F(Security, NoNameSwapReachesAUsersFiles) { swapsAs(&victim, writings(), FLIC); }

TEST_F(Security, NoNameSwapReachesRootsFilesThroughLibflic) {
    swapsAs(nullptr, libflicWritings(), PROBE);
}

TEST_F(Security, NoNameSwapReachesAUsersFilesThroughLibflic) {
    swapsAs(&victim, libflicWritings(), PROBE);
}

void Security::swapsAs(const User* runner, const std::vector<Writing>& list,
                       const std::string& program) {
    swapAtEveryStep(runner, attacker, dir, list, program == PROBE,
                    [&](const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::function<void()>& onStop) {
                        return run(runner, args, dir + "/w", env, onStop, program);
                    });
}

// A folder both users may write (set-group-ID, the shared group), with the
// victim's animation t.flc in it and a source the attacker may read.
std::string sharedFolder(const std::string& dir, const User& owner) {
    std::string w = dir + "/shared";
    fs::create_directories(w);
    give(w, &owner, 02775);
    savePng(w + "/p1.png", makeFrame(32, 24, 1));
    EXPECT_EQ(flic({"create", "t.flc", "p1.png", "p1.png"}, w).status, 0);
    EXPECT_EQ(flic({"create", "src.flc", "p1.png"}, w).status, 0);
    for (const char* name : {"t.flc", "src.flc", "p1.png"}) give(w + "/" + name, &owner, 0644);
    return w;
}

// Another user's file is replaced only by one who may write it: --force
// alone is not enough, and an edit needs the same permission; through
// libflic, whose new file is the request to replace, likewise.
TEST_F(Security, AnotherUsersFileIsReplacedOnlyWithThePermissionToWriteIt) {
    const std::string w = sharedFolder(dir, victim);
    const FileState before = stateOf(w + "/t.flc");
    const std::string readOnly = "the file is read-only (you have no permission to write it)";
    const std::vector<std::vector<std::string>> outputs = {
        {"create", "t.flc", "p1.png"},          {"convert", "src.flc", "t.flc"},
        {"optimize", "src.flc", "-o", "t.flc"}, {"export", "src.flc", "--page", "1", "-o", "t.flc"},
        {"stamp", "src.flc", "-o", "t.flc"},
    };
    for (auto args : outputs) {
        SCOPED_TRACE(testing::PrintToString(args));
        ToolRun unforced = run(&attacker, args, w);
        EXPECT_EQ(unforced.status, 1);
        EXPECT_EQ(unforced.err, "flic: t.flc: already exists; --force (-y) replaces it\n");
        args.push_back("--force");
        ToolRun forced = run(&attacker, args, w);
        EXPECT_EQ(forced.status, 1);
        EXPECT_EQ(forced.err, "flic: t.flc: " + readOnly + "\n");
    }
    const std::vector<std::vector<std::string>> edits = {
        {"append", "t.flc", "p1.png"},       {"insert", "t.flc", "1", "p1.png"},
        {"replace", "t.flc", "1", "p1.png"}, {"delete", "t.flc", "1"},
        {"set", "t.flc", "--delay", "50"},   {"optimize", "t.flc"},
    };
    for (const auto& args : edits) {
        ToolRun r = run(&attacker, args, w);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "flic: t.flc: " + readOnly + "\n") << args[0];
    }
    for (const auto& writing : libflicWritings()) {
        std::vector<std::string> args = writing.args;
        args[1] = "t.flc";
        ToolRun r = run(&attacker, args, w, {}, {}, PROBE);
        EXPECT_EQ(r.status, 1) << writing.name;
        EXPECT_EQ(r.err, "flic_api_probe: t.flc: no permission to write the file\n")
            << writing.name;
    }
    EXPECT_TRUE(untouched(before, w + "/t.flc"));
    EXPECT_EQ(listing(w), (std::vector<std::string>{"p1.png", "src.flc", "t.flc"}));

    // Once the group may write it, so may the attacker, and the new version is theirs.
    give(w + "/t.flc", &victim, 0664);
    ToolRun allowed = run(&attacker, {"create", "t.flc", "p1.png", "-y"}, w);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.err,
              "flic: t.flc: its owner could not be kept: the new version belongs to you\n");
    struct stat now {};
    stat((w + "/t.flc").c_str(), &now);
    EXPECT_EQ(now.st_uid, attacker.uid);
    give(w + "/t.flc", &victim, 0664);
    ToolRun edited = run(&attacker, {"append", "t.flc"}, w, {}, {}, PROBE);
    EXPECT_EQ(edited.status, 0) << edited.err;
    stat((w + "/t.flc").c_str(), &now);
    EXPECT_EQ(now.st_uid, attacker.uid);
    EXPECT_EQ(now.st_mode & 07777, 0664u);
}

// A read-only file of one's own, with an ACL and a user.* attribute, is
// replaced by its owner with --force (or a new file of libflic's) and keeps
// all three; an edit still needs the permission to write it.
TEST_F(Security, AnOwnerReplacesAReadOnlyFileOfTheirsAndItKeepsItsAclAndAttributes) {
    if (!quietly("command -v setfacl") || !quietly("command -v setfattr"))
        GTEST_SKIP() << "needs setfacl and setfattr (Debian's acl and attr)";
    const std::string w = sharedFolder(dir, victim);
    const std::string file = w + "/t.flc";
    // The ACL first: the attributes are then listed in that order, the one
    // in which copying them fails.
    ASSERT_TRUE(quietly("setfacl -m u:" + attacker.name + ":r " + quote(file)));
    ASSERT_TRUE(quietly("setfattr -n user.comment -v kept " + quote(file)));
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    auto acl = [&] {
        const fb::Bytes text = th::commandOutput("getfacl -cp " + quote(file) + " 2>/dev/null");
        return std::string(text.begin(), text.end());
    };
    const std::string aclBefore = acl();
    ASSERT_NE(aclBefore.find("user:" + attacker.name + ":r--"), std::string::npos) << aclBefore;

    // The tool, then libflic's new file over the file the tool left.
    struct Replacer {
        std::string program;
        std::vector<std::string> edit, replace;
        std::string refusal;
    };
    const std::vector<Replacer> replacers = {
        {FLIC,
         {"append", "t.flc", "p1.png"},
         {"create", "t.flc", "p1.png", "--force"},
         "flic: t.flc: the file is read-only (you have no permission to write it)\n"},
        {PROBE,
         {"append", "t.flc"},
         {"create", "t.flc"},
         "flic_api_probe: t.flc: no permission to write the file\n"},
    };
    for (const auto& r : replacers) {
        SCOPED_TRACE(r.program);
        ToolRun edit = run(&victim, r.edit, w, {}, {}, r.program);
        EXPECT_EQ(edit.status, 1);
        EXPECT_EQ(edit.err, r.refusal);
        ToolRun replaced = run(&victim, r.replace, w, {}, {}, r.program);
        ASSERT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_EQ(replaced.err, "");
        struct stat now {};
        stat(file.c_str(), &now);
        EXPECT_EQ(now.st_mode & 0777, 0444u);
        EXPECT_EQ(now.st_uid, victim.uid);
        EXPECT_EQ(acl(), aclBefore);
        char value[16] = {};
        EXPECT_EQ(getxattr(file.c_str(), "user.comment", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

// When the group cannot be kept, the note names the group the new version
// has: the editor's own, or a set-group-ID folder's.
TEST_F(Security, TheGroupNoteNamesTheGroupTheNewVersionGot) {
    const group* nogroup = getgrnam("nogroup");
    if (nogroup == nullptr) GTEST_SKIP() << "no group nogroup to give the file";
    const gid_t other = nogroup->gr_gid;
    struct Case {
        mode_t folderMode;
        std::string note;
        gid_t group;
    };
    const std::vector<Case> cases = {
        {0777, "your group", victim.gid},
        {02777, "the folder's group root", 0},
    };
    for (const auto& c : cases) {
        std::string w = dir + "/g" + std::to_string(c.folderMode);
        fs::create_directories(w);
        ASSERT_EQ(chown(w.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(w.c_str(), c.folderMode), 0);
        savePng(w + "/p1.png", makeFrame(32, 24, 1));
        ASSERT_EQ(flic({"create", "f.flc", "p1.png"}, w).status, 0);
        ASSERT_EQ(chown((w + "/f.flc").c_str(), victim.uid, other), 0);
        ToolRun r = run(&victim, {"append", "f.flc", "p1.png"}, w);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "flic: f.flc: its group could not be kept: the new version has " + c.note + "\n");
        struct stat now {};
        stat((w + "/f.flc").c_str(), &now);
        EXPECT_EQ(now.st_gid, c.group);
    }
}

// Root sees and keeps trusted.* attributes; any other user's edit cannot
// see them (the kernel lists them to CAP_SYS_ADMIN only), which the README states.
TEST_F(Security, RootKeepsTrustedAttributes) {
    const std::string w = sharedFolder(dir, victim);
    const std::string file = w + "/t.flc";
    if (setxattr(file.c_str(), "trusted.flic-test", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system keeps no trusted.* attributes";
    ToolRun r = run(nullptr, {"append", "t.flc", "p1.png"}, w);
    ASSERT_EQ(r.status, 0) << r.err;
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "trusted.flic-test", value, sizeof value), 4);
    EXPECT_EQ(listxattr(file.c_str(), nullptr, 0) > 0, true);
}

}  // namespace
