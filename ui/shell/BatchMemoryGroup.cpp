#include "ui/shell/BatchMemoryGroup.h"

#include "engine/image/StreamImage.h"
#include "platform/console.h"
#include "platform/memory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using norv::QMRenderer::StreamImage;

namespace {

// How often the group is read: the kernel acts when the group reaches its limit, and a run's
// buffers grow by tens of MiB in a tenth of a second at most.
constexpr auto pollInterval = std::chrono::milliseconds(100);
// Runs of ours come and go rarely; counting them walks the group's processes.
constexpr int pollsPerCount = 5;

std::uint64_t boundCeiling(std::uint64_t ceiling, std::uint64_t givenBytes, std::uint64_t floorBytes)
{
    ceiling = std::max(ceiling, floorBytes);
    return givenBytes > 0 ? std::min(givenBytes, ceiling) : ceiling;
}

} // namespace

std::uint64_t groupRunCeiling(std::uint64_t givenBytes, std::uint64_t floorBytes, int waitMs)
{
    platform::CgroupMemory group = platform::ownCgroupMemory();
    if (group.limitBytes == 0) return givenBytes;
    int runs = platform::ownControlGroupRuns(group);
    std::uint64_t share = platform::controlGroupShare(group.limitBytes, runs);
    std::uint64_t room = platform::controlGroupCeiling(group, platform::residentBytes());
    // Another run of ours that started alone took the whole group; seeing this one, it sends its
    // blocks to its swap files down to its share. Foreign processes are not waited for: they may
    // hold what they hold for as long as the job lasts.
    bool said = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (runs > 1 && room < share && std::chrono::steady_clock::now() < until) {
        if (!said)
            platform::writeStderr("Waiting for the memory group's other runs to give up memory beyond their share (" +
                                  std::to_string(share >> 20) + " MiB each of " + std::to_string(runs) + ")\n");
        said = true;
        std::this_thread::sleep_for(pollInterval);
        group = platform::ownCgroupMemory();
        if (group.limitBytes == 0) return givenBytes;
        runs = platform::ownControlGroupRuns(group);
        share = platform::controlGroupShare(group.limitBytes, runs);
        room = platform::controlGroupCeiling(group, platform::residentBytes());
    }
    return boundCeiling(std::min(share, room), givenBytes, floorBytes);
}

struct GroupMemoryWatch::State
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

GroupMemoryWatch::GroupMemoryWatch(std::uint64_t givenBytes, std::uint64_t floorBytes)
{
    if (!platform::inLimitedControlGroup()) return;
    state = std::make_unique<State>();
    state->thread = std::thread([s = state.get(), givenBytes, floorBytes] {
        int runs = platform::ownControlGroupRuns(platform::ownCgroupMemory());
        std::uint64_t ceiling = platform::memoryCeiling();
        std::unique_lock lock(s->mutex);
        for (int poll = 1; !s->wake.wait_for(lock, pollInterval, [s] { return s->stop; }); ++poll) {
            const platform::CgroupMemory group = platform::ownCgroupMemory();
            if (group.limitBytes == 0) continue;
            // The share changes as runs of ours join the group or leave it; the one taken at the
            // start (what the others left then) holds until then.
            if (poll % pollsPerCount == 0) {
                if (const int now = platform::ownControlGroupRuns(group); now != runs) {
                    runs = now;
                    // What the others hold beyond their share is followed below, as it goes.
                    ceiling = boundCeiling(platform::controlGroupShare(group.limitBytes, runs), givenBytes,
                                           floorBytes);
                    platform::setMemoryCeiling(ceiling);
                }
            }
            // The run's own swap files in a folder kept in memory are the group's use too, not
            // the others': the budget counts them already.
            const std::uint64_t own =
                platform::residentBytes() + std::uint64_t(std::max<std::int64_t>(StreamImage::swapFolderMemoryBytes(), 0));
            StreamImage::followMemoryBounds(ceiling, platform::controlGroupCeiling(group, own));
        }
    });
}

GroupMemoryWatch::~GroupMemoryWatch()
{
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        state->stop = true;
    }
    state->wake.notify_all();
    state->thread.join();
}
