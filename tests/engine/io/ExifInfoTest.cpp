/*
 * Tests the EXIF tag store, the patching of raw EXIF blocks, the turning of images by orientation
 * and the reset of source metadata. The store tests set tags as text plus six integers and query
 * them through typed lookups, some of which cache their answer until clearCaches. The patch tests
 * build a small TIFF structure by hand, let the patch functions change it in place and compare
 * bytes. The orientation test numbers the pixels and checks where each one ends up.
 */
#include "engine/io/ExifInfo.h"

#include "engine/image/BaseImage.h"

#include "tests/engine/io/LocaleScope.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace norv;

namespace {

// For tags that need at most two values: a and b are the numerator and denominator of a rational,
// or a alone is an integer.
void set(ExifInfo& e, int tag, const char* text, std::int32_t a = 0, std::int32_t b = 0)
{
    const std::int32_t values[6] = {a, b, 0, 0, 0, 0};
    e.setTag(tag, "name", text, values);
}

TEST(ExifInfo, SetTagReplacesInPlaceAndRemoveKeepsOrder)
{
    ExifInfo e;
    const std::int32_t v[6] = {1, 2, 3, 4, 5, 6};
    e.setTag(271, "Make", "A", v);
    e.setTag(272, "Model", "B", v);
    e.setTag(305, "Software", "C", v);
    // Setting a known tag keeps its place and first name and replaces the text; a null value
    // pointer is accepted.
    e.setTag(271, "Other name", "A2", nullptr);
    ASSERT_EQ(e.tagList().size(), 3u);
    EXPECT_EQ(e.tagList()[0].tag, 271);
    EXPECT_EQ(e.tagList()[0].name, "Make");
    EXPECT_EQ(e.tagList()[0].text, "A2");
    // Removal closes the gap, so 305 moves from index 2 to 1, and a second removal finds nothing.
    EXPECT_TRUE(e.removeTag(272));
    EXPECT_FALSE(e.removeTag(272));
    ASSERT_EQ(e.tagList().size(), 2u);
    EXPECT_EQ(e.tagList()[1].tag, 305);
}

TEST(ExifInfo, ExposureTimeTexts)
{
    struct Case
    {
        std::int32_t a, b;
        const char* text;
    };
    // 10/32 shows as 1/3.2 because 32 / 10 = 3.2, and 10/100 comes down to 1/10. The times of 2
    // and 30 seconds print with two decimals.
    const Case cases[] = {{1, 250, "1/250 s"}, {10, 32, "1/3.2 s"}, {1, 4, "1/4 s"},    {1, 3, "1/3 s"},
                          {30, 1, "30.00 s"},  {2, 1, "2.00 s"},    {10, 100, "1/10 s"},
                          // Rationals are unsigned: these denominators are beyond any int.
                          {1, INT32_MIN, "1/2147483648 s"}, {1, -1, "1/4294967295 s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExifInfo e;
        set(e, 33434, "ignored", c.a, c.b);
        double t = 0;
        std::string text;
        ASSERT_TRUE(e.exposureTime(t, text));
        // The signed storage is read as unsigned, so -1 is 4294967295. The result comes from the
        // two numbers, not from the tag's own text.
        EXPECT_DOUBLE_EQ(t, double(std::uint32_t(c.a)) / std::uint32_t(c.b));
        EXPECT_EQ(text, c.text);
    }
    ExifInfo zero;
    set(zero, 33434, "1/0", 1, 0);
    // Starts at 5 to show that a zero denominator both fails and sets the time to 0.
    double t = 5;
    std::string text;
    EXPECT_FALSE(zero.exposureTime(t, text));
    EXPECT_EQ(t, 0);
}

TEST(ExifInfo, CachedLookupsAnswerFromTheCacheUntilCleared)
{
    ExifInfo e;
    set(e, 37386, "35 mm", 35, 1);
    double mm = 0;
    ASSERT_TRUE(e.focalLength(mm));
    EXPECT_EQ(mm, 35);
    set(e, 37386, "50 mm", 50, 1);
    // Still 35: setTag does not drop what an earlier lookup stored, so code that changes a tag
    // after looking it up has to call clearCaches to see the change.
    EXPECT_TRUE(e.focalLength(mm));
    EXPECT_EQ(mm, 35);
    std::string make, model;
    EXPECT_FALSE(e.makeAndModel(make, model));
    set(e, 271, "Corvane");
    set(e, 272, "Q1");
    EXPECT_FALSE(e.makeAndModel(make, model)); // "not found" is cached too
    e.clearCaches();
    EXPECT_TRUE(e.focalLength(mm));
    EXPECT_EQ(mm, 50);
    ASSERT_TRUE(e.makeAndModel(make, model));
    EXPECT_EQ(make, "Corvane");
    EXPECT_EQ(model, "Q1");
}

TEST(ExifInfo, ExposureValueNeedsTimeAndSaysWhetherApertureAndIsoWereThere)
{
    ExifInfo e;
    double ev = 0;
    // Without an exposure time no value can be formed, which gives false and -1000.
    EXPECT_FALSE(exposureValueFromExif(e, ev));
    EXPECT_EQ(ev, -1000);
    ExifInfo f;
    set(f, 33434, "", 1, 100);
    set(f, 33437, "", 8, 1);
    // False does not mean that ev is useless here: with no ISO tag it is worked out for ISO 100,
    // as log2(64 * 100 / (0.01 * 100)) = log2(6400).
    EXPECT_FALSE(exposureValueFromExif(f, ev));
    EXPECT_NEAR(ev, std::log2(64 * 100 / (0.01 * 100)), 1e-12);
    EXPECT_NEAR(ev, 12.64, 0.005);
    set(f, 34855, "", 400);
    // A lookup that found nothing can be cached too, so the new ISO tag calls for a clear. ISO 400
    // divides by four, which lowers the value by 2 to about 10.64.
    f.clearCaches();
    EXPECT_TRUE(exposureValueFromExif(f, ev));
    EXPECT_NEAR(ev, std::log2(64 * 100 / (0.01 * 400)), 1e-12);
}

TEST(ExifInfo, ApertureTextFollowsTheUsersNumberFormat)
{
    ExifInfo e;
    set(e, 33437, "", 56, 10);
    double n = 0;
    std::string text;
    {
        // The inner block ends this scope before the German one starts, and its check runs even
        // where the German locale is missing.
        UserLocaleScope english("C");
        ASSERT_TRUE(e.fNumber(n, text));
        EXPECT_EQ(text, "f / 5.6");
    }
    UserLocaleScope german("de_DE.UTF-8");
    if (!german.available()) NORV_SKIP_WITHOUT_REFERENCE() << "de_DE.UTF-8 is not installed";
    // Otherwise the text already formatted with a point could come back.
    e.clearCaches();
    ASSERT_TRUE(e.fNumber(n, text));
    EXPECT_EQ(text, "f / 5,6");
}

TEST(ExifInfo, OrientationGpsAndResolution)
{
    ExifInfo e;
    int orientation = 0;
    // This miss is not kept: once the tag is set the next call finds it without clearCaches,
    // unlike makeAndModel above.
    EXPECT_FALSE(e.orientation(orientation));
    set(e, 274, "(6) Rotate 90 CW", 6);
    ASSERT_TRUE(e.orientation(orientation));
    EXPECT_EQ(orientation, 6);
    const std::int32_t lat[6] = {47, 1, 30, 1, 0, 1};
    e.setTag(2, "Latitude", "47 30 0", lat);
    std::int32_t values[6];
    // Filled with x so that a missing terminator shows; there is room for one letter and the zero.
    char ref[2] = {'x', 'x'};
    // Tag 2 holds 47/1, 30/1, 0/1 for degrees, minutes and seconds, but the lookup fails until tag
    // 1 gives the reference, of which the first letter is returned.
    EXPECT_FALSE(e.gpsLatitude(values, ref));
    set(e, 1, "North");
    ASSERT_TRUE(e.gpsLatitude(values, ref));
    EXPECT_EQ(values[2], 30);
    EXPECT_STREQ(ref, "N");
    set(e, 282, "300", 3000, 10);
    double dpi = 0;
    ASSERT_TRUE(e.xResolution(dpi));
    EXPECT_EQ(dpi, 300);
}

// A TIFF structure with one directory: Software (ASCII, count c) and X/YResolution (RATIONAL),
// in either byte order; values stored after the directory.
struct Block
{
    std::vector<std::uint8_t> bytes;
    bool big;
    std::size_t softwareAt = 0, xResAt = 0, yResAt = 0;

    void put16(std::size_t at, std::uint32_t v)
    {
        bytes[at] = std::uint8_t(big ? v >> 8 : v);
        bytes[at + 1] = std::uint8_t(big ? v : v >> 8);
    }
    // Orders the two halves and leaves the bytes within each to put16: 3000 becomes 00 00 0B B8 in
    // a big-endian block and B8 0B 00 00 in a little-endian one.
    void put32(std::size_t at, std::uint32_t v)
    {
        put16(at, big ? v >> 16 : v & 0xFFFF);
        put16(at + 2, big ? v & 0xFFFF : v >> 16);
    }
    // Twelve bytes: tag, type, count, then the value or its offset. That is why the entries sit at
    // 10, 22 and 34.
    void entry(std::size_t at, int tag, int type, std::uint32_t count, std::uint32_t value)
    {
        put16(at, std::uint32_t(tag));
        put16(at + 2, std::uint32_t(type));
        put32(at + 4, count);
        put32(at + 8, value);
    }
};

// Header at 0, directory at 8, its entries from 10, the next-directory offset at 46 and the values
// at 60, 100 and 108. The filler 0xAB makes stray writes visible. A softwareCount above 40 would
// run into the X resolution at 100.
Block makeBlock(bool big, std::uint32_t softwareCount, int resolutionType = 5)
{
    Block b{std::vector<std::uint8_t>(200, 0xAB), big};
    b.bytes[0] = b.bytes[1] = big ? 'M' : 'I';
    b.put16(2, 42);
    b.put32(4, 8);
    b.put16(8, 3);
    b.softwareAt = 60, b.xResAt = 100, b.yResAt = 108;
    b.entry(10, 282, resolutionType, 1, std::uint32_t(b.xResAt));
    b.entry(22, 283, resolutionType, 1, std::uint32_t(b.yResAt));
    b.entry(34, 305, 2, softwareCount, std::uint32_t(b.softwareAt));
    b.put32(46, 0);
    return b;
}

TEST(ExifPatch, SoftwareTagBecomesTheProgramNameWhenItFits)
{
    struct Case
    {
        std::uint32_t count;
        const char* expected; // null: unchanged
    };
    // Counts on both sides of each limit: below 14 nothing changes, from 14 the short name goes in
    // and from 22 the long one. The limits lie above the text lengths of 8 and 15.
    const Case cases[] = {
        {13, nullptr}, {14, "Quillo 4"}, {21, "Quillo 4"}, {22, "Quillmere 4.0.2"}, {30, "Quillmere 4.0.2"}};
    for (const bool big : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << c.count);
            Block b = makeBlock(big, c.count);
            const std::vector<std::uint8_t> before = b.bytes;
            patchExifSoftwareTag(b.bytes.data(), b.bytes.size());
            if (!c.expected) {
                EXPECT_EQ(b.bytes, before);
                continue;
            }
            std::string expected(c.expected);
            // The rest of the old value has to be zeroed, up to the tag's count.
            expected.resize(c.count, '\0');
            EXPECT_EQ(std::string(reinterpret_cast<char*>(&b.bytes[b.softwareAt]), c.count), expected);
            EXPECT_EQ(b.bytes[b.softwareAt + c.count], 0xAB); // nothing beyond the value
        }
}

TEST(ExifPatch, ResolutionIsWrittenInTheBlocksByteOrder)
{
    Block big = makeBlock(true, 14);
    patchExifResolutionTags(big.bytes.data(), big.bytes.size(), 300);
    // 300 dpi is stored as 3000 / 10: 0x0BB8 is 3000 and 0x0A is 10, numerator first.
    const std::vector<std::uint8_t> bigExpected = {0x00, 0x00, 0x0B, 0xB8, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(std::vector<std::uint8_t>(big.bytes.begin() + 100, big.bytes.begin() + 108), bigExpected);
    EXPECT_EQ(std::vector<std::uint8_t>(big.bytes.begin() + 108, big.bytes.begin() + 116), bigExpected);
    Block little = makeBlock(false, 14);
    patchExifResolutionTags(little.bytes.data(), little.bytes.size(), 300);
    const std::vector<std::uint8_t> littleExpected = {0xB8, 0x0B, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(little.bytes.begin() + 100, little.bytes.begin() + 108),
              littleExpected);
}

// Damaged blocks are left as they are and nothing outside them is touched.
TEST(ExifPatch, DamagedBlocksStayUntouched)
{
    struct Case
    {
        const char* name;
        void (*damage)(Block&);
    };
    // In the entry at 10 the type is at 12, the count at 14 and the value offset at 18; the next
    // entry adds 12 to each. An X value at 196 starts inside the 200-byte block, but its 8 bytes
    // would end at 204.
    const Case cases[] = {
        {"resolution typed SHORT", [](Block& b) { b.put16(12, 3), b.put16(24, 3); }},
        {"resolution count 2", [](Block& b) { b.put32(14, 2), b.put32(26, 2); }},
        {"values beyond the block", [](Block& b) { b.put32(18, 196), b.put32(30, 5000), b.put32(42, 190); }},
        {"bad byte-order mark", [](Block& b) { b.bytes[0] = 'X'; }},
        {"first directory beyond the block", [](Block& b) { b.put32(4, 199); }},
        {"entry count beyond the block",
         [](Block& b) {
             // 1000 entries would need 12000 bytes. The known entries become tag 1, so a walk that
             // reads them first finds nothing to patch.
             b.put16(8, 1000), b.entry(10, 1, 1, 1, 0), b.entry(22, 1, 1, 1, 0), b.entry(34, 1, 1, 1, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b = makeBlock(false, 10); // a Software count too short to patch
        c.damage(b);
        const std::vector<std::uint8_t> before = b.bytes;
        patchExifResolutionTags(b.bytes.data(), b.bytes.size(), 300);
        patchExifSoftwareTag(b.bytes.data(), b.bytes.size());
        EXPECT_EQ(b.bytes, before);
    }
    // Cut blocks of every length: no read or write outside them (checked by the sanitizer build).
    Block full = makeBlock(true, 22);
    for (std::size_t n = 0; n < full.bytes.size(); ++n) {
        // A fresh vector of n bytes lets the sanitizer see an access past the cut; the full block
        // passed with a shorter length would hide it.
        std::vector<std::uint8_t> cut(full.bytes.begin(), full.bytes.begin() + long(n));
        patchExifSoftwareTag(cut.data(), cut.size());
        patchExifResolutionTags(cut.data(), cut.size(), 72);
    }
}

TEST(ExifPatch, DirectoryLoopEndsTheWalk)
{
    // The directory names itself as the next one; the Software tag in a second visit would be
    // the same entry, so the walk must end rather than spin.
    Block b = makeBlock(false, 10);
    b.put32(46, 8);
    patchExifSoftwareTag(b.bytes.data(), b.bytes.size());
    patchExifResolutionTags(b.bytes.data(), b.bytes.size(), 150);
    // There is nothing to compare: a walk that kept looping would not get here.
    SUCCEED();
}

// The image shown upright for each orientation of the EXIF standard: a 3 x 2 image whose pixels
// are numbered 1..6 row by row, stored as a camera holding it that way would store it.
TEST(ExifOrientation, EveryOrientationTurnsTheImageUpright)
{
    struct Case
    {
        int orientation;
        int width, height;
        std::vector<std::uint32_t> shown;
    };
    // For 6, the stored rows 1 2 3 and 4 5 6 turned clockwise by 90 degrees read 4 1, 5 2, 6 3.
    // The value 9 lies outside the standard's 1 to 8 and leaves the image as it is.
    const Case cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},
        {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {4, 5, 6, 1, 2, 3}}, // flipped vertically
        {5, 2, 3, {1, 4, 2, 5, 3, 6}},                                // transposed
        {6, 2, 3, {4, 1, 5, 2, 6, 3}}, {7, 2, 3, {6, 3, 5, 2, 4, 1}},
        {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        for (const int pixelType : {4, 0x400000}) { // 4- and 16-byte pixels
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " type " << pixelType);
            BaseImage image(3, 2, pixelType);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    std::uint8_t* p = image.rowPointer(y) + std::size_t(x) * image.bytesPerPixel();
                    std::memset(p, 0, std::size_t(image.bytesPerPixel()));
                    const std::uint32_t v = std::uint32_t(y * 3 + x + 1);
                    // The number goes into the first and last four bytes, which coincide in a
                    // 4-byte pixel; in a 16-byte one they show a pixel moved in part.
                    std::memcpy(p, &v, 4);
                    std::memcpy(p + image.bytesPerPixel() - 4, &v, 4);
                }
            applyExifOrientation(image, c.orientation);
            // Must match before the loops below, which read the image by the expected size.
            ASSERT_EQ(image.width(), c.width);
            ASSERT_EQ(image.height(), c.height);
            std::vector<std::uint32_t> shown;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    std::uint32_t v, tail;
                    const std::uint8_t* p = image.rowPointer(y) + std::size_t(x) * image.bytesPerPixel();
                    std::memcpy(&v, p, 4);
                    std::memcpy(&tail, p + image.bytesPerPixel() - 4, 4);
                    EXPECT_EQ(v, tail); // whole pixels moved
                    shown.push_back(v);
                }
            EXPECT_EQ(shown, c.shown);
        }
    }
    // A clockwise turn by 270 gives 3 6, 2 5, 1 4; mirroring that left to right gives 6 3, 5 2, 4
    // 1, the table's row for 7.
    EXPECT_EQ(exifOrientationSteps(7).rotationDegrees, 270);
    EXPECT_TRUE(exifOrientationSteps(7).mirror);
}

// Each field first gets a value unlike its default, so one that reset overlooks would show. The
// defaults are not all zero: resolution returns to 300 and formatIndex to -1.
TEST(SourceImageMetadata, ResetForgetsEverything)
{
    SourceImageMetadata m;
    m.exif = new ExifInfo;
    m.text.push_back(u'x');
    m.resolution = 72;
    m.value = 3;
    m.formatIndex = 2;
    m.reset();
    EXPECT_EQ(m.exif, nullptr);
    EXPECT_TRUE(m.text.empty());
    EXPECT_EQ(m.resolution, 300.0);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(m.formatIndex, -1);
}

} // namespace
