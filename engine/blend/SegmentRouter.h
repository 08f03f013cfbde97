#pragma once

// Re-routes the seam segments of one contour through the cost image, and splits a segment whose
// new path would enclose a hole of the overlap (a patch of at least 3 x 3 forbidden pixels) at
// three cheap pixels of its old stretch, at most two levels deep.

#include "engine/blend/SeamContours.h"
#include "engine/blend/SeamPath.h"

#include <functional>
#include <vector>

namespace norv::QMRenderer {

class StreamImage;

// What the searches over one overlap left in the visit map and the two cost maps they share:
// each search starts from the overlap all open, which the first sets over the whole overlap and
// each later one only where the search before it wrote. A seam of many stretches then costs its
// searches, not the whole overlap again for every stretch (with a thousand views that was the
// square of the views). One record per visit map and rectangle.
struct SeamSearchReset
{
    OverlapRect rect;         // the overlap the maps were set over
    bool visitSet = false;    // the visit map is open over rect but for visitTouched
    SeamSearchBox visitTouched;
    bool mapsSet = false;     // the cost maps are unreached over rect but for mapsTouched
    SeamSearchBox mapsTouched;
};

class SegmentRouter
{
public:
    // `reset` (may be null: every search then sets the whole overlap) is shared by the routers
    // that search the same maps one after another.
    SegmentRouter(std::vector<SeamSegment>& group, std::vector<Contour>& contours, StreamImage& costImage, StreamImage& visit, StreamImage& map1, StreamImage& map2,
                  std::function<void(double)> progress, int mode, SeamSearchReset* reset = nullptr);

    void routeGroup(const OverlapRect& rect, bool refine);
    void routeSegment(SeamSegment& segment, const OverlapRect& rect);
    int refine(SeamSegment segment, const OverlapRect& rect, int index, int depth);
    bool split(SeamSegment& segment, SeamSegment& s1, SeamSegment& s2, SeamSegment& s3, SeamSegment& s4);
    bool enclosesHole(const SeamSegment& segment);

    bool deepFlag = false;

private:
    std::vector<SeamSegment>& group;
    std::vector<Contour>& contours; // split clears movable flags of split pixels
    SeamPoint start, end;
    StreamImage& costImage;
    StreamImage& visit;
    StreamImage& map1;
    StreamImage& map2;
    std::function<void(double)> progress;
    int mode;
    SeamSearchReset* reset;
};

// True when the polygon covers a forbidden pixel (cost 255) whose whole 3 x 3 neighbourhood
// inside the image is forbidden too; a polygon of one or two points tests its own pixels.
bool polygonCoversHole(StreamImage& costImage, const std::vector<SeamPoint>& polygon);

// Start and cut point of a loop: the row where the loop passes a forbidden pixel and its
// rightmost edge is cheapest. Both stay at `to` of edge 0 when the loop encloses none.
void closedLoopStart(StreamImage& costImage, const Contour& contour, SeamPoint& start, SeamPoint& cut);

} // namespace norv::QMRenderer
