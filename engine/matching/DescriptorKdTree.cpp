#include "engine/matching/DescriptorKdTree.h"

#include "engine/matching/EngineRandom.h"
#include "engine/matching/MatchCandidates.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace norv::QMMatching {

namespace {

// Stable partition around a drawn pivot: smaller values, the pivot, the rest, each in range
// order. Returns the pivot's position relative to lo.
int partitionByPivot(Keypoint** items, int lo, int hi, int dim, std::vector<Keypoint*>& scratch)
{
    const int length = hi - lo + 1;
    const int pivotIndex = lo + engineRand() % length;
    Keypoint* pivot = items[pivotIndex];
    const float v = pivot->descriptor[dim];
    scratch.clear();
    for (int i = lo; i <= hi; ++i)
        if (i != pivotIndex && items[i]->descriptor[dim] < v)
            scratch.push_back(items[i]);
    const int before = int(scratch.size());
    scratch.push_back(pivot);
    for (int i = lo; i <= hi; ++i)
        if (i != pivotIndex && !(items[i]->descriptor[dim] < v))
            scratch.push_back(items[i]);
    std::copy(scratch.begin(), scratch.end(), items + lo);
    return before;
}

void quickSelect(Keypoint** items, int lo, int hi, int k, int dim, std::vector<Keypoint*>& scratch)
{
    while (lo != hi) {
        const int p = partitionByPivot(items, lo, hi, dim, scratch);
        if (k == p)
            return;
        if (k < p) {
            hi = lo + p - 1;
        } else {
            lo = lo + p + 1;
            k = k - p - 1;
        }
    }
}

} // namespace

void DescriptorKdTree::build(std::vector<Keypoint*>& keypoints)
{
    rootNode.reset();
    const int n = int(keypoints.size());
    std::vector<std::pair<double, int>> variance(floatDescriptorLength);
    for (int d = 0; d < floatDescriptorLength; ++d) {
        double mean = 0.0;
        for (Keypoint* k : keypoints)
            mean += k->descriptor[d];
        mean = n > 0 ? mean / n : 0.0;
        double var = 0.0;
        for (Keypoint* k : keypoints)
            var += (k->descriptor[d] - mean) * (k->descriptor[d] - mean);
        variance[std::size_t(d)] = {n > 0 ? var / n : 0.0, d};
    }
    // Equal variances keep the lower dimension first.
    std::stable_sort(variance.begin(), variance.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    ranking.clear();
    for (const auto& v : variance)
        ranking.push_back(v.second);
    scratch.reserve(keypoints.size());
    rootNode = buildNode(keypoints.data(), n, 0);
    scratch = {};
}

std::unique_ptr<DescriptorKdTree::Node> DescriptorKdTree::buildNode(Keypoint** items, int n, int depth)
{
    if (n <= 0)
        return nullptr;
    auto node = std::make_unique<Node>();
    node->dimension = ranking[std::size_t(depth % floatDescriptorLength)];
    if (n == 1) {
        node->keypoint = items[0];
        return node;
    }
    engineSrand(std::uint32_t(n + node->dimension + 12345678));
    const int m = n / 2;
    quickSelect(items, 0, n - 1, m, node->dimension, scratch);
    node->split = items[m]->descriptor[node->dimension];
    node->left = buildNode(items, m, depth + 1);
    node->right = buildNode(items + m, n - m, depth + 1);
    return node;
}

void DescriptorKdTree::offer(Keypoint* k, const Keypoint& query, MatchSlot* candidates, int n, int queryImage) const
{
    if (k->imageIndex == queryImage)
        return;
    insertMatchCandidate(k, double(descriptorDistance(query.descriptor.get(), k->descriptor.get())), candidates, n);
}

void DescriptorKdTree::search(const Keypoint& query, MatchSlot* candidates, int n, int queryImage,
                              double radiusLimit, int checks) const
{
    const Node* r = rootNode.get();
    if (!r || !query.descriptor)
        return;
    if (r->keypoint) {
        offer(r->keypoint, query, candidates, n, queryImage);
        return;
    }
    const float* q = query.descriptor.get();
    struct Entry
    {
        double priority;
        long sequence;
        const Node* node;
    };
    // Smallest priority first; among equal ones the entry queued first.
    auto later = [](const Entry& a, const Entry& b) {
        return a.priority != b.priority ? a.priority > b.priority : a.sequence > b.sequence;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
    long sequence = 0;
    queue.push({std::fabs(double(q[r->dimension]) - r->split), sequence++, r});
    int checked = 0;
    while (!queue.empty()) {
        const Node* node = queue.top().node;
        queue.pop();
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, candidates[i].empty() ? 1000000.0 : candidates[i].distance);
        const double radius = std::min(worst / maxRatio, radiusLimit);
        while (!node->keypoint) {
            const double s = node->split;
            const double v = q[node->dimension];
            if (s < v) {
                if (v - s <= radius && node->left)
                    queue.push({v - s, sequence++, node->left.get()});
                node = node->right.get();
            } else {
                if (s - v < radius && node->right)
                    queue.push({std::fabs(v - s), sequence++, node->right.get()});
                node = node->left.get();
            }
        }
        offer(node->keypoint, query, candidates, n, queryImage);
        if (++checked >= checks)
            return;
    }
}

} // namespace norv::QMMatching
