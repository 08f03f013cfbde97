// Control-point refinement from the current alignment, re-matching of single pairs and
// area-based pairs between overlapping images that feature matching did not connect.

#include "engine/host/HostCallbacks.h"
#include "engine/matching/GuidedMatching.h"
#include "engine/matching/PairMatching.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// Improves the control points of image pairs once the cameras have been roughly aligned. One path
// searches for matches near where the current camera parameters predict them and merges them with
// a pair's earlier points; another matches a pair afresh and replaces its points. A third builds
// empty pairs for placed images that overlap without a connecting pair and fills them through the
// guided search. The paths share the image list, its keypoints and the presets, and run the
// keypoint analysis first if an image of the pair has none. A pair's points are overwritten only
// when at least four survive the filtering.
constexpr double pipelineRadiusFactor = 0.018;

// The loaded image takes precedence over the working image; 1x1 stands in when there is neither,
// so neither side is ever zero.
ImageSize sizeOf(const ImageEntry& entry)
{
    const PanoImage* image = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    return image ? ImageSize{image->width(), image->height()} : ImageSize{1, 1};
}

// Exact equality is meant: it recognises the same keypoint found again, not two points that merely
// lie close together.
bool samePoint(double x0, double y0, double x1, double y1)
{
    return x0 == x1 && y0 == y1;
}

// A pair between images a and b of the list with their sizes, focal lengths and lenses.
std::unique_ptr<ImagePair> emptyPair(const std::vector<ImageEntry*>& images, int a, int b)
{
    const ImageEntry& ea = *images[std::size_t(a)];
    const ImageEntry& eb = *images[std::size_t(b)];
    const ImageSize sa = sizeOf(ea), sb = sizeOf(eb);
    const int sizeA[2] = {sa.width, sa.height}, sizeB[2] = {sb.width, sb.height};
    auto pair = std::make_unique<ImagePair>();
    pair->initFromPoints(sizeA, sizeB, ea.params.focalLengthPixels(sa), eb.params.focalLengthPixels(sb), {},
                         ea.params.distortion.get(), eb.params.distortion.get());
    // refinePair looks both images up by these indices, so they must be set before the pair is
    // passed to it.
    pair->imageA = a;
    pair->imageB = b;
    return pair;
}

} // namespace

// Returns whether the guided search found anything, not whether the pair changed: with matches
// found but three or fewer points left after thinning, the result is true and the pair keeps its
// old points. Null regions are accepted.
bool PanoramaMultiRow::refinePair(ImagePair& pair, const QMMatching::ImageRegion* regionA,
                                  const QMMatching::ImageRegion* regionB, const Progress& progress, double radiusFactor)
{
    const int n = int(images.size());
    if (pair.imageA < 0 || pair.imageA >= n || pair.imageB < 0 || pair.imageB >= n) return false;
    ImageEntry& a = *images[std::size_t(pair.imageA)];
    ImageEntry& b = *images[std::size_t(pair.imageB)];
    if (a.keypoints.size() == 0 || b.keypoints.size() == 0) analyseImages();
    if (progress) progress(0.0);
    const ImageSize sa = sizeOf(a), sb = sizeOf(b);
    // Each side carries the mapping from its own camera into the other's, hence the swapped
    // arguments for the second image.
    QMMatching::GuidedImage ga{&a.keypoints, sa.width, sa.height, regionA,
                               QMMatching::cameraMapping(a.params, sa, b.params, sb)};
    QMMatching::GuidedImage gb{&b.keypoints, sb.width, sb.height, regionB,
                               QMMatching::cameraMapping(b.params, sb, a.params, sa)};
    std::vector<ControlPoint> found;
    QMMatching::guidedMatchPair(ga, gb, radiusFactor, found, *presets);
    if (found.empty()) return false;
    // New matches win: an old point is dropped if it shares its position in either image with a
    // new one, so that no keypoint gets two partners. With 10 found and 6 old ones, 2 of them
    // shared, 14 remain.
    std::vector<ControlPoint> merged = found;
    for (const ControlPoint& old : pair.points) {
        bool shared = false;
        for (const ControlPoint& c : found)
            if (samePoint(c.xA, c.yA, old.xA, old.yA) || samePoint(c.xB, c.yB, old.xB, old.yB)) {
                shared = true;
                break;
            }
        if (!shared) merged.push_back(old);
    }
    if (progress) progress(0.5);
    const int sizeA[2] = {sa.width, sa.height}, sizeB[2] = {sb.width, sb.height};
    ImagePair fresh;
    fresh.initFromPoints(sizeA, sizeB, a.params.focalLengthPixels(sa), b.params.focalLengthPixels(sb), merged,
                         a.params.distortion.get(), b.params.distortion.get());
    // No RANSAC runs on this path, so every merged match enters as a point.
    fresh.points = fresh.matches;
    fresh.areaFilter(presets->maxPointsPerPair);
    if (fresh.pointCount() > 3) {
        pair.matches = std::move(fresh.matches);
        pair.points = std::move(fresh.points);
        // The counts are those of the merged set before thinning (the project file keeps them).
        pair.matchedPointCount = pair.initialCount = pair.insideCount = int(merged.size());
        // The old residual belonged to the replaced points.
        pair.rmsResidual = -1.0;
    }
    return true;
}

// The pairs must be distinct, since each task writes to its own pair without a lock. If given,
// results needs one byte per pair, in the order of the list.
void PanoramaMultiRow::refinePairs(bool withProgress, const std::vector<ImagePair*>& pairs, std::uint8_t* results)
{
    for (const ImagePair* pair : pairs) {
        const int n = int(images.size());
        if (pair->imageA < 0 || pair->imageA >= n || pair->imageB < 0 || pair->imageB >= n) continue;
        if (images[std::size_t(pair->imageA)]->keypoints.size() == 0 ||
            images[std::size_t(pair->imageB)]->keypoints.size() == 0) {
            // Done before the tasks start, because refinePair would otherwise launch the analysis
            // from inside several workers at once. One call is enough, as it takes no particular
            // image.
            analyseImages();
            break;
        }
    }
    const std::vector<ImagePair*> list = pairs;
    ProgressFn progress;
    if (withProgress)
        progress = [](double x) {
            // Rounded to whole per cents: 0.4567 is reported as 0.46.
            if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(std::round(100.0 * x) / 100.0);
        };
    // One task per pair, taken as workers come free: a fixed share per worker would leave the
    // loop waiting for the one worker that other work on the machine slowed down.
    ThreadPool::parallelFor(
        poolMain, 0, int(list.size()),
        [&](int k) {
            // The empty progress keeps a single pair's 0 and 0.5 out of the loop's overall
            // progress.
            const bool found = refinePair(*list[std::size_t(k)], nullptr, nullptr, {}, pipelineRadiusFactor);
            if (results) results[k] = found ? 1 : 0;
        },
        LoopSchedule::Indices, progress);
}

// Uses no camera orientation and merges nothing: the old points are replaced, or left alone if
// fewer than four new ones survive.
void PanoramaMultiRow::rematchPair(ImagePair& pair, const Progress& progress)
{
    if (progress) progress(0.0);
    const int n = int(images.size());
    if (pair.imageA < 0 || pair.imageA >= n || pair.imageB < 0 || pair.imageB >= n) return;
    ImageEntry* a = images[std::size_t(pair.imageA)];
    ImageEntry* b = images[std::size_t(pair.imageB)];
    if (a->keypoints.size() == 0 || b->keypoints.size() == 0) analyseImages();
    // From here on 0 and 1 are positions in this two-element list, not image numbers.
    std::vector<QMMatching::KeypointList*> lists{&a->keypoints, &b->keypoints};
    const std::vector<QMMatching::ImageRegion> regions{{0, 0, pair.sizeA[0], pair.sizeA[1]},
                                                       {0, 0, pair.sizeB[0], pair.sizeB[1]}};
    QMMatching::matchImagePairs(*presets, lists, regions, {}, {});
    if (progress) progress(0.33);
    const int count = countPairMatches(lists, 0, 1);
    const ImageSize sa = sizeOf(*a), sb = sizeOf(*b);
    ImagePair fresh;
    fresh.init(lists, 0, 1, pair.sizeA, pair.sizeB, a->params.focalLengthPixels(sa), b->params.focalLengthPixels(sb),
               count, a->params.distortion.get(), b->params.distortion.get());
    // Only after init has read the matches out of the lists; the filters below work on fresh
    // alone.
    QMMatching::releaseMatchSlots(lists);
    if (fresh.matchCount() > 0) fresh.ransacFilter(true, settings->lensMode == 4, *presets);
    if (progress) progress(0.67);
    if (fresh.pointCount() > 0) fresh.areaFilter(presets->maxPointsPerPair);
    if (fresh.pointCount() > 3) {
        pair.matches = std::move(fresh.matches);
        pair.points = std::move(fresh.points);
        pair.insideCount = fresh.insideCount;
        pair.rmsResidual = -1.0;
    }
}

// Returns the number of pairs added. matchGraph owns them, while the caller's list receives plain
// pointers.
int PanoramaMultiRow::addOverlapPairs(std::vector<ImagePair*>& pairs, const Progress& progress)
{
    const ControlPointSet* set = largestComponent();
    // Both the overlap test and the guided search rely on the current alignment, so a poor one
    // adds nothing.
    if (!set || set->pairCount() < 1 || set->rms > 2.0 || images.empty()) return 0;
    std::vector<ImagePairIndex> overlapping;
    findOverlappingPairs(placedImages, overlapping);
    // The overlap test numbers the placed images; the pairs number the image list.
    std::vector<std::pair<int, int>> candidates;
    for (const ImagePairIndex& o : overlapping) {
        const int a = indexOfEntry(images, placedImages[std::size_t(o.first)]);
        const int b = indexOfEntry(images, placedImages[std::size_t(o.second)]);
        if (a < 0 || b < 0) continue;
        bool known = false;
        // A pair counts as known in either order of its images.
        for (const ImagePair* p : set->pairs)
            if ((p->imageA == a && p->imageB == b) || (p->imageA == b && p->imageB == a)) known = true;
        if (!known) candidates.emplace_back(a, b);
    }
    std::vector<int> uses(images.size(), 0);
    for (const ImagePair* p : set->pairs) {
        if (p->imageA >= 0 && p->imageA < int(uses.size())) ++uses[std::size_t(p->imageA)];
        if (p->imageB >= 0 && p->imageB < int(uses.size())) ++uses[std::size_t(p->imageB)];
    }
    // Caps the pairs per image: with 4 partners the limit is 6, so an image already in 5 pairs can
    // gain one more. Earlier candidates use up the room first.
    const int limit = matchGraph.partnersPerImage + 2;
    int added = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const auto [a, b] = candidates[k];
        if (uses[std::size_t(a)] < limit && uses[std::size_t(b)] < limit) {
            std::unique_ptr<ImagePair> pair = emptyPair(images, a, b);
            pair->areaMatched = true;
            // The count is needed besides the result, which is true even if refinePair stored
            // nothing. Pairs of 4 or 5 points are discarded here too.
            if (refinePair(*pair, nullptr, nullptr, {}, pipelineRadiusFactor) && pair->pointCount() >= 6) {
                // The pointer is taken before the move empties the unique_ptr; the pair itself
                // keeps its address.
                pairs.push_back(pair.get());
                matchGraph.pairs.push_back(std::move(pair));
                ++uses[std::size_t(a)];
                ++uses[std::size_t(b)];
                ++added;
            }
        }
        if (progress) progress(double(k + 1) / double(candidates.size()));
    }
    return added;
}

} // namespace norv
