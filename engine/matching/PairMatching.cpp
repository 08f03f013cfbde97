/*
 * Fills the match slots of keypoints across a list of images and thins the result. matchImagePairs
 * first resets every slot, then takes one of three routes: a neighbour search on binary
 * descriptors, a matcher limited to given partner images, or one k-d tree over all usable
 * keypoints. The first and last finish with the same two filters, which work on the slots in
 * place. The results stay in the keypoints' slots until releaseMatchSlots; the return value
 * carries nothing about them. Separately, downweightSkyKeypoints lowers the weight of keypoints
 * lying on pale to medium blue areas.
 */
#include "engine/matching/PairMatching.h"

#include "engine/matching/BinaryHashIndex.h"
#include "engine/matching/DescriptorKdTree.h"
#include "engine/matching/MatchCandidates.h"
#include "engine/matching/PartnerMatcher.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace norv::QMMatching {

namespace {

// An empty region list means no restriction; otherwise there must be one region per image, as the
// index is not checked.
bool insideRegion(const std::vector<ImageRegion>& regions, int image, const Keypoint& k)
{
    return regions.empty() || regions[std::size_t(image)].contains(k.x, k.y);
}

void emptySlot(MatchSlot& s)
{
    s.keypoint = nullptr;
    s.imageIndex = -1;
}

} // namespace

// The first keypoint of the first non-empty list decides for all images, so one call should not
// mix descriptor kinds.
bool hasBinaryDescriptors(const std::vector<KeypointList*>& images)
{
    for (const KeypointList* list : images)
        if (list && !list->empty())
            return (*list)[0].binaryDescriptor != nullptr;
    return false;
}

// Must run before any search: a search writes only the slots it finds a match for, so the others
// would keep old results. It also stamps the image's position in the list on each keypoint, which
// the tree search is given later.
int resetMatchSlots(KeypointList& list, int imageIndex)
{
    for (auto& k : list.items) {
        k->slots.hold();
        for (MatchSlot& s : k->slots) {
            emptySlot(s);
            s.ratio = 0.0;
        }
        k->imageIndex = imageIndex;
    }
    return list.size();
}

void releaseMatchSlots(const std::vector<KeypointList*>& images)
{
    for (KeypointList* list : images)
        if (list)
            for (auto& k : list->items) k->slots.release();
}

void applyRatioFilter(const std::vector<KeypointList*>& images, int n, double maxRatio)
{
    for (KeypointList* list : images)
        for (auto& k : list->items)
            for (int i = 0; i < n; ++i)
                if (!k->slots[i].empty() && k->slots[i].ratio > maxRatio)
                    emptySlot(k->slots[i]);
}

// Empties the farthest of a keypoint's first n slots, but only when all n are filled and their
// distances are not all equal. Distances 0.2, 0.5, 0.4 lose the 0.5; with one slot empty nothing
// is dropped. On a tie for farthest the earlier slot goes. With n = 1 the distances count as
// equal, so the only match survives.
void crossInsertMatches(const std::vector<KeypointList*>& images, int n)
{
    for (KeypointList* list : images)
        for (auto& k : list->items) {
            int farthest = -1;
            bool allEqual = true;
            for (int i = 0; i < n; ++i) {
                const MatchSlot& s = k->slots[i];
                if (s.empty()) {
                    farthest = -1;
                    break;
                }
                if (i > 0 && s.distance != k->slots[0].distance)
                    allEqual = false;
                if (farthest < 0 || s.distance > k->slots[farthest].distance)
                    farthest = i;
            }
            if (farthest >= 0 && !allEqual)
                emptySlot(k->slots[farthest]);
        }
}

int matchImagePairs(const AlignmentPresets& presets, const std::vector<KeypointList*>& images,
                    const std::vector<ImageRegion>& regions, MatchProgressRange range, const ProgressFn& progress,
                    ThreadPool& pool, const std::vector<std::vector<int>>* partners)
{
    const int count = int(images.size());
    long long total = 0;
    for (int i = 0; i < count; ++i)
        total += resetMatchSlots(*images[std::size_t(i)], i);
    if (count < 2 || total < 2)
        return 0;
    // Regions count only when there is exactly one per image; any other number turns the
    // restriction off.
    const bool useRegions = regions.size() == images.size();
    const std::vector<ImageRegion> none;
    const std::vector<ImageRegion>& activeRegions = useRegions ? regions : none;

    if (hasBinaryDescriptors(images)) {
        // At least two neighbours are asked for even with two images; four images give 3, and
        // matchSlotCount is the ceiling.
        const int n = std::clamp(count - 1, 2, matchSlotCount);
        std::vector<Keypoint*> all;
        all.reserve(std::size_t(total));
        // Masked keypoints stay out here too: a mask that keeps keypoints out of matching must
        // do so whichever detector made them.
        for (KeypointList* list : images)
            for (auto& k : list->items)
                if (k->binaryDescriptor && !k->masked)
                    all.push_back(k.get());
        matchBinaryNeighbours(presets.binaryMaxDistance, all, n, pool);
        crossInsertMatches(images, n);
        applyRatioFilter(images, n, presets.binaryMaxRatio);
        return 0;
    }

    const int n = std::min(count - 1, matchSlotCount);
    const auto matchable = [&](int image, const Keypoint& k) {
        return !k.masked && k.descriptor && insideRegion(activeRegions, image, k);
    };
    ProgressFn wrapped;
    // Maps a fraction of this step into the caller's range: from 20, to 60 and divisor 100 turn
    // 0.5 into 0.4. Without a callback, wrapped stays empty, which the later tests rely on.
    if (progress)
        wrapped = [&](double f) {
            if (range.divisor > 0)
                progress((range.from + (range.to - range.from) * f) / range.divisor);
        };
    const double maxDistance = presets.matchMaxDistance;
    // Search effort is 8 percent of the keypoint count, raised to kdMinChecks and then capped by
    // kdMaxChecks: 10000 keypoints ask for 800. The cap is applied last, so it wins if the two
    // limits conflict.
    const auto checksFor = [&](long long keypoints) {
        return int(std::min<long long>(presets.kdMaxChecks, std::max<long long>(presets.kdMinChecks, 8 * keypoints / 100)));
    };
    // A partner table of the wrong size is ignored, and the search over all images below runs
    // instead.
    if (partners && partners->size() == images.size()) {
        PartnerMatcher matcher(presets, images, activeRegions, *partners);
        std::vector<int> all(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            all[std::size_t(i)] = i;
        matcher.match(all, pool, wrapped);
        // Workers report as they finish, in no fixed order: the last report they make need not
        // be the whole, so the end is said once every one of them is done.
        if (wrapped)
            wrapped(1.0);
        return 0;
    }
    std::vector<Keypoint*> all;
    all.reserve(std::size_t(total));
    for (int i = 0; i < count; ++i)
        for (auto& k : images[std::size_t(i)]->items)
            if (matchable(i, *k))
                all.push_back(k.get());
    DescriptorKdTree tree(presets.matchMaxRatio);
    tree.build(all, &pool);
    const int checks = checksFor(total);
    // Blocks of queries rather than one task per image: a few images would leave cores idle
    // and the image with the most keypoints would set the time. Each query writes only its own
    // slots, so the result depends neither on the split nor on the order. The queries go in the
    // tree's leaf order (the build left the keypoints so): neighbours in that order are near in
    // descriptor space and visit many of the same leaves, which a worker then finds cached. One
    // task per block, taken as workers come free: a worker slowed by other load takes fewer.
    const std::vector<Keypoint*>& queries = all;
    constexpr int block = 32;
    // Rounds up so that a partial last block is included: 65 queries make 3 blocks, the last
    // holding one query.
    const int blocks = int((queries.size() + block - 1) / block);
    ThreadPool::parallelFor(
        pool, 0, blocks,
        [&](int b) {
            const std::size_t end = std::min(queries.size(), std::size_t(b + 1) * block);
            for (std::size_t q = std::size_t(b) * block; q < end; ++q) {
                Keypoint* k = queries[q];
                MatchSlot candidates[matchSlotCount];
                tree.search(*k, candidates, n, k->imageIndex, maxDistance, checks);
                // A rejected candidate leaves its slot as the reset made it, so filled slots need
                // not be contiguous.
                for (int e = 0; e < n; ++e)
                    if (candidates[e].distance < maxDistance && !candidates[e].empty())
                        k->slots[e] = candidates[e];
            }
        },
        LoopSchedule::Chunks, wrapped, 0, blocks);
    if (wrapped)
        wrapped(1.0);
    // This order matters: the ratio filter empties slots, and a keypoint with an empty slot would
    // no longer lose its farthest match.
    crossInsertMatches(images, n);
    applyRatioFilter(images, n, presets.matchMaxRatio);
    return 0;
}

void downweightSkyKeypoints(const AlignmentPresets& presets, KeypointList& list, int loadedWidth, int loadedHeight,
                            const PixelView& view)
{
    if (!view.rows || view.width <= 0 || view.height <= 0 || loadedWidth <= 0 || loadedHeight <= 0)
        return;
    const double fx = double(loadedWidth) / view.width;
    const double fy = double(loadedHeight) / view.height;
    for (auto& k : list.items) {
        // Scales from the loaded image to the view and rounds to the nearest pixel: at 4000
        // against 1000 columns, x = 1002 gives 250.5 and so column 251.
        const int c = int(std::floor(k->x / fx + 0.5));
        const int r = int(std::floor(k->y / fy + 0.5));
        int m = 0, sr = 0, sg = 0, sb = 0;
        for (int y = r - 2; y <= r + 2; ++y) {
            if (y < 0 || y >= view.height)
                continue;
            const std::uint8_t* row = view.rows[y];
            for (int x = c - 2; x <= c + 2; ++x) {
                if (x < 0 || x >= view.width)
                    continue;
                const std::uint8_t* p = row + std::ptrdiff_t(x) * view.pixelBytes;
                sr += p[view.redOffset];
                sg += p[view.greenOffset];
                sb += p[view.blueOffset];
                ++m;
            }
        }
        // The 5 x 5 window is clipped at the borders, leaving 9 pixels in a corner, and none when
        // the keypoint lies more than two pixels outside.
        if (m == 0)
            continue;
        const double R = double((sr + m / 2) / m) * 0.003921569;
        const double G = double((sg + m / 2) / m) * 0.003921569;
        const double B = double((sb + m / 2) / m) * 0.003921569;
        const double V = std::max({R, G, B});
        const double chroma = V - std::min({R, G, B});
        // Black would divide by zero here, and grey, with zero chroma, in the hue below; both keep
        // their weight.
        if (V == 0.0)
            continue;
        const double S = chroma / V;
        if (S == 0.0)
            continue;
        // Hue in degrees, from the strongest channel. A mean of 100, 150, 200 gives (100 - 150) *
        // 60 / 100 + 240 = 210, with S = 0.5 and V about 0.78, so it passes the test below.
        double hue;
        if (V == R)
            hue = (G - B) * 60.0 / chroma;
        else if (V == G)
            hue = (B - R) * 60.0 / chroma + 120.0;
        else
            hue = (R - G) * 60.0 / chroma + 240.0;
        if (hue < 0)
            hue += 360.0;
        else if (hue > 360.0)
            hue -= 360.0;
        // The weight is replaced, not multiplied, so a second call does not lower it further, but
        // any earlier weight is lost.
        if (hue >= 200 && hue <= 219 && S >= 0.05 && S <= 0.6 && V >= 0.3 && V <= 0.99)
            k->weight = float(presets.skyWeight * 0.5);
    }
}

} // namespace norv::QMMatching
