/*
 * Thins a caller's control point vector in place, giving the same result for the same input.
 * filter drops points outside the regions, has computeHull split the rest into hullList and
 * innerList, thins the first, refills it from the second and writes it back. Both lists hold
 * copies of the points, which is why the vector can be cleared and rebuilt from them. After a
 * thinning run both lists are empty, so hull() and inner() are of use only after a direct
 * computeHull.
 */
#include "engine/matching/AreaFiltration.h"

#include "engine/matching/EngineRandom.h"

#include <algorithm>
#include <cmath>

namespace norv::QMMatching {

namespace {

using HullPoint = AreaFiltration::HullPoint;

// Twice the signed area of triangle a, b, c: positive when c lies left of the line from a to b
// with y pointing up, zero when collinear. With (0,0), (4,0), (0,3) it gives 12.
double isLeft(const HullPoint& a, const HullPoint& b, const HullPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Shoelace area of the ring that remains without corner skip; p must be in ring order. Fewer than
// three remaining corners give 0.
double polygonArea(const std::vector<HullPoint>& p, std::size_t skip)
{
    double s = 0.0;
    std::vector<const HullPoint*> q;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (i != skip)
            q.push_back(&p[i]);
    for (std::size_t k = 0; k < q.size(); ++k) {
        const HullPoint& a = *q[k];
        const HullPoint& b = *q[(k + 1) % q.size()];
        s += a.x * b.y - a.y * b.x;
    }
    return std::fabs(s) / 2;
}

} // namespace

std::vector<HullPoint> monotoneChainHull(const std::vector<HullPoint>& P)
{
    std::vector<HullPoint> H;
    const int n = int(P.size());
    if (n == 0)
        return H;
    const double xmin = double(float(P[0].x));
    int i = 1;
    for (; i < n; ++i)
        if (P[std::size_t(i)].x != xmin)
            break;
    const int minmax = i - 1;
    if (minmax == n - 1) {
        H.push_back(P[0]);
        if (P[std::size_t(minmax)].y != P[0].y)
            H.push_back(P[std::size_t(minmax)]);
        return H;
    }
    const double xmax = double(float(P[std::size_t(n - 1)].x));
    for (i = n - 2; i >= 0; --i)
        if (P[std::size_t(i)].x != xmax)
            break;
    const int maxmin = i + 1;
    const int maxmax = n - 1;
    H.push_back(P[0]);
    for (i = minmax + 1; i <= maxmin; ++i) {
        const HullPoint& p = P[std::size_t(i)];
        if (i < maxmin && isLeft(P[0], P[std::size_t(maxmin)], p) >= 0)
            continue;
        // Popping at zero as well as on right turns removes collinear points and duplicates from
        // the chain.
        while (H.size() >= 2 && isLeft(H[H.size() - 2], H.back(), p) <= 0)
            H.pop_back();
        H.push_back(p);
    }
    if (maxmax != maxmin)
        H.push_back(P[std::size_t(maxmax)]);
    // The upper chain starts at the last corner pushed so far; counting from here keeps its pops
    // from eating into the lower chain.
    const std::size_t bottom = H.size() - 1;
    for (i = maxmin - 1; i >= minmax; --i) {
        const HullPoint& p = P[std::size_t(i)];
        if (i > minmax && isLeft(P[std::size_t(maxmax)], P[std::size_t(minmax)], p) >= 0)
            continue;
        while (H.size() - bottom >= 2 && isLeft(H[H.size() - 2], H.back(), p) <= 0)
            H.pop_back();
        H.push_back(p);
    }
    // With minmax 0 the loop has already pushed P[0] a second time; otherwise it ended on
    // P[minmax] and the ring is closed here.
    if (minmax != 0)
        H.push_back(P[0]);
    H.pop_back(); // the closing repeat of the first corner
    return H;
}

AreaFiltration::AreaFiltration(std::vector<ControlPoint>& p, const ImageRegion* a, const ImageRegion* b)
    : points(p), regionA(a), regionB(b)
{
}

void AreaFiltration::computeHull(bool flagHull)
{
    std::vector<HullPoint> sorted;
    sorted.reserve(points.size());
    for (const ControlPoint& c : points) {
        HullPoint h{c.xA, c.yA, c};
        h.point.onHull = 0;
        sorted.push_back(h);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const HullPoint& a, const HullPoint& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    hullList = monotoneChainHull(sorted);
    innerList.clear();
    auto onCorner = [&](double x, double y) {
        return std::any_of(hullList.begin(), hullList.end(), [&](const HullPoint& h) { return h.x == x && h.y == y; });
    };
    // Corners are matched by position, so a second point at a corner's position enters neither
    // list and filter loses it, while flagHull marks it too.
    for (const HullPoint& h : sorted)
        if (!onCorner(h.x, h.y))
            innerList.push_back(h);
    if (flagHull)
        for (ControlPoint& c : points)
            c.onHull = onCorner(c.xA, c.yA) ? 1 : 0;
}

bool AreaFiltration::filter(int maxCount)
{
    if (regionA && regionB) {
        std::vector<ControlPoint> kept;
        for (const ControlPoint& c : points)
            if (regionA->left <= c.xA && c.xA <= regionA->right && regionA->top <= c.yA && c.yA <= regionA->bottom &&
                regionB->left <= c.xB && c.xB <= regionB->right && regionB->top <= c.yB && c.yB <= regionB->bottom)
                kept.push_back(c);
        points = std::move(kept);
    }
    // A limit of zero or less means no limit; the region test above has still been applied.
    if (maxCount <= 0 || maxCount >= int(points.size()))
        return true;
    computeHull(false);
    // A limit of 40 gives a target of 10, so 13 corners lose three. Dropped corners do not join
    // innerList and cannot be drawn later.
    const std::size_t target = std::size_t(maxCount / 4);
    while (hullList.size() > target && !hullList.empty()) {
        std::size_t chosen = hullList.size();
        double largest = 0.0;
        for (std::size_t j = 0; j < hullList.size(); ++j) {
            const double area = polygonArea(hullList, j);
            if (area > 0.0 && area > largest) {
                largest = area;
                chosen = j;
            }
        }
        // Taking a corner from a triangle leaves area 0, so nothing is chosen and thinning stops
        // at three corners even for a smaller target.
        if (chosen == hullList.size())
            break;
        hullList.erase(hullList.begin() + std::ptrdiff_t(chosen));
    }
    double b = 0.0;
    for (const HullPoint& p : innerList) {
        double sum = 0.0;
        for (const HullPoint& h : hullList)
            sum += std::sqrt((p.x - h.x) * (p.x - h.x) + (p.y - h.y) * (p.y - h.y));
        b = std::max(b, sum);
    }
    // The seed depends on the thinned hull and must be set before the first engineRand, or the
    // draw would differ between runs.
    seed = int(b);
    engineSrand(std::uint32_t(seed));
    const std::size_t n0 = innerList.size();
    // With 100 inner points, draws 0 to 499 accept only weights of at least 1.0, and a refused
    // draw leaves the list unchanged. After that each draw takes a point, so the loop ends even if
    // no weight reaches 1.0.
    for (std::size_t j = 0; int(hullList.size()) < maxCount && !innerList.empty(); ++j) {
        const std::size_t r = std::size_t(engineRand()) % innerList.size();
        if (j >= 5 * n0 || innerList[r].point.weight >= 1.0) {
            hullList.push_back(innerList[r]);
            innerList.erase(innerList.begin() + std::ptrdiff_t(r));
        }
    }
    points.clear();
    for (const HullPoint& h : hullList)
        points.push_back(h.point);
    hullList.clear();
    innerList.clear();
    return true;
}

} // namespace norv::QMMatching
