#pragma once

#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/Keypoint.h"
#include "engine/parallel/ThreadPool.h"

#include <memory>
#include <vector>

namespace norv::QMMatching {

// The float-descriptor matching of images against their partners only (a shooting grid's
// neighbours, see matchImagePairs), over any run of images at a time: image i's keypoints are
// searched in a tree of its partners' keypoints, so matching i reads only i's and its partners'
// lists, and writes only i's slots. Matching all images at once or a few at a time, in any order
// and on any number of workers, gives the same slots; an image may therefore be matched before
// others are analysed and after others are gone.
class PartnerMatcher
{
public:
    // images and partners have one entry per image (partners symmetric: j in i's when i is in j's);
    // regions is empty or one region per image. All are read, never copied: they must outlive
    // the matcher. imageCount is the size of the whole set, which sets how many slots a
    // keypoint fills.
    PartnerMatcher(const AlignmentPresets& presets, const std::vector<KeypointList*>& images,
                   const std::vector<ImageRegion>& regions, const std::vector<std::vector<int>>& partners);
    ~PartnerMatcher();
    PartnerMatcher(const PartnerMatcher&) = delete;
    PartnerMatcher& operator=(const PartnerMatcher&) = delete;

    // Empties the slots of images [first, last) and stamps their index: done to every image
    // before any image it is a partner of is matched.
    void prepare(int first, int last);
    // Matches the images listed, whose partners are all prepared, then passes their slots
    // through the cross and ratio filters.
    void match(const std::vector<int>& which, ThreadPool& pool, const ProgressFn& progress = {});

private:
    struct Neighbourhood;
    Neighbourhood& scratchOf(std::unique_ptr<Neighbourhood>& own);

    const AlignmentPresets& presets;
    const std::vector<KeypointList*>& images;
    const std::vector<ImageRegion>& regions;
    const std::vector<std::vector<int>>& partners;
    int slotsPerKeypoint = 0;
    std::vector<std::unique_ptr<Neighbourhood>> perWorker;
};

} // namespace norv::QMMatching
