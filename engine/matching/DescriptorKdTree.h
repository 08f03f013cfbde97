#pragma once

#include "engine/matching/Keypoint.h"

#include <cstdint>
#include <vector>

namespace norv {
class ThreadPool;
}

namespace norv::QMMatching {

// A randomised kd-tree over 64-float descriptors: dimensions ranked by variance, each node split
// at the median (found by a quickselect whose pivots the per-thread generator draws, reseeded
// per node so the tree depends only on its keypoints), searched best-bin-first within a budget
// of leaf checks. Does not own the keypoints.
class DescriptorKdTree
{
public:
    // matchMaxRatio widens the search radius: a branch is worth visiting while it can still hold
    // a keypoint that would change the ratio test.
    explicit DescriptorKdTree(double matchMaxRatio) : maxRatio(matchMaxRatio) {}

    // Builds over the keypoints (reordered in place); every keypoint needs a descriptor. With a
    // pool, subtrees build on its workers: the same tree as without.
    void build(std::vector<Keypoint*>& keypoints, ThreadPool* pool = nullptr);
    // Offers the query's near neighbours in other images than queryImage to the n candidates.
    void search(const Keypoint& query, MatchSlot* candidates, int n, int queryImage, double radiusLimit,
                int checks) const;

    // An inner node; leaves have none, so the block holds only what the search walks. 8 bytes:
    // eight to a cache line, since the node loads of the descent are what the search waits on.
    // The split is a descriptor value, which a float holds exactly. The tree always splits n
    // keypoints into n/2 and the rest, so its shape follows from n alone and children need no
    // indices of their own (see childrenOf); the dimension follows from the depth.
    struct Node
    {
        float split = 0.0f;
        // Low two bits: 0 with both children inner nodes, value = the left half's size m (the
        // left child follows its parent, the right one m places on); 1 with three keypoints,
        // value = the left leaf's row (the right child follows its parent); 2 with two
        // keypoints, value = the left leaf's row (the right leaf the row after it). 30 bits of
        // value: a billion keypoints, whose descriptors alone would need 256 GB.
        std::uint32_t shape = 0;
    };
    // Children as a node index, or ~row for a leaf.
    static void childrenOf(const Node& node, int index, int& left, int& right)
    {
        const int value = int(node.shape >> 2);
        switch (node.shape & 3u) {
        case 0:
            left = index + 1;
            right = index + value;
            return;
        case 1:
            left = ~value;
            right = index + 1;
            return;
        default:
            left = ~value;
            right = ~(value + 1);
            return;
        }
    }
    // Null while the tree is empty or a single leaf (row 0).
    const Node* root() const { return nodes.empty() ? nullptr : &nodes[0]; }
    const Keypoint* leafKeypoint(int leaf) const { return leaves[std::size_t(leaf)].keypoint; }
    const std::vector<int>& dimensionRanking() const { return ranking; }

private:
    void splitNode(Keypoint** items, int first, int n, int depth, int index, std::vector<Keypoint*>& scratch);
    void buildNode(Keypoint** items, int first, int n, int depth, int index, std::vector<Keypoint*>& scratch);
    // Returns whether the candidates changed.
    bool offer(int leaf, const float* query, MatchSlot* candidates, int n, int queryImage) const;

    double maxRatio;
    std::vector<int> ranking;
    // Inner nodes in one block, the root first, each left child right after its parent; the
    // leaves' descriptors and images copied in leaf order so the search reads them without
    // following pointers. A leaf's image and keypoint share one record: one cache miss, not two.
    struct Leaf
    {
        Keypoint* keypoint;
        int image;
    };
    std::vector<Node> nodes;
    std::vector<float> leafDescriptors;
    std::vector<Leaf> leaves;
};

} // namespace norv::QMMatching
