/*
 * Finds near neighbours of binary descriptors in other images without comparing every pair. build
 * copies the descriptors into one block and sorts each table's pairs; query looks up the probed
 * keys, measures the full Hamming distance of what it finds and keeps the best L.
 * matchBinaryNeighbours builds one index first, and the pool's queries then only read it. The
 * search is approximate: a neighbour that differs by three or more bits in every table's key is
 * missed.
 */
#include "engine/matching/BinaryHashIndex.h"

#include "engine/matching/MatchCandidates.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cstring>

namespace norv::QMMatching {

const std::vector<std::uint32_t>& BinaryHashIndex::probeMasks()
{
    static const std::vector<std::uint32_t> masks = [] {
        std::vector<std::uint32_t> m{0u};
        for (int b1 = keyBits - 1; b1 >= 0; --b1) {
            m.push_back(1u << b1);
            for (int b2 = b1 - 1; b2 >= 0; --b2)
                m.push_back((1u << b1) | (1u << b2));
        }
        return m;
    }();
    return masks;
}

std::uint32_t BinaryHashIndex::keyOf(const std::uint8_t* descriptor, int table)
{
    // (256 - 20) / 12 is 19 in integers, so neighbouring tables share one bit and the last covers
    // bits 209 to 228. Bits 229 to 255 are in no key and count only in the distance.
    const int first = table * ((256 - keyBits) / tableCount);
    std::uint32_t key = 0;
    for (int k = 0; k < keyBits; ++k) {
        const int bit = first + k;
        if (descriptor[bit >> 3] & (1u << (bit & 7)))
            key |= 1u << k;
    }
    return key;
}

void BinaryHashIndex::build(const std::vector<Keypoint*>& keypoints)
{
    points = keypoints;
    block.assign(points.size() * binaryDescriptorBytes, 0);
    // Each keypoint must own a binary descriptor here, although query accepts one without and then
    // leaves its arrays untouched.
    for (std::size_t i = 0; i < points.size(); ++i)
        std::memcpy(block.data() + i * binaryDescriptorBytes, points[i]->binaryDescriptor.get(),
                    binaryDescriptorBytes);
    for (int t = 0; t < tableCount; ++t) {
        Table& table = tables[std::size_t(t)];
        table.used.assign((std::size_t(1) << keyBits) / 64, 0);
        table.entries.clear();
        table.entries.reserve(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::uint32_t key = keyOf(block.data() + i * binaryDescriptorBytes, t);
            table.entries.emplace_back(key, std::int32_t(i));
            table.used[key >> 6] |= std::uint64_t(1) << (key & 63);
        }
        std::sort(table.entries.begin(), table.entries.end());
    }
}

void BinaryHashIndex::query(const Keypoint& k, int maxDistance, int* indices, int* distances, int L) const
{
    if (L <= 0 || !k.binaryDescriptor)
        return;
    int bound = distances[0];
    const std::uint8_t* q = k.binaryDescriptor.get();
    const auto& masks = probeMasks();
    for (int t = 0; t < tableCount; ++t) {
        const Table& table = tables[std::size_t(t)];
        const std::uint32_t key = keyOf(q, t);
        for (std::uint32_t mask : masks) {
            const std::uint32_t probe = key ^ mask;
            // The bitmap spares the binary search for keys that have no entries.
            if (!(table.used[probe >> 6] & (std::uint64_t(1) << (probe & 63))))
                continue;
            // Indices start at 0, so -1 sorts before every entry of this key and the search lands
            // on the first.
            auto it = std::lower_bound(table.entries.begin(), table.entries.end(),
                                       std::pair<std::uint32_t, std::int32_t>(probe, -1));
            for (; it != table.entries.end() && it->first == probe; ++it) {
                const int j = it->second;
                if (points[std::size_t(j)]->imageIndex == k.imageIndex)
                    continue;
                const int h = hammingDistance(q, block.data() + std::size_t(j) * binaryDescriptorBytes);
                if (h > maxDistance || h > bound)
                    continue;
                // The same keypoint can turn up in several tables, so it is looked for before it
                // is entered.
                if (std::find(indices, indices + L, j) != indices + L)
                    continue;
                int worst = 0;
                // On equal distances the last entry wins, so unfilled entries are used from the
                // end: with L = 3, entry 2, then 1, then 0. Until all are filled, bound stays at
                // 257.
                for (int e = 1; e < L; ++e)
                    if (distances[e] >= distances[worst])
                        worst = e;
                if (h >= distances[worst])
                    continue;
                indices[worst] = j;
                distances[worst] = h;
                bound = *std::max_element(distances, distances + L);
            }
        }
    }
}

void matchBinaryNeighbours(int maxDistance, const std::vector<Keypoint*>& keypoints, int slots, ThreadPool& pool)
{
    BinaryHashIndex index;
    index.build(keypoints);
    const int L = slots == 1 ? 2 : slots + 2;
    const int n = int(keypoints.size());
    ThreadPool::parallelFor(
        pool, 0, n,
        [&](int q) {
            Keypoint* k = keypoints[std::size_t(q)];
            std::vector<int> indices(std::size_t(L), -1), distances(std::size_t(L), 257);
            index.query(*k, maxDistance, indices.data(), distances.data(), L);
            for (int e = 0; e < L; ++e) {
                // query admits a distance equal to maxDistance and this test drops it: with a
                // limit of 64, a neighbour at 64 can hold an entry but is not offered.
                if (indices[std::size_t(e)] < 0 || distances[std::size_t(e)] >= maxDistance)
                    continue;
                Keypoint* p = keypoints[std::size_t(indices[std::size_t(e)])];
                if (p->imageIndex != k->imageIndex)
                    insertMatchCandidate(p, double(distances[std::size_t(e)]), k->slots.data(), matchSlotCount);
            }
        },
        LoopSchedule::Chunks);
}

} // namespace norv::QMMatching
