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

#include <memory>

namespace norv {
class PanoImage;
}

namespace norv::singlerow {

class DiskBlendingSR : public QMRenderer::DiskBlending
{
public:
    // Prepared for the band [leftBand.x0, leftBand.x1) x [leftBand.y0, leftBand.y1) of the left
    // image, which lies on rightBand (same size) in the right image. Images and bands are not
    // owned and must outlive the run. settings->useSeams is the anti-ghost option.
    DiskBlendingSR(PanoImage* leftImage, PanoImage* rightImage, const IntRect& leftBand, const IntRect& rightBand,
                   const QMRenderer::BlendSettings* settings, QMRenderer::ProgressRange* status);

    // Blends the band into both images (where both hold a pixel) and returns its seam: a set bit
    // where the left image is shown. Null when the images' pixel types differ or are neither
    // 8- nor 16-bit, the bands differ in size or leave an image, or the run was cancelled.
    std::unique_ptr<BitMask> runOverlap();

    // The weight (255 the left image) of column k of a coarsest mask level of `width` columns:
    // the whole band fades from the left image to the right one.
    static std::uint8_t rampValue(int k, int width);

    const IntRect* leftBand;
    const IntRect* rightBand;
    PanoImage* leftImage;
    PanoImage* rightImage;

private:
    bool loadBand(PanoImage& image, const IntRect& band, QMRenderer::StreamImage& level);
    void writeBack(QMRenderer::StreamImage& blended);
    // Leaves the left border of the seam level to the left image and the right border to the
    // right image, and the seam's ends at the middle of the first and last rows.
    void blockBorders(std::vector<std::uint16_t>& saved, bool restore);
    void cleanBorderLabels();
};

} // namespace norv::singlerow
