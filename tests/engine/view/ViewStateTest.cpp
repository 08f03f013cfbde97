/*
 * Checks the view's arithmetic: conversion between screen and image, zoom steps, fitting, the
 * thumbnail strip, the dirty rectangle of a shifted tile, and the colour schemes. A zoom level of
 * 0 or more shows the image reduced by level + 1, a negative one enlarges it by 1 - level, so
 * zooming in lowers the number. Scroll positions and extents are in screen pixels and live in
 * FakeHost's two scroll bars, reached through static functions; the tests set them before a
 * conversion and read them after a zoom.
 */
#include "engine/view/ViewState.h"

#include "ViewTestSupport.h"
#include "engine/view/EditSnapshot.h"
#include "engine/view/EditState.h"
#include "engine/view/ViewColours.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using viewtest::FakeHost;
using viewtest::FakePanorama;

// The view and the edit state hold pointers into this same object, so a copy of the fixture would
// still point at the original. Both are declared after the panorama and are therefore destroyed
// before it.
struct ViewFixture
{
    FakeHost host;
    FakePanorama panorama;
    EditState edit;
    ViewState view;

    ViewFixture()
    {
        edit.bind(&panorama, panorama.state);
        view.panorama = &panorama;
        view.editState = &edit;
        view.projectState = panorama.state;
        view.viewportSize[0] = 400;
        view.viewportSize[1] = 300;
    }
};

TEST(ViewState, ConvertsBetweenScreenAndImageAtEveryKindOfLevel)
{
    ViewFixture f;
    // The scroll is added to a screen position before scaling and subtracted after scaling back,
    // so non-zero values are needed to catch a wrong order.
    FakeHost::horizontal().value = 10;
    FakeHost::vertical().value = 4;
    struct Case
    {
        int level, screen, image, backToScreenX;
    } cases[] = {
        {-2, 5, 5, 5},   // (5 + 10) / 3 = 5; 5 * 3 - 10 = 5
        {0, 5, 15, 5},   // 1:1
        {3, 5, 60, 5},   // (5 + 10) * 4 = 60; 60 / 4 - 10 = 5
        {-6, 4, 2, 4},   // (4 + 10) / 7 = 2; 2 * 7 - 10 = 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        f.view.zoomLevel = c.level;
        EXPECT_EQ(f.view.screenToImageX(c.screen), c.image);
        // The round trip is exact because these inputs divide without remainder. When enlarged,
        // several screen pixels share one image pixel, so it cannot hold for every position.
        EXPECT_EQ(f.view.imageToScreenX(c.image), c.backToScreenX);
    }
    f.view.zoomLevel = 1;
    EXPECT_EQ(f.view.screenToImageY(6), 20);
    double point[2] = {7.0, 9.0};
    f.view.imageToScreenPoint(point);
    EXPECT_DOUBLE_EQ(point[0], 3.5 - 10.0);
    EXPECT_DOUBLE_EQ(point[1], 4.5 - 4.0);
    // At level 1 the edges are halved and then moved by the scroll: 20 / 2 - 10 = 0, 8 / 2 - 4 =
    // 0, 12 / 2 - 4 = 2. The odd edge 41 gives 10.5, stored as 10.
    int rect[4] = {20, 8, 41, 12};
    f.view.imageToScreenRect(rect);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[2], 10);
    EXPECT_EQ(rect[3], 2);
    // A length is only scaled, 9 / 2 = 4.5; the scroll of 10 plays no part.
    EXPECT_DOUBLE_EQ(f.view.scaleToScreen(9.0), 4.5);
}

TEST(ViewState, ZoomStepsStopAtTheLimitsAndKeepTheCentre)
{
    ViewFixture f;
    f.panorama.canvas[0] = 4000;
    f.panorama.canvas[1] = 1000;
    f.view.zoomLevel = -6;
    EXPECT_FALSE(f.view.zoomIn());
    EXPECT_EQ(f.view.zoomLevel, -6);
    f.view.zoomLevel = 15;
    EXPECT_FALSE(f.view.zoomOut());
    EXPECT_FALSE(f.view.setZoom(-7));
    EXPECT_FALSE(f.view.setZoom(16));
    // The level is 15 already, so true means that the level is allowed, not that it changed. The
    // fit methods differ: they return false when nothing changes.
    EXPECT_TRUE(f.view.setZoom(15));

    // Centre (100 + 200, 50 + 150) at 1:1 is image (300, 200); at 2:1 it lands on screen
    // (600, 400), so the scroll becomes (400, 250).
    f.view.zoomLevel = 0;
    FakeHost::horizontal().value = 100;
    FakeHost::vertical().value = 50;
    EXPECT_TRUE(f.view.zoomIn());
    EXPECT_EQ(f.view.zoomLevel, -1);
    EXPECT_EQ(FakeHost::horizontal().value, 400);
    EXPECT_EQ(FakeHost::vertical().value, 250);
    EXPECT_EQ(FakeHost::horizontal().extent, 8000);
    EXPECT_EQ(FakeHost::vertical().extent, 2000);
    // The way back keeps the same centre: (400 + 200) / 2 = 300 in the image, less half the
    // viewport, 200, gives 100 again.
    EXPECT_TRUE(f.view.zoomOut());
    EXPECT_EQ(f.view.zoomLevel, 0);
    EXPECT_EQ(FakeHost::horizontal().value, 100);
}

TEST(ViewState, FitNeverMagnifiesAndReducesByWholeViewports)
{
    ViewFixture f;
    f.panorama.canvas[0] = 300;
    f.panorama.canvas[1] = 200;
    // Starts enlarged, with a canvas smaller than the 400 by 300 viewport, so the fit has to go
    // back to 1:1 and no further.
    f.view.zoomLevel = -3;
    EXPECT_TRUE(f.view.zoomToFit());
    EXPECT_EQ(f.view.zoomLevel, 0);
    EXPECT_FALSE(f.view.zoomToFit()); // nothing changes the second time

    f.panorama.canvas[0] = 1000; // 2.5 viewports wide
    EXPECT_TRUE(f.view.zoomToFit());
    // Level 2 reduces to a third: 1000 / 3 = 333, which fits 400, whereas half size, 500, would
    // not.
    EXPECT_EQ(f.view.zoomLevel, 2);
    EXPECT_EQ(FakeHost::horizontal().extent, 333);

    f.panorama.canvas[1] = 300 * 40;
    EXPECT_TRUE(f.view.zoomToFit());
    // The height is 40 viewports, but the level stops at its upper limit of 15, so the canvas
    // still does not fit.
    EXPECT_EQ(f.view.zoomLevel, 15);

    f.view.viewportSize[0] = 0; // a collapsed window has nothing to fit into
    EXPECT_FALSE(f.view.zoomToFit());
    f.view.panorama = nullptr;
    EXPECT_FALSE(f.view.zoomToFit());
}

TEST(ViewState, FitToHeightUsesTheGivenHeight)
{
    ViewFixture f;
    f.panorama.canvas[0] = 100;
    f.panorama.canvas[1] = 1000;
    EXPECT_TRUE(f.view.zoomToFitHeight(300));
    // Only the height counts: a third of 1000 is 333, too high for 300, while a quarter is 250,
    // hence level 3.
    EXPECT_EQ(f.view.zoomLevel, 3);
    EXPECT_FALSE(f.view.zoomToFitHeight(300));
    // A canvas exactly as high as the given height fits without reduction. The value also differs
    // from the viewport's 300, which shows that the argument is used.
    EXPECT_TRUE(f.view.zoomToFitHeight(1000));
    EXPECT_EQ(f.view.zoomLevel, 0);
}

TEST(ViewState, ThumbnailStripSetsTheScrollExtentsInScreenPixels)
{
    ViewFixture f;
    for (int i = 0; i < 3; ++i) f.panorama.addImage(100, 50);
    int size[2];
    std::vector<ViewRect> rects;
    thumbnailStripLayout(size, &rects, f.panorama, f.view);
    ASSERT_EQ(rects.size(), 3u);
    // The strip has a margin of 4 and gaps of 16: 4 + 100 = 104, then 104 + 16 = 120, and so on to
    // 336 + 4 = 340 in all.
    EXPECT_EQ(rects[0].left, 4);
    EXPECT_EQ(rects[0].right, 104);
    EXPECT_EQ(rects[1].left, 120);
    EXPECT_EQ(rects[1].right, 220);
    EXPECT_EQ(rects[2].left, 236);
    EXPECT_EQ(rects[2].right, 336);
    EXPECT_EQ(rects[2].bottom, 54);
    EXPECT_EQ(size[0], 340);
    EXPECT_EQ(size[1], 58);

    // In ImgSelect mode the extents are the strip's, not scaled a second time.
    f.panorama.state->stage = 1;
    ASSERT_TRUE(f.edit.enterMode(EditModeImgSelect, 0));
    f.view.zoomLevel = 1;
    f.view.updateScrollRanges();
    // At level 1 the images shrink to 50 by 25, but margins and gaps keep their size in screen
    // pixels, giving 190 by 33. Halving the whole 340 by 58 strip would give 170 by 29.
    EXPECT_EQ(FakeHost::horizontal().extent, 4 + 50 + 16 + 50 + 16 + 50 + 4);
    EXPECT_EQ(FakeHost::vertical().extent, 25 + 4 + 4);

    FakePanorama none;
    // A null rectangle list is allowed when only the size is wanted. With no images the width is
    // 0, yet the height keeps one margin.
    thumbnailStripLayout(size, nullptr, none, f.view);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 4);
}

TEST(ViewState, DetailTileDirtyRectCoversBothEndsOfTheShift)
{
    ViewFixture f;
    auto* a = f.panorama.addImage(100, 100);
    auto* b = f.panorama.addImage(100, 100);
    a->workingImage->placement.stripY = 3;
    b->workingImage->placement.stripX = 60;
    b->workingImage->placement.stripY = 5;
    const SnapshotTile still{0, 0, 20, 10, 0, 0};
    int out[4];
    f.view.detailTileDirtyRect(*a->workingImage, *b->workingImage, 40, out, still, still);
    EXPECT_EQ(out[0], 60);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 80);
    EXPECT_EQ(out[3], 15);

    // t = 10 / 40 = 0.25; centre (70, 10); ends (70 + 0.75 * 8 + 0.5, ...) = 76 and 70 - 2.5 = 67.
    const SnapshotTile moved{0, 0, 20, 10, 8, -40};
    f.view.detailTileDirtyRect(*a->workingImage, *b->workingImage, 40, out, still, moved);
    // The vertical shift is negative, so this end becomes the top: 10 - 29.5 = -19.5, cut to -19.
    // The other end is 10 + 9.5 = 19.5, cut to 19. Both lie outside the unshifted 5 to 15. Across,
    // the ends 76 and 67 lie within 60 to 80, so those edges stay.
    EXPECT_EQ(out[1], int(10 + (0.75 * -40 + 0.5)));
    EXPECT_EQ(out[3], int(10 - (0.25 * -40 + 0.5)));
    EXPECT_EQ(out[0], 60);
    EXPECT_EQ(out[2], 80);

    const ViewRect none = detailTileExtent(moved, 60, 5, 0);
    EXPECT_EQ(none.left + none.top + none.right + none.bottom, 0);
}

TEST(ViewColours, SchemesFollowTheTable)
{
    // Requests outside 0 to 2, here 3 and -1, are stored as scheme 0 and give its colours.
    struct Case
    {
        int requested, stored;
        std::uint32_t background, grid, text, highlight;
    } cases[] = {
        {1, 1, 0x444444, 0xA0707070, 0xB8B8B8, 0x1854FF},
        {2, 2, 0x000000, 0xA0707070, 0xB8B8B8, 0x1133FF},
        {0, 0, 0xFFFFFF, 0xA0404040, 0x080808, 0x0000FF},
        {3, 0, 0xFFFFFF, 0xA0404040, 0x080808, 0x0000FF},
        {-1, 0, 0xFFFFFF, 0xA0404040, 0x080808, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // The colours are static and outlive the test; the last row leaves scheme 0 behind.
        setViewColorScheme(c.requested);
        EXPECT_EQ(ViewColours::scheme, c.stored);
        EXPECT_EQ(ViewColours::background, c.background);
        EXPECT_EQ(ViewColours::grid, c.grid);
        EXPECT_EQ(ViewColours::text, c.text);
        EXPECT_EQ(ViewColours::highlight, c.highlight);
        // The marker follows the highlight in every row, while the accent is the same for all
        // schemes.
        EXPECT_EQ(ViewColours::marker, c.highlight);
        EXPECT_EQ(ViewColours::accent, 0xFF2A00u);
    }
}

} // namespace
} // namespace norv
