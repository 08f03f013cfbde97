#pragma once

#include "engine/matching/MatchGraph.h"
#include "engine/matching/PartnerMatcher.h"

#include <memory>
#include <vector>

namespace norv {

// The matching of a set whose images match only their partners (a shooting grid's neighbours),
// taken as the images come, so that only the views near those being analysed hold keypoints:
// the caller analyses the images in order and hands them over a run at a time; each image is
// matched once its partners are analysed, each pair is counted once both its images' matches are
// final, an image's partner table is filled once all its pairs are counted, and a pair is made
// and filtered once both its images' tables are, whatever happens elsewhere in the set. Once
// every pair of an image is decided, no later step reads its keypoints: the stream names it, and
// the caller may free them. The graph ends with the pairs, in the order and to the bit, that
// matchImagePairs (with the partners) and MatchGraph::matchPairs give after analysing all
// images: a pair of a < b is made from a's table when b is in it, else from b's, and takes its
// place in the order of the image and table entry it is made from.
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
    // them.
    void match(int analysed, ThreadPool& pool);
    // Counts, makes and filters every pair the matches so far allow, and appends to released
    // the images no later step reads: their keypoints may go.
    void pair(ThreadPool& pool, std::vector<int>& released);
    // After the last image: matches and pairs the rest, puts the pairs in their order and builds
    // the graph's components.
    void finish(ThreadPool& pool, std::vector<int>& released);

private:
    int linkIndex(int image, int other) const;
    void count(int a, int b);
    void fillTable(int image);
    void decide(int a, int b);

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
    int analysedCount = 0;
    // Every image whose slots may point into image i, or i's into them, in increasing order; the
    // last image among i and i's partners (i is matched once it is analysed).
    std::vector<std::vector<int>> linkable;
    std::vector<int> partnerReach;
    // Per image and linked image: the pair's count (-1 until counted) and whether the pair is
    // decided; how many of each are still open.
    std::vector<std::vector<int>> linkCounts;
    std::vector<std::vector<char>> decided;
    std::vector<int> uncounted, undecided;
    std::vector<char> matched, tableFilled, given;
    std::vector<int> waiting, newlyMatched;
    std::vector<PairPartner> tables;
    std::vector<std::unique_ptr<ImagePair>> candidates;
    // Where each candidate made since the last filter, and each pair kept, stands in the order
    // of the walk over all images: the image it is made from, then the table entry.
    std::vector<std::pair<const ImagePair*, long long>> places;
    std::vector<long long> pairPlaces;
};

} // namespace norv
