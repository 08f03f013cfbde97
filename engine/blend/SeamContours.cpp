/*
 * Turns the regions of a mask into closed outlines, lets stretches of them be rerouted, and fills
 * the mask again from the result. The constructor keeps a copy of the seam codes; traceContours()
 * walks the padded mask and splits each outline into segments of movable points, whose paths start
 * empty. Once paths have been put in, spliceSegments() swaps them for the old edges, and
 * fillContours() redraws the mask by inverting the inside of each outline. The calls need this
 * order: segments name edges by their index in the outline as traced, and splicing shifts those
 * indices.
 */
#include "engine/blend/SeamContours.h"

#include "engine/blend/SeamRows.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace norv::QMRenderer {

namespace {

void report(const std::function<void(double)>& progress)
{
    if (progress) progress(-1.0);
}

} // namespace

// The codes are copied because fillContours() clears the mask, while the test for movable points
// needs them as they came in.
SeamWork::SeamWork(StreamImage& mask, bool wrapActive, std::function<void(double)> progress)
    : wrapActive(wrapActive), mask(&mask), progress(std::move(progress)),
      codes(std::make_unique<StreamImage>(mask.width(), mask.height(), PixelType::Gray8, false))
{
    const int worker = currentWorkerIndex();
    for (int y = 0; y < mask.height(); ++y) {
        RowPin from(mask, y, true, worker);
        RowPin to(*codes, y, false, worker);
        std::memcpy(to.data(), from.data(), std::size_t(mask.width()));
    }
}

SeamWork::~SeamWork() = default;

// The frame of zeros lets the tracer look at the neighbours of any mask pixel without leaving the
// image. Mask pixel (x, y) sits at (x + 1, y + 1).
std::unique_ptr<StreamImage> padMask(StreamImage& mask)
{
    const int W = mask.width(), H = mask.height();
    // Every pixel is written below, so the blocks get no fill of their own first: a reused
    // block was cleared whole, and then its inside written again.
    auto padded =
        std::make_unique<StreamImage>(W + 2, H + 2, PixelType::Gray8, false, StreamImage::FillOpaqueBlack);
    const int worker = currentWorkerIndex();
    for (const int y : {0, H + 1}) {
        RowPin to(*padded, y, false, worker);
        std::memset(to.data(), 0, std::size_t(W) + 2);
    }
    for (int y = 0; y < H; ++y) {
        RowPin from(mask, y, true, worker);
        RowPin to(*padded, y + 1, false, worker);
        to.data()[0] = 0;
        std::memcpy(to.data() + 1, from.data(), std::size_t(W));
        to.data()[W + 1] = 0;
    }
    return padded;
}

// Scans rows for a 255 right after a 0 and walks from there round the region. `rect` is read in
// padded coordinates. Walked pixels become 128: a later walk may still cross them, but none starts
// there.
void SeamWork::traceContours(StreamImage& padded, const OverlapRect& rect)
{
    contours.clear();
    SeamRows pad(padded, true);
    SeamRows code(*codes, false);
    const int W = codes->width(), H = codes->height();
    // A step depends only on the pixel and on one of four values of `back`, so a walk longer than
    // four steps a pixel is repeating itself and is ended.
    const std::int64_t bound = 4 * std::int64_t(padded.width()) * padded.height() + 4;
    // Takes mask coordinates, so points must have lost the padding first. Pixels on the canvas
    // border are fixed, as are those whose code lacks either of the two top bits.
    auto movable = [&](SeamPoint p) {
        return p.x > 0 && p.x < W - 1 && p.y > 0 && p.y < H - 1 && (code.byte(p.x, p.y) & 0xC0) == 0xC0;
    };
    for (int a = rect.y0; a < rect.y1; ++a) {
        if (a % 30 == 0) report(progress);
        std::uint8_t before = 0;
        for (int x = rect.x0; x < rect.x1; ++x) {
            const std::uint8_t value = pad.byte(x, a);
            if (value == 255 && before == 0) {
                Contour contour;
                const SeamPoint s{x, a};
                SeamPoint p = s;
                int back = 4;
                do {
                    SeamPoint next = p;
                    int nextBack = back;
                    // Tries every second direction and the one it came from last: for back 4 the
                    // order is 6, 0, 2, 4, so it turns round only at a dead end. A step in
                    // direction 0 sets back to 4. If none of the four is set, next stays p and the
                    // outline is a single edge from the pixel to itself.
                    for (int k = 1; k <= 4; ++k) {
                        const int c = (back + 2 * k) & 7;
                        const std::uint8_t v = pad.byte(p.x + seamMoveX[c], p.y + seamMoveY[c]);
                        if (v == 255 || v == 128) {
                            next = {p.x + seamMoveX[c], p.y + seamMoveY[c]};
                            nextBack = (c + 4) & 7;
                            break;
                        }
                    }
                    contour.push_back({false, p, false, next});
                    p = next;
                    back = nextBack;
                } while (!(p == s) && std::int64_t(contour.size()) < bound);
                for (ContourEdge& e : contour) {
                    // Marked before the shift, while the point still counts in padded pixels.
                    pad.byteRef(e.from.x, e.from.y) = 128;
                    e.from.x -= 1, e.from.y -= 1, e.to.x -= 1, e.to.y -= 1;
                }
                for (ContourEdge& e : contour) {
                    e.fromMovable = movable(e.from);
                    e.toMovable = movable(e.to);
                }
                contours.push_back(std::move(contour));
            }
            before = value;
        }
    }
    findSegments();
}

// A segment goes from the edge that enters movable points to the edge that leaves them. An outline
// with every point movable becomes first 0, last 0, which no other segment can be, as one edge
// cannot both enter and leave. An outline without movable points gives none.
void SeamWork::findSegments()
{
    segments.clear();
    for (int ci = 0; ci < int(contours.size()); ++ci) {
        const Contour& c = contours[std::size_t(ci)];
        const int n = int(c.size());
        if (n == 0) continue;
        int b = -1, pending = -1;
        bool found = false;
        for (int j = 0; j < n; ++j) {
            const ContourEdge& e = c[std::size_t(j)];
            if (!e.fromMovable && e.toMovable) {
                b = j;
            } else if (e.fromMovable && !e.toMovable) {
                if (b == -1) {
                    pending = j;
                } else {
                    segments.push_back({ci, b, j, {}});
                    b = -1;
                    found = true;
                }
            }
        }
        // The outline began inside a movable stretch. If edge 2 leaves it and edge 7 of ten enters
        // it again, edge 2 waits in `pending` and the segment becomes first 7, last 2.
        if (b != -1 && pending != -1)
            segments.push_back({ci, b, pending, {}});
        else if (!found && c[0].fromMovable)
            segments.push_back({ci, 0, 0, {}});
    }
}

// Builds the edges that replace first to last, both included, so the fixed points at the two ends
// stay put. A path of three points gives four edges for an open segment but two for a loop, which
// has no ends to join.
Contour segmentToEdges(const SeamSegment& s, const Contour& c)
{
    Contour edges;
    const std::vector<SeamPoint>& p = s.path;
    if (p.empty()) return edges;
    if (!s.isLoop())
        edges.push_back({c[std::size_t(s.first)].fromMovable, c[std::size_t(s.first)].from, true, p[0]});
    for (std::size_t i = 1; i < p.size(); ++i) edges.push_back({true, p[i - 1], true, p[i]});
    if (!s.isLoop()) edges.push_back({true, p.back(), c[std::size_t(s.last)].toMovable, c[std::size_t(s.last)].to});
    return edges;
}

void SeamWork::spliceSegments()
{
    for (int ci = 0; ci < int(contours.size()); ++ci) {
        // The queue hands out its largest element, so this order brings the smallest `last` first.
        // A segment across the outline's start has it, as it ends before any other begins; that is
        // why `wrapped` is set from the first one alone.
        auto later = [](const SeamSegment* a, const SeamSegment* b) { return a->last > b->last; };
        std::priority_queue<const SeamSegment*, std::vector<const SeamSegment*>, decltype(later)> routed(later);
        // A segment without a path is left out, and its old edges are copied unchanged.
        for (const SeamSegment& s : segments)
            if (s.contour == ci && !s.path.empty()) routed.push(&s);
        if (routed.empty()) continue;
        Contour old = contours[std::size_t(ci)];
        const SeamSegment* q = routed.top();
        routed.pop();
        if (q->isLoop()) {
            contours[std::size_t(ci)] = segmentToEdges(*q, old);
            continue;
        }
        Contour spliced;
        bool wrapped = q->last < q->first;
        for (int j = 0; j < int(old.size());) {
            // With first 7 and last 2 of ten edges, the path goes in at once, copying resumes at
            // edge 3, and cutting `old` to seven edges drops 7 to 9, which the path replaces too.
            // The path is built before the cut because it reads edge 7.
            if (q && (j == q->first || wrapped)) {
                Contour path = segmentToEdges(*q, old);
                spliced.insert(spliced.end(), path.begin(), path.end());
                j = q->last + 1;
                if (wrapped) old.resize(std::size_t(q->first));
                wrapped = false;
                if (routed.empty()) {
                    q = nullptr;
                } else {
                    q = routed.top();
                    routed.pop();
                }
            } else {
                spliced.push_back(old[std::size_t(j)]);
                ++j;
            }
        }
        contours[std::size_t(ci)] = std::move(spliced);
    }
}

// Reports the pixels a polygon covers, row by row, as runs from x0 up to but not including x1,
// with the row's rightmost cut as the last argument. The points (2,0), (3,1), (2,2), (1,1) give x
// 2 on row 0, 1 to 3 on row 1 and 2 on row 2. Runs never overlap, which invertPolygon() relies on:
// a pixel given twice would flip back.
void scanPolygon(const std::vector<SeamPoint>& v, int width, int height,
                 const std::function<void(int, int, int, int)>& span)
{
    struct Entry
    {
        int ymin, ymax;
        float x, slope;
    };
    std::vector<Entry> table;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
        const SeamPoint a = v[i], b = v[(i + 1) % n];
        if (a.y == b.y) continue;
        const SeamPoint& top = a.y < b.y ? a : b;
        // A whole-number division, exact for an edge one row tall: (5,3) to (4,4) gives -1, in
        // either direction.
        table.push_back({std::min(a.y, b.y), std::max(a.y, b.y), float(top.x), float((b.x - a.x) / (b.y - a.y))});
    }
    if (table.empty()) return;
    std::stable_sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.ymin < b.ymin; });
    std::vector<Entry> active;
    std::size_t next = 0;
    int y = table[0].ymin;
    while (next < table.size() && table[next].ymin == y) active.push_back(table[next++]);
    struct Cut
    {
        int x;
        bool above;
    };
    std::vector<Cut> cuts;
    while (!active.empty() && y < height) {
        if (y >= 0) {
            std::stable_sort(active.begin(), active.end(), [](const Entry& a, const Entry& b) { return a.x < b.x; });
            cuts.clear();
            for (const Entry& e : active) cuts.push_back({int(e.x), e.ymin < y});
            const int xr = int(active.back().x);
            // u is the parity of edges begun in a row above, nOdd that of edges beginning on this
            // row, and either being odd takes the pixel. Where a region's right side comes down at
            // 1, runs level to 5 and goes on down, u closes at 1 but nOdd only at 5, so the level
            // stretch is covered.
            bool u = false, nOdd = false;
            int runStart = -1, cursor = 0;
            auto take = [&](int from, int to) { // extends or emits the current run
                if (from >= to) return;
                if (runStart >= 0 && cursor == from) {
                    cursor = to;
                    return;
                }
                if (runStart >= 0) span(y, runStart, cursor, xr);
                runStart = from;
                cursor = to;
            };
            int h = 0;
            for (std::size_t i = 0; i < cuts.size();) {
                const int cx = cuts[i].x;
                if (cx < 0 || cx >= width) { // never met by a column: no parity change
                    ++i;
                    continue;
                }
                if (u || nOdd) take(h, cx);
                while (i < cuts.size() && cuts[i].x == cx) {
                    if (cuts[i].above)
                        u = !u;
                    else
                        nOdd = !nOdd;
                    ++i;
                }
                // A cut column is taken even where both parities close on it, so the outline's own
                // pixels count as covered.
                take(cx, cx + 1);
                h = cx + 1;
            }
            if (u || nOdd) take(h, width);
            if (runStart >= 0) span(y, runStart, cursor, xr);
        }
        // Edges leave only after their bottom row is done, and the rest move on before new ones
        // join, which have to begin at their own top x.
        std::erase_if(active, [y](const Entry& e) { return e.ymax == y; });
        for (Entry& e : active) e.x += e.slope;
        while (next < table.size() && table[next].ymin <= y + 1) {
            if (table[next].ymin == y + 1) active.push_back(table[next]);
            ++next;
        }
        ++y;
    }
}

void invertPolygon(StreamImage& image, const Contour& contour)
{
    if (contour.empty()) return;
    SeamRows rows(image, true);
    const int W = image.width(), H = image.height();
    auto invert = [&](SeamPoint p) {
        if (p.x >= 0 && p.y >= 0 && p.x < W && p.y < H) rows.byteRef(p.x, p.y) = std::uint8_t(~rows.byte(p.x, p.y));
    };
    if (contour.size() == 1) {
        invert(contour[0].from);
        invert(contour[0].to);
        return;
    }
    std::vector<SeamPoint> vertices;
    vertices.reserve(contour.size());
    // The start of each edge is enough, as scanPolygon() joins the last vertex to the first.
    for (const ContourEdge& e : contour) vertices.push_back(e.from);
    scanPolygon(vertices, W, H, [&](int y, int x0, int x1, int) {
        std::uint8_t* row = rows.row(y);
        for (int x = x0; x < x1; ++x) row[x] = std::uint8_t(~row[x]);
    });
}

// From a mask of zeros, a pixel covered by an odd number of outlines ends at 255 and one covered
// by an even number at 0, so an outline inside another cuts a hole.
void SeamWork::fillContours()
{
    const int worker = currentWorkerIndex();
    for (int y = 0; y < mask->height(); ++y) {
        RowPin pin(*mask, y, false, worker);
        std::memset(pin.data(), 0, std::size_t(mask->width()));
    }
    for (const Contour& c : contours) {
        report(progress);
        invertPolygon(*mask, c);
    }
}

} // namespace norv::QMRenderer
