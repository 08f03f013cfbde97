/*
 * Checks the callbacks and records that the host hands to image plug-ins, by calling them directly
 * with no plug-in loaded. The first group covers progress, metadata, ICC buffers, row access and
 * the filling of load and save records; the second covers the colour callbacks reached through one
 * table of function pointers. Many cases fill a buffer or record with a marker value first, so
 * that a field left alone can be told from one that was written.
 */
#include "engine/io/ImageIoHost.h"

#include "engine/image/BaseImage.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/PixelConverter.h"
#include "engine/io/ExifInfo.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <lcms2.h>
#include <vector>

using namespace norv;

namespace {

// The callback receives a position within a pass, not a step, and adds only the difference from
// the last position on this thread. Going from 3 of 10 to 5 of 10 adds 0.2. A position below the
// last one starts a new pass and counts from zero, so 1 of 10 after 5 of 10 adds 0.1 and the sum
// becomes 0.6.
TEST(ImageIoHost, ProgressAddsIncrementsAndRestartsOnANewPass)
{
    // With an expected total of 1, the done counter can be compared directly with the fractions.
    globalProgressExpected = 1.0f;
    globalProgressDone = 0.0f;
    ioProgressIncrement(0, 10); // whatever an earlier load left on this thread
    const float start = globalProgressDone.load();
    ioProgressIncrement(3, 10);
    EXPECT_NEAR(globalProgressDone.load() - start, 0.3f, 1e-6);
    ioProgressIncrement(5, 10);
    EXPECT_NEAR(globalProgressDone.load() - start, 0.5f, 1e-6);
    ioProgressIncrement(1, 10); // a new pass
    EXPECT_NEAR(globalProgressDone.load() - start, 0.6f, 1e-6);
    ioProgressIncrement(1, 0); // no total: a fraction of 0, a new pass adding nothing
    EXPECT_NEAR(globalProgressDone.load() - start, 0.6f, 1e-6);
    // These globals are shared by the whole process, so they are put back to zero for the tests
    // that follow.
    globalProgressExpected = 0.0f;
    globalProgressDone = 0.0f;
}

TEST(ImageIoHost, MetadataCallbacks)
{
    ExifInfo exif;
    const std::int32_t values[6] = {35, 1, 0, 0, 0, 0};
    EXPECT_EQ(ioAddMetadataTag(nullptr, 271, "Make", "x", values), 0);
    EXPECT_EQ(ioAddMetadataTag(&exif, 37386, "Focal Length", "35.0 mm", values), 1);
    EXPECT_EQ(ioAddMetadataTag(&exif, 305, "Software", "Camera firmware 1.0", values), 1);
    // The Make tag was offered without a holder and is not counted.
    EXPECT_EQ(ioMetadataTagCount(&exif), 2);
    EXPECT_EQ(ioMetadataTagCount(nullptr), 0);

    char text[32];
    std::int32_t out[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(ioGetMetadataTag(&exif, 37386, text, 32, out), 1);
    EXPECT_STREQ(text, "35.0 mm");
    EXPECT_EQ(out[0], 35);
    // Seven characters plus the terminating zero make 8, so a size of 7 is refused rather than cut
    // short.
    EXPECT_EQ(ioGetMetadataTag(&exif, 37386, text, 7, out), 0); // the text needs 8 bytes
    EXPECT_EQ(ioGetMetadataTag(&exif, 271, text, 32, out), 0);
    // The Software tag always names this program, within the buffer's size.
    std::int32_t untouched[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ioGetMetadataTag(&exif, 305, text, 10, untouched), 0);
    // The stored text "Camera firmware 1.0" is not returned. The program's name has 15 characters
    // and fits exactly into 16 bytes with its terminator; the six values are left as they were.
    ASSERT_EQ(ioGetMetadataTag(&exif, 305, text, 16, untouched), 1);
    EXPECT_STREQ(text, "Quillmere 4.0.2");
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(ioGetMetadataTag(nullptr, 305, text, 16, untouched), 0);
}

TEST(ImageIoHost, IccCallbacks)
{
    IccProfileBuffer icc;
    const std::uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    // Both the append and the set callback return 0 here even when they store data, so the result
    // says nothing about success and the checks look at the holder's size and bytes.
    EXPECT_EQ(ioAppendIccProfile(&icc, a, 3), 0);
    ASSERT_EQ(ioHolderSize(&icc), 3u);
    EXPECT_EQ(std::memcmp(ioHolderData(&icc), a, 3), 0);
    ioAppendIccProfile(&icc, b, 2);
    ASSERT_EQ(ioHolderSize(&icc), 5u);
    const std::uint8_t joined[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(ioHolderData(&icc), joined, 5), 0);
    // A null pointer or a zero length leaves the five collected bytes in place.
    ioAppendIccProfile(&icc, nullptr, 2);
    ioAppendIccProfile(&icc, b, 0);
    EXPECT_EQ(ioHolderSize(&icc), 5u);
    // Setting replaces what was appended, where appending would have given 7 bytes. A null profile
    // of length 0 empties the holder.
    ioSetIccProfile(&icc, b, 2, nullptr);
    EXPECT_EQ(ioHolderSize(&icc), 2u);
    ioSetIccProfile(&icc, nullptr, 0, nullptr);
    EXPECT_EQ(ioHolderSize(&icc), 0u);
    EXPECT_EQ(ioSetIccProfile(nullptr, a, 3, nullptr), 0);
    EXPECT_EQ(ioHolderSize(nullptr), 0u);
}

TEST(ImageIoHost, NoLayerClearsOnlyItsFields)
{
    LayerDescriptor d;
    // Each byte is made nonzero, so a null pointer afterwards can only come from the callback, and
    // an untouched 32-bit field reads 0x5A5A5A5A.
    std::memset(&d, 0x5A, sizeof d);
    ioNoLayer(&d);
    EXPECT_EQ(d.reserved40, nullptr);
    EXPECT_EQ(d.rowGetter, nullptr);
    EXPECT_EQ(d.rowRelease, nullptr);
    EXPECT_NE(d.user, nullptr);
    EXPECT_EQ(d.width, 0x5A5A5A5A);
}

TEST(ImageIoHost, RowCallbacksRefuseRowsOutsideTheImage)
{
    BaseImage image(5, 4, 4);
    EXPECT_EQ(imageRowPointer(&image, 0, 0), image.rowPointer(0));
    EXPECT_EQ(imageRowPointer(&image, 3, 0), image.rowPointer(3));
    // Valid rows of an image of height 4 are 0 to 3; the height itself is the first row refused.
    EXPECT_EQ(imageRowPointer(&image, 4, 0), nullptr);
    EXPECT_EQ(imageRowPointer(&image, -1, 0), nullptr);
    EXPECT_EQ(imageRowPointer(nullptr, 0, 0), nullptr);
    // The thumbnail buffer holds 100 rows of 400 bytes, so row 99 starts at byte 39600 and row 100
    // would start just past the end.
    std::vector<std::uint8_t> thumbnail(40000);
    EXPECT_EQ(thumbnailRowPointer(thumbnail.data(), 99, 0), thumbnail.data() + 99 * 400);
    EXPECT_EQ(thumbnailRowPointer(thumbnail.data(), 100, 0), nullptr);
}

TEST(ImageIoHost, LoadRecordFollowsItsTarget)
{
    BaseImage image(64, 48, 4096);
    IccProfileBuffer icc;
    // Appended plug-in data would land behind these bytes if the initialiser did not empty the
    // holder.
    const std::uint8_t stale[] = {1, 2};
    icc.assign(stale, 2);
    ExifInfo exif;
    const LoadTarget target = loadTargetOf(image);
    IORecord r;
    initIORecordForRead(r, u"/x.tif", imageRowPointer, imageRowDone, &target, &icc, nullptr, &exif, false, 7,
                        true, nullptr);
    EXPECT_TRUE(icc.empty()); // emptied before the plug-in fills it
    // The wanted format goes into requestedFormat, while pixelFormat starts at 0 and is left for
    // the plug-in to report.
    EXPECT_EQ(r.requestedFormat, 4096);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.maxWidth, 64);
    EXPECT_EQ(r.maxHeight, 48);
    EXPECT_EQ(r.loadRowUser, &image);
    EXPECT_EQ(r.progress, &ioProgressIncrement);
    EXPECT_EQ(r.detailLevel, 3);
    EXPECT_EQ(r.metadataWanted, 1);
    EXPECT_EQ(r.exifBlock, exif.rawBlockAddress());
    EXPECT_EQ(r.iccWanted, 1);
    EXPECT_EQ(r.colorSpaceIndex, 5);
    EXPECT_EQ(r.rawEngine, 7);
    EXPECT_EQ(r.auxiliaryLoad, 1);
    EXPECT_EQ(r.writePixelFormat, 4);
    EXPECT_STREQ(r.programName, "Quillmere 4");
    EXPECT_EQ(r.pixelFormat, 0);

    // The same record is filled again, this time with true where the first call passed false and
    // without profile or Exif holders. Although the target is passed as before, its size and image
    // pointer must not appear, and nothing of the first call may remain.
    initIORecordForRead(r, u"/x.tif", imageRowPointer, imageRowDone, &target, nullptr, nullptr, nullptr, true,
                        0, false, nullptr);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.maxWidth, 0);
    EXPECT_EQ(r.loadRowUser, nullptr);
    EXPECT_EQ(r.progress, nullptr);
    EXPECT_EQ(r.iccWanted, 0);
    EXPECT_EQ(r.getMetadataTag, nullptr);
}

TEST(ImageIoHost, SaveRecordCarriesSourceResolutionAndXmp)
{
    BaseImage image(30, 20, 4);
    const SaveSource source{&image, 30, 20, 4, imageRowPointer, imageRowDone};
    // The record takes the address of this pointer but stores the object it points to. It does not
    // take ownership, so the test deletes the object at the end.
    ExifInfo* exif = new ExifInfo;
    IORecord r;
    initIORecordForWrite(r, &source, nullptr, 3, u"/out.jpg", nullptr, nullptr, nullptr, &exif, 300.7,
                         nullptr, nullptr);
    EXPECT_EQ(r.pixelFormat, 4);
    EXPECT_EQ(r.requestedFormat, 4);
    EXPECT_EQ(r.width, 30);
    // Resolution is 16.16 fixed point: 300.7 times 65536 is 19706675.2, and the fraction is cut
    // off.
    EXPECT_EQ(r.resolutionX, std::int32_t(300.7 * 65536));
    EXPECT_EQ(r.infoOnly, 1);
    EXPECT_STREQ(r.xmpPacket, "");
    EXPECT_EQ(r.colorSpaceIndex, 3);
    EXPECT_EQ(r.metadataUser, exif);
    EXPECT_NE(r.afterIdentify, nullptr);
    EXPECT_EQ(r.afterIdentify(0), 1);
    EXPECT_EQ(r.layerProvider, &ioNoLayer);
    initIORecordForWrite(r, nullptr, nullptr, 0, u"/out.jpg", "packet", nullptr, nullptr, nullptr, 300,
                         nullptr, nullptr);
    // Without a source the given 300 is not used; 0x480000 is 72 times 65536.
    EXPECT_EQ(r.resolutionX, 0x480000);
    EXPECT_EQ(r.width, 0);
    EXPECT_STREQ(r.xmpPacket, "packet");
    EXPECT_EQ(r.metadataUser, nullptr);
    delete exif;
}

TEST(ImageIoHostColour, TransformsFromAFileProfileToTheReferenceSpace)
{
    const IoColourCallbacks& c = ioColourCallbacks();
    // A null profile is refused even when its length is not zero.
    EXPECT_EQ(c.createTransform(nullptr, 100), nullptr);
    const std::uint8_t junk[200] = {1, 2, 3};
    EXPECT_EQ(c.createTransform(junk, sizeof junk), nullptr);
    ASSERT_FALSE(builtInProfileBytes[0].empty());
    void* t = c.createTransform(builtInProfileBytes[0].data(), builtInProfileBytes[0].size());
    ASSERT_NE(t, nullptr);
    // sRGB grey 0.5 is linear 0.214 in any primaries; the fourth channel passes unchanged.
    float pixel[4] = {0.5f, 0.5f, 0.5f, 0.25f};
    c.applyTransform(t, pixel, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], 0.214f, 0.01f);
    EXPECT_EQ(pixel[3], 0.25f);
    c.releaseCms(t);
    c.releaseCms(nullptr);
}

TEST(ImageIoHostColour, RowTransformsTouchOnlyIntegerRows)
{
    const IoColourCallbacks& c = ioColourCallbacks();
    IccProfile adobe = createAdobeRgbCompatibleProfile();
    IccTransform toAdobe = createTransform(srgbProfile, adobe, iccFormatBgra8, true);
    ASSERT_NE(toAdobe, nullptr);
    std::uint8_t row[8] = {0, 0, 255, 0, 0, 255, 0, 0}; // red and green
    std::uint8_t halfRow[8] = {0, 0, 255, 0, 0, 255, 0, 0};
    // Both rows hold the same bytes and differ only in the format number passed. For 0x100000 the
    // callback must leave them alone, while for format 4 it applies the transform.
    c.applyTransformRow(toAdobe, 0x100000, halfRow, 1);
    EXPECT_EQ(halfRow[2], 255);
    EXPECT_EQ(halfRow[5], 255);
    c.applyTransformRow(toAdobe, 4, row, 2);
    EXPECT_LT(row[2], 250); // sRGB red lies inside the wider space
    deleteTransform(toAdobe);
    closeProfile(adobe);
}

TEST(ImageIoHostColour, StandardAndDefaultProfilesAndConversions)
{
    const IoColourCallbacks& c = ioColourCallbacks();
    IccProfileBuffer holder;
    // The return value is null although the holder is filled, so success shows only in the holder.
    // Index 2, tried further down, leaves its holder empty.
    EXPECT_EQ(c.setStandardIcc(&holder, 1), nullptr);
    ASSERT_FALSE(holder.empty());
    cmsHPROFILE opened = cmsOpenProfileFromMem(holder.data(), cmsUInt32Number(holder.size()));
    ASSERT_NE(opened, nullptr);
    char description[128] = {};
    cmsGetProfileInfoASCII(opened, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "compatible with Adobe RGB (1998)");
    cmsCloseProfile(opened);
    IccProfileBuffer other;
    c.setStandardIcc(&other, 2);
    EXPECT_TRUE(other.empty());

    EXPECT_EQ(c.setDefaultIcc(nullptr), 0);
    EXPECT_EQ(c.setDefaultIcc(&other), 1);
    EXPECT_FALSE(other.empty());

    EXPECT_NE(c.standardProfile(referenceColourSpace, true), nullptr);
    // The count is one past the last valid index.
    EXPECT_EQ(c.standardProfile(colourSpaceCount, false), nullptr);
    int size = 0;
    // Called without a buffer, the function only reports the size needed; the second call then
    // copies the bytes into a vector of that size.
    const int needed = c.profileBytes(c.standardProfile(0, false), nullptr, &size);
    ASSERT_GT(needed, 0);
    EXPECT_EQ(size, needed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    EXPECT_NE(c.profileBytes(c.standardProfile(0, false), bytes.data(), &size), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "acsp", 4), 0); // the profile signature

    // 8-bit white to linear float through the converter; without one nothing is written.
    const std::uint8_t white[4] = {255, 255, 255, 0};
    float out[4] = {-1, -1, -1, -1};
    c.convertPixels(white, 4, out, 0x400000, 0, 1, false, &defaultPixelConverter, nullptr);
    // The -1 markers show that the converter wrote the output. The source's fourth byte is 0 yet
    // the fourth float is 1, so that channel is not simply scaled by 255.
    EXPECT_NEAR(out[1], 1.0f, 1e-3f);
    EXPECT_NEAR(out[3], 1.0f, 1e-6f);
    float untouched[4] = {-1, -1, -1, -1};
    c.convertPixels(white, 4, untouched, 0x400000, 0, 1, false, nullptr, nullptr);
    EXPECT_EQ(untouched[0], -1);
    std::uint16_t half[3];
    const std::uint8_t bgr[3] = {255, 255, 255};
    c.pixel8ToHalf(bgr, half);
    EXPECT_NEAR(halfToFloat(half[0]), 1.0f, 1e-3f);
}

} // namespace
