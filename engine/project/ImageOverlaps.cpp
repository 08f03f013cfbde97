#include "engine/project/ImageOverlaps.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/image/PixelTypes.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/matching/EngineRandom.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace norv {

namespace {

ImageSize sizeOf(const PanoImage* image)
{
    return image ? ImageSize{image->width(), image->height()} : ImageSize{};
}

bool inside(const Vec4& p, ImageSize size)
{
    return p.x >= 0.0 && p.x < size.width && p.y >= 0.0 && p.y < size.height && p.z >= 0.0;
}

// The corner rays, the edge-midpoint rays and the centre ray of an image of this size, the
// outer ones through the centres of its border pixels.
void testRays(const ImageParams& params, ImageSize size, Vec4 rays[9])
{
    const double hw = (size.width - 1) * 0.5;
    const double hh = (size.height - 1) * 0.5;
    params.cornerRays(size, hw, hh, rays);
    params.edgeRays(size, hw, hh, rays + 4);
    rays[8] = params.pixelToRay(size, 0.0, 0.0);
}

// The angle an image spans along its diagonal (radians); fisheye lenses are equidistant.
double diagonalAngle(const ImageEntry& entry)
{
    const ImageSize size = sizeOf(entry.loadedImage.get());
    const double f = entry.params.focalLengthPixels(size);
    const double r = 0.5 * std::hypot(size.width, size.height);
    if (!(f > 0.0))
        return pi;
    return entry.params.isFisheyeLens() ? 2.0 * r / f : 2.0 * std::atan(r / f);
}

double angleBetween(Vec4 a, Vec4 b)
{
    a.normalize3();
    b.normalize3();
    return std::acos(std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0));
}

QMRenderer::Mapper backwardMapper(const ImageParams& params, ImageSize size)
{
    QMRenderer::Mapper mapper;
    mapper.setBackwardFrames(FrameGeometry(), params.targetFrame(size, true));
    return mapper;
}

// Whether any of A's nine rays lands in B or any of B's in A.
bool anyRayHits(const ImageEntry& a, const ImageEntry& b, double toleranceDeg)
{
    const ImageSize sizeA = sizeOf(a.loadedImage.get());
    const ImageSize sizeB = sizeOf(b.loadedImage.get());
    Vec4 rays[9];
    testRays(a.params, sizeA, rays);
    const QMRenderer::Mapper mapperB = backwardMapper(b.params, sizeB);
    for (const Vec4& ray : rays)
        if (rayHitsImage(sizeB, mapperB, ray, toleranceDeg))
            return true;
    testRays(b.params, sizeB, rays);
    const QMRenderer::Mapper mapperA = backwardMapper(a.params, sizeA);
    for (const Vec4& ray : rays)
        if (rayHitsImage(sizeA, mapperA, ray, toleranceDeg))
            return true;
    return false;
}

// The viewpoint correction's shift and zoom, and the two values carried after them.
bool noViewpointShift(const ImageParams& p)
{
    return p.vx == 0.0 && p.vy == 0.0 && p.vz == 0.0 && p.reserved1 == 0.0 && p.reserved2 == 0.0;
}

bool isFloatType(int type)
{
    return type == PixelType::RgbaHalf || type == PixelType::RgbFloat || type == PixelType::RgbaFloat ||
           type == 0x800000 || type == 0x1000000 || type == PixelType::GrayFloat;
}

// Blue, green, red in 0..1 and the opacity of pixel (x, y); false for pixel types that cannot be
// sampled here.
bool readPixel(const PanoImage& image, int x, int y, float out[4])
{
    const std::uint8_t* row = image.rowPointer(y);
    switch (image.pixelType()) {
    case PixelType::Rgba8: {
        const std::uint8_t* p = row + 4 * x;
        for (int c = 0; c < 3; ++c)
            out[c] = p[c] / 255.0f;
        out[3] = p[3] == 255 ? 0.0f : (255 - p[3]) / 255.0f;
        return true;
    }
    case PixelType::Rgba16: {
        const std::uint16_t* p = reinterpret_cast<const std::uint16_t*>(row) + 4 * x;
        for (int c = 0; c < 3; ++c)
            out[c] = p[c] / 65535.0f;
        out[3] = p[3] > 65279 ? 0.0f : (65535 - p[3]) / 65535.0f;
        return true;
    }
    case PixelType::RgbaHalf: {
        const std::uint16_t* p = reinterpret_cast<const std::uint16_t*>(row) + 4 * x;
        for (int c = 0; c < 4; ++c)
            out[c] = halfToFloat(p[c]);
        return true;
    }
    default: return false;
    }
}

// The image's own bilinear sampler at (x, y): 8-bit images through the 8-bit kernel, every
// other type through the half-float one.
void samplePixel(const PanoImage& image, double x, double y, float out[4])
{
    const SamplerTable& table = image.samplerTable;
    if (image.pixelType() == PixelType::Rgba8) {
        PixelRgba8 p;
        table.slot(SamplerSlot::U8)(&table, x, y, &p);
        out[0] = p.b / 255.0f;
        out[1] = p.g / 255.0f;
        out[2] = p.r / 255.0f;
        out[3] = p.a == 255 ? 0.0f : (255 - p.a) / 255.0f;
        return;
    }
    PixelRgbaHalf p;
    table.slot(SamplerSlot::Half)(&table, x, y, &p);
    out[0] = halfToFloat(p.b);
    out[1] = halfToFloat(p.g);
    out[2] = halfToFloat(p.r);
    out[3] = halfToFloat(p.a);
}

// Two of three channels above 0.015 and two below 0.985: neither nearly black nor clipped.
bool wellExposed(const float c[4])
{
    int above = 0, below = 0;
    for (int i = 0; i < 3; ++i) {
        above += c[i] > 0.015f ? 1 : 0;
        below += c[i] < 0.985f ? 1 : 0;
    }
    return above >= 2 && below >= 2;
}

// The part of a fisheye image inside 96 percent of its image circle; every pixel otherwise.
struct UsableCircle
{
    UsableCircle(const ImageParams& p, ImageSize size)
    {
        if (p.circleCentreX >= 0.0 && p.circleRadius > 0.0) {
            active = true;
            cx = size.width * p.circleCentreX;
            cy = size.height * p.circleCentreY;
            const double m = std::min(size.width, size.height);
            radiusSquared = m * m * 0.2304 * p.circleRadius * p.circleRadius;
        }
    }
    bool contains(double x, double y) const
    {
        return !active || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radiusSquared;
    }
    bool active = false;
    double cx = 0.0, cy = 0.0, radiusSquared = 0.0;
};

} // namespace

bool readImagePixel(const PanoImage& image, int x, int y, float out[4])
{
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() && image.hasMemory() &&
           readPixel(image, x, y, out);
}

bool rayHitsImage(ImageSize size, const QMRenderer::Mapper& mapper, const Vec4& ray, double toleranceDeg)
{
    Vec4 v(ray.x, ray.y, ray.z, 0.0);
    if (toleranceDeg != 0.0) {
        Vec4 p = v;
        if (mapper.mapBackward(p) && inside(p, size))
            return true;
        const double a = toleranceDeg * degToRad;
        const double turns[8][2] = {{a, a}, {a, -a}, {-a, a}, {-a, -a}, {a, 0.0}, {-a, 0.0}, {0.0, a}, {0.0, -a}};
        for (int i = 0; i < 7; ++i) {
            p = transform(rotationMatrixYawPitchRoll(Vec4(), turns[i][0], turns[i][1], 0.0), v);
            p.w = 0.0;
            if (mapper.mapBackward(p) && inside(p, size))
                return true;
        }
        v = transform(rotationMatrixYawPitchRoll(Vec4(), turns[7][0], turns[7][1], 0.0), v);
        v.w = 0.0;
    }
    return mapper.mapBackward(v) && inside(v, size);
}

namespace {

// For every image, the later images whose centres may lie within the sum of both spans (the
// only pairs the angle test keeps), in increasing order. Centres are cut into cubes as wide as the
// largest such sum, so a pair that can overlap sits in neighbouring cubes (a chord is never
// longer than its arc): the search grows with the images and their neighbours, not with every
// pair of a large rig. Images the angle cannot rule out (shifted viewpoints, wide or unknown
// lenses, centres without a direction) are paired with every other.
std::vector<std::vector<int>> nearbyLaterImages(const std::vector<Vec4>& centres, const std::vector<double>& spans,
                                                const std::vector<char>& shifted)
{
    const int n = static_cast<int>(centres.size());
    std::vector<std::vector<int>> later(static_cast<std::size_t>(n));
    // Beyond half a radian the cubes would hold most of the sphere each.
    constexpr double widestSpan = 0.5;
    std::vector<char> everywhere(static_cast<std::size_t>(n), 0);
    std::vector<Vec4> unit(centres);
    double widest = 0.0;
    for (int i = 0; i < n; ++i) {
        Vec4& c = unit[i];
        c.normalize3();
        const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        everywhere[i] = shifted[i] || !(spans[i] >= 0.0 && spans[i] <= widestSpan) || !(std::fabs(length - 1.0) < 1e-6);
        if (!everywhere[i])
            widest = std::max(widest, spans[i]);
    }
    std::vector<int> anywhere;
    for (int i = 0; i < n; ++i)
        if (everywhere[i])
            anywhere.push_back(i);
    // A margin for the rounding of the angles the test compares.
    // Cubes no smaller than a few arc seconds keep every index within its 21 bits of the key.
    const double cube = std::max(2.0 * widest * (1.0 + 1e-6), 1e-5);
    auto cell = [&](double v) { return static_cast<std::int64_t>(std::floor((v + 1.0) / cube)) + 1; };
    auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) { return (x << 42) | (y << 21) | z; };
    std::vector<std::pair<std::int64_t, int>> cells;
    for (int i = 0; i < n; ++i)
        if (!everywhere[i])
            cells.push_back({key(cell(unit[i].x), cell(unit[i].y), cell(unit[i].z)), i});
    std::sort(cells.begin(), cells.end());
    for (int i = 0; i < n; ++i) {
        std::vector<int>& list = later[static_cast<std::size_t>(i)];
        if (everywhere[i]) {
            for (int j = i + 1; j < n; ++j)
                list.push_back(j);
            continue;
        }
        const std::int64_t x = cell(unit[i].x), y = cell(unit[i].y), z = cell(unit[i].z);
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const std::int64_t k = key(x + dx, y + dy, z + dz);
                    auto it = std::lower_bound(cells.begin(), cells.end(), std::pair<std::int64_t, int>(k, -1));
                    for (; it != cells.end() && it->first == k; ++it)
                        if (it->second > i)
                            list.push_back(it->second);
                }
        for (int j : anywhere)
            if (j > i)
                list.push_back(j);
        std::sort(list.begin(), list.end());
    }
    return later;
}

} // namespace

void findOverlappingPairs(const std::vector<ImageEntry*>& images, std::vector<ImagePairIndex>& pairs,
                          OverlapSearchWork* work)
{
    const int n = static_cast<int>(images.size());
    std::vector<std::array<Vec4, 9>> rays(n);
    std::vector<ImageSize> sizes(n);
    for (int i = 0; i < n; ++i) {
        sizes[i] = sizeOf(images[i]->workingImage.get());
        testRays(images[i]->params, sizes[i], rays[i].data());
    }
    auto hits = [&](int from, int to) {
        double x, y;
        for (const Vec4& ray : rays[from])
            if (rayToImagePixel(images[to]->params, sizes[to], ray, x, y))
                return true;
        return false;
    };
    // Centres farther apart than both images' whole diagonals cannot overlap (the rule of
    // imageOverlapsAny): only the pairs nearer than that are mapped, so a rig of a thousand views
    // does not map nine rays for every one of its half million pairs.
    std::vector<Vec4> centres(n);
    std::vector<double> spans(n);
    std::vector<char> shifted(n);
    for (int i = 0; i < n; ++i) {
        const ImageParams& p = images[i]->params;
        centres[i] = p.centreRay(sizes[i]);
        const double f = p.focalLengthPixels(sizes[i]), r = 0.5 * std::hypot(sizes[i].width, sizes[i].height);
        spans[i] = !(f > 0.0) ? pi : p.isFisheyeLens() ? 2.0 * r / f : 2.0 * std::atan(r / f);
        shifted[i] = !noViewpointShift(p);
    }
    const std::vector<std::vector<int>> later = nearbyLaterImages(centres, spans, shifted);
    for (int i = 0; i + 1 < n; ++i)
        for (const int j : later[static_cast<std::size_t>(i)]) {
            if (work)
                ++work->centresCompared;
            if (!shifted[i] && !shifted[j] && angleBetween(centres[i], centres[j]) > spans[i] + spans[j])
                continue;
            if (work)
                ++work->pairsMapped;
            if (hits(i, j) || hits(j, i))
                pairs.push_back({i, j});
        }
}

std::vector<std::vector<int>> overlapCandidates(const std::vector<ImageEntry*>& images)
{
    const std::size_t n = images.size();
    std::vector<Vec4> centres(n);
    std::vector<double> spans(n);
    for (std::size_t i = 0; i < n; ++i) {
        centres[i] = images[i]->params.centreRay(sizeOf(images[i]->loadedImage.get()));
        spans[i] = diagonalAngle(*images[i]);
    }
    // imagesOverlap rules a pair out by the angle whatever the viewpoint.
    return nearbyLaterImages(centres, spans, std::vector<char>(n, 0));
}

bool imageOverlapsAny(const ImageEntry& entry, const std::vector<ImageEntry*>& images, int, double toleranceDeg)
{
    if (images.empty())
        return false;
    const ImageSize sizeA = sizeOf(entry.loadedImage.get());
    const double dA = diagonalAngle(entry);
    const Vec4 cA = entry.params.centreRay(sizeA);
    for (const ImageEntry* other : images) {
        const ImageSize sizeB = sizeOf(other->loadedImage.get());
        // Far-apart centres rule a pair out without mapping, unless a viewpoint shift moves the
        // images off their rays (each value tested: a non-zero set summing to 0 still shifts).
        if (noViewpointShift(entry.params) && noViewpointShift(other->params) &&
            angleBetween(cA, other->params.centreRay(sizeB)) > dA + diagonalAngle(*other))
            continue;
        if (anyRayHits(entry, *other, toleranceDeg))
            return true;
    }
    return false;
}

bool imagesOverlap(const ImageEntry& a, const ImageEntry& b, int, double toleranceDeg, double& overlapMeasure)
{
    const double dA = diagonalAngle(a);
    const double dB = diagonalAngle(b);
    const double apart = angleBetween(a.params.centreRay(sizeOf(a.loadedImage.get())),
                                      b.params.centreRay(sizeOf(b.loadedImage.get())));
    overlapMeasure = 1.0 - apart / std::max(dA, dB);
    if (apart > dA + dB)
        return false;
    return anyRayHits(a, b, toleranceDeg);
}

int sampleOverlapCorrespondences(ImageEntry& second, ImageEntry& first, std::vector<OverlapSample>& samples,
                                 int& count, int maxCount, double fraction, std::vector<OverlapSample>* scratch)
{
    samples.clear();
    count = 0;
    const PanoImage* imageB = first.thumbnail.get();
    PanoImage* imageA = second.thumbnail.get();
    if (!imageA || !imageB)
        return 0;
    const ImageSize sizeB = sizeOf(imageB);
    const ImageSize sizeA = sizeOf(imageA);
    const UsableCircle circleB(first.params, sizeB);
    const UsableCircle circleA(second.params, sizeA);
    const double halfDiagonalB = 0.5 * std::hypot(sizeB.width, sizeB.height);
    const double halfDiagonalA = 0.5 * std::hypot(sizeA.width, sizeA.height);
    const std::uint8_t floatB = isFloatType(imageB->pixelType()) ? 1 : 0;
    const std::uint8_t floatA = isFloatType(imageA->pixelType()) ? 1 : 0;

    QMRenderer::Mapper toRay;
    toRay.copySourceFrame(first.params.sourceFrame(sizeB));
    toRay.setForwardTarget(FrameGeometry());
    const QMRenderer::Mapper toA = backwardMapper(second.params, sizeA);

    // The sampled image's table stays on bilinear sampling afterwards.
    imageA->samplerTable.setKind(static_cast<int>(InterpolationKind::Bilinear));

    std::vector<OverlapSample> own;
    std::vector<OverlapSample>& candidates = scratch ? *scratch : own;
    candidates.clear();
    for (int y = 0; y < sizeB.height; ++y)
        for (int x = 0; x < sizeB.width; ++x) {
            if (!circleB.contains(x, y))
                continue;
            Vec4 p(x, y, 0.0, 0.0);
            toRay.mapForward(p);
            p.w = 0.0;
            if (!toA.mapBackward(p) || !circleA.contains(p.x, p.y) || p.x < 0.0 || p.x >= sizeA.width ||
                p.y < 0.0 || p.y >= sizeA.height)
                continue;
            OverlapSample s;
            samplePixel(*imageA, p.x, p.y, s.colourSecond);
            if (!(s.colourSecond[3] > 0.0f))
                continue;
            if (!readPixel(*imageB, x, y, s.colourFirst) || s.colourFirst[3] <= 0.0f)
                continue;
            if (!wellExposed(s.colourFirst) || !wellExposed(s.colourSecond))
                continue;
            s.radiusFirst = std::hypot(x - 0.5 * sizeB.width, y - 0.5 * sizeB.height) / halfDiagonalB;
            s.radiusSecond = std::hypot(p.x - 0.5 * sizeA.width, p.y - 0.5 * sizeA.height) / halfDiagonalA;
            s.firstIsFloat = floatB;
            s.secondIsFloat = floatA;
            candidates.push_back(s);
        }

    const int c = static_cast<int>(candidates.size());
    if (c < 4)
        return 0;
    long long k = static_cast<long long>(std::floor(c * fraction));
    if (k < 4)
        k = 4;
    // Draws reach only the first 32768 candidates (15-bit numbers), and each candidate is drawn
    // once: asking for more would never end.
    const long long reachable = std::min(c, engineRandMax + 1);
    count = static_cast<int>(std::max(0LL, std::min({static_cast<long long>(maxCount), k, reachable})));
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        int index;
        do
            index = engineRand() % c;
        while (candidates[index].radiusFirst < 0.0);
        samples.push_back(candidates[index]);
        candidates[index].radiusFirst = -1.0;
    }
    return c;
}

int exposureSampleStep(const std::vector<int>& counts, int limit, long long& total)
{
    for (int step = 1;; step *= 2) {
        total = 0;
        for (const int c : counts)
            total += (c + step - 1) / step;
        if (step >= 4 || total <= limit)
            return step;
    }
}

std::vector<QMRegistration::ExposureSample> drawExposureSamples(const std::vector<ImageEntry*>& images,
                                                                const std::vector<ImagePairIndex>& pairs,
                                                                int perPair, double fraction, int maxSamples,
                                                                const std::function<void(std::size_t)>& beforePair)
{
    std::vector<std::vector<OverlapSample>> drawn(pairs.size());
    std::vector<int> counts(pairs.size(), 0);
    // The candidates of one pair are a few hundred kilobytes: a block of that size, freed and
    // taken again for every pair, went back to the system and was faulted in anew each time.
    std::vector<OverlapSample> candidates, pairSamples;
    // The thinning step only grows with the pairs drawn (past the limit at every sample, then at
    // every second): once it is known to be larger than the stride kept, the samples it will skip
    // go at once. At ten thousand views the pairs' draws were over 200 MB, kept whole until the
    // last pair was drawn only to give up three in four of them.
    int stride = 1;
    long long everySample = 0, everySecond = 0;
    const auto thin = [](std::vector<OverlapSample>& list, int factor) {
        std::size_t kept = 0;
        for (std::size_t s = 0; s < list.size(); s += static_cast<std::size_t>(factor))
            list[kept++] = list[s];
        list.resize(kept);
        list.shrink_to_fit();
    };
    engineSrand(static_cast<unsigned>(pairs.size()));
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (beforePair)
            beforePair(k);
        ImageEntry& first = *images[static_cast<std::size_t>(pairs[k].first)];
        ImageEntry& second = *images[static_cast<std::size_t>(pairs[k].second)];
        if (!first.thumbnail || !second.thumbnail)
            continue;
        // Drawn into one list kept from pair to pair; the pair keeps its share in a block of
        // its own size.
        sampleOverlapCorrespondences(second, first, pairSamples, counts[k], perPair, fraction, &candidates);
        counts[k] = std::min(counts[k], static_cast<int>(pairSamples.size()));
        everySample += counts[k];
        everySecond += (counts[k] + 1) / 2;
        const int least = everySecond > maxSamples ? 4 : everySample > maxSamples ? 2 : 1;
        if (least > stride) {
            for (std::size_t j = 0; j < k; ++j)
                thin(drawn[j], least / stride);
            stride = least;
        }
        drawn[k].reserve(static_cast<std::size_t>((counts[k] + stride - 1) / stride));
        for (int s = 0; s < counts[k]; s += stride)
            drawn[k].push_back(pairSamples[static_cast<std::size_t>(s)]);
    }
    long long total = 0;
    const int step = exposureSampleStep(counts, maxSamples, total);
    std::vector<QMRegistration::ExposureSample> samples;
    samples.reserve(static_cast<std::size_t>(total));
    for (std::size_t k = 0; k < pairs.size(); ++k)
        for (int s = 0; s < counts[k]; s += step) {
            const OverlapSample& o = drawn[k][static_cast<std::size_t>(s / stride)];
            QMRegistration::ExposureSample e;
            e.radiusA = o.radiusFirst;
            e.radiusB = o.radiusSecond;
            std::copy(std::begin(o.colourFirst), std::end(o.colourFirst), e.colourA);
            std::copy(std::begin(o.colourSecond), std::end(o.colourSecond), e.colourB);
            e.imageA = pairs[k].first;
            e.imageB = pairs[k].second;
            e.linearA = o.firstIsFloat != 0;
            e.linearB = o.secondIsFloat != 0;
            samples.push_back(e);
        }
    return samples;
}

int swapInReducedCopies(const std::vector<ImageEntry*>& images, double scale, const PixelConverter* converter,
                        std::vector<std::unique_ptr<PanoImage>>& saved, const std::function<void(int)>& beforeImage,
                        const std::function<void(int)>& afterCopy, const std::function<bool(ImageEntry&)>& readBack,
                        std::vector<int>* unread)
{
    const int n = static_cast<int>(images.size());
    // Each copy reads only its own image: they are made on the pool, where one after the other
    // kept a single core busy while the others waited.
    std::vector<std::unique_ptr<PanoImage>> copies(static_cast<std::size_t>(n));
    std::vector<char> failed(static_cast<std::size_t>(n), 0);
    ThreadPool::parallelFor(imageOperationPool(), 0, n, [&](int i) {
        PanoImage* working = images[static_cast<std::size_t>(i)]->workingImage.get();
        if (!working)
            return;
        // Pixels read back here go again on every way out.
        struct Park
        {
            PanoImage* image = nullptr;
            ~Park()
            {
                if (image && image->hasMemory())
                    image->release();
            }
        } park;
        if (readBack && !working->hasMemory()) {
            park.image = working;
            if (!readBack(*images[static_cast<std::size_t>(i)])) {
                failed[static_cast<std::size_t>(i)] = 1;
                return;
            }
        }
        const int w = std::max(1, static_cast<int>(working->width() * scale + 0.5));
        const int h = std::max(1, static_cast<int>(working->height() * scale + 0.5));
        // Deep and HDR copies are brought to 8 bits as well: the histograms and the sampling
        // read 8-bit levels.
        std::unique_ptr<PanoImage> copy = working->scaledCopy(w, h, {}, converter, 0);
        if (copy && copy->pixelType() != PixelType::Rgba8)
            copy = std::make_unique<PanoImage>(*copy, PixelType::Rgba8, converter);
        copies[static_cast<std::size_t>(i)] = std::move(copy);
    }, LoopSchedule::Indices);
    if (unread)
        for (int i = 0; i < n; ++i)
            if (failed[static_cast<std::size_t>(i)])
                unread->push_back(i);
    int closest = 0;
    double bestDistance = 255.0;
    for (int i = 0; i < n; ++i) {
        if (beforeImage)
            beforeImage(i);
        ImageEntry& entry = *images[static_cast<std::size_t>(i)];
        if (afterCopy)
            afterCopy(i);
        saved.push_back(std::move(entry.thumbnail));
        entry.thumbnail = std::move(copies[static_cast<std::size_t>(i)]);
        if (!entry.thumbnail)
            continue;
        Histogram histogram(entry.thumbnail.get());
        histogram.compute(histogramCircleOf(entry.params), nullptr);
        const double d = std::fabs(histogram.channels[3].mean - 128.0);
        if (d < bestDistance) {
            bestDistance = d;
            closest = i;
        }
    }
    return closest;
}

void setNeutralPhotometry(ImageEntry& entry)
{
    if (!entry.params.colourCorrection)
        entry.params.colourCorrection = std::make_unique<ColourCorrection>();
    ColourCorrection& c = *entry.params.colourCorrection;
    c.vignettingEnabled = false;
    c.exposure = 1.0f;
    std::copy(defaultResponseWeights, defaultResponseWeights + 5, c.responseWeights);
    c.rebuildTables();
}

HistogramCircle histogramCircleOf(const ImageParams& params)
{
    HistogramCircle circle;
    if (params.circleRadius > 0.0 && params.circleCentreX >= 0.0) {
        circle.cx = params.circleCentreX;
        circle.cy = params.circleCentreY;
        circle.d = params.circleRadius;
    }
    return circle;
}

void setPhotometry(ImageEntry& entry, const QMRegistration::ImagePhotometry& record)
{
    double vignetting[3], whiteBalance[3];
    for (int k = 0; k < 3; ++k) {
        vignetting[k] = record.vignetting[k];
        whiteBalance[k] = record.whiteBalance[k];
    }
    entry.params.setColourSettings(record.exposureFactor, record.hasVignetting ? vignetting : nullptr,
                                   record.hasWhiteBalance ? whiteBalance : nullptr, record.responseWeights);
}

} // namespace norv
