#include "engine/imageops/BinomialBlur.h"

#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::fillRandom;
using norv::test::fromStream;
using norv::test::samePixels;
using norv::test::SmallStreamBudget;
using norv::test::toStream;
using norv::test::typeName;

// B, G, R, opacity and presence of a pixel of any computing type, in doubles.
std::array<double, 5> sampleOf(const tbaseImageData& image, int x, int y)
{
    switch (image.pixelType()) {
    case PixelType::Rgba8: {
        const PixelRgba8 p = image.rowAs<PixelRgba8>(y)[x];
        if (p.a == 255) return {};
        return {double(p.b), double(p.g), double(p.r), (255 - p.a) / 255.0, 1};
    }
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed: {
        const PixelRgba16 p = image.rowAs<PixelRgba16>(y)[x];
        if (p.a >= 65280) return {};
        return {double(p.b), double(p.g), double(p.r), (65280 - p.a) / 65280.0, 1};
    }
    case PixelType::RgbaHalf: {
        PixelRgbaFloat f;
        rgbaHalfToFloat(image.rowAs<PixelRgbaHalf>(y)[x], f);
        if (!(f.a > 0) || !std::isfinite(f.a)) return {};
        return {f.b, f.g, f.r, f.a, 1};
    }
    default: {
        const PixelRgbaFloat f = image.rowAs<PixelRgbaFloat>(y)[x];
        if (f.a <= 0) return {};
        return {f.b, f.g, f.r, f.a, 1};
    }
    }
}

// The blur straight from its definition: 25 taps, columns wrapped once, rows clamped, colours the
// mean over present taps, opacity the mean over all taps. B, G, R, opacity, presence.
std::array<double, 5> reference(const tbaseImageData& image, int x, int y)
{
    static constexpr double b[5] = {1, 4, 6, 4, 1};
    const int w = image.width(), h = image.height();
    std::array<double, 5> sum{};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int c = x + dx;
            if (c < 0)
                c += w;
            else if (c >= w)
                c -= w;
            if (c < 0 || c >= w) continue;
            const auto s = sampleOf(image, c, std::clamp(y + dy, 0, h - 1));
            const double weight = b[dx + 2] * b[dy + 2];
            for (int k = 0; k < 5; ++k) sum[k] += weight * s[k];
        }
    if (sum[4] == 0) return {};
    return {sum[0] / sum[4], sum[1] / sum[4], sum[2] / sum[4], std::clamp(sum[3] / 256, 0.0, 1.0), 1};
}

// Every pixel of `blurred` against the reference over `source`, within the rounding of its type;
// pixels outside the rectangle unchanged.
void expectReference(const tbaseImageData& source, const tbaseImageData& blurred, BlurRect r)
{
    const bool integer = !isFloatPixelType(source.pixelType());
    const std::size_t bytes = std::size_t(source.bytesPerPixel());
    int failures = 0;
    for (int y = 0; y < source.height() && failures < 5; ++y)
        for (int x = 0; x < source.width() && failures < 5; ++x) {
            const auto* a = static_cast<const std::uint8_t*>(source.rowPointer(y)) + x * bytes;
            const auto* o = static_cast<const std::uint8_t*>(blurred.rowPointer(y)) + x * bytes;
            if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) {
                if (std::memcmp(a, o, bytes) != 0)
                    ++failures, ADD_FAILURE() << "changed outside at " << x << "," << y;
                continue;
            }
            const auto want = reference(source, x, y);
            const auto got = sampleOf(blurred, x, y);
            if (want[4] == 0) {
                // No present tap: the type's empty pixel.
                if (got[4] != 0 || got[0] != 0 || got[1] != 0 || got[2] != 0)
                    ++failures, ADD_FAILURE() << "not empty at " << x << "," << y;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const double tolerance =
                    integer ? (k < 3 ? 0.51 : 1.0 / 255) : 2e-3 * std::max(1.0, std::abs(want[k]));
                if (got[4] == 0 && k < 3) continue; // an opacity that rounds to empty hides the colour
                if (std::abs(got[k] - want[k]) > tolerance)
                    ++failures, ADD_FAILURE() << "channel " << k << " at " << x << "," << y << ": " << got[k]
                                              << " against " << want[k];
            }
        }
}

struct Case
{
    int width, height;
    BlurRect rect; // {0, 0, 0, 0}: the whole image
    std::int64_t ringBytes;
};

// Both versions agree to the bit with each other and with the definition, for every pixel type,
// on images far beyond the stream budget, over many bands and several worker counts.
TEST(BinomialBlur, ParallelAndSerialMatchTheDirectBlur)
{
    const Case cases[] = {
        {37, 29, {}, 1 << 20},                 // one band
        {37, 29, {}, 37 * 32 * 5},             // bands of three rows: the ring wraps many times
        {37, 29, {}, 37 * 32 * 9},             // bands of seven rows
        {40, 23, {5, 3, 31, 20}, 40 * 32 * 6}, // a rectangle inside
        {2, 9, {}, 1 << 20},                   // narrower than the kernel
        {19, 1, {}, 1 << 20},                  // one row: every vertical tap reads it
        {1, 6, {}, 1 << 20},
    };
    SmallStreamBudget small(1024, 4096);
    for (int type : test::computingTypes)
        for (const Case& c : cases) {
            const BlurRect r = c.rect.x1 ? c.rect : BlurRect{0, 0, c.width, c.height};
            tbaseImageData source(c.width, c.height, type);
            fillRandom(source, unsigned(type) * 7 + unsigned(c.width + c.ringBytes), 0.3);
            auto serial = toStream(source);
            ASSERT_TRUE(binomialBlurSerial(*serial, r));
            const auto serialPixels = fromStream(*serial);
            SCOPED_TRACE(testing::Message()
                         << typeName(type) << " " << c.width << "x" << c.height << " ring " << c.ringBytes);
            expectReference(source, *serialPixels, r);
            for (int workers : {1, 2, 7}) {
                ThreadPool pool;
                pool.start(workers, 0);
                auto parallel = toStream(source);
                ASSERT_TRUE(binomialBlurParallel(*parallel, r, pool, c.ringBytes));
                pool.stop();
                EXPECT_FALSE(parallel->ioError.load());
                EXPECT_TRUE(samePixels(*fromStream(*parallel), *serialPixels)) << workers << " workers";
            }
        }
}

// The figures of a lone opaque pixel: its colour kept, opacity 36/256 at its place and 24/256
// beside it (across the left edge too), nothing where no tap is present; a flat opaque image
// comes out unchanged.
TEST(BinomialBlur, LonePixelAndFlatImage)
{
    tbaseImageData lone(9, 7, PixelType::Rgba8);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) lone.rowAs<PixelRgba8>(y)[x] = {0, 0, 0, 255};
    lone.rowAs<PixelRgba8>(3)[0] = {10, 20, 200, 0};
    auto image = toStream(lone);
    ASSERT_TRUE(binomialBlurSerial(*image, {0, 0, 9, 7}));
    const auto out = fromStream(*image);
    const PixelRgba8 centre = out->rowAs<PixelRgba8>(3)[0];
    EXPECT_EQ(centre.b, 10);
    EXPECT_EQ(centre.g, 20);
    EXPECT_EQ(centre.r, 200);
    EXPECT_EQ(centre.a, 219);
    EXPECT_EQ(out->rowAs<PixelRgba8>(3)[1].a, 231);
    EXPECT_EQ(out->rowAs<PixelRgba8>(3)[8].a, 231); // the wrapped neighbour
    const PixelRgba8 far = out->rowAs<PixelRgba8>(0)[4];
    EXPECT_EQ(far.a, 255);
    EXPECT_EQ(far.r, 0);

    tbaseImageData flat(12, 5, PixelType::Rgba16);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 12; ++x) flat.rowAs<PixelRgba16>(y)[x] = {1000, 20000, 65000, 0};
    auto flatStream = toStream(flat);
    ASSERT_TRUE(binomialBlurParallel(*flatStream, {0, 0, 12, 5}));
    EXPECT_TRUE(samePixels(*fromStream(*flatStream), flat));
}

TEST(BinomialBlur, OtherPixelTypesAreLeftAlone)
{
    tbaseImageData grey(8, 8, PixelType::Gray8);
    auto image = toStream(grey);
    EXPECT_FALSE(binomialBlurSerial(*image, {0, 0, 8, 8}));
    EXPECT_FALSE(binomialBlurParallel(*image, {0, 0, 8, 8}));
}

} // namespace
