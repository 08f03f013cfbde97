/*
 * Rasterises overlay lines, outlines, fills and rounded frames straight into 32-bit image rows.
 * The public line calls choose a style and hand over to walkLine or walkThickLine, which clip the
 * ends and let walkSegment step one pixel at a time along the longer axis. Each sample then goes
 * to plot or invertPixel, which test the bounds again because rounding, the thick line's shift and
 * arcs can leave the image. The two fills skip this path and write clamped rows directly. Between
 * calls nothing is kept but the image pointer and the antialias flag.
 */
#include "engine/view/LineDrawer.h"

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/OrientationMatrices.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// The top byte is 0, which plot reads as opaque.
constexpr std::uint32_t frameGrey = 0x464646;
// Corners below this y are the projections of points behind the viewer.
constexpr double farY = 100000.0;

} // namespace

std::uint32_t blendArgb(std::uint32_t dst, std::uint32_t src, int w)
{
    if (w == 0) return dst;
    std::uint32_t out = dst & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t d = (dst >> shift) & 0xFF, c = (src >> shift) & 0xFF;
        // The two weights add up to 256, so the shift by 8 is the whole division: d = 100, c =
        // 200, w = 64 gives (19200 + 12800) >> 8 = 125.
        out |= ((d * std::uint32_t(256 - w) + c * std::uint32_t(w)) >> 8) << shift;
    }
    return out;
}

int LineDrawer::width() const { return widthRef ? *widthRef : 0; }
int LineDrawer::height() const { return heightRef ? *heightRef : 0; }
// Rows are taken as packed, width * 4 bytes apart without padding. bufferRef must be set before a
// call, whereas a null widthRef or heightRef merely reads as 0.
std::uint32_t* LineDrawer::scanLine(int y) const
{
    // The row offset is formed in int, as the buffers this serves never exceed 2 GB.
    return reinterpret_cast<std::uint32_t*>(*bufferRef + y * width() * 4);
}

int LineDrawerQt::width() const { return image->width(); }
int LineDrawerQt::height() const { return image->height(); }
std::uint32_t* LineDrawerQt::scanLine(int y) const { return reinterpret_cast<std::uint32_t*>(image->scanLine(y)); }

void LineDrawerQt::plot(double x, double y, std::uint32_t colour)
{
    const int w = width(), h = height();
    const int t = int(colour >> 24);
    if (!antialias) {
        // Pixel centres sit at whole coordinates: x = 4.4 goes to column 4 and x = 4.5 to column
        // 5.
        const int xi = int(x + 0.5), yi = int(y + 0.5);
        if (xi < 0 || yi < 0 || xi >= w || yi >= h) return;
        std::uint32_t& p = scanLine(yi)[xi];
        // Transparency 0 gives weight 256 and so the exact colour; 255 still leaves a weight of 1.
        p = blendArgb(p, colour, 256 - t);
        return;
    }
    // Written as a negated conjunction so that a NaN coordinate is turned away too, before the
    // conversion to int.
    if (!(x >= 0 && y >= 0 && x < w && y < h)) return;
    const int xi = int(x), yi = int(y);
    const double fx = x - xi, fy = y - yi, weight = 256 - t;
    // The sample is shared among four pixels by its fractions: x = 2.25, y = 3.5 with an opaque
    // colour gives 96, 32, 96 and 32, together 256.
    const int w00 = int((1 - fx) * (1 - fy) * weight + 0.5);
    const int w10 = int(fx * (1 - fy) * weight + 0.5);
    const int w01 = int((1 - fx) * fy * weight + 0.5);
    const int w11 = int(fx * fy * weight + 0.5);
    // On the last column or row the share of the missing neighbour is dropped, not moved to
    // another pixel.
    const bool right = xi + 1 < w, below = yi + 1 < h;
    std::uint32_t* row = scanLine(yi);
    if (w00) row[xi] = blendArgb(row[xi], colour, w00);
    if (right && w10) row[xi + 1] = blendArgb(row[xi + 1], colour, w10);
    if (below) {
        std::uint32_t* next = scanLine(yi + 1);
        if (w01) next[xi] = blendArgb(next[xi], colour, w01);
        if (right && w11) next[xi + 1] = blendArgb(next[xi + 1], colour, w11);
    }
}

void LineDrawerQt::invertPixel(double x, double y)
{
    const int xi = int(x + 0.5), yi = int(y + 0.5);
    if (xi < 0 || yi < 0 || xi >= width() || yi >= height()) return;
    // XOR is its own inverse, so a second call on the same pixel restores it. Callers must
    // therefore visit a pixel an odd number of times for it to show.
    scanLine(yi)[xi] ^= 0xFFFFFFu;
}

void LineDrawerQt::fillRect(const int rect[4], std::uint32_t colour)
{
    const int w = width(), h = height();
    if (rect[0] > w || rect[1] > h || rect[3] < 0 || rect[2] < 0) return;
    const int t = int(colour >> 24);
    const std::uint32_t rgb = colour & 0xFFFFFFu;
    // The rectangle is left, top, right, bottom with right and bottom exclusive: {2, 3, 5, 4}
    // fills columns 2 to 4 of row 3.
    for (int y = std::max(rect[1], 0); y < std::min(rect[3], h); ++y) {
        std::uint32_t* row = scanLine(y);
        for (int x = std::max(rect[0], 0); x < std::min(rect[2], w); ++x)
            row[x] = t == 0 ? rgb : blendArgb(row[x], rgb, 255 - t);
    }
}

void LineDrawerQt::fillRoundedPanel(const int rect[4])
{
    const int w = width(), h = height();
    if (rect[0] > w || rect[1] > h || rect[3] < 0 || rect[2] < 0) return;
    constexpr int r = 6;
    // u and v are the distances from the two edges that meet in a corner. A pixel is cut when it
    // lies 6 or more from the point (6, 6): (1, 2) gives 25 + 16 = 41 and is cut, (2, 2) gives 32
    // and stays.
    auto rounded = [](int u, int v) { return u < r && v < r && (u - r) * (u - r) + (v - r) * (v - r) >= r * r; };
    for (int y = std::max(rect[1], 0); y < std::min(rect[3], h); ++y) {
        std::uint32_t* row = scanLine(y);
        // Distances are measured from the unclipped rectangle, so a panel partly outside the image
        // keeps its true corners instead of being rounded at the image border.
        const int b = y - rect[1], d = rect[3] - 1 - y;
        for (int x = std::max(rect[0], 0); x < std::min(rect[2], w); ++x) {
            const int a = x - rect[0], c = rect[2] - 1 - x;
            if (rounded(a, b) || rounded(c, b) || rounded(a, d) || rounded(c, d)) continue;
            row[x] = blendArgb(row[x], 0xFFFFFF, 159);
        }
    }
}

// Samples from the first end up to but not including the second, so edges joined end to end do not
// sample their shared corner twice. From x = 0 to x = 3 the samples are 0, 1 and 2.
template <class Sample>
static void walkSegment(double x0, double y0, double x1, double y1, Sample&& sample)
{
    // This branch also takes a segment of zero length, which yields no sample; the slope below
    // would be 0 / 0 for it.
    if (x0 == x1) {
        const double step = y1 > y0 ? 1.0 : -1.0;
        for (double y = y0; step > 0 ? y < y1 : y > y1; y += step) sample(x0, y);
        return;
    }
    const double dx = x0 - x1, dy = y0 - y1;
    if (std::fabs(dx) > std::fabs(dy)) {
        // The slope is the change of y per step, whatever the direction: from (0, 0) to (-4, 2) dx
        // is 4, dy is -2 and step is -1, which gives +0.5.
        const double step = x1 > x0 ? 1.0 : -1.0, slope = dy / dx * step;
        double y = y0;
        for (double x = x0; step > 0 ? x < x1 : x > x1; x += step, y += slope) sample(x, y);
    } else {
        const double step = y1 > y0 ? 1.0 : -1.0, slope = dx / dy * step;
        double x = x0;
        for (double y = y0; step > 0 ? y < y1 : y > y1; y += step, x += slope) sample(x, y);
    }
}

void LineDrawerQt::walkLine(double x0, double y0, double x1, double y1, std::uint32_t colour, LineKind kind)
{
    Point2 a{x0, y0}, b{x1, y1};
    if (!clipLineToImage(a, b, width(), height())) return;
    // Counts the samples from the clipped start, so the dots of DottedInverted begin there.
    int count = 0;
    walkSegment(a.x, a.y, b.x, b.y, [&](double x, double y) {
        switch (kind) {
        case LineKind::Plain: plot(x, y, colour); break;
        case LineKind::Dashed:
            // The phase comes from the position, not from the sample count, so a dash stays on the
            // same pixels when the line's ends move along it. A sum of 9 is drawn, 10 and 11 are
            // gaps, 12 is drawn again.
            if (int(x + y) % 6 < 4) plot(x, y, colour);
            break;
        case LineKind::Inverted: invertPixel(x, y); break;
        case LineKind::DottedInverted:
            if (count & 1) invertPixel(x, y);
            break;
        }
        ++count;
    });
}

void LineDrawerQt::walkThickLine(double x0, double y0, double x1, double y1, std::uint32_t colour, bool dashed)
{
    Point2 a{x0, y0}, b{x1, y1};
    if (!clipLineToImage(a, b, width(), height())) return;
    // The shift puts the 2 x 2 block of each sample on the line's pixel and the one before it: a
    // line at y = 10 covers rows 9 and 10. It follows the clipping, so an end may now lie at -1.
    a.x -= 1;
    a.y -= 1;
    b.x -= 1;
    b.y -= 1;
    // Dash positions run along the line: the stepped coordinate scaled by length / extent.
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const bool vertical = a.x == b.x;
    const bool alongX = !vertical && std::fabs(a.x - b.x) > std::fabs(a.y - b.y);
    const double k = vertical ? 1.0 : length / (alongX ? std::fabs(b.x - a.x) : std::fabs(b.y - a.y));
    walkSegment(a.x, a.y, b.x, b.y, [&](double x, double y) {
        if (dashed && int(std::trunc((alongX ? x : y) * k)) % 8 >= 4) return;
        plot(x, y, colour);
        plot(x, y + 1, colour);
        plot(x + 1, y, colour);
        plot(x + 1, y + 1, colour);
    });
}

void LineDrawerQt::drawLine(double x0, double y0, double x1, double y1, std::uint32_t colour)
{
    walkLine(x0, y0, x1, y1, colour, LineKind::Plain);
}

void LineDrawerQt::drawDashedLine(double x0, double y0, double x1, double y1, std::uint32_t colour)
{
    walkLine(x0, y0, x1, y1, colour, LineKind::Dashed);
}

void LineDrawerQt::drawInvertedLine(double x0, double y0, double x1, double y1)
{
    // The inverted kinds do not read the colour argument.
    walkLine(x0, y0, x1, y1, 0, LineKind::Inverted);
}

void LineDrawerQt::drawDottedInvertedLine(double x0, double y0, double x1, double y1)
{
    walkLine(x0, y0, x1, y1, 0, LineKind::DottedInverted);
}

void LineDrawerQt::drawThickLine(double x0, double y0, double x1, double y1, std::uint32_t colour)
{
    walkThickLine(x0, y0, x1, y1, colour, false);
}

void LineDrawerQt::drawDashedThickLine(double x0, double y0, double x1, double y1, std::uint32_t colour)
{
    walkThickLine(x0, y0, x1, y1, colour, true);
}

void LineDrawerQt::drawQuad(const double points[4][2], std::uint32_t colour, bool thick, bool skipFar)
{
    for (int i = 0; i < 4; ++i) {
        const double* p = points[i];
        const double* q = points[(i + 1) % 4];
        // One far corner removes both edges that meet in it; the other two are still drawn.
        if (skipFar && (p[1] > farY || q[1] > farY)) continue;
        if (thick)
            drawThickLine(p[0], p[1], q[0], q[1], colour);
        else
            drawLine(p[0], p[1], q[0], q[1], colour);
    }
}

void LineDrawerQt::drawPolygon(const std::vector<PolygonPoint>& points, std::uint32_t colour, bool thick, int maxDx,
                               bool limitY, int maxY)
{
    const std::size_t n = points.size();
    // Two points pass and give the same edge there and back; a single point has no edge.
    if (n < 2) return;
    for (std::size_t i = 0; i < n; ++i) {
        const PolygonPoint& p = points[i];
        const PolygonPoint& q = points[(i + 1) % n];
        if (std::fabs(p.x - q.x) > maxDx) continue;
        if (limitY && (p.y > maxY || q.y > maxY)) continue;
        if (thick)
            drawThickLine(p.x, p.y, q.x, q.y, colour);
        else
            drawLine(p.x, p.y, q.x, q.y, colour);
    }
}

void LineDrawerQt::drawCornerArc(double cx, double cy, double r, int quadrant)
{
    if (quadrant < 0 || quadrant > 3) return;
    if (cx - r > width() || cy - r > height() || cx + r < 0 || cy + r < 0) return;
    // Signs of the two mirrored offsets per quadrant (y grows downwards).
    static constexpr int sx[4] = {1, -1, 1, -1}, sy[4] = {1, 1, -1, -1};
    static constexpr double startX[4] = {0, -1, 1, 0}, startY[4] = {1, 0, 0, -1};
    // The loop starts at offset 1 and so misses the points on the axes. Each quadrant plots one of
    // its two here, and four quadrants around one centre cover all four axis points once.
    plot(cx + startX[quadrant] * r, cy + startY[quadrant] * r, frameGrey);
    if (r <= 0) return;
    double c = r, h = 0;
    for (;;) {
        // Follows c * c + h * h = r * r without keeping r: going from h to h + 1 takes 2h + 1 off
        // c * c. For r = 5 the radicands are 24, 21, 16 and 9, and the loop ends at h = 4, c = 3.
        const double radicand = c * c - 2 * h - 1;
        // Radii between the used ones reach a negative radicand before the octant ends: stop.
        if (radicand < 0) return;
        c = std::sqrt(radicand);
        h += 1;
        // One step serves both halves of the quadrant by swapping the offsets, so the walk can end
        // at the diagonal.
        plot(cx + sx[quadrant] * h, cy + sy[quadrant] * c, frameGrey);
        plot(cx + sx[quadrant] * c, cy + sy[quadrant] * h, frameGrey);
        if (h >= c) return;
    }
}

void LineDrawerQt::drawRoundedFrame(const int rect[4], double r)
{
    const double L = rect[0], T = rect[1], R = rect[2], B = rect[3];
    if (L + 1 > width() || T + 1 > height() || B + 1 < 0 || R + 1 < 0) return;
    // Without a radius the frame is the plain two-pixel rectangle.
    const double q = r > 0 ? r : 0;
    // Each side is one line on the rectangle's border pixels and one just outside: {10, 20, 50,
    // 40} puts the top on rows 20 and 19 and the right side on columns 49 and 50.
    drawLine(L + q, T, R - q, T, frameGrey);
    drawLine(L + q, T - 1, R - q, T - 1, frameGrey);
    drawLine(R - 1, T + q, R - 1, B - q, frameGrey);
    drawLine(R, T + q, R, B - q, frameGrey);
    // The bottom and left sides run backwards. As the second end is not sampled, starting at R - 1
    // - q and ending at L + q - 1 covers the same columns as the top.
    drawLine(R - 1 - q, B - 1, L + q - 1, B - 1, frameGrey);
    drawLine(R - 1 - q, B, L + q - 1, B, frameGrey);
    drawLine(L, B - 1 - q, L, T + q - 1, frameGrey);
    drawLine(L - 1, B - 1 - q, L - 1, T + q - 1, frameGrey);
    if (r <= 0) return;
    const int xl = int(L + r + 1), xr = int(R - r - 2), yt = int(T + r), yb = int(B - 1 - r);
    const struct
    {
        int x, y, quadrant;
    } corners[4] = {{xl, yt, 3}, {xr, yt, 2}, {xr, yb, 0}, {xl, yb, 1}};
    // The half step between r and r + 1 fills pixels that the inner and outer arcs can miss where
    // they slant.
    for (const auto& c : corners)
        for (double radius : {r, r + 0.5, r + 1.0}) drawCornerArc(c.x, c.y, radius, c.quadrant);
}

} // namespace norv
