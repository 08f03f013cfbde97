/*
 * Arranges images as a graph by pushing and pulling their given positions until linked and
 * neighbouring images sit near each other. findNearestImages turns centre rays into neighbour
 * slots, which forceDirectedLayout reads, next to the links, as a second and weaker attraction.
 * Both address images by index, so rays, positions and links have to share one order.
 * intersectSegments is independent of the two, and none of the functions keeps state between
 * calls.
 */
#include "engine/view/ForceDirectedLayout.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace norv {

namespace {

// The program's LCG (state * 214013 + 2531011), kept local so the layout does not depend on
// what other code drew from the per-thread generator.
class LayoutRandom
{
public:
    explicit LayoutRandom(std::uint32_t seed) : state_(seed) {}
    int next()
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition; the result takes bits 16 to 30 and
        // so lies in 0 to 32767.
        state_ = state_ * 214013u + 2531011u;
        return int((state_ >> 16) & 0x7FFF);
    }

private:
    std::uint32_t state_;
};

// Floor for distances and components, which keeps the direction dx / r defined for coinciding
// points.
constexpr double tiny = 0.0001;

// Below this the logarithmic near-range force would divide by ln(1) at r = 2 and turn
// attractive for r < 2; holding the denominator here keeps it strongly repulsive and finite.
constexpr double minLogDenominator = 1e-3;

} // namespace

std::vector<NearestImages> findNearestImages(const std::vector<Vec4>& centreRays)
{
    const int n = int(centreRays.size());
    std::vector<NearestImages> out(static_cast<std::size_t>(n));
    for (NearestImages& r : out)
        for (int s = 0; s < 4; ++s) {
            r.angle[s] = 2.0 * 3.141592653589793;
            r.index[s] = -1;
        }
    const int k = std::min(n - 1, 4);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const Vec4& a = centreRays[std::size_t(i)];
            const Vec4& b = centreRays[std::size_t(j)];
            // Rounding can push the dot product of two unit rays just past 1, where acos would
            // return NaN.
            const double c = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0);
            const double angle = std::acos(c);
            // Slots fill from the front because an empty one holds 2 pi. With three slots and
            // angles 0.5, 0.3, 0.4 in that order, 0.3 replaces 0.5 in slot 0 and 0.4 goes to slot
            // 1. The break keeps an image from taking several slots.
            for (int s = 0; s < k; ++s)
                if (out[std::size_t(i)].angle[s] > angle) {
                    out[std::size_t(i)].angle[s] = angle;
                    out[std::size_t(i)].index[s] = j;
                    break;
                }
        }
    return out;
}

void forceDirectedLayout(double areaHeight, std::vector<LayoutPoint>& pos, const std::vector<NearestImages>& nearest,
                         const std::vector<LayoutLink>& links, double minDistance)
{
    const int n = int(pos.size());
    if (n == 0)
        return;
    const double area = areaHeight * 1024.0;
    // k is the distance at which the repulsion k2 / r equals an unweighted pull r * r / k. The 0.4
    // weight of a link moves the balance of a lone pair to about 1.36 k, if that lies beyond 2 d.
    const double k2 = area / double(n + int(links.size()));
    const double k = std::sqrt(k2);
    const double d = 1.2 * minDistance;
    const double reach = std::sqrt(area);
    double t = k;
    LayoutRandom random{static_cast<std::uint32_t>(n)};
    std::vector<LayoutPoint> disp(static_cast<std::size_t>(n));
    auto clampComponent = [](double v) { return std::fabs(v) < tiny ? tiny : v; };
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < n; ++i) {
            LayoutPoint& di = disp[std::size_t(i)];
            di = {};
            for (int j = 0; j < n; ++j) {
                if (j == i)
                    continue;
                double dx = pos[std::size_t(i)].x - pos[std::size_t(j)].x;
                double dy = pos[std::size_t(i)].y - pos[std::size_t(j)].y;
                // Points level on an axis get a random offset of 1 to 4 there; without it,
                // coinciding points would have no direction in which to part.
                if (std::fabs(dx) < tiny)
                    dx = random.next() % 4 + 1;
                if (std::fabs(dy) < tiny)
                    dy = random.next() % 4 + 1;
                const double r = std::max(std::sqrt(dx * dx + dy * dy), tiny);
                if (r > reach)
                    continue;
                // For r = 2 or less the denominator is held at 0.001, a force of 1000 * k2. The
                // step limit further down bounds the actual move.
                const double f = r >= 2.0 * d ? k2 / r : k2 / std::max(std::log(r / 2.0), minLogDenominator);
                di.x += dx / r * f;
                di.y += dy / r * f;
            }
        }
        for (const LayoutLink& l : links) {
            if (l.first < 0 || l.second < 0 || l.first >= n || l.second >= n)
                continue;
            const double dx = clampComponent(pos[std::size_t(l.second)].x - pos[std::size_t(l.first)].x);
            const double dy = clampComponent(pos[std::size_t(l.second)].y - pos[std::size_t(l.first)].y);
            const double r = std::max(std::sqrt(dx * dx + dy * dy), tiny);
            const double f = r >= 2.0 * d ? r * r / k : 0.0;
            disp[std::size_t(l.second)].x -= dx / r * f * 0.4;
            disp[std::size_t(l.second)].y -= dy / r * f * 0.4;
            disp[std::size_t(l.first)].x += dx / r * f * 0.4;
            disp[std::size_t(l.first)].y += dy / r * f * 0.4;
        }
        for (int i = 0; i < n && i < int(nearest.size()); ++i)
            for (int s = 0; s < 4; ++s) {
                const int j = nearest[std::size_t(i)].index[s];
                // Slots are filled from the front, so the first empty one ends the list.
                if (j < 0)
                    break;
                if (j >= n)
                    continue;
                const double dx = clampComponent(pos[std::size_t(i)].x - pos[std::size_t(j)].x);
                const double dy = clampComponent(pos[std::size_t(i)].y - pos[std::size_t(j)].y);
                const double r = std::max(std::sqrt(dx * dx + dy * dy), tiny);
                const double f = r >= 2.0 * d ? r * r / k : 0.0;
                // A quarter of the link weight. Two images that name each other are visited twice,
                // which doubles their pull.
                disp[std::size_t(i)].x -= dx / r * f * 0.1;
                disp[std::size_t(i)].y -= dy / r * f * 0.1;
                disp[std::size_t(j)].x += dx / r * f * 0.1;
                disp[std::size_t(j)].y += dy / r * f * 0.1;
            }
        // Positions change only after all forces of the round are summed, so no image reacts to a
        // half-updated layout.
        for (int i = 0; i < n; ++i) {
            const LayoutPoint& di = disp[std::size_t(i)];
            const double r = std::max(std::sqrt(di.x * di.x + di.y * di.y), tiny);
            const double step = std::min(r, t);
            pos[std::size_t(i)].x += di.x / r * step;
            pos[std::size_t(i)].y += di.y / r * step;
            assert(std::isfinite(pos[std::size_t(i)].x) && std::isfinite(pos[std::size_t(i)].y));
        }
        // 0.985 to the power of 200 is about 0.049, so the step limit ends near 5% of k.
        t *= 0.985;
    }
}

bool intersectSegments(LayoutPoint a0, LayoutPoint a1, LayoutPoint b0, LayoutPoint b1, LayoutPoint& out)
{
    double ax = a1.x - a0.x, ay = a1.y - a0.y;
    double bx = b1.x - b0.x, by = b1.y - b0.y;
    const double la = std::sqrt(ax * ax + ay * ay);
    const double lb = std::sqrt(bx * bx + by * by);
    double nax = ax, nay = ay, nbx = bx, nby = by;
    if (la >= 1e-9) {
        nax /= la;
        nay /= la;
    }
    if (lb >= 1e-9) {
        nbx /= lb;
        nby /= lb;
    }
    // Catches equal directions only; opposite ones go on to the determinant test.
    if (std::hypot(nax - nbx, nay - nby) < 1e-5)
        return false;
    // a0 + t a = b0 + u b, solved by Cramer's rule.
    const double det = ax * (-by) - ay * (-bx);
    if (det == 0.0)
        return false;
    // For (0,0)-(2,2) and (0,2)-(2,0), det is 8, t and u are both 0.5 and the crossing is (1,1).
    const double cx = b0.x - a0.x, cy = b0.y - a0.y;
    const double t = (cx * (-by) - cy * (-bx)) / det;
    const double u = (ax * cy - ay * cx) / det;
    // The limits are inclusive, so segments that merely touch count as crossing.
    if (t < 0.0 || t > 1.0 || u < 0.0 || u > 1.0)
        return false;
    out = {a0.x + t * ax, a0.y + t * ay};
    return true;
}

} // namespace norv
