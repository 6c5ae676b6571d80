// File versions: what the kernel can tell of a file's bytes at one moment,
// so that a caller keeping what it read of a file from one open to the next
// (a decoder's state, a sequence of saves) knows, without reading the file
// again, whether those bytes are still the file's.
//
// A version is first the file's identity by stat. The identity shows every
// later write or truncation of a file whose change time lay well before the
// moment it was taken (settled, see FileRecords.h): a later change gives it
// a later change time. For a file written a moment ago it does not, since a
// second write in the same tick of the file system's clock can leave the
// size and both times as they were. Such a file gets a watch (inotify) that
// counts its changes: every write and truncation through any process on
// this machine raises an event before the call that made it returns, and
// the events are read before a version's count is taken. A watch stays while
// a version holds it. The inotify descriptor, made with the first watch,
// stays open until the process ends (close-on-exec): closing one waits for
// the system to retire its watches, milliseconds each time.
//
// What neither sees: writes through a shared writable mapping, which raise
// no event and change no time until the system writes the pages back, and
// changes another machine makes to a file on a network file system.
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "FileRecords.h"

namespace {

using morvix::FileIdentity;
using morvix::OpenFile;

// A watch on one file, shared by every version that holds it.
struct Watch {
    uint64_t id;  // never 0, never reused
    dev_t device;
    ino_t inode;
    int descriptor;    // inotify's watch descriptor; -1 once inotify dropped it
    uint64_t changes;  // events counted
    uint32_t holders;  // versions that hold it
};

// The events that change a file's bytes, and those after which the watch
// counts nothing more (the file deleted, its file system unmounted).
constexpr uint32_t kChangeEvents = IN_MODIFY;
constexpr uint32_t kEndEvents = IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

struct Watches {
    morvix::TableLock lock;  // held for everything below
    int events = -1;         // the inotify descriptor, from the first watch on
    uint64_t nextId = 1;
    std::vector<Watch*> list;
};

Watches& watches();

// A child made by fork shares the parent's inotify descriptor: were it to
// read the events, the parent would miss them. The child drops its copy,
// and its watches count one change more and no more: its versions from
// before never compare the same with its later ones.
void lockForFork() { watches().lock.lock(); }
void unlockAfterFork() { watches().lock.unlock(); }
void forgetInChild() {
    Watches& w = watches();
    if (w.events >= 0) ::close(w.events);
    w.events = -1;
    for (Watch* x : w.list) {
        x->descriptor = -1;
        x->changes++;
    }
    w.lock.unlock();
}

// Made once and never destroyed, like the handle table.
Watches& watches() {
    static auto* table = [] {
        auto* made = new Watches();
        pthread_atfork(lockForFork, unlockAfterFork, forgetInChild);
        return made;
    }();
    return *table;
}

// list.size(), read without the lock: a settled file with no watch needs none.
std::atomic<size_t> watchCount{0};

int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Counts the events queued so far. The lock is held.
void readEvents(Watches& w) {
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
        ssize_t n = ::read(w.events, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: none left
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            // Events were lost: any watch may have missed a change.
            if (e->mask & IN_Q_OVERFLOW) {
                for (Watch* x : w.list) x->changes++;
                continue;
            }
            for (Watch* x : w.list) {
                if (x->descriptor != e->wd) continue;
                // A watch that ends counts one change more, so that no
                // version taken before compares the same with one after.
                if (e->mask & (kChangeEvents | kEndEvents)) x->changes++;
                if (e->mask & kEndEvents) x->descriptor = -1;
            }
        }
    }
}

// The watch of the file open as `f` with this identity, set when there is
// none and `set` says so; null without one, or when inotify refuses one (no
// descriptor or no watch left for this user). The lock is held.
Watch* watchOf(Watches& w, const OpenFile* f, const FileIdentity& identity, bool set) {
    for (Watch* x : w.list)
        if (x->descriptor >= 0 && x->device == identity.device && x->inode == identity.inode)
            return x;
    if (!set) return nullptr;
    if (w.events < 0) w.events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.events < 0) return nullptr;
    // By the handle's own descriptor, never by a name another process could
    // move: /proc/self/fd/N leads to the very file open as N.
    std::string self = "/proc/self/fd/" + std::to_string(f->fd);
    int descriptor = ::inotify_add_watch(w.events, self.c_str(), kChangeEvents | IN_DELETE_SELF);
    Watch* x = nullptr;
    if (descriptor >= 0) {
        // inotify has one watch per file: a second name of it (a bind
        // mount) finds the same one.
        for (Watch* y : w.list)
            if (y->descriptor == descriptor) x = y;
        if (x == nullptr) {
            x = new (std::nothrow)
                Watch{w.nextId, identity.device, identity.inode, descriptor, 0, 0};
            if (x != nullptr) {
                w.nextId++;
                w.list.push_back(x);
                watchCount.store(w.list.size(), std::memory_order_relaxed);
            } else {
                ::inotify_rm_watch(w.events, descriptor);
            }
        }
    }
    return x;
}

}  // namespace

MORVIX_API int32_t krnFileVersion(int64_t file, KrnFileVersion* version) {
    if (version == nullptr) return -1;
    *version = KrnFileVersion{};
    OpenFile* f = morvix::lookup(file);
    // The handle's writes are the file's before its identity is taken.
    if (f == nullptr || !morvix::flush(f)) return -1;
    FileIdentity identity = f->identity;
    // A handle that may have written sees the file as its writes left it.
    if (f->writable) {
        struct timespec takenAt = morvix::now();
        struct stat st;
        if (::fstat(f->fd, &st) != 0) return -1;
        identity = morvix::identityOf(st, takenAt);
    }
    version->device = identity.device;
    version->inode = identity.inode;
    version->size = identity.size;
    version->modified = nanoseconds(identity.modified);
    version->changed = nanoseconds(identity.changed);
    version->vouches = identity.settled ? KRN_VERSION_SETTLED : 0;
    // A settled file needs no watch; one it has already goes on counting,
    // so that versions from before it settled still compare the same.
    if (identity.settled && watchCount.load(std::memory_order_relaxed) == 0) return MORVIX_OK;
    Watches& w = watches();
    std::lock_guard<morvix::TableLock> hold(w.lock);
    if (w.events >= 0) readEvents(w);
    Watch* x = watchOf(w, f, identity, !identity.settled);
    if (x != nullptr) {
        x->holders++;
        version->watch = x->id;
        version->changes = x->changes;
        version->vouches |= KRN_VERSION_WATCHED;
    }
    return MORVIX_OK;
}

MORVIX_API void krnFileVersionRelease(KrnFileVersion* version) {
    if (version == nullptr) return;
    if (version->watch != 0) {
        Watches& w = watches();
        std::lock_guard<morvix::TableLock> hold(w.lock);
        auto it = std::find_if(w.list.begin(), w.list.end(),
                               [&](const Watch* x) { return x->id == version->watch; });
        if (it != w.list.end() && --(*it)->holders == 0) {
            if ((*it)->descriptor >= 0) ::inotify_rm_watch(w.events, (*it)->descriptor);
            delete *it;
            w.list.erase(it);
            watchCount.store(w.list.size(), std::memory_order_relaxed);
        }
    }
    *version = KrnFileVersion{};
}

MORVIX_API int32_t krnFileVersionSame(const KrnFileVersion* earlier, const KrnFileVersion* now) {
    if (earlier == nullptr || now == nullptr) return 0;
    bool sameIdentity = earlier->device == now->device && earlier->inode == now->inode &&
                        earlier->size == now->size && earlier->modified == now->modified &&
                        earlier->changed == now->changed;
    if (!sameIdentity) return 0;
    if (earlier->vouches & KRN_VERSION_WATCHED)
        return now->watch == earlier->watch && now->changes == earlier->changes ? MORVIX_OK : 0;
    return (earlier->vouches & KRN_VERSION_SETTLED) ? MORVIX_OK : 0;
}

MORVIX_DEBUG_API std::vector<MorvixWatch> morvixWatches() {
    Watches& w = watches();
    std::lock_guard<morvix::TableLock> hold(w.lock);
    std::vector<MorvixWatch> list;
    for (const Watch* x : w.list) list.push_back(MorvixWatch{x->id, x->holders});
    return list;
}
