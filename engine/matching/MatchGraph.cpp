#include "engine/matching/MatchGraph.h"

#include "engine/host/HostCallbacks.h"
#include "platform/cformat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv {

int countPairMatches(const std::vector<QMMatching::KeypointList*>& images, int a, int b)
{
    QMMatching::KeypointList& la = *images[std::size_t(a)];
    QMMatching::KeypointList& lb = *images[std::size_t(b)];
    for (auto& k : la.items)
        k->mark = 0;
    for (auto& k : lb.items)
        k->mark = 0;
    int count = 0;
    for (auto& k : la.items)
        for (const QMMatching::MatchSlot& s : k->slots)
            if (s.keypoint && s.imageIndex == b) {
                s.keypoint->mark = 1;
                ++count;
            }
    for (auto& k : lb.items)
        if (!k->mark)
            for (const QMMatching::MatchSlot& s : k->slots)
                if (s.keypoint && s.imageIndex == a)
                    ++count;
    return count;
}

bool hasSpread(const ImagePair& pair)
{
    if (pair.points.empty())
        return false;
    int minXA = pair.sizeA[0], minYA = pair.sizeA[1], maxXA = 0, maxYA = 0;
    int minXB = pair.sizeB[0], minYB = pair.sizeB[1], maxXB = 0, maxYB = 0;
    for (const ControlPoint& c : pair.points) {
        minXA = std::min(minXA, int(c.xA));
        maxXA = std::max(maxXA, int(c.xA));
        minYA = std::min(minYA, int(c.yA));
        maxYA = std::max(maxYA, int(c.yA));
        minXB = std::min(minXB, int(c.xB));
        maxXB = std::max(maxXB, int(c.xB));
        minYB = std::min(minYB, int(c.yB));
        maxYB = std::max(maxYB, int(c.yB));
    }
    const bool smallA = pair.sizeA[0] >= 10 * (maxXA - minXA) && pair.sizeA[1] >= 10 * (maxYA - minYA);
    const bool smallB = pair.sizeB[0] >= 10 * (maxXB - minXB) && pair.sizeB[1] >= 10 * (maxYB - minYB);
    return !(smallA || smallB);
}

namespace {

// A rival spread over the overlap that was taken as the scene is said where the matching happens;
// a choice the matches alone cannot settle is judged once the pairs are placed (consensusDoubt).
void noteConsensus(const ImagePair& pair)
{
    const ImagePair::Consensus& c = pair.consensus;
    if (c.kind == ImagePair::Consensus::spread)
        logPrintfAlways("alignment: the images %d and %d: %d matches spread over %.0f%% of their overlap taken as the "
                        "scene over %d bunched on %.0f%% (a thing that moved between the shots)",
                        pair.imageA + 1, pair.imageB + 1, c.taken, 100.0 * c.takenReach, c.left, 100.0 * c.leftReach);
}

bool hasCircle(const MatchImageInfo& m)
{
    return m.circleCentreX >= 0.0 && m.circleRadius > 0.0;
}

double focalOf(const MatchImageInfo& m)
{
    const double w = m.width;
    if (m.spherical || m.lensType == 3 || m.lensType == 4)
        return w * (180.0 / std::numbers::pi) / m.hfov;
    return 0.5 * w / std::tan(m.hfov * std::numbers::pi / 360.0);
}

double fisheyeFocalOf(const MatchImageInfo& m)
{
    const double w = m.width, h = m.height, r = m.circleRadius;
    const double f180 = h < w ? (w / h) * 180.0 / r : 180.0 / r;
    return w * (180.0 / std::numbers::pi) / f180;
}

std::unique_ptr<QMRegistration::ImageDistortion> circularLens(const MatchImageInfo& m)
{
    auto d = std::make_unique<QMRegistration::ImageDistortion>();
    d->lensMode = 4;
    d->buildRadiusTable(m.width, m.height);
    return d;
}

} // namespace

void MatchGraph::enterPartner(PairPartner* t, int per, int partner, int m)
{
    int lowest = 0;
    for (int e = 1; e < per; ++e)
        if (t[e].matchCount < t[lowest].matchCount)
            lowest = e;
    if (t[lowest].matchCount < m)
        t[lowest] = {partner, m};
}

bool MatchGraph::isGridImage(const PairGridRule* grid, int image)
{
    return grid && grid->imageCount > 0 && grid->neighbours && image >= grid->firstImage &&
           image < grid->firstImage + grid->imageCount;
}

bool MatchGraph::gridAllows(const PairGridRule* grid, const int around[8], int b)
{
    if (!isGridImage(grid, b))
        return true;
    // A reach at or below 0 would exclude every grid pair: it counts as 1.
    const int g = grid->reachFlag ? std::min(std::max(grid->reach, 1), 1) : 1;
    for (int e = 0; e < 8; ++e)
        if (around[e] >= 0 && around[e] <= b && b < around[e] + g)
            return true;
    return false;
}

std::unique_ptr<ImagePair> MatchGraph::makeCandidate(int i, int p, int matchCount,
                                                     const std::vector<MatchImageInfo>& images,
                                                     const std::vector<QMMatching::KeypointList*>& lists)
{
    const MatchImageInfo& mi = images[std::size_t(i)];
    const MatchImageInfo& mp = images[std::size_t(p)];
    double fi = focalOf(mi), fp = focalOf(mp);
    std::unique_ptr<QMRegistration::ImageDistortion> li, lp;
    if (hasCircle(mi) && mp.circleCentreX >= 0.0) {
        fi = fisheyeFocalOf(mi);
        fp = fisheyeFocalOf(mp);
        li = circularLens(mi);
        lp = circularLens(mp);
    }
    auto pair = std::make_unique<ImagePair>();
    const bool iFirst = i < p;
    const MatchImageInfo& ma = iFirst ? mi : mp;
    const MatchImageInfo& mb = iFirst ? mp : mi;
    const int sa[2] = {ma.width, ma.height};
    const int sb[2] = {mb.width, mb.height};
    pair->init(lists, std::min(i, p), std::max(i, p), sa, sb, iFirst ? fi : fp, iFirst ? fp : fi, matchCount,
               iFirst ? li.get() : lp.get(), iFirst ? lp.get() : li.get());
    return pair;
}

void MatchGraph::makeCandidatesOf(int i, const std::vector<MatchImageInfo>& images,
                                  const std::vector<QMMatching::KeypointList*>& lists, PairPartner* table, int per,
                                  std::vector<std::unique_ptr<ImagePair>>& out)
{
    for (int e = 0; e < per; ++e) {
        const PairPartner entry = table[std::size_t(i) * std::size_t(per) + std::size_t(e)];
        const int p = entry.partner;
        if (p == -1)
            continue;
        out.push_back(makeCandidate(i, p, entry.matchCount, images, lists));
        PairPartner* t = &table[std::size_t(p) * std::size_t(per)];
        for (int k = 0; k < per; ++k)
            if (t[k].partner == i)
                t[k].partner = -1;
    }
}

std::vector<std::unique_ptr<ImagePair>> MatchGraph::selectPairs(const std::vector<MatchImageInfo>& images,
                                                                const PairGridRule* grid) const
{
    const int n = int(images.size());
    std::vector<QMMatching::KeypointList*> lists;
    for (const MatchImageInfo& m : images)
        lists.push_back(m.keypoints);
    const int per = std::max(partnersPerImage, 1);
    std::vector<PairPartner> table(std::size_t(n) * std::size_t(per));
    // Every pair's count as countPairMatches gives it, in one pass over the match slots rather
    // than one pass over two images' keypoints for every pair: with spurious matches spread over
    // every image, nearly all pairs are linked, and that was work growing with the square of the
    // images. For a < b the count is the slots of a's keypoints that point into b, plus the slots
    // into a of those keypoints of b that no slot of a points to. `into[a]` lists, for each slot
    // pointing into image a from a later image b, b and the keypoint that holds it.
    std::vector<std::vector<std::pair<int, QMMatching::Keypoint*>>> into(std::size_t(std::max(n, 0)));
    for (int b = 0; b < n; ++b)
        for (const auto& k : lists[std::size_t(b)]->items) {
            k->mark = 0;
            for (const QMMatching::MatchSlot& s : k->slots)
                if (s.keypoint && s.imageIndex >= 0 && s.imageIndex < b)
                    into[std::size_t(s.imageIndex)].emplace_back(b, k.get());
        }
    std::vector<int> counts(std::size_t(std::max(n, 0)), 0);
    std::vector<int> linked;
    for (int a = 0; a + 1 < n; ++a) {
        linked.clear();
        const auto add = [&](int b) {
            if (counts[std::size_t(b)]++ == 0)
                linked.push_back(b);
        };
        for (const auto& k : lists[std::size_t(a)]->items)
            for (const QMMatching::MatchSlot& s : k->slots)
                if (s.keypoint && s.imageIndex > a && s.imageIndex < n) {
                    s.keypoint->mark = 1;
                    add(s.imageIndex);
                }
        for (const auto& [b, k] : into[std::size_t(a)])
            if (!k->mark)
                add(b);
        for (const auto& k : lists[std::size_t(a)]->items)
            for (const QMMatching::MatchSlot& s : k->slots)
                if (s.keypoint)
                    s.keypoint->mark = 0;
        // The table takes the pairs in the order of all pairs; a pair of count 0 never enters it.
        std::sort(linked.begin(), linked.end());
        int around[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        const bool gridA = isGridImage(grid, a);
        if (gridA)
            grid->neighbours(a, around);
        for (const int b : linked) {
            const int m = counts[std::size_t(b)];
            counts[std::size_t(b)] = 0;
            if (gridA && !gridAllows(grid, around, b))
                continue;
            enterPartner(&table[std::size_t(a) * std::size_t(per)], per, b, m);
            enterPartner(&table[std::size_t(b) * std::size_t(per)], per, a, m);
        }
    }
    std::vector<std::unique_ptr<ImagePair>> candidates;
    for (int i = 0; i < n; ++i)
        makeCandidatesOf(i, images, lists, table.data(), per, candidates);
    return candidates;
}

int MatchGraph::matchPairs(const std::vector<MatchImageInfo>& images, const PairGridRule* grid, int maxPointsPerPair,
                           bool fisheye, const AlignmentPresets& presets, QMMatching::MatchProgressRange range,
                           const ProgressFn& progress, ThreadPool& pool)
{
    std::vector<std::unique_ptr<ImagePair>> candidates = selectPairs(images, grid);
    ProgressFn wrapped;
    if (progress && range.divisor > 0)
        wrapped = [&](double f) { progress((range.from + (range.to - range.from) * f) / range.divisor); };
    clearPairs();
    keepFilteredCandidates(candidates, maxPointsPerPair, fisheye, presets, wrapped, pool);
    buildComponents();
    return 1;
}

std::string consensusDoubt(const ImagePair& pair, const std::string& names)
{
    const ImagePair::Consensus& c = pair.consensus;
    if (c.kind != ImagePair::Consensus::unclear) return {};
    if (c.left > 0)
        return platform::formatC("the images %s are tied by %d matches on %.0f%% of their overlap, beside %d on %.0f%% "
                                 "that agree on another turn: which of them is the scene and which moved between the "
                                 "shots the matches cannot tell; check how this pair is placed",
                                 names.c_str(), c.taken, 100.0 * c.takenReach, c.left, 100.0 * c.leftReach);
    return platform::formatC("the images %s are tied by %d matches bunched on %.0f%% of their overlap: they may be a "
                             "thing that moved between the shots; check how this pair is placed",
                             names.c_str(), c.taken, 100.0 * c.takenReach);
}

void MatchGraph::keepFilteredCandidates(std::vector<std::unique_ptr<ImagePair>>& candidates, int maxPointsPerPair,
                                        bool fisheye, const AlignmentPresets& presets, const ProgressFn& progress,
                                        ThreadPool& pool)
{
    // The pairs' filters take time with their matches, and a pair that sees few matches is
    // rejected at once: the most matched pairs go first, so that no long one starts last while
    // the other workers wait.
    std::vector<int> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return candidates[std::size_t(a)]->matches.size() > candidates[std::size_t(b)]->matches.size();
    });
    ThreadPool::parallelFor(
        pool, 0, int(candidates.size()),
        [&](int i) { candidates[std::size_t(order[std::size_t(i)])]->ransacFilter(true, fisheye, presets); },
        LoopSchedule::Indices, progress);
    for (auto& c : candidates) {
        c->insideCount = c->overlapCount;
        // A scene taken over a thing that moved has already shown, as RANSAC's acceptance asks, that
        // it holds a fair share of its overlap's matches less that thing's: the bare scene behind a
        // figure rich in features has few of its own.
        const bool scene = c->consensus.kind == ImagePair::Consensus::spread;
        const bool accepted = scene ? c->pointCount() >= 0.132 * c->insideCount + 3
                                    : c->pointCount() >= 0.22 * c->insideCount + 5;
        if (accepted && hasSpread(*c)) {
            noteConsensus(*c);
            c->initialCount = c->pointCount();
            c->areaFilter(maxPointsPerPair);
            c->matchedPointCount = c->pointCount();
            pairs.push_back(std::move(c));
        }
    }
    candidates.clear();
}

void MatchGraph::buildComponents()
{
    components.clear();
    for (auto& p : pairs)
        p->visited = false;
    // A depth-first walk from image to image over the pairs, each image's pairs in pair order,
    // so the sets hold their pairs in the order the registration starts from. Each image's pairs
    // are listed once, and the walk keeps its own stack: a search of all pairs at every image
    // was quadratic in the pairs, and a recursion as deep as a set of ten thousand views could
    // overflow a worker's stack.
    int imageCount = 0;
    for (const auto& p : pairs)
        imageCount = std::max({imageCount, p->imageA + 1, p->imageB + 1});
    std::vector<std::vector<ImagePair*>> pairsOf(std::size_t(std::max(imageCount, 0)));
    for (auto& p : pairs) {
        if (p->imageA >= 0)
            pairsOf[std::size_t(p->imageA)].push_back(p.get());
        if (p->imageB >= 0 && p->imageB != p->imageA)
            pairsOf[std::size_t(p->imageB)].push_back(p.get());
    }
    struct Step
    {
        int image;
        std::size_t next; // the next of the image's pairs to look at
    };
    std::vector<Step> stack;
    const auto collect = [&](ControlPointSet& set, int image) {
        if (image < 0)
            return;
        stack.push_back({image, 0});
        while (!stack.empty()) {
            Step& top = stack.back();
            const std::vector<ImagePair*>& list = pairsOf[std::size_t(top.image)];
            if (top.next == list.size()) {
                stack.pop_back();
                continue;
            }
            ImagePair* p = list[top.next++];
            if (p->visited)
                continue;
            set.pairs.push_back(p);
            p->visited = true;
            const int other = p->imageA == top.image ? p->imageB : p->imageA;
            if (other >= 0)
                stack.push_back({other, 0});
        }
    };
    std::vector<ControlPointSet> sets;
    for (auto& p : pairs) {
        if (p->visited)
            continue;
        ControlPointSet set;
        set.pairs.push_back(p.get());
        p->visited = true;
        collect(set, p->imageA);
        collect(set, p->imageB);
        sets.push_back(std::move(set));
    }
    if (sets.empty())
        return;
    std::size_t largest = 0;
    for (std::size_t i = 1; i < sets.size(); ++i)
        if (sets[i].pairCount() > sets[largest].pairCount())
            largest = i;
    ControlPointSet kept = std::move(sets[largest]);
    double total = 0.0;
    long long count = 0;
    for (ImagePair* p : kept.pairs) {
        double sum = 0.0;
        for (const ControlPoint& c : p->points)
            sum += c.residual * c.residual;
        p->rmsResidual = p->points.empty() ? 0.0 : std::sqrt(sum / double(p->points.size()));
        total += sum;
        count += p->pointCount();
    }
    kept.rms = count > 0 ? std::sqrt(total / double(count)) : 0.0;
    components.push_back(std::move(kept));
}

void MatchGraph::clearPairs()
{
    components.clear();
    pairs.clear();
}

int MatchGraph::imageCountOf(const ControlPointSet* set)
{
    if (!set)
        return 0;
    std::vector<int> images;
    for (const ImagePair* p : set->pairs) {
        images.push_back(p->imageA);
        images.push_back(p->imageB);
    }
    std::sort(images.begin(), images.end());
    return int(std::unique(images.begin(), images.end()) - images.begin());
}

void MatchGraph::imagesOf(const ControlPointSet* set, int* out, int max)
{
    std::fill(out, out + std::max(max, 0), 0);
    if (!set)
        return;
    std::vector<int> images;
    for (const ImagePair* p : set->pairs) {
        images.push_back(p->imageA);
        images.push_back(p->imageB);
    }
    std::sort(images.begin(), images.end());
    images.erase(std::unique(images.begin(), images.end()), images.end());
    for (int i = 0; i < max && i < int(images.size()); ++i)
        out[i] = images[std::size_t(i)];
}

} // namespace norv
