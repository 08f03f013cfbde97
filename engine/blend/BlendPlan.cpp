/*
 * Partitions the images of a render list into blend groups by greedy passes. buildBlendGroups
 * calls collectBlendGroup until no image remains; both work on one PlanState, whose marks keep an
 * image from landing in two groups. Each finished group is then split into lists by series
 * position where the HDR mode asks for it. BlendPlan::ensure runs the build once and keeps the
 * result until invalidate is called.
 */
#include "engine/blend/BlendPlan.h"

#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace norv::QMRenderer {
namespace {

// `remaining` must equal the number of false entries in `used`, since it ends the build loop. The
// images and the overlap test are held by reference and must outlive the state.
struct PlanState
{
    const std::vector<BlendPlanImage>& images;
    const OverlapTest& overlaps;
    std::vector<bool> used;
    int remaining;

    // The image must still be unused, or `remaining` would be lowered twice for it and the build
    // would end with images left over.
    void take(int i, std::vector<int>& group, bool pullSeries)
    {
        group.push_back(i);
        used[std::size_t(i)] = true;
        --remaining;
        if (pullSeries) addSeriesMates(i, group);
    }
    // Mates join whatever the overlap test says about them: they belong in the same group as their
    // image, in other exposure lists.
    void addSeriesMates(int k, std::vector<int>& group)
    {
        const int s = images[std::size_t(k)].seriesIndex;
        if (s < 0) return;
        for (int i = 0; i < int(images.size()); ++i) {
            if (i == k || used[std::size_t(i)] || images[std::size_t(i)].seriesIndex != s) continue;
            group.push_back(i);
            used[std::size_t(i)] = true;
            --remaining;
        }
    }
    bool overlapsAny(int i, const std::vector<int>& list) const
    {
        return std::any_of(list.begin(), list.end(), [&](int j) { return overlaps(i, j); });
    }
};

// Needs at least one unused image, and then takes at least one in each mode; this is what makes
// the caller's loop end.
std::vector<int> collectBlendGroup(PlanState& st, bool overlapGrouping, bool singleGroup, bool firstFit, int hdrMode,
                                   ThreadPool& pool)
{
    std::vector<int> group;
    const int n = int(st.images.size());
    if (singleGroup) {
        for (int i = 0; i < n; ++i)
            if (!st.used[std::size_t(i)]) st.take(i, group, false);
        return group;
    }
    const bool pullSeries = hdrMode == 1 || hdrMode == 2;
    if (!overlapGrouping) {
        for (int i = 0; i < n; ++i)
            if (!st.used[std::size_t(i)]) {
                st.take(i, group, pullSeries);
                break;
            }
        return group;
    }
    // Holds the images that candidates are tested against: the seed and those taken by the scan.
    // Series mates pulled in by take are not added.
    std::vector<int> accepted;
    if (!firstFit) {
        std::vector<int> freeImages;
        for (int i = 0; i < n; ++i)
            if (!st.used[std::size_t(i)]) freeImages.push_back(i);
        const int u = int(freeImages.size());
        std::vector<std::vector<int>> overlapLists(static_cast<std::size_t>(u));
        std::mutex listMutex;
        // Each pair is tested once, from its lower index, and entered in both lists. Two tasks may
        // append to the same list, hence the mutex. The overlap test runs outside it, so it must
        // bear calls from several threads at once.
        auto test = [&](int p) {
            for (int q = p + 1; q < u; ++q) {
                if (!st.overlaps(freeImages[std::size_t(p)], freeImages[std::size_t(q)])) continue;
                std::lock_guard lock(listMutex);
                overlapLists[std::size_t(p)].push_back(q);
                overlapLists[std::size_t(q)].push_back(p);
            }
        };
        ThreadPool::parallelFor(pool, 0, u, test, LoopSchedule::Strides);
        // Only the list sizes are compared and a tie keeps the lowest index, so the order in which
        // the threads appended has no effect on the plan.
        int seed = 0;
        for (int p = 1; p < u; ++p)
            if (overlapLists[std::size_t(p)].size() > overlapLists[std::size_t(seed)].size()) seed = p;
        st.take(freeImages[std::size_t(seed)], group, pullSeries);
        accepted.push_back(freeImages[std::size_t(seed)]);
    }
    // Take three images where 1 overlaps both 0 and 2. The seeded build takes 1 alone and then 0
    // and 2 together; first fit takes 0 and 2, then 1.
    for (int i = 0; i < n; ++i) {
        if (st.used[std::size_t(i)] || st.overlapsAny(i, accepted)) continue;
        st.take(i, group, pullSeries);
        accepted.push_back(i);
    }
    // The seed and the series mates were appended out of turn; sorting restores the ascending
    // order the lists promise.
    std::sort(group.begin(), group.end());
    return group;
}

} // namespace

// The angle is in radians, and the factors are 180/pi divided by 8 and by 32. With h equal to f
// and no fisheye the angle is 90 degrees, which gives 11.25 for first fit and 2.8125 otherwise.
double blendPlanMargin(double f, double h, bool fisheye, bool firstFit)
{
    if (!(f > 0.0)) return 0.0; // an unknown focal length must not make the margin NaN
    const double d = fisheye ? 2.0 * h / f : 2.0 * std::atan(h / f);
    return firstFit ? d * 7.16197243913529 : d * 1.7904931097838226;
}

void buildBlendGroups(std::vector<BlendGroup>& groups, const std::vector<BlendPlanImage>& images,
                      const OverlapTest& overlaps, bool overlapGrouping, bool singleGroup, bool firstFit,
                      int hdrMode, ThreadPool* pool)
{
    groups.clear();
    // The positions are used as list indices below, so they are checked before any group is built.
    // A throw leaves `groups` empty.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (images[i].seriesPosition < 0 || images[i].seriesPosition > 255 || images[i].seriesIndex < -1)
            throw std::invalid_argument("image " + std::to_string(i + 1) + " has an invalid exposure series position");
    PlanState st{images, overlaps, std::vector<bool>(images.size(), false), int(images.size())};
    while (st.remaining > 0) {
        std::vector<int> group =
            collectBlendGroup(st, overlapGrouping, singleGroup, firstFit, hdrMode, pool ? *pool : poolMain);
        BlendGroup g;
        if (singleGroup || (hdrMode != 1 && hdrMode != 2)) {
            g.lists.push_back(group);
        } else {
            // The list number is the series position, so positions missing from the group leave
            // empty lists: positions 0 and 2 give three lists with the middle one empty.
            int largest = 0;
            for (int i : group) largest = std::max(largest, images[std::size_t(i)].seriesPosition);
            g.lists.resize(std::size_t(largest) + 1);
            for (int i : group) g.lists[std::size_t(images[std::size_t(i)].seriesPosition)].push_back(i);
        }
        groups.push_back(std::move(g));
        if (singleGroup) break;
    }
    if (!firstFit) std::reverse(groups.begin(), groups.end());
}

// The kind is looked at only when the plan is not valid: after a change of kind, images, overlap
// test or HDR mode the caller must invalidate first. Without an overlap test no pair overlaps.
// `valid` is set last, so a throwing build is tried again.
void BlendPlan::ensure(int blendKind)
{
    if (valid) return;
    const OverlapTest none = [](int, int) { return false; };
    buildBlendGroups(groups, images, overlaps ? overlaps : none, useOverlapGrouping, blendKind == 1 || blendKind == 4,
                     blendKind == 16, hdrMode);
    valid = true;
}

} // namespace norv::QMRenderer
