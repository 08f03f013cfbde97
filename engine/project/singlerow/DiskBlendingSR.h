#pragma once

// The multi-band blender of single-row panoramas. An image of a row overlaps only its two
// neighbours, so one overlap at a time is blended on its own: the blend band of the left and
// the right image become two pyramids of stream images, a seam is searched at a reduced level
// (around whatever differs between the images when the anti-ghost option is on), every band of
// frequencies is joined along that seam, and the coarsest band fades from left to right across
// the whole band so that brightness never steps. The blended band goes back into both images.

#include "engine/blend/DiskBlending.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/image/BitMask.h"
#include "engine/image/PixelTypes.h"

#include <functional>
#include <memory>
#include <vector>

namespace norv {
class PanoImage;
}

namespace norv::singlerow {

// What the panorama run asks of the render: each image's pixels on an output row, and each
// overlap's seam there.
struct PanoramaSources
{
    int imageCount = 0;
    // Writes image i's pixels of output row y (colour 0..32767, transparency 0) into `row`,
    // leaving the pixels the image does not cover alone.
    std::function<void(int i, int y, PixelRgba16Signed* row)> renderRow;
    // The pyramids' pixel type: Rgba16Signed (renderRow), or RgbaHalf for images of linear
    // float colour (renderRowFloat: colour as it is, the fourth channel the opacity 0..1).
    int pixelType = PixelType::Rgba16Signed;
    std::function<void(int i, int y, PixelRgbaFloat* row)> renderRowFloat;
    // Writes the seam of overlap k (between images k and k + 1) on output row y into the mask
    // row: 255 where the left image is shown, 0 where the right one is, nothing outside it.
    std::function<void(int k, int y, std::uint8_t* row)> seamRow;
    // The output columns [from, to) of row y that seamRow(k, y, ...) may write (unset: all).
    std::function<void(int k, int y, int& from, int& to)> seamColumns;
};

class DiskBlendingSR : public QMRenderer::DiskBlending
{
public:
    // The panorama run's blender for a width x height output; `wrap`: the output is one whole
    // turn, its right edge joins its left one (the pyramids wrap round).
    DiskBlendingSR(int width, int height, const QMRenderer::BlendSettings* settings,
                   QMRenderer::ProgressRange* status, bool wrap = false);

    // Prepared for the band [leftBand.x0, leftBand.x1) x [leftBand.y0, leftBand.y1) of the left
    // image, which lies on rightBand (same size) in the right image. Images and bands are not
    // owned and must outlive the run. settings->useSeams is the anti-ghost option.
    DiskBlendingSR(PanoImage* leftImage, PanoImage* rightImage, const IntRect& leftBand, const IntRect& rightBand,
                   const QMRenderer::BlendSettings* settings, QMRenderer::ProgressRange* status);

    // Blends the band into both images (where both hold a pixel) and returns its seam: a set bit
    // where the left image is shown. Null when the images' pixel types differ or are neither
    // 8- nor 16-bit, the bands differ in size or leave an image, or the run was cancelled.
    std::unique_ptr<BitMask> runOverlap();

    // Renders the images set by set (see panoramaSets; images of one set never touch) into two
    // pyramids, joins each later set to what is there along the overlaps' seams band by band
    // and collapses the result. `result` (owned by the caller, 16-bit colour 0..65534, transparency 0 where
    // covered) is null first; false when cancelled or a level lost pixels to the swap disk
    // (then the status error flag is set). settings->fillGaps 2 fills gaps from the pyramid.
    bool runPanorama(QMRenderer::StreamImage*& result, const PanoramaSources& sources);

    // The set of each of `imageCount` images: without wrap the even images are set 0 and the odd
    // ones set 1. A wrapping row ends with the copy of its first image, so both ends must share
    // a set and an odd count of images cannot alternate: set 0 runs from the first image to
    // the last in steps of 3 (2 or 4 near the end), set 1 from the second, set 2 takes the rest.
    static std::vector<int> panoramaSets(int imageCount, bool wrap);

    // The weight (255 the left image) of column k of a coarsest mask level of `width` columns:
    // the whole band fades from the left image to the right one.
    static std::uint8_t rampValue(int k, int width);

    const IntRect* leftBand = nullptr;
    const IntRect* rightBand = nullptr;
    PanoImage* leftImage = nullptr;
    PanoImage* rightImage = nullptr;

private:
    bool loadBand(PanoImage& image, const IntRect& band, QMRenderer::StreamImage& level);
    void writeBack(QMRenderer::StreamImage& blended);
    // Leaves the left border of the seam level to the left image and the right border to the
    // right image, and the seam's ends at the middle of the first and last rows.
    void blockBorders(std::vector<std::uint16_t>& saved, bool restore);
    void cleanBorderLabels();
    // Level 0 of `list` becomes a Gaussian (bandPass: Laplacian) pyramid over whole levels.
    void buildWholePyramid(QMRenderer::StreamImageList& list, bool bandPass);
    // blendLayer over whole levels.
    void blendWholeLayer();
    void renderSet(QMRenderer::StreamImage& level0, const PanoramaSources& sources, const std::vector<int>& members);
    // Mask level 0 for joining set `joining` to the images of `present` (sets[i] < joining):
    // what each side alone covers, and the seam of every overlap between the two sides.
    void writeJoinMask(const PanoramaSources& sources, const std::vector<int>& sets, int joining);
    void smoothMaskLevel(QMRenderer::StreamImage& level);
    // Mask level 0 value of a pixel both sides hold that no overlap's seam decides.
    static constexpr std::uint8_t openSeam = 128;
    // Decides the open pixels of mask level 0 by a seam searched between the two pyramids at
    // the seam level (both built); without any, nothing runs.
    void decideOpenSeams();
    // The anti-ghost inputs of SeamOptimizer::run at `level` (A Laplacian, B Gaussian, both
    // built): A's colours there and at a coarser level beside B's. All four stay null when the
    // pyramid has no coarser level to pair.
    void ghostInputs(int level, int pixelType, QMRenderer::StreamImage* images[4]);
};

} // namespace norv::singlerow
