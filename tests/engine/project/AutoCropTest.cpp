#include "engine/geometry/Camera3D.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/AutoCrop.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaOrientation.h"
#include "RigFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace norv {
namespace {

using test::Rig;

// A map from rows of characters: '#' covered, '.' empty.
PanoImage makeMap(const std::vector<std::string>& rows)
{
    PanoImage map(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), PixelType::Rgba8);
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x)
            std::memset(map.rowPointer(y) + 4 * x, rows[y][x] == '#' ? 0 : 0xFF, 4);
    return map;
}

std::vector<std::string> readMap(const PanoImage& map)
{
    std::vector<std::string> rows(map.height(), std::string(map.width(), '#'));
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x)
            if (map.rowPointer(y)[4 * x + 3] == 255)
                rows[y][x] = '.';
    return rows;
}

TEST(AutoCrop, MapSizeHasTwoHundredFiftySixPixelsPerTurnAndAHundredAtLeast)
{
    struct Case
    {
        double pan, tilt;
        int width, height;
        bool ok;
    } cases[] = {
        {360, 180, 256, 128, true},
        {90, 60, 150, 100, true},
        {360, 20, 1800, 100, true},
        {0.1, 0.001, 10000000, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        int w = 0, h = 0;
        EXPECT_EQ(autoCropMapSize(c.pan, c.tilt, w, h), c.ok);
        if (c.pan >= 1) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    }
}

TEST(AutoCrop, ErosionWrapsOnlyAroundAFullTurn)
{
    const std::vector<std::string> start = {
        "######",
        "######",
        "####.#",
        "######",
    };
    PanoImage partial = makeMap(start);
    erodeCoverageMap(partial, false);
    EXPECT_EQ(readMap(partial), (std::vector<std::string>{
                                    ".####.",
                                    ".##...",
                                    ".##...",
                                    ".##...",
                                }));
    PanoImage full = makeMap(start);
    erodeCoverageMap(full, true);
    EXPECT_EQ(readMap(full), (std::vector<std::string>{
                                 "######",
                                 "###...",
                                 "###...",
                                 "###...",
                             }));
}

TEST(AutoCrop, BorderLinesCountTheirEmptyPixels)
{
    const PanoImage map = makeMap({
        "..##",
        "#.##",
        "####",
    });
    const CropRect rect{0, 0, 3, 2};
    int length = 0, covered = 0;
    EXPECT_DOUBLE_EQ(borderLineCoverage(map, rect, 0, length, covered), 1.0 / 3.0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(covered, 2);
    EXPECT_DOUBLE_EQ(borderLineCoverage(map, rect, 2, length, covered), 0.5);
    EXPECT_EQ(length, 4);
    EXPECT_DOUBLE_EQ(borderLineCoverage(map, rect, 3, length, covered), 0.0);
    EXPECT_DOUBLE_EQ(borderLineCoverage(map, rect, 1, length, covered), 0.0);
    EXPECT_DOUBLE_EQ(borderLineCoverage(map, {1, 0, 3, 1}, 0, length, covered), 1.0);
    EXPECT_DOUBLE_EQ(borderLineCoverage(map, rect, 4, length, covered), 0.0);
}

TEST(AutoCrop, NarrowUnionLeavesTheExtentAlone)
{
    PanoExtent e{1, 2, 3, 4};
    EXPECT_FALSE(computeAutoCropExtent({}, e, nullptr));
    EXPECT_EQ(e.panMin, 1.0);
    EXPECT_EQ(e.tiltMax, 4.0);
}

// Whether any image has a pixel in the direction of (pan, tilt) degrees of the canvas.
bool covered(const std::vector<ImageEntry*>& images, double pan, double tilt)
{
    // Pan is the yaw of the direction, tilt its angle below the horizon (y points down).
    const double lon = pan * degToRad, lat = tilt * degToRad;
    const Vec4 ray(std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat), 0.0);
    for (const ImageEntry* e : images) {
        double x, y;
        if (rayToImagePixel(e->params, {e->workingImage->width(), e->workingImage->height()}, ray, x, y))
            return true;
    }
    return false;
}

struct CropCase
{
    const char* name;
    std::vector<double> yaws, pitches, rolls;
    double hfov;
};

// The crop of a ragged panorama keeps most of the union and only a few empty directions: trimming
// stops once the last tenth of trimmed lines held under a hundredth of empty pixels, so small
// empty wedges may stay in the corners.
TEST(AutoCrop, CropOfARaggedPanoramaKeepsMostOfItWithFewEmptyPixels)
{
    const CropCase cases[] = {
        {"staggered row", {150, 180, 210, 240}, {6, -5, 4, -3}, {2, -3, 1, 0}, 45},
        {"full turn", {0, 45, 90, 135, 180, 225, 270, 315}, {5, -5, 5, -5, 5, -5, 5, -5}, {3, -3, 0, 2, -2, 1, 0, 0},
         60},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (std::size_t i = 0; i < c.yaws.size(); ++i)
            Rig::fillOpaque(rig.add(160, 120, c.yaws[i], c.pitches[i], c.rolls[i], c.hfov));
        PanoExtent unionExtent;
        computePanoramaExtent(rig.images, unionExtent, 0, nullptr, false);
        PanoExtent crop{0, 360, -90, 90};
        ASSERT_TRUE(computeAutoCropExtent(rig.images, crop, nullptr));
        if (unionExtent.panMax - unionExtent.panMin == 360.0) {
            EXPECT_EQ(crop.panMin, unionExtent.panMin); // a full turn is trimmed at top and bottom only
            EXPECT_EQ(crop.panMax, unionExtent.panMax);
        }
        EXPECT_GE(crop.panMin, unionExtent.panMin - 1e-9);
        EXPECT_LE(crop.panMax, unionExtent.panMax + 1e-9);
        EXPECT_GT((crop.panMax - crop.panMin) * (crop.tiltMax - crop.tiltMin),
                  0.55 * (unionExtent.panMax - unionExtent.panMin) * (unionExtent.tiltMax - unionExtent.tiltMin));
        // The crop is exact to the coverage map's pixels; the samples keep half a map pixel
        // (at most 0.71 degrees) inside its edges.
        const double inset = 0.5 * 360.0 / 256.0;
        int empty = 0;
        for (int i = 0; i <= 100; ++i)
            for (int j = 0; j <= 100; ++j) {
                const double pan = crop.panMin + inset + (crop.panMax - crop.panMin - 2 * inset) * i / 100.0;
                const double tilt = crop.tiltMin + inset + (crop.tiltMax - crop.tiltMin - 2 * inset) * j / 100.0;
                empty += covered(rig.images, pan, tilt) ? 0 : 1;
            }
        EXPECT_LE(empty, 101 * 101 / 25); // the staggered row leaves 3 %
    }
}

} // namespace
} // namespace norv
