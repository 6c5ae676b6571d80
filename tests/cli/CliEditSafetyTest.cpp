// What an edit keeps and guarantees: the file's owner, mode, ACLs and
// attributes; links; the disk order of a replacement; clean-up after runs
// that died; reading commands that only read; and failures that name their
// cause in one line, the file untouched. Parts that need another user or a
// file system of their own run as root and are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "CliHarness.h"
#include "FlicBuilder.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

using namespace ct;

// Another user for the runs that must not be root.
constexpr uid_t OTHER_USER = 12345;
constexpr uid_t OWNER = 54321;
// The numbers repeat OTHER_USER by hand, so both must change together. Clearing the supplementary
// groups drops those of root, so the tool gets access only through uid and gid 12345.
const std::string AS_OTHER_USER = "setpriv --reuid=12345 --regid=12345 --clear-groups";

class CliEditSafety : public CliFixture {
  protected:
    bool root() const { return geteuid() == 0; }
    // Root, with setpriv(1) to run the tool as OTHER_USER, who may reach it.
    bool asOtherUser() const {
        // The root check comes first, so without root no command is started. The trial run of the
        // tool then fails both when setpriv is missing and when user 12345 cannot reach the
        // binary, and the callers skip in either case.
        return root() &&
               std::system((AS_OTHER_USER + " " + tool() + " --version >/dev/null 2>&1").c_str()) ==
                   0;
    }
    struct stat statusOf(const std::string& name) const {
        // Zeroed first because the result of stat is not checked: a name that cannot be looked up
        // reads as inode 0, mode 0 and owner 0.
        struct stat s {};
        stat(path(name).c_str(), &s);
        return s;
    }
    std::vector<std::string> tempsIn(const std::string& folder) const {
        std::vector<std::string> temps;
        for (const auto& name : listing(folder))
            if (name.find(".flic-") != std::string::npos) temps.push_back(name);
        return temps;
    }
};

std::string attribute(const std::string& file, const char* name) {
    char value[256];
    ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

// A POSIX ACL as the kernel stores it: user::rw-, user:4242:r--, group::r--, mask::r--, other::r--.
std::string aclValue() {
    fb::Bytes v;
    // A 4-byte version comes first, then five entries of 8 bytes each (tag, permissions, id), 44
    // bytes in all. The kernel wants the entries in this order, and wants a mask entry because a
    // named user is present.
    fb::put32(v, 2);
    for (auto [tag, perm, id] :
         {std::tuple{1, 6, -1}, {2, 4, 4242}, {4, 4, -1}, {0x10, 4, -1}, {0x20, 4, -1}}) {
        fb::put16(v, static_cast<uint16_t>(tag));
        fb::put16(v, static_cast<uint16_t>(perm));
        // Entries that name no user carry the id -1, which the cast turns into 0xFFFFFFFF, the
        // kernel's mark for an undefined id.
        fb::put32(v, static_cast<uint32_t>(id));
    }
    return std::string(v.begin(), v.end());
}

// A tmpfs of its own, mounted over `dir` for the test (root only).
struct SmallFileSystem {
    std::string dir;
    bool mounted = false;
    SmallFileSystem(const std::string& folder, size_t bytes) : dir(folder) {
        fs::create_directories(dir);
        std::string command = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs " +
                              quote(dir) + " 2>/dev/null";
        // False without root or when the mount fails. The folder exists by then but is an ordinary
        // one with no size limit, so a test must check this flag before it relies on the file
        // system being small.
        mounted = geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    bool readOnly() { return std::system(("mount -o remount,ro " + quote(dir)).c_str()) == 0; }
    // Runs on every way out of the scope, including the early return of a failed ASSERT or a skip,
    // so no mount stays behind on the test's folder. A mount that never succeeded is not undone.
    ~SmallFileSystem() {
        if (mounted) std::system(("umount " + quote(dir)).c_str());
    }
};

TEST_F(CliEditSafety, AFileWithSeveralNamesIsRefusedAndKeptWhole) {
    auto sources = makeAnimation(2);
    fs::create_hard_link(path("anim.flc"), path("other.flc"));
    const auto before = th::readFile(path("anim.flc"));
    FlicRun r = flic({"append", "anim.flc", sources[0]}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "flic: anim.flc: has 2 names (hard links), which a new version would split: the "
              "other names "
              "would keep the old one; work on a copy, or remove the other names first\n");
    EXPECT_EQ(th::readFile(path("anim.flc")), before);
    // Equal inode numbers show that both names still lead to one file. A replacement renamed over
    // anim.flc would have given that name an inode of its own, even with the same bytes in it.
    EXPECT_EQ(statusOf("other.flc").st_ino, statusOf("anim.flc").st_ino);
}

TEST_F(CliEditSafety, AnEditKeepsOwnerModeAclsAndAttributes) {
    if (!root()) GTEST_SKIP() << "needs root to give files to other users";
    auto sources = makeAnimation(2);
    // The group differs from the owner by one, so an edit that mixed up the two ids would be
    // noticed.
    ASSERT_EQ(chown(path("anim.flc").c_str(), OWNER, OWNER + 1), 0);
    // Must follow the chown, because Linux clears the set-user-ID and set-group-ID bits of an
    // executable file when its owner changes, even for root.
    ASSERT_EQ(chmod(path("anim.flc").c_str(), 06750), 0);
    ASSERT_EQ(setxattr(path("anim.flc").c_str(), "user.comment", "kept", 4, 0), 0);
    std::string acl = aclValue();
    // Not every file system stores ACLs. When this one refuses, the ACL checks below are left out
    // and the rest of the test still counts.
    bool acls = setxattr(path("anim.flc").c_str(), "system.posix_acl_access", acl.data(),
                         acl.size(), 0) == 0;
    // Read back instead of assumed, since setting the ACL rewrites the permission bits: 0750
    // becomes 0644 from user 6, mask 4 and other 4. Without ACLs it stays 0750.
    mode_t mode = statusOf("anim.flc").st_mode;  // with an ACL, the group bits are its mask

    FlicRun r = flic({"append", "anim.flc", sources[0]}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(infoJson(dir, "anim.flc")["pages"], "3");
    EXPECT_EQ(statusOf("anim.flc").st_uid, OWNER);
    EXPECT_EQ(statusOf("anim.flc").st_gid, OWNER + 1);
    EXPECT_EQ(statusOf("anim.flc").st_mode, mode)
        << "set-user-ID and set-group-ID kept with their owner";
    EXPECT_EQ(attribute(path("anim.flc"), "user.comment"), "kept");
    if (acls) {
        EXPECT_EQ(attribute(path("anim.flc"), "system.posix_acl_access"), acl);
    }

    // A folder's default ACL does not give the new version an ACL the file did not have.
    std::string defaults = aclValue();
    // A file created in a folder with a default ACL inherits it as its access ACL. The temporary
    // file of an edit is made in this folder too, so it would hand that ACL on to the new version
    // unless the tool removes it.
    if (acls && setxattr(dir.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(),
                         0) == 0) {
        create("plain.flc", sources, {"--no-stamp"});
        // plain.flc inherited the ACL itself when it was created. Taking it away gives the
        // starting point the test needs: a file without an ACL in a folder that gives one to each
        // new file.
        removexattr(path("plain.flc").c_str(), "system.posix_acl_access");
        ASSERT_EQ(flic({"delete", "plain.flc", "1"}, dir).status, 0);
        EXPECT_EQ(attribute(path("plain.flc"), "system.posix_acl_access"), "<none>");
        removexattr(dir.c_str(), "system.posix_acl_default");
    }
}

TEST_F(CliEditSafety, AnOwnerThatCannotBeKeptTakesTheSpecialBitsWithIt) {
    if (!asOtherUser()) GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    auto sources = makeAnimation(2);
    // The edit makes a temporary file here and renames it, so the other user needs write
    // permission on the folder as well as on the file.
    chmod(dir.c_str(), 0777);
    ASSERT_EQ(chown(path("anim.flc").c_str(), OWNER, OTHER_USER), 0);
    ASSERT_EQ(chmod(path("anim.flc").c_str(), 06775),
              0);  // the other user writes it through its group
    FlicRun r = flic({"append", "anim.flc", sources[0]}, dir, "", AS_OTHER_USER);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "flic: anim.flc: its owner could not be kept: the new version belongs to you, "
              "without the set-user-ID and set-group-ID bits\n");
    EXPECT_EQ(statusOf("anim.flc").st_uid, OTHER_USER);
    // From 06775 only the 06000 part goes; the ordinary permissions 0775 survive. Kept bits would
    // have made the program run as OTHER_USER, not as the owner who set them.
    EXPECT_EQ(statusOf("anim.flc").st_mode & 07777, 0775u);
}

TEST_F(CliEditSafety, ANewVersionReachesTheDiskBeforeItTakesTheFilesPlace) {
    if (!toolRunsBare() || std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace and the tool run bare";
    auto sources = makeAnimation(2);
    // fsync of the new version, its name (a new version's temporary name
    // renamed over the file; a new file's own), fsync of the folder.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"append", "anim.flc", sources[0]}, {"fsync(", "link(", "rename(", "fsync("}},
        {{"create", "new.flc", sources[0]}, {"fsync(", "link(", "fsync("}}};
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args[0]);
        // The last argument is put in front of the tool's command. With -f strace also follows
        // child processes, and -o keeps the trace out of the standard error that the harness
        // captures.
        FlicRun r = flic(args, dir, "",
                         "strace -f -qq -o calls.log -e "
                         "trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> calls;
        std::istringstream log(slurp(path("calls.log")));
        for (std::string line; std::getline(log, line);) {
            // The two names do not contain each other, so a line adds one entry at most. An
            // fdatasync is recorded under its own name and would not match the fsync that the
            // cases expect.
            for (const char* call : {"fsync(", "fdatasync("})
                if (line.find(call) != std::string::npos) calls.push_back(call);
            // The short words cover all variants, so linkat counts as link and renameat2 as
            // rename. They are looked for in the whole line, paths included, so file names used in
            // these cases must not contain them.
            if (line.find("link") != std::string::npos) calls.push_back("link(");
            if (line.find("rename") != std::string::npos) calls.push_back("rename(");
        }
        EXPECT_EQ(calls, expected);
        fs::remove(path("calls.log"));
    }
}

TEST_F(CliEditSafety, TheNextEditRemovesWhatDeadRunsLeftAndNothingElse) {
    auto sources = makeAnimation(3);
    th::writeFile(path(".anim.flc.flic-Ab3dE9"), fb::Bytes(5000, 7));  // its run was killed
    th::writeFile(path(".anim.flc.flic-Held42"), fb::Bytes(10, 7));    // its run is alive
    th::writeFile(path(".other.flc.flic-xYz123"), fb::Bytes(10, 7));   // another file's
    th::writeFile(path(".anim.flc.flic-toolong"), fb::Bytes(10, 7));   // not a name the tool makes
    // The test process plays the living run. An flock belongs to the open file, so it lasts until
    // this descriptor is closed, and a read-only descriptor is enough for an exclusive lock.
    int held = open(path(".anim.flc.flic-Held42").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    FlicRun r = flic({"delete", "anim.flc", "1"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison is exact and depends on order: the leftover of the dead run must be gone, the
    // other three must still be there, and the list follows the order in which listing returns
    // names.
    EXPECT_EQ(tempsIn(dir),
              (std::vector<std::string>{".anim.flc.flic-Held42", ".anim.flc.flic-toolong",
                                        ".other.flc.flic-xYz123"}));
    close(held);
    // create cleans up after its own dead runs too.
    th::writeFile(path(".new.flc.flic-Ab3dE9"), fb::Bytes(10, 7));
    ASSERT_EQ(flic({"create", "new.flc", sources[0]}, dir).status, 0);
    EXPECT_FALSE(fs::exists(path(".new.flc.flic-Ab3dE9")));
}

TEST_F(CliEditSafety, ReadingCommandsNeverOpenTheFileForWriting) {
    makeAnimation(2);
    fs::create_directory(path("tmp"));
    // Non-blocking, because the expected outcome is that no event arrives; a plain read would then
    // wait forever.
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // IN_CLOSE_WRITE is reported when a descriptor opened for writing is closed, even if nothing
    // was written through it. The watch starts after makeAnimation, so the writes that built the
    // file are not counted.
    ASSERT_GE(
        inotify_add_watch(watch, path("anim.flc").c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB),
        0);
    const std::vector<std::vector<std::string>> reads = {
        {"info", "anim.flc"},
        {"info", "--json", "anim.flc"},
        {"stamp", "anim.flc", "-o", "s.png"},
        {"export", "anim.flc", "--page", "1", "-o", "e.png"},
        {"export", "anim.flc", "--raw", "-o", "e.raw"}};
    for (const auto& args : reads) {
        FlicRun r = flic(args, dir, "TMPDIR=" + quote(path("tmp")));
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << ": " << r.err;
    }
    char events[4096];
    // Events queue up in the kernel, so one read after all the commands is enough. The buffer has
    // to hold at least one whole event, because a read into too small a buffer also fails and
    // would look like silence.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a watcher saw the file opened for writing";
    close(watch);
    EXPECT_TRUE(listing(path("tmp")).empty()) << "nothing is copied to the temporary folder";

    if (!asOtherUser())
        GTEST_SKIP() << "the part as a user who cannot write the file needs root and setpriv";
    // Comes after the watch is closed, since a chmod is itself an IN_ATTRIB event.
    ASSERT_EQ(chmod(path("anim.flc").c_str(), 0444), 0);
    FlicRun info = flic({"info", "anim.flc"}, dir, "", AS_OTHER_USER);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("stamp 32x24"), std::string::npos) << info.out;
    // Only stamp needs this, to write user.png into the folder; info has already run without it.
    chmod(dir.c_str(), 0777);
    FlicRun stamp = flic({"stamp", "anim.flc", "-o", "user.png"}, dir, "", AS_OTHER_USER);
    EXPECT_EQ(stamp.status, 0) << stamp.err;
    EXPECT_EQ(loadPng(path("user.png")).page.width, 32);
}

// Each failure: one line that names what the user can act on, the file as it was, nothing left behind.
TEST_F(CliEditSafety, FailuresNameTheirCauseInOneLine) {
    if (!root())
        GTEST_SKIP() << "needs root to mount small file systems and to run as another user";
    // Pages of noise, so an appended page takes several of tmpfs's 4 KiB blocks.
    std::vector<std::string> noisy;
    for (int i = 0; i < 3; ++i) {
        IndexedImage page = makeFrame(160, 120, i);
        // The multiplications scatter neighbouring positions over all byte values, so the pages
        // compress badly. The shift and the cast keep bits 24 to 31 of the product: the first
        // pixel is 0 on page 0, 158 on page 1 and 60 on page 2.
        for (size_t p = 0; p < page.pixels.size(); ++p)
            page.pixels[p] = static_cast<uint8_t>((p * 7919 + i) * 2654435761u >> 24);
        noisy.push_back("n" + std::to_string(i) + ".png");
        savePng(path(noisy.back()), page);
    }
    create("base.flc", {noisy[0], noisy[1]});
    ASSERT_EQ(flic({"create", "grown.flc", noisy[0], noisy[1], noisy[2]}, dir).status, 0);
    // Rounds up to whole blocks: 4096 bytes take 1 block, 4097 take 2.
    auto blocks = [](uintmax_t bytes) { return (bytes + 4095) / 4096; };
    uintmax_t base = blocks(fs::file_size(path("base.flc")));
    uintmax_t grown = blocks(fs::file_size(path("grown.flc")));
    // The second case below puts its limit halfway between two needs, so it wants a clear gap.
    // With base 10 and grown 14 it gets 22 blocks: the file and its copy take 20 and fit, the file
    // and its grown version take 24 and do not.
    ASSERT_GE(grown - base, 4u);
    const auto before = th::readFile(path("base.flc"));

    struct Case {
        const char* what;
        uintmax_t blocks;  // size of the file system; 0: one made read-only
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"the copy does not fit",
         base + 1,
         {"append", "full/anim.flc", noisy[2]},
         "flic: full/anim.flc: cannot copy the file for editing: no space left on the device\n"},
        {"the edit does not fit",
         base * 2 + (grown - base) / 2,
         {"append", "full/anim.flc", noisy[2]},
         "flic: full/anim.flc: no space left on the device\n"},
        {"a new file does not fit",
         base / 2,
         {"create", "full/new.flc", noisy[0], noisy[1]},
         "flic: full/new.flc: no space left on the device\n"},
        {"read-only file system",
         0,
         {"delete", "full/anim.flc", "1"},
         "flic: full/anim.flc: the file is on a read-only file system\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that each file system is unmounted before the next is
        // mounted on the same folder. The read-only case gets 8 spare blocks, so that space cannot
        // be what stops it.
        SmallFileSystem small(path("full"), (c.blocks == 0 ? base + 8 : c.blocks) * 4096);
        if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
        bool edit = c.args[1] == "full/anim.flc";
        // Has to come after the mount, which would otherwise hide the file, and before the
        // remount, after which nothing can be written.
        if (edit) fs::copy_file(path("base.flc"), path("full/anim.flc"));
        if (c.blocks == 0) {
            ASSERT_TRUE(small.readOnly());
        }
        FlicRun r = flic(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (edit) {
            EXPECT_EQ(th::readFile(path("full/anim.flc")), before);
        }
        EXPECT_EQ(tempsIn(path("full")), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(path("full/new.flc")));
    }

    // As a user: a file without write permission, a folder without it, a file without read permission.
    if (!asOtherUser()) GTEST_SKIP() << "the part as another user needs setpriv";
    fs::create_directory(path("shut"));
    fs::copy_file(path("base.flc"), path("shut/anim.flc"));
    // The file itself is writable for everyone, so the folder, which root created and others may
    // not write to, is the only obstacle left.
    chmod(path("shut/anim.flc").c_str(), 0666);
    fs::copy_file(path("base.flc"), path("ro.flc"));
    chmod(path("ro.flc").c_str(), 0444);
    // With the top folder open to all, the failure on ro.flc can come only from the mode of the
    // file.
    chmod(dir.c_str(), 0777);
    fs::copy_file(path("base.flc"), path("hidden.flc"));
    chmod(path("hidden.flc").c_str(), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> asUser = {
        {{"append", "ro.flc", noisy[2]},
         "flic: ro.flc: the file is read-only (you have no permission to write it)\n"},
        {{"delete", "shut/anim.flc", "1"},
         "flic: shut/anim.flc: cannot create the new version's temporary file in " +
             fs::canonical(path("shut")).string() + ": permission denied\n"},
        {{"info", "hidden.flc"}, "flic: hidden.flc: permission denied\n"},
    };
    for (const auto& [args, err] : asUser) {
        FlicRun r = flic(args, dir, "", AS_OTHER_USER);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, err);
    }
    // Read as root, whom the modes do not hold back, and compared with the bytes of base.flc, from
    // which both files were copied.
    EXPECT_EQ(th::readFile(path("ro.flc")), before);
    EXPECT_EQ(th::readFile(path("shut/anim.flc")), before);
}

}  // namespace
