/*
 * Checks how a bit mask and the transparency of an image turn into each other, and how blend
 * weights are written into the fourth channel. Two weightings are covered: one falls off from the
 * image centre and applies when the mask object holds no bits, the other grows with the distance
 * to the nearest empty pixel or border. Helper functions hide that integer layouts store
 * transparency and the others opacity, and a table runs the same checks over several layouts. The
 * distance tests use brute-force searches as their reference.
 */
#include "engine/image/ImageMask.h"
#include "engine/image/DistanceTransform.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace norv;

// The fourth channel of pixel (x, y) as a float: transparency of integer layouts, opacity of the
// others.
float alphaAt(const tbaseImageData& image, int x, int y)
{
    // The float layout is the default branch, so a Gray8 image must not be passed in. Integer
    // values up to 65535 fit a float exactly.
    switch (image.pixelType()) {
    case PixelType::Rgba8:
        return image.rowAs<PixelRgba8>(y)[x].a;
    case PixelType::Rgba16:
        return image.rowAs<PixelRgba16>(y)[x].a;
    case PixelType::Rgba16Signed:
        return image.rowAs<PixelRgba16Signed>(y)[x].a;
    case PixelType::RgbaHalf:
        return halfToFloat(image.rowAs<PixelRgbaHalf>(y)[x].a);
    default:
        return image.rowAs<PixelRgbaFloat>(y)[x].a;
    }
}

// Sets every pixel's fourth channel to opaque (empty = false) or empty.
void setAlpha(tbaseImageData& image, int x, int y, bool empty)
{
    switch (image.pixelType()) {
    case PixelType::Rgba8:
        image.rowAs<PixelRgba8>(y)[x] = {1, 2, 3, std::uint8_t(empty ? 255 : 0)};
        break;
    case PixelType::Rgba16:
        // The high byte of 65280 is already 255, which counts as empty, though a mask writes
        // 65535.
        image.rowAs<PixelRgba16>(y)[x] = {1, 2, 3, std::uint16_t(empty ? 65280 : 0)};
        break;
    case PixelType::Rgba16Signed:
        image.rowAs<PixelRgba16Signed>(y)[x] = {1, 2, 3, std::uint16_t(empty ? 65535 : 0)};
        break;
    case PixelType::RgbaHalf:
        // 0x8000 is negative zero, which has to count as empty just like 0; 0x3C00 is 1.
        image.rowAs<PixelRgbaHalf>(y)[x] = {0, 0, 0, std::uint16_t(empty ? 0x8000 : 0x3C00)};
        break;
    default:
        image.rowAs<PixelRgbaFloat>(y)[x] = {0, 0, 0, empty ? 0.0f : 1.0f};
    }
}

void fillAlpha(tbaseImageData& image, bool empty)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) setAlpha(image, x, y, empty);
}

// What a pixel layout holds for empty, opaque and weakest weight. The weakest weight stops short
// of empty, so a weighted pixel still counts as part of the image: 254 against 255, or 65279 (high
// byte 254) against 65280.
struct LayoutCase
{
    int pixelType;
    float emptyValue;  // what a mask writes for a masked pixel
    float opaqueValue; // and for the others
    float weightFloor; // the value at the weakest weight
};
const LayoutCase layouts[] = {
    {PixelType::Rgba8, 255, 0, 254},
    {PixelType::Rgba16, 65535, 0, 65279},
    {PixelType::Rgba16Signed, 65535, 0, 65279},
    {PixelType::RgbaHalf, 0.0f, 1.0f, 1.0f / 512},
    {PixelType::RgbaFloat, 0.0f, 1.0f, 1.0f / 32768},
};

TEST(ImageMask, CentreWeightFallsFromCentreToLeftAndTopBorder)
{
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.pixelType);
        tbaseImageData image(200, 100, c.pixelType);
        fillAlpha(image, true); // the previous alpha does not matter
        // This object holds no bit mask, so the weighting from the centre is used.
        ImageMask().applyBlendWeights(image);
        // Offsets are taken from half the size, so x 100 of 200 and y 50 of 100 give offset 0 and
        // full weight, while x 0 gives offset -1 and weight 0, raised to the floor.
        EXPECT_EQ(alphaAt(image, 100, 50), c.opaqueValue);
        EXPECT_EQ(alphaAt(image, 0, 50), c.weightFloor);
        EXPECT_EQ(alphaAt(image, 100, 0), c.weightFloor);
        // Integer indices without a half-pixel offset: the right border is not quite the weakest.
        EXPECT_NE(alphaAt(image, 199, 50), c.weightFloor);
    }
    // (50, 25): dx = -0.5, dy = -0.5, w = 1 - 0.75 * 0.75 = 0.4375; 254 w = 111.125.
    tbaseImageData image(200, 100, PixelType::Rgba8);
    weightAlphaFromCentre(image);
    EXPECT_EQ(alphaAt(image, 50, 25), 111);

    tbaseImageData gray(4, 4, PixelType::Gray8);
    std::fill_n(gray.rowPointer(0), 4, 77);
    weightAlphaFromCentre(gray);
    EXPECT_EQ(gray.rowPointer(0)[0], 77);
}

TEST(ImageMask, MaskScalesToTheImageByNearestNeighbour)
{
    auto bits = std::make_unique<BitMask>(4, 3);
    bits->setBit(0, 0);
    bits->setBit(3, 1);
    bits->setBit(1, 2);
    ImageMask mask;
    mask.setBitMask(std::move(bits));
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.pixelType);
        tbaseImageData image(8, 6, c.pixelType);
        fillAlpha(image, false);
        mask.applyToAlpha(image);
        // A 4 x 3 mask on 8 x 6 pixels makes a bit cover 2 x 2 of them: bit (3, 1) empties x 6 and
        // 7 in rows 2 and 3.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(alphaAt(image, x, y),
                          mask.bitMask()->bit(x / 2, y / 2) ? c.emptyValue : c.opaqueValue)
                    << x << "," << y;
    }
    tbaseImageData gray(8, 6, PixelType::Gray8);
    std::fill_n(gray.rowPointer(0), 8, 9);
    mask.applyToAlpha(gray);
    EXPECT_EQ(gray.rowPointer(0)[0], 9);
}

TEST(ImageMask, CopyAndMoveAreSafeOnThemselves)
{
    ImageMask a;
    auto bits = std::make_unique<BitMask>(10, 2);
    bits->setBit(9, 1);
    a.setBitMask(std::move(bits));

    a = *&a;
    ASSERT_NE(a.bitMask(), nullptr);
    EXPECT_TRUE(a.bitMask()->bit(9, 1));
    // Moving onto itself must not release or empty the mask.
    a.moveTo(a);
    ASSERT_NE(a.bitMask(), nullptr);
    EXPECT_TRUE(a.bitMask()->bit(9, 1));

    ImageMask b(a);
    // Different addresses show a deep copy. Ten bits need two bytes a row, and bit 8 lies next to
    // bit 9 in the second byte, so a shifted copy would be noticed.
    EXPECT_NE(b.bitMask(), a.bitMask());
    EXPECT_EQ(b.bitMask()->bytesPerRow, 2);
    EXPECT_TRUE(b.bitMask()->bit(9, 1));
    EXPECT_FALSE(b.bitMask()->bit(8, 1));

    ImageMask c;
    c.setBitMask(std::make_unique<BitMask>(1, 1));
    // c already holds a mask, which the moved one replaces; a is left without one.
    a.moveTo(c);
    EXPECT_EQ(a.bitMask(), nullptr);
    EXPECT_TRUE(c.bitMask()->bit(9, 1));
    c = ImageMask();
    EXPECT_EQ(c.bitMask(), nullptr);
}

TEST(ImageMask, TransparencyMaskMarksEmptyPixels)
{
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.pixelType);
        tbaseImageData image(9, 3, c.pixelType);
        fillAlpha(image, false);
        // An image without empty pixels gives null instead of a mask with no bits set, so callers
        // must be ready for null.
        EXPECT_EQ(createTransparencyMask(image), nullptr);
        setAlpha(image, 8, 2, true);
        setAlpha(image, 0, 1, true);
        const auto mask = createTransparencyMask(image);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->width, 9);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x) EXPECT_EQ(mask->bit(x, y), (x == 8 && y == 2) || (x == 0 && y == 1));
    }
    // Half opacities that count as empty: zero, negative zero, negative, infinity, NaN.
    tbaseImageData half(6, 1, PixelType::RgbaHalf);
    const std::uint16_t opacities[6] = {0x0000, 0x8000, 0xBC00, 0x7C00, 0x7E00, 0x0001};
    for (int x = 0; x < 6; ++x) half.rowAs<PixelRgbaHalf>(0)[x].a = opacities[x];
    const auto mask = createTransparencyMask(half);
    ASSERT_NE(mask, nullptr);
    // The leftmost pixel is the highest bit. 0xF8 is 11111000: the first five opacities are empty,
    // while 0x0001, the smallest positive half, is visible.
    EXPECT_EQ(mask->data[0], 0xF8);

    tbaseImageData gray(2, 2, PixelType::Gray8);
    EXPECT_EQ(createTransparencyMask(gray), nullptr);
}

TEST(DistanceTransform, MatchesTheLowerEnvelopeByBruteForce)
{
    std::mt19937 random(7);
    std::vector<float> f(40), d(40), z(41);
    std::vector<int> v(40);
    // f goes in and d comes out. The arrays are reused for every round, so a run must not depend
    // on what an earlier one left in them.
    const DistanceBuffers buffers{f.data(), d.data(), v.data(), z.data()};
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + int(random() % 40);
        for (int i = 0; i < n; ++i) // small integers, some huge "no target" samples
            f[i] = random() % 4 == 0 ? 1e32f : float(random() % 50);
        float minimum = 5.0f, maximum = 5.0f; // only ever widened
        squaredDistance1D(n, buffers, minimum, maximum);
        float expectedMin = 5.0f, expectedMax = 5.0f;
        for (int q = 0; q < n; ++q) {
            float best = std::numeric_limits<float>::max();
            // The lower envelope by definition: the smallest (q - p)^2 + f[p]. Exact equality can
            // be demanded below, since the small sums are whole numbers that a float holds exactly
            // and 1e32 absorbs the squares without change.
            for (int p = 0; p < n; ++p) best = std::min(best, float((q - p) * (q - p)) + f[p]);
            ASSERT_EQ(d[q], best) << "n " << n << " q " << q;
            expectedMin = std::min(expectedMin, best);
            expectedMax = std::max(expectedMax, best);
        }
        EXPECT_EQ(minimum, expectedMin);
        EXPECT_EQ(maximum, expectedMax);
    }
}

// Squared distance from pixel (x, y) to the nearest empty pixel or to the frame just outside.
std::vector<int> bruteForceSquaredDistances(const std::vector<bool>& empty, int w, int h)
{
    std::vector<int> result(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The frame counts as empty at index -1 and at w or h, so a corner is 1 away and the
            // centre of a 3 x 3 image is 2 away.
            int best = std::min({(x + 1) * (x + 1), (w - x) * (w - x), (y + 1) * (y + 1), (h - y) * (h - y)});
            for (int ey = 0; ey < h; ++ey)
                for (int ex = 0; ex < w; ++ex)
                    if (empty[std::size_t(ey) * w + ex])
                        best = std::min(best, (x - ex) * (x - ex) + (y - ey) * (y - ey));
            result[std::size_t(y) * w + x] = best;
        }
    return result;
}

TEST(ImageMask, DistanceFeatheringMatchesExactDistances)
{
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + int(random() % 17), h = 1 + int(random() % 17);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << w << " x " << h);
        std::vector<bool> empty(std::size_t(w) * h);
        for (std::size_t i = 0; i < empty.size(); ++i)
            empty[i] = random() % 10 < unsigned(round % 5); // from none to 40% empty
        const std::vector<int> d2 = bruteForceSquaredDistances(empty, w, h);

        const float maxDist = std::sqrt(float(*std::max_element(d2.begin(), d2.end())));
        const float halfDiag = float(std::sqrt(double(w * w + h * h)) / 2);
        // The range is the farthest distance found, unless that exceeds 0.66 of the half diagonal.
        // For 3 x 3 opaque pixels it is 2 against 1.40, so the half diagonal 2.1213 is used.
        const float range = maxDist > 0.66 * halfDiag ? halfDiag : maxDist;

        tbaseImageData u8(w, h, PixelType::Rgba8);
        tbaseImageData f32(w, h, PixelType::RgbaFloat);
        for (tbaseImageData* image : {&u8, &f32})
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) setAlpha(*image, x, y, empty[std::size_t(y) * w + x]);
        featherAlphaByDistance(u8);
        featherAlphaByDistance(f32);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * w + x;
                // Empty pixels are dealt with before the division below: in a wholly empty image
                // the range is 0.
                if (empty[i]) {
                    EXPECT_EQ(alphaAt(u8, x, y), 255);
                    EXPECT_EQ(alphaAt(f32, x, y), 0.0f);
                    continue;
                }
                const double m = std::sqrt(double(d2[i])) / range;
                // The cap at 1 matters for an image of one opaque pixel, where distance 1 over the
                // range 0.7071 is 1.41. The floor keeps the weakest weight above empty.
                EXPECT_NEAR(alphaAt(f32, x, y), std::max(std::min(m, 1.0), 1.0 / 32768), 1e-6);
                // The same ratio turned into transparency, computed in float and cut to a whole
                // number, so that equality can be demanded.
                EXPECT_EQ(alphaAt(u8, x, y),
                          std::uint8_t(
                              std::clamp(254.0f * (1.0f - std::sqrt(float(d2[i])) / range), 0.0f, 254.0f)));
            }
    }
}

TEST(ImageMask, DistanceFeatheringOfSmallCases)
{
    // 3 x 3 opaque: border distance 1, centre 2; the range is the half diagonal 2.1213.
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.pixelType);
        tbaseImageData image(3, 3, c.pixelType);
        fillAlpha(image, false);
        featherAlphaByDistance(image);
        const bool integer = c.opaqueValue == 0;
        const float centre =
            integer ? std::floor(c.weightFloor * (1.0f - 2.0f / std::sqrt(4.5f))) : 2.0f / std::sqrt(4.5f);
        EXPECT_NEAR(alphaAt(image, 1, 1), centre, integer ? 0.0 : 1e-3);
    }
    tbaseImageData image(3, 3, PixelType::Rgba8);
    fillAlpha(image, false);
    featherAlphaByDistance(image);
    // 254 * (1 - 2 / 2.1213) = 14.5, and for the corner below 254 * (1 - 1 / 2.1213) = 134.3; both
    // are truncated.
    EXPECT_EQ(alphaAt(image, 1, 1), 14);
    EXPECT_EQ(alphaAt(image, 0, 0), 134);

    // Nothing but empty pixels: unchanged, including an infinite half opacity (empty too).
    tbaseImageData half(4, 2, PixelType::RgbaHalf);
    fillAlpha(half, true);
    half.rowAs<PixelRgbaHalf>(1)[3].a = 0x7C00;
    featherAlphaByDistance(half);
    EXPECT_EQ(half.rowAs<PixelRgbaHalf>(1)[3].a, 0x7C00);
    EXPECT_EQ(half.rowAs<PixelRgbaHalf>(0)[0].a, 0x8000);
}

TEST(ImageMask, BlendWeightsWithMaskFeatherFromTheMaskedPixels)
{
    auto bits = std::make_unique<BitMask>(7, 7);
    bits->setBit(3, 3);
    ImageMask mask;
    mask.setBitMask(std::move(bits));
    tbaseImageData image(7, 7, PixelType::Rgba8);
    fillAlpha(image, true); // the mask decides emptiness, not the old alpha
    mask.applyBlendWeights(image);
    // Farthest distance 2 (below 0.66 of the half diagonal 4.95), so the range is 2.
    EXPECT_EQ(alphaAt(image, 3, 3), 255);
    EXPECT_EQ(alphaAt(image, 2, 3), 127); // next to the masked pixel
    EXPECT_EQ(alphaAt(image, 0, 0), 127); // next to the border
    EXPECT_EQ(alphaAt(image, 2, 2), 74);  // sqrt 2 from the masked pixel: 254 (1 - 0.7071)
    EXPECT_EQ(alphaAt(image, 1, 1), 0);   // at the full range
}

// The dialog's strokes read and write one rectangle of a large image; what they touch must be
// what the whole-image rules give there, and nothing outside it may change.
TEST(ImageMask, TransparencyOfARectangleFollowsTheWholeImageRules)
{
    const MaskRect rect{-2, 1, 7, 9}; // runs past the left and bottom borders
    // MaskRect holds left, top, width and height: x runs from -2 up to but excluding -2 + 7 = 5, y
    // from 1 up to 10, and both are cut to the image.
    auto inside = [&](int x, int y) { return x >= 0 && x < 5 && y >= 1 && y < 5; };
    for (const LayoutCase& c : layouts) {
        SCOPED_TRACE(c.pixelType);
        tbaseImageData image(11, 5, c.pixelType);
        std::mt19937 random(7);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) setAlpha(image, x, y, random() & 1);
        const auto whole = createTransparencyMask(image);
        ASSERT_NE(whole, nullptr);
        BitMask read(11, 5);
        // Rows 0 and 4 start out set. Row 0 lies outside the rectangle and must keep its bits; in
        // row 4 the part inside must be overwritten, which clears bits where the image is not
        // empty.
        for (int x = 0; x < 11; ++x) read.setBit(x, 0), read.setBit(x, 4);
        readTransparency(image, read, rect);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x)
                EXPECT_EQ(read.bit(x, y), inside(x, y) ? whole->bit(x, y) : y == 0 || y == 4) << x << "," << y;

        BitMask stripes(11, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; x += 2) stripes.setBit(x, y);
        const tbaseImageData original(image);
        tbaseImageData cleared(image);
        writeTransparency(&stripes, image, rect);
        writeTransparency(nullptr, cleared, {6, 0, 5, 5}); // no mask: opaque
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                // Inside the rectangle the even columns, set in stripes, become empty and the odd
                // ones opaque whatever they held; outside, the random value stays.
                EXPECT_EQ(alphaAt(image, x, y), !inside(x, y) ? alphaAt(original, x, y)
                                                : x % 2 == 0   ? c.emptyValue
                                                               : c.opaqueValue);
                EXPECT_EQ(alphaAt(cleared, x, y), x >= 6 ? c.opaqueValue : alphaAt(original, x, y));
            }
    }
}

} // namespace
