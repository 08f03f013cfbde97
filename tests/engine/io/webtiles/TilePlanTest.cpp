/*
 * Checks the arithmetic and naming behind a tile set: which levels a panorama is divided into,
 * what each tile file is called and how the JSON description refers to them. TileLevelList::plan
 * fills the levels, TileNames::forExport derives the name base and padding from the first of them,
 * and the description functions combine both. The tests follow that order, using hand-worked
 * values and exact strings, and no image is read or written.
 */
#include "engine/io/webtiles/TilePlan.h"
#include "engine/io/webtiles/TileSetDescription.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace norv::webtiles;

// One planning input with its expected result. The TileLevel values in the table read tileSize,
// width, height, tilesAcross, tilesDown, faceSize.
struct PlanCase
{
    const char* name;
    int width, height;
    bool cubic;
    double spanDegrees;
    int levels, tileSize;
    TileLevel first, last;
    // For a cube this counts the tiles of one face, not of six: a 2607 face in 480 tiles is 6 x 6,
    // and its halves 1304, 652 and 326 add 9, 4 and 1, giving 50.
    std::int64_t totalTiles;
};

// Worked examples: closed-form arithmetic of the halving rule (shorter side >= 640 and area above
// 640 x 640), the tile side floor of 480, and the cube face side 2 W / span.
const PlanCase planCases[] = {
    {"flat 10000x5000",
     10000,
     5000,
     false,
     360,
     4,
     625,
     {625, 10000, 5000, 16, 8, 3183},
     {625, 1250, 625, 2, 1, 398},
     16 * 8 + 8 * 4 + 4 * 2 + 2 * 1},
    {"flat 8000x300 stays one level",
     8000,
     300,
     false,
     360,
     1,
     480,
     {480, 8000, 300, 17, 1, 2546},
     {480, 8000, 300, 17, 1, 2546},
     17},
    {"flat 640x640 is not above 640^2",
     640,
     640,
     false,
     360,
     1,
     640,
     {640, 640, 640, 1, 1, 203},
     {640, 640, 640, 1, 1, 203},
     1},
    {"flat 641x641 halves once",
     641,
     641,
     false,
     360,
     2,
     480,
     {480, 641, 641, 2, 2, 204},
     {480, 321, 321, 1, 1, 102},
     5},
    {"cube 8192 wide full circle",
     8192,
     4096,
     true,
     360,
     4,
     480,
     {480, 8192, 4096, 6, 6, 2607},
     {480, 1024, 512, 1, 1, 326},
     36 + 9 + 4 + 1},
    {"cube of a 90 degree panorama",
     2000,
     1000,
     true,
     90,
     3,
     637,
     {637, 2000, 1000, 4, 4, 2546},
     {637, 500, 250, 1, 1, 637},
     16 + 4 + 1},
};

TEST(TileLevelList, PlansLevelsTilesAndFaceSides)
{
    // In a cube case the halving rule looks at the face, not the panorama: 2000 x 1000 over 90
    // degrees has a face of 2546, which halves to 1273 and 637, so there are three levels although
    // 1000 x 500 is already below 640. Odd sides round up when halved.
    for (const PlanCase& c : planCases) {
        SCOPED_TRACE(c.name);
        TileLevelList list;
        EXPECT_EQ(list.plan(c.width, c.height, c.cubic, c.spanDegrees), c.totalTiles);
        // Stops the test on a wrong count, because front() and back() need a list that is not
        // empty.
        ASSERT_EQ(int(list.size()), c.levels);
        // Only the two ends are compared field by field; the levels between them are covered by
        // the tile total.
        for (const auto& [got, want] : {std::pair{list.front(), c.first}, std::pair{list.back(), c.last}}) {
            EXPECT_EQ(got.tileSize, want.tileSize);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.tilesAcross, want.tilesAcross);
            EXPECT_EQ(got.tilesDown, want.tilesDown);
            EXPECT_EQ(got.faceSize, want.faceSize);
        }
    }
}

// A flat document's span, a damaged one, or an empty panorama must not divide by zero or cast an
// out-of-range double; cube output then has no plan at all, flat output keeps its own sides.
TEST(TileLevelList, RefusesSpansAndSidesThatGiveNoFace)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last span is positive and finite, yet 2 W / span is then far beyond the range of an int,
    // so testing for zero and infinity alone would not be enough.
    for (double span : {0.0, -10.0, nan, inf, 1e-300}) {
        SCOPED_TRACE(span);
        TileLevelList cube;
        EXPECT_EQ(cube.plan(8000, 4000, true, span), 0);
        EXPECT_TRUE(cube.empty());
        TileLevelList flat;
        // The 500 side is below 640, so there is one level, with a tile side of 500: 1000 / 500
        // gives 2 tiles across and 1 down, whatever the span.
        EXPECT_EQ(flat.plan(1000, 500, false, span), 2);
        ASSERT_EQ(flat.size(), 1u);
        EXPECT_EQ(flat[0].faceSize, 0);
    }
    TileLevelList empty;
    // A zero or negative side gives no tiles and leaves the list empty, even for flat output.
    EXPECT_EQ(empty.plan(0, 500, false, 360), 0);
    EXPECT_EQ(empty.plan(500, -1, false, 360), 0);
    EXPECT_TRUE(empty.empty());
    // An extreme aspect ratio stays one level with a 480 side.
    TileLevelList band;
    // 2000000000 / 480 is 4166666.7, and the last partial tile counts as a whole one.
    EXPECT_EQ(band.plan(2000000000, 1, false, 360), 4166667);
}

TEST(TileNames, PadsRowsAndColumnsByLevelOnesLargestCount)
{
    struct Case
    {
        int tiles;
        // The least number of digits for rows and columns, 0 meaning no padding. The pattern
        // carries one zero fewer than this: two digits are written %0y, four %000y.
        int digits;
        const char16_t* file;
        const char* pattern;
    };
    const Case cases[] = {
        {10, 0, u"pano_t_2f_3_12.jpg", "pano_t_2f_%y_%x.jpg"},
        {11, 2, u"pano_t_2f_03_12.jpg", "pano_t_2f_%0y_%0x.jpg"},
        {100, 2, u"pano_t_2f_03_12.jpg", "pano_t_2f_%0y_%0x.jpg"},
        {101, 4, u"pano_t_2f_0003_0012.jpg", "pano_t_2f_%000y_%000x.jpg"},
        {10000, 6, u"pano_t_2f_000003_000012.jpg", "pano_t_2f_%00000y_%00000x.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiles);
        TileLevel first;
        first.tilesAcross = 1;
        // The rows hold the larger count here, and the column number is padded by it too: both
        // numbers share one width.
        first.tilesDown = c.tiles;
        const TileNames names = TileNames::forExport(u"pano", first);
        EXPECT_EQ(names.digits, c.digits);
        // The arguments are level, face letter, row, column, and the file name keeps that order.
        EXPECT_EQ(names.tileFileName(2, u"f", 3, 12), c.file);
        EXPECT_EQ(names.viewerPattern(2, u"f").toStdString(), c.pattern);
    }
    // Column 100 of a 100-tile level keeps all three digits.
    TileLevel wide{480, 48000, 480, 100, 1, 0};
    // Here the columns hold the larger count. The width is only a minimum: row 1 becomes 01, while
    // 100 is not cut to two digits. An empty face gives a flat tile's name.
    EXPECT_EQ(TileNames::forExport(u"pano", wide).tileFileName(1, u"", 1, 100), u"pano_t_1_01_100.jpg");
}

TEST(TileNames, BaseDropsFolderAndShortExtension)
{
    const TileLevel one{480, 100, 100, 1, 1, 0};
    EXPECT_EQ(TileNames::forExport(u"a.b", one).base, u"a");
    // The dot stands 5 characters from the end and still starts an extension; the folder before
    // the slash is dropped as well.
    EXPECT_EQ(TileNames::forExport(u"tour/harbour.json", one).base, u"harbour");
    EXPECT_EQ(TileNames::forExport(u"c:\\web\\harbour", one).base, u"harbour");
    EXPECT_EQ(TileNames::forExport(u"my.panorama", one).base, u"my.panorama"); // dot 9 from the end
}

TEST(TileSetDescription, CubeDescriptionNamesAllSixFacesOfEveryLevel)
{
    TileLevelList levels;
    // The same plan as the 8192 wide cube case above: four levels, with faces from 2607 down to
    // 326.
    levels.plan(8192, 4096, true, 360);
    const TileNames names = TileNames::forExport(u"harbour", levels.front());
    const QString url = QStringLiteral("harbour_tiles/");
    QJsonObject image = tileSetHead(1, false, int(levels.size()));
    image.insert("preview", previewMember(url, names));
    image.insert("bitmap", bitmapEntries(levels, names, true, url));

    // Qt keeps object keys sorted, so the compact text has one fixed form and can be compared
    // whole. Width and height are the face side, not the panorama's sides, and 6 tiles across need
    // no padding in the patterns.
    const QByteArray expectedFirst =
        R"({"back":{"src":"harbour_tiles/harbour_t_1b_%y_%x.jpg"},"down":{"src":"harbour_tiles/harbour_t_1d_%y_%x.jpg"},)"
        R"("front":{"src":"harbour_tiles/harbour_t_1f_%y_%x.jpg"},"height":2607,)"
        R"("left":{"src":"harbour_tiles/harbour_t_1l_%y_%x.jpg"},"right":{"src":"harbour_tiles/harbour_t_1r_%y_%x.jpg"},)"
        R"("tilesize":480,"up":{"src":"harbour_tiles/harbour_t_1u_%y_%x.jpg"},"width":2607})";
    const QJsonArray bitmap = image["bitmap"].toArray();
    ASSERT_EQ(bitmap.size(), 4);
    EXPECT_EQ(QJsonDocument(bitmap[0].toObject()).toJson(QJsonDocument::Compact), expectedFirst);
    // Array index 3 is the fourth level: the array counts from 0 while the file names count from
    // 1.
    EXPECT_EQ(bitmap[3].toObject()["width"].toInt(), 326);
    EXPECT_EQ(bitmap[3].toObject()["up"].toObject()["src"].toString(),
              "harbour_tiles/harbour_t_4u_%y_%x.jpg");
    EXPECT_EQ(image["projection"].toString(), "cubic");
    EXPECT_EQ(image["multilevel"].toBool(), true);
    EXPECT_EQ(image["baseindex"].toInt(), 1);
    EXPECT_EQ(image["preview"].toObject()["src"].toString(), "harbour_tiles/harbour_preview.jpg");
}

TEST(TileSetDescription, FlatLayoutsAndSingleLevel)
{
    struct Case
    {
        int layout;
        bool cylindrical;
        const char* projection;
    };
    // Layouts 1 and 2 decide the name by themselves; for the others the cylindrical flag chooses,
    // so 0 and 3 without it give the same name.
    for (const Case& c : {Case{2, false, "planar"}, Case{2, true, "planar"}, Case{0, true, "cylindrical"},
                          Case{0, false, "shperical"}, Case{3, false, "shperical"}, Case{1, true, "cubic"}}) {
        SCOPED_TRACE(c.projection);
        EXPECT_EQ(projectionName(c.layout, c.cylindrical).toStdString(), c.projection);
    }
    TileLevelList levels;
    levels.plan(1000, 500, false, 360);
    const TileNames names = TileNames::forExport(u"a.b", levels.front());
    EXPECT_FALSE(tileSetHead(2, false, 1)["multilevel"].toBool());
    // The URL prefix is used as given and keeps a.b, while the file names use the shortened base
    // a. A flat entry has a single src of its own instead of one object per face, and its sides
    // are the level's.
    const QJsonArray bitmap = bitmapEntries(levels, names, false, QStringLiteral("web/a.b_tiles/"));
    ASSERT_EQ(bitmap.size(), 1);
    EXPECT_EQ(
        QJsonDocument(bitmap[0].toObject()).toJson(QJsonDocument::Compact),
        QByteArray(R"({"height":500,"src":"web/a.b_tiles/a_t_1_%y_%x.jpg","tilesize":500,"width":1000})"));
}

} // namespace
