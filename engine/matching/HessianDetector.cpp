/*
 * Finds keypoints as local maxima of the Hessian determinant over position and scale. Construction
 * builds the pyramid, which filters a chain of halved grey images with three kernels each; layer k
 * belongs to level k / 3 and kernel k % 3, a numbering the rest of the code relies on.
 * collectKeypoints lets findCandidates merge the layers into one grid, where scanExtrema picks the
 * maxima, and refineKeypoint then shifts or rejects each. thinByGrid and centreOnGreyPixels work
 * on the resulting list. Candidate positions are in full-size pixels, whatever the layer.
 */
#include "engine/matching/HessianDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace norv::QMMatching {

namespace {

constexpr float sigmas[3] = {1.2f, 1.6f, 2.0f};
// The kernels are 2 * half + 1 taps wide, so 9, 11 and 15. The zeroSum constants fit these sigmas
// and halves; changing either means computing them again.
constexpr int halves[3] = {4, 5, 7};
// Added to Dxx and Dyy so that each kernel sums to zero and flat areas respond with 0.
constexpr float zeroSumXX[3] = {0.00014799809f, 0.00033399448f, 0.000065732536f};
constexpr float zeroSumYY[3] = {0.00014799619f, 0.00033399439f, 0.000065731656f};

HessianScalePyramid::Kernel makeKernel(int i)
{
    HessianScalePyramid::Kernel k;
    const float s = sigmas[i];
    const int h = halves[i];
    k.half = h;
    const float s2 = s * s;
    const float inv4 = 1.0f / (s2 * s2);
    const float inv2 = 1.0f / s2;
    const float g = 1.0f / (2.0f * s2);
    for (int dy = -h; dy <= h; ++dy)
        for (int dx = -h; dx <= h; ++dx) {
            const float G = std::exp(-float(dx * dx + dy * dy) * g);
            k.xx.push_back((float(dx * dx) * inv4 - inv2) * G + zeroSumXX[i]);
            k.yy.push_back((float(dy * dy) * inv4 - inv2) * G + zeroSumYY[i]);
            // Needs no correction: dx * dy is odd in both directions, so these weights cancel by
            // symmetry.
            k.xy.push_back(float(dx * dy) * inv4 * G);
        }
    return k;
}

// Every pixel of a row at once: the taps run in the same order as for one pixel (rows of the
// kernel outer, columns inner), so each sum is the same float sum, but the work over the row
// vectorises. Blocks of columns keep their three sums in registers through all the taps.
[[gnu::always_inline]] inline void responsesEveryPixel(const GreyImage& img, const HessianScalePyramid::Kernel& k,
                                                       FloatImage& out)
{
    const int h = k.half;
    const int n = 2 * h + 1;
    // Columns where the whole kernel fits. The border of h pixels is not written.
    const int width = img.width - 2 * h;
    if (width <= 0)
        return;
    std::vector<float> pixels(std::size_t(img.width) * std::size_t(img.height));
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t* src = img.row(y);
        float* dst = pixels.data() + std::size_t(y) * std::size_t(img.width);
        for (int x = 0; x < img.width; ++x)
            dst[x] = float(src[x]);
    }
    constexpr int block = 16;
    for (int y = h; y < img.height - h; ++y) {
        const float* top = pixels.data() + std::size_t(y - h) * std::size_t(img.width);
        float* dst = out.row(y) + h;
        for (int x0 = 0; x0 < width; x0 += block) {
            const int count = std::min(block, width - x0);
            float lxx[block] = {}, lyy[block] = {}, lxy[block] = {};
            for (int ky = 0; ky < n; ++ky) {
                const float* row = top + std::size_t(ky) * std::size_t(img.width) + x0;
                for (int kx = 0; kx < n; ++kx) {
                    const std::size_t t = std::size_t(ky * n + kx);
                    const float kxx = k.xx[t], kyy = k.yy[t], kxy = k.xy[t];
                    const float* src = row + kx; // the pixel under tap kx of column x0
                    // A full block gets a loop with a constant count, which suits vector
                    // instructions; the short last block, such as the 5 left of 37 columns, must
                    // stop at count to stay inside the row.
                    if (count == block) {
                        for (int j = 0; j < block; ++j) {
                            const float v = src[j];
                            lxx[j] += kxx * v;
                            lyy[j] += kyy * v;
                            lxy[j] += kxy * v;
                        }
                    } else {
                        for (int j = 0; j < count; ++j) {
                            const float v = src[j];
                            lxx[j] += kxx * v;
                            lyy[j] += kyy * v;
                            lxy[j] += kxy * v;
                        }
                    }
                }
            }
            for (int j = 0; j < count; ++j)
                dst[x0 + j] = lxx[j] * lyy[j] - lxy[j] * lxy[j];
        }
    }
}

// The same body with eight columns to a vector instead of four: each lane still sums its own
// pixel's taps in the same order with separate multiplies and adds (no fused ones: AVX alone
// has none), so the responses are the same bits. The filter is most of the analysis's time.
__attribute__((target("avx"))) void responsesEveryPixelAvx(const GreyImage& img,
                                                           const HessianScalePyramid::Kernel& k, FloatImage& out)
{
    // The body has to be inlined here to be compiled for AVX, which always_inline forces.
    responsesEveryPixel(img, k, out);
}

// The choice is made at run time and once per process, so the program also runs on processors
// without AVX, where the other version would stop on an illegal instruction.
void fillResponsesEveryPixel(const GreyImage& img, const HessianScalePyramid::Kernel& k, FloatImage& out)
{
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        responsesEveryPixelAvx(img, k, out);
    else
        responsesEveryPixel(img, k, out);
}

// For a step above 1, fills just the samples whose coordinates are both multiples of step: with
// step 2 and half 5, the first column is 6. The other samples keep what out held.
void fillResponses(const GreyImage& img, const HessianScalePyramid::Kernel& k, int step, FloatImage& out)
{
    if (step == 1) {
        fillResponsesEveryPixel(img, k, out);
        return;
    }
    const int h = k.half;
    const int n = 2 * h + 1;
    for (int y = h; y < img.height - h; ++y) {
        if (y % step != 0)
            continue;
        float* dst = out.row(y);
        for (int x = h; x < img.width - h; ++x) {
            if (x % step != 0)
                continue;
            float lxx = 0.0f, lyy = 0.0f, lxy = 0.0f;
            for (int dy = -h; dy <= h; ++dy) {
                const std::uint8_t* src = img.row(y + dy) + x;
                // Points at the middle tap of the row, so dx from -h to h indexes it directly.
                const float* kxx = k.xx.data() + (dy + h) * n + h;
                const float* kyy = k.yy.data() + (dy + h) * n + h;
                const float* kxy = k.xy.data() + (dy + h) * n + h;
                for (int dx = -h; dx <= h; ++dx) {
                    const float v = float(src[dx]);
                    lxx += kxx[dx] * v;
                    lyy += kyy[dx] * v;
                    lxy += kxy[dx] * v;
                }
            }
            dst[x] = lxx * lyy - lxy * lxy;
        }
    }
}

} // namespace

// Built on first use and shared by all pyramids; the initialisation of a local static is
// thread-safe. sigmaIndex must be 0 to 2, as it is not checked.
const HessianScalePyramid::Kernel& HessianScalePyramid::kernel(int sigmaIndex)
{
    static const std::array<Kernel, 3> kernels = {makeKernel(0), makeKernel(1), makeKernel(2)};
    return kernels[std::size_t(sigmaIndex)];
}

// Each level is blurred before the next is derived from it, so the smoothing adds up. Layers are
// appended level by level, which puts kernel s of level l at l * 3 + s.
HessianScalePyramid::HessianScalePyramid(const GreyImage& grey, int stepIn) : step(std::max(stepIn, 1))
{
    levels.reserve(levelCount);
    levels.push_back(grey);
    for (int l = 1; l < levelCount; ++l) {
        const GreyImage& prev = levels.back();
        // An odd last row or column is dropped: 5 becomes 2. A side of 1 gives 0, which GreyImage
        // raises to 1, and the min calls below then keep the source index at 0.
        GreyImage next(prev.width / 2, prev.height / 2);
        for (int y = 0; y < next.height; ++y) {
            const std::uint8_t* r0 = prev.row(std::min(2 * y, prev.height - 1));
            const std::uint8_t* r1 = prev.row(std::min(2 * y + 1, prev.height - 1));
            std::uint8_t* dst = next.row(y);
            for (int x = 0; x < next.width; ++x) {
                const int x0 = std::min(2 * x, prev.width - 1);
                const int x1 = std::min(2 * x + 1, prev.width - 1);
                // Mean rounded to nearest: 10, 11, 11 and 11 sum to 43, and 45 >> 2 gives 11.
                dst[x] = std::uint8_t((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
            }
        }
        next.blur5();
        levels.push_back(std::move(next));
    }
    layers.reserve(layerCount);
    for (int l = 0; l < levelCount; ++l)
        for (int s = 0; s < 3; ++s) {
            layers.emplace_back(levels[std::size_t(l)].width, levels[std::size_t(l)].height);
            fillResponses(levels[std::size_t(l)], kernel(s), step, layers.back());
        }
}

// x and y are full-size pixels, dx and dy offsets in the layer's own pixels: with a 640 wide image
// and a 160 wide layer, x = 100 and dx = 2 read column 27. The nearest sample is returned, without
// interpolation, and the width ratio serves both axes.
float HessianScalePyramid::sampleResponse(int k, float x, float y, float dx, float dy) const
{
    const FloatImage& L = layers[std::size_t(k)];
    const float r = float(L.width) / float(greyWidth());
    float px = x * r + dx;
    float py = y * r + dy;
    // The negated test also sends NaN to 0, which px < 0 would let through to the int conversion.
    if (!(px >= 0.0f))
        px = 0.0f;
    else if (px >= float(L.width))
        px = float(L.width - 1);
    if (!(py >= 0.0f))
        py = 0.0f;
    else if (py >= float(L.height))
        py = float(L.height - 1);
    // Rounding can still reach the width, as 159.7 + 0.5 does for a width of 160, hence the min.
    const int ix = std::min(int(px + 0.5f), L.width - 1);
    const int iy = std::min(int(py + 0.5f), L.height - 1);
    return L.row(iy)[ix];
}

// The step gets the same lower bound of 1 as in the pyramid, so both use the same spacing and no
// division by step meets 0.
HessianKeypointDetector::HessianKeypointDetector(const GreyImage& g, const AlignmentPresets& p,
                                                 DetectorProgress cb)
    : grey(g), progress(std::move(cb)), presets(p), pyramid(g, p.samplingStep),
      threshold(p.responseThreshold), step(std::max(p.samplingStep, 1))
{
}

// The factor per level is 1, 2, 3: layer 4 gives 2 * 1.6 = 3.2 and layer 8 gives 3 * 2.0 = 6.
float HessianKeypointDetector::layerScale(int layer)
{
    return float(layer / 3 + 1) * sigmas[layer % 3];
}

// Picks the cells that layer c holds and no neighbour beats. The comparison across layers has
// already happened in the merge: a cell where layer c + 1 was stronger no longer carries c, which
// is why that layer must be merged first. Equal neighbours do not exclude each other, so a plateau
// can yield several keypoints.
void HessianKeypointDetector::scanExtrema(int c, const std::vector<float>& values, const std::vector<int>& layersOf,
                                          int gridW, int gridH, std::vector<std::unique_ptr<Keypoint>>& out) const
{
    // Samples of a halved level lie further apart in the grid, so at layer 4 both the scan and its
    // neighbours move by 2 cells.
    const int d = 1 << (c / 3);
    for (int row = 0; row < gridH; row += d)
        for (int col = 0; col < gridW; col += d) {
            const std::size_t i = std::size_t(row) * std::size_t(gridW) + std::size_t(col);
            if (layersOf[i] != c || double(values[i]) < threshold)
                continue;
            const float v = values[i];
            bool isMax = true;
            for (int oy = -d; oy <= d && isMax; oy += d)
                for (int ox = -d; ox <= d; ox += d) {
                    if (ox == 0 && oy == 0)
                        continue;
                    const int nx = col + ox, ny = row + oy;
                    if (nx < 0 || ny < 0 || nx >= gridW || ny >= gridH)
                        continue;
                    const std::size_t j = std::size_t(ny) * std::size_t(gridW) + std::size_t(nx);
                    const int nl = layersOf[j];
                    if (nl < c - 1 || nl > c + 1)
                        continue;
                    if (values[j] > v) {
                        isMax = false;
                        break;
                    }
                }
            if (!isMax)
                continue;
            auto k = std::make_unique<Keypoint>();
            k->level = c;
            k->x = float(col * step);
            k->y = float(row * step);
            k->scale = layerScale(c);
            k->response = v;
            k->orientation = float(c);
            k->weight = 0.5f;
            out.push_back(std::move(k));
        }
}

// A grid cell stands for step full-size pixels and stores a response with its layer. The scan runs
// one layer behind the merge, so the last layer serves as a neighbour but yields no candidates
// itself.
void HessianKeypointDetector::findCandidates(std::vector<std::unique_ptr<Keypoint>>& out, const ImageRegion& region)
{
    const int gridW = std::max(grey.width / step, 0);
    const int gridH = std::max(grey.height / step, 0);
    if (gridW == 0 || gridH == 0)
        return;
    std::vector<float> values(std::size_t(gridW) * std::size_t(gridH), 0.0f);
    std::vector<int> layersOf(values.size(), -1);
    int left = region.left, top = region.top, right = region.right, bottom = region.bottom;
    for (int k = 0; k < HessianScalePyramid::layerCount; ++k) {
        // The region follows into the pixels of the halved levels: a right edge of 640 becomes 320
        // at layer 3 and 160 at layer 6.
        if (k == 3 || k == 6) {
            left /= 2;
            top /= 2;
            right /= 2;
            bottom /= 2;
        }
        const int m = 1 << (k / 3);
        const FloatImage& L = pyramid.layer(k);
        for (int y = top; y <= bottom - step; y += step) {
            if (y % 30 == 0 && progress)
                progress(-1.0);
            if (y < 0 || y >= L.height)
                continue;
            const float* src = L.row(y);
            // With step 2, row 10 of level 1 is full-size row 20, which is cell row 10.
            const int cy = m * y / step;
            if (cy >= gridH)
                continue;
            for (int x = left; x <= right - step; x += step) {
                if (x < 0 || x >= L.width)
                    continue;
                const int cx = m * x / step;
                if (cx >= gridW)
                    continue;
                // Strong negative determinants count as well; refineKeypoint reads the signed
                // values again from the layers.
                const float v = std::fabs(src[x]);
                const std::size_t i = std::size_t(cy) * std::size_t(gridW) + std::size_t(cx);
                // An entry more than two layers old gives way even to a weaker response: at layer
                // 5 one from layer 2 does, while one from layer 3 has to be beaten. No maximum is
                // lost, as layer 2 was scanned right after layer 3 was merged.
                if (layersOf[i] < 0 || layersOf[i] < k - 2 || v > values[i]) {
                    values[i] = v;
                    layersOf[i] = k;
                }
            }
        }
        if (k >= 1)
            scanExtrema(k - 1, values, layersOf, gridW, gridH, out);
    }
}

// Fits a quadratic to the responses around the candidate in x, y and layer and solves for its
// extremum. If that lies too far off in the image plane, the point moves one step and is fitted
// again, with at most five fits. The layer itself stays the same, and kp is written on success
// alone.
bool HessianKeypointDetector::refineKeypoint(Keypoint& kp) const
{
    const int c = kp.level;
    const float s = float(step);
    const int levelWidth = pyramid.layer(c).width;
    // Full-size pixels per sampling step of the layer: 640 / 160 * 2 = 8. The fit gives offsets in
    // steps, and f turns them into full-size pixels.
    const float f = float(grey.width) / float(levelWidth) * float(step);
    const int cu = std::min(c + 1, 8);
    // At layer 0, layer 1 stands in for the one below as well; both sides are then equal and the
    // gradient gl is 0.
    const int cl = c == 0 ? 1 : c - 1;
    const float W = float(grey.width), H = float(grey.height);
    float x = kp.x, y = kp.y;
    double o[3] = {0, 0, 0};
    float gx = 0, gy = 0, gl = 0, hxx = 0, hyy = 0, hxy = 0;
    float centre = 0;
    for (int solution = 1;; ++solution) {
        if (x < f || x > W - f - 1 || y < f || y > H - f - 1)
            return false;
        auto L = [&](int k, float dx, float dy) { return pyramid.sampleResponse(k, x, y, dx, dy); };
        centre = L(c, 0, 0);
        const float xp = L(c, s, 0), xm = L(c, -s, 0), yp = L(c, 0, s), ym = L(c, 0, -s);
        const float up = L(cu, 0, 0), lo = L(cl, 0, 0);
        gx = (xp - xm) / 2;
        gy = (yp - ym) / 2;
        gl = (up - lo) / 2;
        hxx = xp + xm - 2 * centre;
        hyy = yp + ym - 2 * centre;
        const float hll = up + lo - 2 * centre;
        hxy = (L(c, s, s) + L(c, -s, -s) - L(c, -s, s) - L(c, s, -s)) / 4;
        const float hxl = (L(cu, s, 0) - L(cu, -s, 0) - L(cl, s, 0) + L(cl, -s, 0)) / 4;
        const float hyl = (L(cu, 0, s) - L(cu, 0, -s) - L(cl, 0, s) + L(cl, 0, -s)) / 4;
        // Hessian times offset equals the negated gradient, solved by elimination with row
        // pivoting.
        double a[3][4] = {{hxx, hxy, hxl, -gx}, {hxy, hyy, hyl, -gy}, {hxl, hyl, hll, -gl}};
        bool singular = false;
        for (int col = 0; col < 3 && !singular; ++col) {
            int p = col;
            for (int r = col + 1; r < 3; ++r)
                if (std::fabs(a[r][col]) > std::fabs(a[p][col]))
                    p = r;
            // Without a usable pivot the offset becomes 0, which ends the loop, and the candidate
            // is judged where it stands.
            if (std::fabs(a[p][col]) < 1e-10) {
                singular = true;
                break;
            }
            if (p != col)
                for (int j = 0; j < 4; ++j)
                    std::swap(a[p][j], a[col][j]);
            for (int r = col + 1; r < 3; ++r) {
                const double q = a[r][col] / a[col][col];
                for (int j = col; j < 4; ++j)
                    a[r][j] -= q * a[col][j];
            }
        }
        if (singular) {
            o[0] = o[1] = o[2] = 0.0;
        } else {
            for (int r = 2; r >= 0; --r) {
                double v = a[r][3];
                for (int j = r + 1; j < 3; ++j)
                    v -= a[r][j] * o[j];
                o[r] = v / a[r][r];
            }
        }
        float mx = 0, my = 0;
        // A limit above 0.5 keeps a peak midway between two samples from sending the point back
        // and forth.
        if (o[0] > 0.55 && x < W - 2)
            mx = f;
        else if (o[0] < -0.55 && x > 1)
            mx = -f;
        if (o[1] > 0.55 && y < H - 2)
            my = f;
        else if (o[1] < -0.55 && y > 1)
            my = -f;
        // The fifth fit is taken even if its offset is still large; the maxRefineOffset test
        // further down decides about it.
        if ((mx == 0 && my == 0) || solution >= 5)
            break;
        x += mx;
        y += my;
    }
    const float fx = x + float(o[0]) * f;
    const float fy = y + float(o[1]) * f;
    // Written as a negation so that NaN is rejected too.
    if (!(fx >= 0 && fx <= W - 1 && fy >= 0 && fy <= H - 1))
        return false;
    // Height of the fitted quadratic at its extremum: a centre of 100 and a gradient times offset
    // of 8 give 104.
    const double contrast = centre + 0.5 * (gx * o[0] + gy * o[1] + gl * o[2]);
    if (std::fabs(contrast) < presets.contrastThreshold)
        return false;
    // Compares the two curvatures in the image plane: equal ones give 4, while -20 and -1 give 441
    // / 20 = 22.05, above the limit of 121 / 10 = 12.1 that an edgeRatio of 10 sets.
    const float det = hxx * hyy - hxy * hxy;
    const float trace = hxx + hyy;
    const double ratio = det >= 1e-10f ? double(trace * trace / det) : 0.0;
    const double r = presets.edgeRatio;
    if (ratio >= (r + 1) * (r + 1) / r)
        return false;
    const double maxOffset = presets.maxRefineOffset;
    if (std::fabs(o[0]) > maxOffset || std::fabs(o[1]) > maxOffset || std::fabs(o[2]) > maxOffset)
        return false;
    kp.x = fx;
    kp.y = fy;
    return true;
}

// The region is tested on the refined position, since refinement can move a keypoint out of it.
// Accepted keypoints pass from candidates into list, the rest are freed on return. The result is
// the number appended, not the list's size.
int HessianKeypointDetector::collectKeypoints(KeypointList& list, const ImageRegion& region)
{
    std::vector<std::unique_ptr<Keypoint>> candidates;
    findCandidates(candidates, region);
    int appended = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i % 30 == 0 && progress)
            progress(-1.0);
        Keypoint& k = *candidates[i];
        if (!refineKeypoint(k) || k.masked || !region.contains(k.x, k.y))
            continue;
        list.append(std::move(candidates[i]));
        ++appended;
    }
    return appended;
}

// Moves positions to the centre of the block a level pixel covers: x = 20 at level 1 is level
// pixel 10, which covers 20 and 21, so it becomes 20.5. Level 0 is unchanged. Apply it once, since
// a second call would shift the points again.
void HessianKeypointDetector::centreOnGreyPixels(KeypointList& list) const
{
    for (auto& k : list.items) {
        const int layer = std::clamp(k->level, 0, HessianScalePyramid::layerCount - 1);
        const float m = float(1 << (layer / 3));
        // The same level coordinate sampleResponse reads the layer at.
        const float r = float(pyramid.layer(layer).width) / float(pyramid.greyWidth());
        k->x = m * (k->x * r) + (m - 1.0f) * 0.5f;
        k->y = m * (k->y * r) + (m - 1.0f) * 0.5f;
    }
}

// Keeps the perCell strongest keypoints of each cell and tells whether some were dropped. The
// offsets are in cells: x = 27 with cells of 10 falls in column 2, and with offset 0.5 in column
// 3. The list comes back sorted by cell, not in its former order.
bool thinKeypointsByGrid(KeypointList& list, float cellWidth, float cellHeight, int perCell, float offsetX,
                         float offsetY)
{
    auto& items = list.items;
    for (auto& k : items) {
        const int col = std::max(0, int(k->x / cellWidth + offsetX));
        const int row = std::max(0, int(k->y / cellHeight + offsetY));
        // Row in the upper 16 bits, column in the lower: row 3, column 2 gives 196610.
        k->cellKey = int((unsigned(row) << 16) | unsigned(col & 0xFFFF));
        k->mark = 0;
    }
    // Stable, so equal responses keep their earlier order on every platform.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        if (a->cellKey != b->cellKey)
            return a->cellKey < b->cellKey;
        return a->response > b->response;
    });
    const int keep = std::max(perCell, 1);
    std::vector<std::unique_ptr<Keypoint>> kept;
    kept.reserve(items.size());
    int run = 0;
    std::int32_t previousKey = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::int32_t key = items[i]->cellKey;
        // run is the rank within the cell, from 0. The i > 0 test matters for cell 0, whose key
        // equals the initial previousKey: without it the strongest keypoint there would start at
        // rank 1.
        run = (i > 0 && key == previousKey) ? run + 1 : 0;
        previousKey = key;
        if (run < keep) {
            items[i]->mark = 1;
            kept.push_back(std::move(items[i]));
        }
    }
    // items still holds its emptied pointers, so its size is the old count; compare before it is
    // replaced.
    const bool removed = kept.size() != items.size();
    items = std::move(kept);
    return removed;
}

// Four passes, each on what the last one left, first on 10 pixel cells, then on the coarse grid.
// The half-cell shift catches clusters that a border splits: points at 9 and 11 lie in different
// columns in the first pass and share one in the second.
bool HessianKeypointDetector::thinByGrid(KeypointList& list, const AlignmentPresets& p) const
{
    const int n = (p.quality == 3 || p.hessianWorkingSize > 600) ? 5 : 4;
    const int g = std::max(p.gridDivisions, 1);
    const float cw = float(grey.width) / float(g);
    const float ch = float(grey.height) / float(g);
    bool removed = thinKeypointsByGrid(list, 10.0f, 10.0f, n, 0.0f, 0.0f);
    // The call stands left of the ||, so the pass runs even when removed is already true.
    removed = thinKeypointsByGrid(list, 10.0f, 10.0f, n, 0.5f, 0.5f) || removed;
    removed = thinKeypointsByGrid(list, cw, ch, p.keypointsPerCell, 0.0f, 0.0f) || removed;
    removed = thinKeypointsByGrid(list, cw, ch, p.keypointsPerCell, 0.5f, 0.5f) || removed;
    return removed;
}

} // namespace norv::QMMatching
