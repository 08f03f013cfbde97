/*
 * Turns a growing run of analysed images into matched, counted and filtered image pairs, and
 * finally puts those pairs in the order of the table entries they came from. Calls of match queue
 * freshly matched images in newlyMatched; pair consumes that queue and drives each image by
 * counters that fall to zero: uncounted opens its partner table, undecided lets it be released.
 * The per-link vectors share the index that linkIndex finds in the sorted linkable lists. finish
 * runs both steps a last time and closes the stream.
 */
#include "engine/matching/GridMatchStream.h"

#include <algorithm>
#include <unordered_map>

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

// Links are made symmetric here: if image 2 names 5 as partner, 5 gets 2 in its list even when it
// does not name it back. The matcher is built from the members, not the arguments, so lists,
// partners and noRegions have to stay declared before it.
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
    partnerReach.resize(std::size_t(n));
    linkCounts.resize(std::size_t(n));
    decided.resize(std::size_t(n));
    uncounted.resize(std::size_t(n));
    undecided.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        std::vector<int>& l = linkable[std::size_t(i)];
        // The binary search in linkIndex needs sorted lists, and a partner named from both sides
        // must be one link, or the pair would be counted twice.
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        linkCounts[std::size_t(i)].assign(l.size(), -1);
        decided[std::size_t(i)].assign(l.size(), 0);
        uncounted[std::size_t(i)] = undecided[std::size_t(i)] = int(l.size());
        // With partners 2 and 9, image 3 reaches to 9 and is matched once ten images are analysed.
        int last = i;
        for (int j : partners[std::size_t(i)])
            if (j < n)
                last = std::max(last, j);
        partnerReach[std::size_t(i)] = last;
    }
    matched.assign(std::size_t(n), 0);
    tableFilled.assign(std::size_t(n), 0);
    given.assign(std::size_t(n), 0);
    tables.resize(std::size_t(n) * std::size_t(per));
    graph.clearPairs();
}

GridMatchStream::~GridMatchStream() = default;

// other must be linked to image: lower_bound does not check, and would give another image's slot
// or one past the end.
int GridMatchStream::linkIndex(int image, int other) const
{
    const std::vector<int>& l = linkable[std::size_t(image)];
    return int(std::lower_bound(l.begin(), l.end(), other) - l.begin());
}

void GridMatchStream::match(int analysed, ThreadPool& pool)
{
    const int n = int(infos.size());
    analysed = std::clamp(analysed, analysedCount, n);
    matcher.prepare(analysedCount, analysed);
    for (int i = analysedCount; i < analysed; ++i)
        waiting.push_back(i);
    // Has to be raised before the queue is searched, as the test below compares against it.
    analysedCount = analysed;
    std::vector<int> ready;
    std::erase_if(waiting, [&](int i) {
        if (partnerReach[std::size_t(i)] >= analysedCount)
            return false;
        ready.push_back(i);
        return true;
    });
    matcher.match(ready, pool);
    for (int i : ready)
        matched[std::size_t(i)] = 1;
    // Added to, not replaced: several calls of match may come before the next pair.
    newlyMatched.insert(newlyMatched.end(), ready.begin(), ready.end());
}

void GridMatchStream::count(int a, int b)
{
    // As selectPairs enters them: a pair the grid forbids (judged from the lower image) or
    // without links stays out of both tables.
    if (a > b)
        std::swap(a, b);
    int m = countPairMatches(lists, a, b);
    if (m > 0 && MatchGraph::isGridImage(grid, a)) {
        int around[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        grid->neighbours(a, around);
        if (!MatchGraph::gridAllows(grid, around, b))
            m = 0;
    }
    // A forbidden pair is stored as 0, not left at -1: its link is closed, yet fillTable passes
    // over it.
    linkCounts[std::size_t(a)][std::size_t(linkIndex(a, b))] = m;
    linkCounts[std::size_t(b)][std::size_t(linkIndex(b, a))] = m;
    --uncounted[std::size_t(a)];
    --uncounted[std::size_t(b)];
}

void GridMatchStream::fillTable(int image)
{
    // In increasing order of the partners, as the walk over all pairs enters them.
    PairPartner* table = &tables[std::size_t(image) * std::size_t(per)];
    const std::vector<int>& l = linkable[std::size_t(image)];
    for (std::size_t k = 0; k < l.size(); ++k)
        if (linkCounts[std::size_t(image)][k] > 0)
            MatchGraph::enterPartner(table, per, l[k], linkCounts[std::size_t(image)][k]);
    tableFilled[std::size_t(image)] = 1;
}

// Needs both tables filled. A pair found in neither makes no candidate but is still marked as
// decided, otherwise its images would never be released.
void GridMatchStream::decide(int a, int b)
{
    if (a > b)
        std::swap(a, b);
    // selectPairs makes the pair at a's turn when a's table holds b (and takes a out of b's), else
    // at b's turn when b's table holds a.
    const auto entryOf = [&](int image, int partner) {
        const PairPartner* t = &tables[std::size_t(image) * std::size_t(per)];
        for (int e = 0; e < per; ++e)
            if (t[e].partner == partner)
                return e;
        return -1;
    };
    int from = a, to = b, e = entryOf(a, b);
    if (e < 0) {
        from = b;
        to = a;
        e = entryOf(b, a);
    }
    if (e >= 0) {
        const PairPartner& entry = tables[std::size_t(from) * std::size_t(per) + std::size_t(e)];
        candidates.push_back(MatchGraph::makeCandidate(from, to, entry.matchCount, infos, lists));
        // With per 6, entry 2 of image 4 gets place 26, behind image 3's places 18 to 23.
        places.emplace_back(candidates.back().get(), (long long)from * per + e);
    }
    decided[std::size_t(a)][std::size_t(linkIndex(a, b))] = 1;
    decided[std::size_t(b)][std::size_t(linkIndex(b, a))] = 1;
    --undecided[std::size_t(a)];
    --undecided[std::size_t(b)];
}

// The loops run as stages over the whole batch, counts, then tables, then decisions, because each
// needs the state the former leaves. Release comes last, after the filter has run on the
// candidates.
void GridMatchStream::pair(ThreadPool& pool, std::vector<int>& released)
{
    std::vector<int> filled;
    const auto fillWhenCounted = [&](int image) {
        if (!tableFilled[std::size_t(image)] && uncounted[std::size_t(image)] == 0) {
            fillTable(image);
            filled.push_back(image);
        }
    };
    // When both images of a pair are new, the first counts it and the second finds its slot
    // filled.
    for (int m : newlyMatched) {
        const std::vector<int>& l = linkable[std::size_t(m)];
        for (std::size_t k = 0; k < l.size(); ++k)
            if (matched[std::size_t(l[k])] && linkCounts[std::size_t(m)][k] < 0)
                count(m, l[k]);
    }
    for (int m : newlyMatched) {
        fillWhenCounted(m);
        for (int j : linkable[std::size_t(m)])
            fillWhenCounted(j);
    }
    // A pair becomes decidable when the later of its two tables fills, so looking at the tables
    // filled in this call is enough.
    for (int t : filled) {
        const std::vector<int>& l = linkable[std::size_t(t)];
        for (std::size_t k = 0; k < l.size(); ++k)
            if (tableFilled[std::size_t(l[k])] && !decided[std::size_t(t)][k])
                decide(t, l[k]);
    }
    // The pairs kept take their places along; a rejected one's address may come again.
    const std::unordered_map<const ImagePair*, long long> placeOf(places.begin(), places.end());
    places.clear();
    const std::size_t kept = graph.pairs.size();
    graph.keepFilteredCandidates(candidates, maxPointsPerPair, fisheye, presets, {}, pool);
    // pairPlaces runs parallel to graph.pairs. This relies on the filter appending behind the
    // earlier pairs and keeping the candidate objects themselves; at throws for a pair that was no
    // candidate.
    for (std::size_t p = kept; p < graph.pairs.size(); ++p)
        pairPlaces.push_back(placeOf.at(graph.pairs[p].get()));
    // An image is read until it is matched and every pair of it decided.
    const auto giveUp = [&](int image) {
        if (!given[std::size_t(image)] && matched[std::size_t(image)] && undecided[std::size_t(image)] == 0) {
            given[std::size_t(image)] = 1;
            released.push_back(image);
        }
    };
    for (int m : newlyMatched)
        giveUp(m);
    for (int t : filled) {
        giveUp(t);
        for (int j : linkable[std::size_t(t)])
            giveUp(j);
    }
    newlyMatched.clear();
}

void GridMatchStream::finish(ThreadPool& pool, std::vector<int>& released)
{
    match(int(infos.size()), pool);
    pair(pool, released);
    // Each pair where the walk over all images would have made it.
    std::vector<std::size_t> order(graph.pairs.size());
    for (std::size_t p = 0; p < order.size(); ++p)
        order[p] = p;
    // Places are distinct, as a table entry holds one partner and a pair is decided once, so the
    // unstable sort has one possible result.
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return pairPlaces[x] < pairPlaces[y]; });
    std::vector<std::unique_ptr<ImagePair>> sorted;
    sorted.reserve(order.size());
    for (std::size_t p : order)
        sorted.push_back(std::move(graph.pairs[p]));
    graph.pairs = std::move(sorted);
    pairPlaces.clear();
    graph.buildComponents();
}

} // namespace norv
