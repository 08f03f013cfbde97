/*
 * Finds each listed image's matches by gathering its partners' usable keypoints into one list,
 * building a kd-tree over them and searching it once per keypoint of the image. The tree and list
 * are scratch storage that a numbered worker reuses from image to image. The loop over images runs
 * in parallel; the two slot filters follow once it has finished. Slots must have been through
 * prepare first, because match writes only the candidates it accepts and leaves the other slots as
 * they are.
 */
#include "engine/matching/PartnerMatcher.h"

#include "engine/matching/DescriptorKdTree.h"
#include "engine/matching/PairMatching.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>

namespace norv::QMMatching {

// A worker's tree and list of the keypoints it is built from, kept from image to image: a
// megabyte of descriptors drawn afresh for every image costs the system more than the search.
struct PartnerMatcher::Neighbourhood
{
    explicit Neighbourhood(double ratio) : tree(ratio) {}
    DescriptorKdTree tree;
    std::vector<Keypoint*> near;
};

// With 3 images a keypoint fills at most 2 slots; with a single image the count is 0 and match
// returns at once.
PartnerMatcher::PartnerMatcher(const AlignmentPresets& p, const std::vector<KeypointList*>& lists,
                               const std::vector<ImageRegion>& imageRegions, const std::vector<std::vector<int>>& with)
    : presets(p), images(lists), regions(imageRegions), partners(with),
      slotsPerKeypoint(std::min(int(lists.size()) - 1, matchSlotCount)),
      perWorker(std::size_t(std::max(1, workerIndexCount.load())))
{
}

PartnerMatcher::~PartnerMatcher() = default;

void PartnerMatcher::prepare(int first, int last)
{
    for (int i = first; i < last; ++i)
        resetMatchSlots(*images[std::size_t(i)], i);
}

// Entries are made on first use and without a lock, which relies on no two running threads sharing
// a worker index. For other threads the result lives in own, so the caller must keep own alive as
// long as the reference.
PartnerMatcher::Neighbourhood& PartnerMatcher::scratchOf(std::unique_ptr<Neighbourhood>& own)
{
    // A thread outside the program's numbering (a test's own pool) keeps its own.
    const int worker = currentWorkerIndex();
    if (worker >= 0 && worker < int(perWorker.size())) {
        auto& kept = perWorker[std::size_t(worker)];
        if (!kept)
            kept = std::make_unique<Neighbourhood>(presets.matchMaxRatio);
        return *kept;
    }
    own = std::make_unique<Neighbourhood>(presets.matchMaxRatio);
    return *own;
}

void PartnerMatcher::match(const std::vector<int>& which, ThreadPool& pool, const ProgressFn& progress)
{
    const int count = int(images.size());
    if (which.empty() || slotsPerKeypoint < 1)
        return;
    // A region list of any other length switches the region test off.
    const bool useRegions = regions.size() == images.size();
    const auto matchable = [&](int image, const Keypoint& k) {
        return !k.masked && k.descriptor && (!useRegions || regions[std::size_t(image)].contains(k.x, k.y));
    };
    const int n = slotsPerKeypoint;
    const double maxDistance = presets.matchMaxDistance;
    ThreadPool::parallelFor(
        pool, 0, int(which.size()),
        [&](int w) {
            const int i = which[std::size_t(w)];
            std::unique_ptr<Neighbourhood> own;
            Neighbourhood& scratch = scratchOf(own);
            std::vector<Keypoint*>& near = scratch.near;
            near.clear();
            long long held = images[std::size_t(i)]->size();
            for (int j : partners[std::size_t(i)]) {
                if (j < 0 || j >= count || j == i)
                    continue;
                held += images[std::size_t(j)]->size();
                for (auto& k : images[std::size_t(j)]->items)
                    if (matchable(j, *k))
                        near.push_back(k.get());
            }
            if (near.empty())
                return;
            scratch.tree.build(near);
            // The search effort is 8 % of the keypoints held by the image and its partners,
            // unusable ones included, kept within the presets' limits: 50,000 keypoints ask for
            // 4,000 checks.
            const int checks =
                int(std::min<long long>(presets.kdMaxChecks, std::max<long long>(presets.kdMinChecks, 8 * held / 100)));
            for (auto& k : images[std::size_t(i)]->items) {
                if (!matchable(i, *k))
                    continue;
                MatchSlot candidates[matchSlotCount];
                scratch.tree.search(*k, candidates, n, i, maxDistance, checks);
                for (int e = 0; e < n; ++e)
                    if (candidates[e].distance < maxDistance && !candidates[e].empty())
                        k->slots[e] = candidates[e];
            }
        },
        LoopSchedule::Indices, progress);
    // Both filters read and write only a keypoint's own slots.
    std::vector<KeypointList*> run;
    // An image listed twice would have its slots written by two iterations and filtered twice.
    for (int i : which)
        run.push_back(images[std::size_t(i)]);
    // This must precede the ratio filter, which empties slots: the cross step acts only on
    // keypoints whose first n slots are all taken.
    crossInsertMatches(run, n);
    applyRatioFilter(run, n, presets.matchMaxRatio);
}

} // namespace norv::QMMatching
