#include "engine/matching/ImagePair.h"

#include "engine/matching/AreaFiltration.h"
#include "engine/matching/Ransac.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <numbers>
#include <ostream>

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

bool finitePoint(const ControlPoint& c)
{
    return std::isfinite(c.xA) && std::isfinite(c.yA) && std::isfinite(c.xB) && std::isfinite(c.yB) &&
           std::isfinite(c.angleA) && std::isfinite(c.angleB) && std::isfinite(c.residual) && std::isfinite(c.weight);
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
      lensB(copyOf(o.lensB.get())), visited(o.visited), initialCount(o.initialCount), insideCount(o.insideCount)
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
    std::vector<ControlPoint> out(matches.size());
    int inliers = 0, inside = 0;
    auto pass = [&](const std::vector<ControlPoint>& samples, bool homography, int rounds, double error,
                    double angle, double scale, double denominator) {
        QMMatching::Ransac ransac(matches.data(), int(matches.size()), samples.data(), int(samples.size()),
                                  out.data(), &inliers, &inside, sizeA[0], sizeA[1], homography);
        ransac.run(rounds, error, angle, scale, denominator, correctA, correctB);
        points.assign(out.begin(), out.begin() + inliers);
        overlapCount = inside;
    };
    const int homographyRounds = fisheye ? p.refineIterationsFisheye : p.refineIterations;
    const double homographyError = (fisheye ? p.refineMaxErrorFisheye : p.refineMaxError) * diagonal;
    const double homographyAngle = (fisheye ? p.refineMaxAngleFisheye : p.refineMaxAngle) * degree;
    const double homographyScale = fisheye ? 3.0 : 1.5;
    const double denominator = fisheye ? p.refineMaxDenominatorFisheye : p.refineMaxDenominator;
    if (!p.ransacTwoStage) {
        pass(matches, false, p.ransacIterations, 0.015 * diagonal, 0.3141592653589793, 1.5, 1.5);
        return;
    }
    if (p.ransacSecondStageOnly) {
        pass(matches, true, homographyRounds, homographyError, homographyAngle, homographyScale, denominator);
        return;
    }
    pass(matches, false, p.ransacIterations, (fisheye ? 0.04 : 0.03) * diagonal,
         fisheye ? 1.3264502315156903 : 0.6283185307179586, fisheye ? 4.0 : 2.0, fisheye ? 2.5 : 1.5);
    if (pointCount() < 4 || (strict && pointCount() < 0.132 * overlapCount + 3)) {
        points.clear();
        return;
    }
    const std::vector<ControlPoint> firstInliers = points;
    pass(firstInliers, true, homographyRounds, homographyError, homographyAngle, homographyScale, denominator);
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
