#include "engine/project/GridAlign.h"

#include "engine/matching/MatchGraph.h"
#include "engine/project/ImageEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace norv {
namespace {

std::unique_ptr<GridAlign> grid(int rows, int columns, int order = 0, int corner = 0, int serpentine = 0)
{
    auto g = std::make_unique<GridAlign>();
    g->enabled = true;
    g->rows = rows;
    g->columns = columns;
    g->order = order;
    g->startCorner = corner;
    g->serpentine = serpentine;
    return g;
}

TEST(GridAlign, CellsAndNeighboursFollowOrderCornerAndSerpentine)
{
    struct Case
    {
        const char* name;
        std::unique_ptr<GridAlign> g;
        int image, row, column;
    };
    Case cases[] = {
        {"rows first", grid(2, 3), 4, 1, 1},
        {"serpentine", grid(2, 3, 0, 0, 1), 3, 1, 2},
        {"columns first from the bottom right", grid(2, 3, 1, 3), 0, 1, 2},
        {"bottom left", grid(2, 3, 0, 1), 0, 1, 0},
    };
    for (const Case& c : cases) {
        int r, col;
        c.g->cellOf(c.image, 6, &r, &col);
        EXPECT_EQ(r, c.row) << c.name;
        EXPECT_EQ(col, c.column) << c.name;
        EXPECT_EQ(c.g->imageAt(6, r, col), c.image) << c.name;
    }
    int nb[4];
    grid(2, 3)->neighbours(4, 6, nb);
    EXPECT_EQ(nb[0], 3);
    EXPECT_EQ(nb[1], 5);
    EXPECT_EQ(nb[2], 1);
    EXPECT_EQ(nb[3], -1);
    int wrapped[8];
    grid(2, 3)->neighboursWrapped(3, 6, wrapped);
    EXPECT_EQ(wrapped[0], 5); // column 0's left neighbour is the row's last image
    EXPECT_EQ(wrapped[1], 4);
}

TEST(GridAlign, StepsAndFirstImage)
{
    const auto gOwned = grid(1, 8);
    GridAlign& g = *gOwned;
    g.horizontalStepMode = 2;
    EXPECT_DOUBLE_EQ(g.horizontalStepFor(30.0, 8), 45.0);
    g.horizontalStepMode = 0;
    g.horizontalOverlap = 25.0;
    EXPECT_DOUBLE_EQ(g.horizontalStepFor(40.0, 8), 30.0);
    const auto lateOwned = grid(2, 2);
    GridAlign& late = *lateOwned;
    late.firstImage = 2;
    int r, c;
    late.cellOf(1, 6, &r, &c);
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(late.isGridImage(1, 6));
    EXPECT_TRUE(late.isGridImage(5, 6));
}

// A grid block with zero rows or columns (a damaged file) must not divide by zero.
TEST(GridAlign, ShapelessGridHasNoCells)
{
    for (auto [rows, columns] : {std::pair{0, 3}, std::pair{2, 0}, std::pair{0, 0}, std::pair{-1, 4}}) {
        const auto gOwned = grid(rows, columns);
    GridAlign& g = *gOwned;
        g.horizontalStepMode = 2;
        int r, c, nb[8];
        g.cellOf(0, 6, &r, &c);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(g.rowCount(6), 0);
        EXPECT_EQ(g.columnCount(6), 0);
        g.neighboursWrapped(0, 6, nb);
        EXPECT_EQ(nb[0], -1);
        EXPECT_TRUE(std::isfinite(g.horizontalStepFor(40.0, 6)));
        std::vector<ImageEntry*> none;
        g.layout(none, nullptr, 40.0, 30.0, false);
    }
}

// A damaged project file can name a grid whose cell count leaves int: it still places its images
// in the first row and finds their neighbours there.
TEST(GridAlign, HugeGridFromADamagedFileStaysInRange)
{
    const auto gOwned = grid(100000, 100000);
    GridAlign& g = *gOwned;
    int r, c, nb[8];
    g.cellOf(4, 6, &r, &c);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(g.rowCount(6), 1);
    EXPECT_EQ(g.columnCount(6), 6);
    g.neighboursWrapped(4, 6, nb);
    for (int n : nb) {
        EXPECT_GE(n, -1);
        EXPECT_LT(n, 6);
    }
}

struct Images
{
    std::vector<std::unique_ptr<ImageEntry>> owned;
    std::vector<ImageEntry*> list;
    explicit Images(int n)
    {
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<ImageEntry>());
            list.push_back(owned.back().get());
        }
    }
};

TEST(GridAlign, LayoutPlacesCellsAroundTheCentre)
{
    Images images(6);
    const auto gOwned = grid(2, 3);
    GridAlign& g = *gOwned;
    g.horizontalOverlap = 50.0;
    g.verticalOverlap = 50.0;
    std::vector<ImageEntry*> placed;
    g.layout(images.list, &placed, 40.0, 30.0, false);
    ASSERT_EQ(placed.size(), 6u);
    // Steps 20 and 15 degrees: columns at 160, 180, 200; rows at 7.5 and -7.5.
    EXPECT_DOUBLE_EQ(images.list[0]->params.yaw, 160.0);
    EXPECT_DOUBLE_EQ(images.list[4]->params.yaw, 180.0);
    EXPECT_DOUBLE_EQ(images.list[0]->params.pitch, 7.5);
    EXPECT_DOUBLE_EQ(images.list[5]->params.pitch, -7.5);
    EXPECT_DOUBLE_EQ(images.list[5]->params.hfov, 40.0);
}

TEST(GridAlign, UnmatchedImagesArePlacedFromTheirNeighbours)
{
    Images images(6);
    const auto gOwned = grid(2, 3);
    GridAlign& g = *gOwned;
    g.horizontalOverlap = 50.0;
    g.verticalOverlap = 50.0;
    g.layout(images.list, nullptr, 40.0, 30.0, false);
    const double yaw5 = images.list[5]->params.yaw, pitch5 = images.list[5]->params.pitch;
    images.list[5]->params.yaw = images.list[5]->params.pitch = 0.0;
    // Matched pairs connect images 0..4; image 5 (bottom right) has no pair.
    std::vector<std::unique_ptr<ImagePair>> pairs;
    ControlPointSet set;
    for (auto [a, b] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{0, 3}, std::pair{3, 4}, std::pair{1, 4}}) {
        pairs.push_back(std::make_unique<ImagePair>());
        pairs.back()->imageA = a;
        pairs.back()->imageB = b;
        set.pairs.push_back(pairs.back().get());
    }
    g.placeUnmatched(images.list, set, images.list[0]);
    // The step is the angle between neighbouring centre rays, a little below 20 degrees off the
    // equator, so the placement lands near, not on, the grid cell.
    const double p = 7.5 * 0.017453292519943295, s20 = 20.0 * 0.017453292519943295;
    const double chord = std::acos(std::cos(p) * std::cos(p) * std::cos(s20) + std::sin(p) * std::sin(p));
    EXPECT_NEAR(g.estimatedHorizontalStep, chord * 57.29577951308232, 1e-9);
    EXPECT_NEAR(images.list[5]->params.yaw, yaw5, 0.5);
    EXPECT_NEAR(images.list[5]->params.pitch, pitch5, 0.5);
    EXPECT_NEAR(std::remainder(images.list[5]->params.roll, 360.0), 0.0, 0.5);
}

TEST(GridAlign, RestoreBringsBackTheSavedOrientations)
{
    Images images(3);
    const auto gOwned = grid(1, 3);
    GridAlign& g = *gOwned;
    g.imageList = &images.list;
    std::vector<ImageEntry*> placed{images.list[0], images.list[2]};
    g.placedList = &placed;
    images.list[1]->params.yaw = 33.0;
    g.saveState();
    g.rows = 4;
    images.list[1]->params.yaw = 90.0;
    g.restoreParameters();
    g.enabled = false;
    std::vector<ImageEntry*> restored;
    g.layout(images.list, &restored, 40.0, 30.0, true);
    EXPECT_EQ(g.rows, 1);
    EXPECT_DOUBLE_EQ(images.list[1]->params.yaw, 33.0);
    EXPECT_EQ(restored, placed);
}

// The project file's grid block: the members at their offsets, padding written as 0 and ignored
// when read, and a panel int of 0 at offset 100 read as 1.
TEST(GridAlign, ProjectFileBlockRoundTripsAtItsOffsets)
{
    auto g = grid(3, 5, 1, 2, 1);
    g->horizontalStepMode = 2;
    g->verticalStepMode = 1;
    g->horizontalOverlap = 33.5;
    g->horizontalStep = 24.0;
    g->verticalOverlap = 40.25;
    g->verticalStep = 18.0;
    g->centreYaw = 90.0;
    g->centrePitch = -12.5;
    g->roll = 1.75;
    g->firstImage = 4;
    g->metadataPlacement = true;
    g->placedByMetadata = false;
    g->panelInts[0] = 7;
    g->panelInts[1] = 9;
    g->panelValues[0] = -3;
    g->panelValues[1] = 1LL << 40;
    g->panelLast = 11;
    std::uint8_t block[GridAlign::blockSize];
    std::memset(block, 0xAB, sizeof block);
    g->writeBlock(block);
    auto i32 = [&](int offset) {
        std::int32_t v;
        std::memcpy(&v, block + offset, 4);
        return v;
    };
    auto f64 = [&](int offset) {
        double v;
        std::memcpy(&v, block + offset, 8);
        return v;
    };
    EXPECT_EQ(block[0], 1);
    for (int padding : {1, 2, 3, 94, 95})
        EXPECT_EQ(block[padding], 0) << padding;
    EXPECT_EQ(i32(4), 3);
    EXPECT_EQ(i32(8), 5);
    EXPECT_EQ(i32(12), 2);
    EXPECT_EQ(f64(20), 33.5);
    EXPECT_EQ(f64(52), 90.0);
    EXPECT_EQ(f64(68), 1.75);
    EXPECT_EQ(i32(76), 4);
    EXPECT_EQ(i32(80), 1);
    EXPECT_EQ(i32(88), 2);
    EXPECT_EQ(block[92], 1);
    EXPECT_EQ(i32(100), 9);
    EXPECT_EQ(i32(120), 11);

    // Padding bytes of a stored file carry anything; the reader ignores them.
    block[1] = block[94] = 0x5A;
    GridAlign back;
    back.readBlock(block);
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.rows, 3);
    EXPECT_EQ(back.columns, 5);
    EXPECT_EQ(back.horizontalStepMode, 2);
    EXPECT_EQ(back.verticalStepMode, 1);
    EXPECT_EQ(back.horizontalOverlap, 33.5);
    EXPECT_EQ(back.horizontalStep, 24.0);
    EXPECT_EQ(back.verticalOverlap, 40.25);
    EXPECT_EQ(back.verticalStep, 18.0);
    EXPECT_EQ(back.centreYaw, 90.0);
    EXPECT_EQ(back.centrePitch, -12.5);
    EXPECT_EQ(back.roll, 1.75);
    EXPECT_EQ(back.firstImage, 4);
    EXPECT_EQ(back.order, 1);
    EXPECT_EQ(back.serpentine, 1);
    EXPECT_EQ(back.startCorner, 2);
    EXPECT_TRUE(back.metadataPlacement);
    EXPECT_FALSE(back.placedByMetadata);
    EXPECT_EQ(back.panelInts[0], 7);
    EXPECT_EQ(back.panelInts[1], 9);
    EXPECT_EQ(back.panelValues[0], -3);
    EXPECT_EQ(back.panelValues[1], 1LL << 40);
    EXPECT_EQ(back.panelLast, 11);

    const std::int32_t zero = 0;
    std::memcpy(block + 100, &zero, 4);
    back.readBlock(block);
    EXPECT_EQ(back.panelInts[1], 1);
}

} // namespace
} // namespace norv
