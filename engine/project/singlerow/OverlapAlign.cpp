#include "engine/project/singlerow/OverlapAlign.h"

#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>

namespace norv::singlerow {

double bandWeight(int k, int width)
{
    if (width <= 1) return k <= 0 ? 1.0 : 0.0;
    const double s = 2.0 * double(k) / double(width - 1);
    const double v = s <= 1.0 ? s * s / 2.0 : 1.0 - (2.0 - s) * (2.0 - s) / 2.0;
    return 1.0 - std::clamp(v, 0.0, 1.0);
}

namespace {

template <class Channel>
void blendBand(PanoImage& a, PanoImage& b, int offsetX, int shift, int x0, int x1)
{
    constexpr unsigned emptyFrom = sizeof(Channel) == 1 ? 255u : 65280u;
    const int width = x1 - x0;
    const int rowFrom = std::max(0, shift), rowTo = std::min(a.height(), b.height() + shift);
    ThreadPool::parallelFor(
        poolMain, rowFrom, rowTo,
        [&](int ya) {
            auto* pa = reinterpret_cast<Channel*>(a.rowPointer(ya));
            auto* pb = reinterpret_cast<Channel*>(b.rowPointer(ya - shift));
            for (int k = 0; k < width; ++k) {
                Channel* ca = pa + 4 * (offsetX + x0 + k);
                Channel* cb = pb + 4 * (x0 + k);
                if (ca[3] >= emptyFrom || cb[3] >= emptyFrom) continue;
                const double w = bandWeight(k, width);
                for (int c = 0; c < 3; ++c) {
                    const auto v = Channel(std::lround(w * ca[c] + (1.0 - w) * cb[c]));
                    ca[c] = cb[c] = v;
                }
            }
        },
        LoopSchedule::Chunks);
}

} // namespace

bool OverlapAlign::measureOverlap(PanoImage& leftImage, PanoImage& rightImage)
{
    measured = false;
    const int overlap = rightImage.placement.overlap, shift = rightImage.placement.verticalShift;
    const int offsetX = leftImage.width() - overlap;
    const int rowFrom = std::max(0, shift), rowTo = std::min(leftImage.height(), rightImage.height() + shift);
    if (overlap < 2 || offsetX < 0 || rowTo - rowFrom < 2 || !leftImage.hasMemory() || !rightImage.hasMemory())
        return false;
    HistogramRect a{offsetX, rowFrom, leftImage.width(), rowTo};
    HistogramRect b{0, rowFrom - shift, std::min(overlap, rightImage.width()), rowTo - shift};
    histograms.left = Histogram(&leftImage);
    histograms.right = Histogram(&rightImage);
    histograms.left.computeRect(HistogramCircle{}, a);
    histograms.right.computeRect(HistogramCircle{}, b);
    measured = true;
    return true;
}

bool OverlapAlign::blendOverlap(PanoImage& leftImage, PanoImage& rightImage)
{
    if (!leftImage.hasMemory() || !rightImage.hasMemory() || leftImage.pixelType() != rightImage.pixelType())
        return false;
    const int overlap = rightImage.placement.overlap;
    const int offsetX = leftImage.width() - overlap; // left image column of overlap column 0
    const int x0 = std::max(blendX0, 0), x1 = std::min({blendX1, overlap, rightImage.width()});
    if (offsetX < 0 || x1 <= x0) return false;
    const int shift = rightImage.placement.verticalShift;
    if (leftImage.pixelType() == PixelType::Rgba8)
        blendBand<std::uint8_t>(leftImage, rightImage, offsetX, shift, x0, x1);
    else if (leftImage.pixelType() == PixelType::Rgba16)
        blendBand<std::uint16_t>(leftImage, rightImage, offsetX, shift, x0, x1);
    else
        return false;
    return true;
}

} // namespace norv::singlerow
