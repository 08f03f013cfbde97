#include "engine/matching/ImagePair.h"

#include "engine/matching/AreaFiltration.h"
#include "engine/matching/Ransac.h"

#include <cmath>
#include <numbers>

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

} // namespace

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
    if (!(correctA && correctB && *correctA && *correctB))
        correctA = correctB = nullptr;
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
