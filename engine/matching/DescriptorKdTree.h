#pragma once

#include "engine/matching/Keypoint.h"

#include <vector>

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

    // Builds over the keypoints (reordered in place); every keypoint needs a descriptor.
    void build(std::vector<Keypoint*>& keypoints);
    // Offers the query's near neighbours in other images than queryImage to the n candidates.
    void search(const Keypoint& query, MatchSlot* candidates, int n, int queryImage, double radiusLimit,
                int checks) const;

    // An inner node; leaves have none (a child names a leaf by ~row, its row in the descriptor
    // block), so the block holds only what the search walks. 16 bytes: four to a cache line,
    // none split across two. The split is a descriptor value, which a float holds exactly.
    struct Node
    {
        float split = 0.0f;
        int dimension = 0;
        int left = -1; // children: a node index, or ~row for a leaf
        int right = -1;
    };
    // Null while the tree is empty or a single leaf (row 0).
    const Node* root() const { return nodes.empty() ? nullptr : &nodes[0]; }
    const Keypoint* leafKeypoint(int leaf) const { return leaves[std::size_t(leaf)].keypoint; }
    const std::vector<int>& dimensionRanking() const { return ranking; }

private:
    int buildNode(Keypoint** items, int first, int n, int depth);
    void offer(int leaf, const float* query, MatchSlot* candidates, int n, int queryImage) const;

    double maxRatio;
    std::vector<int> ranking;
    std::vector<Keypoint*> scratch;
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
