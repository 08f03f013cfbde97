#include "engine/blend/FinalBlend.h"

#include "engine/blend/FmbBlendHDR.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/Folders.h"
#include "engine/image/StreamImage.h"
#include "platform/paths.h"

namespace norv::QMRenderer {

FinalBlendOutcome runFinalBlend(FmbBlendHDR& blender, const ProjectedExtent& extent, int width, int height,
                                double imageFieldOfView, int exposuresPerGroup, const std::string& swapFolder,
                                const std::vector<BlendGroup>& groups, LayerRenderer& renderer,
                                StreamImage*& result, bool seamsBuilt,
                                const std::function<void(const std::string&)>& statusText)
{
    result = nullptr;
    blender.prepare(extent, width, height, imageFieldOfView);
    StreamImage::updateMemoryBudget();
    // Level images that no longer fit in memory go to swap files; a disk that fills up half way
    // would lose pixels, so the blend does not start without room for all those that can go there.
    const std::int64_t estimate = blender.estimateDisk(exposuresPerGroup, &groups);
    logPrintf("blend: asks for %.1f MB of temporary disk", double(estimate) / 1048576.0);
    if (!blendFitsOnDisk(swapFolder, estimate)) {
        // The run's caller tells a full temporary folder from a failed render by this count.
        StreamImage::noteSwapSpaceRefused();
        return FinalBlendOutcome::NoDiskSpace;
    }
    if (statusText) statusText(seamsBuilt ? "Überblenden/Rendern (2/2)..." : "Überblenden/Rendern...");
    // The disk can still fill up while the blend runs (another program writing): a blend that
    // fails after a swap write was refused for room says so, not that memory ran out.
    const std::uint64_t refusedBefore = StreamImage::swapWritesRefusedForSpace();
    if (blender.run(result, groups, renderer)) return FinalBlendOutcome::Blended;
    return StreamImage::swapWritesRefusedForSpace() != refusedBefore ? FinalBlendOutcome::NoDiskSpace
                                                                     : FinalBlendOutcome::Failed;
}

std::string blendSwapFolder()
{
    return platform::toUtf8(tempFolder());
}

} // namespace norv::QMRenderer
