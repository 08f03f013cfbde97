#include "engine/io/webtiles/JpegRegionWriter.h"

#include "WebTileTestSupport.h"

#include "engine/image/BaseImage.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace norv;
using namespace norv::webtiles;
using namespace webtiletest;

void expectNear(const std::uint8_t* rgb, int r, int g, int b, int tolerance = 2)
{
    EXPECT_NEAR(rgb[0], r, tolerance);
    EXPECT_NEAR(rgb[1], g, tolerance);
    EXPECT_NEAR(rgb[2], b, tolerance);
}

// The output a tile must have: SOI, a JFIF APP0 with dots per inch at 72 x 72, a baseline frame of
// three components, and nothing that carries metadata (EXIF, ICC, comments).
TEST(JpegRegionWriter, WritesBaselineJfifAt72DpiWithoutOtherMarkers)
{
    const std::string folder = uniqueTestFolder("markers");
    BaseImage image(1, 1, PixelType::Rgba8);
    image.rowAs<PixelRgba8>(0)[0] = {0x10, 0x20, 0x30, 0};
    const std::string path = folder + "one.jpg";
    ASSERT_EQ(writeJpegRegion(path, 1, 1, 80, image, 0, 0), 1);
    const auto markers = markersOf(fileBytes(path));
    ASSERT_GE(markers.size(), 3u);
    EXPECT_EQ(markers[0].code, 0xD8);
    ASSERT_EQ(markers[1].code, 0xE0);
    const auto& app0 = markers[1].payload;
    ASSERT_GE(app0.size(), 12u);
    EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(app0[7], 1);                   // dots per inch
    EXPECT_EQ(app0[8] << 8 | app0[9], 72);   // horizontal density
    EXPECT_EQ(app0[10] << 8 | app0[11], 72); // vertical density
    bool baselineFrame = false;
    for (const Marker& m : markers) {
        EXPECT_NE(m.code, 0xE1);
        EXPECT_NE(m.code, 0xE2);
        EXPECT_NE(m.code, 0xFE);
        EXPECT_NE(m.code, 0xC2); // progressive
        if (m.code == 0xC0) {
            baselineFrame = true;
            EXPECT_EQ(m.payload[5], 3); // components
        }
    }
    EXPECT_TRUE(baselineFrame);
    const Decoded d = decodeJpeg(path);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, 1);
    expectNear(d.at(0, 0), 0x30, 0x20, 0x10, 3);
}

// One source per member: the left 100 columns a decoy colour, the right 100 columns the tested
// pixel, so a writer that reads the wrong columns or swaps channels is seen in the decoded tile.
struct FormatCase
{
    const char* name;
    int pixelType;
    void (*fill)(std::uint8_t* pixel, bool right);
    int r, g, b; // expected decoded colour of the right half
};

void put8(std::uint8_t* p, bool right)
{
    // B 0x10, G 0x20, R 0x30 on the right; fully transparent white left, written white.
    *reinterpret_cast<PixelRgba8*>(p) =
        right ? PixelRgba8{0x10, 0x20, 0x30, 0} : PixelRgba8{255, 255, 255, 255};
}
void put16(std::uint8_t* p, bool right)
{
    *reinterpret_cast<PixelRgba16*>(p) =
        right ? PixelRgba16{0x00FF, 0x12FF, 0xA000, 0} : PixelRgba16{65535, 65535, 65535, 65535};
}
void put16Signed(std::uint8_t* p, bool right)
{
    // Colour 0..32767: 0x4000 is half scale, read as 0x80.
    *reinterpret_cast<PixelRgba16Signed*>(p) =
        right ? PixelRgba16Signed{0x4000, 0x4000, 0x4000, 0} : PixelRgba16Signed{0, 0, 0, 0};
}
PixelRgbaFloat linearGrey()
{
    return PixelRgbaFloat{0.2f, 0.2f, 0.2f, 1.0f};
}
void putHalf(std::uint8_t* p, bool right)
{
    PixelRgbaHalf h;
    rgbaFloatToHalf(right ? linearGrey() : PixelRgbaFloat{1, 1, 1, 1}, h);
    *reinterpret_cast<PixelRgbaHalf*>(p) = h;
}
void putFloat(std::uint8_t* p, bool right)
{
    *reinterpret_cast<PixelRgbaFloat*>(p) = right ? linearGrey() : PixelRgbaFloat{1, 1, 1, 1};
}

int encodedGrey()
{
    PixelRgba8 p;
    defaultPixelConverter.floatToRgba8(linearGrey(), p);
    return p.g;
}

TEST(JpegRegionWriter, EveryMemberReadsExactlyItsRectangleAndConvertsToRgb)
{
    const std::string folder = uniqueTestFolder("members");
    const int grey = encodedGrey();
    const FormatCase cases[] = {
        {"U8", PixelType::Rgba8, put8, 0x30, 0x20, 0x10},
        {"U16 high byte", PixelType::Rgba16, put16, 0xA0, 0x12, 0x00},
        {"U16 0..32767", PixelType::Rgba16Signed, put16Signed, 0x80, 0x80, 0x80},
        {"F16", PixelType::RgbaHalf, putHalf, grey, grey, grey},
        {"F32", PixelType::RgbaFloat, putFloat, grey, grey, grey},
    };
    for (const FormatCase& c : cases) {
        BaseImage image(200, 20, c.pixelType);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 200; ++x)
                c.fill(image.rowPointer(y) + std::size_t(x) * image.bytesPerPixel(), x >= 100);
        auto stream = streamCopy(image);
        for (bool useStream : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (useStream ? " stream" : " memory"));
            const std::string path = folder + c.name + (useStream ? "s.jpg" : "m.jpg");
            const int result = useStream ? writeJpegRegion(path, 100, 16, 95, *stream, 100, 2)
                                         : writeJpegRegion(path, 100, 16, 95, image, 100, 2);
            ASSERT_EQ(result, 1);
            const Decoded d = decodeJpeg(path);
            ASSERT_TRUE(d.ok());
            EXPECT_EQ(d.width, 100);
            EXPECT_EQ(d.height, 16);
            for (int x : {0, 50, 99}) expectNear(d.at(x, 8), c.r, c.g, c.b);
            // The decoy half, read from the other side.
            const std::string left = folder + c.name + (useStream ? "sl.jpg" : "ml.jpg");
            ASSERT_EQ(useStream ? writeJpegRegion(left, 100, 4, 95, *stream, 0, 0)
                                : writeJpegRegion(left, 100, 4, 95, image, 0, 0),
                      1);
        }
    }
    // A fully transparent white pixel keeps its colour.
    const Decoded left = decodeJpeg(folder + std::string("U8ml.jpg"));
    ASSERT_TRUE(left.ok());
    expectNear(left.at(50, 2), 255, 255, 255);
}

// The same RGB data through libjpeg-turbo's own command-line encoder with the same quality must
// decode to the same pixels: same defaults, same tables, same subsampling.
TEST(JpegRegionWriter, DecodesLikeTheReferenceEncoder)
{
    if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "cjpeg not installed";
    const std::string folder = uniqueTestFolder("reference");
    const int w = 37, h = 23;
    BaseImage image(w, h, PixelType::Rgba8);
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PixelRgba8 p{std::uint8_t(x * 7), std::uint8_t(y * 11), std::uint8_t((x * y) & 255),
                               std::uint8_t(x & 1 ? 255 : 0)};
            image.rowAs<PixelRgba8>(y)[x] = p;
            ppm += char(p.r);
            ppm += char(p.g);
            ppm += char(p.b);
        }
    std::ofstream(folder + "in.ppm", std::ios::binary) << ppm;
    ASSERT_EQ(writeJpegRegion(folder + "ours.jpg", w, h, 77, image, 0, 0), 1);
    const std::string command =
        "cjpeg -quality 77 -baseline -outfile '" + folder + "ref.jpg' '" + folder + "in.ppm'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Decoded ours = decodeJpeg(folder + "ours.jpg");
    const Decoded ref = decodeJpeg(folder + "ref.jpg");
    ASSERT_TRUE(ours.ok() && ref.ok());
    EXPECT_EQ(ours.rgb, ref.rgb);
}

TEST(JpegRegionWriter, FailsCleanlyWithoutEndingTheProcess)
{
    const std::string folder = uniqueTestFolder("failures");
    BaseImage image(64, 64, PixelType::Rgba8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x * 4), std::uint8_t(y * 4), 9, 0};
    BaseImage unsupported(8, 8, 1); // three bytes per pixel: no member reads it

    struct Case
    {
        const char* name;
        std::string path;
        int width, height, x0, y0;
    };
    const Case cases[] = {
        {"missing folder", folder + "none/tile.jpg", 8, 8, 0, 0},
        {"rectangle past the right edge", folder + "right.jpg", 8, 8, 60, 0},
        {"rectangle past the bottom", folder + "bottom.jpg", 64, 1, 0, 64},
        {"negative origin", folder + "negative.jpg", 8, 8, -1, 0},
        {"empty rectangle", folder + "empty.jpg", 0, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeJpegRegion(c.path, c.width, c.height, 80, image, c.x0, c.y0), 0);
        EXPECT_FALSE(std::filesystem::exists(c.path));
    }
    EXPECT_EQ(writeJpegRegion(folder + "type.jpg", 8, 8, 80, unsupported, 0, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "type.jpg"));

    // A full disk: every write fails with ENOSPC. The library's fatal error must come back as 0,
    // and the clean-up must leave the link (and what it points to) alone.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string full = folder + "full.jpg";
    std::filesystem::create_symlink("/dev/full", full);
    EXPECT_EQ(writeJpegRegion(full, 64, 64, 90, image, 0, 0), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(full));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    // And the writer still works afterwards.
    EXPECT_EQ(writeJpegRegion(folder + "after.jpg", 64, 64, 90, image, 0, 0), 1);
}

} // namespace
