/*
 * Gives keypoints an orientation and a unit-length float descriptor, and drops those whose window
 * leaves the image. For each keypoint compute samples a window from the scale pyramid, takes the
 * orientation from its brightness moments, then turns the window by that angle and describes it.
 * The Gaussian weights and pixel regions are built once in the constructor and only read
 * afterwards. gradX and gradY are scratch members overwritten for each keypoint, so one extractor
 * must not describe two keypoints at the same time.
 */
#include "engine/matching/DescriptorExtractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv::QMMatching {

// Half-widths of the rows of a disc of radius r, indexed by distance from the centre row. Rows
// near the centre come from the circle equation; the outer rows mirror them, so the disc is the
// same when x and y are swapped and the moments favour neither axis.
std::vector<int> orientationDiscTable(int r)
{
    std::vector<int> u(std::size_t(r) + 2, 0);
    const int vmax = int(std::floor(float(r) * 0.70710677f + 1.0f));
    const int vmin = int(std::ceil(float(r) * 0.70710677f));
    for (int v = 0; v <= vmax && v <= r + 1; ++v)
        u[std::size_t(v)] = int(std::sqrt(double(r * r - v * v)) + 0.5);
    // For r = 15 the first loop gives 15, 15, 15, 15, 14 and so on down to 10 at row 11. Four rows
    // are 15 wide, so row 15 gets 3; the next three are 14 wide, so row 14 gets 6.
    for (int v = r, c = 0; v >= vmin; --v) {
        while (u[std::size_t(c)] == u[std::size_t(c) + 1])
            ++c;
        u[std::size_t(v)] = c;
        ++c;
    }
    u.resize(std::size_t(r) + 1);
    return u;
}

// Angle from the centre to the brightness centroid, in radians: a patch brighter on the right
// gives 0, one brighter below gives pi / 2, and a uniform one gives 0. The whole disc must lie
// inside the image, as nothing is checked here.
float patchOrientation(const GreyImage& image, int cx, int cy, const std::vector<int>& disc)
{
    const int r = int(disc.size()) - 1;
    long long m10 = 0, m01 = 0;
    for (int v = -r; v <= r; ++v) {
        const int w = disc[std::size_t(std::abs(v))];
        const std::uint8_t* row = image.row(cy + v);
        for (int u = -w; u <= w; ++u) {
            const int p = row[cx + u];
            m10 += u * p;
            m01 += v * p;
        }
    }
    return std::atan2(float(m01), float(m10));
}

DescriptorExtractor::DescriptorExtractor(const HessianScalePyramid& p)
    : pyramid(p), disc(orientationDiscTable(orientationRadius)),
      weights(std::size_t(windowSize * windowSize)), gradX(weights.size(), 0.0f), gradY(weights.size(), 0.0f)
{
    const float twoSigma2 = 2.0f * 8.9f * 8.9f;
    for (int j = 0; j < windowSize; ++j)
        for (int k = 0; k < windowSize; ++k)
            weights[std::size_t(k + j * windowSize)] = std::exp(-float((k - 16) * (k - 16) + (j - 16) * (j - 16)) / twoSigma2);
    // The call order fixes the descriptor layout: 5 inner and 11 outer sectors, four values each,
    // fill floats 0 to 19 and 20 to 63. The rings overlap between radius 7.5 and 8.5, so a small
    // shift does not move a pixel abruptly from one to the other.
    buildRegions(5, 1.5, 8.5, 2.0);
    buildRegions(11, 7.5, 14.5, 2.0);
}

void DescriptorExtractor::buildRegions(int sectors, double inner, double outer, double overlapDegrees)
{
    const double pi = std::numbers::pi;
    const float o = float(overlapDegrees * pi / 180.0);
    const double d = 2.0 * pi / sectors;
    // Sectors start half a sector after -pi: with five of them, the first runs from -144 to -72
    // degrees and the last from 144 to 216.
    const double s0 = d * 0.5 - pi;
    const int reach = int(std::ceil(outer));
    for (int k = 0; k < sectors; ++k) {
        const float start = float(s0 + k * d);
        const float end = float(s0 + (k + 1) * d);
        std::vector<int> pixels;
        for (int i = -reach; i <= reach; ++i)
            for (int j = -reach; j <= reach; ++j) {
                const float r = std::sqrt(float(j * j + i * i));
                if (!(float(inner) <= r && r <= float(outer)))
                    continue;
                const float t = std::atan2(float(i), float(j));
                const float twoPi = float(2.0 * pi);
                // atan2 ends at 180 degrees but the last sector goes beyond it, so each angle is
                // also tried a full turn away: -150 degrees matches as 210. The overlap puts
                // pixels near a dividing line into both sectors.
                for (float a : {t, t - twoPi, t + twoPi})
                    if (a >= start - o && a < end + o) {
                        pixels.push_back((16 + j) + (16 + i) * windowSize);
                        break;
                    }
            }
        regions.push_back(std::move(pixels));
    }
}

GreyImage DescriptorExtractor::sampleWindow(int x0, int y0, int x1, int y1) const
{
    GreyImage out(windowSize, windowSize);
    float ex = float(x1 - x0 + 1) / float(windowSize);
    float ey = float(y1 - y0 + 1) / float(windowSize);
    int level = 0;
    float factor = 1.0f;
    // Moves up the pyramid until neighbouring samples are at most two pixels apart, to avoid
    // skipping detail: a step of 8 ends on level 2 with a step of 2. Only the horizontal step
    // decides, which suits the nearly square windows of compute.
    while (ex > 2.0f && level + 1 < HessianScalePyramid::levelCount) {
        ++level;
        factor *= 2.0f;
        ex *= 0.5f;
        ey *= 0.5f;
    }
    const GreyImage& img = pyramid.levelImage(level);
    const float bx = float(x0) / factor, by = float(y0) / factor;
    // Every row reads the same columns with the same weights.
    int left[windowSize], right[windowSize];
    float fraction[windowSize];
    for (int k = 0; k < windowSize; ++k) {
        float u = float(k) * ex + bx;
        // Pulls samples beyond the last column back to just before it, so that both columns of the
        // interpolation exist; the rows below do the same.
        if (u > float(img.width - 1))
            u = float(img.width) - 1.01f;
        left[k] = int(u);
        right[k] = std::min(left[k] + 1, img.width - 1);
        fraction[k] = u - float(left[k]);
    }
    for (int j = 0; j < windowSize; ++j) {
        float v = float(j) * ey + by;
        if (v > float(img.height - 1))
            v = float(img.height) - 1.01f;
        const int iv = int(v);
        std::uint8_t* dst = out.row(j);
        if (iv < 0) {
            std::fill(dst, dst + windowSize, std::uint8_t(0));
            continue;
        }
        const int iv1 = std::min(iv + 1, img.height - 1);
        const float fv = v - float(iv);
        const std::uint8_t* r0 = img.row(iv);
        const std::uint8_t* r1 = img.row(iv1);
        for (int k = 0; k < windowSize; ++k) {
            const int iu = left[k];
            if (iu < 0) {
                dst[k] = 0;
                continue;
            }
            const float fu = fraction[k];
            const float top = float(r0[iu]) * (1 - fu) + float(r0[right[k]]) * fu;
            const float bottom = float(r1[iu]) * (1 - fu) + float(r1[right[k]]) * fu;
            const float value = std::clamp(top * (1 - fv) + bottom * fv, 0.0f, 255.0f);
            dst[k] = std::uint8_t(int(value + 0.5f));
        }
    }
    return out;
}

// Overwrites window with its turned version, then fills kp.descriptor from it. The orientation
// must already be set.
void DescriptorExtractor::describeKeypoint(Keypoint& kp, GreyImage& window)
{
    const float c = std::cos(kp.orientation), s = std::sin(kp.orientation);
    // The turn reads pixels that the loop may already have overwritten, so it needs a copy.
    const GreyImage src = window;
    // The products of the turn depend on the column or on the row alone.
    float columnCos[windowSize], columnSin[windowSize];
    for (int k = 0; k < windowSize; ++k) {
        columnCos[k] = float(k - 16) * c;
        columnSin[k] = float(k - 16) * s;
    }
    for (int j = 0; j < windowSize; ++j) {
        const float rowSin = float(j - 16) * s, rowCos = float(j - 16) * c;
        for (int k = 0; k < windowSize; ++k) {
            // Looks up where each output pixel comes from, so the keypoint's direction ends up
            // pointing right: at 90 degrees, output (20, 16) reads source (16, 20).
            const float X = columnCos[k] - rowSin + 16.0f;
            const float Y = columnSin[k] + rowCos + 16.0f;
            const int ix = int(X), iy = int(Y);
            // Interpolation also reads ix + 1 and iy + 1, so index 32 is excluded; pixels from
            // outside the window become black.
            if (ix < 0 || iy < 0 || ix >= 32 || iy >= 32) {
                window.row(j)[k] = 0;
                continue;
            }
            const float fx = X - float(ix), fy = Y - float(iy);
            const float top = float(src.at(ix, iy)) * (1 - fx) + float(src.at(ix + 1, iy)) * fx;
            const float bottom = float(src.at(ix, iy + 1)) * (1 - fx) + float(src.at(ix + 1, iy + 1)) * fx;
            window.row(j)[k] = std::uint8_t(int(std::clamp(top * (1 - fy) + bottom * fy, 0.0f, 255.0f)));
        }
    }
    kp.descriptor = std::make_unique<float[]>(floatDescriptorLength);
    std::fill(gradX.begin(), gradX.end(), 0.0f);
    std::fill(gradY.begin(), gradY.end(), 0.0f);
    for (int j = 1; j < windowSize - 1; ++j)
        for (int k = 1; k < windowSize - 1; ++k) {
            const std::size_t i = std::size_t(k + j * windowSize);
            gradX[i] = float(int(window.at(k + 1, j)) - int(window.at(k - 1, j))) * weights[i];
            gradY[i] = float(int(window.at(k, j + 1)) - int(window.at(k, j - 1))) * weights[i];
        }
    float* d = kp.descriptor.get();
    for (std::size_t r = 0; r < regions.size(); ++r) {
        // Signed sums cancel where gradients alternate and absolute sums do not: gradients of +3
        // and -3 average to 0 and 3, which tells texture from a flat area.
        float sx = 0, sy = 0, ax = 0, ay = 0;
        for (int i : regions[r]) {
            sx += gradX[std::size_t(i)];
            sy += gradY[std::size_t(i)];
            ax += std::fabs(gradX[std::size_t(i)]);
            ay += std::fabs(gradY[std::size_t(i)]);
        }
        const float m = float(regions[r].size());
        d[4 * r] = sx / m;
        d[4 * r + 1] = sy / m;
        d[4 * r + 2] = ax / m;
        d[4 * r + 3] = ay / m;
    }
    float sum = 0;
    for (int i = 0; i < floatDescriptorLength; ++i)
        sum += d[i] * d[i];
    const float len = std::sqrt(sum);
    // A nearly flat window has a length close to zero and keeps its tiny values, since dividing
    // would only blow up noise or yield NaN.
    if (len >= 1e-7f) {
        const float inv = 1.0f / len;
        for (int i = 0; i < floatDescriptorLength; ++i)
            d[i] *= inv;
    }
}

void DescriptorExtractor::compute(KeypointList& list, const DetectorProgress& progress)
{
    const int W = pyramid.greyWidth(), H = pyramid.greyHeight();
    std::vector<std::unique_ptr<Keypoint>> kept;
    kept.reserve(list.items.size());
    for (std::size_t n = 0; n < list.items.size(); ++n) {
        if (n % 30 == 0 && progress)
            progress(-1.0);
        Keypoint& k = *list.items[n];
        k.orientation = 0.0f;
        // The window reaches 8.5 scales to each side: x = 100 at scale 2 covers pixels 83 to 117.
        const float a = 8.5f * k.scale;
        const int x0 = int(k.x - a + 0.5f), x1 = int(k.x + a + 0.5f);
        const int y0 = int(k.y - a + 0.5f), y1 = int(k.y + a + 0.5f);
        // Skipped keypoints stay in the old list and are destroyed when it is replaced at the end;
        // the survivors keep their order.
        if (!(x0 >= 0 && y0 >= 0 && x1 < W && y1 < H))
            continue;
        GreyImage window = sampleWindow(x0, y0, x1, y1);
        k.orientation = patchOrientation(window, 16, 16, disc);
        k.descriptorKind = 0;
        describeKeypoint(k, window);
        kept.push_back(std::move(list.items[n]));
    }
    list.items = std::move(kept);
}

} // namespace norv::QMMatching
