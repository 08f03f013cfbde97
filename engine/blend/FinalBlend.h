#pragma once

#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norv::QMRenderer {

class FmbBlendHDR;
class LayerRenderer;

enum class FinalBlendOutcome
{
    Blended,     // result holds the panorama
    NoDiskSpace, // the swap folder's disk cannot be queried or holds no more than the estimate, or it
                 // refused a swap write for room while the blend ran
    Failed,      // cancelled, or the blend failed (the status error flag tells which)
};

// The blend step of the final render of a multi-row panorama, in the order the render drives it:
// prepare the blender for the output, let the stream images recompute their memory budget,
// estimate the swap space the levels may need (exposuresPerGroup exposures per bracket group),
// refuse when the disk of swapFolder (UTF-8) does not have more free kilobytes than that, and
// only then run the blend. statusText (optional) receives the line the progress window shows
// (the second of two steps when seams were built first). result is null unless Blended.
FinalBlendOutcome runFinalBlend(FmbBlendHDR& blender, const ProjectedExtent& extent, int width, int height,
                                double imageFieldOfView, int exposuresPerGroup, const std::string& swapFolder,
                                const std::vector<BlendGroup>& groups, LayerRenderer& renderer,
                                StreamImage*& result, bool seamsBuilt = false,
                                const std::function<void(const std::string&)>& statusText = {});

// The folder the stream images swap into: the program's temporary folder (UTF-8).
std::string blendSwapFolder();

} // namespace norv::QMRenderer
