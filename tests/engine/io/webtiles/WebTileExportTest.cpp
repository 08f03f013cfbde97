#include "engine/io/webtiles/WebTileExport.h"

#include "WebTileTestSupport.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/BaseImage.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RowBandImage.h"
#include "engine/io/webtiles/BandedPyramid.h"
#include "engine/io/webtiles/CubeFaces.h"
#include "engine/io/webtiles/LevelTiles.h"
#include "engine/io/webtiles/PreviewImages.h"
#include "engine/io/webtiles/TileLevelImages.h"
#include "engine/io/webtiles/TileSetDescription.h"
#include "engine/parallel/ThreadPool.h"
#include "tests/ScratchFolder.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <numbers>
#include <set>

namespace {

using namespace norv;
using namespace norv::webtiles;
using namespace webtiletest;
namespace fs = std::filesystem;

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// The export's parameters with the values a flat tourgen export passes.
struct Export
{
    tbaseImageProperties* image = nullptr;
    int imageKind = 0;
    std::string folder;
    std::u16string urlPrefix;
    std::u16string name = u"pano";
    QJsonObject node;
    int width = 0, height = 0;
    int isCylindrical = 0;
    int tileLayout = 2;
    int quality = 90;
    double panSpan = 360, tiltMin = -90, tiltMax = 90;
    int isSpherical = 1;
    void* srgbTransform = nullptr;
    const PostProcessor* postProcessor = nullptr;
    int planetSize = 0;
    const int* viewWidths = nullptr;
    const int* viewHeights = nullptr;

    int run()
    {
        return exportWebTiles(image, imageKind, wide(folder), urlPrefix, name, node, width, height,
                              isCylindrical, tileLayout, quality, panSpan, tiltMin, tiltMax, isSpherical,
                              srgbTransform, nullptr, postProcessor, planetSize, viewWidths, viewHeights);
    }
};

std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// Expands a viewer pattern ("%0y" pads the row to two digits, and so on) as the viewer does.
std::string expand(std::string pattern, int row, int column)
{
    for (const auto& [letter, value] : {std::pair{'y', row}, std::pair{'x', column}}) {
        const std::size_t at = pattern.find('%');
        std::size_t end = at + 1;
        while (pattern[end] == '0') ++end;
        EXPECT_EQ(pattern[end], letter);
        const int width = end - at - 1 > 0 ? int(end - at) : 0;
        std::string digits = std::to_string(value);
        if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
        pattern.replace(at, end - at + 1, digits);
    }
    return pattern;
}

std::unique_ptr<BaseImage> gradientPanorama(int w, int h)
{
    auto image = std::make_unique<BaseImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->rowAs<PixelRgba8>(y)[x] = {
                std::uint8_t(40 + 160 * x / w), std::uint8_t(40 + 160 * y / h),
                std::uint8_t(128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.04)), 0};
    return image;
}

double psnr(double squaredErrorSum, std::int64_t samples)
{
    return 10.0 * std::log10(255.0 * 255.0 / (squaredErrorSum / double(samples)));
}

// The whole flat road: every file the description names exists and decodes at the planned size,
// nothing else is in the folder, and level 1's tiles put together give the panorama back within
// JPEG error.
TEST(WebTileExport, FlatExportWritesEveryNamedTileAndNothingElse)
{
    const std::string root = uniqueTestFolder("flat");
    auto image = gradientPanorama(1500, 700);
    auto stream = streamCopy(*image);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        Export e;
        e.image = kind ? static_cast<tbaseImageProperties*>(stream.get()) : image.get();
        e.imageKind = kind;
        e.folder = root + (kind ? "stream" : "memory");
        e.urlPrefix = u"web/";
        e.width = 1500;
        e.height = 700;
        ASSERT_EQ(e.run(), 1);

        const QJsonObject desc = e.node["image"].toObject();
        EXPECT_EQ(desc["projection"].toString(), "planar");
        EXPECT_TRUE(desc["multilevel"].toBool());
        EXPECT_EQ(desc["preview"].toObject()["src"].toString(), "web/pano_tiles/pano_preview.jpg");
        const std::string tiles = e.folder + "/pano_tiles/";
        std::set<std::string> expected{"pano_thumb.jpg", "pano_preview.jpg"};
        const QJsonArray bitmap = desc["bitmap"].toArray();
        ASSERT_EQ(bitmap.size(), 2); // 700 halves once to 350
        double squaredError = 0;
        std::int64_t samples = 0;
        for (int level = 0; level < bitmap.size(); ++level) {
            const QJsonObject entry = bitmap[level].toObject();
            const int w = entry["width"].toInt(), h = entry["height"].toInt(), t = entry["tilesize"].toInt();
            EXPECT_EQ(t, 480);
            std::string pattern = entry["src"].toString().toStdString();
            ASSERT_EQ(pattern.rfind("web/pano_tiles/", 0), 0u);
            pattern.erase(0, std::string("web/pano_tiles/").size());
            for (int row = 1; (row - 1) * t < h; ++row)
                for (int column = 1; (column - 1) * t < w; ++column) {
                    const std::string file = expand(pattern, row, column);
                    expected.insert(file);
                    const Decoded d = decodeJpeg(tiles + file);
                    ASSERT_TRUE(d.ok()) << file;
                    EXPECT_EQ(d.width, std::min(t, w - (column - 1) * t));
                    EXPECT_EQ(d.height, std::min(t, h - (row - 1) * t));
                    if (level != 0) continue;
                    for (int y = 0; y < d.height; ++y)
                        for (int x = 0; x < d.width; ++x) {
                            const PixelRgba8& p =
                                image->rowAs<PixelRgba8>((row - 1) * t + y)[(column - 1) * t + x];
                            const std::uint8_t* q = d.at(x, y);
                            for (const auto& [a, b] :
                                 {std::pair{q[0], p.r}, std::pair{q[1], p.g}, std::pair{q[2], p.b}})
                                squaredError += double(a - b) * double(a - b);
                            samples += 3;
                        }
                }
        }
        EXPECT_EQ(filesIn(tiles), expected);
        // The outside readers accept every file as a JPEG of the planned size.
        if (kind == 0 && std::system("command -v identify >/dev/null && command -v djpeg >/dev/null") == 0) {
            const std::string list = e.folder + "/identify.txt";
            ASSERT_EQ(
                std::system(
                    ("identify -format '%f %m %w %h\\n' '" + tiles + "'*.jpg > '" + list + "'").c_str()),
                0);
            std::ifstream in(list);
            std::string file, format;
            int w = 0, h = 0, count = 0;
            while (in >> file >> format >> w >> h) {
                ++count;
                EXPECT_EQ(format, "JPEG") << file;
                const Decoded d = decodeJpeg(tiles + file);
                EXPECT_EQ(w, d.width) << file;
                EXPECT_EQ(h, d.height) << file;
            }
            EXPECT_EQ(count, int(expected.size()));
            EXPECT_EQ(std::system(("for f in '" + tiles +
                                   "'*.jpg; do djpeg -outfile /dev/null \"$f\" || exit 1; done")
                                      .c_str()),
                      0);
        }
        const double db = psnr(squaredError, samples);
        RecordProperty(kind ? "psnr_db_stream" : "psnr_db_memory", std::to_string(db));
        EXPECT_GT(db, 38.0);
        const Decoded thumb = decodeJpeg(tiles + "pano_thumb.jpg");
        EXPECT_EQ(thumb.width, 1024);
        EXPECT_EQ(thumb.height, 477); // 700 * 1024 / 1500
    }
}

// Level 2 of a flat export against libvips' own resize of the same panorama (test-only peer).
TEST(WebTileExport, FlatLevelMatchesAnIndependentResize)
{
    if (std::system("command -v vips >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "vips not installed";
    const std::string root = uniqueTestFolder("vips");
    auto image = gradientPanorama(1500, 700);
    std::string ppm = "P6\n1500 700\n255\n";
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 1500; ++x) {
            const PixelRgba8& p = image->rowAs<PixelRgba8>(y)[x];
            ppm += char(p.r), ppm += char(p.g), ppm += char(p.b);
        }
    std::ofstream(root + "in.ppm", std::ios::binary) << ppm;
    ASSERT_EQ(std::system(("vips resize '" + root + "in.ppm' '" + root + "half.ppm' 0.5").c_str()), 0);
    const Decoded half = readPpm(root + "half.ppm");
    ASSERT_TRUE(half.ok());
    ASSERT_EQ(half.width, 750);
    ASSERT_EQ(half.height, 350);

    Export e;
    e.image = image.get();
    e.folder = root;
    e.width = 1500;
    e.height = 700;
    e.quality = 95;
    ASSERT_EQ(e.run(), 1);
    const Decoded left = decodeJpeg(root + "pano_tiles/pano_t_2_1_1.jpg");
    const Decoded right = decodeJpeg(root + "pano_tiles/pano_t_2_1_2.jpg");
    ASSERT_TRUE(left.ok() && right.ok());
    ASSERT_EQ(left.width + right.width, 750);
    double squaredError = 0;
    std::int64_t samples = 0;
    // The outermost pixels depend on each resampler's edge rule; they are left out.
    for (int y = 2; y < 348; ++y)
        for (int x = 2; x < 748; ++x) {
            const std::uint8_t* ours = x < left.width ? left.at(x, y) : right.at(x - left.width, y);
            const std::uint8_t* theirs = half.at(x, y);
            for (int c = 0; c < 3; ++c)
                squaredError += double(ours[c] - theirs[c]) * double(ours[c] - theirs[c]);
            samples += 3;
        }
    const double db = psnr(squaredError, samples);
    RecordProperty("psnr_db", std::to_string(db));
    EXPECT_GT(db, 38.0);
}

TEST(Thumbnail, KeepsTheAspectWithSidesOfAtLeastOne)
{
    struct Case
    {
        int w, h, tw, th;
    };
    for (const Case& c :
         {Case{1500, 750, 1024, 512}, Case{1000, 1000, 1024, 1024}, Case{700, 1500, 477, 1024},
          Case{2000000000, 1, 1024, 1}, Case{1, 2000000000, 1, 1024}}) {
        int tw = 0, th = 0;
        thumbnailSize(c.w, c.h, tw, th);
        EXPECT_EQ(tw, c.tw) << c.w << " x " << c.h;
        EXPECT_EQ(th, c.th) << c.w << " x " << c.h;
    }
}

// Every pixel format reaches the tiles as sRGB 8-bit colour, from memory and from a stream image.
TEST(WebTileExport, EveryPixelFormatExports)
{
    const std::string root = uniqueTestFolder("formats");
    const PixelRgbaFloat linear{0.2f, 0.5f, 0.8f, 1.0f};
    PixelRgba8 encoded;
    defaultPixelConverter.floatToRgba8(linear, encoded);
    PixelRgbaHalf half;
    rgbaFloatToHalf(linear, half);
    const PixelRgba16 wide16{0x2040, 0x80FF, 0xC011, 0};
    const PixelRgba8 narrow{30, 90, 200, 0};
    struct Case
    {
        const char* name;
        int type;
        const void* pixel;
        PixelRgba8 expected;
    };
    const Case cases[] = {{"U8", PixelType::Rgba8, &narrow, narrow},
                          {"U16", PixelType::Rgba16, &wide16, PixelRgba8{0x20, 0x80, 0xC0, 0}},
                          {"F16", PixelType::RgbaHalf, &half, encoded},
                          {"F32", PixelType::RgbaFloat, &linear, encoded}};
    for (const Case& c : cases) {
        BaseImage image(300, 200, c.type);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                std::memcpy(image.rowPointer(y) + std::size_t(x) * image.bytesPerPixel(), c.pixel,
                            image.bytesPerPixel());
        auto stream = streamCopy(image);
        for (int kind : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (kind ? " stream" : " memory"));
            Export e;
            e.image = kind ? static_cast<tbaseImageProperties*>(stream.get()) : &image;
            e.imageKind = kind;
            e.folder = root + c.name + std::to_string(kind);
            e.width = 150; // half size: the resampling road
            e.height = 100;
            ASSERT_EQ(e.run(), 1);
            const Decoded d = decodeJpeg(e.folder + "/pano_tiles/pano_t_1_1_1.jpg");
            ASSERT_TRUE(d.ok());
            EXPECT_EQ(d.width, 150);
            EXPECT_NEAR(d.at(75, 50)[0], c.expected.r, 3);
            EXPECT_NEAR(d.at(75, 50)[1], c.expected.g, 3);
            EXPECT_NEAR(d.at(75, 50)[2], c.expected.b, 3);
        }
    }
}

TEST(WebTileExport, RefusesBadInputBeforeWritingAnything)
{
    const std::string root = uniqueTestFolder("refuse");
    auto image = gradientPanorama(64, 32);
    std::ofstream(root + "file") << "a file where the output folder should be";
    struct Case
    {
        const char* name;
        void (*change)(Export&);
    };
    const Case cases[] = {
        {"null image", [](Export& e) { e.image = nullptr; }},
        {"kind does not match", [](Export& e) { e.imageKind = 1; }},
        {"empty name", [](Export& e) { e.name = u""; }},
        {"dot", [](Export& e) { e.name = u"."; }},
        {"dot dot", [](Export& e) { e.name = u".."; }},
        {"separator", [](Export& e) { e.name = u"../escape"; }},
        {"backslash", [](Export& e) { e.name = u"a\\b"; }},
        {"no width", [](Export& e) { e.width = 0; }},
        {"cube of a flat document's span", [](Export& e) { e.tileLayout = 1, e.panSpan = 0; }},
        {"cube with a span not a number", [](Export& e) { e.tileLayout = 1, e.panSpan = std::nan(""); }},
        {"folder below a file", [](Export& e) { e.folder += "file/sub"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export e;
        e.image = image.get();
        e.folder = root;
        e.width = 64;
        e.height = 32;
        e.node.insert("image", 7);
        c.change(e);
        EXPECT_EQ(e.run(), 0);
        EXPECT_EQ(e.node["image"].toInt(), 7);
        EXPECT_EQ(filesIn(root), std::set<std::string>{"file"});
    }
}

TEST(WebTileExport, SecondExportReplacesOldTilesAndNamesFollowTheStem)
{
    const std::string root = uniqueTestFolder("again");
    auto image = gradientPanorama(200, 100);
    const std::string tiles = root + "a.b_tiles/";
    fs::create_directories(tiles);
    for (const char* stale : {"a_t_3_9_9.jpg", "a_t_2f_01_12.jpg", "a_rect2.jpg", "a_planet.jpg"})
        std::ofstream(tiles + stale) << "stale";
    // Not this page's: a photograph, another page's tiles, names that only start like a tile's.
    const std::set<std::string> others{"notes.txt", "holiday.jpg", "b_t_1_1_1.jpg", "a_t_1_1_1.jpg.bak",
                                       "a_t_x_1_1.jpg", "ab_t_1_1_1.jpg", "a_thumb.jpeg"};
    for (const std::string& other : others) std::ofstream(tiles + other) << "kept";
    Export e;
    e.image = image.get();
    e.folder = root;
    e.name = u"a.b";
    e.width = 200;
    e.height = 100;
    ASSERT_EQ(e.run(), 1);
    std::set<std::string> expected{"a_t_1_1_1.jpg", "a_thumb.jpg", "a_preview.jpg"};
    expected.insert(others.begin(), others.end());
    EXPECT_EQ(filesIn(tiles), expected);
    for (const std::string& other : others) EXPECT_EQ(readBytes(tiles + other), "kept") << other;
    EXPECT_EQ(e.node["image"].toObject()["bitmap"].toArray()[0].toObject()["src"].toString(),
              "a.b_tiles/a_t_1_%y_%x.jpg");
    EXPECT_FALSE(e.node["image"].toObject()["multilevel"].toBool());
}

// A link planted where the tile folder or a tile goes never leads the clean-up or the tiles
// elsewhere: a linked folder refuses the export, a linked tile name is replaced by the tile.
TEST(WebTileExport, PlantedLinksAreNeverFollowed)
{
    const std::string root = uniqueTestFolder("links");
    auto image = gradientPanorama(200, 100);
    const std::string photos = root + "photos/";
    fs::create_directories(photos);
    for (const char* name : {"pano_t_1_1_1.jpg", "pano_thumb.jpg", "own.jpg"})
        std::ofstream(photos + name) << "photo";
    const auto photosUntouched = [&] {
        EXPECT_EQ(filesIn(photos), (std::set<std::string>{"pano_t_1_1_1.jpg", "pano_thumb.jpg", "own.jpg"}));
        for (const char* name : {"pano_t_1_1_1.jpg", "pano_thumb.jpg", "own.jpg"})
            EXPECT_EQ(readBytes(photos + name), "photo") << name;
    };
    Export e;
    e.image = image.get();
    e.width = 200;
    e.height = 100;

    e.folder = root + "folderlink/";
    fs::create_directories(e.folder);
    fs::create_directory_symlink(photos, e.folder + "pano_tiles");
    EXPECT_EQ(e.run(), 0);
    EXPECT_TRUE(fs::is_symlink(e.folder + "pano_tiles"));
    photosUntouched();

    e.folder = root + "tilelink/";
    fs::create_directories(e.folder + "pano_tiles");
    fs::create_symlink(photos + "pano_t_1_1_1.jpg", e.folder + "pano_tiles/pano_t_1_1_1.jpg");
    fs::create_symlink(photos + "pano_thumb.jpg", e.folder + "pano_tiles/pano_thumb.jpg");
    EXPECT_EQ(e.run(), 1);
    EXPECT_FALSE(fs::is_symlink(e.folder + "pano_tiles/pano_t_1_1_1.jpg"));
    EXPECT_TRUE(decodeJpeg(e.folder + "pano_tiles/pano_t_1_1_1.jpg").ok());
    photosUntouched();
}

// The tile folder swapped for a link while the tiles are written (by someone who may write its
// parent): no tile goes through the link, every one goes into the folder that was checked.
TEST(WebTileExport, AFolderSwappedForALinkMidExportGetsNoTile)
{
    static std::string root, photos;
    static bool swapped;
    root = uniqueTestFolder("swapped");
    photos = root + "photos/";
    swapped = false;
    fs::create_directories(photos);
    HostCallbacks saved = *hostCallbacks;
    // The first progress report comes after the first tiles: the swap happens mid-export.
    hostCallbacks->progressFraction = [](double f) {
        if (swapped || f <= 0.0 || f >= 1.0) return;
        swapped = true;
        fs::rename(root + "pano_tiles", root + "moved_tiles");
        fs::create_directory_symlink(photos, root + "pano_tiles");
    };
    auto image = gradientPanorama(3000, 1500);
    Export e;
    e.image = image.get();
    e.folder = root;
    e.width = 3000;
    e.height = 1500;
    const int result = e.run();
    *hostCallbacks = saved;
    ASSERT_TRUE(swapped);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(filesIn(photos).empty()) << filesIn(photos).size() << " files went through the link";
    EXPECT_GT(filesIn(root + "moved_tiles").size(), 10u);
}

// A tile that cannot be created fails the export, which then leaves none of its files: a tour
// with tiles missing would show holes, and the failure is reported as nothing written.
TEST(WebTileExport, FailedTileFailsTheExportAndLeavesNoneOfItsFiles)
{
    const std::string root = uniqueTestFolder("failedtile");
    auto image = gradientPanorama(1400, 600);                     // one level of 3 x 1 tiles of 600
    fs::create_directories(root + "pano_tiles/pano_t_1_1_2.jpg"); // a folder in the tile's place
    Export e;
    e.image = image.get();
    e.folder = root;
    e.width = 1400;
    e.height = 600;
    EXPECT_EQ(e.run(), 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root + "pano_tiles")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"pano_t_1_1_2.jpg"}); // the folder that was there
    EXPECT_TRUE(e.node.contains("image"));
}

// The progress runs from tiles done over tiles planned and ends at 1.
TEST(WebTileExport, ReportsProgressUpToOne)
{
    static std::vector<double> fractions;
    fractions.clear();
    HostCallbacks saved = *hostCallbacks;
    hostCallbacks->progressFraction = [](double f) { fractions.push_back(f); };
    const std::string root = uniqueTestFolder("progress");
    auto image = gradientPanorama(2000, 1000);
    Export e;
    e.image = image.get();
    e.folder = root;
    e.width = 2000;
    e.height = 1000;
    const int result = e.run();
    *hostCallbacks = saved;
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    for (double f : fractions) {
        EXPECT_GE(f, 0.0);
        EXPECT_LE(f, 1.0);
    }
}

// A half-float panorama with a document look: the tiles carry the processed colour encoded for
// sRGB, and the document's processor and converter are what they were.
TEST(WebTileExport, HalfFloatPanoramaIsToneMappedForSrgb)
{
    const std::string root = uniqueTestFolder("hdr");
    PixelConverter working;
    working.setWorkingSpace(1); // a wide-gamut working space
    PostProcessingSettings settings;
    const int toneMapped = 2;
    auto processor = std::make_unique<PostProcessor>(&settings, &toneMapped, &working);
    processor->update();
    PixelRgbaHalf half;
    rgbaFloatToHalf(PixelRgbaFloat{0.3f, 0.1f, 0.05f, 1.0f}, half);
    BaseImage image(120, 60, PixelType::RgbaHalf);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) image.rowAs<PixelRgbaHalf>(y)[x] = half;
    PixelRgba8 before, expected;
    processor->halfToRgba8(half, before);
    processor->withOutputConverter(&defaultPixelConverter)->halfToRgba8(half, expected);
    ASSERT_NE(before.r, expected.r); // the working space differs from sRGB for this colour

    Export e;
    e.image = &image;
    e.folder = root;
    e.width = 120;
    e.height = 60;
    e.postProcessor = processor.get();
    ASSERT_EQ(e.run(), 1);
    const Decoded d = decodeJpeg(root + "pano_tiles/pano_t_1_1_1.jpg");
    ASSERT_TRUE(d.ok());
    EXPECT_NEAR(d.at(60, 30)[0], expected.r, 3);
    EXPECT_NEAR(d.at(60, 30)[1], expected.g, 3);
    EXPECT_NEAR(d.at(60, 30)[2], expected.b, 3);
    PixelRgba8 after;
    processor->halfToRgba8(half, after);
    EXPECT_EQ(after.r, before.r);
    EXPECT_EQ(processor->converter, &working);
}

// ---- Cube output ----

// Longitude clockwise from straight ahead in [0, 2 pi), latitude growing downwards.
void lonLatOf(const double d[3], double& lon, double& lat)
{
    lon = std::atan2(d[0], d[2]);
    if (lon < 0) lon += 2 * std::numbers::pi;
    lat = std::atan2(d[1], std::hypot(d[0], d[2]));
}

// An equirectangular panorama whose colour encodes the direction: each channel is 128 + 100 times
// one component of the unit direction (x right, y down, z ahead at pan 0).
void directionColour(double lon, double lat, std::uint8_t rgb[3])
{
    const double d[3] = {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
    for (int c = 0; c < 3; ++c) rgb[c] = std::uint8_t(std::lround(128 + 100 * d[c]));
}

// Stripes a few face pixels wide in each channel: half a pixel of shift shows in the colours.
void stripedColour(double lon, double lat, std::uint8_t rgb[3])
{
    const double d[3] = {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
    for (int c = 0; c < 3; ++c) rgb[c] = std::uint8_t(std::lround(128 + 90 * std::sin(60 * d[c])));
}

using ColourOfDirection = void (*)(double lon, double lat, std::uint8_t rgb[3]);

std::unique_ptr<BaseImage> directionPanorama(int w, int h, double panSpanDeg, double tiltMinDeg,
                                             double tiltMaxDeg, ColourOfDirection colour = directionColour)
{
    constexpr double rad = std::numbers::pi / 180.0;
    auto image = std::make_unique<BaseImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double lon = (x + 0.5) / w * panSpanDeg * rad;
            const double lat = (tiltMinDeg + (y + 0.5) / h * (tiltMaxDeg - tiltMinDeg)) * rad;
            std::uint8_t rgb[3];
            colour(lon, lat, rgb);
            image->rowAs<PixelRgba8>(y)[x] = {rgb[2], rgb[1], rgb[0], 0};
        }
    return image;
}

// The faces' tiles show the directions the face geometry gives: an independent check of the view
// renderer against the viewer's cube layout.
// The tile set description of a full-sphere cube export, into root, of the smallest direction
// panorama whose faces have two levels and 2 x 2 tiles on the first (empty when it failed).
QJsonObject exportDirectionCube(const std::string& root, ColourOfDirection colour)
{
    auto image = directionPanorama(2014, 1007, 360, -90, 90, colour);
    auto stream = streamCopy(*image);
    Export e;
    e.image = stream.get();
    e.imageKind = 1;
    e.folder = root;
    e.tileLayout = 1;
    e.width = 2014;
    e.height = 1007;
    return e.run() == 1 ? e.node["image"].toObject() : QJsonObject();
}

TEST(WebTileExport, CubeFacesShowTheirDirections)
{
    const std::string root = uniqueTestFolder("cube");
    const QJsonObject desc = exportDirectionCube(root, directionColour);
    EXPECT_EQ(desc["projection"].toString(), "cubic");
    const QJsonObject first = desc["bitmap"].toArray()[0].toObject();
    const int face = first["width"].toInt(), tile = first["tilesize"].toInt();
    ASSERT_EQ(face, 641); // 2 * 2014 / 2 pi
    ASSERT_EQ(tile, 480);
    double maxError = 0;
    for (int f = 0; f < 6; ++f)
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                const std::string file = root + "pano_tiles/pano_t_1" +
                                         std::string(1, char(cubeFaces[std::size_t(f)].letter[0])) + "_" +
                                         std::to_string(row + 1) + "_" + std::to_string(column + 1) + ".jpg";
                const Decoded d = decodeJpeg(file);
                ASSERT_TRUE(d.ok()) << file;
                for (int y = 5; y < d.height; y += 37)
                    for (int x = 5; x < d.width; x += 41) {
                        const double u = (column * tile + x + 0.5) / face, v = (row * tile + y + 0.5) / face;
                        double dir[3];
                        faceDirection(f, u, v, dir);
                        double lon = 0, lat = 0;
                        lonLatOf(dir, lon, lat);
                        std::uint8_t want[3];
                        directionColour(lon, lat, want);
                        for (int c = 0; c < 3; ++c)
                            maxError = std::max(maxError, std::abs(double(d.at(x, y)[c]) - want[c]));
                    }
            }
    EXPECT_LT(maxError, 8.0);
    for (const char* file : {"pano_thumb.jpg", "pano_preview.jpg"})
        EXPECT_TRUE(decodeJpeg(root + "pano_tiles/" + file).ok());
    const Decoded strip = decodeJpeg(root + "pano_tiles/pano_preview.jpg");
    EXPECT_EQ(strip.width, 1200);
    EXPECT_EQ(strip.height, 200);
    // The strip shows the face thumbnails in face order, l f r b u d.
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        double dir[3];
        faceDirection(f, 100.5 / 200, 60.5 / 200, dir);
        double lon = 0, lat = 0;
        lonLatOf(dir, lon, lat);
        std::uint8_t want[3];
        directionColour(lon, lat, want);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(strip.at(200 * f + 100, 60)[c], want[c], 8);
    }
}

// Every pixel of every face shows the direction through its own centre, (i + 0.5) / faceSize of
// the face, as a viewer reads a face picture: shifted half a pixel either way along either axis,
// the source fits the face worse.
TEST(WebTileExport, CubeFacePixelsShowTheDirectionThroughTheirCentres)
{
    const std::string root = uniqueTestFolder("cubecentres");
    const QJsonObject first = exportDirectionCube(root, stripedColour)["bitmap"].toArray()[0].toObject();
    const int face = first["width"].toInt(), tile = first["tilesize"].toInt();
    ASSERT_EQ(face, 641);
    // Mean channel error against the source at the pixel centres moved by (dx, dy) pixels.
    constexpr double shifts[5][2] = {{0, 0}, {-0.5, 0}, {0.5, 0}, {0, -0.5}, {0, 0.5}};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(std::string(1, char(cubeFaces[std::size_t(f)].letter[0])));
        double error[5] = {};
        std::int64_t samples = 0;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                const Decoded d = decodeJpeg(root + "pano_tiles/pano_t_1" +
                                             std::string(1, char(cubeFaces[std::size_t(f)].letter[0])) + "_" +
                                             std::to_string(row + 1) + "_" + std::to_string(column + 1) + ".jpg");
                ASSERT_TRUE(d.ok());
                for (int y = 1; y < d.height; y += 3)
                    for (int x = 1; x < d.width; x += 3) {
                        ++samples;
                        for (int k = 0; k < 5; ++k) {
                            double dir[3];
                            faceDirection(f, (column * tile + x + 0.5 + shifts[k][0]) / face,
                                          (row * tile + y + 0.5 + shifts[k][1]) / face, dir);
                            double lon = 0, lat = 0;
                            lonLatOf(dir, lon, lat);
                            std::uint8_t want[3];
                            stripedColour(lon, lat, want);
                            for (int c = 0; c < 3; ++c) error[k] += std::abs(double(d.at(x, y)[c]) - want[c]);
                        }
                    }
            }
        for (double& value : error) value /= 3.0 * double(samples);
        std::printf("face %c: mean error %.2f at the pixel centres, %.2f .. %.2f half a pixel off\n",
                    char(cubeFaces[std::size_t(f)].letter[0]), error[0], *std::min_element(error + 1, error + 5),
                    *std::max_element(error + 1, error + 5));
        EXPECT_LT(error[0], 3.0);
        for (int k = 1; k < 5; ++k)
            EXPECT_LT(error[0], error[k]) << "shifted by " << shifts[k][0] << ", " << shifts[k][1];
    }
}

// The tile passes run on every worker; the files must not depend on that. Inside a loop that holds
// the pool every nested loop runs on one thread, which gives the single-worker reference.
TEST(WebTileExport, FilesDoNotDependOnTheWorkerCount)
{
    const std::string root = uniqueTestFolder("workers");
    auto image = directionPanorama(2014, 1007, 360, -90, 90);
    auto stream = streamCopy(*image);
    for (int layout : {1, 2}) {
        SCOPED_TRACE(layout);
        auto exportInto = [&](const std::string& folder) {
            Export e;
            e.image = stream.get();
            e.imageKind = 1;
            e.folder = folder;
            e.tileLayout = layout;
            e.width = 2014;
            e.height = 1007;
            return e.run();
        };
        const std::string parallel = root + "parallel" + std::to_string(layout);
        const std::string serial = root + "serial" + std::to_string(layout);
        ASSERT_EQ(exportInto(parallel), 1);
        int serialResult = 0;
        ThreadPool::parallelFor(
            poolMain, 0, 2,
            [&](int i) {
                if (i == 0) serialResult = exportInto(serial);
            },
            LoopSchedule::Indices);
        ASSERT_EQ(serialResult, 1);
        const std::set<std::string> files = filesIn(parallel + "/pano_tiles");
        EXPECT_EQ(files, filesIn(serial + "/pano_tiles"));
        EXPECT_GT(files.size(), 8u);
        for (const std::string& f : files)
            EXPECT_EQ(fileBytes(parallel + "/pano_tiles/" + f), fileBytes(serial + "/pano_tiles/" + f)) << f;
    }
}

// Tiles cut by the level writer from whole level images, each level the area average of the one
// above, into `folder`: what the banded pyramid must reproduce byte for byte.
std::set<std::string> wholeLevelTiles(QMRenderer::StreamImage& first, const TileLevelList& levels,
                                      const TileNames& names, const std::string& folder, int thumbnailLevel)
{
    TileProgress progress;
    TileOutput output{folder, &names, 90, &progress};
    fs::create_directories(folder);
    std::unique_ptr<QMRenderer::StreamImage> level =
        makeFirstLevelImage(PanoramaImage{nullptr, &first}, levels[0], nullptr, nullptr);
    QJsonObject description;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) level = makeNextLevelImage(*level, levels[i]);
        EXPECT_TRUE(writeFlatLevelTiles(PanoramaImage{nullptr, level.get()}, levels[i].tileSize, int(i) + 1, output));
        if (int(i) == thumbnailLevel) writeThumbnailAndPreview(*level, true, output, description, QString());
    }
    return filesIn(folder);
}

// A flat pyramid is made band by band from level 1 without any level held whole; its files must
// be the bytes of tiles cut from whole level images. Noise and a transparent patch make every
// pixel count. The export's own plan halves by fractional factors (2601 -> 1301 -> 651 columns)
// from both kinds of source; a plan of factor 1.5 with small tiles makes the averages straddle
// the bands' edges all the time, so rows wait in the windows and move up when a band is done.
TEST(WebTileExport, BandedPyramidWritesTheTilesOfWholeLevelImages)
{
    const int w = 2601, h = 1333;
    auto image = gradientPanorama(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PixelRgba8& p = image->rowAs<PixelRgba8>(y)[x];
            p.g = std::uint8_t(p.g + ((x * 7919 + y * 104729) >> 3) % 23);
            if (x > 900 && x < 1500 && y > 470 && y < 980) p.a = std::uint8_t((x + y) % 3 == 0 ? 255 : 90);
        }
    auto stream = streamCopy(*image);
    const std::string root = uniqueTestFolder("banded");

    TileLevelList levels;
    levels.plan(w, h, false, 360);
    ASSERT_EQ(levels.size(), 3u);
    const TileNames names = TileNames::forExport(u"pano", levels.front());
    const std::set<std::string> expected = wholeLevelTiles(*stream, levels, names, root + "reference/", 1);
    ASSERT_GT(expected.size(), 20u);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        Export e;
        e.image = kind == 0 ? static_cast<tbaseImageProperties*>(image.get()) : stream.get();
        e.imageKind = kind;
        e.folder = root + "kind" + std::to_string(kind);
        e.width = w;
        e.height = h;
        ASSERT_EQ(e.run(), 1);
        const std::string folder = e.folder + "/pano_tiles/";
        EXPECT_EQ(filesIn(folder), expected);
        for (const std::string& f : expected)
            EXPECT_EQ(fileBytes(folder + f), fileBytes(root + "reference/" + f)) << f;
    }

    TileLevelList odd;
    for (auto [lw, lh] : {std::pair{2601, 1333}, std::pair{1734, 889}, std::pair{1156, 593}, std::pair{771, 395}})
        odd.push_back(TileLevel{100, lw, lh, (lw + 99) / 100, (lh + 99) / 100, 0});
    const TileNames oddNames = TileNames::forExport(u"odd", odd.front());
    const std::set<std::string> oddExpected = wholeLevelTiles(*stream, odd, oddNames, root + "oddref/", 2);
    TileProgress progress;
    const TileOutput output{root + "odd/", &oddNames, 90, &progress};
    fs::create_directories(output.folder);
    std::unique_ptr<QMRenderer::StreamImage> thumbnail;
    ASSERT_TRUE(writeFlatPyramidInBands(*stream, odd, 2, thumbnail, output));
    ASSERT_TRUE(thumbnail);
    QJsonObject description;
    writeThumbnailAndPreview(*thumbnail, true, output, description, QString());
    EXPECT_EQ(filesIn(output.folder), oddExpected);
    for (const std::string& f : oddExpected)
        EXPECT_EQ(fileBytes(output.folder + f), fileBytes(root + "oddref/" + f)) << f;
}

// A panorama whose rows are made when asked for, from an image; it notes every band asked.
class RowsOf final : public RowBandImage
{
public:
    explicit RowsOf(const tbaseImageData& image)
        : RowBandImage(image.width(), image.height(), image.pixelType()), image(image)
    {
    }
    bool fillRows(int y0, int y1, tbaseImageData& band) override
    {
        bands.emplace_back(y0, y1);
        for (int y = y0; y < y1; ++y)
            std::memcpy(band.rowPointer(y - y0), image.rowPointer(y), std::size_t(width()) * 4);
        return true;
    }
    const tbaseImageData& image;
    std::vector<std::pair<int, int>> bands;
};

// Rows made on demand export as the same image held whole would, byte for byte and description
// alike: at level 1's size through its bands, each asked once, top to bottom, never more than a
// band of tile rows (the panorama is never held whole); on every other road (another output size,
// cube faces) made into an image once. With a colour transform, as makeFirstLevelImage converts.
TEST(WebTileExport, RowsMadeOnDemandGiveTheFilesOfTheImage)
{
    const int w = 2601, h = 1333;
    auto image = gradientPanorama(w, h);
    auto stream = streamCopy(*image);
    IccTransform toSrgb = createTransform(builtInProfiles[1], srgbProfile, iccFormatBgra8, true);
    ASSERT_TRUE(toSrgb);
    const std::string root = uniqueTestFolder("rows");
    struct Case
    {
        const char* name;
        int width, height, layout;
        bool transform;
        bool banded;
    };
    const Case cases[] = {
        {"level 1", w, h, 2, false, true},
        {"level 1 to sRGB", w, h, 2, true, true},
        {"another size", 2000, 1025, 2, true, false},
        {"cube faces", w, h, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowsOf rows(*image);
        QJsonObject nodes[2];
        for (int kind : {1, 2}) {
            Export e;
            e.image = kind == 1 ? static_cast<tbaseImageProperties*>(stream.get()) : &rows;
            e.imageKind = kind;
            e.folder = root + c.name + std::to_string(kind);
            e.width = c.width;
            e.height = c.height;
            e.tileLayout = c.layout;
            e.srgbTransform = c.transform ? toSrgb : nullptr;
            ASSERT_EQ(e.run(), 1);
            nodes[kind - 1] = e.node;
        }
        EXPECT_EQ(nodes[0], nodes[1]);
        const std::string held = root + c.name + "1/pano_tiles/", made = root + c.name + "2/pano_tiles/";
        const std::set<std::string> files = filesIn(held);
        EXPECT_GT(files.size(), 6u);
        EXPECT_EQ(filesIn(made), files);
        for (const std::string& f : files) EXPECT_EQ(fileBytes(made + f), fileBytes(held + f)) << f;
        ASSERT_FALSE(rows.bands.empty());
        int next = 0, tallest = 0;
        for (const auto& [y0, y1] : rows.bands) {
            EXPECT_EQ(y0, next);
            next = y1;
            tallest = std::max(tallest, y1 - y0);
        }
        EXPECT_EQ(next, h);
        if (c.banded) {
            EXPECT_LE(tallest, 512);
        }
    }
    deleteTransform(toSrgb);
}

// Level 1's next band is made on a thread of its own while the current one is cut: rows that
// cannot be made, or whose making throws (an allocation), end the export there as on the calling
// thread, with the exception handed to the caller rather than ending the program.
TEST(WebTileExport, ABandThatCannotBeMadeEndsTheBandedPyramid)
{
    auto image = gradientPanorama(2601, 1333);
    TileLevelList levels;
    levels.plan(2601, 1333, false, 360);
    ASSERT_GE(levels.size(), 2u);
    ASSERT_GT(levels[0].height, 2 * levels[0].tileSize);
    const TileNames names = TileNames::forExport(u"pano", levels.front());
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "fails");
        TileProgress progress;
        const TileOutput output{uniqueTestFolder("unmade"), &names, 90, &progress};
        fs::create_directories(output.folder);
        int asked = 0;
        const FirstLevelRows rows = [&](int y0, int y1, tbaseImageData& band) {
            if (++asked == 2) {
                if (throws) throw std::bad_alloc();
                return false;
            }
            for (int y = y0; y < y1; ++y)
                std::memcpy(band.rowPointer(y - y0), image->rowPointer(y), std::size_t(image->width()) * 4);
            return true;
        };
        std::unique_ptr<QMRenderer::StreamImage> thumbnail;
        if (throws)
            EXPECT_THROW(writeFlatPyramidInBands(rows, levels, 1, thumbnail, output), std::bad_alloc);
        else
            EXPECT_FALSE(writeFlatPyramidInBands(rows, levels, 1, thumbnail, output));
        EXPECT_EQ(asked, 2);
        // The first band's tiles were written before the second was found wanting.
        EXPECT_EQ(progress.tilesDone.load(), std::int64_t(levels[0].tilesAcross));
    }
}

// Dense sampling of every tile against the panorama's extent: a tile showing any panorama point
// must pass the visibility test (no lost content).
TEST(TileShowsPanorama, KeepsEveryTileThatShowsThePanorama)
{
    struct Case
    {
        const char* name;
        double panSpan, tiltMin, tiltMax;
    };
    const Case cases[] = {{"90 degrees of pan", 90, -60, 60},
                          {"tilt -30 to 60", 360, -30, 60},
                          {"cap ending at -80", 360, -90, -80},
                          {"200 degrees, upper half", 200, -90, 10},
                          {"30 degrees low band", 30, 20, 50}};
    constexpr double rad = std::numbers::pi / 180.0;
    const int faceSize = 1000, tileSize = 130;
    const int across = (faceSize + tileSize - 1) / tileSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanoramaExtent extent{c.panSpan, c.tiltMin, c.tiltMax, true};
        int shown = 0;
        for (int f = 0; f < 6; ++f)
            for (int row = 0; row < across; ++row)
                for (int column = 0; column < across; ++column) {
                    bool showsPanorama = false;
                    for (int sy = 0; sy <= 12 && !showsPanorama; ++sy)
                        for (int sx = 0; sx <= 12 && !showsPanorama; ++sx) {
                            const double u =
                                std::min((column * tileSize + sx * tileSize / 12.0) / faceSize, 1.0);
                            const double v =
                                std::min((row * tileSize + sy * tileSize / 12.0) / faceSize, 1.0);
                            double dir[3];
                            faceDirection(f, u, v, dir);
                            double lon = 0, lat = 0;
                            lonLatOf(dir, lon, lat);
                            showsPanorama =
                                lon < c.panSpan * rad && lat > c.tiltMin * rad && lat < c.tiltMax * rad;
                        }
                    if (!showsPanorama) continue;
                    ++shown;
                    double minLatitude = 0;
                    EXPECT_TRUE(cubeFaceKept(f, extent)) << f;
                    EXPECT_TRUE(tileShowsPanorama(column, row, f, tileSize, faceSize, faceSize,
                                                  c.tiltMin * rad, c.tiltMax * rad, c.panSpan * rad,
                                                  minLatitude))
                        << "face " << f << " row " << row << " column " << column;
                }
        EXPECT_GT(shown, 0);
    }
}

TEST(WebTileExport, PartialCubeSkipsFacesAndWritesPlanetAndViewsOnRequest)
{
    const std::string root = uniqueTestFolder("partial");
    auto image = directionPanorama(1200, 300, 360, -30, 60);
    const int viewWidths[3] = {300, 200, 100}, viewHeights[3] = {200, 0, 100};
    Export e;
    e.image = image.get();
    e.folder = root;
    e.tileLayout = 1;
    e.width = 1200;
    e.height = 300;
    e.tiltMin = -30;
    e.tiltMax = 60;
    e.planetSize = 256;
    e.viewWidths = viewWidths;
    e.viewHeights = viewHeights;
    e.node.insert("view", QJsonObject{{"pan", 90}, {"tilt", 10}, {"hfov", 70}});
    ASSERT_EQ(e.run(), 1);
    const std::set<std::string> files = filesIn(root + "pano_tiles");
    int up = 0, down = 0;
    for (const std::string& f : files) {
        up += f.rfind("pano_t_1u", 0) == 0;
        down += f.rfind("pano_t_1d", 0) == 0;
    }
    EXPECT_EQ(up, 0);   // -30 does not reach the up face
    EXPECT_EQ(down, 1); // 60 does
    EXPECT_TRUE(files.count("pano_planet.jpg"));
    EXPECT_TRUE(files.count("pano_rect.jpg"));
    EXPECT_FALSE(files.count("pano_rect2.jpg")); // height 0
    EXPECT_TRUE(files.count("pano_rect3.jpg"));
    EXPECT_EQ(decodeJpeg(root + "pano_tiles/pano_planet.jpg").width, 256);
    const Decoded view = decodeJpeg(root + "pano_tiles/pano_rect.jpg");
    EXPECT_EQ(view.width, 300);
    EXPECT_EQ(view.height, 200);
    // The description still names all six faces.
    EXPECT_TRUE(e.node["image"].toObject()["bitmap"].toArray()[0].toObject().contains("up"));

    // Flat output writes no planet and no views whatever is asked.
    Export flat = e;
    flat.folder = root + "flat";
    flat.tileLayout = 2;
    ASSERT_EQ(flat.run(), 1);
    const std::set<std::string> flatFiles = filesIn(root + "flat/pano_tiles");
    EXPECT_FALSE(flatFiles.count("pano_planet.jpg"));
    EXPECT_FALSE(flatFiles.count("pano_rect.jpg"));
}

} // namespace
