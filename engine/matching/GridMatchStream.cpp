#include "engine/matching/GridMatchStream.h"

#include <algorithm>

namespace norv {

namespace {

std::vector<QMMatching::KeypointList*> listsOf(const std::vector<MatchImageInfo>& images)
{
    std::vector<QMMatching::KeypointList*> lists;
    for (const MatchImageInfo& m : images)
        lists.push_back(m.keypoints);
    return lists;
}

} // namespace

GridMatchStream::GridMatchStream(MatchGraph& matchGraph, const AlignmentPresets& alignmentPresets,
                                 const std::vector<MatchImageInfo>& images, const PairGridRule* gridRule,
                                 const std::vector<std::vector<int>>& imagePartners, int maxPoints, bool fisheyeLens)
    : graph(matchGraph), presets(alignmentPresets), infos(images), lists(listsOf(images)), grid(gridRule),
      partners(imagePartners), matcher(presets, lists, noRegions, partners), maxPointsPerPair(maxPoints),
      fisheye(fisheyeLens), per(std::max(matchGraph.partnersPerImage, 1))
{
    const int n = int(infos.size());
    partners.resize(std::size_t(n));
    linkable.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        for (int j : partners[std::size_t(i)])
            if (j >= 0 && j < n && j != i) {
                linkable[std::size_t(i)].push_back(j);
                linkable[std::size_t(j)].push_back(i);
            }
    reach.resize(std::size_t(n));
    partnerReach.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        std::vector<int>& l = linkable[std::size_t(i)];
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        reach[std::size_t(i)] = l.empty() ? i : std::max(i, l.back());
        int last = i;
        for (int j : partners[std::size_t(i)])
            if (j < n)
                last = std::max(last, j);
        partnerReach[std::size_t(i)] = last;
    }
    tables.resize(std::size_t(n) * std::size_t(per));
    graph.clearPairs();
}

GridMatchStream::~GridMatchStream() = default;

int GridMatchStream::match(int analysed, ThreadPool& pool)
{
    const int n = int(infos.size());
    analysed = std::clamp(analysed, analysedCount, n);
    matcher.prepare(analysedCount, analysed);
    analysedCount = analysed;
    int last = matchedCount;
    while (last < n && partnerReach[std::size_t(last)] < analysedCount)
        ++last;
    matcher.match(matchedCount, last, pool);
    matchedCount = last;
    return matchedCount;
}

void GridMatchStream::countPairsOf(int a)
{
    // As selectPairs walks them: every later image linked to a, in increasing order, into both
    // tables, unless the grid forbids the pair.
    int around[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const bool gridA = MatchGraph::isGridImage(grid, a);
    if (gridA)
        grid->neighbours(a, around);
    for (int b : linkable[std::size_t(a)]) {
        if (b <= a)
            continue;
        const int m = countPairMatches(lists, a, b);
        if (m == 0 || (gridA && !MatchGraph::gridAllows(grid, around, b)))
            continue;
        MatchGraph::enterPartner(&tables[std::size_t(a) * std::size_t(per)], per, b, m);
        MatchGraph::enterPartner(&tables[std::size_t(b) * std::size_t(per)], per, a, m);
    }
}

int GridMatchStream::pair(ThreadPool& pool)
{
    // A pair's count reads both images' final slots; an image's candidates need its table and
    // its partners' complete (making a pair takes it out of the partner's table); an image is
    // read by no later step once every image it is linked with has its candidates made.
    while (countedCount < matchedCount && reach[std::size_t(countedCount)] < matchedCount)
        countPairsOf(countedCount++);
    while (madeCount < countedCount && reach[std::size_t(madeCount)] < countedCount)
        MatchGraph::makeCandidatesOf(madeCount++, infos, lists, tables.data(), per, candidates);
    graph.keepFilteredCandidates(candidates, maxPointsPerPair, fisheye, presets, {}, pool);
    while (doneCount < madeCount && reach[std::size_t(doneCount)] < madeCount)
        ++doneCount;
    return doneCount;
}

void GridMatchStream::finish(ThreadPool& pool)
{
    match(int(infos.size()), pool);
    pair(pool);
    graph.buildComponents();
}

} // namespace norv
