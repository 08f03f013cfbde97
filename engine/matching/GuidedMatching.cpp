/*
 * Finds control points for two images whose rough alignment is known, by comparing descriptors
 * near the spot where a keypoint should appear. guidedMatchPair runs oneWay in both directions;
 * oneWay hands a keypoint to projectAndMatch, which maps it through toOther and passes the spot to
 * nearestInRadius. The two lists are then reduced so that no keypoint is used twice. No state is
 * kept between calls, and cameraMapping supplies a toOther built from camera parameters.
 */
#include "engine/matching/GuidedMatching.h"

#include "engine/geometry/Camera3D.h"
#include "engine/matching/MatchCandidates.h"

#include <algorithm>
#include <cmath>

namespace norv::QMMatching {

// Keeps the closest descriptor inside the radius and a runner-up, which is a former best or a
// keypoint of the outer ring. Index -1 means no match; the distance may then still hold the
// rejected best, so callers must test the index.
GuidedResult nearestInRadius(const Keypoint& k, double px, double py, const KeypointList& list, double radius,
                             const AlignmentPresets& presets)
{
    double best = 1e9, second = 1e9;
    int bestIndex = -1, secondIndex = -1;
    const double limit = presets.guidedMaxDistance;
    if (!k.descriptor)
        return {};
    // Most keypoints lie clearly inside the radius, clearly between it and ten radii, or clearly
    // beyond: the squared distance, with a margin far above its rounding error, decides those
    // without the slow hypot; only the few near either circle take the exact test, so every
    // decision stays the same.
    const double squaredRadius = radius * radius;
    const double inner = squaredRadius * (1.0 - 1e-9), innerEnd = squaredRadius * (1.0 + 1e-9);
    const double outerStart = 100.0 * squaredRadius * (1.0 - 1e-9);
    const double outer = 100.0 * squaredRadius * (1.0 + 1e-9);
    for (int i = 0; i < list.size(); ++i) {
        const Keypoint& p = list[i];
        // The keypoints' marks are left alone: pairs sharing an image may run at the same time.
        if (p.masked || !p.descriptor)
            continue;
        const double dx = px - p.x, dy = py - p.y;
        const double squared = dx * dx + dy * dy;
        if (squared > outer)
            continue;
        // 0 stands for any distance inside the radius, radius for any between the two circles.
        double o = radius;
        // With radius 10, a squared distance of 36 gives 0, and 2500 gives 10, which falls in the
        // ring up to 100.
        if (squared < inner)
            o = 0.0;
        else if (squared <= innerEnd || squared >= outerStart)
            o = std::hypot(dx, dy);
        if (o < radius) {
            const double d = descriptorDistance(k.descriptor.get(), p.descriptor.get());
            if (d < limit && d < best) {
                // The replaced best becomes the runner-up unless a ring keypoint was closer: with
                // second 40, best 60 and a new 30, second stays 40.
                if (best < second) {
                    second = best;
                    secondIndex = bestIndex;
                }
                best = d;
                bestIndex = i;
            }
        } else if (o < 10 * radius) {
            const double d = descriptorDistance(k.descriptor.get(), p.descriptor.get());
            if (d < second && d < 2 * limit) {
                second = d;
                secondIndex = i;
            }
        }
    }
    // Without a runner-up the best stands. Distances 80 and 100 give 0.8, which is dropped when
    // guidedMaxRatio is lower.
    if (bestIndex >= 0 && secondIndex >= 0) {
        const double ratio = best <= 0.00001 ? 1000.0 : best / second;
        if (ratio > presets.guidedMaxRatio)
            bestIndex = -1;
    }
    return {bestIndex, best};
}

GuidedResult projectAndMatch(const GuidedImage& from, const GuidedImage& to, const Keypoint& k, double radiusFactor,
                             const AlignmentPresets& presets)
{
    double u = 0, v = 0;
    if (!to.keypoints || to.keypoints->empty() || !from.toOther || !from.toOther(k.x, k.y, u, v))
        return {-1, -1.0};
    // The diagonal is that of the image searched: 800 x 600 gives 1000, so a factor of 0.05
    // searches 50 pixels.
    const double radius = std::sqrt(double(to.width) * to.width + double(to.height) * to.height) * radiusFactor;
    // The fraction is cut off, so 412.9 searches around 412.
    return nearestInRadius(k, double(int(u)), double(int(v)), *to.keypoints, radius, presets);
}

namespace {

// A link in search direction: in a list made from b to a, first indexes b. Index -1 in both marks
// a dropped link.
struct Correspondence
{
    int first;  // index in the image the search started from
    int second; // index in the other image
    double distance;
};

bool inside(const ImageRegion* r, const Keypoint& k)
{
    return !r || r->contains(k.x, k.y);
}

// Leaves each keypoint of the other image in at most one link, the one with the smaller distance;
// on a tie the earlier stays. from's keypoint list must exist, which guidedMatchPair checks
// beforehand.
std::vector<Correspondence> oneWay(const GuidedImage& from, const GuidedImage& to, double radiusFactor,
                                   const AlignmentPresets& presets)
{
    std::vector<Correspondence> list;
    for (int i = 0; i < from.keypoints->size(); ++i) {
        const Keypoint& k = (*from.keypoints)[i];
        if (k.masked || !inside(from.region, k))
            continue;
        const GuidedResult r = projectAndMatch(from, to, k, radiusFactor, presets);
        if (r.index < 0)
            continue;
        // A match outside the region is discarded, not replaced by the next best inside it.
        const Keypoint& m = (*to.keypoints)[r.index];
        if (m.masked || !inside(to.region, m))
            continue;
        auto same = std::find_if(list.begin(), list.end(), [&](const Correspondence& c) { return c.second == r.index; });
        if (same != list.end()) {
            if (r.distance < same->distance)
                *same = {i, r.index, r.distance};
        } else {
            list.push_back({i, r.index, r.distance});
        }
    }
    return list;
}

} // namespace

void guidedMatchPair(const GuidedImage& a, const GuidedImage& b, double radiusFactor, std::vector<ControlPoint>& out,
                     const AlignmentPresets& presets)
{
    if (!a.keypoints || !b.keypoints || a.keypoints->empty() || b.keypoints->empty())
        return;
    std::vector<Correspondence> ab = oneWay(a, b, radiusFactor, presets); // (a, b)
    std::vector<Correspondence> ba = oneWay(b, a, radiusFactor, presets); // (b, a)
    auto shares = [](const Correspondence& e, const Correspondence& f) {
        return f.first == e.second || f.second == e.first;
    };
    // Links conflict when they share a keypoint of either image. A mutual match, (3, 7) here and
    // (7, 3) in ba at equal distance, loses its ba copy and so is emitted once.
    for (const Correspondence& e : ab) {
        if (e.first < 0)
            continue;
        for (Correspondence& f : ba)
            if (f.first >= 0 && shares(e, f) && !(f.distance < e.distance))
                f.first = f.second = -1;
    }
    // The ba links left are strictly closer than the ab links they conflict with, so those go: (7,
    // 4) at 40 removes (3, 7) at 50.
    for (const Correspondence& f : ba) {
        if (f.first < 0)
            continue;
        for (Correspondence& e : ab)
            if (e.first >= 0 && shares(e, f) && !(e.distance < f.distance))
                e.first = e.second = -1;
    }
    auto emit = [&](const Keypoint& ka, const Keypoint& kb) {
        ControlPoint c;
        c.xA = ka.x;
        c.yA = ka.y;
        c.xB = kb.x;
        c.yB = kb.y;
        c.angleA = ka.orientation;
        c.angleB = kb.orientation;
        c.residual = 0.0;
        c.flags = 0;
        c.weight = double(ka.weight) + double(kb.weight);
        out.push_back(c);
    };
    for (const Correspondence& e : ab)
        if (e.first >= 0)
            emit((*a.keypoints)[e.first], (*b.keypoints)[e.second]);
    // The indices swap so that a's keypoint stays side A of the control point.
    for (const Correspondence& f : ba)
        if (f.first >= 0)
            emit((*a.keypoints)[f.second], (*b.keypoints)[f.first]);
}

// The mapping holds references to both parameter sets, so they must outlive it; the sizes are
// copied. Pixels are taken relative to the image centre: x = 0 in an 800 wide image enters as
// -400.
PixelMapping cameraMapping(const ImageParams& from, ImageSize fromSize, const ImageParams& to, ImageSize toSize)
{
    return [&from, fromSize, &to, toSize](double x, double y, double& u, double& v) {
        const Vec4 ray = from.pixelToRay(fromSize, x - fromSize.width / 2.0, y - fromSize.height / 2.0);
        return rayToImagePixel(to, toSize, ray, u, v);
    };
}

} // namespace norv::QMMatching
