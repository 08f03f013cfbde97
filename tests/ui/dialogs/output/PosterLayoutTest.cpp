/*
 * Checks the arithmetic that spreads a poster over printed sheets: grid, position, size, source
 * and destination rectangles, borders and saved settings. No printer is needed, because setDevice
 * takes the page size and resolution as plain numbers. The poster's edges are in device pixels on
 * the joined printable areas of the sheets. From them updatePageGrid derives columns and rows,
 * applyPosition moves the poster within that grid, and pageRects cuts out the part for one sheet.
 */
#include "ui/dialogs/output/PosterLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A page of 1000 × 1500 device pixels at 100 dpi with one-inch borders: the printable area is
// 800 × 1300 pixels from (100, 100).
PosterLayout makeLayout(int imageWidth, int imageHeight)
{
    PosterLayout layout(imageWidth, imageHeight);
    layout.setDevice({1000, 1500, 100, 100});
    // The field is set directly because setBorderUnit would convert the border values already
    // there; the 1.0 below is then read as inches.
    layout.borderUnit = PosterLayout::Inches;
    layout.borderLeft = layout.borderTop = layout.borderRight = layout.borderBottom = 1.0;
    return layout;
}

// Writes the edges only and leaves columns and rows as they were, so a test that relies on the
// grid calls updatePageGrid afterwards. Right and bottom lie one past the last pixel: the width is
// right minus left.
void setPoster(PosterLayout& layout, int left, int top, int right, int bottom)
{
    layout.posterLeft = left;
    layout.posterTop = top;
    layout.posterRight = right;
    layout.posterBottom = bottom;
}

TEST(PosterLayout, PageGridCountsPartSheets)
{
    struct Case
    {
        // Sheets are counted by rounding up over 800 x 1300 pixels: 1600 fills two columns
        // exactly, 1601 needs a third, and 2601 rows of pixels need three sheets down.
        int width, height, columns, rows;
    } cases[] = {{800, 1300, 1, 1}, {1600, 1300, 2, 1}, {1601, 1300, 3, 1},
                 {1, 2601, 1, 3},   {2400, 2600, 3, 2}};
    for (const Case& c : cases) {
        PosterLayout layout = makeLayout(100, 100);
        setPoster(layout, 0, 0, c.width, c.height);
        // True means the grid changed. That holds for the 1 x 1 case too, so a new layout counts
        // as changed on its first update.
        EXPECT_TRUE(layout.updatePageGrid());
        EXPECT_EQ(layout.columns, c.columns) << c.width;
        EXPECT_EQ(layout.rows, c.rows) << c.height;
        EXPECT_FALSE(layout.updatePageGrid()) << "the same grid is not reported twice";
    }
}

TEST(PosterLayout, WithoutPrinterEverythingIsZeroAndOneSheet)
{
    // No setDevice call here: with a resolution of zero, lengths have to come out as 0 instead of
    // dividing by it.
    PosterLayout layout(400, 200);
    EXPECT_EQ(layout.lengthToPx(8, PosterLayout::Millimetres), 0.0);
    EXPECT_EQ(layout.printableRect(), (PosterRect{0, 0, 0, 0}));
    layout.applyInitialSize(2);
    EXPECT_EQ(layout.columns, 1);
    EXPECT_EQ(layout.rows, 1);
    EXPECT_EQ(layout.shownWidth(PosterLayout::Millimetres), 0.0);
}

TEST(PosterLayout, PositionsPlaceThePosterOnTheGrid)
{
    // 7 pixels free across and 9 down on one sheet.
    struct Case
    {
        // The index runs down each column first: index / 3 picks left, centre or right and index %
        // 3 picks top, middle or bottom. The centre is half the free space (7 / 2 = 3, 9 / 2 = 4),
        // while the far side is the free space less one pixel, 6 and 8.
        int index, left, top;
    } cases[] = {{0, 0, 0}, {1, 0, 4}, {2, 0, 8}, {3, 3, 0}, {4, 3, 4},
                 {5, 3, 8}, {6, 6, 0}, {7, 6, 4}, {8, 6, 8}};
    for (const Case& c : cases) {
        PosterLayout layout = makeLayout(100, 100);
        // Starts away from the origin, so the expected positions also show that the old place has
        // no influence.
        setPoster(layout, 50, 60, 50 + 793, 60 + 1291);
        layout.updatePageGrid();
        layout.applyPosition(c.index);
        EXPECT_EQ(layout.posterLeft, c.left) << c.index;
        EXPECT_EQ(layout.posterTop, c.top) << c.index;
        EXPECT_EQ(layout.posterRight - layout.posterLeft, 793) << "the size is kept";
        EXPECT_EQ(layout.posterBottom - layout.posterTop, 1291);
    }
}

TEST(PosterLayout, FitToPagesAndInitialSize)
{
    // Two sheets across are 1600 pixels, which makes the height 1600 * 500 / 2000 = 400 and fits
    // in one row.
    PosterLayout wide = makeLayout(2000, 500);
    wide.applyInitialSize(2);
    EXPECT_EQ(wide.posterRight - wide.posterLeft, 1600);
    EXPECT_EQ(wide.posterBottom - wide.posterTop, 400);
    EXPECT_EQ(wide.columns, 2);
    EXPECT_EQ(wide.rows, 1);

    // Two sheets across would need two rows: the poster falls back to one sheet down.
    PosterLayout tall = makeLayout(1000, 2000);
    // At 1600 pixels across this image would be 3200 high, far over one sheet of 1300. Fitted to
    // 1300 down instead, it is 1300 * 1000 / 2000 = 650 wide.
    tall.applyInitialSize(2);
    EXPECT_EQ(tall.rows, 1);
    EXPECT_EQ(tall.posterBottom - tall.posterTop, 1300);
    EXPECT_EQ(tall.posterRight - tall.posterLeft, 650);

    tall.fitToPages(0, true); // ignored
    EXPECT_EQ(tall.posterRight - tall.posterLeft, 650);
}

TEST(PosterLayout, SizeEntriesKeepEightPixels)
{
    PosterLayout layout = makeLayout(1000, 100);
    // One pixel is raised to 8; the height that follows from the 10:1 image would be 0.8 and is
    // raised to 8 as well.
    layout.enterWidth(0.01, PosterLayout::Inches); // 1 pixel
    EXPECT_EQ(layout.posterRight - layout.posterLeft, 8);
    EXPECT_EQ(layout.posterBottom - layout.posterTop, 8) << "the height never drops below 8";

    // A tenth less turns 9 into 8 (8.1) and 8 into 7 (7.2), but 7 stays. A step can therefore end
    // just below eight, and from there the width shrinks no further.
    for (auto [width, after] : {std::pair{9, 8}, {8, 7}, {7, 7}}) {
        setPoster(layout, 0, 0, width, 8);
        layout.smallerBy10();
        EXPECT_EQ(layout.posterRight - layout.posterLeft, after) << width;
        EXPECT_GE(layout.posterBottom - layout.posterTop, 8);
    }

    setPoster(layout, 0, 0, 1000, 100);
    layout.biggerBy10();
    EXPECT_EQ(layout.posterRight - layout.posterLeft, 1100);
    EXPECT_EQ(layout.posterBottom - layout.posterTop, 110);

    layout.enterHeight(254, PosterLayout::Millimetres); // 10 in = 1000 px
    EXPECT_EQ(layout.posterBottom - layout.posterTop, 1000);
    // The width follows the entered height through the image's 10:1 ratio.
    EXPECT_EQ(layout.posterRight - layout.posterLeft, 10000);
    // The shown size counts one pixel more than bottom minus top: 1001 pixels at 100 dpi are 10.01
    // inches.
    EXPECT_NEAR(layout.shownHeight(PosterLayout::Inches), 10.01, 1e-9);
    EXPECT_NEAR(layout.shownHeight(PosterLayout::Millimetres), 10.01 * 25.4, 1e-9);
}

TEST(PosterLayout, SheetRectangles)
{
    // A 2 × 2 poster exactly filling the sheets, one image pixel per device pixel.
    struct Case
    {
        int column, row;
        // In device pixels, added only on the left and top and only where a neighbouring sheet
        // lies there: column 0 keeps its left edge, row 0 its top edge. An overlap of 150 is cut
        // to the 100 pixels of border, so the source starts at 800 - 100 = 700.
        double overlap;
        // The two follow different conventions: source includes its right and bottom pixel (0 to
        // 799 is 800 pixels), destination ends one past it (100 to 900).
        PosterRect source, destination;
    } cases[] = {
        {0, 0, 0, {0, 0, 799, 1299}, {100, 100, 900, 1400}},
        {1, 0, 0, {800, 0, 1599, 1299}, {100, 100, 900, 1400}},
        {1, 1, 0, {800, 1300, 1599, 2599}, {100, 100, 900, 1400}},
        {0, 1, 20, {0, 1280, 799, 2599}, {100, 80, 900, 1400}},
        {1, 1, 20, {780, 1280, 1599, 2599}, {80, 80, 900, 1400}},
        // The overlap never reaches beyond the sheet's border.
        {1, 0, 150, {700, 0, 1599, 1299}, {0, 100, 900, 1400}},
    };
    for (const Case& c : cases) {
        PosterLayout layout = makeLayout(1600, 2600);
        setPoster(layout, 0, 0, 1600, 2600);
        PosterRect source, destination;
        layout.pageRects(c.column, c.row, c.overlap, source, destination);
        EXPECT_EQ(source, c.source) << c.column << "," << c.row << " overlap " << c.overlap;
        EXPECT_EQ(destination, c.destination) << c.column << "," << c.row << " overlap " << c.overlap;
    }

    // A poster of half the size, centred: the last column and row end where the poster ends and
    // take the image's last pixels.
    PosterLayout half = makeLayout(800, 400);
    // The grid of 2 x 1 sheets is 1600 x 1300, so centring leaves 200 pixels at the left and 350
    // at the top. With the border of 100 the poster starts at (300, 450). The first sheet holds
    // 600 of its 1200 pixels, which at 800 / 1200 are 400 image pixels, 0 to 399.
    setPoster(half, 0, 0, 1200, 600);
    // Has to come before applyPosition, which centres the poster within the grid found here.
    half.updatePageGrid();
    half.applyPosition(4);
    ASSERT_EQ(half.columns, 2);
    PosterRect source, destination;
    half.pageRects(0, 0, 0, source, destination);
    EXPECT_EQ(destination, (PosterRect{300, 450, 900, 1050}));
    EXPECT_EQ(source, (PosterRect{0, 0, 399, 399}));
    half.pageRects(1, 0, 0, source, destination);
    EXPECT_EQ(destination, (PosterRect{100, 450, 700, 1050}));
    // The source edge is truncated from a scaled sum (399.99…): the sheet repeats at most one
    // image pixel of its neighbour, never leaves a gap.
    EXPECT_EQ(source, (PosterRect{399, 0, 799, 399}));
}

// The overlap is printed into the left border, so it can be no wider than that border: at 300 dpi
// the 2 mm filler is about 23.6 pixels, the 1 mm border only 11.8.
TEST(PosterLayout, FillerIsLimitedByTheLeftBorder)
{
    PosterLayout layout(1600, 800);
    layout.setDevice({2480, 3508, 300, 300});
    layout.borderLeft = 1.0; // millimetres
    layout.filler = 2.0;
    layout.applyInitialSize(2);
    PosterRect source, destination;
    // Column 1, because the first column has no left neighbour and so no overlap there.
    layout.pageRects(1, 0, layout.fillerPx(), source, destination);
    const int leftBorder = static_cast<int>(layout.lengthToPx(1.0, PosterLayout::Millimetres));
    EXPECT_EQ(destination.left, 0) << "1 mm of overlap, not 2";
    EXPECT_EQ(layout.printableRect().left, leftBorder);
}

TEST(PosterLayout, BordersAreCutToAThirdOfThePage)
{
    PosterLayout layout = makeLayout(100, 100);
    layout.borderUnit = PosterLayout::Millimetres;
    layout.borderLeft = 1000;
    layout.borderTop = 1000;
    layout.borderRight = 8;
    layout.borderBottom = 8;
    // Returns whether a border was cut. The second call below finds them all within the limit and
    // returns false.
    EXPECT_TRUE(layout.clampBorders());
    // A third of 1000 pixels is 333 and of 1500 is 500. The limit is found in whole pixels and
    // then turned back into the border's unit, here about 84.58 mm and 127 mm.
    EXPECT_NEAR(layout.borderLeft, 333.0 / 100 * 25.4, 1e-9);
    EXPECT_NEAR(layout.borderTop, 500.0 / 100 * 25.4, 1e-9);
    EXPECT_EQ(layout.borderRight, 8);
    EXPECT_FALSE(layout.clampBorders());
}

// A change of unit rounds the stored value, so there and back is not lossless: 8 mm / 25.4 is
// 0.315, kept as 0.31 inches, and 0.31 * 25.4 is 7.874, kept as 7.87 mm.
TEST(PosterLayout, BorderUnitRoundsToHundredths)
{
    PosterLayout layout(10, 10);
    layout.setBorderUnit(PosterLayout::Inches);
    EXPECT_DOUBLE_EQ(layout.borderLeft, 0.31);
    layout.setBorderUnit(PosterLayout::Inches); // already active
    EXPECT_DOUBLE_EQ(layout.borderLeft, 0.31);
    layout.setBorderUnit(PosterLayout::Millimetres);
    EXPECT_DOUBLE_EQ(layout.borderBottom, 7.87);
}

// A missing key keeps its default (borders 8, filler 0), while a value that is no number becomes
// 0. Borders are held between 0 and 1000 mm or 40 inches, the filler between 0 and 2, and an
// unknown unit such as 5 falls back to 0, millimetres.
TEST(PosterLayout, SettingsAreValidatedAndRoundTrip)
{
    struct Case
    {
        const char* text;
        int unit;
        double left, top, filler;
    } cases[] = {
        {"", 0, 8, 8, 0},
        {"[Print]\r\nBorderLeft=1200\r\nBorderUnit=0\r\n", 0, 1000, 8, 0},
        {"[Print]\r\nBorderLeft=50\r\nBorderUnit=1\r\n", 1, 40, 8, 0},
        {"[Print]\r\nBorderUnit=5\r\nBorderTop=-4\r\nFiller=3\r\n", 0, 8, 0, 2},
        {"[Print]\r\nBorderLeft=abc\r\nBorderTop=nan\r\nFiller=-1\r\n", 0, 0, 0, 0},
        {"[Print]\r\nBorderLeft=12.5\r\nFiller=1.25\r\n", 0, 12.5, 8, 1.25},
    };
    for (const Case& c : cases) {
        PosterLayout layout(10, 10);
        layout.readSettings(platform::ProfileFile::fromBytes(c.text));
        EXPECT_EQ(layout.borderUnit, c.unit) << c.text;
        EXPECT_EQ(layout.borderLeft, c.left) << c.text;
        EXPECT_EQ(layout.borderTop, c.top) << c.text;
        EXPECT_EQ(layout.filler, c.filler) << c.text;
    }

    PosterLayout written(10, 10);
    // 3.25 and 0.5 are exact in binary and fit in the four decimals written, so they can be
    // compared for equality after the round trip.
    written.borderLeft = 3.25;
    written.borderUnit = 1;
    written.filler = 0.5;
    platform::ProfileFile file;
    written.writeSettings(file);
    EXPECT_EQ(*file.value(u"Print", u"BorderLeft"), u"3.2500");
    EXPECT_EQ(*file.value(u"Print", u"BorderUnit"), u"1");
    PosterLayout read(10, 10);
    read.readSettings(file);
    EXPECT_EQ(read.borderLeft, 3.25);
    EXPECT_EQ(read.borderUnit, 1);
    EXPECT_EQ(read.filler, 0.5);
}

} // namespace
