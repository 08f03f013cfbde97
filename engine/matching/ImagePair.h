#pragma once

#include "engine/geometry/ImageDistortion.h"
#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/ControlPoint.h"
#include "engine/matching/Keypoint.h"

#include <algorithm>
#include <iosfwd>
#include <memory>
#include <vector>

namespace norv {

// Two images of a project tied together by control points: the raw keypoint matches (RANSAC's
// input) and the accepted points. Each pair carries copies of both lens models so that point
// tests can work in ideal coordinates without touching the images.
struct ImagePair
{
    ImagePair() = default;
    ImagePair(const ImagePair& other); // deep copy
    ImagePair& operator=(const ImagePair&) = delete;

    using KeypointLists = std::vector<QMMatching::KeypointList*>;

    // (Re)builds the pair from the match slots of images a and b of the list; matchCount must be
    // countPairMatches(a, b). Each keypoint link occurs once.
    void init(const KeypointLists& images, int indexA, int indexB, const int sizeA[2], const int sizeB[2],
              double focalA, double focalB, int matchCount, const QMRegistration::ImageDistortion* lensA,
              const QMRegistration::ImageDistortion* lensB);
    // A temporary pair of images 0 and 1 from a list of points (area matching).
    void initFromPoints(const int sizeA[2], const int sizeB[2], double focalA, double focalB,
                        const std::vector<ControlPoint>& list, const QMRegistration::ImageDistortion* lensA,
                        const QMRegistration::ImageDistortion* lensB);

    // Replaces points by the RANSAC inliers of matches, in the scheme the presets choose.
    // correctA/correctB make points ideal (both or neither); without them the pair's lens copies
    // do it when both exist, else the points stay raw pixels.
    void ransacFilter(bool strict, bool fisheye, const AlignmentPresets& presets,
                      const PixelCorrection* correctA = nullptr, const PixelCorrection* correctB = nullptr);
    // Thins points to at most maximum, spread over the overlap.
    void areaFilter(int maximum);
    void removeControlPoint(int index);
    int addControlPoint(double xA, double yA, double xB, double yB, bool manual, int flags);

    // The pair's project-file record (little-endian, no padding between items). write returns
    // true while the stream is good; the padding of every point is written as zeros.
    bool write(std::ostream& out) const;
    // Reads a record written by any file version: oldCount (before 14) has no matched count,
    // fullPoints (16 on) 72-byte points (else 64 bytes and weight 1), lensBlocks (20 on) the
    // lens copies with the focal lengths. A record with a negative or absurd point count, an
    // image index outside [0, imageCount) (imageCount < 0: only negative ones), a size that is
    // not positive, a lens flag other than 0/1, a lens mode outside 0..4 or a value that is not
    // finite fails: the stream is marked failed and the result is false; the pair must then not
    // be used.
    bool read(std::istream& in, bool oldCount, bool fullPoints, bool lensBlocks, int imageCount = -1);

    static constexpr std::int32_t maxRecordPoints = 10000000;

    int pointCount() const { return int(points.size()); }
    int matchCount() const { return int(matches.size()); }
    // How strongly the matching ties the two images. The thinning caps every well-matched pair at
    // the same number of points, so the count RANSAC accepted before it is what tells a pair
    // matched across its whole overlap from one matched on a corner or a repeated pattern.
    int strength() const { return std::max(matchedPointCount, initialCount); }

    bool pairFlag = false;
    std::int32_t imageA = 0;
    std::int32_t imageB = 0;
    std::int32_t sizeA[2] = {0, 0};
    std::int32_t sizeB[2] = {0, 0};
    double focalA = 0.0;
    double focalB = 0.0;
    std::vector<ControlPoint> matches;
    std::int32_t matchedPointCount = 0;
    std::vector<ControlPoint> points;
    std::int32_t overlapCount = 0;
    double rmsResidual = 0.0;
    bool areaMatched = false;
    std::unique_ptr<QMRegistration::ImageDistortion> lensA;
    std::unique_ptr<QMRegistration::ImageDistortion> lensB;
    // The match graph's scratch: component visits, the count right after RANSAC, RANSAC's
    // second count.
    bool visited = false;
    std::int32_t initialCount = 0;
    std::int32_t insideCount = 0;
    // What ransacFilter's consensus chose between where the largest one bunched on a small part
    // of the overlap its model implies (a figure that moved between the shots has such a one):
    // the points of the consensus taken and of the strongest one left, each with the share of
    // its own overlap its points' hull covers. Not part of the project record.
    struct Consensus
    {
        enum Kind : std::uint8_t
        {
            single,  // the largest consensus, spread over its overlap or with no rival
            spread,  // a rival spread over its overlap taken over the larger, bunched one
            unclear, // the one taken is still bunched, beside a rival or on under a tenth alone
        };
        Kind kind = single;
        std::int32_t taken = 0;
        double takenReach = 0.0;
        std::int32_t left = 0;
        double leftReach = 0.0;
    };
    Consensus consensus;

private:
    // Indices, sizes, focal lengths and lens copies as given; both arrays and all counts empty.
    void reset(int indexA, int indexB, const int sizeA[2], const int sizeB[2], double focalA, double focalB,
               const QMRegistration::ImageDistortion* lensA, const QMRegistration::ImageDistortion* lensB);
};

// Deletes every pair of the vector and leaves it empty.
void clearImagePairs(std::vector<std::unique_ptr<ImagePair>>& pairs);

} // namespace norv
