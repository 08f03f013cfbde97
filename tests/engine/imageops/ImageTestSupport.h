/*
 * Supplies the image-operation tests with reproducible random images, an exact comparison,
 * conversion between in-memory and stream images, and scopes for small budgets and private thread
 * pools. A test of a stream operation typically fills an image, copies it with toStream, runs the
 * operation on both, brings the stream back with fromStream and compares with samePixels. The
 * stream budget and the operation pool are global settings, so the helpers that change them also
 * put them back.
 */
#pragma once

#include "engine/imageops/ImageOperationPool.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace norv::test {

// Random pixels of any computing type; about `emptyShare` of them empty (transparency 255 or
// 65535, opacity 0). Integer colours cover the type's range (0..32767 for 8192).
inline void fillRandom(tbaseImageData& image, unsigned seed, double emptyShare = 0.2)
{
    // The seed fixes the image. Braced initialisers are evaluated from left to right, so the
    // channels below draw their numbers in a fixed order too.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool empty = unit(rng) < emptyShare;
            // Half of the pixels that are not empty are fully opaque. The others get an opacity
            // from 0.05 up to 1, which keeps them clearly apart from empty ones. With an
            // emptyShare of 0 no pixel is empty, as unit never falls below 0.
            const double a = empty ? 0.0 : (unit(rng) < 0.5 ? 1.0 : 0.05 + 0.95 * unit(rng));
            switch (image.pixelType()) {
            case PixelType::Rgba8:
                // Integer formats store transparency, so an empty pixel gets the maximum. Its
                // colours stay random, which lets a comparison notice when they are changed.
                image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()),
                                                 empty ? std::uint8_t(255) : transparency8FromOpacity(float(a))};
                break;
            case PixelType::Rgba16:
                image.rowAs<PixelRgba16>(y)[x] = {std::uint16_t(rng()), std::uint16_t(rng()), std::uint16_t(rng()),
                                                  empty ? std::uint16_t(65535) : transparency16FromOpacity(float(a))};
                break;
            case PixelType::Rgba16Signed:
                // The mask clears the sign bit, so colours stay within 0..32767, while the last
                // channel is unsigned and uses all 16 bits.
                image.rowAs<PixelRgba16Signed>(y)[x] = {
                    std::int16_t(rng() & 0x7FFF), std::int16_t(rng() & 0x7FFF), std::int16_t(rng() & 0x7FFF),
                    empty ? std::uint16_t(65535) : transparency16FromOpacity(float(a))};
                break;
            case PixelType::RgbaHalf: {
                // The first channel reaches up to 2, so values above 1 are covered as well.
                const PixelRgbaFloat f{float(2 * unit(rng)), float(unit(rng)), float(unit(rng)), float(a)};
                rgbaFloatToHalf(f, image.rowAs<PixelRgbaHalf>(y)[x]);
                break;
            }
            case PixelType::RgbaFloat:
                image.rowAs<PixelRgbaFloat>(y)[x] = {float(2 * unit(rng)), float(unit(rng)), float(unit(rng)), float(a)};
                break;
            }
        }
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and equal NaN patterns as the same.
// Only width times pixel size is compared in each row, so padding after the pixels would not
// matter.
inline bool samePixels(const tbaseImageData& a, const tbaseImageData& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.pixelType() != b.pixelType()) return false;
    const std::size_t rowBytes = std::size_t(a.width()) * std::size_t(a.bytesPerPixel());
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.rowPointer(y), b.rowPointer(y), rowBytes) != 0) return false;
    return true;
}

inline const char* typeName(int pixelType)
{
    switch (pixelType) {
    case PixelType::Rgba8:
        return "U8";
    case PixelType::Rgba16:
        return "U16";
    case PixelType::Rgba16Signed:
        return "S16";
    case PixelType::RgbaHalf:
        return "F16";
    case PixelType::RgbaFloat:
        return "F32";
    default:
        return "other";
    }
}

// The types the tests loop over. Rgb8 is left out and serves as the type that operations must
// refuse.
inline constexpr int computingTypes[] = {PixelType::Rgba8, PixelType::Rgba16, PixelType::Rgba16Signed,
                                         PixelType::RgbaHalf, PixelType::RgbaFloat};

// A stream image holding the pixels of an in-memory image, and the way back.
inline std::unique_ptr<QMRenderer::StreamImage> toStream(const tbaseImageData& image)
{
    auto stream = std::make_unique<QMRenderer::StreamImage>(image.width(), image.height(), image.pixelType(), false);
    const std::size_t rowBytes = std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
    for (int y = 0; y < image.height(); ++y) {
        // One row is pinned per pass and let go at its end, so an image larger than the memory
        // budget can be filled.
        QMRenderer::RowPin row(*stream, y, false, currentWorkerIndex());
        std::memcpy(row.data(), image.rowPointer(y), rowBytes);
    }
    return stream;
}

inline std::unique_ptr<tbaseImageData> fromStream(QMRenderer::StreamImage& stream)
{
    auto image = std::make_unique<tbaseImageData>(stream.width(), stream.height(), stream.pixelType());
    const std::size_t rowBytes = std::size_t(image->width()) * std::size_t(image->bytesPerPixel());
    for (int y = 0; y < image->height(); ++y) {
        QMRenderer::RowPin row(stream, y, true, currentWorkerIndex());
        std::memcpy(image->rowPointer(y), row.data(), rowBytes);
    }
    return image;
}

// Small blocks and a budget far below the images of a test, so every pass swaps.
class SmallStreamBudget
{
public:
    // The defaults leave room for 16384 / 2048 = 8 blocks. Create this before the stream images it
    // should affect; they are then also destroyed before the settings go back.
    explicit SmallStreamBudget(std::int64_t blockBytes = 2048, std::int64_t budgetBytes = 16 * 1024)
    {
        QMRenderer::StreamImage::setLayoutBlockBytes(blockBytes);
        QMRenderer::StreamImage::setMemoryBudget(budgetBytes);
    }
    ~SmallStreamBudget()
    {
        QMRenderer::StreamImage::setLayoutBlockBytes(0);
        // Also removes a writer that a test installed, even if the test ended early.
        QMRenderer::StreamImage::setSwapWriter(nullptr);
        QMRenderer::StreamImage::updateMemoryBudget();
    }
    SmallStreamBudget(const SmallStreamBudget&) = delete;
    SmallStreamBudget& operator=(const SmallStreamBudget&) = delete;
};

// Runs `body` once with the image operations on a private pool of each worker count.
template <class Body> void forWorkerCounts(Body&& body)
{
    for (int workers : {1, 2, 7}) {
        ThreadPool pool;
        pool.start(workers, 0);
        setImageOperationPool(&pool);
        // A failed ASSERT inside the body returns from the body only, so the lines below still
        // run. The pool is withdrawn before it is stopped, so no operation can be handed to a
        // stopped pool.
        body(workers);
        setImageOperationPool(nullptr);
        pool.stop();
    }
}

} // namespace norv::test
