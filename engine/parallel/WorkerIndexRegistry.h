#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace norv {

// Every thread that runs engine loop bodies has its own worker index. It selects the thread's
// pin counters in every stream image and its entry in per-worker scratch, which is sized by
// workerIndexCount and indexed by workerIndex (a body writes only its own entry, so it needs no
// lock). Indices are handed out as the pools start: the thread that starts them has 0, the
// workers of poolMain 1 to N, poolNested's workers the same values (their block fills use no
// per-worker state), then poolRender's and poolSpare's worker. After that a fixed reserve of
// indices is set aside for threads no pool created (a dialog's preview thread, a test thread)
// and for pools started later; workerIndexCount does not change once the reserve exists, so
// tables sized by it stay large enough for every thread.
//
// Read workerIndex through currentWorkerIndex(); it is written only by pool start-up, worker
// registration and EngineThreadRegistration.
extern thread_local constinit int workerIndex;

// Number of worker index values in use; 0 until the pools are started. Any thread may read it
// (std::vector<Scratch> perWorker(workerIndexCount) converts it).
extern constinit std::atomic<int> workerIndexCount;

int currentWorkerIndex();

// Indices kept free for threads that register with EngineThreadRegistration and for pools
// started after the program's pools.
inline constexpr int reservedWorkerIndices = 16;

// The numbering of worker indices and the mutex that serialises pool start, stop and worker
// registration. The program has one (workerIndexRegistry, counting in workerIndexCount); tests
// may build their own to number a separate set of pools, whose indices are then unique only
// among themselves.
class WorkerIndexRegistry
{
public:
    WorkerIndexRegistry();                                   // counts in a member of its own
    explicit WorkerIndexRegistry(std::atomic<int>& counter); // counts in counter

    WorkerIndexRegistry(const WorkerIndexRegistry&) = delete;
    WorkerIndexRegistry& operator=(const WorkerIndexRegistry&) = delete;

    // The next index sequential numbering would hand out; after reserveFree, the number of
    // index values in use.
    int indexCount() const { return count.load(); }
    int freeIndexCount() const;

    // Pool start-up: numbering restarts at 1, and the calling thread takes index 0.
    // std::logic_error once the reserve is set aside (indices are numbered once).
    void beginNumbering();
    // Ends sequential numbering: the next n indices are kept free for later threads.
    void reserveFree(int n);

    // Takes a free index; throws std::system_error (resource unavailable) when none is left,
    // including before reserveFree.
    int acquire();
    void release(int index);

private:
    friend class ThreadPool;

    mutable std::mutex mutex; // the pool registry mutex
    std::atomic<int> ownCount{0};
    std::atomic<int>& count;
    bool sealed = false;          // guarded by mutex
    std::vector<int> freeIndices; // guarded by mutex
};

// Sets the calling thread up with a worker index of its own, taken from the reserve, and gives
// it back when destroyed; destroy it on the same thread, after the thread's last loop body.
// A thread that already owns an index (the thread that started the pools, a pool worker, a
// thread registered before) keeps it, and the registration does nothing. Throws
// std::system_error when the reserve is exhausted.
//
//     std::thread preview([&] {
//         norv::EngineThreadRegistration registration;
//         renderPreview(); // may pin stream-image rows and run loops inline
//     });
class EngineThreadRegistration
{
public:
    EngineThreadRegistration();
    explicit EngineThreadRegistration(WorkerIndexRegistry& registry);
    ~EngineThreadRegistration();

    EngineThreadRegistration(const EngineThreadRegistration&) = delete;
    EngineThreadRegistration& operator=(const EngineThreadRegistration&) = delete;

    int index() const { return ownIndex; }

private:
    WorkerIndexRegistry* registry = nullptr; // null when the thread already had an index
    int ownIndex = 0;
};

// The same as constructing an EngineThreadRegistration on the program's registry.
[[nodiscard]] EngineThreadRegistration registerEngineThread();

// The program's registry, defined with the pools so that it outlives them.
extern WorkerIndexRegistry workerIndexRegistry;

namespace detail {
// Whether the calling thread owns its workerIndex (set for the thread that started the pools,
// pool workers and registered threads).
extern thread_local constinit bool ownsWorkerIndex;
} // namespace detail

} // namespace norv
