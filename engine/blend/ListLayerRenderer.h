#pragma once

#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/blend/FmbBlendHDR.h"

#include <memory>
#include <vector>

namespace norv {
class SamplerContext;
class ThreadPool;
} // namespace norv

namespace norv::QMRenderer {

class Projection;

// The blender's layer renderer over the project's source images: every exposure list of a blend
// group is mapped onto the output canvas by a Projection of its own (prepared when the blender
// first asks for the list) and rendered band by band through the row kernels into the level
// image the blender hands over. Stream sources (unless the settings keep the sources in memory)
// are opened by the kernels on their first sample and released once the bands have passed
// their last row, so only the images a band reaches are resident.
class ListLayerRenderer : public LayerRenderer
{
public:
    // images: the render list's contexts (the groups' indices are positions in it); they must
    // outlive the renderer. The output canvas is width x height pixels of `extent`.
    ListLayerRenderer(std::vector<SamplerContext>& images, const std::vector<BlendGroup>& groups,
                      const ProjectedExtent& extent, int width, int height, const BlendSettings& settings);
    ~ListLayerRenderer() override;

    IntRect footprint(int group, int list) override;
    std::vector<IntRect> imageFootprints(int group, int list) override;
    bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override;
    // Drops the group's projections and the stream copies its contexts opened.
    void groupFinished(int group) override;
    // Takes the blend kind; a canvas of another size (a coarser start level) maps the lists anew.
    void beginBlend(int level, int levelWidth, int levelHeight, int blendKind) override;

    // How the kernels combine a sample with the level pixel: the blender's blend kind (8 and 16
    // through the pyramid; 1, 2 and 4 straight into the output level), as FmbBlendHDR::blendKind.
    int blendKind = 8;
    // The tiles' pool (null: poolMain).
    ThreadPool* pool = nullptr;
    // A list's views have their colour corrections' radius tables filled when the list is mapped
    // (they may have been dropped); with this set, they are dropped again once their group is
    // finished. For a render that renders each view in one group and nothing else renders the
    // views meanwhile: at ten thousand views the tables were 1.9 GB, held from the exposure
    // stage to the end of the blend.
    bool dropsCorrectionTables = false;

private:
    struct Layer;
    Layer& layer(int group, int list);

    std::vector<SamplerContext>& images;
    std::vector<BlendGroup> groups;
    ProjectedExtent extent;
    int width;
    int height;
    const BlendSettings& settings;
    std::vector<std::vector<std::unique_ptr<Layer>>> layers;
};

// The blend mode and weight mode of the row kernels for a blend kind and HDR mode: kind 2
// averages, 4 crossfades by opacity, every other kind fills empty pixels; the weight mode is
// the HDR mode, except that kinds 1 and 4 weigh no exposures in fusion modes 1 and 3.
void blendKindModes(int blendKind, int hdrMode, int& blendMode, int& weightMode);

// Exposure equalisation of exposure fusion (hdrMode 1 and 3; nothing otherwise): writes the
// factors of equalisedExposureFactors (from each image's combined exposure, brackets sharing
// one) into the render exposure of every image's colour correction, which the weighing row
// kernels apply. Stops at the first image without a correction. Returns the factors written.
std::vector<float> equaliseExposures(std::vector<SamplerContext>& images,
                                     const std::vector<std::vector<int>>& brackets, int hdrMode);

} // namespace norv::QMRenderer
