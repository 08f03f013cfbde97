#pragma once

// The outline of the first image's area as pixel contours: traced from the distance seam, cut
// into the stretches that lie inside the overlap (the seam segments the router may move),
// spliced with their routed paths and filled back into the mask.

#include "engine/blend/BlendMask.h"
#include "engine/blend/SeamPath.h"

#include <functional>
#include <memory>
#include <vector>

namespace norv::QMRenderer {

class StreamImage;

struct ContourEdge
{
    bool fromMovable = false;
    SeamPoint from;
    bool toMovable = false;
    SeamPoint to;
};

using Contour = std::vector<ContourEdge>;

struct SeamSegment
{
    int contour = 0; // index into SeamWork::contours
    int first = 0;   // edge whose `to` is the first movable pixel
    int last = 0;    // edge whose `from` is the last movable pixel
    std::vector<SeamPoint> path;
    bool isLoop() const { return first == 0 && last == 0; }
};

// The records of one routing step of the seam optimiser.
class SeamWork
{
public:
    // Copies the mask's current codes (0 / 64 / 128 / 192) into `codes`.
    SeamWork(StreamImage& mask, bool wrapActive, std::function<void(double)> progress);
    ~SeamWork();

    // Traces the 255 areas of `padded` inside `paddedRect` (the overlap rectangle shifted by one
    // pixel into the padded image), then cuts the contours into segments.
    void traceContours(StreamImage& padded, const OverlapRect& paddedRect);
    void findSegments();
    void spliceSegments();
    void fillContours();

    bool wrapActive;
    std::vector<Contour> contours;
    std::vector<SeamSegment> segments;
    StreamImage* mask;
    std::function<void(double)> progress;
    std::unique_ptr<StreamImage> codes;
};

// The mask with a zero border of one pixel all round.
std::unique_ptr<StreamImage> padMask(StreamImage& mask);

// The contour edges of a routed segment, its two anchors included (a loop has no anchors).
Contour segmentToEdges(const SeamSegment& segment, const Contour& contour);

// The pixels a closed polygon covers, row by row. Vertices are the polygon's corners in order
// (closed back to the first); edges between vertices step at most one pixel a row, as traced and
// routed contours do. A pixel is taken when an edge passes it or when an odd number of edges
// lies left of it on its row (edges starting on the row and those running through it count
// apart). `span(y, x0, x1, xr)` gets each taken run [x0, x1) of row y left to right, and xr, the
// column of the row's rightmost edge.
void scanPolygon(const std::vector<SeamPoint>& vertices, int width, int height,
                 const std::function<void(int y, int x0, int x1, int xr)>& span);

// Inverts (bitwise NOT) the pixels of an 8-bit image that the contour covers. A one-edge
// contour inverts its two pixels, so an isolated pixel is inverted twice.
void invertPolygon(StreamImage& image, const Contour& contour);

} // namespace norv::QMRenderer
