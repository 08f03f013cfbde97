#include "engine/view/RenderBuffer.h"
#include "engine/view/RenderInQImage.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessingSettings.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/tbaseImageData.h"
#include "lib/2D/HalfFloat.h"

#include <QImage>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <vector>

namespace norv {
namespace {

TEST(RenderInQImage, ReportsTypesByDepth)
{
    struct Case
    {
        QImage::Format format;
        int bytes, type;
    } cases[] = {
        {QImage::Format_RGB32, 4, PixelType::Rgba8},
        {QImage::Format_RGBA64, 8, PixelType::Rgba16},
        {QImage::Format_Grayscale8, 1, 1},
    };
    for (const Case& c : cases) {
        QImage image(7, 3, c.format);
        RenderInQImage destination(&image);
        EXPECT_EQ(destination.bytesPerPixel(), c.bytes);
        EXPECT_EQ(destination.pixelType(), c.type);
        EXPECT_EQ(destination.width(), 7);
        EXPECT_EQ(destination.height(), 3);
        EXPECT_EQ(destination.lockRow(2, 1), image.scanLine(2));
        EXPECT_EQ(destination.lockWeightRow(0, 0), nullptr);
        EXPECT_EQ(destination.lockLayerRow(0, 0), nullptr);
    }
    RenderInQImage none(nullptr);
    EXPECT_EQ(none.bytesPerPixel(), 0);
    EXPECT_EQ(none.pixelType(), PixelType::Rgba8);
}

TEST(RenderBuffer, KeepsItsBufferWhileTheSizeStays)
{
    RenderBuffer buffer(0, 0);
    EXPECT_EQ(buffer.lockRow(0, 0), nullptr);
    buffer.resize(10, 4);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.stride, 40);
    EXPECT_EQ(buffer.lockRow(3, 0), buffer.data.get() + 120);
    const std::uint8_t* first = buffer.data.get();
    buffer.resize(10, 4);
    EXPECT_EQ(buffer.data.get(), first);
    buffer.resize(0, 10);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.width(), 0); // the stored size is reported without a buffer
    EXPECT_EQ(buffer.height(), 10);
    buffer.resize(5, 5);
    EXPECT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.pixelType(), PixelType::Rgba8);
    EXPECT_EQ(buffer.bytesPerPixel(), 4);
}

void fillPattern(RenderBuffer& buffer)
{
    for (int y = 0; y < buffer.height(); ++y) {
        std::uint8_t* row = buffer.lockRow(y, 0);
        for (int x = 0; x < buffer.width() * 4; ++x) row[x] = std::uint8_t((x * 37 + y * 101) & 0xFF);
    }
}

QImage blankCanvas(int w, int h)
{
    // Written word by word: QImage::fill would force the top byte of an RGB32 image to 0xFF.
    QImage canvas(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(canvas.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = 0x12345678u;
    }
    return canvas;
}

// A display transform that changes colours visibly (sRGB to a wide-gamut space), shared by
// threads as the canvases use it.
cmsHTRANSFORM wideGamutTransform()
{
    IccProfile from = createSrgbProfile();
    IccProfile to = createAdobeRgbCompatibleProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    closeProfile(from);
    closeProfile(to);
    return t;
}

TEST(CopyBufferToImage, EqualsADirectLittleCmsTransformOfTheBuffer)
{
    RenderBuffer buffer(64, 40);
    fillPattern(buffer);
    ColourContext colours;
    deleteTransform(colours.displayTransform);
    colours.displayTransform = wideGamutTransform();
    ASSERT_NE(colours.displayTransform, nullptr);

    // The reference: the same rows through cmsDoTransform, one call for the whole rectangle row.
    std::vector<std::uint8_t> expected(std::size_t(buffer.stride) * 40);
    std::memcpy(expected.data(), buffer.data.get(), expected.size());
    const int rect0[4] = {5, 3, 60, 37};
    for (int y = rect0[1]; y < rect0[3]; ++y) {
        std::uint8_t* row = expected.data() + std::size_t(y) * buffer.stride + rect0[0] * 4;
        cmsDoTransform(colours.displayTransform, row, row, cmsUInt32Number(rect0[2] - rect0[0]));
    }

    QImage canvas = blankCanvas(64, 40);
    int rect[4] = {rect0[0], rect0[1], rect0[2], rect0[3]};
    setDisplayColourManagementEnabled(true);
    copyBufferToImage(&buffer, &canvas, rect, &colours);
    int changedPixels = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t got = reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(y))[x];
            const bool inside = x >= rect0[0] && x < rect0[2] && y >= rect0[1] && y < rect0[3];
            if (!inside) {
                ASSERT_EQ(got, 0x12345678u) << x << "," << y;
                continue;
            }
            std::uint32_t want;
            std::memcpy(&want, expected.data() + std::size_t(y) * buffer.stride + x * 4, 4);
            ASSERT_EQ(got, want) << x << "," << y;
            std::uint32_t original;
            std::memcpy(&original, buffer.data.get() + std::size_t(y) * buffer.stride + x * 4, 4);
            changedPixels += got != original;
        }
    EXPECT_GT(changedPixels, 1000); // the transform really changed the colours

    // With display colour management off the pixels are copied as they are.
    setDisplayColourManagementEnabled(false);
    QImage plain = blankCanvas(64, 40);
    int all[4] = {0, 0, 64, 40};
    copyBufferToImage(&buffer, &plain, all, &colours);
    setDisplayColourManagementEnabled(true);
    EXPECT_EQ(std::memcmp(plain.constScanLine(7), buffer.lockRow(7, 0), 64 * 4), 0);
}

TEST(CopyBufferToImage, ClampsToTheBufferAndToTheTarget)
{
    struct Case
    {
        const char* name;
        int bufferW, bufferH, targetW, targetH;
        int rect[4];
        int expected[4];
    } cases[] = {
        {"outside the buffer", 20, 10, 30, 30, {-5, -2, 40, 50}, {0, 0, 20, 10}},
        {"target smaller than the buffer", 40, 30, 16, 8, {0, 0, 40, 30}, {0, 0, 16, 8}},
        {"empty", 20, 10, 20, 10, {6, 4, 6, 9}, {6, 4, 6, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderBuffer buffer(c.bufferW, c.bufferH);
        fillPattern(buffer);
        QImage canvas = blankCanvas(c.targetW, c.targetH);
        int rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
        copyBufferToImage(&buffer, &canvas, rect, nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rect[i], c.expected[i]) << i;
        if (rect[2] > rect[0] && rect[3] > rect[1]) {
            const int y = rect[3] - 1;
            EXPECT_EQ(std::memcmp(canvas.constScanLine(y), buffer.lockRow(y, 0), std::size_t(rect[2]) * 4), 0);
        } else {
            EXPECT_EQ(canvas, blankCanvas(c.targetW, c.targetH));
        }
    }
    RenderBuffer buffer(4, 4);
    int rect[4] = {0, 0, 4, 4};
    copyBufferToImage(&buffer, nullptr, rect, nullptr); // a null target does nothing
}

TEST(CopyBufferToImage, ShowsHalfFloatRowsThroughTheConverter)
{
    tbaseImageData half(8, 3, PixelType::RgbaHalf);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) {
            PixelRgbaHalf& p = half.rowAs<PixelRgbaHalf>(y)[x];
            floatToHalf(&p.b, 0.1f * x);
            floatToHalf(&p.g, 0.3f * y);
            floatToHalf(&p.r, 0.5f);
            floatToHalf(&p.a, 1.0f);
        }
    RenderInImgData source(&half);
    ColourContext colours;
    setDisplayColourManagementEnabled(false);
    QImage canvas = blankCanvas(8, 3);
    int rect[4] = {2, 0, 8, 3};
    copyBufferToImage(&source, &canvas, rect, &colours);
    setDisplayColourManagementEnabled(true);
    std::vector<PixelRgba8> expected(6);
    std::memcpy(expected.data(), canvas.constScanLine(1) + 8, 6 * 4);
    QImage reference = blankCanvas(8, 3);
    colours.converter.halfRowToRgba8(half.rowAs<PixelRgbaHalf>(1), 2, 6,
                                     reinterpret_cast<PixelRgba8*>(reference.scanLine(1)) + 2);
    EXPECT_EQ(std::memcmp(reference.constScanLine(1), canvas.constScanLine(1), 32), 0);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(1))[0], 0x12345678u);
}

TEST(CopyHeldImageToCanvas, CopiesEightBitAndConvertsFloatRows)
{
    tbaseImageData held(6, 4, PixelType::Rgba8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) held.rowAs<PixelRgba8>(y)[x] = PixelRgba8{std::uint8_t(x), std::uint8_t(y), 9, 0};
    PostProcessingSettings settings;
    PostProcessor post(&settings, nullptr, nullptr);
    post.update();
    QImage canvas = blankCanvas(6, 4);
    const int rect[4] = {1, 1, 5, 3};
    copyHeldImageToCanvas(held, canvas, rect, post);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(1))[1], 0x00090101u);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(0))[1], 0x12345678u);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(1))[5], 0x12345678u);

    QImage other = blankCanvas(5, 4); // another size: nothing
    copyHeldImageToCanvas(held, other, rect, post);
    EXPECT_EQ(other, blankCanvas(5, 4));

    tbaseImageData floats(6, 4, PixelType::RgbaFloat);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) floats.rowAs<PixelRgbaFloat>(y)[x] = PixelRgbaFloat{0.25f, 0.5f, 0.75f, 1.0f};
    copyHeldImageToCanvas(floats, canvas, rect, post);
    PixelRgba8 want;
    post.floatToRgba8(floats.rowAs<PixelRgbaFloat>(2)[3], want);
    EXPECT_EQ(std::memcmp(canvas.constScanLine(2) + 12, &want, 4), 0);
}

TEST(CopyFinishedPreview, ConvertsHalfRowsIntoTheHeldPicture)
{
    tbaseImageData preview(5, 2, PixelType::RgbaHalf);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            PixelRgbaHalf& p = preview.rowAs<PixelRgbaHalf>(y)[x];
            floatToHalf(&p.b, 0.2f * x);
            floatToHalf(&p.g, 0.2f * x + 0.1f);
            floatToHalf(&p.r, 0.2f * x + 0.2f);
            floatToHalf(&p.a, 1.0f);
        }
    tbaseImageData held(5, 2, PixelType::Rgba8);
    std::memset(held.rowPointer(0), 0, 20);
    std::memset(held.rowPointer(1), 0, 20);
    ColourContext colours;
    copyFinishedPreview(preview, held, colours.converter);
    PixelRgba8 want;
    colours.converter.halfToRgba8(preview.rowAs<PixelRgbaHalf>(1)[3], want);
    EXPECT_EQ(std::memcmp(held.rowAs<PixelRgba8>(1) + 3, &want, 4), 0);

    tbaseImageData wrong(5, 2, PixelType::RgbaHalf); // the held picture must be 8-bit
    copyFinishedPreview(preview, wrong, colours.converter);
}

} // namespace
} // namespace norv
