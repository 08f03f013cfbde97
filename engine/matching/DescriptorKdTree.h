#pragma once

#include "engine/matching/Keypoint.h"

#include <memory>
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

    struct Node
    {
        double split = 0.0;
        int dimension = 0;
        std::unique_ptr<Node> left;
        std::unique_ptr<Node> right;
        Keypoint* keypoint = nullptr; // leaves only
    };
    const Node* root() const { return rootNode.get(); }
    const std::vector<int>& dimensionRanking() const { return ranking; }

private:
    std::unique_ptr<Node> buildNode(Keypoint** items, int n, int depth);
    void offer(Keypoint* k, const Keypoint& query, MatchSlot* candidates, int n, int queryImage) const;

    double maxRatio;
    std::vector<int> ranking;
    std::vector<Keypoint*> scratch;
    std::unique_ptr<Node> rootNode;
};

} // namespace norv::QMMatching
