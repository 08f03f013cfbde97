#pragma once

#include "engine/matching/MatchGraph.h"
#include "engine/matching/PartnerMatcher.h"

#include <memory>
#include <vector>

namespace norv {

// The matching of a set whose images match only their partners (a shooting grid's neighbours),
// taken as the images come, so that only a band of them holds keypoints at any time: the caller
// analyses the images in order and hands them over a run at a time; each image is matched once
// its partners are analysed, each pair is counted once both its images' matches are final, an
// image's candidate pairs are made once its table and its partners' are complete, and those are
// filtered as they come. Once no later step reads an image's keypoints, the stream says so and the
// caller may free them. The graph ends with the pairs, in the order and to the bit, that
// matchImagePairs (with the partners) and MatchGraph::matchPairs give after analysing all images.
class GridMatchStream
{
public:
    // images: the whole set (its keypoint lists empty until analysed); partners as for
    // matchImagePairs. The graph's pairs are cleared.
    GridMatchStream(MatchGraph& graph, const AlignmentPresets& presets, const std::vector<MatchImageInfo>& images,
                    const PairGridRule* grid, const std::vector<std::vector<int>>& partners, int maxPointsPerPair,
                    bool fisheye);
    ~GridMatchStream();
    GridMatchStream(const GridMatchStream&) = delete;
    GridMatchStream& operator=(const GridMatchStream&) = delete;

    // Images [0, analysed) hold their keypoints: matches every image whose partners are all among
    // them. Returns how many leading images are matched.
    int match(int analysed, ThreadPool& pool);
    // Counts, makes and filters every pair the matches so far allow. Returns how many leading
    // images no later step reads: their keypoints may go.
    int pair(ThreadPool& pool);
    // After the last image: matches and pairs the rest and builds the graph's components.
    void finish(ThreadPool& pool);

private:
    void countPairsOf(int a);

    MatchGraph& graph;
    const AlignmentPresets& presets;
    std::vector<MatchImageInfo> infos;
    std::vector<QMMatching::KeypointList*> lists;
    const PairGridRule* grid;
    std::vector<std::vector<int>> partners;
    const std::vector<QMMatching::ImageRegion> noRegions;
    QMMatching::PartnerMatcher matcher;
    int maxPointsPerPair;
    bool fisheye;
    int per;
    // Every image whose slots may point into image i, or i's into them, in increasing order;
    // the last image among them, i and i's partners.
    std::vector<std::vector<int>> linkable;
    std::vector<int> reach, partnerReach;
    std::vector<PairPartner> tables;
    std::vector<std::unique_ptr<ImagePair>> candidates;
    // Leading images analysed (their slots held), matched, counted, with their candidates made,
    // and no longer read.
    int analysedCount = 0, matchedCount = 0, countedCount = 0, madeCount = 0, doneCount = 0;
};

} // namespace norv
