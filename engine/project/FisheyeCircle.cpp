#include "engine/project/FisheyeCircle.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/matching/EngineRandom.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv {

namespace {

struct Point
{
    double x = 0.0;
    double y = 0.0;
};

struct Chord
{
    Point near;
    Point far;
};

// Two chords whose perpendicular bisectors meet in a centre; (-1, -1) when rejected.
struct CircleCandidate
{
    Point ends[4]; // P near, P far, Q near, Q far
    Point centre{-1.0, -1.0};
};

// The brightness pixel (blue, green, red, transparency) of any working image, 8 bits deep.
PixelRgba8 pixel8(const PanoImage& image, int x, int y)
{
    const std::uint8_t* row = image.rowPointer(y);
    PixelRgba8 p{};
    switch (image.pixelType()) {
    case PixelType::Rgba8: std::memcpy(&p, row + 4 * x, 4); break;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed: {
        const std::uint16_t* q = reinterpret_cast<const std::uint16_t*>(row) + 4 * x;
        const int shift = image.pixelType() == PixelType::Rgba16 ? 8 : 7;
        p.b = static_cast<std::uint8_t>(std::min(q[0] >> shift, 255));
        p.g = static_cast<std::uint8_t>(std::min(q[1] >> shift, 255));
        p.r = static_cast<std::uint8_t>(std::min(q[2] >> shift, 255));
        p.a = static_cast<std::uint8_t>(std::min(q[3] >> shift, 255));
        break;
    }
    case PixelType::RgbaHalf: {
        PixelRgbaHalf h;
        std::memcpy(&h, row + 8 * x, 8);
        defaultPixelConverter.halfToRgba8(h, p);
        break;
    }
    case PixelType::RgbaFloat: {
        PixelRgbaFloat f;
        std::memcpy(&f, row + 16 * x, 16);
        defaultPixelConverter.floatToRgba8(f, p);
        break;
    }
    default: p.a = 255; break; // no brightness to contribute
    }
    return p;
}

double distance(const Point& a, const Point& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The mean centre of the indexed candidates and their mean distance from it.
double circleCentreSpread(const std::vector<int>& indices, int n, const std::vector<CircleCandidate>& candidates,
                          double& meanX, double& meanY)
{
    meanX = meanY = 0.0;
    if (n == 0)
        return 100000.0;
    for (int i = 0; i < n; ++i) {
        meanX += candidates[indices[i]].centre.x;
        meanY += candidates[indices[i]].centre.y;
    }
    meanX /= n;
    meanY /= n;
    double spread = 0.0;
    for (int i = 0; i < n; ++i)
        spread += distance(candidates[indices[i]].centre, {meanX, meanY});
    return spread / n;
}

int ransacCircleCentre(const std::vector<CircleCandidate>& candidates, double& centreX, double& centreY,
                       std::vector<int>& inliers)
{
    const int count = static_cast<int>(candidates.size());
    if (count < 4)
        return 0;
    engineSrand(static_cast<std::uint32_t>(count));
    int best = 0;
    std::vector<int> current;
    for (int round = 0; round < 5000; ++round) {
        current.clear();
        for (int i = 0; i < 4; ++i) {
            int index;
            do
                index = engineRand() % count;
            while (std::find(current.begin(), current.end(), index) != current.end());
            current.push_back(index);
        }
        double mx, my;
        if (circleCentreSpread(current, 4, candidates, mx, my) > 1.5)
            continue;
        for (int i = 0; i < count; ++i)
            if (std::find(current.begin(), current.begin() + 4, i) == current.begin() + 4 &&
                distance(candidates[i].centre, {mx, my}) < 1.5)
                current.push_back(i);
        const int k = static_cast<int>(current.size());
        if (k >= best) {
            best = k;
            circleCentreSpread(current, k, candidates, centreX, centreY);
            inliers = current;
        }
    }
    return best;
}


// Max (dilate) or min (erode) over the 5 x 5 window clamped at the border: the column extremes
// of five rows are formed once per column and shared by the five windows containing it.
template <bool Dilate>
void filter5x5(CircleMask& mask)
{
    const int w = mask.width, h = mask.height;
    std::vector<std::uint8_t> result(mask.bytes.size());
    std::vector<std::uint8_t> column(w);
    auto pick = [](std::uint8_t a, std::uint8_t b) { return Dilate ? std::max(a, b) : std::min(a, b); };
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - 2), y1 = std::min(h - 1, y + 2);
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = mask.bytes[static_cast<std::size_t>(y0) * w + x];
            for (int r = y0 + 1; r <= y1; ++r)
                v = pick(v, mask.bytes[static_cast<std::size_t>(r) * w + x]);
            column[x] = v;
        }
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - 2), x1 = std::min(w - 1, x + 2);
            std::uint8_t v = column[x0];
            for (int c = x0 + 1; c <= x1; ++c)
                v = pick(v, column[c]);
            result[static_cast<std::size_t>(y) * w + x] = v;
        }
    }
    mask.bytes.swap(result);
}

} // namespace

void dilateMask5x5(CircleMask& mask)
{
    filter5x5<true>(mask);
}

void erodeMask5x5(CircleMask& mask)
{
    filter5x5<false>(mask);
}

void cleanCircleMask(CircleMask& mask)
{
    CircleMask padded;
    padded.width = mask.width + 32;
    padded.height = mask.height + 32;
    padded.bytes.assign(static_cast<std::size_t>(padded.width) * padded.height, 0);
    for (int y = 0; y < mask.height; ++y)
        std::memcpy(&padded.bytes[static_cast<std::size_t>(y + 16) * padded.width + 16],
                    &mask.bytes[static_cast<std::size_t>(y) * mask.width], mask.width);
    erodeMask5x5(padded);
    for (int i = 0; i < 6; ++i)
        dilateMask5x5(padded);
    for (int i = 0; i < 5; ++i)
        erodeMask5x5(padded);
    for (int y = 0; y < mask.height; ++y)
        std::memcpy(&mask.bytes[static_cast<std::size_t>(y) * mask.width],
                    &padded.bytes[static_cast<std::size_t>(y + 16) * padded.width + 16], mask.width);
}

bool fitImageCircle(int width, int height, const std::uint8_t* mask, double& centreX, double& centreY,
                    double& radius)
{
    if (width < 2 || height < 2)
        return false;
    // Scan lines across the shorter side: columns of a portrait mask, rows otherwise. An edge on
    // the frame border is the frame's, not the disc's.
    const bool columns = width < height;
    const int m = std::min(width, height);
    const int length = columns ? height : width;
    auto at = [&](int line, int index) {
        return columns ? mask[static_cast<std::size_t>(index) * width + line] != 0
                       : mask[static_cast<std::size_t>(line) * width + index] != 0;
    };
    std::vector<int> nearEdge(m, -1), farEdge(m, -1);
    int n = 0;
    for (int line = 0; line < m; ++line) {
        for (int j = 0; j < length / 2; ++j)
            if (at(line, j)) {
                nearEdge[line] = j == 0 ? -1 : j;
                break;
            }
        for (int j = length - 1; j > length / 2; --j)
            if (at(line, j)) {
                farEdge[line] = j == length - 1 ? -1 : j;
                break;
            }
        n += nearEdge[line] >= 0 && farEdge[line] >= 0 ? 1 : 0;
    }
    if (n <= m / 4)
        return false;

    auto point = [&](int line, int index) {
        return columns ? Point{static_cast<double>(line), static_cast<double>(index)}
                       : Point{static_cast<double>(index), static_cast<double>(line)};
    };
    std::vector<Chord> chords;
    chords.reserve(1000);
    engineSrand(static_cast<std::uint32_t>(n + 12345678));
    while (chords.size() < 1000) {
        const int i = engineRand() % m;
        const int j = engineRand() % m;
        if (nearEdge[i] >= 0 && farEdge[j] >= 0)
            chords.push_back({point(i, nearEdge[i]), point(j, farEdge[j])});
    }

    std::vector<CircleCandidate> candidates;
    engineSrand(static_cast<std::uint32_t>(n + 1000 + 123678));
    for (int c = 0; c < 1024; ++c) {
        const int a = engineRand();
        int b = engineRand();
        while (a % 1000 == b % 1000)
            b = engineRand();
        const Chord& p = chords[a % 1000];
        const Chord& q = chords[b % 1000];
        CircleCandidate candidate;
        candidate.ends[0] = p.near;
        candidate.ends[1] = p.far;
        candidate.ends[2] = q.near;
        candidate.ends[3] = q.far;
        const Point dp{p.far.x - p.near.x, p.far.y - p.near.y};
        const Point dq{q.far.x - q.near.x, q.far.y - q.near.y};
        const Point mp{(p.far.x + p.near.x) * 0.5, (p.far.y + p.near.y) * 0.5};
        const Point mq{(q.far.x + q.near.x) * 0.5, (q.far.y + q.near.y) * 0.5};
        if (std::abs(dp.y) > 0.001) {
            const double k = dp.x / dp.y;
            const double d = dq.y * k - dq.x;
            if (d != 0.0) {
                const double s = ((mq.y - mp.y) + (mq.x - mp.x) * k) / d;
                candidate.centre = {mq.x - s * dq.y, mq.y + s * dq.x};
            }
        }
        if (candidate.centre.x >= 0.0) {
            double dist[4], mean = 0.0;
            for (int e = 0; e < 4; ++e)
                mean += dist[e] = distance(candidate.centre, candidate.ends[e]);
            mean /= 4.0;
            for (int e = 0; e < 4; ++e)
                if (std::abs(dist[e] - mean) > 1.0)
                    candidate.centre = {-1.0, -1.0};
        }
        if (candidate.centre.x >= 0.0 && candidate.centre.y >= 0.0)
            candidates.push_back(candidate);
    }

    const int count = static_cast<int>(candidates.size());
    double cx = 0.0, cy = 0.0;
    std::vector<int> inliers;
    const int agreeing = ransacCircleCentre(candidates, cx, cy, inliers);
    if (agreeing <= count / 7 || count < 51)
        return false;

    std::vector<double> radii;
    radii.reserve(4 * inliers.size());
    for (int i : inliers)
        for (const Point& e : candidates[i].ends)
            radii.push_back(distance({cx, cy}, e));
    std::sort(radii.begin(), radii.end());
    const int v = static_cast<int>(radii.size());
    const int l = std::max(0, v / 5 - 1);
    double sum = 0.0;
    for (int i = l; i < v - l; ++i)
        sum += radii[i];
    const int kept = v - 2 * l;
    const double mean = sum / kept;
    double squares = 0.0;
    for (int i = l; i < v - l; ++i)
        squares += (radii[i] - mean) * (radii[i] - mean);
    const double sigma = std::sqrt(squares / kept);
    if (!(mean > 0.0) || sigma * 100.0 / mean > 0.8)
        return false;
    radius = 1.97 * (mean - 1.0) / m;
    centreX = cx / (width - 1);
    centreY = cy / (height - 1);
    return true;
}

bool findGroupImageCircle(const std::vector<ImageEntry*>& group, int threshold)
{
    if (group.empty() || !group.front()->workingImage)
        return false;
    const int w = group.front()->workingImage->width();
    const int h = group.front()->workingImage->height();
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * h, 0);
    for (const ImageEntry* e : group) {
        const PanoImage& image = *e->workingImage;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const PixelRgba8 p = pixel8(image, x, y);
                if (p.a != 255)
                    sums[static_cast<std::size_t>(y) * w + x] += p.b + p.g + p.r;
            }
    }
    // The divisor counts every image, whether its pixel was transparent or not.
    const std::uint32_t divisor = 3u * static_cast<std::uint32_t>(group.size());
    PanoImage mask(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(mask.rowPointer(y));
        for (int x = 0; x < w; ++x) {
            const std::uint32_t mean = (sums[static_cast<std::size_t>(y) * w + x] + divisor / 2) / divisor;
            row[x] = mean > static_cast<std::uint32_t>(threshold) ? 0x00FFFFFFu : 0u;
        }
    }
    sums = {};

    std::unique_ptr<PanoImage> reduced;
    const PanoImage* source = &mask;
    if (w > 256 || h > 256) {
        const double s = std::min(256.0 / w, 256.0 / h);
        const int rw = std::max(2, static_cast<int>(s * w + 0.5));
        const int rh = std::max(2, static_cast<int>(s * h + 0.5));
        reduced = std::make_unique<PanoImage>(rw, rh, PixelType::Rgba8);
        mask.resampleInto(*reduced, &defaultPixelConverter, {});
        source = reduced.get();
    }
    CircleMask bytes;
    bytes.width = source->width();
    bytes.height = source->height();
    bytes.bytes.resize(static_cast<std::size_t>(bytes.width) * bytes.height);
    for (int y = 0; y < bytes.height; ++y)
        for (int x = 0; x < bytes.width; ++x)
            bytes.bytes[static_cast<std::size_t>(y) * bytes.width + x] = source->rowPointer(y)[4 * x];
    reduced.reset();
    cleanCircleMask(bytes);

    double cx, cy, radius;
    if (!fitImageCircle(bytes.width, bytes.height, bytes.bytes.data(), cx, cy, radius))
        return false;
    for (ImageEntry* e : group)
        if (e->params.circleRadius < 0.0) {
            e->params.circleCentreX = cx;
            e->params.circleCentreY = cy;
            e->params.circleRadius = radius;
        }
    return true;
}

void resetFisheyeCircles(const std::vector<ImageEntry*>& images)
{
    for (ImageEntry* e : images) {
        const PanoImage* image = e->loadedImage ? e->loadedImage.get() : e->workingImage.get();
        e->params.circleCentreX = 0.5;
        e->params.circleCentreY = 0.5;
        if (image && image->width() > 0 && image->height() > 0)
            e->params.circleRadius =
                std::hypot(image->width(), image->height()) / std::min(image->width(), image->height());
    }
}

void detectFisheyeCircles(const std::vector<ImageEntry*>& images)
{
    const bool anyUnset =
        std::any_of(images.begin(), images.end(), [](const ImageEntry* e) { return e->params.circleRadius < 0.0; });
    if (!anyUnset)
        return;
    std::vector<bool> assigned(images.size(), false);
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (assigned[i] || !images[i]->workingImage)
            continue;
        std::vector<ImageEntry*> group;
        const PanoImage& first = *images[i]->workingImage;
        for (std::size_t j = i; j < images.size(); ++j) {
            const PanoImage* image = images[j]->workingImage.get();
            if (!assigned[j] && image && image->width() == first.width() && image->height() == first.height()) {
                assigned[j] = true;
                group.push_back(images[j]);
            }
        }
        for (int threshold : {11, 19, 27, 35, 43})
            if (findGroupImageCircle(group, threshold))
                break;
    }
    // No entry stays unset: a group without a circle gets the whole frame.
    std::vector<ImageEntry*> unset;
    for (ImageEntry* e : images)
        if (e->params.circleRadius < 0.0)
            unset.push_back(e);
    resetFisheyeCircles(unset);
}

} // namespace norv
