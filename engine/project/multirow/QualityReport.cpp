#include "engine/project/multirow/QualityReport.h"

#include "engine/blend/ListLayerRenderer.h"
#include "engine/blend/SeamCost.h"
#include "engine/geometry/Camera3D.h"
#include "engine/geometry/Mapper.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/StreamImage.h"
#include "engine/matching/ImagePair.h"
#include "engine/matching/MatchGraph.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityFindings.h"
#include "engine/project/multirow/WorkingPixelHolds.h"
#include "engine/sampler/SamplerContext.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

namespace norv {

using QMRenderer::StreamImage;

namespace {

constexpr float absent = std::numeric_limits<float>::quiet_NaN();
// The least log-luminance departure a seam's band counts as two images showing different things.
constexpr double ghostFloor = 0.1;
// The typical log-luminance departure of two sides of a seam that shows as a brighter side.
constexpr double brightnessStep = 0.2;

// Pixels of an image's source as the user knows it, per pixel of the size its points are in.
double sourceScale(const ImageEntry& entry, int pointWidth)
{
    const PanoImage* source = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    if (!source || source->width() < 1 || pointWidth < 1) return 1.0;
    return double(source->width()) / double(pointWidth);
}

// Carries points of one image into the other under the parameters (one mapping set up per pair).
class Transfer
{
public:
    Transfer(const ImageParams& from, ImageSize fromSize, const ImageParams& to, ImageSize toSize)
        : from(from), fromSize(fromSize)
    {
        mapper.setBackwardFrames(FrameGeometry(), to.targetFrame(toSize, true));
    }
    // How far the point (x, y) lands from its match (u, v).
    double distance(double x, double y, double u, double v) const
    {
        const Vec4 ray = from.pixelToRay(fromSize, x - (fromSize.width - 1) / 2.0, y - (fromSize.height - 1) / 2.0);
        Vec4 p(ray.x, ray.y, ray.z, 0.0);
        mapper.mapBackward(p);
        return std::hypot(p.x - u, p.y - v);
    }

private:
    const ImageParams& from;
    ImageSize fromSize;
    QMRenderer::Mapper mapper;
};

// Display-encoded luminance (a 2.2 gamma, tabled): PSNR and SSIM are read as a viewer sees the
// picture.
float displayValue(float linear)
{
    static const std::vector<float> table = [] {
        std::vector<float> t(4097);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::pow(float(i) / 4096.0f, 1.0f / 2.2f);
        return t;
    }();
    return table[std::size_t(std::clamp(linear, 0.0f, 1.0f) * 4096.0f + 0.5f)];
}

// Median and robust spread (1.4826 x the median absolute deviation) of the values, which it
// reorders and overwrites.
std::pair<double, double> medianAndSpread(std::vector<float>& values)
{
    if (values.empty()) return {0.0, 0.0};
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const double median = *middle;
    for (float& v : values) v = std::fabs(v - float(median));
    std::nth_element(values.begin(), middle, values.end());
    return {median, 1.4826 * *middle};
}

// A seam's band: `distance` spread breadth first from the seeds in `queue` (0 there, -1 where
// not yet reached) over the pixels `open` admits, up to `reach` steps.
template <class Local, class Open>
void spreadBand(std::deque<std::pair<int, int>>& queue, std::vector<int>& distance, int reach, const Local& local,
                const Open& open)
{
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        const int d = distance[local(x, y)];
        if (d >= reach) continue;
        for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
            const int u = x + dx, v = y + dy;
            if (!open(u, v) || distance[local(u, v)] >= 0) continue;
            distance[local(u, v)] = d + 1;
            queue.emplace_back(u, v);
        }
    }
}

} // namespace

float QualityCanvas::Layer::at(int x, int y) const
{
    x -= x0, y -= y0;
    if (x < 0 || y < 0 || x >= w || y >= h) return absent;
    return luminance[std::size_t(y) * std::size_t(w) + std::size_t(x)];
}

std::vector<QualityReport::WeakPair> QualityReport::weakPairs() const
{
    std::vector<WeakPair> weak;
    auto find = [&](int a, int b) -> WeakPair& {
        for (WeakPair& w : weak)
            if ((w.imageA == a && w.imageB == b) || (w.imageA == b && w.imageB == a)) return w;
        weak.push_back({a, b});
        return weak.back();
    };
    for (const PairQuality& p : pairs)
        if (p.largest > residualLimit) find(p.imageA, p.imageB).largest = p.largest;
    for (const OverlapQuality& o : overlaps)
        if (o.ssim < similarityLimit) find(o.imageA, o.imageB).ssim = o.ssim;
    return weak;
}

std::vector<PairQuality> measureControlPoints(const PanoramaMultiRow& panorama)
{
    std::vector<PairQuality> result;
    const auto placed = [&](int index) {
        if (index < 0 || index >= int(panorama.images.size())) return false;
        const ImageEntry* entry = panorama.images[std::size_t(index)];
        return std::find(panorama.placedImages.begin(), panorama.placedImages.end(), entry) !=
               panorama.placedImages.end();
    };
    for (const auto& pair : panorama.matchGraph.pairs) {
        if (!pair || pair->points.empty() || !placed(pair->imageA) || !placed(pair->imageB)) continue;
        const ImageEntry& a = *panorama.images[std::size_t(pair->imageA)];
        const ImageEntry& b = *panorama.images[std::size_t(pair->imageB)];
        const ImageSize sizeA{pair->sizeA[0], pair->sizeA[1]}, sizeB{pair->sizeB[0], pair->sizeB[1]};
        if (sizeA.width < 1 || sizeA.height < 1 || sizeB.width < 1 || sizeB.height < 1) continue;
        const double scaleA = sourceScale(a, sizeA.width), scaleB = sourceScale(b, sizeB.width);
        PairQuality q{pair->imageA, pair->imageB};
        double sum = 0.0;
        const Transfer toB(a.params, sizeA, b.params, sizeB), toA(b.params, sizeB, a.params, sizeA);
        for (const ControlPoint& c : pair->points) {
            // Each point carried into the other image, the two misses averaged, in source pixels.
            const double intoB = toB.distance(c.xA, c.yA, c.xB, c.yB) * scaleB;
            const double intoA = toA.distance(c.xB, c.yB, c.xA, c.yA) * scaleA;
            const double r = 0.5 * (intoA + intoB);
            if (!std::isfinite(r)) continue;
            ++q.points;
            sum += r * r;
            q.largest = std::max(q.largest, r);
        }
        if (q.points == 0) continue;
        q.rms = std::sqrt(sum / q.points);
        result.push_back(q);
    }
    return result;
}

ThreadPool& QualityCanvas::loops() const
{
    return pool ? *pool : poolMain;
}

bool QualityCanvas::render(PanoramaMultiRow& panorama, const QMRenderer::ProjectedExtent& frame, int fullWidth,
                           int fullHeight)
{
    for (ImageEntry* entry : panorama.placedImages) maskWorkingAlpha(*entry);
    return draw(panorama, frame, fullWidth, fullHeight);
}

bool QualityCanvas::draw(PanoramaMultiRow& panorama, const QMRenderer::ProjectedExtent& frame, int fullWidth,
                         int fullHeight)
{
    layers.clear();
    seams.clear();
    owner.clear();
    seamFindings.clear();
    seamShown.clear();
    anySeamMeasured = false;
    seamsBegun = false;
    width = height = 0;
    outputWidth = fullWidth, outputHeight = fullHeight;
    const int n = int(panorama.placedImages.size());
    if (n < 1 || fullWidth < 1 || fullHeight < 1) return false;
    const double pixels = double(fullWidth) * double(fullHeight);
    const double scale = std::min(1.0, std::sqrt(double(maxPixels) / pixels));
    width = std::max(1, int(std::lround(fullWidth * scale)));
    height = std::max(1, int(std::lround(fullHeight * scale)));

    // As the seams see them: the working images, bilinear, each with its mask on its alpha, the
    // exposure correction applied by the row kernels. They are sampled where they lie in memory
    // (a context reloads one that was dropped, its mask put on as it comes back), the mask put on
    // the alpha as a stream copy would have put it there too: copying every image whole would cost
    // more than the small render that reads it.
    // With holds, an image's context is made only once its pixels are taken: making one reads
    // back pixels that were parked, and they would stay.
    std::vector<SamplerContext> contexts(static_cast<std::size_t>(n));
    std::vector<QMRenderer::BlendGroup> single(static_cast<std::size_t>(n));
    const auto contextOf = [&](int i) {
        return SamplerContext(panorama.placedImages[std::size_t(i)], 1, false, false, int(InterpolationKind::Bilinear),
                              nullptr);
    };
    for (int i = 0; i < n; ++i) {
        if (!holds) contexts[std::size_t(i)] = contextOf(i);
        single[std::size_t(i)].lists = {{i}};
    }
    QMRenderer::BlendSettings settings;
    settings.workPixelType = PixelType::RgbaHalf;
    settings.inMemorySources = true;
    QMRenderer::ListLayerRenderer renderer(contexts, single, frame, width, height, settings);
    renderer.pool = &loops();
    StreamImage canvas(width, height, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
    layers.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        Layer& layer = layers[std::size_t(i)];
        const auto at = std::find(panorama.images.begin(), panorama.images.end(), panorama.placedImages[std::size_t(i)]);
        layer.image = int(at - panorama.images.begin());
        struct Taken
        {
            WorkingPixelHolds* holds;
            int image;
            ~Taken()
            {
                if (holds) holds->letGo({image});
            }
        } taken{holds, i};
        if (holds && !holds->take({i})) continue;
        if (holds) contexts[std::size_t(i)] = contextOf(i);
        IntRect rect = renderer.footprint(i, 0);
        rect.x0 = std::max(rect.x0, 0), rect.y0 = std::max(rect.y0, 0);
        rect.x1 = std::min(rect.x1, width), rect.y1 = std::min(rect.y1, height);
        if (rect.empty()) continue;
        // Only the image's box is rendered and read, so only it is emptied: the canvas keeps its
        // memory from image to image instead of giving it back and faulting it in again.
        ThreadPool::parallelFor(
            loops(), rect.y0, rect.y1,
            [&](int y) {
                QMRenderer::RowPin pin(canvas, y, false, currentWorkerIndex());
                std::memset(pin.data() + std::size_t(rect.x0) * 4 * sizeof(std::uint16_t), 0,
                            std::size_t(rect.x1 - rect.x0) * 4 * sizeof(std::uint16_t));
            },
            LoopSchedule::Strides);
        RenderInStreamImage destination(&canvas);
        const bool rendered = renderer.render(i, 0, destination, rect);
        renderer.groupFinished(i);
        if (!rendered) continue;
        layer.x0 = rect.x0, layer.y0 = rect.y0, layer.w = rect.x1 - rect.x0, layer.h = rect.y1 - rect.y0;
        const std::size_t w = std::size_t(layer.w);
        layer.luminance.assign(w * std::size_t(layer.h), absent);
        layer.display.assign(layer.luminance.size(), absent);
        // Only the image's own columns of each row are read, in bands of rows shared out, each
        // band reading its rows and the one above and below it once. A pixel at an image's edge
        // mixes it with the empty canvas: only the inside is measured, each row looking at its
        // neighbours above and below for that. The similarity reads the inside display-encoded.
        constexpr int bandRows = 16;
        ThreadPool::parallelFor(
            loops(), 0, (layer.h + bandRows - 1) / bandRows,
            [&](int band) {
                thread_local std::vector<float> pixels, rows;
                pixels.resize(w * 4);
                rows.resize(w * 3);
                // Luminance of canvas row v into `into`, not a number where the image is not whole.
                const auto read = [&](int v, float* into) {
                    if (v < rect.y0 || v >= rect.y1) {
                        std::fill(into, into + w, absent);
                        return;
                    }
                    QMRenderer::RowPin pin(canvas, v, true, currentWorkerIndex());
                    halfToFloatRow(reinterpret_cast<const std::uint16_t*>(pin.data()) + std::size_t(rect.x0) * 4,
                                   pixels.data(), pixels.size());
                    for (std::size_t x = 0; x < w; ++x) {
                        const float* p = &pixels[x * 4]; // b, g, r, a
                        into[x] = p[3] > 0.99f && std::isfinite(p[3]) ? 0.0722f * p[0] + 0.7152f * p[1] + 0.2126f * p[2]
                                                                       : absent;
                    }
                };
                const int first = rect.y0 + band * bandRows, last = std::min(first + bandRows, rect.y1);
                float *above = rows.data(), *here = above + w, *below = here + w;
                read(first - 1, above), read(first, here);
                for (int y = first; y < last; ++y) {
                    read(y + 1, below);
                    const std::size_t at = std::size_t(y - rect.y0) * w;
                    for (std::size_t x = 1; x + 1 < w; ++x) {
                        if (std::isnan(here[x]) || std::isnan(here[x - 1]) || std::isnan(here[x + 1]) ||
                            std::isnan(above[x]) || std::isnan(below[x]))
                            continue;
                        layer.luminance[at + x] = here[x];
                        layer.display[at + x] = displayValue(here[x]);
                    }
                    std::swap(above, here), std::swap(here, below);
                }
            },
            LoopSchedule::Indices);
    }
    return true;
}

std::vector<OverlapQuality> QualityCanvas::overlaps() const
{
    // Structural similarity over 7 x 7 windows that lie wholly in the overlap (the usual
    // constants for a range of 1), from sums that slide down and along the overlap's box.
    constexpr int R = 3, window = (2 * R + 1) * (2 * R + 1);
    constexpr double C1 = 0.01 * 0.01, C2 = 0.03 * 0.03;
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    for (std::size_t i = 0; i < layers.size(); ++i)
        for (std::size_t j = i + 1; j < layers.size(); ++j) {
            const Layer &a = layers[i], &b = layers[j];
            if (a.luminance.empty() || b.luminance.empty()) continue;
            if (std::min(a.x0 + a.w, b.x0 + b.w) - std::max(a.x0, b.x0) < 2 * R + 1 ||
                std::min(a.y0 + a.h, b.y0 + b.h) - std::max(a.y0, b.y0) < 2 * R + 1)
                continue;
            candidates.emplace_back(i, j);
        }
    std::vector<OverlapQuality> measured(candidates.size());
    ThreadPool::parallelFor(
        loops(), 0, int(candidates.size()),
        [&](int k) {
            const Layer &a = layers[candidates[std::size_t(k)].first], &b = layers[candidates[std::size_t(k)].second];
            const int x0 = std::max(a.x0, b.x0), y0 = std::max(a.y0, b.y0);
            const int x1 = std::min(a.x0 + a.w, b.x0 + b.w), y1 = std::min(a.y0 + a.h, b.y0 + b.h);
            const int w = x1 - x0, h = y1 - y0;
            // Count, x, y, x^2, y^2 and xy summed down each column over the window's rows, then
            // along the row over the window's columns, as both windows slide.
            using Sums = std::array<double, 6>;
            std::vector<Sums> column(std::size_t(w), Sums{});
            const auto rowOf = [&](const Layer& l, int y) {
                return l.display.data() + std::size_t(y0 + y - l.y0) * std::size_t(l.w) + std::size_t(x0 - l.x0);
            };
            const auto addRow = [&](int y, double sign) {
                const float *rowA = rowOf(a, y), *rowB = rowOf(b, y);
                for (int x = 0; x < w; ++x) {
                    const float da = rowA[x], db = rowB[x];
                    if (!(da == da && db == db)) continue;
                    const double u = da, v = db;
                    Sums& c = column[std::size_t(x)];
                    c[0] += sign, c[1] += sign * u, c[2] += sign * v, c[3] += sign * u * u, c[4] += sign * v * v,
                        c[5] += sign * u * v;
                }
            };
            std::int64_t count = 0;
            double squared = 0.0;
            double ssimSum = 0.0;
            std::int64_t windows = 0;
            for (int y = 0; y < h; ++y) {
                const float *rowA = rowOf(a, y), *rowB = rowOf(b, y);
                for (int x = 0; x < w; ++x)
                    if (rowA[x] == rowA[x] && rowB[x] == rowB[x]) {
                        ++count;
                        squared += double(rowA[x] - rowB[x]) * double(rowA[x] - rowB[x]);
                    }
                addRow(y, 1.0);
                if (y > 2 * R) addRow(y - 2 * R - 1, -1.0);
                if (y < 2 * R) continue;
                Sums sum{};
                for (int x = 0; x < w; ++x) {
                    for (int k = 0; k < 6; ++k) sum[std::size_t(k)] += column[std::size_t(x)][std::size_t(k)];
                    if (x > 2 * R)
                        for (int k = 0; k < 6; ++k) sum[std::size_t(k)] -= column[std::size_t(x - 2 * R - 1)][std::size_t(k)];
                    if (x < 2 * R || sum[0] < window - 0.5) continue;
                    const double ma = sum[1] / window, mb = sum[2] / window;
                    const double va = std::max(0.0, sum[3] / window - ma * ma), vb = std::max(0.0, sum[4] / window - mb * mb);
                    const double cov = sum[5] / window - ma * mb;
                    ssimSum += ((2 * ma * mb + C1) * (2 * cov + C2)) / ((ma * ma + mb * mb + C1) * (va + vb + C2));
                    ++windows;
                }
            }
            if (windows == 0) return;
            OverlapQuality& q = measured[std::size_t(k)];
            q = {a.image, b.image, count};
            q.ssim = ssimSum / double(windows);
            const double mse = squared / double(count);
            // Identical renders: the PSNR of one quantisation step of 16 bits, not infinity.
            q.psnr = 10.0 * std::log10(1.0 / std::max(mse, 1.0 / 65535.0 / 65535.0));
        },
        LoopSchedule::Indices);
    std::vector<OverlapQuality> result;
    for (const OverlapQuality& q : measured)
        if (q.pixels > 0) result.push_back(q);
    return result;
}

void QualityCanvas::beginSeams(const std::vector<QMRenderer::BlendGroup>& groups)
{
    seams.clear();
    groupImages.clear();
    for (const QMRenderer::BlendGroup& g : groups) groupImages.push_back(g.lists.empty() ? std::vector<int>{} : g.lists[0]);
    owner.assign(std::size_t(width) * std::size_t(height), -1);
    seamsBegun = !owner.empty();
    if (groupImages.empty()) return;
    // The first of the base group's images that covers a pixel shows it: each image over its own box.
    for (int i : groupImages[0]) {
        if (i < 0 || i >= int(layers.size())) continue;
        const Layer& l = layers[std::size_t(i)];
        for (int y = 0; y < l.h; ++y) {
            const float* row = l.luminance.data() + std::size_t(y) * std::size_t(l.w);
            int* shows = owner.data() + std::size_t(l.y0 + y) * std::size_t(width) + std::size_t(l.x0);
            for (int x = 0; x < l.w; ++x)
                if (shows[x] < 0 && row[x] == row[x]) shows[x] = i;
        }
    }
}

void QualityCanvas::seamCut(int group, StreamImage& mask, StreamImage* cost, const QMRenderer::OverlapRect& rect)
{
    if (std::optional<CutSeam> cut = readSeam(group, mask, cost, rect)) measureSeam(std::move(*cut));
}

std::optional<QualityCanvas::CutSeam> QualityCanvas::readSeam(int group, StreamImage& mask, StreamImage* cost,
                                                              const QMRenderer::OverlapRect& rect) const
{
    if (group < 1 || group >= int(groupImages.size()) || width < 1 || !seamsBegun) return std::nullopt;
    CutSeam cut;
    SeamQuality& seam = cut.seam;
    seam.seam = group;
    for (int i : groupImages[std::size_t(group)])
        if (i >= 0 && i < int(layers.size())) seam.images.push_back(layers[std::size_t(i)].image);

    // The cost along the seam at its working size: neighbours on the two sides, both in the overlap.
    const int W = mask.width(), H = mask.height();
    if (cost && rect.x1 > rect.x0 && rect.y1 > rect.y0) {
        const int x1 = std::min(int(rect.x1), W), y0 = std::max(0, int(rect.y0)), y1 = std::min(int(rect.y1), H);
        // Each row's count and sum on its own, added up afterwards.
        std::vector<std::pair<std::int64_t, double>> rows(std::size_t(std::max(0, y1 - y0)));
        ThreadPool::parallelFor(
            loops(), y0, y1,
            [&](int y) {
                const bool below = y + 1 < y1;
                const int worker = currentWorkerIndex();
                QMRenderer::RowPin m(mask, y, true, worker), c(*cost, y, true, worker);
                QMRenderer::RowPin m2(mask, below ? y + 1 : y, true, worker), c2(*cost, below ? y + 1 : y, true, worker);
                auto& [length, sum] = rows[std::size_t(y - y0)];
                for (int x = std::max(0, int(rect.x0)); x < x1; ++x) {
                    const std::uint8_t here = c.data()[x];
                    if (here == 255) continue;
                    const bool side = m.data()[x] >= 128;
                    const bool cutRight = x + 1 < x1 && c.data()[x + 1] != 255 && (m.data()[x + 1] >= 128) != side;
                    const bool cutBelow = below && c2.data()[x] != 255 && (m2.data()[x] >= 128) != side;
                    if (!cutRight && !cutBelow) continue;
                    ++length;
                    sum += here;
                }
            },
            LoopSchedule::Strides);
        double sum = 0.0;
        for (const auto& [length, rowSum] : rows) seam.length += length, sum += rowSum;
        if (seam.length > 0) seam.cost = sum / seam.length / 254.0;
    }

    // The group's box, and inside it the side the seam gives each canvas pixel.
    int bx0 = width, by0 = height, bx1 = 0, by1 = 0;
    for (int i : groupImages[std::size_t(group)]) {
        if (i < 0 || i >= int(layers.size()) || layers[std::size_t(i)].luminance.empty()) continue;
        const Layer& l = layers[std::size_t(i)];
        bx0 = std::min(bx0, l.x0), by0 = std::min(by0, l.y0);
        bx1 = std::max(bx1, l.x0 + l.w), by1 = std::max(by1, l.y0 + l.h);
    }
    if (bx1 <= bx0 || by1 <= by0) return cut;
    cut.x0 = bx0, cut.y0 = by0, cut.x1 = bx1, cut.y1 = by1;
    const std::size_t bw = std::size_t(bx1 - bx0);
    cut.side.assign(bw * std::size_t(by1 - by0), 0);
    std::vector<int> columns(bw);
    for (int x = bx0; x < bx1; ++x) columns[std::size_t(x - bx0)] = std::min(W - 1, int((x + 0.5) * W / width));
    ThreadPool::parallelFor(
        loops(), by0, by1,
        [&](int y) {
            const int my = std::min(H - 1, int((y + 0.5) * H / height));
            QMRenderer::RowPin m(mask, my, true, currentWorkerIndex());
            std::uint8_t* side = cut.side.data() + std::size_t(y - by0) * bw - std::size_t(bx0);
            for (int i : groupImages[std::size_t(group)]) {
                if (i < 0 || i >= int(layers.size())) continue;
                const Layer& l = layers[std::size_t(i)];
                if (l.luminance.empty() || y < l.y0 || y >= l.y0 + l.h) continue;
                for (int x = l.x0; x < l.x0 + l.w; ++x) side[x] = m.data()[columns[std::size_t(x - bx0)]] < 128;
            }
        },
        LoopSchedule::Strides);
    return cut;
}

void QualityCanvas::measureSeam(CutSeam cut)
{
    const int group = cut.seam.seam;
    SeamQuality seam = std::move(cut.seam);
    int bx0 = cut.x0, by0 = cut.y0, bx1 = cut.x1, by1 = cut.y1;
    if (bx1 <= bx0 || by1 <= by0) {
        seams.push_back(std::move(seam));
        return;
    }
    // Every pixel of the group's images' own boxes (a pixel where two meet comes twice): the group
    // shows nothing elsewhere in its box, which for a group of images far apart is mostly empty.
    const auto inImages = [&](auto&& visit) {
        for (int i : groupImages[std::size_t(group)]) {
            if (i < 0 || i >= int(layers.size()) || layers[std::size_t(i)].luminance.empty()) continue;
            const Layer& l = layers[std::size_t(i)];
            for (int y = l.y0; y < l.y0 + l.h; ++y)
                for (int x = l.x0; x < l.x0 + l.w; ++x) visit(std::size_t(y) * std::size_t(width) + std::size_t(x), x, y);
        }
    };
    // Each of the group's images over its own box, in the group's order: the first that covers a
    // pixel shows it there, and there the seam's side is kept. Both are held over the group's box
    // only.
    const int gx0 = bx0, gy0 = by0, gx1 = bx1, gy1 = by1;
    const std::size_t gw = std::size_t(gx1 - gx0);
    const auto slot = [&](int x, int y) { return std::size_t(y - gy0) * gw + std::size_t(x - gx0); };
    const auto global = [&](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    // The buffers are the canvas's, kept from seam to seam: fresh ones of a canvas's size for
    // every seam cost more in the system's page faults than their seam's own reading.
    std::vector<int>& shown = scratch.shown;
    shown.assign(gw * std::size_t(gy1 - gy0), -1);
    std::vector<std::uint8_t>& groupSide = scratch.groupSide; // read only where the group shows
    if (groupSide.size() < shown.size()) groupSide.resize(shown.size());
    ThreadPool::parallelFor(loops(), by0, by1, [&](int y) {
        for (int i : groupImages[std::size_t(group)]) {
            if (i < 0 || i >= int(layers.size())) continue;
            const Layer& l = layers[std::size_t(i)];
            if (l.luminance.empty() || y < l.y0 || y >= l.y0 + l.h) continue;
            const float* row = l.luminance.data() + std::size_t(y - l.y0) * std::size_t(l.w) - std::size_t(l.x0);
            for (int x = l.x0; x < l.x0 + l.w; ++x) {
                const std::size_t p = slot(x, y);
                if (shown[p] >= 0 || !(row[x] == row[x])) continue;
                shown[p] = i;
                groupSide[p] = cut.side[p];
            }
        }
    }, LoopSchedule::Strides);
    const auto both = [&](int x, int y) { return owner[global(x, y)] >= 0 && shown[slot(x, y)] >= 0; };
    // From here on only the overlap's own box is read.
    {
        int ox0 = width, oy0 = height, ox1 = 0, oy1 = 0;
        inImages([&](std::size_t, int x, int y) {
            if (!both(x, y)) return;
            ox0 = std::min(ox0, x), oy0 = std::min(oy0, y), ox1 = std::max(ox1, x + 1), oy1 = std::max(oy1, y + 1);
        });
        if (ox1 <= ox0) ox0 = ox1 = bx0, oy0 = oy1 = by0;
        bx0 = ox0, by0 = oy0, bx1 = ox1, by1 = oy1;
    }
    // The two images' log luminance ratio, averaged over the 5 x 5 pixels round each overlap
    // pixel that lie in the overlap: a ghost is a patch, not the odd pixel of noise or JPEG. Only
    // the overlap's box is held, and the window's sums run along the rows and then the columns.
    const int bw = bx1 - bx0, bh = by1 - by0;
    const std::size_t boxPixels = std::size_t(std::max(0, bw)) * std::size_t(std::max(0, bh));
    const auto local = [&](int x, int y) { return std::size_t(y - by0) * std::size_t(bw) + std::size_t(x - bx0); };
    std::vector<float>&single = scratch.single, &rowSum = scratch.rowSum, &rowCount = scratch.rowCount,
                      &averaged = scratch.averaged; // written before read, `averaged` read only in the overlap
    for (std::vector<float>* v : {&single, &rowSum, &rowCount, &averaged})
        if (v->size() < boxPixels) v->resize(boxPixels);
    ThreadPool::parallelFor(
        loops(), by0, by1,
        [&](int y) {
            for (int x = bx0; x < bx1; ++x)
                single[local(x, y)] = both(x, y) ? QMRenderer::LuminanceAgreement::logRatio(
                                                       layers[std::size_t(owner[global(x, y)])].at(x, y),
                                                       layers[std::size_t(shown[slot(x, y)])].at(x, y))
                                                 : absent;
            const float* in = single.data() + local(bx0, y);
            float* sum = rowSum.data() + local(bx0, y);
            float* count = rowCount.data() + local(bx0, y);
            for (int x = 0; x < bw; ++x) {
                float s = 0.0f, c = 0.0f;
                for (int u = std::max(x - 2, 0); u <= std::min(x + 2, bw - 1); ++u)
                    if (in[u] == in[u]) s += in[u], c += 1.0f;
                sum[x] = s, count[x] = c;
            }
        },
        LoopSchedule::Strides);
    ThreadPool::parallelFor(
        loops(), by0, by1,
        [&](int y) {
            for (int x = bx0; x < bx1; ++x) {
                if (!both(x, y)) continue;
                float s = 0.0f, c = 0.0f;
                for (int v = std::max(y - 2, by0); v <= std::min(y + 2, by1 - 1); ++v)
                    s += rowSum[local(x, v)], c += rowCount[local(x, v)];
                averaged[local(x, y)] = s / c;
            }
        },
        LoopSchedule::Strides);

    // The band: overlap pixels within `reach` of the seam, found breadth first from the seam.
    // Both images cover no pixel outside the overlap's box, so neither the cut nor the band
    // leaves it.
    const int reach = std::max(3, std::min(width, height) / 64);
    std::vector<int>& distance = scratch.distance;
    distance.assign(boxPixels, -1);
    std::deque<std::pair<int, int>> queue;
    std::vector<float>& ratios = scratch.ratios;
    ratios.clear();
    ratios.reserve(boxPixels);
    for (int y = by0; y < by1; ++y)
        for (int x = bx0; x < bx1; ++x) {
            if (!both(x, y)) continue;
            ratios.push_back(averaged[local(x, y)]);
            const auto differs = [&](int u, int v) {
                if (u < bx0 || v < by0 || u >= bx1 || v >= by1) return false;
                return both(u, v) && groupSide[slot(u, v)] != groupSide[slot(x, y)];
            };
            if (differs(x + 1, y) || differs(x, y + 1) || differs(x - 1, y) || differs(x, y - 1)) {
                distance[local(x, y)] = 0;
                queue.emplace_back(x, y);
            }
        }
    spreadBand(queue, distance, reach, local,
               [&](int u, int v) { return u >= bx0 && v >= by0 && u < bx1 && v < by1 && both(u, v); });
    // What exposure explains is the overlap's typical ratio; the noise its robust spread around
    // it. A band pixel disagrees beyond four spreads, and never below a tenth in log luminance
    // (the renders' interpolation and JPEG's steps at sharp edges).
    const auto [agreement, spread] = medianAndSpread(ratios);
    seam.threshold = std::max(4.0 * spread, ghostFloor);
    std::int64_t ghosts = 0;
    for (std::size_t l = 0; l < boxPixels; ++l) {
        if (distance[l] < 0) continue;
        ++seam.bandPixels;
        if (std::fabs(averaged[l] - agreement) > seam.threshold) ++ghosts;
    }
    if (seam.bandPixels > 0) seam.ghostShare = double(ghosts) / double(seam.bandPixels);

    // What the seam left showing of what the two sides disagree on, over the overlap's box and
    // a margin into the group's, where a side's own part begins.
    anySeamMeasured = true;
    if (bw > 0 && bh > 0) {
        ObjectArea area;
        area.x0 = std::max(gx0, bx0 - 2), area.y0 = std::max(gy0, by0 - 2);
        area.w = std::min(gx1, bx1 + 2) - area.x0, area.h = std::min(gy1, by1 + 2) - area.y0;
        const std::size_t an = std::size_t(area.w) * std::size_t(area.h);
        area.ratio.assign(an, absent);
        area.side.assign(an, -1);
        area.only.assign(an, 0);
        for (int y = area.y0; y < area.y0 + area.h; ++y)
            for (int x = area.x0; x < area.x0 + area.w; ++x) {
                const std::size_t a = std::size_t(y - area.y0) * std::size_t(area.w) + std::size_t(x - area.x0);
                const bool before = owner[global(x, y)] >= 0, after = shown[slot(x, y)] >= 0;
                area.only[a] = before && !after ? 1 : after && !before ? 2 : 0;
                if (!before || !after) continue;
                area.side[a] = std::int8_t(groupSide[slot(x, y)] != 0);
                if (x >= bx0 && x < bx1 && y >= by0 && y < by1) area.ratio[a] = averaged[local(x, y)];
            }
        const auto inGroup = [=](int x, int y) { return x >= gx0 && y >= gy0 && x < gx1 && y < gy1; };
        const auto inCanvas = [this](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
        area.first = [&, inCanvas](int x, int y) {
            const int o = inCanvas(x, y) ? owner[global(x, y)] : -1;
            return o >= 0 ? layers[std::size_t(o)].at(x, y) : absent;
        };
        area.second = [&, inGroup](int x, int y) {
            const int o = inGroup(x, y) ? shown[slot(x, y)] : -1;
            return o >= 0 ? layers[std::size_t(o)].at(x, y) : absent;
        };
        area.firstImage = [&, inCanvas](int x, int y) {
            const int o = inCanvas(x, y) ? owner[global(x, y)] : -1;
            return o >= 0 ? layers[std::size_t(o)].image : -1;
        };
        area.secondImage = [&, inGroup](int x, int y) {
            const int o = inGroup(x, y) ? shown[slot(x, y)] : -1;
            return o >= 0 ? layers[std::size_t(o)].image : -1;
        };
        area.agreement = agreement;
        area.threshold = seam.threshold;
        for (QualityFinding& f : findObjects(area, &seamShown)) seamFindings.push_back(std::move(f));
        // A side brighter than the other by more than the multi-band blend evens out.
        if (std::fabs(agreement) > brightnessStep) {
            QualityFinding f;
            f.kind = QualityFinding::Kind::brightnessSeam;
            f.remedy = QualityFinding::Remedy::anotherShot;
            f.box = {bx1, by1, bx0, by0};
            for (std::size_t l = 0; l < boxPixels; ++l) {
                if (distance[l] != 0) continue;
                const int x = bx0 + int(l % std::size_t(bw)), y = by0 + int(l / std::size_t(bw));
                f.box = {std::min(f.box.x0, x), std::min(f.box.y0, y), std::max(f.box.x1, x + 1),
                         std::max(f.box.y1, y + 1)};
                ++f.pixels;
            }
            f.images = seam.images;
            if (f.pixels > 0) seamFindings.push_back(std::move(f));
        }
    }
    seams.push_back(std::move(seam));

    // What the blend shows from here on.
    bx0 = gx0, by0 = gy0, bx1 = gx1, by1 = gy1;
    inImages([&](std::size_t p, int x, int y) {
        const std::size_t g = slot(x, y);
        if (shown[g] >= 0 && (owner[p] < 0 || groupSide[g])) owner[p] = shown[g];
    });
}

int QualityCanvas::layerOf(int image) const
{
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].image == image) return int(i);
    return -1;
}

void QualityCanvas::advise(std::vector<QualityFinding>& list) const
{
    // Shots of one view: nearly all of the smaller's box inside the larger's.
    const auto sameView = [&](const Layer& a, const Layer& b) {
        const std::int64_t w = std::min(a.x0 + a.w, b.x0 + b.w) - std::max(a.x0, b.x0);
        const std::int64_t h = std::min(a.y0 + a.h, b.y0 + b.h) - std::max(a.y0, b.y0);
        const std::int64_t smaller = std::min(std::int64_t(a.w) * a.h, std::int64_t(b.w) * b.h);
        return w > 0 && h > 0 && smaller > 0 && double(w * h) >= 0.7 * double(smaller);
    };
    for (QualityFinding& f : list) {
        using Kind = QualityFinding::Kind;
        if (f.kind != Kind::doubledObject && f.kind != Kind::ghostObject && f.kind != Kind::cutObject) continue;
        // The vote needs three shots that show the object's place and are of one view.
        const int cx = (f.box.x0 + f.box.x1) / 2, cy = (f.box.y0 + f.box.y1) / 2;
        const int first = f.images.empty() ? -1 : layerOf(f.images.front());
        int stacked = 0;
        for (const Layer& l : layers)
            if (first >= 0 && !l.luminance.empty() && l.at(cx, cy) == l.at(cx, cy) &&
                sameView(l, layers[std::size_t(first)]))
                ++stacked;
        f.remedy = stacked >= 3 ? QualityFinding::Remedy::removePassersBy : QualityFinding::Remedy::mask;
    }
}

std::vector<int> QualityCanvas::plainOwners(std::vector<std::uint8_t>* nearCut) const
{
    // Without seams each image weighs (1 - dx^2)(1 - dy^2) at a pixel dx, dy of its half size
    // from its centre, and the blend's levels show, detail for detail, the image that weighs
    // most. The image's box on the canvas stands for its frame.
    std::vector<int> owners(std::size_t(std::max(0, width)) * std::size_t(std::max(0, height)), -1);
    std::vector<float> best(owners.size(), 0.0f), next(owners.size(), 0.0f);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        if (l.luminance.empty()) continue;
        const float cx = 0.5f * float(l.w), cy = 0.5f * float(l.h);
        for (int y = 0; y < l.h; ++y) {
            const float dy = (float(y) + 0.5f - cy) / cy, rowFactor = 1.0f - dy * dy;
            for (int x = 0; x < l.w; ++x) {
                if (!(l.luminance[std::size_t(y) * std::size_t(l.w) + std::size_t(x)] ==
                      l.luminance[std::size_t(y) * std::size_t(l.w) + std::size_t(x)]))
                    continue;
                const float dx = (float(x) + 0.5f - cx) / cx, weight = (1.0f - dx * dx) * rowFactor;
                const std::size_t p = std::size_t(l.y0 + y) * std::size_t(width) + std::size_t(l.x0 + x);
                if (weight > best[p])
                    next[p] = best[p], best[p] = weight, owners[p] = int(i);
                else
                    next[p] = std::max(next[p], weight);
            }
        }
    }
    // Where two weigh nearly alike the blend's coarse levels mix them: an object there is
    // neither one image's nor the other's.
    if (nearCut) {
        nearCut->assign(owners.size(), 0);
        for (std::size_t p = 0; p < owners.size(); ++p) (*nearCut)[p] = best[p] > 0 && next[p] > 0.96f * best[p];
    }
    return owners;
}

std::vector<QualityFinding> QualityCanvas::findings() const
{
    std::vector<QualityFinding> list;
    if (anySeamMeasured) {
        list = seamFindings;
        for (QualityFinding& f : doubledAcross(seamShown, owner)) list.push_back(std::move(f));
    } else {
        std::vector<ShownPart> shown;
        // No seams: each pair's overlap cut where the other image weighs more.
        std::vector<std::uint8_t> nearCut;
        const std::vector<int> owners = plainOwners(&nearCut);
        for (std::size_t i = 0; i < layers.size(); ++i)
            for (std::size_t j = i + 1; j < layers.size(); ++j) {
                const Layer &a = layers[i], &b = layers[j];
                if (a.luminance.empty() || b.luminance.empty()) continue;
                ObjectArea area;
                area.x0 = std::max(a.x0, b.x0), area.y0 = std::max(a.y0, b.y0);
                area.w = std::min(a.x0 + a.w, b.x0 + b.w) - area.x0, area.h = std::min(a.y0 + a.h, b.y0 + b.h) - area.y0;
                if (area.w < 8 || area.h < 8) continue;
                const std::size_t an = std::size_t(area.w) * std::size_t(area.h);
                std::vector<float> single(an, absent), ratios;
                area.only.assign(an, 0);
                area.side.assign(an, -1);
                for (int y = 0; y < area.h; ++y)
                    for (int x = 0; x < area.w; ++x) {
                        const float u = a.at(area.x0 + x, area.y0 + y), v = b.at(area.x0 + x, area.y0 + y);
                        const std::size_t k = std::size_t(y) * std::size_t(area.w) + std::size_t(x);
                        area.only[k] = u == u && !(v == v) ? 1 : v == v && !(u == u) ? 2 : 0;
                        const int o = owners[std::size_t(area.y0 + y) * std::size_t(width) + std::size_t(area.x0 + x)];
                        // A third image shown there hides what these two disagree on.
                        if (u == u && v == v && (o == int(i) || o == int(j))) {
                            single[k] = QMRenderer::LuminanceAgreement::logRatio(u, v);
                            const std::size_t p = std::size_t(area.y0 + y) * std::size_t(width) + std::size_t(area.x0 + x);
                            area.side[k] = nearCut[p] ? std::int8_t(2) : std::int8_t(o == int(j));
                        }
                    }
                // Averaged over 5 x 5 as a seam's band is: a ghost is a patch.
                area.ratio.assign(an, absent);
                for (int y = 0; y < area.h; ++y)
                    for (int x = 0; x < area.w; ++x) {
                        const std::size_t k = std::size_t(y) * std::size_t(area.w) + std::size_t(x);
                        if (!(single[k] == single[k])) continue;
                        float sum = 0.0f, count = 0.0f;
                        for (int v = std::max(0, y - 2); v <= std::min(area.h - 1, y + 2); ++v)
                            for (int u = std::max(0, x - 2); u <= std::min(area.w - 1, x + 2); ++u) {
                                const float r = single[std::size_t(v) * std::size_t(area.w) + std::size_t(u)];
                                if (r == r) sum += r, count += 1.0f;
                            }
                        area.ratio[k] = sum / count;
                        ratios.push_back(area.ratio[k]);
                    }
                if (ratios.size() < 64) continue;
                const auto [agreement, spread] = medianAndSpread(ratios);
                area.agreement = agreement;
                area.threshold = std::max(4.0 * spread, ghostFloor);
                area.first = [&a](int x, int y) { return a.at(x, y); };
                area.second = [&b](int x, int y) { return b.at(x, y); };
                area.firstImage = [&a](int, int) { return a.image; };
                area.secondImage = [&b](int, int) { return b.image; };
                for (QualityFinding& f : findObjects(area, &shown)) list.push_back(std::move(f));
            }
        for (QualityFinding& f : doubledAcross(shown, owners)) list.push_back(std::move(f));
    }
    advise(list);
    for (QualityFinding& f : list) {
        f.box = toOutput(f.box);
        for (QualityFinding::Box& place : f.places) place = toOutput(place);
    }
    mergeFindings(list);
    return list;
}

std::vector<QualityFinding> QualityCanvas::doubledAcross(const std::vector<ShownPart>& parts,
                                                        const std::vector<int>& shows) const
{
    if (parts.size() < 2 || shows.size() != std::size_t(width) * std::size_t(height)) return {};
    const auto shownLayer = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height ? shows[std::size_t(y) * std::size_t(width) + std::size_t(x)]
                                                           : -1;
    };
    ShownCanvas canvas;
    canvas.luminance = [&](int x, int y) {
        const int l = shownLayer(x, y);
        return l >= 0 ? layers[std::size_t(l)].at(x, y) : absent;
    };
    canvas.image = [&](int x, int y) {
        const int l = shownLayer(x, y);
        return l >= 0 ? layers[std::size_t(l)].image : -1;
    };
    canvas.imageLuminance = [&](int image, int x, int y) {
        const int l = layerOf(image);
        return l >= 0 && x >= 0 && y >= 0 && x < width && y < height ? layers[std::size_t(l)].at(x, y) : absent;
    };
    return findDoubledAcross(parts, canvas);
}

QualityFinding::Box QualityCanvas::toOutput(const QualityFinding::Box& box) const
{
    if (width < 1 || height < 1) return box;
    const double sx = double(outputWidth) / width, sy = double(outputHeight) / height;
    return {int(std::floor(box.x0 * sx)), int(std::floor(box.y0 * sy)), int(std::ceil(box.x1 * sx)),
            int(std::ceil(box.y1 * sy))};
}

std::vector<QualityReport::OverlapPlace> QualityCanvas::overlapPlaces() const
{
    std::vector<QualityReport::OverlapPlace> places;
    const std::vector<int> shows = anySeamMeasured ? owner : plainOwners();
    for (std::size_t i = 0; i < layers.size(); ++i)
        for (std::size_t j = i + 1; j < layers.size(); ++j) {
            const Layer &a = layers[i], &b = layers[j];
            if (a.luminance.empty() || b.luminance.empty()) continue;
            const QualityFinding::Box box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x0 + a.w, b.x0 + b.w),
                                          std::min(a.y0 + a.h, b.y0 + b.h)};
            if (box.x1 <= box.x0 || box.y1 <= box.y0) continue;
            QualityReport::OverlapPlace place{a.image, b.image, toOutput(box)};
            std::int64_t pixels = 0;
            const QualityFinding::Box step = stepBetween(int(i), int(j), box, shows, &pixels);
            if (step.x1 > step.x0 && step.y1 > step.y0) place.step = toOutput(step), place.stepPixels = pixels;
            places.push_back(place);
        }
    return places;
}

QualityFinding::Box QualityCanvas::stepBetween(int i, int j, const QualityFinding::Box& box, const std::vector<int>& shows,
                                               std::int64_t* pixels) const
{
    const Layer &a = layers[std::size_t(i)], &b = layers[std::size_t(j)];
    const int w = box.x1 - box.x0, h = box.y1 - box.y0;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (shows.size() != std::size_t(width) * std::size_t(height) || w < 3 || h < 3) return {};
    const auto local = [&](int x, int y) { return std::size_t(y - box.y0) * std::size_t(w) + std::size_t(x - box.x0); };
    const auto shown = [&](int x, int y) { return shows[std::size_t(y) * std::size_t(width) + std::size_t(x)]; };
    // Where the panorama turns from one of the two to the other: the seam between them.
    std::vector<int> distance(n, -1);
    std::deque<std::pair<int, int>> queue;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const int here = shown(x, y);
            if (here != i && here != j) continue;
            const int other = here == i ? j : i;
            if ((x + 1 < box.x1 && shown(x + 1, y) == other) || (y + 1 < box.y1 && shown(x, y + 1) == other) ||
                (x > box.x0 && shown(x - 1, y) == other) || (y > box.y0 && shown(x, y - 1) == other)) {
                distance[local(x, y)] = 0;
                queue.emplace_back(x, y);
            }
        }
    if (queue.empty()) return {};
    // The band a step shows in, as a seam's band is measured.
    const int reach = std::max(3, std::min(width, height) / 64);
    spreadBand(queue, distance, reach, local,
               [&](int u, int v) { return u >= box.x0 && v >= box.y0 && u < box.x1 && v < box.y1; });
    // The two renders' log ratio over 5 x 5, against what exposure explains over the overlap.
    std::vector<float> single(n, absent), averaged(n, absent), ratios;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            const float u = a.at(x, y), v = b.at(x, y);
            if (u == u && v == v) single[local(x, y)] = QMRenderer::LuminanceAgreement::logRatio(u, v);
        }
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            if (!(single[local(x, y)] == single[local(x, y)])) continue;
            float sum = 0.0f, count = 0.0f;
            for (int v = std::max(box.y0, y - 2); v <= std::min(box.y1 - 1, y + 2); ++v)
                for (int u = std::max(box.x0, x - 2); u <= std::min(box.x1 - 1, x + 2); ++u) {
                    const float r = single[local(u, v)];
                    if (r == r) sum += r, count += 1.0f;
                }
            averaged[local(x, y)] = sum / count;
            ratios.push_back(averaged[local(x, y)]);
        }
    if (ratios.size() < 64) return {};
    const auto [agreement, spread] = medianAndSpread(ratios);
    const double threshold = std::max(4.0 * spread, ghostFloor);
    std::vector<std::uint8_t> differs(n, 0);
    for (std::size_t k = 0; k < n; ++k)
        differs[k] = distance[k] >= 0 && averaged[k] == averaged[k] && std::fabs(averaged[k] - agreement) > threshold;
    return largestPart(differs, w, h, box.x0, box.y0, pixels);
}

std::vector<std::uint8_t> QualityCanvas::preview() const
{
    // What the seams left showing, or without seams the image that weighs most; where neither
    // says, the images' mean.
    std::vector<std::uint8_t> grey(std::size_t(std::max(0, width)) * std::size_t(std::max(0, height)), 0);
    std::vector<float> sum(grey.size(), 0.0f), count(grey.size(), 0.0f);
    for (const Layer& l : layers)
        for (int y = 0; y < l.h; ++y)
            for (int x = 0; x < l.w; ++x) {
                const float d = l.display[std::size_t(y) * std::size_t(l.w) + std::size_t(x)];
                if (!(d == d)) continue;
                const std::size_t p = std::size_t(l.y0 + y) * std::size_t(width) + std::size_t(l.x0 + x);
                sum[p] += d, count[p] += 1.0f;
            }
    const std::vector<int> shows = anySeamMeasured ? owner : plainOwners();
    for (std::size_t p = 0; p < grey.size(); ++p) {
        float d = count[p] > 0 ? sum[p] / count[p] : 0.0f;
        if (p < shows.size() && shows[p] >= 0) {
            const Layer& l = layers[std::size_t(shows[p])];
            const int x = int(p % std::size_t(width)), y = int(p / std::size_t(width));
            if (x >= l.x0 && y >= l.y0 && x < l.x0 + l.w && y < l.y0 + l.h) {
                const float own = l.display[std::size_t(y - l.y0) * std::size_t(l.w) + std::size_t(x - l.x0)];
                if (own == own) d = own;
            }
        }
        grey[p] = std::uint8_t(std::lround(std::clamp(d, 0.0f, 1.0f) * 255.0f));
    }
    return grey;
}

double QualityReport::score() const
{
    double weight = 0.0;
    for (const QualityFinding& f : findings)
        weight += f.kind == QualityFinding::Kind::lineStep || f.kind == QualityFinding::Kind::brightnessSeam ? 0.5 : 1.0;
    return 1.0 / (1.0 + weight);
}

void QualityReport::addLineSteps()
{
    for (const PairQuality& p : pairs) {
        if (!(p.largest > residualLimit)) continue;
        for (const OverlapPlace& o : overlapPlaces) {
            if (!((o.imageA == p.imageA && o.imageB == p.imageB) || (o.imageA == p.imageB && o.imageB == p.imageA)))
                continue;
            // Points that miss say lines may step; the eye sees a step only where the panorama
            // shows the two side by side and they disagree there.
            if (o.step.x1 <= o.step.x0 || o.step.y1 <= o.step.y0) continue;
            // The seam's own measuring may have named the step already.
            const auto within = [&](const QualityFinding& f) {
                const std::int64_t w = std::min(f.box.x1, o.step.x1) - std::max(f.box.x0, o.step.x0);
                const std::int64_t h = std::min(f.box.y1, o.step.y1) - std::max(f.box.y0, o.step.y0);
                return f.kind == QualityFinding::Kind::lineStep && w > 0 && h > 0 &&
                       2 * w * h >= std::int64_t(o.step.x1 - o.step.x0) * (o.step.y1 - o.step.y0);
            };
            if (std::any_of(findings.begin(), findings.end(), within)) continue;
            QualityFinding f;
            f.kind = QualityFinding::Kind::lineStep;
            f.remedy = QualityFinding::Remedy::refineOverlaps;
            f.images = {std::min(p.imageA, p.imageB), std::max(p.imageA, p.imageB)};
            f.box = o.step;
            f.pixels = o.stepPixels;
            findings.push_back(std::move(f));
        }
    }
}

void QualityReport::adviseBeyond(bool refined, bool voted)
{
    using Remedy = QualityFinding::Remedy;
    for (QualityFinding& f : findings) {
        if (refined && f.remedy == Remedy::refineOverlaps) f.remedy = Remedy::mask;
        if (voted && f.remedy == Remedy::removePassersBy) f.remedy = Remedy::anotherShot;
    }
}

QualityVerdict::Grade QualityVerdict::ofDeviation(double percent)
{
    return percent < 0.4 ? Grade::veryGood
           : percent < 0.8 ? Grade::good
           : percent < 1.5 ? Grade::fairlyGood
           : percent < 2.0 ? Grade::notGood
                           : Grade::bad;
}

const char* QualityVerdict::name(Grade grade)
{
    switch (grade) {
    case Grade::veryGood: return "very_good";
    case Grade::good: return "good";
    case Grade::fairlyGood: return "fairly_good";
    case Grade::notGood: return "not_good";
    case Grade::bad: return "bad";
    }
    return "";
}

const ControlPointSet* mostPairedComponent(const PanoramaMultiRow& panorama)
{
    const ControlPointSet* best = nullptr;
    for (const ControlPointSet& c : panorama.matchGraph.components)
        if (!best || c.pairCount() > best->pairCount()) best = &c;
    return best;
}

QualityVerdict qualityVerdict(const PanoramaMultiRow& panorama, const QualityReport& report)
{
    using Grade = QualityVerdict::Grade;
    QualityVerdict v;
    // The component the banner has always rated: the one of most pairs, when its pairs hold any
    // control point.
    const ControlPointSet* component = mostPairedComponent(panorama);
    if (component && std::none_of(component->pairs.begin(), component->pairs.end(),
                                  [](const ImagePair* pair) { return pair && pair->pointCount() > 0; }))
        component = nullptr;
    v.hasComponent = component != nullptr;
    v.deviation = component ? component->rms : 0.0;
    std::vector<std::pair<int, int>> listed;
    for (const PairQuality& p : report.pairs) listed.push_back(std::minmax(p.imageA, p.imageB));
    for (const OverlapQuality& o : report.overlaps) listed.push_back(std::minmax(o.imageA, o.imageB));
    std::sort(listed.begin(), listed.end());
    v.pairs = int(std::unique(listed.begin(), listed.end()) - listed.begin());
    v.weakPairs = int(report.weakPairs().size());
    for (const QualityFinding& f : report.findings)
        v.findingsWeight +=
            f.kind == QualityFinding::Kind::lineStep || f.kind == QualityFinding::Kind::brightnessSeam ? 0.5 : 1.0;
    v.rated = v.hasComponent || v.pairs > 0;
    Grade grade = v.hasComponent ? QualityVerdict::ofDeviation(v.deviation) : Grade::veryGood;
    const auto atLeast = [&](Grade g) { grade = std::max(grade, g); };
    // A weak pair is one the properties mark. Hand-held shots of sound panoramas miss by a few
    // pixels where near things stand before far ones, and their overlaps differ in light: a weak
    // pair alone keeps the panorama from very good, most of them weak make it fairly good.
    // An overlap unlike by its similarity alone, where the render was looked at and its
    // findings name nothing there, shows what moved or the light between the shots, which the
    // seams kept from the eye (on the judged moved table 37 of 104 clean outputs were rated
    // fairly good for it): it keeps the panorama from very good, and only pairs whose points
    // miss make most of them weak.
    const std::vector<QualityReport::WeakPair> weak = report.weakPairs();
    const bool looked = report.canvasWidth > 0;
    const int missing = int(std::count_if(weak.begin(), weak.end(), [](const QualityReport::WeakPair& w) {
        return w.largest == w.largest;
    }));
    if (v.weakPairs > 0) atLeast(Grade::good);
    if (v.pairs > 0 && 2 * (looked ? missing : v.weakPairs) > v.pairs) atLeast(Grade::fairlyGood);
    // What the eye finds: a step or a brighter side leaves it good, an object doubled, cut or
    // half-transparent fairly good at best. How many findings count against how many seams a
    // panorama has: a dozen places across a full turn of twelve frames is not what two are
    // across one seam.
    if (v.findingsWeight > 0.0) atLeast(Grade::good);
    if (std::any_of(report.findings.begin(), report.findings.end(), [](const QualityFinding& f) {
            return f.kind != QualityFinding::Kind::lineStep && f.kind != QualityFinding::Kind::brightnessSeam;
        }))
        atLeast(Grade::fairlyGood);
    const double perPair = v.findingsWeight / std::max(1, v.pairs);
    if (perPair >= 0.5) atLeast(Grade::fairlyGood);
    if (perPair >= 1.0) atLeast(Grade::notGood);
    if (perPair >= 2.0) atLeast(Grade::bad);
    v.grade = grade;
    return v;
}

QualityVerdict qualityVerdict(const PanoramaMultiRow& panorama)
{
    return qualityVerdict(panorama, lastQuality(panorama, false));
}

QualityReport lastQuality(const PanoramaMultiRow& panorama, bool withPreview)
{
    QualityReport report;
    if (const QualityReport* last = panorama.renderQuality.get()) {
        report.overlaps = last->overlaps;
        report.seams = last->seams;
        report.findings = last->findings;
        report.seamsMeasured = last->seamsMeasured;
        report.canvasWidth = last->canvasWidth, report.canvasHeight = last->canvasHeight;
        report.outputWidth = last->outputWidth, report.outputHeight = last->outputHeight;
        if (withPreview) report.preview = last->preview;
        report.seconds = last->seconds, report.waitSeconds = last->waitSeconds;
        report.overlapPlaces = last->overlapPlaces;
    }
    report.pairs = measureControlPoints(panorama);
    report.addLineSteps();
    if (panorama.settings) report.adviseBeyond(panorama.settings->refineOverlaps, panorama.settings->removePassersBy);
    return report;
}

QualityReport measureQuality(PanoramaMultiRow& panorama, bool renderOverlaps)
{
    const auto start = std::chrono::steady_clock::now();
    QualityReport report;
    if (panorama.renderQuality || !renderOverlaps) {
        report = lastQuality(panorama);
    } else {
        QMRenderer::ProjectedExtent frame;
        PanoExtent extent = panorama.extent;
        int width = 0, height = 0;
        QualityCanvas canvas;
        if (panorama.outputFrame(frame, &width, &height, extent, panorama.settings->outputScale) &&
            canvas.render(panorama, frame, width, height)) {
            report.overlaps = canvas.overlaps();
            report.canvasWidth = canvas.width;
            report.canvasHeight = canvas.height;
            report.outputWidth = canvas.outputWidth;
            report.outputHeight = canvas.outputHeight;
            report.overlapPlaces = canvas.overlapPlaces();
            report.preview = canvas.preview();
        }
        report.pairs = measureControlPoints(panorama);
        report.addLineSteps();
        if (panorama.settings)
            report.adviseBeyond(panorama.settings->refineOverlaps, panorama.settings->removePassersBy);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.seconds += seconds;
    report.waitSeconds += seconds;
    return report;
}

RenderQualityMeasurer::RenderQualityMeasurer(PanoramaMultiRow& panorama, const QMRenderer::ProjectedExtent& frame,
                                             int width, int height, const std::vector<QMRenderer::BlendGroup>& groups,
                                             bool beside, WorkingPixelHolds* holds)
{
    canvas.holds = holds;
    const auto start = std::chrono::steady_clock::now();
    if (beside) {
        canvas.pool = &inlineLoops;
        thread = std::thread([this] { run(); });
    }
    enqueue([this, &panorama, frame, width, height, groups] {
        // The report never costs the panorama: a canvas that cannot be had is left out.
        try {
            if (canvas.draw(panorama, frame, width, height)) canvas.beginSeams(groups);
        } catch (const std::exception&) {
            ThreadPool* pool = canvas.pool;
            canvas = QualityCanvas{};
            canvas.pool = pool;
        }
        std::lock_guard lock(mutex);
        canvasDone = true;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(mutex);
    ownSeconds += seconds;
    handSeconds += seconds;
}

RenderQualityMeasurer::~RenderQualityMeasurer()
{
    stop(true);
}

void RenderQualityMeasurer::run()
{
    // The stream images' pins need a worker index of the thread's own; without one nothing is
    // measured.
    std::optional<EngineThreadRegistration> registration;
    try {
        registration.emplace();
    } catch (const std::exception&) {
    }
    std::unique_lock lock(mutex);
    if (!registration) canvasDone = true;
    for (;;) {
        changed.wait(lock, [this] { return closing || !tasks.empty(); });
        if (tasks.empty()) break;
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        busy = true;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        try {
            if (registration) task();
        } catch (const std::exception&) {
            // What this task measured is left out; the render goes on.
        }
        task = nullptr; // what it holds goes before it is counted as done
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lock.lock();
        asideSeconds += seconds;
        busy = false;
        changed.notify_all();
    }
}

void RenderQualityMeasurer::enqueue(std::function<void()> task)
{
    if (!thread.joinable()) {
        // Measured in turn, in the caller's own time.
        try {
            task();
        } catch (const std::exception&) {
            // What this task measured is left out; the render goes on.
        }
        return;
    }
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    changed.notify_all();
}

void RenderQualityMeasurer::stop(bool dropQueued)
{
    {
        std::lock_guard lock(mutex);
        if (dropQueued) tasks.clear();
        closing = true;
        changed.notify_all();
    }
    if (thread.joinable()) thread.join();
}

void RenderQualityMeasurer::seamCut(int group, StreamImage& mask, StreamImage* cost, const QMRenderer::OverlapRect& rect)
{
    const auto start = std::chrono::steady_clock::now();
    double reading = 0.0;
    try {
        // The seam creator reuses both images once this returns: they are read now, which needs
        // the canvas drawn. A few seams at most wait their turn beside.
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return canvasDone && tasks.size() + (busy ? 1 : 0) <= 3; });
        }
        const auto read = std::chrono::steady_clock::now();
        std::optional<QualityCanvas::CutSeam> cut = canvas.readSeam(group, mask, cost, rect);
        if (cut)
            enqueue([this, cut = std::move(*cut)]() mutable { canvas.measureSeam(std::move(cut)); });
        reading = std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count();
    } catch (const std::bad_alloc&) {
        // A seam the measuring cannot have is left out of the report, never the panorama.
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(mutex);
    ownSeconds += seconds;
    handSeconds += reading;
}

std::shared_ptr<QualityReport> RenderQualityMeasurer::finish(bool seamsMeasured)
{
    const auto start = std::chrono::steady_clock::now();
    const bool inTurn = !thread.joinable();
    auto report = std::make_shared<QualityReport>();
    enqueue([this, &report] {
        report->overlaps = canvas.overlaps();
        report->findings = canvas.findings();
        report->overlapPlaces = canvas.overlapPlaces();
        report->preview = canvas.preview();
    });
    stop(false);
    report->seams = std::move(canvas.seams);
    report->seamsMeasured = seamsMeasured;
    report->canvasWidth = canvas.width;
    report->canvasHeight = canvas.height;
    report->outputWidth = canvas.outputWidth;
    report->outputHeight = canvas.outputHeight;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report->waitSeconds = ownSeconds + seconds;
    report->seconds = asideSeconds + handSeconds + (inTurn ? seconds : 0.0);
    return report;
}

} // namespace norv
