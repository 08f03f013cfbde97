#include "engine/matching/DescriptorKdTree.h"

#include "engine/matching/EngineRandom.h"
#include "engine/matching/MatchCandidates.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <immintrin.h>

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

void DescriptorKdTree::build(std::vector<Keypoint*>& keypoints, ThreadPool* pool)
{
    nodes.clear();
    leafDescriptors.clear();
    leaves.clear();
    const int n = int(keypoints.size());
    // Each dimension's sums run over the keypoints in order, as a loop per dimension would add
    // them; walking each descriptor once for all dimensions reads it from memory once, not 128
    // times.
    std::vector<double> mean(floatDescriptorLength, 0.0), var(floatDescriptorLength, 0.0);
    for (Keypoint* k : keypoints)
        for (int d = 0; d < floatDescriptorLength; ++d)
            mean[std::size_t(d)] += k->descriptor[d];
    for (double& m : mean)
        m = n > 0 ? m / n : 0.0;
    for (Keypoint* k : keypoints)
        for (int d = 0; d < floatDescriptorLength; ++d) {
            const double t = k->descriptor[d] - mean[std::size_t(d)];
            var[std::size_t(d)] += t * t;
        }
    std::vector<std::pair<double, int>> variance(floatDescriptorLength);
    for (int d = 0; d < floatDescriptorLength; ++d)
        variance[std::size_t(d)] = {n > 0 ? var[std::size_t(d)] / n : 0.0, d};
    // Equal variances keep the lower dimension first.
    std::stable_sort(variance.begin(), variance.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    ranking.clear();
    for (const auto& v : variance)
        ranking.push_back(v.second);
    if (n == 0)
        return;
    nodes.assign(std::size_t(n - 1), Node{});
    // A node's split depends only on its own keypoints (the generator is seeded per node), and
    // its place in the block only on n: subtrees build alike on any thread in any order. The
    // first levels split one node per task, then each task builds a whole subtree.
    struct Pending
    {
        int first, n, depth, index;
    };
    std::vector<Pending> level{{0, n, 0, 0}};
    Keypoint** items = keypoints.data();
    const int wide = pool ? 4 * pool->threadCount() : 1;
    while (!level.empty() && int(level.size()) < wide) {
        const auto split = [&](int i) {
            const Pending& p = level[std::size_t(i)];
            std::vector<Keypoint*> scratch;
            scratch.reserve(std::size_t(p.n));
            splitNode(items, p.first, p.n, p.depth, p.index, scratch);
        };
        if (level.size() > 1)
            ThreadPool::parallelFor(*pool, 0, int(level.size()), split, LoopSchedule::Indices);
        else
            split(0);
        std::vector<Pending> next;
        for (const Pending& p : level) {
            const int m = p.n / 2;
            if (m >= 2)
                next.push_back({p.first, m, p.depth + 1, p.index + 1});
            if (p.n - m >= 2)
                next.push_back({p.first + m, p.n - m, p.depth + 1, p.index + m});
        }
        level = std::move(next);
    }
    const auto subtree = [&](int i) {
        const Pending& p = level[std::size_t(i)];
        std::vector<Keypoint*> scratch;
        scratch.reserve(std::size_t(p.n));
        buildNode(items, p.first, p.n, p.depth, p.index, scratch);
    };
    if (pool && level.size() > 1)
        ThreadPool::parallelFor(*pool, 0, int(level.size()), subtree, LoopSchedule::Indices);
    else
        for (int i = 0; i < int(level.size()); ++i)
            subtree(i);
    // Every keypoint is one leaf, in array order.
    leafDescriptors.resize(std::size_t(n) * floatDescriptorLength);
    for (int i = 0; i < n; ++i) {
        std::copy(keypoints[std::size_t(i)]->descriptor.get(),
                  keypoints[std::size_t(i)]->descriptor.get() + floatDescriptorLength,
                  leafDescriptors.begin() + std::ptrdiff_t(i) * floatDescriptorLength);
        leaves.push_back({keypoints[std::size_t(i)], keypoints[std::size_t(i)]->imageIndex});
    }
}

void DescriptorKdTree::splitNode(Keypoint** items, int first, int n, int depth, int index,
                                 std::vector<Keypoint*>& scratch)
{
    const int dimension = ranking[std::size_t(depth % floatDescriptorLength)];
    engineSrand(std::uint32_t(n + dimension + 12345678));
    const int m = n / 2;
    quickSelect(items + first, 0, n - 1, m, dimension, scratch);
    nodes[std::size_t(index)].split = items[first + m]->descriptor[dimension];
    const std::uint32_t kind = n >= 4 ? 0u : n == 3 ? 1u : 2u;
    const std::uint32_t value = std::uint32_t(n >= 4 ? m : first);
    nodes[std::size_t(index)].shape = value << 2 | kind;
}

void DescriptorKdTree::buildNode(Keypoint** items, int first, int n, int depth, int index,
                                 std::vector<Keypoint*>& scratch)
{
    if (n == 1)
        return;
    splitNode(items, first, n, depth, index, scratch);
    // The left subtree's n/2 keypoints take n/2 - 1 inner nodes right after this one.
    const int m = n / 2;
    buildNode(items, first, m, depth + 1, index + 1, scratch);
    buildNode(items, first + m, n - m, depth + 1, index + m, scratch);
}

namespace {

// The distance from which offering a keypoint of image cImage to the list changes nothing (see
// insertMatchCandidate): infinite while a slot is free or the image's entry has no ratio yet.
double uselessFrom(const Keypoint* c, int cImage, const MatchSlot* list, int n)
{
    double bound = 0.0;
    for (int i = 0; i < n; ++i) {
        const MatchSlot& e = list[i];
        if (e.keypoint == c)
            return 0.0;
        if (e.empty())
            return HUGE_VAL;
        if (e.imageIndex == cImage)
            return e.ratio > 0.0 ? std::max(e.distance, e.distance / e.ratio) : HUGE_VAL;
        bound = std::max(bound, e.distance);
    }
    return bound;
}

// The squared distance in eight running lane sums, combined in a fixed order: the same bits as
// descriptorDistance squared. Lane sums only grow (every term is a square), so a combined
// partial sum above limit means the whole one is too: the scan stops at each quarter that can
// already decide, returning a value above limit. Most far leaves end after a quarter or a half.
[[gnu::always_inline]] inline float laneSquaredDistance(const float* query, const float* d, double limit)
{
    float acc[8] = {};
    const auto combined = [&acc] {
        return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    };
    for (int quarter = 0; quarter < 4; ++quarter) {
        for (int i = quarter * 16; i < quarter * 16 + 16; i += 8)
            for (int j = 0; j < 8; ++j) {
                const float t = query[i + j] - d[i + j];
                acc[j] += t * t;
            }
        if (quarter < 3 && double(combined()) > limit)
            return combined();
    }
    return combined();
}

// The same lanes eight to a vector. Separate multiplies and adds (AVX alone has no fused ones)
// in the same order per lane, and the same pairing of lanes at the end: the same bits.
__attribute__((target("avx"))) inline float combinedAvx(__m256 acc)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 t = _mm_hadd_ps(s, s); // (a0+a4)+(a1+a5), (a2+a6)+(a3+a7)
    return _mm_cvtss_f32(_mm_hadd_ps(t, t));
}

__attribute__((target("avx"))) float laneSquaredDistanceAvx(const float* query, const float* d, double limit)
{
    __m256 acc = _mm256_setzero_ps();
    for (int quarter = 0; quarter < 4; ++quarter) {
        for (int i = quarter * 16; i < quarter * 16 + 16; i += 8) {
            const __m256 t = _mm256_sub_ps(_mm256_loadu_ps(query + i), _mm256_loadu_ps(d + i));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(t, t));
        }
        if (quarter < 3 && double(combinedAvx(acc)) > limit)
            return combinedAvx(acc);
    }
    return combinedAvx(acc);
}

const bool distanceAvx = __builtin_cpu_supports("avx");

} // namespace

bool DescriptorKdTree::offer(int leaf, const float* query, MatchSlot* candidates, int n, int queryImage) const
{
    const Leaf& record = leaves[std::size_t(leaf)];
    const int image = record.image;
    if (image == queryImage)
        return false;
    Keypoint* k = record.keypoint;
    const float* d = leafDescriptors.data() + std::size_t(leaf) * floatDescriptorLength;
    // A distance beyond the bound changes nothing; the margin covers the rounding between a
    // partial float sum and the double bound.
    const double bound = uselessFrom(k, image, candidates, n);
    if (bound == 0.0)
        return false;
    const double limit = bound * bound * (1.0 + 1e-5);
    const float squared =
        distanceAvx ? laneSquaredDistanceAvx(query, d, limit) : laneSquaredDistance(query, d, limit);
    if (double(squared) > limit)
        return false;
    return insertMatchCandidate(k, image, double(std::sqrt(squared)), candidates, n);
}

void DescriptorKdTree::search(const Keypoint& query, MatchSlot* candidates, int n, int queryImage,
                              double radiusLimit, int checks) const
{
    if (leaves.empty() || !query.descriptor)
        return;
    const float* q = query.descriptor.get();
    if (nodes.empty()) {
        offer(0, q, candidates, n, queryImage);
        return;
    }
    // A queue entry. Priorities are never negative (distances to a split), and such doubles
    // order as their bit patterns do, so the key compares as an integer; among equal keys the
    // entry queued first comes first. That order is total, so this four-way heap takes the
    // entries in exactly the order any other heap would: fewer levels than a binary heap and
    // integer compares.
    struct Entry
    {
        std::uint64_t key;
        // The push's order above the node's depth (6 bits): orders are unique, so this compares
        // as the order alone. A search pushes at most a few entries per check, far below 2^26.
        std::uint32_t sequence;
        int node;
    };
    const auto before = [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.sequence < b.sequence;
    };
    // The queue's room is kept per thread, and its size and start are kept here rather than in the
    // vector, where every push and pop would store and reload them: the queue's work is a few
    // compares per entry, and those loads were a good part of it.
    thread_local std::vector<Entry> storage;
    const std::size_t room = std::size_t(std::max(checks, 16)) * 4;
    if (storage.size() < room)
        storage.resize(room);
    Entry* heap = storage.data();
    std::size_t count = 0;
    const auto push = [&](double priority, std::uint32_t order, int node, int depth) __attribute__((always_inline)) {
        const Entry e{std::bit_cast<std::uint64_t>(priority), order << 6 | std::uint32_t(depth), node};
        if (count == storage.size()) [[unlikely]] {
            storage.resize(2 * storage.size());
            heap = storage.data();
        }
        std::size_t i = count++;
        while (i > 0) {
            const std::size_t parent = (i - 1) / 4;
            if (!before(e, heap[parent]))
                break;
            heap[i] = heap[parent];
            i = parent;
        }
        heap[i] = e;
    };
    const auto pop = [&]() {
        const Entry last = heap[--count];
        const std::size_t size = count;
        if (size > 0) {
            std::size_t i = 0;
            for (;;) {
                const std::size_t first = 4 * i + 1;
                if (first >= size)
                    break;
                std::size_t best = first;
                const std::size_t end = std::min(first + 4, size);
                for (std::size_t c = first + 1; c < end; ++c)
                    if (before(heap[c], heap[best]))
                        best = c;
                if (!before(heap[best], last))
                    break;
                heap[i] = heap[best];
                i = best;
            }
            heap[i] = last;
        }
    };
    const int* rank = ranking.data();
    const auto dimensionAt = [rank](int depth) { return rank[depth % floatDescriptorLength]; };
    // One descent from a queued node to its leaf, with every branch passed by: the gap to its
    // split and whether a gap equal to the radius still counts (the side the query lies beyond).
    // The path depends only on the query, so it is walked once, while the queue's front waits
    // for the leaf before it to be offered; the radius decides the pushes only afterwards.
    struct Step
    {
        double gap;
        int other;
        int inclusive;
    };
    struct Path
    {
        Step steps[64];
        int length = 0;
        int leaf = 0;
        int depth = 0;
    };
    const auto walk = [&](int code, int depth, Path& path) {
        path.depth = depth;
        int length = 0;
        while (code >= 0) {
            const Node& node = nodes[std::size_t(code)];
            int left = 0, right = 0;
            childrenOf(node, code, left, right);
            const double s = double(node.split);
            const double v = q[dimensionAt(depth++)];
            if (s < v) {
                path.steps[length++] = {v - s, left, 1};
                code = right;
            } else {
                path.steps[length++] = {std::fabs(v - s), right, 0};
                code = left;
            }
        }
        path.length = length;
        path.leaf = ~code;
    };
    const auto worstDistance = [&] {
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, candidates[i].empty() ? 1000000.0 : candidates[i].distance);
        return worst;
    };
    std::uint32_t sequence = 0;
    push(std::fabs(double(q[dimensionAt(0)]) - double(nodes[0].split)), sequence++, 0, 0);
    Path paths[2];
    int current = 0;
    walk(0, 0, paths[0]);
    double worst = worstDistance();
    int checked = 0;
    while (count > 0) {
        pop();
        const Path& path = paths[current];
        const double radius = std::min(worst / maxRatio, radiusLimit);
        for (int i = 0; i < path.length; ++i) {
            const Step& step = path.steps[i];
            if (step.inclusive ? step.gap <= radius : step.gap < radius)
                push(step.gap, sequence++, step.other, path.depth + i + 1);
        }
        // Offering never queues, so the queue's front is now the entry taken next: walk its
        // path now (the nodes' loads overlap this leaf's offer) and start reading its leaf.
        if (count > 0) {
            Path& next = paths[current ^ 1];
            walk(heap[0].node, int(heap[0].sequence & 63u), next);
            const char* row =
                reinterpret_cast<const char*>(leafDescriptors.data() + std::size_t(next.leaf) * floatDescriptorLength);
            for (int line = 0; line < int(floatDescriptorLength * sizeof(float)); line += 64)
                __builtin_prefetch(row + line);
            __builtin_prefetch(&leaves[std::size_t(next.leaf)]);
        }
        // The radius follows the farthest candidate, which moves only when the list changes.
        if (offer(path.leaf, q, candidates, n, queryImage))
            worst = worstDistance();
        current ^= 1;
        if (++checked >= checks)
            return;
    }
}

} // namespace norv::QMMatching
