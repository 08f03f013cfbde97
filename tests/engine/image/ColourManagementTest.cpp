/*
 * Checks how ICC profiles are built, stored, matched, opened and described, and how transforms are
 * applied to screen images. The profile tests read shared global arrays of built-in profiles,
 * which they neither create nor close, and compare them with the colour space table and with
 * profiles built or opened again. The screen tests share a fixture holding one transform, and a
 * plain row-by-row conversion gives their reference image. The switch for display colour
 * management is global as well, so the fixture turns it back on after a test.
 */
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourManagement.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QImage>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace norv;

// Copies the saved bytes into a vector, which outlives the local buffer. The handle stays open for
// the caller to close. A failed save is recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be
// used in a function that returns a value.
std::vector<std::uint8_t> bytesOf(IccProfile p)
{
    IccProfileBuffer buffer;
    EXPECT_TRUE(saveProfileToBuffer(p, buffer));
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

std::u16string u16(const char* s)
{
    return std::u16string(s, s + std::strlen(s));
}

TEST(ColourManagement, BuiltInProfilesCarryTheTableNames)
{
    for (int i = 0; i < colourSpaceCount; ++i) {
        SCOPED_TRACE(colourSpaceTable[i].name);
        ASSERT_NE(builtInProfiles[i], nullptr);
        ASSERT_NE(builtInLinearProfiles[i], nullptr);
        EXPECT_FALSE(builtInProfileBytes[i].empty());
        EXPECT_EQ(iccProfileDescription(builtInProfiles[i], "en_US"), u16(colourSpaceTable[i].name));
        EXPECT_EQ(cmsGetColorSpace(builtInProfiles[i]), cmsSigRgbData);
    }
    ASSERT_NE(srgbProfile, nullptr);
    // Headless test runs have no monitor profile.
    if (!monitorProfile) {
        EXPECT_EQ(displayProfileName, u"keines (sRGB)");
    }
}

TEST(ColourManagement, EveryBuiltInProfileMatchesItsOwnSpace)
{
    for (int i = 0; i < colourSpaceCount; ++i) {
        SCOPED_TRACE(colourSpaceTable[i].name);
        const IccProfileBuffer& bytes = builtInProfileBytes[i];
        // A second handle read from the stored bytes: the match has to come from the profile's
        // contents, not from recognising the handle.
        IccProfile p = openRgbProfile(bytes.data(), std::size_t(bytes.size()));
        ASSERT_NE(p, nullptr);
        double error = -1.0;
        EXPECT_EQ(matchBuiltInColourSpace(p, error), i);
        EXPECT_LT(error, 1.0);
        closeProfile(p);
    }
    IccProfile adobe = createAdobeRgbCompatibleProfile();
    double error = -1.0;
    // Ties the test to the order of the table: moving entry 6 means changing this number.
    EXPECT_EQ(matchBuiltInColourSpace(adobe, error), 6);
    EXPECT_LT(error, 1.0);
    EXPECT_EQ(iccProfileDescription(adobe, "en_US"), u"compatible with Adobe RGB (1998)");
    wchar_t copyright[64] = {};
    cmsGetProfileInfo(adobe, cmsInfoCopyright, "en", "US", copyright, sizeof copyright);
    EXPECT_EQ(std::wstring(copyright), L"No copyright, use freely");
    closeProfile(adobe);
}

// Profiles the program builds are embedded in every saved image: built again later they must give
// the same bytes, or the same stitch writes a different file each run.
TEST(ColourManagement, BuiltProfilesKeepOneCreationDate)
{
    for (int i = 0; i < colourSpaceCount; ++i) {
        SCOPED_TRACE(colourSpaceTable[i].name);
        IccProfile again = createColourSpaceProfile(i, false);
        const std::vector<std::uint8_t> bytes = bytesOf(again);
        closeProfile(again);
        ASSERT_EQ(bytes.size(), std::size_t(builtInProfileBytes[i].size()));
        EXPECT_EQ(std::memcmp(bytes.data(), builtInProfileBytes[i].data(), bytes.size()), 0);
        // Not the hour the test happened to run in: a date that no clock gives.
        EXPECT_EQ(bytes[24] * 256 + bytes[25], 2000);
    }
    IccProfile srgb = createSrgbProfile();
    const std::vector<std::uint8_t> srgbBytes = bytesOf(srgb);
    closeProfile(srgb);
    EXPECT_EQ(srgbBytes[24] * 256 + srgbBytes[25], 2000);
}

TEST(ColourManagement, MatchingLogsOneLinePerSpace)
{
    double error;
    // Has to be the last thing logged before the log is read, or the eleven lines taken from its
    // end would be shifted.
    matchBuiltInColourSpace(builtInProfiles[2], error);
    // The last eleven lines of the log, oldest first.
    const std::string log = accumulatedLog();
    std::vector<std::string> lines;
    std::size_t end = log.size();
    // Walks backwards and inserts in front, which leaves the oldest line first; lines keep their
    // newline. The search starts at end - 2 to skip the newline closing the current line. With two
    // lines of one letter each, end is 4, the newline at 1 is found and the line starts at 2; then
    // nothing is found and the other starts at 0.
    while (lines.size() < 11 && end > 0) {
        const std::size_t start = log.rfind('\n', end - 2);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        lines.insert(lines.begin(), log.substr(from, end - from));
        end = from;
    }
    // The literal 11 has to equal colourSpaceCount: with fewer spaces lines[0] would be an older
    // log line, with more the loop below would run past the end.
    ASSERT_EQ(lines.size(), 11u);
    // rfind with position 0 can match at the start alone, so this is a prefix test. The space
    // after the number keeps a line for profile 10 from passing as profile 1.
    for (int i = 0; i < colourSpaceCount; ++i)
        EXPECT_EQ(lines[i].rfind("ERROR profile " + std::to_string(i) + " ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[2].rfind("ERROR profile 2 0.00", 0), 0u) << lines[2];
}

TEST(ColourManagement, NoProfileMatchesNothing)
{
    double error = 0.0;
    // Zero is also the index of a real space; the huge error is what tells a caller that nothing
    // matched.
    EXPECT_EQ(matchBuiltInColourSpace(nullptr, error), 0);
    EXPECT_EQ(error, 1e14);
}

TEST(ColourManagement, OnlyRgbProfilesOpenForConversion)
{
    const std::vector<std::uint8_t> srgb = bytesOf(srgbProfile);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE link = cmsCreateBCHSWabstractProfile(17, 0, 1.2, 0, 0, 6504, 6504);
    // Serialised while the handles are still open. The vectors must outlive the case table, which
    // stores bare pointers into them.
    const std::vector<std::uint8_t> grayBytes = bytesOf(gray), labBytes = bytesOf(lab), linkBytes = bytesOf(link);
    cmsCloseProfile(gray);
    cmsCloseProfile(lab);
    cmsCloseProfile(link);

    struct Case
    {
        const char* name;
        const std::uint8_t* bytes;
        std::size_t size;
        bool opens;
    };
    const std::vector<std::uint8_t> garbage(4000, 0x5A);
    // 128 bytes are exactly an ICC header, with no tag table behind it. In the null and over-limit
    // cases the size claims more than the pointer offers, so the refusal has to come before any
    // byte is read.
    const Case cases[] = {
        {"sRGB", srgb.data(), srgb.size(), true},
        {"null", nullptr, 1000, false},
        {"header only", srgb.data(), 128, false},
        {"gray", grayBytes.data(), grayBytes.size(), false},
        {"Lab", labBytes.data(), labBytes.size(), false},
        {"abstract", linkBytes.data(), linkBytes.size(), false},
        {"garbage", garbage.data(), garbage.size(), false},
        {"over the size limit", srgb.data(), maxIccProfileBytes + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IccProfile p = openRgbProfile(c.bytes, c.size);
        EXPECT_EQ(p != nullptr, c.opens);
        // Runs for refused cases too, so closeProfile has to accept null.
        closeProfile(p);
    }
}

TEST(ColourManagement, DescriptionFollowsTheLocaleName)
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 3);
    cmsMLUsetWide(mlu, "en", "US", L"Red");
    cmsMLUsetWide(mlu, "de", "DE", L"Rot");
    cmsMLUsetWide(mlu, "de", "AT", L"Rot (AT)");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    struct Case
    {
        const char* locale;
        const char16_t* text;
    };
    // de_AT finds its exact entry, while de_CH falls back to the first German one. fr_FR asks for
    // a language without an entry, and Little CMS then gives the first entry written, Red.
    const Case cases[] = {
        {"de_DE", u"Rot"},   {"de_AT", u"Rot (AT)"}, {"de_CH", u"Rot"}, // first entry of the language
        {"C", u"Red"},       {"a_b_c", u"Red"},      {"deu_DE", u"Red"}, // three letters keep "en"
        {"fr_FR", u"Red"},   {"", u"Red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(iccProfileDescription(p, c.locale), c.text);
    }
    cmsCloseProfile(p);
    EXPECT_EQ(iccProfileDescription(nullptr, "de_DE"), u"keines (sRGB)");
    cmsHPROFILE bare = cmsCreateLab4Profile(nullptr);
    cmsWriteTag(bare, cmsSigProfileDescriptionTag, nullptr); // removes the tag
    EXPECT_EQ(iccProfileDescription(bare, "en_US"), u"");
    cmsCloseProfile(bare);
}

// ---- screen transforms ----

QImage patternImage(QImage::Format format = QImage::Format_ARGB32)
{
    // Red reaches 8 * 28 = 224, green 6 * 36 = 216, and alpha runs from 255 down to 225, so these
    // fit a byte; blue is masked because 8 * 6 * 7 = 336 does not.
    QImage image(9, 7, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 28, y * 36, (x * y * 7) & 255, 255 - x * 3 - y));
    return image;
}

// A visible change: sRGB to its linear form darkens every mid-tone.
class ScreenTransform : public testing::Test
{
protected:
    void SetUp() override { transform = createTransform(builtInProfiles[0], builtInLinearProfiles[0], iccFormatBgra8, true); }
    void TearDown() override
    {
        deleteTransform(transform);
        setDisplayColourManagementEnabled(true);
    }
    // The image with every pixel of [x0, x1) x [y0, y1) transformed one row at a time.
    QImage expected(QImage image, int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y) applyTransformToSpan(transform, image.scanLine(y), x0, x1);
        return image;
    }
    IccTransform transform = nullptr;
};

TEST_F(ScreenTransform, ClampsTheRectangleToTheImage)
{
    ASSERT_NE(transform, nullptr);
    const QImage original = patternImage();
    struct Case
    {
        const char* name;
        int x0, y0, x1, y1;
        int ex0, ey0, ex1, ey1; // what is transformed; empty when ex1 <= ex0
    };
    // Rectangles are half-open and cut to 9 x 7: -5..40 by -3..40 becomes 0..9 by 0..7. A reversed
    // one or one fully outside must change nothing.
    const Case cases[] = {
        {"inside", 2, 1, 6, 5, 2, 1, 6, 5},
        {"larger than the image", -5, -3, 40, 40, 0, 0, 9, 7},
        {"x1 before x0", 6, 1, 2, 5, 0, 0, 0, 0},
        {"empty rows", 0, 4, 9, 4, 0, 0, 0, 0},
        {"right of the image", 12, 0, 20, 7, 0, 0, 0, 0},
        {"above the image", 0, -9, 9, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool parallel : {false, true}) {
            QImage image = original;
            transformQImageRect(transform, image, c.x0, c.y0, c.x1, c.y1, parallel);
            const QImage want = c.ex1 > c.ex0 ? expected(original, c.ex0, c.ey0, c.ex1, c.ey1) : original;
            EXPECT_EQ(image, want) << (parallel ? "parallel" : "one thread");
        }
    }
    EXPECT_NE(expected(original, 0, 0, 9, 7), original); // the transform does change pixels
}

TEST_F(ScreenTransform, KeepsAlphaAndSkipsWhatItCannotHandle)
{
    QImage image = patternImage();
    applyTransformToQImage(transform, image, 0, 0, 9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(qAlpha(image.pixel(x, y)), 255 - x * 3 - y);

    // Other layouts are left alone rather than overrun (three bytes a pixel) or misread (bytes
    // in R, G, B, A order).
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBA8888, QImage::Format_Grayscale8}) {
        QImage other = patternImage(format);
        const QImage copy = other;
        applyTransformToQImage(transform, other, 0, 0, 9, 7);
        EXPECT_EQ(other, copy) << format;
    }
    // RGB32 stores its colour bytes in the order of ARGB32, so unlike the layouts above it has to
    // be converted.
    QImage rgb32 = patternImage(QImage::Format_RGB32);
    applyTransformToQImage(transform, rgb32, 0, 0, 9, 7);
    EXPECT_NE(rgb32, patternImage(QImage::Format_RGB32));

    // Display colour management off: no screen transform runs.
    setDisplayColourManagementEnabled(false);
    QImage off = patternImage();
    applyTransformToQImage(transform, off, 0, 0, 9, 7);
    EXPECT_EQ(off, patternImage());

    QImage none = patternImage();
    // Back on before the null transform is tried; otherwise the switch could be what leaves the
    // image alone.
    setDisplayColourManagementEnabled(true);
    applyTransformToQImage(nullptr, none, 0, 0, 9, 7);
    EXPECT_EQ(none, patternImage());
}

TEST_F(ScreenTransform, SharedImagesAreDetachedBeforeTheWorkersWrite)
{
    const QImage original = patternImage();
    QImage shared = original; // shares its pixels with `original`
    // QImage copies share pixels until one is written. The detach has to come before rows are
    // written, or the conversion would show up in original as well.
    applyTransformToQImage(transform, shared, 0, 0, 9, 7);
    EXPECT_EQ(original, patternImage());
    EXPECT_EQ(shared, expected(original, 0, 0, 9, 7));
}

// A profile whose description is a multi-localized text of 52 bytes declaring 16,777,232 records
// (the whole profile a few hundred bytes): Little CMS read what the header declares, for seconds and
// hundreds of MB. The description is then not asked for; the colours still convert.
TEST(ColourManagement, ADescriptionDeclaringMoreRecordsThanItHoldsIsNotRead)
{
    cmsHPROFILE built =
        cmsOpenProfileFromMem(builtInProfileBytes[0].data(), cmsUInt32Number(builtInProfileBytes[0].size()));
    ASSERT_NE(built, nullptr);
    // Big-endian fields: record count 0x01000010 at byte 8, record size 12 at byte 12, then
    // language, country, text length 24 and text offset 28. The one record present is consistent,
    // as 28 + 24 = 52; the count alone is out of proportion.
    std::uint8_t mluc[52] = {'m', 'l', 'u', 'c', 0,   0,   0, 0, 0x01, 0x00, 0x00, 0x10, 0, 0,
                             0,   12,  'e', 'n', 'U', 'S', 0, 0, 0,    24,   0,    0,    0, 28};
    for (int i = 28; i < 52; i += 2) mluc[i + 1] = 'x';
    ASSERT_TRUE(cmsWriteRawTag(built, cmsSigProfileDescriptionTag, mluc, sizeof mluc));
    const std::vector<std::uint8_t> hostile = bytesOf(built);
    cmsCloseProfile(built);
    IccProfile p = openRgbProfile(hostile.data(), hostile.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(iccProfileDescription(p, "en_US"), u"");
    double error = -1.0;
    EXPECT_EQ(matchBuiltInColourSpace(p, error), 0);
    closeProfile(p);
}

} // namespace
