#include "engine/project/StageClock.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/StreamImage.h"
#include "platform/memory.h"

#include <chrono>
#include <cstdlib>

namespace norv {
namespace {

// Starting the peak over would hide the whole run's peak from whoever measures it from outside
// (a benchmark's /usr/bin/time, or one timing the engine in its own process): only a run started
// with NORV_STAGE_PEAKS=1 does, and its stages then log their own peaks.
bool stagePeaks()
{
    static const bool on = [] {
        const char* value = std::getenv("NORV_STAGE_PEAKS");
        return value && value[0] == '1';
    }();
    return on;
}

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

StageClock::StageClock(const char* stageName) : name(stageName), startNs(monotonicNs())
{
    if (stagePeaks()) platform::resetPeakResident();
    const platform::ProcessUsage usage = platform::processUsage();
    startProcessor = usage.processorSeconds;
    startFaults = usage.minorFaults;
    if (QMRenderer::StreamImage::imageSystemInitialised()) {
        startDisk = QMRenderer::StreamImage::swapDiskBytes();
        QMRenderer::StreamImage::resetPeakSwapDiskBytes();
    }
}

StageClock::~StageClock()
{
    done();
}

void StageClock::done()
{
    if (logged) return;
    logged = true;
    const platform::ProcessUsage usage = platform::processUsage();
    // The swap files' disk: the most they held during the stage, and what they held at its start.
    const std::int64_t disk =
        QMRenderer::StreamImage::imageSystemInitialised() ? QMRenderer::StreamImage::peakSwapDiskBytes() : 0;
    logPrintf("stage %s: %.3f s wall, %.3f s processor, %.1f MB peak, %.1f MB temporary disk (%.1f MB at the start), "
              "%llu page faults",
              name, double(monotonicNs() - startNs) * 1e-9, usage.processorSeconds - startProcessor,
              double(usage.peakResidentBytes) / 1048576.0, double(disk) / 1048576.0, double(startDisk) / 1048576.0,
              static_cast<unsigned long long>(usage.minorFaults - startFaults));
}

} // namespace norv
