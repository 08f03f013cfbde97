#include "engine/project/multirow/StraightLines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace norv {

namespace {

// A step of brightness steeper than this (luminance a pixel) is an edge; the gentle shading of a
// wall or the sky is not.
constexpr float steepEdge = 0.05f;
// Pixels of one edge turn by less than this (radians) from the region's direction.
constexpr double turnTolerance = 0.3927; // 22.5 degrees
// A straight edge is a band of two or three pixels: its pixels lie this close (RMS) to its line.
constexpr double straightSpread = 1.5;

} // namespace

std::vector<StraightLine> findStraightLines(const std::vector<float>& l, int w, int h, double shortest)
{
    std::vector<StraightLine> lines;
    if (w < 3 || h < 3 || l.size() != std::size_t(w) * std::size_t(h)) return lines;
    const std::size_t n = l.size();
    std::vector<float> magnitude(n, 0.0f), angle(n, 0.0f);
    auto at = [&](int x, int y) { return l[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                              2 * at(x - 1, y) - at(x - 1, y + 1)) /
                             8.0f;
            const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                              2 * at(x, y - 1) - at(x + 1, y - 1)) /
                             8.0f;
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            magnitude[i] = std::hypot(gx, gy);
            angle[i] = std::atan2(gy, gx);
        }
    std::vector<std::int32_t> seeds;
    for (std::size_t i = 0; i < n; ++i)
        if (magnitude[i] >= steepEdge) seeds.push_back(std::int32_t(i));
    // The steepest first: a region grows from the middle of an edge, not from its fringe.
    std::stable_sort(seeds.begin(), seeds.end(), [&](std::int32_t a, std::int32_t b) {
        return magnitude[std::size_t(a)] > magnitude[std::size_t(b)];
    });
    std::vector<std::uint8_t> used(n, 0);
    std::vector<std::int32_t> region;
    std::vector<StraightLine> pieces;
    for (const std::int32_t seed : seeds) {
        if (used[std::size_t(seed)]) continue;
        // The region's direction as the mean of doubled angles: an edge's two sides are one line.
        double c2 = std::cos(2.0 * angle[std::size_t(seed)]), s2 = std::sin(2.0 * angle[std::size_t(seed)]);
        region.assign(1, seed);
        used[std::size_t(seed)] = 1;
        for (std::size_t head = 0; head < region.size(); ++head) {
            const int x = region[head] % w, y = region[head] / w;
            const double direction = 0.5 * std::atan2(s2, c2);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t j = std::size_t(ny) * std::size_t(w) + std::size_t(nx);
                    if (used[j] || magnitude[j] < steepEdge) continue;
                    double turn = std::fmod(std::fabs(angle[j] - direction), 3.14159265358979323846);
                    turn = std::min(turn, 3.14159265358979323846 - turn);
                    if (turn > turnTolerance) continue;
                    used[j] = 1;
                    region.push_back(std::int32_t(j));
                    c2 += std::cos(2.0 * angle[j]);
                    s2 += std::sin(2.0 * angle[j]);
                }
        }
        // Pieces a quarter as long as a line may join into one (below).
        if (double(region.size()) < shortest / 4) continue;
        double mx = 0.0, my = 0.0;
        for (const std::int32_t i : region) mx += i % w, my += i / w;
        mx /= double(region.size()), my /= double(region.size());
        double sxx = 0.0, sxy = 0.0, syy = 0.0;
        for (const std::int32_t i : region) {
            const double ex = i % w - mx, ey = i / w - my;
            sxx += ex * ex, sxy += ex * ey, syy += ey * ey;
        }
        const double theta = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
        const double ux = std::cos(theta), uy = std::sin(theta);
        double lo = 0.0, hi = 0.0, across = 0.0;
        for (const std::int32_t i : region) {
            const double ex = i % w - mx, ey = i / w - my;
            const double t = ex * ux + ey * uy, d = -ex * uy + ey * ux;
            lo = std::min(lo, t), hi = std::max(hi, t);
            across += d * d;
        }
        const double spread = std::sqrt(across / double(region.size()));
        if (spread > straightSpread) continue;
        pieces.push_back({mx + lo * ux, my + lo * uy, mx + hi * ux, my + hi * uy, spread});
    }
    // A line crossed by another (a grid's, a window's frame) is found in pieces between the
    // crossings: pieces on one line join, so the line is kept straight across its crossings too.
    // Each pass joins all it can, and passes repeat while one joined: a piece grown by a join
    // may reach one it missed. (Starting over after every join took minutes on a forest's
    // thousands of short pieces.)
    const double gap = 0.1 * std::max(w, h);
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t a = 0; a < pieces.size(); ++a)
            for (std::size_t b = a + 1; b < pieces.size(); ++b) {
                StraightLine& p = pieces[a];
                const StraightLine& q = pieces[b];
                const double lp = std::hypot(p.x1 - p.x0, p.y1 - p.y0),
                             lq = std::hypot(q.x1 - q.x0, q.y1 - q.y0);
                if (lp <= 0.0 || lq <= 0.0) continue;
                const double ux = (p.x1 - p.x0) / lp, uy = (p.y1 - p.y0) / lp;
                // q's ends within a pixel of p's line, and not far beyond its ends.
                const double d0 = -(q.x0 - p.x0) * uy + (q.y0 - p.y0) * ux,
                             d1 = -(q.x1 - p.x0) * uy + (q.y1 - p.y0) * ux;
                const double t0 = (q.x0 - p.x0) * ux + (q.y0 - p.y0) * uy,
                             t1 = (q.x1 - p.x0) * ux + (q.y1 - p.y0) * uy;
                if (std::fabs(d0) > 1.0 || std::fabs(d1) > 1.0) continue;
                if (std::min(t0, t1) > lp + gap || std::max(t0, t1) < -gap) continue;
                const double lo = std::min({0.0, t0, t1}), hi = std::max({lp, t0, t1});
                const double x0 = p.x0;
                const double y0 = p.y0;
                p = {x0 + lo * ux, y0 + lo * uy, x0 + hi * ux, y0 + hi * uy, std::max(p.spread, q.spread)};
                pieces.erase(pieces.begin() + std::ptrdiff_t(b));
                joined = true;
                b = a; // p changed: the pieces after it are tried again
            }
    }
    for (const StraightLine& line : pieces)
        if (std::hypot(line.x1 - line.x0, line.y1 - line.y0) >= shortest) lines.push_back(line);
    return lines;
}

} // namespace norv
