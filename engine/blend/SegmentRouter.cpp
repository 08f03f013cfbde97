/*
 * Gives seam segments new paths by searching the cost image between their contour ends, and cuts a
 * segment into four when its path and its old stretch surround forbidden pixels. routeGroup walks
 * the group and routes a copy of each segment; with refinement on, refine tests the result, splits
 * it and routes the pieces, writing them back into the group. The searches share the visit map and
 * the cost maps, so they must run one after another, and the reset record must describe what the
 * last one left there.
 */
#include "engine/blend/SegmentRouter.h"

#include "engine/blend/SeamRows.h"
#include "engine/image/StreamImage.h"

#include <algorithm>
#include <cstdlib>

namespace norv::QMRenderer {

SegmentRouter::SegmentRouter(std::vector<SeamSegment>& group, std::vector<Contour>& contours, StreamImage& costImage,
                             StreamImage& visit, StreamImage& map1, StreamImage& map2,
                             std::function<void(double)> progress, int mode, SeamSearchReset* reset)
    : group(group), contours(contours), costImage(costImage), visit(visit), map1(map1), map2(map2),
      progress(std::move(progress)), mode(mode), reset(reset)
{
}

void SegmentRouter::routeGroup(const OverlapRect& rect, bool refineSegments)
{
    std::size_t k = 0;
    while (k < group.size()) {
        if (progress) progress(-1.0);
        // refine inserts into the group, which can move its elements, so the work is done on a
        // copy and stored by index.
        SeamSegment copy = group[k];
        routeSegment(copy, rect);
        // refine only ever sets this flag, so it has to be cleared before each segment.
        deepFlag = false;
        if (refineSegments && !copy.path.empty()) {
            const int r = refine(std::move(copy), rect, int(k), 2);
            if (deepFlag && r > 0) {
                group.erase(group.begin() + std::ptrdiff_t(k) + 1, group.begin() + std::ptrdiff_t(k) + 1 + r);
                k += 1;
            } else {
                k += std::size_t(r) + 1;
            }
        } else {
            group[k] = std::move(copy);
            k += 1;
        }
    }
}

void SegmentRouter::routeSegment(SeamSegment& s, const OverlapRect& rect)
{
    s.path.clear();
    const Contour& c = contours[std::size_t(s.contour)];
    bool closed;
    SeamPoint cut;
    if (!s.isLoop()) {
        // Ends fewer than three indices apart, such as 7 and 9, are not searched, and the segment
        // keeps an empty path.
        if (std::abs(s.first - s.last) < 3) return;
        start = c[std::size_t(s.first)].to;
        end = c[std::size_t(s.last)].from;
        closed = false;
        cut = start;
    } else {
        closed = true;
        start = c[0].to;
        cut = start;
        // start and cut are preset because closedLoopStart leaves them alone when it finds no
        // usable row.
        closedLoopStart(costImage, c, start, cut);
        end = start;
    }
    // An open stretch can begin and end on the same pixel; it is then searched as a loop with that
    // pixel as its cut.
    if (start == end) closed = true;

    const int x0 = std::max(rect.x0, 0), x1 = std::min(rect.x1, visit.width());
    const int y0 = std::max(rect.y0, 0), y1 = std::min(rect.y1, visit.height());
    const OverlapRect whole{x0, y0, x1, y1};
    // The record holds for one clipped rectangle only. Any other rectangle clears it, so the next
    // fills cover the whole overlap.
    if (reset && (reset->rect.x0 != x0 || reset->rect.y0 != y0 || reset->rect.x1 != x1 || reset->rect.y1 != y1)) {
        *reset = {};
        reset->rect = whole;
    }
    // Only what the search before wrote differs from the open overlap (the maps' values outside
    // it stay as they were, unread); the part of a box inside the overlap is set back.
    const auto within = [&](bool set, const SeamSearchBox& touched) {
        if (!set) return whole;
        // A box of 10..40 in an overlap of 20..100 gives 20..40. An empty box ends at 0 or below,
        // so no row is visited.
        return OverlapRect{std::max(touched.x0, x0), std::max(touched.y0, y0), std::min(touched.x1, x1),
                           std::min(touched.y1, y1)};
    };
    const OverlapRect open = reset ? within(reset->visitSet, reset->visitTouched) : whole;
    const int worker = currentWorkerIndex();
    for (int y = open.y0; y < open.y1; ++y) {
        RowPin pin(visit, y, false, worker);
        // 255 sets both nibbles to 0x0F, which opens the pixel for the single front and for either
        // of the two. The max keeps the range from running backwards when the box lies beside the
        // overlap.
        std::fill(pin.data() + open.x0, pin.data() + std::max(open.x0, open.x1), std::uint8_t(255));
    }
    SeamSearchBox touched;
    if (closed) {
        findSeamPath(start, end, s.path, costImage, visit, true, cut, mode, &touched);
    } else {
        const OverlapRect unreached = reset ? within(reset->mapsSet, reset->mapsTouched) : whole;
        findSeamPathBidirectional(start, end, s.path, costImage, visit, mode, map1, map2, unreached, &touched);
        // The loop search is not given the cost maps, so their record changes only here and
        // survives any loops routed in between.
        if (reset) {
            reset->mapsSet = true;
            reset->mapsTouched = touched;
        }
    }
    if (reset) {
        reset->visitSet = true;
        reset->visitTouched = touched;
    }
}

// Stores the segment at k, or its four pieces from k on. Every piece is routed before it is
// tested, and a piece that still surrounds a hole goes one level deeper until depth reaches 0,
// where it is stored as it is and deepFlag is raised.
int SegmentRouter::refine(SeamSegment s, const OverlapRect& rect, int k, int depth)
{
    if (depth == 0) {
        deepFlag = true;
        group[std::size_t(k)] = std::move(s);
        return 0;
    }
    if (!enclosesHole(s)) {
        group[std::size_t(k)] = std::move(s);
        return 0;
    }
    SeamSegment s1, s2, s3, s4;
    if (!split(s, s1, s2, s3, s4)) {
        // A stretch too short to split loses its path rather than keeping one round a hole.
        s.path.clear();
        group[std::size_t(k)] = std::move(s);
        return 0;
    }
    const int d = depth - 1;
    auto holed = [&](const SeamSegment& piece) { return !piece.path.empty() && enclosesHole(piece); };
    routeSegment(s1, rect);
    group[std::size_t(k)] = s1;
    // The nested call returns how many entries it added behind k, so k moves to the last of them
    // and the next piece is inserted after it.
    if (holed(s1)) k += refine(s1, rect, k, d);
    routeSegment(s2, rect);
    k += 1;
    group.insert(group.begin() + k, s2);
    if (holed(s2)) k += refine(s2, rect, k, d);
    routeSegment(s3, rect);
    k += 1;
    group.insert(group.begin() + k, s3);
    if (holed(s3)) k += refine(s3, rect, k, d);
    routeSegment(s4, rect);
    group.insert(group.begin() + k + 1, s4);
    if (holed(s4)) refine(s4, rect, k + 1, d);
    return 3;
}

bool SegmentRouter::split(SeamSegment& s, SeamSegment& s1, SeamSegment& s2, SeamSegment& s3, SeamSegment& s4)
{
    Contour& c = contours[std::size_t(s.contour)];
    const int n = int(c.size());
    int span = s.last - s.first;
    // A stretch that wraps past the end of the contour is unrolled: with n = 100, first 90 and
    // last 20 the span is 30 and the windows are 93..99, 102..108 and 111..117, brought back by %
    // n on use. Equal ends count as a full turn.
    if (s.first >= s.last) span += n;
    if (span < 25) return false;
    const int windows[3][2] = {{s.first + span * 10 / 100, s.first + span * 30 / 100},
                               {s.first + span * 40 / 100, s.first + span * 60 / 100},
                               {s.first + span * 70 / 100, s.first + span * 90 / 100}};
    int cuts[3];
    {
        SeamRows cost(costImage, false);
        for (int w = 0; w < 3; ++w) {
            int lowest = 256;
            cuts[w] = windows[w][0];
            for (int j = windows[w][0]; j <= windows[w][1]; ++j) {
                const SeamPoint p = c[std::size_t(j % n)].to;
                const int v = cost.byte(p.x, p.y);
                // The strict comparison lets the earliest of equally cheap pixels win.
                if (v < lowest) {
                    lowest = v;
                    cuts[w] = j;
                }
            }
        }
    }
    s.path.clear();
    s1 = {s.contour, s.first, cuts[0] % n, {}};
    s2 = {s.contour, (cuts[0] + 1) % n, cuts[1] % n, {}};
    s3 = {s.contour, (cuts[1] + 1) % n, cuts[2] % n, {}};
    s4 = {s.contour, (cuts[2] + 1) % n, s.last, {}};
    for (int cut : cuts) {
        // The flags are cleared in the shared contour, on both edges that meet at the cut.
        c[std::size_t(cut % n)].toMovable = false;
        c[std::size_t((cut + 1) % n)].fromMovable = false;
    }
    return true;
}

bool SegmentRouter::enclosesHole(const SeamSegment& s)
{
    const Contour& c = contours[std::size_t(s.contour)];
    const int n = int(c.size());
    if (n == 0 || s.path.empty()) return false;
    int first = s.first, last = s.last;
    if (s.isLoop()) {
        int i = 0;
        // The polygon of a loop has to begin where its path begins, so the edge leading to the
        // path's first pixel is looked up; edge 0 serves if none matches.
        for (int j = 0; j < n; ++j)
            if (c[std::size_t(j)].to == s.path.front()) {
                i = j;
                break;
            }
        first = last = i;
    }
    const int L = first < last ? last : last + n;
    std::vector<SeamPoint> polygon;
    polygon.reserve(std::size_t(L - first + 2) + s.path.size());
    for (int j = first; j <= L; ++j) polygon.push_back(c[std::size_t(j % n)].from);
    polygon.push_back(c[std::size_t(L % n)].to);
    // The old stretch runs forwards and the path backwards, so together they form one closed
    // outline.
    polygon.insert(polygon.end(), s.path.rbegin(), s.path.rend());
    return polygonCoversHole(costImage, polygon);
}

bool polygonCoversHole(StreamImage& costImage, const std::vector<SeamPoint>& polygon)
{
    if (polygon.empty()) return false;
    SeamRows cost(costImage, false);
    const int W = costImage.width(), H = costImage.height();
    auto forbidden = [&](int x, int y) { return cost.byte(x, y) == 255; };
    auto inside = [&](SeamPoint p) { return p.x >= 0 && p.y >= 0 && p.x < W && p.y < H; };
    if (polygon.size() <= 2) {
        for (const SeamPoint& p : polygon)
            if (inside(p) && forbidden(p.x, p.y)) return true;
        return false;
    }
    bool found = false;
    scanPolygon(polygon, W, H, [&](int y, int x0, int x1, int) {
        for (int x = x0; x < x1 && !found; ++x) {
            if (!forbidden(x, y)) continue;
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // Neighbours beyond the image border do not count against a hole, so a
                    // forbidden 2 x 2 block in an image corner is enough there.
                    if (nx >= 0 && ny >= 0 && nx < W && ny < H && !forbidden(nx, ny)) all = false;
                }
            found = all;
        }
    });
    return found;
}

void closedLoopStart(StreamImage& costImage, const Contour& contour, SeamPoint& start, SeamPoint& cut)
{
    if (contour.size() < 2) return;
    SeamRows cost(costImage, false);
    const int W = costImage.width(), H = costImage.height();
    std::vector<SeamPoint> vertices;
    for (const ContourEdge& e : contour) vertices.push_back(e.from);
    int lowest = 256;
    int doneRow = -1;
    scanPolygon(vertices, W, H, [&](int y, int x0, int x1, int xr) {
        // The first span of a row that holds a forbidden pixel decides the row; its later spans
        // are skipped.
        if (y == doneRow) return;
        for (int x = x0; x < x1; ++x) {
            if (cost.byte(x, y) != 255) continue;
            doneRow = y;
            if (xr >= 0 && xr < W) {
                const int v = cost.byte(xr, y);
                // With right-edge costs 40, 12 and 12 in scan order, the second row wins. As
                // lowest begins at 256, even an edge of cost 255 can be taken.
                if (v < lowest) {
                    lowest = v;
                    cut = {x, y};
                    start = {xr, y};
                }
            }
            return;
        }
    });
}

} // namespace norv::QMRenderer
