#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

// A fixed table, so the handler never allocates or takes a lock: a slot is free, being filled or
// cleared by a thread, or holds a path the handler may read.
enum SlotState : int { slotFree = 0, slotBusy = 1, slotFile = 2, slotFileAndTemporaries = 3, slotFolder = 4 };
constexpr int slotsPerChunk = 1024;
constexpr int chunkCount = 64;
constexpr std::size_t pathCapacity = 1024;

struct Slot
{
    std::atomic<int> state{slotFree};
    char path[pathCapacity];
    // A folder's identity when it was registered: in a folder others may write to, the name can
    // meanwhile stand for another folder of the same user (renamed into its place), which the
    // handler must leave alone.
    dev_t device = 0;
    ino_t inode = 0;
};

// The table grows by chunks as a run registers more files (a run of thousands of views keeps a
// swap file for each): a chunk is made and published outside the handler, which only reads the
// chunks already there. The first is static, so most runs never allocate one.
struct Chunk
{
    Slot slots[slotsPerChunk];
};
Chunk firstChunk;
std::atomic<Chunk*> chunks[chunkCount] = {&firstChunk};
std::mutex growing;

template <class Visit>
void forEachSlot(Visit&& visit)
{
    for (std::atomic<Chunk*>& chunk : chunks) {
        Chunk* c = chunk.load(std::memory_order_acquire);
        if (!c) return;
        for (Slot& slot : c->slots)
            if (!visit(slot)) return;
    }
}

// Files being created and not yet registered, and whether a handler has begun: a creator counts
// itself in before it looks at `ending`, the handler sets `ending` before it looks at the count,
// so either the creator sees the end and creates nothing or the handler waits for its file.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

// Calls visit(name, type) for every entry of the open folder `dir`, read with getdents64 into a
// buffer on the stack, as a signal handler may.
template <class Visit>
void forEachEntry(int dir, Visit&& visit)
{
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length;
            std::memcpy(&length, buffer + offset + 16, sizeof length);
            const unsigned char type = static_cast<unsigned char>(buffer[offset + 18]);
            const char* entry = buffer + offset + 19;
            offset += length;
            visit(entry, type);
        }
    }
}

// The other threads of the process, stopped by the handler before it removes anything: a thread
// that re-creates a removed temporary by its name, or renames a writer's file onto it, would
// otherwise bring it back between the removal and the end. Each stopped thread counts itself in.
int freezeSignal = 0;
std::atomic<int> frozen{0};

extern "C" void holdThreadUntilTheEnd(int)
{
    frozen.fetch_add(1);
    for (;;) ::pause();
}

// Sends the freeze signal to every other thread and waits until each has stopped. A thread answers
// once the system call it is in returns (a flush or a rename on a busy disk may take a while), and
// one that blocks the signal never does: the wait ends after a second.
void stopOtherThreads()
{
    if (freezeSignal == 0) return;
    const long self = ::syscall(SYS_gettid);
    const long process = ::getpid();
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    int signalled = 0;
    forEachEntry(dir, [&](const char* entry, unsigned char) {
        long tid = 0;
        for (const char* c = entry; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
        if (tid > 0 && tid != self && ::syscall(SYS_tgkill, process, tid, freezeSignal) == 0) ++signalled;
    });
    ::close(dir);
    for (int waited = 0; frozen.load() < signalled && waited < 1000; ++waited) {
        const struct timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
}

bool holdsFile(int state) { return state == slotFile || state == slotFileAndTemporaries || state == slotFolder; }

bool claimAndFill(const std::string& path, int kind, const struct stat* identity = nullptr)
{
    bool claimed = false;
    forEachSlot([&](Slot& slot) {
        int expected = slotFree;
        if (!slot.state.compare_exchange_strong(expected, slotBusy)) return true;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.device = identity ? identity->st_dev : 0;
        slot.inode = identity ? identity->st_ino : 0;
        slot.state.store(kind);
        claimed = true;
        return false;
    });
    return claimed;
}

void sweepGoneFiles();

// Adds a chunk of free slots where every one is taken; false once the table is at its largest.
bool addChunk()
{
    const std::lock_guard<std::mutex> lock(growing);
    for (std::atomic<Chunk*>& chunk : chunks) {
        if (chunk.load(std::memory_order_acquire)) continue;
        chunk.store(new Chunk, std::memory_order_release);
        return true;
    }
    return false;
}

// Registers `path`, growing the table where it is full; at its largest, slots of files already
// gone are freed first.
void registerPath(const std::string& path, int kind, const struct stat* identity = nullptr)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (claimAndFill(path, kind, identity)) return;
        if (!addChunk()) break;
    }
    sweepGoneFiles();
    claimAndFill(path, kind, identity);
}

// Frees the slots of files that are gone (removed or renamed by code that does not forget them).
void sweepGoneFiles()
{
    forEachSlot([](Slot& slot) {
        int state = slot.state.load();
        struct stat st;
        if (holdsFile(state) && ::lstat(slot.path, &st) != 0 && errno == ENOENT)
            slot.state.compare_exchange_strong(state, slotFree);
        return true;
    });
}

// Removes the entries of the folder of `path` whose names start with its name and ".tmp-".
void removeWritersTemporaries(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    char folder[pathCapacity];
    const char* name = path;
    if (slash) {
        const std::size_t length = slash == path ? 1 : std::size_t(slash - path);
        std::memcpy(folder, path, length);
        folder[length] = 0;
        name = slash + 1;
    } else {
        folder[0] = '.';
        folder[1] = 0;
    }
    char prefix[pathCapacity + 8];
    const std::size_t nameLength = std::strlen(name);
    std::memcpy(prefix, name, nameLength);
    std::memcpy(prefix + nameLength, ".tmp-", 6);
    const std::size_t prefixLength = nameLength + 5;

    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    forEachEntry(dir, [&](const char* entry, unsigned char) {
        if (std::strncmp(entry, prefix, prefixLength) == 0) ::unlinkat(dir, entry, 0);
    });
    ::close(dir);
}

// Empties the folder `dir` refers to, and its folders `depth` levels down, then closes it.
void emptyFolder(int dir, int depth)
{
    forEachEntry(dir, [&](const char* entry, unsigned char type) {
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) return;
        if (::unlinkat(dir, entry, 0) == 0 || depth <= 0) return;
        if (type != 4 /* DT_DIR */ && type != 0 /* DT_UNKNOWN */) return;
        const int sub = ::openat(dir, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return;
        emptyFolder(sub, depth - 1);
        ::unlinkat(dir, entry, AT_REMOVEDIR);
    });
    ::close(dir);
}

void removeFolderTree(const char* path, dev_t device, ino_t inode)
{
    // Writers still running may add a file meanwhile: a few rounds catch it.
    for (int round = 0; round < 4; ++round) {
        const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) return;
        struct stat st;
        if (::fstat(dir, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
            ::close(dir);
            return;
        }
        emptyFolder(dir, 2);
        if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
    }
}

// One handler runs: the first signal's. A signal's mask holds the others back on its own thread
// only, so a second signal close behind the first runs a handler on another thread; two handlers
// would each stop the other with the freeze signal and neither would ever end. A later one
// parks its thread instead, where the first handler's freeze signal finds it.
std::atomic<bool> handling{false};
std::atomic<TerminationNote> terminationNote{nullptr};

extern "C" void removeRegisteredFilesAndEnd(int signal)
{
    if (handling.exchange(true)) {
        for (;;) ::pause();
    }
    const int savedErrno = errno;
    ending.store(true);
    // A creator preempted between creating its file and registering it gets the processor back on
    // another core (a creating thread keeps these signals away from itself); the wait is bounded
    // all the same.
    for (int waited = 0; creating.load() > 0 && waited < 1000; ++waited) {
        const struct timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
    stopOtherThreads();
    // The last words go out while no other thread writes any more.
    if (const TerminationNote note = terminationNote.load()) note(signal);
    forEachSlot([](Slot& slot) {
        const int state = slot.state.load();
        if (state == slotFolder)
            removeFolderTree(slot.path, slot.device, slot.inode);
        else if (holdsFile(state)) {
            ::unlink(slot.path);
            if (state == slotFileAndTemporaries) removeWritersTemporaries(slot.path);
        }
        return true;
    });
    errno = savedErrno;
    // Ends the process as the signal would have, so the caller sees how it ended.
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
}

} // namespace

void installTerminationCleanup()
{
    struct sigaction action{};
    action.sa_handler = removeRegisteredFilesAndEnd;
    ::sigemptyset(&action.sa_mask);
    // While one signal cleans up, the others wait: the files go once.
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaddset(&action.sa_mask, s);
    // A real-time signal the C library leaves to programs stops the other threads.
    freezeSignal = SIGRTMIN + 3;
    struct sigaction hold{};
    hold.sa_handler = holdThreadUntilTheEnd;
    ::sigfillset(&hold.sa_mask);
    ::sigaction(freezeSignal, &hold, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old{};
        ::sigaction(s, nullptr, &old);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (old.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
    // A write past the file-size limit (ulimit -f) would end the process without a word and
    // leave its temporaries; ignored, the write fails with EFBIG and the run says which file.
    // A log read through a pipe whose reader went away (`| head`, a collector that stopped) would
    // end it the same way at the next line: the log is lost, not the work, so the write fails with
    // EPIPE and the run goes on to its outputs.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void setTerminationNote(TerminationNote note)
{
    terminationNote.store(note);
}

const char* terminationSignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

void removeOnTermination(const std::string& path, bool withWritersTemporaries)
{
    if (path.empty() || path.size() >= pathCapacity) return;
    registerPath(path, withWritersTemporaries ? slotFileAndTemporaries : slotFile);
}

void removeFolderOnTermination(const std::string& path)
{
    if (path.empty() || path.size() >= pathCapacity) return;
    struct stat identity;
    if (::lstat(path.c_str(), &identity) != 0 || !S_ISDIR(identity.st_mode)) return;
    registerPath(path, slotFolder, &identity);
}

void keepOnTermination(const std::string& path)
{
    if (path.empty() || path.size() >= pathCapacity) return;
    forEachSlot([&](Slot& slot) {
        int state = slot.state.load();
        if (!holdsFile(state) || std::strcmp(slot.path, path.c_str()) != 0) return true;
        if (!slot.state.compare_exchange_strong(state, slotBusy)) return true;
        slot.path[0] = 0;
        slot.state.store(slotFree);
        return false;
    });
}

namespace {

// A termination signal is kept from the thread while it creates and registers a file: a handler
// run on that thread would wait in vain for the registration it interrupted, and the new file
// would stay. The signal goes to another thread, or waits until the file is registered.
thread_local int creationDepth = 0;
thread_local sigset_t maskBeforeCreation;

} // namespace

bool beginFileCreation()
{
    if (creationDepth++ == 0) {
        sigset_t termination;
        ::sigemptyset(&termination);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            ::sigaddset(&termination, s);
        ::pthread_sigmask(SIG_BLOCK, &termination, &maskBeforeCreation);
    }
    creating.fetch_add(1);
    return !ending.load();
}

void endFileCreation()
{
    creating.fetch_sub(1);
    if (--creationDepth == 0)
        ::pthread_sigmask(SIG_SETMASK, &maskBeforeCreation, nullptr);
}

} // namespace platform
