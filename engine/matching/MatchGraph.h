#pragma once

#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/ImagePair.h"
#include "engine/matching/PairMatching.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv {

// One connected group of images: pairs of the graph (not owned) and the RMS of its residuals.
struct ControlPointSet
{
    int pairCount() const { return int(pairs.size()); }
    std::vector<ImagePair*> pairs;
    double rms = 0.0;
};

// What the match graph reads of one image; the image list adapter fills it from its entries.
struct MatchImageInfo
{
    QMMatching::KeypointList* keypoints = nullptr;
    int width = 0;  // the loaded image, which keypoint positions refer to
    int height = 0;
    double hfov = 45.0;    // degrees
    bool spherical = false; // spherical input projection
    int lensType = 0;       // of the image's lens model; 3 and 4 are fisheye lenses
    double circleCentreX = -1.0; // fisheye circle: negative = none
    double circleRadius = -1.0;  // half short sides; not positive = none
};

// The grid of a grid-shot panorama: pairs of two grid images are built only between
// neighbours. neighbours(image, out) writes the eight neighbours (left, right, up, down and the
// diagonals, columns wrapping), -1 where none.
struct PairGridRule
{
    int firstImage = 0;
    int imageCount = 0; // rows x columns
    bool reachFlag = false;
    int reach = 1;
    std::function<void(int image, int out[8])> neighbours;
};

// One entry of an image's partner table: the partner (-1 for none, or once their pair is made)
// and the links between them.
struct PairPartner
{
    int partner = -1;
    int matchCount = 0;
};

// Distinct keypoint links between images a and b (a link found from both sides counts once).
// Uses the keypoints' marks.
int countPairMatches(const std::vector<QMMatching::KeypointList*>& images, int a, int b);

// Whether the pair's points span more than a tenth of either side in both images.
bool hasSpread(const ImagePair& pair);

// The doubt a pair's consensus leaves (ImagePair::Consensus::unclear) as a warning naming the
// images (names), or nothing where it leaves none.
std::string consensusDoubt(const ImagePair& pair, const std::string& names);

// Image pairs with control points from the keypoints' match slots, and the largest connected
// group of images they form.
class MatchGraph
{
public:
    MatchGraph() = default;
    MatchGraph(const MatchGraph&) = delete;
    MatchGraph& operator=(const MatchGraph&) = delete;

    // Chooses partners, filters every candidate pair with RANSAC on the pool, keeps pairs with
    // enough well-spread inliers, thins them to maxPointsPerPair and rebuilds the components.
    // Returns 1. grid may be null. Results do not depend on the number of workers.
    int matchPairs(const std::vector<MatchImageInfo>& images, const PairGridRule* grid, int maxPointsPerPair,
                   bool fisheye, const AlignmentPresets& presets, QMMatching::MatchProgressRange range,
                   const ProgressFn& progress, ThreadPool& pool = poolMain);
    // Candidate pairs (before RANSAC), in creation order.
    std::vector<std::unique_ptr<ImagePair>> selectPairs(const std::vector<MatchImageInfo>& images,
                                                        const PairGridRule* grid) const;
    // Filters the candidates with RANSAC on the pool and appends those with enough well-spread
    // inliers, thinned to maxPointsPerPair, to the pairs in the candidates' order; empties
    // candidates. Each pair draws from its own seed: neither the order of the work nor how the
    // candidates are split between calls changes a result.
    void keepFilteredCandidates(std::vector<std::unique_ptr<ImagePair>>& candidates, int maxPointsPerPair,
                                bool fisheye, const AlignmentPresets& presets, const ProgressFn& progress,
                                ThreadPool& pool);

    // The steps of selectPairs, for whoever makes the candidates image by image. An image's
    // table (partnersPerImage entries) takes its linked partners in increasing order:
    // enterPartner puts one in place of the weakest entry when it has more links.
    static void enterPartner(PairPartner* table, int per, int partner, int matchCount);
    // Whether a grid image a pairs with b > a: only as neighbours (around: a's, from the grid's
    // rule). Any other pair always may.
    static bool isGridImage(const PairGridRule* grid, int image);
    static bool gridAllows(const PairGridRule* grid, const int around[8], int b);
    // The candidate pair of image i and its partner p (either may come first) from their slots.
    static std::unique_ptr<ImagePair> makeCandidate(int i, int p, int matchCount,
                                                    const std::vector<MatchImageInfo>& images,
                                                    const std::vector<QMMatching::KeypointList*>& lists);
    // Appends image i's candidate pairs, one per partner left in its table, to out, and takes i
    // out of those partners' tables (their pair is made).
    static void makeCandidatesOf(int i, const std::vector<MatchImageInfo>& images,
                                 const std::vector<QMMatching::KeypointList*>& lists, PairPartner* tables, int per,
                                 std::vector<std::unique_ptr<ImagePair>>& out);

    // Keeps only the connected group with the most pairs, with its RMS values.
    void buildComponents();
    void clearPairs();

    static int imageCountOf(const ControlPointSet* set);
    // Up to max image indices of the set, ascending; out is zero-filled first.
    static void imagesOf(const ControlPointSet* set, int* out, int max);

    int partnersPerImage = 6;
    std::vector<std::unique_ptr<ImagePair>> pairs;
    std::vector<ControlPointSet> components;
};

} // namespace norv
