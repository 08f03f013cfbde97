/*
 * Checks how a ColourContext chooses its document profile, converts images into that profile and
 * prepares pixels for the display. Profiles are handed over as raw bytes, taken from the built-in
 * table or written by Little CMS, and the tests then look at the working space, the stored bytes
 * and the transforms that result. Pixel tests run the code on a repeatable byte pattern and
 * compare it with a second copy converted row by row through a direct transform. Each test builds
 * its own context, but the display switch is shared by the process, so the fixture turns it back
 * on afterwards.
 */
#include "engine/image/ColourContext.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QImage>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace norv;

std::vector<std::uint8_t> serialised(cmsHPROFILE p)
{
    // Little CMS is called twice: with a null buffer it only reports the size needed, and the
    // second call fills a vector of that size. The profile stays open and remains the caller's to
    // close.
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    return bytes;
}

std::vector<std::uint8_t> builtInBytes(int index)
{
    const IccProfileBuffer& b = builtInProfileBytes[index];
    return std::vector<std::uint8_t>(b.data(), b.data() + b.size());
}

// sRGB primaries with red and green exchanged: no built-in space comes close.
std::vector<std::uint8_t> swappedPrimariesProfile()
{
    const cmsCIExyY white{0.3127, 0.329, 1.0};
    // The entries run red, green, blue, each as x, y, Y. Red gets (0.3, 0.6) and green (0.64,
    // 0.33), the reverse of sRGB.
    const cmsCIExyYTRIPLE primaries{{0.3, 0.6, 1.0}, {0.64, 0.33, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels. The profile stores its own copies, so the curve is
    // freed once, before the profile is serialised.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::vector<std::uint8_t> bytes = serialised(p);
    cmsCloseProfile(p);
    return bytes;
}

bool holds(const IccProfileBuffer& buffer, const std::vector<std::uint8_t>& bytes)
{
    // The sizes are compared first, so memcmp never reads past the shorter of the two.
    return buffer.size() == int(bytes.size()) && std::memcmp(buffer.data(), bytes.data(), bytes.size()) == 0;
}

std::unique_ptr<ColourContext> context()
{
    return std::make_unique<ColourContext>();
}

TEST(ColourContext, WithoutBytesTheDocumentIsSrgb)
{
    // No setProfile call follows: construction alone must leave a usable sRGB document with both
    // transforms built.
    const auto c = context();
    EXPECT_EQ(c->converter.workingSpace, 0);
    EXPECT_FALSE(c->customProfile);
    // ASSERT rather than EXPECT, because the profile handle is passed to cmsGetColorSpace below
    // and a null one must end the test here.
    ASSERT_NE(c->documentProfiles.profile, nullptr);
    ASSERT_NE(c->documentProfiles.embeddedProfile, nullptr);
    EXPECT_FALSE(c->documentProfiles.profileBytes.empty());
    EXPECT_NE(c->displayTransform, nullptr);
    EXPECT_NE(c->toSrgbTransform, nullptr);
    EXPECT_EQ(cmsGetColorSpace(c->documentProfiles.profile), cmsSigRgbData);
}

TEST(ColourContext, ABuiltInProfileIsKeptAndSetsTheWorkingSpace)
{
    const auto c = context();
    const std::vector<std::uint8_t> p3 = builtInBytes(4); // Display P3 D65
    EXPECT_TRUE(c->setProfile(p3.data(), int(p3.size())));
    EXPECT_EQ(c->converter.workingSpace, 4);
    EXPECT_FALSE(c->customProfile);
    // For a matched profile both buffers hold the same bytes. They part only when the document
    // falls back to the nearest space, as in the next test.
    EXPECT_TRUE(holds(c->documentProfiles.profileBytes, p3));
    EXPECT_TRUE(holds(c->documentProfiles.embeddedProfileBytes, p3));
}

TEST(ColourContext, AnUnmatchedProfileWorksInTheNearestBuiltInSpace)
{
    const auto c = context();
    const std::vector<std::uint8_t> odd = swappedPrimariesProfile();
    c->setProfile(odd.data(), int(odd.size()));
    EXPECT_TRUE(c->customProfile);
    const int space = c->converter.workingSpace;
    EXPECT_GE(space, 0);
    EXPECT_LT(space, colourSpaceCount);
    // The document profile is the nearest space's own; the handed bytes stay as embedded.
    EXPECT_EQ(iccProfileDescription(c->documentProfiles.profile, "en_US"),
              iccProfileDescription(builtInProfiles[space], "en_US"));
    EXPECT_TRUE(holds(c->documentProfiles.embeddedProfileBytes, odd));
    EXPECT_NE(c->documentProfiles.embeddedProfile, nullptr);
    EXPECT_NE(c->displayTransform, nullptr);
}

// Web tiles skip the transform to sRGB only for documents that are sRGB already; any other space
// must still be converted.
TEST(ColourContext, OnlyAnSrgbDocumentCountsAsSrgb)
{
    cmsHPROFILE lcmsSrgb = cmsCreate_sRGBProfile();
    const std::vector<std::uint8_t> ownSrgb = serialised(lcmsSrgb);
    cmsCloseProfile(lcmsSrgb);
    const struct
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool srgb;
    } cases[] = {
        {"no profile", {}, true},
        {"the built-in sRGB", builtInBytes(0), true},
        {"another writer's sRGB", ownSrgb, true},
        {"Display P3", builtInBytes(4), false},
        {"primaries of no built-in space", swappedPrimariesProfile(), false},
    };
    for (const auto& k : cases) {
        const auto c = context();
        // Starting from Display P3 gives every case something to undo. Without it the "no profile"
        // case would pass even if a null profile were ignored, since a new context is sRGB
        // already.
        c->setProfile(builtInBytes(4).data(), int(builtInBytes(4).size()));
        c->setProfile(k.bytes.empty() ? nullptr : k.bytes.data(), int(k.bytes.size()));
        EXPECT_EQ(c->documentIsSrgb(), k.srgb) << k.what;
    }
}

TEST(ColourContext, UnusableBytesGiveSrgb)
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // This is a well-formed ICC profile, so it must be turned down for its colour space and not
    // for damaged bytes.
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    const std::vector<std::uint8_t> grayBytes = serialised(gray);
    cmsCloseProfile(gray);
    const std::vector<std::uint8_t> garbage(3000, 0xA5);
    const std::vector<std::uint8_t> p3 = builtInBytes(4);
    // Holds a bare pointer and a separate size so that a case can misstate the length, as the last
    // two do with the P3 bytes. The vectors above own the memory and must outlive the table.
    struct Case
    {
        const char* name;
        const std::uint8_t* bytes;
        int size;
    };
    const Case cases[] = {{"gray", grayBytes.data(), int(grayBytes.size())},
                          {"garbage", garbage.data(), int(garbage.size())},
                          {"header only", p3.data(), 128},
                          {"negative size", p3.data(), -5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto c = context();
        // With P3 in place first, the checks below show that bad bytes replace the earlier profile
        // with sRGB instead of leaving it active.
        c->setProfile(p3.data(), int(p3.size()));
        c->setProfile(k.bytes, k.size);
        EXPECT_EQ(c->converter.workingSpace, 0);
        EXPECT_FALSE(c->customProfile);
        EXPECT_FALSE(holds(c->documentProfiles.profileBytes, p3));
        EXPECT_NE(c->toSrgbTransform, nullptr);
    }
}

// ---- image conversion ----

std::unique_ptr<tbaseImageData> patternImage(int type, int width = 13, int height = 11)
{
    auto image = std::make_unique<tbaseImageData>(width, height, type);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->rowPointer(y);
        // The value depends only on row and byte index, so two calls with the same arguments give
        // identical images to convert and compare. For y = 1, i = 8: 31 + 136 = 167, and 167 ^ 1 =
        // 166. Larger sums keep their low 8 bits: y = 10, i = 51 gives 1183, stored as 159.
        for (int i = 0; i < width * image->bytesPerPixel(); ++i) row[i] = std::uint8_t((y * 31 + i * 17) ^ (i >> 3));
    }
    return image;
}

// Compares only the bytes that hold pixels, so padding at the end of a row cannot cause a
// mismatch. The dimensions come from a, so b must have the same size and type.
bool sameRows(const tbaseImageData& a, const tbaseImageData& b)
{
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.rowPointer(y), b.rowPointer(y), std::size_t(a.width()) * a.bytesPerPixel()) != 0)
            return false;
    return true;
}

// What Little CMS makes of the pixels, one row at a time, from sRGB to the given profile.
void referenceConversion(tbaseImageData& image, IccProfile to, unsigned format)
{
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    // Input and output share one format, which lets each row be converted in place. The target
    // profile belongs to the caller and is not closed here.
    cmsHTRANSFORM t = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, 0);
    for (int y = 0; y < image.height(); ++y) cmsDoTransform(t, image.rowPointer(y), image.rowPointer(y), image.width());
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
}

TEST(ColourContext, ConvertsIntegerImagesIntoTheDocumentProfileAndTagsThem)
{
    const auto c = context();
    const std::vector<std::uint8_t> pro = builtInBytes(7); // ProPhotoRGB: visibly different from sRGB
    c->setProfile(pro.data(), int(pro.size()));
    for (int type : {PixelType::Rgba8, PixelType::Rgba16}) {
        SCOPED_TRACE(type);
        auto image = patternImage(type);
        auto expected = patternImage(type);
        // The pixel types are named Rgba, but the channels lie in memory as blue, green, red,
        // alpha, so the reference must use the BGRA formats.
        referenceConversion(*expected, c->documentProfiles.profile, type == PixelType::Rgba8 ? TYPE_BGRA_8 : TYPE_BGRA_16);
        // Makes sure the conversion really alters this pattern; otherwise the comparison below
        // would also pass for a call that did nothing.
        ASSERT_FALSE(sameRows(*image, *expected));
        IccProfileBuffer tag; // no profile: the pixels are sRGB
        c->convertToWorkingSpace(tag, *image);
        EXPECT_TRUE(sameRows(*image, *expected));
        EXPECT_TRUE(holds(tag, pro));
        // Tagged now: a second call changes nothing.
        c->convertToWorkingSpace(tag, *image);
        EXPECT_TRUE(sameRows(*image, *expected));
    }
}

TEST(ColourContext, LeavesOtherPixelTypesAlone)
{
    const auto c = context();
    const std::vector<std::uint8_t> pro = builtInBytes(7);
    c->setProfile(pro.data(), int(pro.size()));
    // Linear by definition, or layouts the transforms do not handle (a 4-byte transform over a
    // one-byte mask would run past each row).
    for (int type : {PixelType::RgbaHalf, PixelType::RgbaFloat, PixelType::Gray8, PixelType::Rgb8,
                     PixelType::Rgba16Signed, PixelType::Gray16}) {
        SCOPED_TRACE(type);
        auto image = patternImage(type);
        auto original = patternImage(type);
        // An empty tag would normally ask for conversion from sRGB, so it must still be empty
        // afterwards: tagging pixels that were not converted would misdescribe them.
        IccProfileBuffer tag;
        c->convertToWorkingSpace(tag, *image);
        EXPECT_TRUE(sameRows(*image, *original));
        EXPECT_TRUE(tag.empty());
    }
}

TEST(ColourContext, AnSrgbDocumentStillTagsUntaggedImages)
{
    // The untagged image is not converted onto sRGB again: its pixels must be what Little CMS
    // would have made of them, every 8-bit value in each channel.
    const auto c = context();
    for (int type : {PixelType::Rgba8, PixelType::Rgba16}) {
        SCOPED_TRACE(type);
        auto image = patternImage(type, 256, 9);
        auto expected = patternImage(type, 256, 9);
        referenceConversion(*expected, c->documentProfiles.profile, type == PixelType::Rgba8 ? TYPE_BGRA_8 : TYPE_BGRA_16);
        IccProfileBuffer tag;
        c->convertToWorkingSpace(tag, *image);
        EXPECT_TRUE(sameRows(*image, *expected));
        EXPECT_TRUE(holds(tag, std::vector<std::uint8_t>(c->documentProfiles.profileBytes.data(),
                                                         c->documentProfiles.profileBytes.data() +
                                                             c->documentProfiles.profileBytes.size())));
    }
}

TEST(ColourContext, ConversionIsTheSameOnOneThreadAndOnThePool)
{
    const auto c = context();
    const std::vector<std::uint8_t> rec = builtInBytes(1);
    c->setProfile(rec.data(), int(rec.size()));
    // 97 rows is a prime number, so no split into 2 to 96 parts comes out even. A row skipped or
    // converted twice at the edge of a part would differ from the single-threaded copy.
    auto parallel = patternImage(PixelType::Rgba16, 301, 97);
    auto single = patternImage(PixelType::Rgba16, 301, 97);
    IccProfileBuffer tag;
    c->convertToWorkingSpace(tag, *parallel);
    // The source is sRGB because the tag passed above was empty, which stands for sRGB pixels.
    IccTransform t = createTransform(srgbProfile, c->documentProfiles.profile, iccFormatBgra16, false);
    for (int y = 0; y < single->height(); ++y) applyTransformInPlace(t, single->rowPointer(y), single->width());
    deleteTransform(t);
    EXPECT_TRUE(sameRows(*parallel, *single));
}

// ---- display transforms ----

class DisplayTransform : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::vector<std::uint8_t> pro = builtInBytes(7);
        c->setProfile(pro.data(), int(pro.size()));
    }
    // The switch is global, so a test that leaves it off would change the ones after it. TearDown
    // runs even when an assertion ends the test early.
    void TearDown() override { setDisplayColourManagementEnabled(true); }
    std::unique_ptr<ColourContext> c = context();
};

TEST_F(DisplayTransform, RunsOnTheClampedRectangleOfADestination)
{
    auto image = patternImage(PixelType::Rgba8);
    auto expected = patternImage(PixelType::Rgba8);
    // The rectangle passed below runs from (-4, 2) to (5, 50), with the right and bottom edges
    // exclusive. Clamped to 13 by 11 it covers columns 0 to 4 and rows 2 to 10, which is what this
    // loop converts.
    for (int y = 2; y < 11; ++y) applyTransformToSpan(c->displayTransform, expected->rowPointer(y), 0, 5);
    RenderInImgData destination(image.get());
    c->applyDisplayTransformToImage(destination, 13, 11, -4, 2, 5, 50);
    EXPECT_TRUE(sameRows(*image, *expected));

    auto untouched = patternImage(PixelType::Rgba8);
    // Three rectangles that cover nothing: zero width (5 to 5), right edge before left (8 to 3),
    // and rows 20 to 30 below an image of 11 rows. Taking the last two numbers as width and height
    // would wrongly convert pixels in the second.
    for (auto rect : {std::array{5, 0, 5, 11}, std::array{8, 0, 3, 11}, std::array{0, 20, 13, 30}}) {
        auto copy = patternImage(PixelType::Rgba8);
        RenderInImgData d(copy.get());
        c->applyDisplayTransformToImage(d, 13, 11, rect[0], rect[1], rect[2], rect[3]);
        EXPECT_TRUE(sameRows(*copy, *untouched));
    }
    // Eight-byte destinations are not screen images.
    auto wide = patternImage(PixelType::Rgba16);
    auto wideCopy = patternImage(PixelType::Rgba16);
    RenderInImgData w(wide.get());
    // The rectangle covers the whole image, so the pixel size is the only reason left for nothing
    // to change.
    c->applyDisplayTransformToImage(w, 13, 11, 0, 0, 13, 11);
    EXPECT_TRUE(sameRows(*wide, *wideCopy));
}

TEST_F(DisplayTransform, FollowsTheDisplaySetting)
{
    QImage screen(7, 5, QImage::Format_ARGB32);
    screen.fill(qRgba(200, 120, 40, 255));
    // QImage copies share their pixels until one is written through a non-const accessor, which
    // then detaches. The original therefore keeps the plain fill while the screen image and the
    // expected one change.
    const QImage original = screen;
    // The context already exists with its transform built, so the switch has to take effect on
    // later calls and not just at construction.
    setDisplayColourManagementEnabled(false);
    c->applyDisplayTransform(screen, 0, 0, 7, 5, true);
    EXPECT_EQ(screen, original);
    auto image = patternImage(PixelType::Rgba8);
    RenderInImgData d(image.get());
    c->applyDisplayTransformToImage(d, 13, 11, 0, 0, 13, 11);
    EXPECT_TRUE(sameRows(*image, *patternImage(PixelType::Rgba8)));

    setDisplayColourManagementEnabled(true);
    c->applyDisplayTransform(screen, 0, 0, 7, 5, true);
    QImage expected = original;
    for (int y = 0; y < 5; ++y) applyTransformToSpan(c->displayTransform, expected.scanLine(y), 0, 7);
    EXPECT_EQ(screen, expected);
    // Rules out a transform that leaves this colour as it is, in which case the equality above
    // would prove nothing.
    EXPECT_NE(screen, original);
}

} // namespace
