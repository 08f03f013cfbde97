#pragma once

#include "engine/matching/Keypoint.h"
#include "engine/parallel/ThreadPool.h"

#include <array>
#include <cstdint>
#include <vector>

namespace norv::QMMatching {

// Multi-probe locality-sensitive hashing of 256-bit descriptors: 12 tables, each keyed by a run
// of 20 descriptor bits, probed with the query's key and every key one or two bits away.
class BinaryHashIndex
{
public:
    static constexpr int tableCount = 12;
    static constexpr int keyBits = 20;

    // The 211 probe masks: 0, then every one-bit and two-bit mask from the high bits down.
    static const std::vector<std::uint32_t>& probeMasks();
    // The key of a descriptor in table t: descriptor bits 19t .. 19t + 19, lowest first.
    static std::uint32_t keyOf(const std::uint8_t* descriptor, int table);

    // Over keypoints with binary descriptors; the pointers must outlive the index.
    void build(const std::vector<Keypoint*>& keypoints);
    // Up to L nearest keypoints of other images than k's within maxDistance, each entered once;
    // the caller sets every index to -1 and every distance to 257. An entry is replaced only by a
    // closer keypoint, the farthest (last of equal) first.
    void query(const Keypoint& k, int maxDistance, int* indices, int* distances, int L) const;

private:
    struct Table
    {
        std::vector<std::uint64_t> used;                        // 2^20 bits: keys that have a list
        std::vector<std::pair<std::uint32_t, std::int32_t>> entries; // (key, index), key then index order
    };
    std::vector<Keypoint*> points;
    std::vector<std::uint8_t> block; // 32 bytes per keypoint, in array order
    std::array<Table, tableCount> tables;
};

// Binary path of pair matching: each query's up to L = slots + 2 neighbours in other images
// below maxDistance are offered to its own four match slots. Queries run on the pool; each
// writes only its own slots.
void matchBinaryNeighbours(int maxDistance, const std::vector<Keypoint*>& keypoints, int slots,
                           ThreadPool& pool = poolMain);

} // namespace norv::QMMatching
