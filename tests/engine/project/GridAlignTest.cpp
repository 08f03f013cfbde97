#include "engine/project/GridAlign.h"

#include "engine/geometry/OrientationMatrices.h"
#include "engine/matching/MatchGraph.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaOrientation.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The cell table answers as the grid's own arithmetic, and imageAt is cellOf's inverse, for every
// order, start corner and serpentine, with full, partial and short last rows and a grid that
// starts after the first image. Beside them a walk over the images stands as the reference.
TEST(GridAlign, CellTableAndImageAtAreTheInverseOfCellOf)
{
    struct Shape
    {
        int imageCount, firstImage;
    };
    for (int order : {0, 1})
        for (int corner : {0, 1, 2, 3})
            for (int serpentine : {0, 1})
                for (auto [imageCount, firstImage] : {Shape{12, 0}, Shape{10, 0}, Shape{3, 0}, Shape{13, 2}}) {
                    SCOPED_TRACE(testing::Message() << "order " << order << ", corner " << corner << ", serpentine "
                                                    << serpentine << ", " << imageCount << " images from "
                                                    << firstImage);
                    auto g = grid(3, 4, order, corner, serpentine);
                    g->firstImage = firstImage;
                    const GridCells cells(*g, imageCount);
                    for (int row = -1; row <= 4; ++row)
                        for (int column = -1; column <= 5; ++column) {
                            int walked = -1;
                            for (int i = 0; i < imageCount && walked < 0; ++i) {
                                int r, c;
                                g->cellOf(i, imageCount, &r, &c);
                                if (r == row && c == column && r >= 0) walked = i;
                            }
                            EXPECT_EQ(g->imageAt(imageCount, row, column), walked) << row << ", " << column;
                            EXPECT_EQ(cells.imageAt(row, column), walked) << row << ", " << column;
                        }
                    for (int i = 0; i < imageCount; ++i) {
                        int r, c, tr, tc;
                        g->cellOf(i, imageCount, &r, &c);
                        EXPECT_EQ(cells.cellOf(i, &tr, &tc), r >= 0) << i;
                        EXPECT_EQ(tr, r) << i;
                        EXPECT_EQ(tc, c) << i;
                        int a[8], b[8];
                        g->neighbours(i, imageCount, a);
                        cells.neighbours(i, b);
                        EXPECT_TRUE(std::equal(a, a + 4, b)) << i;
                        g->neighboursWrapped(i, imageCount, a);
                        cells.neighboursWrapped(i, b);
                        EXPECT_TRUE(std::equal(a, a + 8, b)) << i;
                    }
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

// A long lens's views all have nearly the same axes, so a fit may come out with the whole grid
// turned round the nadir; the grid's rows say where down is: every view comes back to the cell the
// head pointed it at, upright, and the set is then on the grid. Two views swapped, or the columns
// running the wrong way, are off it.
TEST(GridAlign, ALongLensGridTurnedRoundTheNadirIsLevelledByItsRows)
{
    constexpr int rows = 5, columns = 8, n = rows * columns;
    Images images(n);
    const auto gOwned = grid(rows, columns);
    GridAlign& g = *gOwned;
    g.horizontalOverlap = g.verticalOverlap = 28.0;
    std::vector<ImageEntry*> placed;
    g.imageList = &images.list;
    g.placedList = &placed;
    const double hfov = 1.923, vfov = 1.443;
    g.layout(images.list, &placed, hfov, vfov, false);
    std::vector<ImageParams> layout;
    for (const ImageEntry* e : images.list) layout.push_back(e->params);
    EXPECT_TRUE(g.imagesOffTheGrid().empty());
    // A fit's rolls scatter by a few tenths of a degree.
    for (int i = 0; i < n; ++i) images.list[std::size_t(i)]->params.roll = 0.4 * std::sin(i * 2.3);

    // As the failed fits stood: round a pole, with any yaw and roll.
    rotateImages(images.list, rotationMatrixYawPitchRoll(Vec4(), 0.6, -88.0 * degToRad, 1.2));
    ASSERT_GT(std::abs(images.list[0]->params.pitch), 80.0);
    OrientationGrid view;
    view.gridEnabled = true;
    view.yawCentre = g.centreYaw;
    view.centreGridYaw = [&](std::vector<ImageEntry*>&) { g.recentre(); };
    view.levelByGrid = [&](std::vector<ImageEntry*>& list) { return g.levelByRows(list); };
    int groupState = 0;
    orientPanorama(placed, false, view, 0, false, groupState, nullptr);
    for (int i = 0; i < n; ++i) {
        const ImageParams& p = images.list[std::size_t(i)]->params;
        EXPECT_NEAR(std::remainder(p.yaw - layout[std::size_t(i)].yaw, 360.0), 0.0, 1e-6) << i;
        EXPECT_NEAR(p.pitch, layout[std::size_t(i)].pitch, 1e-6) << i;
        EXPECT_NEAR(std::remainder(p.roll, 360.0), 0.4 * std::sin(i * 2.3), 1e-6) << i;
    }
    EXPECT_TRUE(g.imagesOffTheGrid().empty());

    std::swap(images.list[3]->params, images.list[30]->params);
    EXPECT_EQ(g.imagesOffTheGrid(), (std::vector<int>{3, 30}));
    std::swap(images.list[3]->params, images.list[30]->params);
    // Rows and columns given the wrong way round: the grid says nothing of up, and the images are
    // left to the ordinary levelling as they were.
    {
        const auto wrongOwned = grid(columns, rows);
        GridAlign& wrong = *wrongOwned;
        wrong.imageList = &images.list;
        wrong.placedList = &placed;
        rotateImages(images.list, rotationMatrixYawPitchRoll(Vec4(), 0.6, -88.0 * degToRad, 1.2));
        std::vector<ImageParams> turned;
        for (const ImageEntry* e : images.list) turned.push_back(e->params);
        EXPECT_FALSE(wrong.levelByRows(placed));
        for (int i = 0; i < n; ++i) EXPECT_EQ(images.list[std::size_t(i)]->params.pitch, turned[std::size_t(i)].pitch) << i;
        EXPECT_TRUE(g.levelByRows(placed));
    }
    for (ImageEntry* e : images.list) e->params.yaw = 2 * g.centreYaw - e->params.yaw;
    EXPECT_EQ(g.imagesOffTheGrid().size(), std::size_t(n));
}

// The pairs of a component that matched the given images: every pair of grid neighbours among them.
struct MatchedSet
{
    std::vector<std::unique_ptr<ImagePair>> pairs;
    ControlPointSet set;
    MatchedSet(const GridAlign& g, int imageCount, const std::vector<bool>& matched)
    {
        for (int i = 0; i < imageCount; ++i) {
            int nb[4];
            g.neighbours(i, imageCount, nb);
            for (int j : {nb[1], nb[3]})
                if (j >= 0 && matched[std::size_t(i)] && matched[std::size_t(j)]) {
                    pairs.push_back(std::make_unique<ImagePair>());
                    pairs.back()->imageA = i;
                    pairs.back()->imageB = j;
                    set.pairs.push_back(pairs.back().get());
                }
        }
    }
};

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
    const MatchedSet matched(g, 6, {true, true, true, true, true, false});
    const GridAlign::UnmatchedPlacement placed = g.placeUnmatched(images.list, matched.set, images.list[0]);
    EXPECT_EQ(placed.fromNeighbours, 1);
    EXPECT_EQ(placed.fromStep, 0);
    // The steps are the grid's yaw and pitch steps about the head's axis, not the angles between
    // neighbouring centre rays (a little below 20 degrees off the equator): the frame lands on
    // its cell.
    EXPECT_NEAR(g.estimatedHorizontalStep, 20.0, 1e-9);
    EXPECT_NEAR(g.estimatedVerticalStep, 15.0, 1e-9);
    EXPECT_NEAR(images.list[5]->params.yaw, yaw5, 1e-6);
    EXPECT_NEAR(images.list[5]->params.pitch, pitch5, 1e-6);
    EXPECT_NEAR(std::remainder(images.list[5]->params.roll, 360.0), 0.0, 1e-6);
}

// A robotic head's sky rows have nothing to match: each of them lands on its own cell from the
// steps the matched rows show, however many rows deep the band is, though every frame is rolled
// (the mean of their down axes is no up axis then) and only rows below the horizon matched. With
// only one row matched the pitch step is the grid's configured one; with nothing matched
// nothing moves.
TEST(GridAlign, BandOfUnmatchedRowsIsPlacedFromTheGridsSteps)
{
    struct Case
    {
        const char* name;
        int unmatchedRows;
        int fromNeighbours, fromStep;
    };
    for (const Case& c : {Case{"top half", 3, 8, 16}, Case{"all but the bottom row", 5, 8, 32},
                          Case{"a single row", 1, 8, 0}, Case{"nothing matched", 6, 0, 0}}) {
        SCOPED_TRACE(c.name);
        Images images(48);
        const auto gOwned = grid(6, 8, 0, 0, 1);
        GridAlign& g = *gOwned;
        g.horizontalOverlap = 50.0;
        g.verticalStepMode = 1;
        g.verticalStep = 15.0;
        g.roll = 3.0;
        g.layout(images.list, nullptr, 40.0, 30.0, false);
        std::vector<ImageParams> truth;
        std::vector<bool> matched(48);
        for (int i = 0; i < 48; ++i) {
            int r, col;
            g.cellOf(i, 48, &r, &col);
            truth.push_back(images.list[std::size_t(i)]->params);
            matched[std::size_t(i)] = r >= c.unmatchedRows;
            if (!matched[std::size_t(i)]) images.list[std::size_t(i)]->params.yaw = images.list[std::size_t(i)]->params.pitch = 0.0;
        }
        const MatchedSet set(g, 48, matched);
        ImageEntry* anchor = images.list[47];
        const GridAlign::UnmatchedPlacement placed = g.placeUnmatched(images.list, set.set, anchor);
        EXPECT_EQ(placed.fromNeighbours, c.fromNeighbours);
        EXPECT_EQ(placed.fromStep, c.fromStep);
        for (int i = 0; i < 48; ++i) {
            const ImageParams& p = images.list[std::size_t(i)]->params;
            if (!matched[std::size_t(i)] && c.fromNeighbours == 0) {
                EXPECT_EQ(p.yaw, 0.0) << i;
                continue;
            }
            EXPECT_NEAR(std::remainder(p.yaw - truth[std::size_t(i)].yaw, 360.0), 0.0, 1e-6) << i;
            EXPECT_NEAR(p.pitch, truth[std::size_t(i)].pitch, 1e-6) << i;
            EXPECT_NEAR(std::remainder(p.roll - truth[std::size_t(i)].roll, 360.0), 0.0, 1e-6) << i;
        }
    }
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
