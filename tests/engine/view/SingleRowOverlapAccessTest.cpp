#include "engine/view/SingleRowOverlapAccess.h"

#include "tests/engine/project/singlerow/ViewRowFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace norv {
namespace {

using Row = singlerow::test::ViewRow;
using TempHost = singlerow::test::CacheFolderHost;

TEST(SingleRowOverlapAccess, BlendResetPutsEveryBandAndItsPixelsBack)
{
    ScratchFolder dir;
    TempHost host(dir);
    Row p;
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    ASSERT_EQ(p.overlaps.size(), 2u);
    // The blend tool shows overlap 0: it keeps its halves, overlap 1 keeps none.
    ASSERT_TRUE(p.selectOverlap(0));
    SingleRowOverlapAccess access(p);
    ASSERT_TRUE(access.keepsImages(0));
    ASSERT_FALSE(access.keepsImages(1));
    const std::vector<std::uint8_t> before = p.pixels();
    int band[2][2];
    for (int i = 0; i < 2; ++i) access.band(i, band[i][0], band[i][1]);
    ASSERT_GT(band[1][1] - band[1][0], 8);

    int current = 0;
    EditSnapshot snap;
    snap.bind(&p, &current);
    snap.setOverlapAccess(&access);
    snap.capture(11);

    // The user narrows both bands; each overlap is blended again with its new band.
    for (int i = 0; i < 2; ++i) {
        access.setBand(i, band[i][0] + 2, band[i][0] + 4);
        if (access.keepsImages(i))
            access.restorePixels(i);
        else
            access.reblendOverlap(i);
    }
    EXPECT_FALSE(access.keepsImages(1)); // the cache blend keeps nothing behind
    ASSERT_NE(p.pixels(), before);

    snap.restore();
    for (int i = 0; i < 2; ++i) {
        int x0 = 0, x1 = 0;
        access.band(i, x0, x1);
        EXPECT_EQ(x0, band[i][0]) << i;
        EXPECT_EQ(x1, band[i][1]) << i;
    }
    EXPECT_EQ(p.pixels(), before);
}

TEST(SingleRowOverlapAccess, TilesSelectionAndIndicesOutsideTheOverlaps)
{
    ScratchFolder dir;
    TempHost host(dir);
    Row p;
    SingleRowOverlapAccess access(p);
    // Before the stitch there are no overlaps: everything reads empty and changes nothing.
    EXPECT_EQ(access.overlapCount(), 0);
    EXPECT_TRUE(access.tiles(0).empty());
    access.setBand(0, 1, 2);
    access.applyTiles(0);
    access.reblendOverlap(0);
    EXPECT_EQ(access.overlapWidth(0), 0);

    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    ASSERT_EQ(access.overlapCount(), 2);
    const std::vector<SnapshotTile> tiles = access.tiles(1);
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(access.overlapWidth(1), p.overlaps[1]->width);
    EXPECT_TRUE(access.tiles(-1).empty());
    EXPECT_TRUE(access.tiles(2).empty());

    // A tile list written and read back is the same list; a selection keeps only tiles that exist.
    std::vector<SnapshotTile> changed = tiles;
    changed.resize(1);
    changed[0].dx = 1;
    access.setSelection(1, {0, int(tiles.size()) - 1});
    access.setTiles(1, changed);
    EXPECT_EQ(access.tiles(1), changed);
    EXPECT_EQ(access.selection(1), std::vector<int>{0});
    access.setSelection(1, {-1, 0, 7});
    EXPECT_EQ(access.selection(1), std::vector<int>{0});
}

TEST(SingleRowOverlapAccess, DetailsResetAppliesTheSavedTilesAgain)
{
    ScratchFolder dir;
    TempHost host(dir);
    Row p;
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    SingleRowOverlapAccess access(p);
    const std::vector<std::uint8_t> before = p.pixels();
    int current = 0; // the edited overlap is 0; overlap 1 is re-applied from its caches
    EditSnapshot snap;
    snap.bind(&p, &current);
    snap.setOverlapAccess(&access);
    snap.capture(10);

    std::vector<SnapshotTile> moved = access.tiles(1);
    for (SnapshotTile& t : moved) t.dx += 3;
    access.setTiles(1, moved);
    access.applyTiles(1);
    ASSERT_NE(p.pixels(), before);

    snap.restore();
    EXPECT_NE(access.tiles(1), moved);
    EXPECT_EQ(p.pixels(), before);
}

} // namespace
} // namespace norv
