/*
 * Tests the BMP and JPEG files of the image cache by writing real files to a scratch folder and
 * reading them back. The BMP tests fill an image with a byte pattern, save it, then either pick
 * the file apart by offset or load it into a second image and compare memory. The JPEG reader gets
 * input made by libjpeg itself, while one round trip covers the project's own writer. An image has
 * its size and pixel type before a load, and the readers must refuse a file that does not match
 * it.
 */
#include "engine/io/CacheImageFiles.h"

#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace norv;

// The cast to an unsigned byte comes before widening because char may be signed: a stored 0xB8
// would otherwise turn negative and set the upper bits. Needs at + 1 inside the string.
std::uint32_t le16(const std::string& b, std::size_t at)
{
    return std::uint8_t(b[at]) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}
// Low half first: the bytes 36 00 00 00 (hex) give 0x36 | 0 << 16 = 54.
std::uint32_t le32(const std::string& b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// Every byte from its position, so a row written in the wrong place or order shows.
void fillPattern(tbaseImageData& image)
{
    const int rowBytes = image.width() * image.bytesPerPixel();
    // The sum wraps past 255. Row 0 starts 17, 20, 23 and row 1 starts 46, 49. In float pixels
    // this gives arbitrary bits, so the tests compare memory rather than channel values.
    for (int y = 0; y < image.height(); ++y)
        for (int i = 0; i < rowBytes; ++i) image.rowPointer(y)[i] = std::uint8_t(17 + y * 29 + i * 3);
}

struct LayoutCase
{
    const char* name;
    int pixelType;
    bool withAlpha;
    int bits;
    // Includes the padding. Without alpha three pixels take 9, 18 or 36 bytes and are padded to
    // 12, 24 or 48, a multiple of the full pixel size of 4, 8 or 16; the usual four-byte rounding
    // would give 20 and 36 for the last two.
    int rowBytes; // for width 3
    // Expected in the 16-bit field at offset 6, which plain BMP reserves: 1 marks half and float
    // channels, so 48 bits of half can be told from 48 bits of integer.
    int realFlag;
};

// Looks at fixed offsets instead of using loadBmp, so that a mistake shared by writer and reader
// cannot cancel out.
TEST(CacheBmp, HeadersAndRowPaddingFollowThePixelSize)
{
    const LayoutCase cases[] = {
        {"8-bit without alpha", PixelType::Rgba8, false, 24, 12, 0},
        {"8-bit with alpha", PixelType::Rgba8, true, 32, 12, 0},
        {"16-bit without alpha", PixelType::Rgba16, false, 48, 24, 0},
        {"16-bit with alpha", PixelType::Rgba16, true, 64, 24, 0},
        {"half without alpha", PixelType::RgbaHalf, false, 48, 24, 1},
        {"float without alpha", PixelType::RgbaFloat, false, 96, 48, 1},
        {"float with alpha", PixelType::RgbaFloat, true, 128, 48, 1},
    };
    ScratchFolder folder;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        tbaseImageData image(3, 2, c.pixelType);
        fillPattern(image);
        const std::string path = folder.file("layout.bmp");
        ASSERT_TRUE(saveBmp(&image, path, c.withAlpha));
        const std::string bytes = readBytes(path);
        // Must hold before the reads below, which index the string without a check. Two rows of 12
        // bytes give 54 + 24 = 78.
        ASSERT_EQ(bytes.size(), std::size_t(54 + 2 * c.rowBytes));
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(le32(bytes, 2), bytes.size());
        EXPECT_EQ(le16(bytes, 6), std::uint32_t(c.realFlag));
        EXPECT_EQ(le32(bytes, 10), 54u);
        EXPECT_EQ(le32(bytes, 14), 40u);
        EXPECT_EQ(le32(bytes, 18), 3u);
        EXPECT_EQ(le32(bytes, 22), 2u);
        EXPECT_EQ(le16(bytes, 28), std::uint32_t(c.bits));
        EXPECT_EQ(le32(bytes, 34), std::uint32_t(2 * c.rowBytes));
        // The first stored row is the image's last; padding bytes are zero.
        const int p = image.bytesPerPixel();
        // Bytes per pixel in the file: without alpha the fourth channel is dropped, leaving 3 of
        // 4, 6 of 8 or 12 of 16.
        const int stored = c.withAlpha ? p : 3 * p / 4;
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(0, std::memcmp(bytes.data() + 54 + x * stored, image.rowPointer(1) + x * p, stored));
        // With alpha 3 * stored equals rowBytes and nothing is left to check; at 24 bits this
        // covers bytes 9 to 11 of the row.
        for (int i = 3 * stored; i < c.rowBytes; ++i) EXPECT_EQ(bytes[54 + i], 0) << "padding byte " << i;
    }
}

TEST(CacheBmp, EveryWrittenLayoutReadsBack)
{
    const int types[] = {PixelType::Rgba8, PixelType::Rgba16, PixelType::Rgba16Signed, PixelType::RgbaHalf,
                         PixelType::RgbaFloat};
    ScratchFolder folder;
    for (int type : types)
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (withAlpha ? " with" : " without") << " alpha");
            tbaseImageData image(5, 3, type); // odd width: every layout needs padding
            fillPattern(image);
            const std::string path = folder.file("round.bmp");
            ASSERT_TRUE(saveBmp(&image, path, withAlpha));
            tbaseImageData back(5, 3, type);
            ASSERT_TRUE(loadBmp(back, path));
            const int p = image.bytesPerPixel();
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    const std::uint8_t* a = image.rowPointer(y) + x * p;
                    const std::uint8_t* b = back.rowPointer(y) + x * p;
                    if (withAlpha) {
                        EXPECT_EQ(0, std::memcmp(a, b, p)) << x << "," << y;
                        continue;
                    }
                    // Compares the three stored channels, then the filled-in fourth. Opaque is 0
                    // in the integer layouts but 1.0 in the real ones, 0x3C00 being 1.0 as a half.
                    // Half has to be tested before p == 8, because its pixels are 8 bytes long
                    // too.
                    EXPECT_EQ(0, std::memcmp(a, b, 3 * p / 4)) << x << "," << y;
                    // Without a stored fourth channel every pixel comes back opaque.
                    if (type == PixelType::RgbaHalf)
                        EXPECT_EQ(back.rowAs<PixelRgbaHalf>(y)[x].a, 0x3C00);
                    else if (type == PixelType::RgbaFloat)
                        EXPECT_EQ(back.rowAs<PixelRgbaFloat>(y)[x].a, 1.0f);
                    else if (p == 8)
                        EXPECT_EQ(back.rowAs<PixelRgba16>(y)[x].a, 0);
                    else
                        EXPECT_EQ(back.rowAs<PixelRgba8>(y)[x].a, 0);
                }
        }
}

// The digest a write records is that of the bytes it wrote, and any byte of the pixels (the first
// and the last stored, the tail of the last word) or a different shape of the same bytes changes it:
// an equal digest is what lets a cache file stand for an image that was not written again.
TEST(CacheBmp, DigestOfAWriteChangesWithEveryByteAndTheShape)
{
    ScratchFolder folder;
    for (int type : {PixelType::Rgba8, PixelType::Rgba16, PixelType::RgbaFloat}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        tbaseImageData image(5, 3, type);
        fillPattern(image);
        std::uint64_t written = 0;
        ASSERT_TRUE(saveBmp(&image, folder.file("digest.bmp"), true, &written));
        EXPECT_NE(written, 0u);
        EXPECT_EQ(bmpDigest(&image, true), written);
        // Counts the flips that go unnoticed, so a bad digest gives one failure and not up to 240
        // (5 x 16 x 3 bytes for float).
        int unchanged = 0;
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 5 * image.bytesPerPixel(); ++i) {
                // The same XOR after the digest puts the bit back, so each comparison differs from
                // the written image in a single byte.
                image.rowPointer(y)[i] ^= 0x10;
                unchanged += bmpDigest(&image, true) == written;
                image.rowPointer(y)[i] ^= 0x10;
            }
        EXPECT_EQ(unchanged, 0);
    }
    // Both images hold 40 bytes of 7 in each of 3 rows (5 x 8 and 10 x 4), so the digests can
    // differ just by shape or pixel type.
    tbaseImageData narrow(5, 3, PixelType::Rgba16), wide(10, 3, PixelType::Rgba8);
    for (int y = 0; y < 3; ++y) std::memset(narrow.rowPointer(y), 7, 40), std::memset(wide.rowPointer(y), 7, 40);
    EXPECT_NE(bmpDigest(&narrow, true), bmpDigest(&wide, true));
}

TEST(CacheBmp, StreamWriterStoresRowsInTheOrderGiven)
{
    ScratchFolder folder;
    const std::string path = folder.file("stream.bmp");
    tbaseImageData image(3, 4, PixelType::RgbaFloat);
    fillPattern(image);
    BmpStreamWriter writer;
    // 16 is the pixel size in bytes; the flag marks real channels and comes back as the 1 at
    // offset 6 below.
    ASSERT_TRUE(writer.open(3, 4, path, 16, true));
    // Rows go to the file in call order, unlike saveBmp, which stores the last row first. A caller
    // that wants an upright picture has to pass the bottom row first.
    for (int y = 0; y < 4; ++y) ASSERT_TRUE(writer.writeRow(image.rowPointer(y), 3));
    // The file has to be closed before it is read, or buffered rows could still be missing from
    // it.
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(le16(readBytes(path), 6), 1u);

    // Top row first in a bottom-up format: the reader returns the picture upside down.
    tbaseImageData back(3, 4, PixelType::RgbaFloat);
    ASSERT_TRUE(loadBmp(back, path));
    for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(back.rowPointer(y), image.rowPointer(3 - y), 48));
}

// Refused in turn are a zero width, a 3-byte pixel size and a folder that does not exist. A failed
// open must leave the writer closed, and a closed writer must refuse rows.
TEST(CacheBmp, StreamWriterRefusesWhatItCannotWrite)
{
    ScratchFolder folder;
    BmpStreamWriter writer;
    EXPECT_FALSE(writer.open(0, 4, folder.file("a.bmp"), 4, false));
    EXPECT_FALSE(writer.open(4, 4, folder.file("b.bmp"), 3, false)); // no such cache layout
    EXPECT_FALSE(writer.open(4, 4, folder.file("missing/c.bmp"), 4, false));
    EXPECT_FALSE(std::filesystem::exists(folder.file("b.bmp")));
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.writeRow("abcd", 1));
}

TEST(CacheBmp, SixteenBitWordsExpandToEightBits)
{
    // A classic 5-5-5 bitmap of one pixel, padded to four bytes: 0x7C00 is pure red.
    std::string file(54 + 4, '\0');
    // Pixel data at 54, an info header of 40 bytes, then width, height and planes of 1. The file
    // size at 2 and the image size at 34 stay zero, so the reader has to manage without them.
    file[0] = 'B', file[1] = 'M', file[10] = 54, file[14] = 40, file[18] = 1, file[22] = 1, file[26] = 1;
    file[28] = 16;
    file[54] = 0x00, file[55] = 0x7C;
    ScratchFolder folder;
    writeBytes(folder.file("555.bmp"), file);
    tbaseImageData image(1, 1, PixelType::Rgba8);
    ASSERT_TRUE(loadBmp(image, folder.file("555.bmp")));
    const PixelRgba8 p = image.rowAs<PixelRgba8>(0)[0];
    // Red is the top five bits, 31, shifted up by three: 31 * 8 = 248, not stretched to 255.
    EXPECT_EQ(p.r, 248);
    EXPECT_EQ(p.g, 0);
    EXPECT_EQ(p.b, 0);
    EXPECT_EQ(p.a, 0);
}

TEST(CacheBmp, ReaderRejectsDamagedAndMismatchedFiles)
{
    ScratchFolder folder;
    tbaseImageData image(4, 3, PixelType::Rgba16);
    fillPattern(image);
    const std::string good = folder.file("good.bmp");
    ASSERT_TRUE(saveBmp(&image, good, true));
    // 150 bytes: 54 of header and 3 rows of 4 x 8. Each damaged header below changes one byte of a
    // copy, so a refusal points to that field.
    const std::string bytes = readBytes(good);

    struct Case
    {
        const char* name;
        std::string file;
        // The image handed to the reader, which may differ from what the file holds.
        int width, height, pixelType;
    };
    std::string notBm = bytes;
    notBm[0] = 'X';
    std::string badInfo = bytes;
    badInfo[14] = 12;
    std::string twoPlanes = bytes;
    twoPlanes[26] = 2;
    std::string hugePalette = bytes;
    hugePalette[11] = 0x10; // rows at 4096 + 54
    std::string oddBits = bytes;
    oddBits[28] = 8;
    const Case cases[] = {
        {"not a bitmap", notBm, 4, 3, PixelType::Rgba16},
        {"unknown info header", badInfo, 4, 3, PixelType::Rgba16},
        {"two planes", twoPlanes, 4, 3, PixelType::Rgba16},
        {"palette beyond the limit", hugePalette, 4, 3, PixelType::Rgba16},
        {"palette image", oddBits, 4, 3, PixelType::Rgba16},
        {"other width", bytes, 5, 3, PixelType::Rgba16},
        {"other height", bytes, 4, 2, PixelType::Rgba16},
        // 64-bit rows must never be copied into 4-byte pixels.
        {"other pixel size", bytes, 4, 3, PixelType::Rgba8},
        {"header only", bytes.substr(0, 54), 4, 3, PixelType::Rgba16},
        {"last row cut short", bytes.substr(0, bytes.size() - 1), 4, 3, PixelType::Rgba16},
        {"empty file", std::string(), 4, 3, PixelType::Rgba16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder.file("bad.bmp"), c.file);
        tbaseImageData target(c.width, c.height, c.pixelType);
        EXPECT_FALSE(loadBmp(target, folder.file("bad.bmp")));
    }
    tbaseImageData target(4, 3, PixelType::Rgba16);
    EXPECT_FALSE(loadBmp(target, folder.file("missing.bmp")));
}

// ---- JPEG ----

// Writes a JPEG through libjpeg directly, so the reader is checked against the library and not
// against our own writer. `markers` are APP2 payloads written in the given order.
void writeTestJpeg(const std::string& path, int width, int height, int components, J_COLOR_SPACE space,
                   const std::vector<std::uint8_t>& samples, const std::vector<std::string>& markers = {})
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT returns from this helper, which therefore has to be void, but not from the test that
    // called it.
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first; the quality follows because the
    // defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers after the start and before the first scanline.
    for (const std::string& m : markers)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(m.data()), unsigned(m.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) + cinfo.next_scanline * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out the remaining data and the end marker, so it has to come before the fclose.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

std::string iccChunk(int sequence, int count, const std::string& payload)
{
    // The explicit length 12 keeps the zero that ends the signature; without it the string would
    // stop there at 11 bytes.
    return std::string("ICC_PROFILE\0", 12) + char(sequence) + char(count) + payload;
}

TEST(CacheJpeg, ColourGreyAndCmykFilesDecodeToBgr)
{
    ScratchFolder folder;
    const std::string path = folder.file("c.jpg");
    struct Case
    {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        std::vector<std::uint8_t> pixel; // as written, repeated over the 16 x 16 image
        // In member order b, g, r, a, hence the reversed numbers of the rgb case.
        PixelRgba8 expected;
    };
    // In the last case each ink is scaled by K / 255: 200 * 128 / 255 is about 100, 100 gives 50
    // and 50 gives 25, so b, g, r are 25, 50, 100.
    const Case cases[] = {
        {"rgb", 3, JCS_RGB, {200, 120, 40}, {40, 120, 200, 0}},
        {"grey", 1, JCS_GRAYSCALE, {77}, {77, 77, 77, 0}},
        // K = 255 leaves the stored C, M, Y as R, G, B.
        {"cmyk", 4, JCS_CMYK, {30, 140, 220, 255}, {220, 140, 30, 0}},
        {"cmyk with k", 4, JCS_CMYK, {200, 100, 50, 128}, {25, 50, 100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> samples;
        for (int i = 0; i < 16 * 16; ++i) samples.insert(samples.end(), c.pixel.begin(), c.pixel.end());
        writeTestJpeg(path, 16, 16, c.components, c.space, samples);
        BaseImage image(16, 16, PixelType::Rgba8);
        ASSERT_TRUE(loadJpegIntoImage(image, path, false));
        // Positions 0, 5, 10 and 15 reach both edges. The flat colour keeps coding losses small
        // enough for a tolerance of 2.
        for (int y = 0; y < 16; y += 5)
            for (int x = 0; x < 16; x += 5) {
                const PixelRgba8 p = image.rowAs<PixelRgba8>(y)[x];
                EXPECT_NEAR(p.b, c.expected.b, 2);
                EXPECT_NEAR(p.g, c.expected.g, 2);
                EXPECT_NEAR(p.r, c.expected.r, 2);
                EXPECT_EQ(p.a, 0);
            }
    }
}

TEST(CacheJpeg, IccChunksJoinBySequenceNumber)
{
    ScratchFolder folder;
    const std::string path = folder.file("icc.jpg");
    const std::vector<std::uint8_t> grey(8 * 8, 128);
    struct Case
    {
        const char* name;
        std::vector<std::string> markers;
        std::string expected;
    };
    // The reversed case shows that numbers win over file order. The XMP text is 14 bytes, as long
    // as an ICC chunk header, so length alone cannot tell it apart.
    const Case cases[] = {
        {"two chunks in order", {iccChunk(1, 2, "first-"), iccChunk(2, 2, "second")}, "first-second"},
        {"two chunks reversed", {iccChunk(2, 2, "second"), iccChunk(1, 2, "first-")}, "first-second"},
        // Numbers that contradict each other: the file order is all there is to go by.
        {"inconsistent numbers", {iccChunk(2, 2, "b"), iccChunk(2, 2, "a")}, "ba"},
        {"other APP2 data ignored", {std::string("XMP stuff here"), iccChunk(1, 1, "only")}, "only"},
        {"no profile", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTestJpeg(path, 8, 8, 1, JCS_GRAYSCALE, grey, c.markers);
        BaseImage image(8, 8, PixelType::Rgba8);
        // The old profile must not survive a successful load that asks for profiles, even when the
        // file has none.
        image.profile.assign("old", 3);
        ASSERT_TRUE(loadJpegIntoImage(image, path, true));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.profile.data()), image.profile.size()),
                  c.expected);
    }
}

TEST(CacheJpeg, WriterRoundTripsPixelsAndALargeProfile)
{
    ScratchFolder folder;
    const std::string path = folder.file("w.jpg");
    // Neither side is a multiple of the 8-pixel JPEG block, so the partial blocks at the right and
    // bottom are covered.
    BaseImage image(33, 17, PixelType::Rgba8);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(4 * x), std::uint8_t(8 * y), 150, 0};
    // Longer than one marker can hold, so it spans two chunks.
    std::string profile(70000, '\0');
    // i * 7 alone repeats every 256 bytes; the slow i / 251 term breaks that, so pieces joined in
    // the wrong place show. A marker holds 65533 bytes, less 14 of chunk header, so 70000 cannot
    // fit in one.
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = char(i * 7 + i / 251);
    image.profile.assign(profile.data(), int(profile.size()));
    ASSERT_TRUE(saveJpeg(image, path, 95, &image.profile));

    BaseImage back(33, 17, PixelType::Rgba8);
    ASSERT_TRUE(loadBmpOrJpeg(back, path, true));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.profile.data()), back.profile.size()), profile);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x) {
            const PixelRgba8 a = image.rowAs<PixelRgba8>(y)[x];
            const PixelRgba8 b = back.rowAs<PixelRgba8>(y)[x];
            EXPECT_NEAR(a.b, b.b, 8);
            EXPECT_NEAR(a.g, b.g, 8);
            EXPECT_NEAR(a.r, b.r, 8);
        }
}

TEST(CacheJpeg, RejectsOtherSizesPixelTypesAndDamage)
{
    ScratchFolder folder;
    const std::string path = folder.file("r.jpg");
    writeTestJpeg(path, 16, 8, 3, JCS_RGB, std::vector<std::uint8_t>(16 * 8 * 3, 90));
    // Read now because the loop below overwrites the same path with cut copies.
    const std::string bytes = readBytes(path);

    // As many pixels as the 16 x 8 file but with the sides swapped, so a check of the area alone
    // would let it through.
    BaseImage wrongSize(8, 16, PixelType::Rgba8);
    fillPattern(wrongSize);
    const BaseImage before(wrongSize);
    EXPECT_FALSE(loadJpegIntoImage(wrongSize, path, false));
    for (int y = 0; y < 16; ++y) EXPECT_EQ(0, std::memcmp(wrongSize.rowPointer(y), before.rowPointer(y), 32));

    BaseImage wide(16, 8, PixelType::Rgba16);
    EXPECT_FALSE(loadJpegIntoImage(wide, path, false));

    BaseImage image(16, 8, PixelType::Rgba8);
    image.profile.assign("keep", 4);
    // Cuts to nothing, after the start marker, inside the headers, halfway and just before the
    // two-byte end marker. libjpeg by itself merely warns about a missing end, so the reader has
    // to turn that into a failure.
    for (std::size_t cut : {std::size_t(0), std::size_t(2), std::size_t(40), bytes.size() / 2, bytes.size() - 2}) {
        SCOPED_TRACE(cut);
        writeBytes(path, bytes.substr(0, cut));
        EXPECT_FALSE(loadJpegIntoImage(image, path, true));
        // A failed load must keep the old profile; a success would have emptied it, as this file
        // has none.
        EXPECT_EQ(image.profile.size(), 4);
    }
    EXPECT_FALSE(loadJpegIntoImage(image, folder.file("missing.jpg"), false));
    // Not "BM": handed to the JPEG reader, which refuses a bitmap-less, JPEG-less file.
    writeBytes(path, "BZ this is no image at all");
    EXPECT_FALSE(loadBmpOrJpeg(image, path, false));
}

} // namespace
