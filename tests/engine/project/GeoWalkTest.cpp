#include "engine/project/GeoWalk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

GeoPlace at(double latitude, double longitude)
{
    return GeoPlace{true, latitude, longitude, false, 0.0};
}

// London (Charing Cross) to Paris (Notre-Dame): the haversine distance of 343.5 km and the
// initial bearing of 148.1 degrees, as navigation tables give them; the four compass points
// exactly.
TEST(GeoWalk, DistancesAndBearingsAreTheGreatCircles)
{
    EXPECT_NEAR(geoDistanceMetres(at(51.5074, -0.1278), at(48.8566, 2.3522)), 343.5e3, 0.5e3);
    EXPECT_NEAR(geoBearingDeg(at(51.5074, -0.1278), at(48.8566, 2.3522)), 148.1, 0.2);
    struct Case
    {
        const char* name;
        GeoPlace to;
        double bearing;
    } cases[] = {{"north", at(47.001, 9.0), 0.0},
                 {"east", at(47.0, 9.001), 90.0},
                 {"south", at(46.999, 9.0), 180.0},
                 {"west", at(47.0, 8.999), 270.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(geoBearingDeg(at(47.0, 9.0), c.to), c.bearing, 0.01);
    }
    EXPECT_EQ(geoBearingDeg(at(47.0, 9.0), at(47.0, 9.0)), 0.0);
}

// From the first place on to the nearest not yet visited, whatever order they were given in;
// of two as near the earlier; no walk without every position.
TEST(GeoWalk, TheWalkGoesToTheNearestPlaceLeft)
{
    EXPECT_EQ(nearestNeighbourWalk({at(47.0, 9.0), at(47.0, 9.02), at(47.0, 9.005), at(47.0, 9.01)}),
              (std::vector<std::size_t>{0, 2, 3, 1}));
    EXPECT_EQ(nearestNeighbourWalk({at(47.0, 9.0), at(47.0, 9.001), at(47.0, 8.999)}),
              (std::vector<std::size_t>{0, 1, 2}));
    std::vector<GeoPlace> missing{at(47.0, 9.0), at(47.0, 9.001)};
    missing[1].positionSet = false;
    EXPECT_TRUE(nearestNeighbourWalk(missing).empty());
    EXPECT_EQ(nearestNeighbourWalk({at(1, 1)}), (std::vector<std::size_t>{0}));
}

TEST(GeoWalk, ThePanFacingABearingFollowsTheViewersNorth)
{
    // North lies at pan 180 - heading.
    for (double heading : {0.0, 30.0, 90.0, 350.0}) {
        SCOPED_TRACE(heading);
        EXPECT_NEAR(panFacingBearing(0.0, heading), std::fmod(180.0 - heading + 360.0, 360.0), 1e-9);
        EXPECT_NEAR(panFacingBearing(heading, heading), 180.0, 1e-9) << "the middle faces the heading";
    }
    EXPECT_NEAR(panFacingBearing(270.0, 0.0), 90.0, 1e-9);
}

} // namespace
} // namespace norv
