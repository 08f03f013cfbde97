#pragma once

#include <cstddef>
#include <vector>

// The walk through the places a tour's scenes were taken at, from their GPS positions: its order
// and the compass bearing of each step. Plain functions, any thread.
namespace norv {

struct GeoPlace
{
    bool positionSet = false;
    double latitude = 0.0;  // degrees, negative for South
    double longitude = 0.0; // degrees, negative for West
    bool directionSet = false;
    double direction = 0.0; // the compass bearing the panorama's middle (pan 180) faces, degrees
};

// Great-circle distance in metres (mean Earth radius 6,371,008.8 m) and the initial bearing of the
// great circle from `from` to `to`, degrees in [0, 360), 0 North, 90 East; 0 for one place twice.
double geoDistanceMetres(const GeoPlace& from, const GeoPlace& to);
double geoBearingDeg(const GeoPlace& from, const GeoPlace& to);

// The order of a walk that starts at places[0] and goes on each time to the nearest place not yet
// visited (of two as near, the earlier). Empty when a place has no position.
std::vector<std::size_t> nearestNeighbourWalk(const std::vector<GeoPlace>& places);

// The viewer's pan, degrees in [0, 360), that faces the compass bearing `bearingDeg` in a
// panorama whose middle (pan 180) faces `headingDeg`, as the viewer's compass puts North at
// 180 - heading.
double panFacingBearing(double bearingDeg, double headingDeg);

} // namespace norv
