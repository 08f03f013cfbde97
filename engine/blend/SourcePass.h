#pragma once

// The source prefetch of a layer render: before it renders, the renderer lists the stream
// sources it is about to need (one record per image, first needed first) and hands them to a
// prefetch callback, which opens some of them side by side; a tile that opened its source itself
// would hold up every other tile waiting for an image.

#include "engine/blend/BlendTypes.h"

#include <functional>
#include <vector>

namespace norv {
class ColourContext;
class SamplerContext;
} // namespace norv

namespace norv::QMRenderer {

// One source of a render: its position in the render list and its rectangle in the output.
struct SourceTile
{
    int image = -1;
    IntRect footprint;
};

// (records, render list, flag): the renderer passes 0 as the flag.
using SourcePrefetch = std::function<void(const std::vector<SourceTile>&, std::vector<SamplerContext>&, int)>;

// The out-of-core blender's prefetch: opens the stream sources of the first records in parallel
// on poolMain, as many as fit into 45 % of the stream images' memory budget by the size of the
// first context's image (at least one). colourContext: the working space of the copies; null
// keeps each context's own. Records naming no context of the list are skipped with a log line.
void sourcePass(const std::vector<SourceTile>& tiles, std::vector<SamplerContext>& images, int flag,
                ColourContext* colourContext);

} // namespace norv::QMRenderer
