#include "engine/matching/ImagePair.h"

#include "engine/matching/AreaFiltration.h"
#include "engine/matching/Ransac.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <numbers>
#include <ostream>
#include <tuple>

namespace norv {

namespace {

std::unique_ptr<QMRegistration::ImageDistortion> copyOf(const QMRegistration::ImageDistortion* d)
{
    return d ? std::make_unique<QMRegistration::ImageDistortion>(*d) : nullptr;
}

ControlPoint matchOf(const QMMatching::Keypoint& a, const QMMatching::Keypoint& b, double distance)
{
    ControlPoint c;
    c.xA = a.x;
    c.yA = a.y;
    c.xB = b.x;
    c.yB = b.y;
    c.angleA = a.orientation;
    c.angleB = b.orientation;
    c.residual = distance;
    c.weight = double(a.weight) + double(b.weight);
    return c;
}

void putBytes(std::ostream& out, const void* p, std::size_t n)
{
    out.write(static_cast<const char*>(p), std::streamsize(n));
}

// The engine runs on little-endian machines only, so the memory image is the file's byte order.
static_assert(std::endian::native == std::endian::little, "project records are little-endian");

void putInt(std::ostream& out, std::int32_t v) { putBytes(out, &v, 4); }
void putDouble(std::ostream& out, double v) { putBytes(out, &v, 8); }

bool getBytes(std::istream& in, void* p, std::size_t n)
{
    in.read(static_cast<char*>(p), std::streamsize(n));
    return bool(in);
}

bool getInt(std::istream& in, std::int32_t& v) { return getBytes(in, &v, 4); }

bool getFinite(std::istream& in, double& v)
{
    return getBytes(in, &v, 8) && std::isfinite(v);
}

void putLens(std::ostream& out, const QMRegistration::ImageDistortion& d)
{
    const double values[8] = {d.a, d.b, d.c, d.d, d.shiftPortrait[0], d.shiftPortrait[1], d.shiftLandscape[0],
                              d.shiftLandscape[1]};
    putBytes(out, values, sizeof values);
    putInt(out, d.lensMode);
}

std::unique_ptr<QMRegistration::ImageDistortion> getLens(std::istream& in, const std::int32_t size[2])
{
    double v[8];
    std::int32_t mode = 0;
    for (double& x : v)
        if (!getFinite(in, x))
            return nullptr;
    if (!getInt(in, mode) || mode < 0 || mode > 4)
        return nullptr;
    auto d = std::make_unique<QMRegistration::ImageDistortion>();
    d->a = v[0];
    d->b = v[1];
    d->c = v[2];
    d->d = v[3];
    d->shiftPortrait[0] = v[4];
    d->shiftPortrait[1] = v[5];
    d->shiftLandscape[0] = v[6];
    d->shiftLandscape[1] = v[7];
    d->lensMode = mode;
    d->prepare(size[0], size[1]);
    return d;
}

// The share of its overlap below which a consensus counts as bunched. The scene's own consensus
// reaches over more than half of it where its features allow, a figure that moved between the
// shots over a few hundredths to a fifth.
constexpr double bunchedReach = 0.25;

bool finitePoint(const ControlPoint& c)
{
    return std::isfinite(c.xA) && std::isfinite(c.yA) && std::isfinite(c.xB) && std::isfinite(c.yB) &&
           std::isfinite(c.angleA) && std::isfinite(c.angleB) && std::isfinite(c.residual) && std::isfinite(c.weight);
}

// Twice the signed area of the triangle o, a, b.
double cross(const double* o, const double* a, const double* b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The area of the convex hull of the points (x, y pairs).
double hullArea(std::vector<std::array<double, 2>> v)
{
    if (v.size() < 3)
        return 0.0;
    std::sort(v.begin(), v.end());
    std::vector<std::array<double, 2>> hull(2 * v.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2].data(), hull[k - 1].data(), v[i].data()) <= 0)
            --k;
        hull[k++] = v[i];
    }
    for (std::size_t i = v.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2].data(), hull[k - 1].data(), v[i].data()) <= 0)
            --k;
        hull[k++] = v[i];
    }
    double area = 0.0;
    for (std::size_t i = 0; i + 1 < k; ++i)
        area += hull[i][0] * hull[i + 1][1] - hull[i + 1][0] * hull[i][1];
    return std::fabs(area) / 2.0;
}

} // namespace

void clearImagePairs(std::vector<std::unique_ptr<ImagePair>>& pairs)
{
    pairs.clear();
}

bool ImagePair::write(std::ostream& out) const
{
    putInt(out, pairFlag ? 1 : 0);
    putInt(out, imageA);
    putInt(out, imageB);
    const std::int32_t sizes[4] = {sizeA[0], sizeA[1], sizeB[0], sizeB[1]};
    putBytes(out, sizes, sizeof sizes);
    putInt(out, overlapCount);
    putInt(out, pointCount());
    for (const ControlPoint& c : points) {
        if (!out)
            break;
        // Copy field by field so that no byte of the record comes from uninitialised memory, and
        // the scratch kept in the padding never reaches the file.
        unsigned char record[sizeof(ControlPoint)] = {};
        const double head[7] = {c.xA, c.yA, c.xB, c.yB, c.angleA, c.angleB, c.residual};
        std::memcpy(record, head, sizeof head);
        record[56] = c.flags;
        std::memcpy(record + 64, &c.weight, 8);
        putBytes(out, record, sizeof record);
    }
    putInt(out, matchedPointCount);
    const bool lenses = lensA && lensB;
    const unsigned char flag = lenses ? 1 : 0;
    putBytes(out, &flag, 1);
    if (lenses) {
        putLens(out, *lensA);
        putDouble(out, focalA);
        putLens(out, *lensB);
        putDouble(out, focalB);
    }
    return !out.bad() && !out.fail();
}

bool ImagePair::read(std::istream& in, bool oldCount, bool fullPoints, bool lensBlocks, int imageCount)
{
    auto fail = [&] {
        in.setstate(std::ios::failbit);
        points.clear();
        lensA.reset();
        lensB.reset();
        return false;
    };
    matches.clear();
    points.clear();
    lensA.reset();
    lensB.reset();
    rmsResidual = 0.0;
    areaMatched = false;
    focalA = focalB = 1.0;
    std::int32_t flag = 0, count = 0;
    std::int32_t sizes[4] = {};
    if (!getInt(in, flag) || !getInt(in, imageA) || !getInt(in, imageB) || !getBytes(in, sizes, sizeof sizes) ||
        !getInt(in, overlapCount) || !getInt(in, count))
        return fail();
    pairFlag = flag != 0;
    sizeA[0] = sizes[0];
    sizeA[1] = sizes[1];
    sizeB[0] = sizes[2];
    sizeB[1] = sizes[3];
    const bool indexOk = [&](std::int32_t i) { return i >= 0 && (imageCount < 0 || i < imageCount); }(imageA) &&
                         [&](std::int32_t i) { return i >= 0 && (imageCount < 0 || i < imageCount); }(imageB);
    if (!indexOk || count < 0 || count > maxRecordPoints || overlapCount < 0)
        return fail();
    for (std::int32_t s : sizes)
        if (s <= 0)
            return fail();
    // Grows with the bytes that really arrive, so a forged count cannot allocate ahead of them.
    points.reserve(std::size_t(std::min<std::int32_t>(count, 4096)));
    const std::size_t recordSize = fullPoints ? sizeof(ControlPoint) : 64;
    for (std::int32_t i = 0; i < count; ++i) {
        unsigned char record[sizeof(ControlPoint)] = {};
        if (!getBytes(in, record, recordSize))
            return fail();
        ControlPoint c;
        double head[7];
        std::memcpy(head, record, sizeof head);
        c.xA = head[0];
        c.yA = head[1];
        c.xB = head[2];
        c.yB = head[3];
        c.angleA = head[4];
        c.angleB = head[5];
        c.residual = head[6];
        c.flags = record[56];
        c.weight = 1.0;
        if (fullPoints)
            std::memcpy(&c.weight, record + 64, 8);
        if (!finitePoint(c))
            return fail();
        points.push_back(c);
    }
    if (oldCount) {
        matchedPointCount = count;
    } else if (!getInt(in, matchedPointCount) || matchedPointCount < 0) {
        return fail();
    }
    if (lensBlocks) {
        unsigned char lensFlag = 0;
        if (!getBytes(in, &lensFlag, 1) || lensFlag > 1)
            return fail();
        if (lensFlag == 1) {
            lensA = getLens(in, sizeA);
            if (!lensA || !getFinite(in, focalA))
                return fail();
            lensB = getLens(in, sizeB);
            if (!lensB || !getFinite(in, focalB))
                return fail();
        }
    }
    return true;
}

ImagePair::ImagePair(const ImagePair& o)
    : pairFlag(o.pairFlag), imageA(o.imageA), imageB(o.imageB), focalA(o.focalA), focalB(o.focalB),
      matches(o.matches), matchedPointCount(o.matchedPointCount), points(o.points), overlapCount(o.overlapCount),
      rmsResidual(o.rmsResidual), areaMatched(o.areaMatched), lensA(copyOf(o.lensA.get())),
      lensB(copyOf(o.lensB.get())), visited(o.visited), initialCount(o.initialCount), insideCount(o.insideCount),
      consensus(o.consensus)
{
    sizeA[0] = o.sizeA[0];
    sizeA[1] = o.sizeA[1];
    sizeB[0] = o.sizeB[0];
    sizeB[1] = o.sizeB[1];
}

void ImagePair::reset(int indexA, int indexB, const int sa[2], const int sb[2], double fa, double fb,
                      const QMRegistration::ImageDistortion* la, const QMRegistration::ImageDistortion* lb)
{
    lensA.reset();
    lensB.reset();
    if (la && lb) {
        lensA = copyOf(la);
        lensB = copyOf(lb);
    }
    imageA = indexA;
    imageB = indexB;
    sizeA[0] = sa[0];
    sizeA[1] = sa[1];
    sizeB[0] = sb[0];
    sizeB[1] = sb[1];
    focalA = fa;
    focalB = fb;
    pairFlag = false;
    matches.clear();
    points.clear();
    matchedPointCount = 0;
    overlapCount = 0;
    rmsResidual = 0.0;
}

void ImagePair::init(const KeypointLists& images, int indexA, int indexB, const int sa[2], const int sb[2],
                     double fa, double fb, int count, const QMRegistration::ImageDistortion* la,
                     const QMRegistration::ImageDistortion* lb)
{
    reset(indexA, indexB, sa, sb, fa, fb, la, lb);
    if (count < 1)
        return;
    matches.reserve(std::size_t(count));
    QMMatching::KeypointList& listA = *images[std::size_t(indexA)];
    QMMatching::KeypointList& listB = *images[std::size_t(indexB)];
    for (auto& k : listB.items)
        k->mark = 0;
    for (auto& k : listA.items)
        for (const QMMatching::MatchSlot& s : k->slots)
            if (s.keypoint && s.imageIndex == indexB && int(matches.size()) < count) {
                matches.push_back(matchOf(*k, *s.keypoint, s.distance));
                s.keypoint->mark = 1;
            }
    for (auto& k : listB.items) {
        if (k->mark)
            continue;
        for (const QMMatching::MatchSlot& s : k->slots)
            if (s.keypoint && s.imageIndex == indexA && int(matches.size()) < count)
                matches.push_back(matchOf(*s.keypoint, *k, s.distance));
    }
}

void ImagePair::initFromPoints(const int sa[2], const int sb[2], double fa, double fb,
                               const std::vector<ControlPoint>& list, const QMRegistration::ImageDistortion* la,
                               const QMRegistration::ImageDistortion* lb)
{
    reset(0, 1, sa, sb, fa, fb, la, lb);
    areaMatched = false;
    matches = list;
    for (ControlPoint& c : matches) {
        c.residual = -1.0;
        c.flags = 0;
        c.spare = 0;
    }
}

void ImagePair::ransacFilter(bool strict, bool fisheye, const AlignmentPresets& p, const PixelCorrection* correctA,
                             const PixelCorrection* correctB)
{
    if (matches.empty())
        return;
    const double diagonal = std::sqrt(double(sizeA[0]) * sizeA[0] + double(sizeA[1]) * sizeA[1]);
    constexpr double degree = std::numbers::pi / 180.0;
    // Without corrections given, the pair's own lens copies make the points ideal, so that the
    // models compare what a distortion-free lens would have seen.
    PixelCorrection ownA, ownB;
    if (!(correctA && correctB && *correctA && *correctB)) {
        correctA = correctB = nullptr;
        if (lensA && lensB) {
            const QMRegistration::ImageDistortion* la = lensA.get();
            const QMRegistration::ImageDistortion* lb = lensB.get();
            const int sa[2] = {sizeA[0], sizeA[1]}, sb[2] = {sizeB[0], sizeB[1]};
            const double fa = focalA, fb = focalB;
            ownA = [la, fa, sa](double& x, double& y) { la->undistortPixel(x, y, fa, sa); };
            ownB = [lb, fb, sb](double& x, double& y) { lb->undistortPixel(x, y, fb, sb); };
            correctA = &ownA;
            correctB = &ownB;
        }
    }
    // The models limit the scale between the two images: an image of another pixel size (a
    // camera-size photograph beside small ones) has B's points brought to A's scale first, by the
    // ratio of the focal lengths in pixels.
    PixelCorrection identityA, scaledB;
    const double ratio = focalA > 0.0 && focalB > 0.0 ? focalA / focalB : 1.0;
    if (std::isfinite(ratio) && std::abs(ratio - 1.0) > 1e-3) {
        const PixelCorrection* lensB = correctB;
        if (!correctA) {
            identityA = [](double&, double&) {};
            correctA = &identityA;
        }
        scaledB = [lensB, ratio](double& x, double& y) {
            if (lensB) (*lensB)(x, y);
            x *= ratio;
            y *= ratio;
        };
        correctB = &scaledB;
    }
    consensus = {};
    std::vector<ControlPoint> out(matches.size());
    int inliers = 0, inside = 0;
    double model[9] = {};
    auto pass = [&](const std::vector<ControlPoint>& from, const std::vector<ControlPoint>& samples, bool homography,
                    int rounds, double error, double angle, double scale, double denominator) {
        QMMatching::Ransac ransac(from.data(), int(from.size()), samples.data(), int(samples.size()), out.data(),
                                  &inliers, &inside, sizeA[0], sizeA[1], homography);
        ransac.run(rounds, error, angle, scale, denominator, correctA, correctB);
        points.assign(out.begin(), out.begin() + inliers);
        overlapCount = inside;
        std::copy(ransac.bestModel(), ransac.bestModel() + 9, model);
    };
    const int homographyRounds = fisheye ? p.refineIterationsFisheye : p.refineIterations;
    const double homographyError = (fisheye ? p.refineMaxErrorFisheye : p.refineMaxError) * diagonal;
    const double homographyAngle = (fisheye ? p.refineMaxAngleFisheye : p.refineMaxAngle) * degree;
    const double homographyScale = fisheye ? 3.0 : 1.5;
    const double denominator = fisheye ? p.refineMaxDenominatorFisheye : p.refineMaxDenominator;
    if (!p.ransacTwoStage) {
        pass(matches, matches, false, p.ransacIterations, 0.015 * diagonal, 0.3141592653589793, 1.5, 1.5);
        return;
    }
    if (p.ransacSecondStageOnly) {
        pass(matches, matches, true, homographyRounds, homographyError, homographyAngle, homographyScale, denominator);
        return;
    }
    auto similarity = [&](const std::vector<ControlPoint>& from) {
        pass(from, from, false, p.ransacIterations, (fisheye ? 0.04 : 0.03) * diagonal,
             fisheye ? 1.3264502315156903 : 0.6283185307179586, fisheye ? 4.0 : 2.0, fisheye ? 2.5 : 1.5);
    };
    auto held = [&] { return !(pointCount() < 4 || (strict && pointCount() < 0.132 * overlapCount + 3)); };
    // The share of the overlap a similarity implies that its inliers' hull covers, both in the
    // corrected coordinates the model maps (B's frame brought onto A and cut to A's frame).
    auto reach = [&](const std::vector<ControlPoint>& inliersOf, const double* m) {
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (int corner = 0; corner < 4; ++corner) {
            double x = corner & 1 ? sizeB[0] : 0.0, y = corner & 2 ? sizeB[1] : 0.0;
            if (correctB)
                (*correctB)(x, y);
            const double u = m[0] * x + m[1] * y + m[2], v = m[3] * x + m[4] * y + m[5];
            lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
            lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
        }
        double frameA[2] = {double(sizeA[0]), double(sizeA[1])}, originA[2] = {0.0, 0.0};
        if (correctA) {
            (*correctA)(originA[0], originA[1]);
            (*correctA)(frameA[0], frameA[1]);
        }
        const double overlap = std::max(0.0, std::min(hi[0], frameA[0]) - std::max(lo[0], originA[0])) *
                               std::max(0.0, std::min(hi[1], frameA[1]) - std::max(lo[1], originA[1]));
        std::vector<std::array<double, 2>> at;
        at.reserve(inliersOf.size());
        for (const ControlPoint& c : inliersOf) {
            double x = c.xA, y = c.yA;
            if (correctA)
                (*correctA)(x, y);
            at.push_back({x, y});
        }
        // A model that puts B beside A, or corrections that run away at the corners, leave
        // nothing to judge by: such a consensus stands as before.
        if (!(overlap > 0.0 && std::isfinite(overlap)))
            return 1.0;
        return std::min(1.0, hullArea(std::move(at)) / overlap);
    };
    similarity(matches);
    if (!held()) {
        points.clear();
        return;
    }
    // The largest consensus is the scene's where its points spread over the overlap its model
    // implies. Where they bunch on a small part of it, the consensus may be a person or a car
    // that moved between the shots, and the scene behind, with fewer features, another
    // consensus among the matches left out: the next ones are sought there, and one that
    // reaches over clearly more of its own overlap is taken as the scene.
    Consensus::Kind kind = Consensus::single;
    std::vector<ControlPoint> taken = points;
    int takenInside = overlapCount;
    double takenReach = reach(points, model);
    int left = 0;
    double leftReach = 0.0;
    bool rival = false;
    std::vector<ControlPoint> bunched;
    // A fisheye's similarity only holds near the centre: its reach says nothing there.
    if (!fisheye && takenReach < bunchedReach) {
        const std::vector<ControlPoint> largest = taken;
        const double largestReach = takenReach;
        std::vector<ControlPoint> rest = matches;
        std::vector<ControlPoint> found = taken;
        // Three rounds: the limbs of a figure that moved may agree among themselves before the
        // scene's consensus comes.
        for (int round = 0; round < 3; ++round) {
            using Key = std::tuple<double, double, double, double>;
            std::vector<Key> used;
            used.reserve(found.size());
            for (const ControlPoint& c : found)
                used.emplace_back(c.xA, c.yA, c.xB, c.yB);
            std::sort(used.begin(), used.end());
            std::erase_if(rest, [&](const ControlPoint& c) {
                return std::binary_search(used.begin(), used.end(), Key(c.xA, c.yA, c.xB, c.yB));
            });
            if (rest.size() < 4)
                break;
            similarity(rest);
            if (pointCount() < 4)
                break;
            found = points;
            // The rival is weighed against the matches of its own overlap less those of the
            // bunched consensus: a figure that moved agrees with itself, and its many matches are
            // no mismatches of the scene behind it.
            const int ownInside = overlapCount;
            overlapCount = std::max(pointCount(), ownInside - int(largest.size()));
            const bool holds = held();
            overlapCount = ownInside;
            const double r = reach(points, model);
            // A few stray matches always spread, and a handful of outliers agree by chance: the
            // scene's consensus, and a rival worth a note, has a fair share of the points too.
            // One that reaches over four times as far needs no third: a walker's figure and limbs
            // outnumber the bare scene behind it many times.
            const bool substantial =
                pointCount() >= 8 && (3 * pointCount() >= int(largest.size()) || r >= 4.0 * largestReach);
            // The strongest rival is what the pair's note reports when none is taken; a handful
            // of outliers agree by chance, five rarely.
            if (kind == Consensus::single && pointCount() >= 5 && (r > leftReach || left == 0)) {
                left = pointCount();
                leftReach = r;
            }
            if (holds && substantial && r >= 2.0 * largestReach && r >= 0.1 && r > takenReach) {
                kind = Consensus::spread;
                rival = true;
                bunched = largest;
                taken = points;
                takenInside = overlapCount;
                takenReach = r;
                left = int(largest.size());
                leftReach = largestReach;
            }
        }
        // Still bunched beside another consensus, the program cannot tell which of them is the
        // scene; and a consensus on a tenth of the overlap may be a thing that moved even alone.
        if ((takenReach < bunchedReach && left > 0) || takenReach < 0.1)
            kind = Consensus::unclear;
    }
    // The place of the bunched consensus a rival was taken over: what moved there, legs and all,
    // matches among itself in more ways than its one consensus holds.
    int movedMatches = 0;
    if (rival) {
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (const ControlPoint& c : bunched) {
            lo[0] = std::min(lo[0], c.xA), hi[0] = std::max(hi[0], c.xA);
            lo[1] = std::min(lo[1], c.yA), hi[1] = std::max(hi[1], c.yA);
        }
        const double mx = 0.1 * (hi[0] - lo[0]), my = 0.1 * (hi[1] - lo[1]);
        for (const ControlPoint& c : matches)
            if (c.xA >= lo[0] - mx && c.xA <= hi[0] + mx && c.yA >= lo[1] - my && c.yA <= hi[1] + my) ++movedMatches;
    }
    consensus = {kind, std::int32_t(taken.size()), takenReach, std::int32_t(left), leftReach};
    points = taken;
    overlapCount = takenInside;
    pass(matches, taken, true, homographyRounds, homographyError, homographyAngle, homographyScale, denominator);
    // The overlap's matches are what the pair's acceptance weighs its points against; those of
    // the thing that moved agree among themselves and are no mismatches of the scene.
    if (rival)
        overlapCount = std::max(pointCount(), overlapCount - std::max(left, movedMatches));
}

void ImagePair::areaFilter(int maximum)
{
    QMMatching::AreaFiltration filtration(points);
    filtration.filter(maximum);
    // The room RANSAC's first inliers took would stay with every pair through the registration.
    points.shrink_to_fit();
}

void ImagePair::removeControlPoint(int index)
{
    if (index < 0 || index >= pointCount())
        return;
    points.erase(points.begin() + index);
}

int ImagePair::addControlPoint(double xA, double yA, double xB, double yB, bool manual, int flags)
{
    ControlPoint c;
    c.xA = xA;
    c.yA = yA;
    c.xB = xB;
    c.yB = yB;
    c.residual = -1.0;
    c.flags = std::uint8_t((flags & 0xFF) | (manual ? 2 : 0));
    c.weight = 1.0;
    points.push_back(c);
    matchedPointCount = std::max(matchedPointCount, pointCount());
    return pointCount() - 1;
}

} // namespace norv
