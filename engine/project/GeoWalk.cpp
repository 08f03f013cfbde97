/*
 * Treats the Earth as a sphere to measure the distance and starting bearing between two places,
 * and builds a greedy walk on top of the distances. A step's bearing is meant to go on into
 * panFacingBearing, which turns it into a viewer pan. Nothing here keeps state between calls.
 */
#include "engine/project/GeoWalk.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv {

namespace {

constexpr double earthRadiusMetres = 6371008.8; // IUGG mean radius
constexpr double radiansPerDegree = std::numbers::pi / 180.0;

double wrapDegrees(double degrees)
{
    // fmod keeps the sign of its first argument: 450 gives 90, but -90 stays -90 and is lifted to
    // 270.
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0.0 ? wrapped + 360.0 : (wrapped >= 360.0 ? 0.0 : wrapped);
}

} // namespace

double geoDistanceMetres(const GeoPlace& from, const GeoPlace& to)
{
    const double f1 = from.latitude * radiansPerDegree, f2 = to.latitude * radiansPerDegree;
    const double df = f2 - f1, dl = (to.longitude - from.longitude) * radiansPerDegree;
    // Haversine: well conditioned for the few metres between the rooms of a house.
    const double a = std::sin(df / 2) * std::sin(df / 2) +
                     std::cos(f1) * std::cos(f2) * std::sin(dl / 2) * std::sin(dl / 2);
    // Rounding can push a slightly above 1 for opposite points of the globe; the limit keeps the
    // root from becoming NaN.
    return 2.0 * earthRadiusMetres * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1.0 - a)));
}

double geoBearingDeg(const GeoPlace& from, const GeoPlace& to)
{
    const double f1 = from.latitude * radiansPerDegree, f2 = to.latitude * radiansPerDegree;
    const double dl = (to.longitude - from.longitude) * radiansPerDegree;
    const double y = std::sin(dl) * std::cos(f2);
    // x is the northward and y the eastward part, so atan2(y, x) counts clockwise from north.
    const double x = std::cos(f1) * std::sin(f2) - std::sin(f1) * std::cos(f2) * std::cos(dl);
    if (x == 0.0 && y == 0.0) return 0.0;
    return wrapDegrees(std::atan2(y, x) / radiansPerDegree);
}

std::vector<std::size_t> nearestNeighbourWalk(const std::vector<GeoPlace>& places)
{
    // One place without a finite position voids the whole walk, so a non-empty result holds each
    // index exactly once.
    for (const GeoPlace& p : places)
        if (!p.positionSet || !std::isfinite(p.latitude) || !std::isfinite(p.longitude)) return {};
    std::vector<std::size_t> order;
    if (places.empty()) return order;
    std::vector<bool> visited(places.size(), false);
    std::size_t at = 0;
    for (;;) {
        order.push_back(at);
        visited[at] = true;
        // The size serves as the mark for "none found yet".
        std::size_t next = places.size();
        double nearest = 0.0;
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (visited[i]) continue;
            const double d = geoDistanceMetres(places[at], places[i]);
            if (next == places.size() || d < nearest) next = i, nearest = d;
        }
        if (next == places.size()) return order;
        at = next;
    }
}

double panFacingBearing(double bearingDeg, double headingDeg)
{
    return wrapDegrees(bearingDeg + 180.0 - headingDeg);
}

} // namespace norv
