#pragma once

#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/Keypoint.h"
#include "engine/parallel/ThreadPool.h"

#include <vector>

namespace norv::QMMatching {

// Where a loop's fraction f goes: (from + (to - from) f) / divisor.
struct MatchProgressRange
{
    double from = 0.0;
    double to = 1.0;
    double divisor = 1.0;
};

// Gives every keypoint of every image its best matches in other images, in its match slots:
// float descriptors through the kd-tree, binary ones through the hash index, then the ratio
// filter. images[i] is image i's keypoint list; regions is empty or one region per image (the
// float path then ignores keypoints outside their region). Results do not depend on the number
// of workers. The image list adapter of the project model calls this with its entries' lists.
//
// partners, when given (one list per image), names the only images each image's keypoints are
// matched against, as a shooting grid's neighbours: the float path then searches a small tree of
// those images' keypoints per image instead of one tree of all of them, so its work and memory
// grow with the views and a worker holds one image's neighbourhood at a time. The lists must be
// symmetric (j in i's when i is in j's). The binary path ignores them.
int matchImagePairs(const AlignmentPresets& presets, const std::vector<KeypointList*>& images,
                    const std::vector<ImageRegion>& regions, MatchProgressRange range, const ProgressFn& progress,
                    ThreadPool& pool = poolMain, const std::vector<std::vector<int>>* partners = nullptr);

// True when the first non-empty list's first keypoint has a binary descriptor.
bool hasBinaryDescriptors(const std::vector<KeypointList*>& images);
// Empties all four slots of every keypoint (holding them) and stamps its image index; returns
// the count.
int resetMatchSlots(KeypointList& list, int imageIndex);
// Drops the match slots of every keypoint once the pairs have been made from them.
void releaseMatchSlots(const std::vector<KeypointList*>& images);
// Empties every occupied slot among the first n whose ratio exceeds maxRatio.
void applyRatioFilter(const std::vector<KeypointList*>& images, int n, double maxRatio);
// Between search and ratio filter: a keypoint whose first n slots are all taken, with not all
// distances equal, gives up the first of its farthest matches.
void crossInsertMatches(const std::vector<KeypointList*>& images, int n);

// An 8-bit view of an image's working pixels for the sky test. Rows are reached through their
// own pointers: a large image keeps its rows in separate blocks, so no one stride spans them.
struct PixelView
{
    const std::uint8_t* const* rows = nullptr; // height entries
    int width = 0;
    int height = 0;
    int pixelBytes = 3;
    int redOffset = 2;
    int greenOffset = 1;
    int blueOffset = 0;
};

// Lowers the weight of keypoints on sky-blue areas to skyWeight x 0.5; positions are in pixels of
// an image of loadedWidth x loadedHeight, the view may be smaller.
void downweightSkyKeypoints(const AlignmentPresets& presets, KeypointList& list, int loadedWidth, int loadedHeight,
                            const PixelView& working);

} // namespace norv::QMMatching
