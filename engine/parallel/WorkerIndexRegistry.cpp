/*
 * Gives each thread its index through thread-local storage, with a mutex-guarded free list for
 * threads that arrive late. beginNumbering starts the count, then reserveFree seals it and fills
 * the list that acquire and release work on. EngineThreadRegistration wraps those two, and the
 * ownsWorkerIndex flag lets a nested registration leave the thread's index alone.
 */
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace norv {

thread_local constinit int workerIndex = 0;
constinit std::atomic<int> workerIndexCount{0};

namespace detail {
thread_local constinit bool ownsWorkerIndex = false;
}

int currentWorkerIndex()
{
    return workerIndex;
}

WorkerIndexRegistry::WorkerIndexRegistry() : count(ownCount) {}

WorkerIndexRegistry::WorkerIndexRegistry(std::atomic<int>& counter) : count(counter) {}

int WorkerIndexRegistry::freeIndexCount() const
{
    std::lock_guard lock(mutex);
    return static_cast<int>(freeIndices.size());
}

void WorkerIndexRegistry::beginNumbering()
{
    std::lock_guard lock(mutex);
    if (sealed) throw std::logic_error("worker indices are numbered once");
    workerIndex = 0;
    detail::ownsWorkerIndex = true;
    count = 1;
}

void WorkerIndexRegistry::reserveFree(int n)
{
    std::lock_guard lock(mutex);
    // With count 5 and n 16, indices 20 down to 5 are pushed, so acquire takes 5 from the back
    // first, and count becomes 21.
    const int first = count.load();
    // Handed out lowest first, so the reserve is used from the bottom up.
    for (int index = first + n - 1; index >= first; --index) freeIndices.push_back(index);
    count = first + n;
    sealed = true;
}

int WorkerIndexRegistry::acquire()
{
    std::lock_guard lock(mutex);
    if (freeIndices.empty())
        throw std::system_error(EAGAIN, std::generic_category(), "no free engine worker index");
    const int index = freeIndices.back();
    freeIndices.pop_back();
    return index;
}

void WorkerIndexRegistry::release(int index)
{
    std::lock_guard lock(mutex);
    freeIndices.push_back(index);
}

EngineThreadRegistration::EngineThreadRegistration() : EngineThreadRegistration(workerIndexRegistry) {}

EngineThreadRegistration::EngineThreadRegistration(WorkerIndexRegistry& from)
{
    // The flag decides, not the index, because 0 is both a valid owned index and the default.
    if (detail::ownsWorkerIndex) {
        ownIndex = workerIndex;
        return;
    }
    // acquire may throw, so it runs before any thread state changes.
    ownIndex = from.acquire();
    registry = &from;
    workerIndex = ownIndex;
    detail::ownsWorkerIndex = true;
}

EngineThreadRegistration::~EngineThreadRegistration()
{
    if (!registry) return;
    // Cleared before release, since another thread may take the index at once.
    workerIndex = 0;
    detail::ownsWorkerIndex = false;
    registry->release(ownIndex);
}

EngineThreadRegistration registerEngineThread()
{
    return EngineThreadRegistration();
}

} // namespace norv
