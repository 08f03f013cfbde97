#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace norv::test {

// A one-way gate: threads wait until it is opened; no time limits, so no timing in the tests.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

// Waits until condition() holds, yielding meanwhile.
template <class Condition> void spinUntil(Condition condition)
{
    while (!condition()) std::this_thread::yield();
}

} // namespace norv::test
