/*
 * Walks the overlap of A and the shifted B once and gathers, from the counting pairs, an integer
 * sum of the channel differences and one histogram of them per channel. The mean comes from the
 * sum and the optional spread from the histograms, so the pixels need no second pass. All working
 * state is local to the call.
 */
#include "engine/photometric/OverlapDifference.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace norv {
namespace {

// Byte offsets of B, G, R and the transparency (high bytes for 16-bit pixels); null for a
// pixel type the cost does not read.
const int* channelOffsets(const tbaseImageData& image)
{
    static const int eight[4] = {0, 1, 2, 3};
    static const int sixteen[4] = {1, 3, 5, 7};
    switch (canonicalPixelType(image.pixelType())) {
    case PixelType::Rgba8:
        return eight;
    case PixelType::Rgba16:
        return sixteen;
    default:
        return nullptr;
    }
}

} // namespace

double overlapDifferenceCost(const tbaseImageData& a, const tbaseImageData& b, int dx, int dy,
                             bool withSpread, std::int64_t* count)
{
    const int* offA = channelOffsets(a);
    const int* offB = channelOffsets(b);
    const int sizeA = bytesPerPixel(a.pixelType());
    const int sizeB = bytesPerPixel(b.pixelType());
    const int y0 = std::max(dy, 0);
    const int y1 = std::min(a.height(), b.height() + dy);
    const std::int64_t rows = std::max(0, y1 - y0);
    const std::int64_t area = std::int64_t(a.width() - dx) * rows;
    // With A 100 wide, B 80 wide and dx = 60, x runs from 60 to 99 and B is read at 0 to 39.
    const int x0 = std::max(dx, 0);
    const int x1 = std::min(a.width(), b.width() + dx);

    std::int64_t sum = 0, n = 0;
    std::int64_t histogram[3][256] = {};
    // An unreadable pixel type in either image skips the loop; n stays 0 and the results for no
    // counting pairs follow.
    if (offA && offB)
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* rowA = a.rowPointer(y);
            const std::uint8_t* rowB = b.rowPointer(y - dy);
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = rowA + std::int64_t(x) * sizeA;
                const std::uint8_t* q = rowB + std::int64_t(x - dx) * sizeB;
                // The fourth channel holds transparency, not opacity: one pixel at 255 drops the
                // pair.
                if (p[offA[3]] == 255 || q[offB[3]] == 255) continue;
                int pairSum = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(p[offA[c]]) - int(q[offB[c]]));
                    ++histogram[c][d];
                    pairSum += d;
                }
                sum += pairSum;
                ++n;
            }
        }

    const double mean = (n * 8 < area || n < 2) ? 765.0 : double(sum) / double(n);
    if (!withSpread) return mean;
    if (count) *count = n;
    if (n == 0) return 3.0 * 1e7 + 0.25 * 765.0;
    double spreads = 0.0;
    // A bin index is the difference itself, so 256 counts give the exact mean and variance.
    for (const auto& h : histogram) {
        double mu = 0.0;
        for (int i = 0; i < 256; ++i) mu += double(i) * double(h[i]);
        mu /= double(n);
        double squares = 0.0;
        for (int i = 0; i < 256; ++i) squares += double(h[i]) * (i - mu) * (i - mu);
        spreads += std::sqrt(squares / double(n));
    }
    return spreads + 0.25 * mean;
}

} // namespace norv
