/*
 * Checks the automatic crop on two levels: its pixel-map steps on small maps drawn as text, and
 * the whole computation on panoramas of synthetic images. makeMap turns characters into a coverage
 * picture and readMap turns one back, so results compare as drawings. The panorama test renders
 * the finished crop and counts its empty pixels, again through readMap. Rectangles include their
 * last column and row.
 */
#include "engine/image/PixelTypes.h"
#include "engine/project/AutoCrop.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/sampler/SamplerContext.h"
#include "RigFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace norv {
namespace {

using test::Rig;

// A map from rows of characters: '#' covered, '.' empty.
PanoImage makeMap(const std::vector<std::string>& rows)
{
    // The first row sets the width, so the list must not be empty and no later row may be shorter.
    // A covered pixel is four bytes of 0, an empty one four bytes of 0xFF.
    PanoImage map(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), PixelType::Rgba8);
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x)
            std::memset(map.rowPointer(y) + 4 * x, rows[y][x] == '#' ? 0 : 0xFF, 4);
    return map;
}

std::vector<std::string> readMap(const PanoImage& map)
{
    // The fourth byte alone decides: 255 is empty, and every other value, 254 included, reads as
    // covered.
    std::vector<std::string> rows(map.height(), std::string(map.width(), '#'));
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x)
            if (map.rowPointer(y)[4 * x + 3] == 255)
                rows[y][x] = '.';
    return rows;
}

TEST(AutoCrop, MapSizeHasTwoHundredFiftySixPixelsPerTurnAndAHundredAtLeast)
{
    // A pan of 360 gives 256 pixels. When a side would fall below 100, both grow by one factor: 90
    // x 60 degrees would be 64 x 43 and becomes 150 x 100.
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
    // The hole at column 4, row 2 takes its neighbours, columns 3 to 5 in rows 1 to 3. Without a
    // full turn the first and last columns are emptied as well, while the top and bottom rows lose
    // nothing for lying at the edge.
    PanoImage partial = makeMap(start);
    erodeCoverageMap(partial, false);
    EXPECT_EQ(readMap(partial), (std::vector<std::string>{
                                    ".####.",
                                    ".##...",
                                    ".##...",
                                    ".##...",
                                }));
    // Column 0 now borders column 5 across the seam. That one is covered in the starting map, so
    // column 0 stays: pixels emptied by this pass do not spread further within it.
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
    // Side 0 is the left column, with one empty pixel of three, and side 2 the top row, with two
    // of four. The return value is the empty share, while the last argument receives the number of
    // covered pixels.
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
    // With no images there is no union to crop: the call returns false and the caller's values
    // must survive.
    EXPECT_FALSE(computeAutoCropExtent({}, e, nullptr));
    EXPECT_EQ(e.panMin, 1.0);
    EXPECT_EQ(e.tiltMax, 4.0);
}

// The empty pixels of the images' coverage over the extent, rendered `width` pixels wide: several
// times finer than the crop's own map, so what the crop keeps is checked between its pixels too.
int emptyPixelsOfRender(const std::vector<ImageEntry*>& images, const PanoExtent& extent, int width)
{
    std::vector<SamplerContext> samplers;
    makeSamplerContexts(images, samplers, 12, nullptr);
    // One scale serves both directions; a very flat extent would round down to no rows, hence the
    // minimum of 1.
    const int height = std::max(1, int(width * (extent.tiltMax - extent.tiltMin) / (extent.panMax - extent.panMin)));
    PanoImage picture(width, height, PixelType::Rgba8);
    renderCoverageMap(samplers, extent, picture, nullptr);
    int empty = 0;
    for (const std::string& row : readMap(picture))
        empty += int(std::count(row.begin(), row.end(), '.'));
    return empty;
}

// The three lists run in parallel, one entry per image, and the length of yaws sets the number of
// images.
struct CropCase
{
    const char* name;
    std::vector<double> yaws, pitches, rolls;
    double hfov;
};

// The crop of a ragged panorama keeps most of the union and ends on a rectangle that the images
// cover everywhere, its edges included: trimming alone stops once the last tenth of trimmed lines
// held under a hundredth of empty pixels, which left empty wedges in the corners.
TEST(AutoCrop, CropOfARaggedPanoramaKeepsMostOfItAndIsCoveredEverywhere)
{
    const CropCase cases[] = {
        {"staggered row", {150, 180, 210, 240}, {6, -5, 4, -3}, {2, -3, 1, 0}, 45},
        {"rolled pair", {170, 205}, {2, -1}, {6, -5}, 50},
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
        // Starting from the whole sphere makes a crop that was never written fail the bounds below
        // for the two narrower panoramas.
        PanoExtent crop{0, 360, -90, 90};
        ASSERT_TRUE(computeAutoCropExtent(rig.images, crop, nullptr));
        if (unionExtent.panMax - unionExtent.panMin == 360.0) {
            EXPECT_EQ(crop.panMin, unionExtent.panMin); // a full turn is trimmed at top and bottom only
            EXPECT_EQ(crop.panMax, unionExtent.panMax);
        }
        EXPECT_GE(crop.panMin, unionExtent.panMin - 1e-9);
        EXPECT_LE(crop.panMax, unionExtent.panMax + 1e-9);
        EXPECT_GT((crop.panMax - crop.panMin) * (crop.tiltMax - crop.tiltMin),
                  0.4 * (unionExtent.panMax - unionExtent.panMin) * (unionExtent.tiltMax - unionExtent.tiltMin));
        EXPECT_EQ(emptyPixelsOfRender(rig.images, crop, 800), 0);
    }
}

// Inside the trimmed bound the crop takes the largest wholly covered rectangle; around a full turn
// it keeps the width and chooses rows; the map's edge rows count only at a pole.
TEST(AutoCrop, LargestCoveredRectangleInsideTheBound)
{
    // In the corner wedges case several rectangles of 12 pixels fit, {2, 0, 5, 2} and {0, 2, 3, 4}
    // among them; the middle one is expected.
    struct Case
    {
        const char* name;
        std::vector<std::string> map;
        // In the full turn case columns 2 to 5 would give 16 covered pixels over all four rows,
        // yet the answer is rows 2 and 3 at full width, 12 pixels.
        bool full360, topOpen, bottomOpen;
        CropRect bound;
        bool found;
        CropRect expected;
    } cases[] = {
        {"corner wedges", {"..####", ".#####", "######", "#####.", "####.."}, false, true, true, {0, 0, 5, 4},
         true, {1, 1, 4, 3}},
        {"bound respected", {"######", "######", "######"}, false, true, true, {1, 0, 3, 1}, true, {1, 0, 3, 1}},
        {"edge rows not at a pole", {"######", "######", "######"}, false, false, false, {0, 0, 5, 2}, true,
         {0, 1, 5, 1}},
        {"full turn keeps the width", {"######", "#.####", "######", "######"}, true, true, true, {0, 0, 5, 3}, true,
         {0, 2, 5, 3}},
        {"nothing covered", {"...", "..."}, false, true, true, {0, 0, 2, 1}, false, {7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanoImage map = makeMap(c.map);
        // The sevens show that a search without a result leaves the rectangle as it was.
        CropRect r{7, 7, 7, 7};
        EXPECT_EQ(largestCoveredRectangle(map, c.bound, c.full360, c.topOpen, c.bottomOpen, r), c.found);
        EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}),
                  std::vector<int>({c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}));
    }
}

} // namespace
} // namespace norv
