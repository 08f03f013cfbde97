/*
 * Tests the reduction of images by area averaging against two independent models. The first is a
 * double-precision box filter: decodeReference() reads a source pixel, averageReference() averages
 * it, encodeReference() brings the mean to the destination type, and expectMatchesReference()
 * compares within a tolerance. The second, referenceIntegerReduction(), repeats the
 * single-precision arithmetic in the same order and must match to the bit. Other tests cover
 * hand-computed means, refusals, independence from the number of workers, and rows fed one at a
 * time. Tests that install a thread pool take it out again before the pool stops.
 */
#include "engine/imageops/AreaAverage.h"

#include "engine/image/PixelConverter.h"
#include "engine/imageops/ImageOperationPool.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace norv;
using norv::test::fillRandom;
using norv::test::samePixels;
using norv::test::typeName;

using Working = std::array<double, 4>; // B, G, R, opacity

bool isRealType(int t)
{
    return t == PixelType::RgbaHalf || t == PixelType::RgbaFloat;
}

// The source pixel as the averaging sees it, written from the definitions of the pixel records.
Working decodeReference(const tbaseImageData& image, int x, int y, int destinationType)
{
    const int t = image.pixelType();
    // Signed 16-bit colours are rescaled only when the type changes. Within their own type they
    // are averaged as raw values, and encodeReference() leaves out the matching halving.
    const bool crossing = t != destinationType;
    PixelRgbaFloat f{};
    if (t == PixelType::Rgba8) {
        const PixelRgba8 p = image.rowAs<PixelRgba8>(y)[x];
        // For a real destination the averaging takes place on the converter's floats; for an
        // integer destination it takes place on the stored values scaled to 0..1.
        if (isRealType(destinationType)) {
            defaultPixelConverter.rgba8ToFloat(p, f);
            return {f.b, f.g, f.r, f.a};
        }
        // Integer records store transparency, so it is turned round: 0 gives opacity 1, 100 gives
        // 155 / 255, and 255 gives exactly 0, the mark of an empty pixel.
        return {p.b / 255.0, p.g / 255.0, p.r / 255.0, p.a == 255 ? 0.0 : (255 - p.a) / 255.0};
    }
    if (t == PixelType::Rgba16 || t == PixelType::Rgba16Signed) {
        PixelRgba16 p = image.rowAs<PixelRgba16>(y)[x];
        if (t == PixelType::Rgba16Signed && crossing) {
            const PixelRgba16Signed s = image.rowAs<PixelRgba16Signed>(y)[x];
            if (isRealType(destinationType)) {
                defaultPixelConverter.rgba16SignedToFloat(s, f);
                return {f.b, f.g, f.r, f.a};
            }
            rgba16SignedToRgba16(s, p);
        } else if (isRealType(destinationType)) {
            defaultPixelConverter.rgba16ToFloat(p, f);
            return {f.b, f.g, f.r, f.a};
        }
        // 16-bit transparency ends at 65280, not at 65535: values from 65280 up are empty, and
        // below that opacity falls linearly, so 32640 gives 0.5.
        return {p.b / 65535.0, p.g / 65535.0, p.r / 65535.0, p.a >= 65280 ? 0.0 : (65280 - p.a) / 65280.0};
    }
    if (t == PixelType::RgbaHalf)
        rgbaHalfToFloat(image.rowAs<PixelRgbaHalf>(y)[x], f);
    else
        f = image.rowAs<PixelRgbaFloat>(y)[x];
    return {f.b, f.g, f.r, f.a};
}

// Overlap of [a, a + 1) with [lo, hi).
double overlap(int a, double lo, double hi)
{
    // For 37 columns reduced to 10, destination column 1 covers [3.7, 7.4): source column 3 counts
    // 0.3, columns 4 to 6 count 1 each, and column 7 counts 0.4, together 3.7. Pixels outside the
    // interval give 0 and not a negative length.
    return std::max(0.0, std::min(a + 1.0, hi) - std::max(double(a), lo));
}

// The mean in working form with two flags. For an empty pixel the value stays zero, which the
// encoding turns into zero colour and no opacity. nearThreshold marks means whose emptiness hangs
// on rounding.
struct ReferencePixel
{
    Working value{};
    bool empty = true;
    bool nearThreshold = false;
};

// Box filter in double precision: fractional coverage, empty pixels left out, the half-area rule.
ReferencePixel averageReference(const tbaseImageData& src, int X, int Y, int dstW, int dstH, int dstType)
{
    const double sx = double(src.width()) / dstW;
    const double sy = double(src.height()) / dstH;
    Working sum{};
    double weight = 0.0;
    // The range runs from the floor of the footprint's start to the ceiling of its end, cut to the
    // image, so partly covered rows and columns are visited. Rounding may add one with no overlap,
    // which the test for a zero weight drops.
    for (int i = int(Y * sy); i < std::min(src.height(), int(std::ceil((Y + 1) * sy))); ++i)
        for (int m = int(X * sx); m < std::min(src.width(), int(std::ceil((X + 1) * sx))); ++m) {
            const double w = overlap(m, X * sx, (X + 1) * sx) * overlap(i, Y * sy, (Y + 1) * sy);
            const Working p = decodeReference(src, m, i, dstType);
            // Only an opacity of zero or NaN leaves a pixel out; a negative one counts with its
            // full weight.
            if (w == 0.0 || p[3] == 0.0 || std::isnan(p[3])) continue;
            // Colours are weighted by covered area and not by opacity, and opacity is averaged in
            // the same way.
            for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
            weight += w;
        }
    ReferencePixel r;
    // Half the footprint's area. The comparison below is strict: with a factor of 2 by 2 the
    // threshold is 2, so two filled pixels of four still give an empty result and three give a
    // mean.
    const double threshold = 0.5 * sx * sy;
    // Here the tested code, which sums in float, may fall on the other side of the threshold than
    // these doubles, so the caller skips such pixels.
    r.nearThreshold = std::abs(weight - threshold) < 1e-4 * threshold;
    r.empty = !(weight > threshold);
    if (!r.empty)
        for (int c = 0; c < 4; ++c) r.value[c] = sum[c] / weight;
    return r;
}

// Destination pixel (x, y) back into the working form, for comparison.
Working readDestination(const tbaseImageData& image, int x, int y)
{
    switch (image.pixelType()) {
    case PixelType::Rgba8: {
        const PixelRgba8 p = image.rowAs<PixelRgba8>(y)[x];
        return {double(p.b), double(p.g), double(p.r), double(p.a)};
    }
    case PixelType::Rgba16: {
        const PixelRgba16 p = image.rowAs<PixelRgba16>(y)[x];
        return {double(p.b), double(p.g), double(p.r), double(p.a)};
    }
    case PixelType::Rgba16Signed: {
        const PixelRgba16Signed p = image.rowAs<PixelRgba16Signed>(y)[x];
        return {double(p.b), double(p.g), double(p.r), double(p.a)};
    }
    case PixelType::RgbaHalf: {
        PixelRgbaFloat f;
        rgbaHalfToFloat(image.rowAs<PixelRgbaHalf>(y)[x], f);
        return {f.b, f.g, f.r, f.a};
    }
    default: {
        const PixelRgbaFloat f = image.rowAs<PixelRgbaFloat>(y)[x];
        return {f.b, f.g, f.r, f.a};
    }
    }
}

// The reference result encoded into the destination type, in the same units readDestination gives.
Working encodeReference(const ReferencePixel& r, int srcType, int dstType)
{
    const Working& v = r.value;
    const bool realSource = isRealType(srcType);
    // Clamps and then rounds half up: 0.5 at scale 255 is 127.5 and gives 128.
    auto clampScale = [](double c, double scale) { return std::floor(std::clamp(c, 0.0, 1.0) * scale + 0.5); };
    if (dstType == PixelType::Rgba8 || dstType == PixelType::Rgba16 || dstType == PixelType::Rgba16Signed) {
        Working out;
        if (realSource) {
            // A mean of real pixels goes back through the converter, the counterpart of the
            // decoding that real destinations use; a mean of integer pixels needs scaling alone.
            const PixelRgbaFloat f{float(v[0]), float(v[1]), float(v[2]), float(v[3])};
            if (dstType == PixelType::Rgba8) {
                PixelRgba8 p;
                defaultPixelConverter.floatToRgba8(f, p);
                out = {double(p.b), double(p.g), double(p.r), double(p.a)};
            } else {
                // A signed destination takes this path as well: it is encoded as unsigned 16-bit
                // first and halved at the end.
                PixelRgba16 p;
                defaultPixelConverter.floatToRgba16(f, p);
                out = {double(p.b), double(p.g), double(p.r), double(p.a)};
            }
        } else if (dstType == PixelType::Rgba8) {
            out = {clampScale(v[0], 255), clampScale(v[1], 255), clampScale(v[2], 255),
                   double(transparency8FromOpacity(float(v[3])))};
        } else {
            out = {clampScale(v[0], 65535), clampScale(v[1], 65535), clampScale(v[2], 65535),
                   double(transparency16FromOpacity(float(v[3])))};
        }
        // The colours of the signed type end at 32767, so 65535 becomes 32767. Transparency,
        // channel 3, has the same range in both 16-bit types and is left alone.
        if (dstType == PixelType::Rgba16Signed && srcType != dstType)
            for (int c = 0; c < 3; ++c) out[c] = std::floor(out[c] / 2);
        return out;
    }
    return v;
}

// Compares pixel by pixel. The tolerance depends on both types, since each pair loses precision at
// a different place.
void expectMatchesReference(const tbaseImageData& src, const tbaseImageData& dst)
{
    int compared = 0;
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x) {
            const ReferencePixel r = averageReference(src, x, y, dst.width(), dst.height(), dst.pixelType());
            if (r.nearThreshold) continue;
            const Working want = encodeReference(r, src.pixelType(), dst.pixelType());
            const Working got = readDestination(dst, x, y);
            for (int c = 0; c < 4; ++c) {
                double tolerance;
                if (!isRealType(dst.pixelType()) && isRealType(src.pixelType()) && dst.pixelType() != PixelType::Rgba8)
                    tolerance = 100.0; // the converter encodes through truncated halves: one half step
                else if (!isRealType(dst.pixelType()))
                    tolerance = 1.0; // float sums against double: one step at a rounding edge
                else if (dst.pixelType() == PixelType::RgbaHalf)
                    tolerance = 2e-3 * std::max(1.0, std::abs(want[c])); // truncation to 11 bits
                else
                    tolerance = 2e-5 * std::max(1.0, std::abs(want[c]));
                ASSERT_NEAR(got[c], want[c], tolerance) << "pixel " << x << "," << y << " channel " << c;
            }
            ++compared;
        }
    // Skipped pixels must stay a minority. Without this floor a source whose footprints sit mostly
    // on the threshold would pass with hardly a comparison made.
    EXPECT_GE(compared, dst.width() * dst.height() * 3 / 4);
}

TEST(AreaAverage, MatchesADoublePrecisionBoxFilterForEveryTypePair)
{
    struct Size
    {
        int sw, sh, dw, dh;
    };
    // Integer and fractional factors, one that keeps a side, and a destination wide enough for
    // several strips.
    const Size sizes[] = {{37, 23, 10, 7}, {20, 12, 10, 6}, {101, 5, 40, 5}, {700, 9, 300, 4}};
    unsigned seed = 1;
    for (int srcType : test::computingTypes)
        for (int dstType : test::computingTypes)
            for (const Size& s : sizes) {
                SCOPED_TRACE(testing::Message() << typeName(srcType) << " to " << typeName(dstType) << ", " << s.sw
                                                << "x" << s.sh << " to " << s.dw << "x" << s.dh);
                tbaseImageData src(s.sw, s.sh, srcType);
                // A new seed for each combination gives different pixels, and counting it up from
                // 1 makes a failure repeatable.
                fillRandom(src, seed++);
                tbaseImageData dst(s.dw, s.dh, dstType);
                ASSERT_TRUE(areaAverageImages(src, dst, &defaultPixelConverter, nullptr, {}));
                expectMatchesReference(src, dst);
            }
}

TEST(AreaAverage, HandComputedReductions)
{
    // Two empty pixels of four reach only half the footprint: empty. One empty pixel: the mean
    // of the other three, opacity included.
    tbaseImageData block(4, 2, PixelType::Rgba8);
    // The colour 9 shows whether empty pixels are left out: counted in, they would raise the blue
    // mean of the left block from 30 to 19.5 or lower it on the right from 30 to 24.75.
    const PixelRgba8 e{9, 9, 9, 255};
    const PixelRgba8 row0[4] = {{10, 20, 30, 0}, e, {0, 0, 0, 0}, {30, 60, 90, 0}};
    const PixelRgba8 row1[4] = {e, {50, 60, 70, 0}, e, {60, 0, 3, 100}};
    std::copy(row0, row0 + 4, block.rowAs<PixelRgba8>(0));
    std::copy(row1, row1 + 4, block.rowAs<PixelRgba8>(1));
    tbaseImageData half(2, 1, PixelType::Rgba8);
    // The left block has a weight of 2 against a threshold of 2 and so becomes empty, with its
    // colour cleared; the right block has a weight of 3.
    ASSERT_TRUE(downscaleAreaAverage(block, half, {}));
    const PixelRgba8 empty = half.rowAs<PixelRgba8>(0)[0];
    EXPECT_EQ(empty.a, 255);
    EXPECT_EQ(empty.b, 0);
    const PixelRgba8 mean = half.rowAs<PixelRgba8>(0)[1];
    EXPECT_EQ(mean.b, 30); // (0 + 30 + 60) / 3
    EXPECT_EQ(mean.g, 20);
    EXPECT_EQ(mean.r, 31); // 93 / 3
    // Opacities 1, 1, 155/255: mean 0.8692810, transparency (1 - a) * 254 rounded.
    EXPECT_EQ(mean.a, 33);

    // Transparencies 0, 128, 128, 128: opacity 0.6235294, transparency 96.
    tbaseImageData faint(2, 2, PixelType::Rgba8);
    // 128 is an opacity of 127 / 255 = 0.498, so the mean is (1 + 3 * 0.498039) / 4. The
    // transparency is 0.3764706 * 254 = 95.6, which rounds to 96.
    faint.rowAs<PixelRgba8>(0)[0] = {0, 0, 0, 0};
    faint.rowAs<PixelRgba8>(0)[1] = faint.rowAs<PixelRgba8>(1)[0] = faint.rowAs<PixelRgba8>(1)[1] = {0, 0, 0, 128};
    tbaseImageData one(1, 1, PixelType::RgbaFloat);
    ASSERT_TRUE(areaAverageImages(faint, one, &defaultPixelConverter, nullptr, {}));
    EXPECT_NEAR(one.rowAs<PixelRgbaFloat>(0)[0].a, 0.6235294, 1e-6);
    tbaseImageData one8(1, 1, PixelType::Rgba8);
    ASSERT_TRUE(downscaleAreaAverage(faint, one8, {}));
    EXPECT_EQ(one8.rowAs<PixelRgba8>(0)[0].a, 96);

    // Five columns into two: 1, 1, 0.5 | 0.5, 1, 1.
    tbaseImageData five(5, 1, PixelType::RgbaFloat);
    const float values[5] = {1, 2, 4, 8, 16};
    for (int x = 0; x < 5; ++x) five.rowAs<PixelRgbaFloat>(0)[x] = {values[x], 0, 0, 1};
    tbaseImageData two(2, 1, PixelType::RgbaFloat);
    ASSERT_TRUE(areaAverageImages(five, two, nullptr, nullptr, {}));
    // The middle column, 4, is shared half and half: (1 + 2 + 2) / 2.5 = 2 on the left and (2 + 8
    // + 16) / 2.5 = 10.4 on the right.
    EXPECT_FLOAT_EQ(two.rowAs<PixelRgbaFloat>(0)[0].b, (1 + 2 + 2) / 2.5f);
    EXPECT_FLOAT_EQ(two.rowAs<PixelRgbaFloat>(0)[1].b, (2 + 8 + 16) / 2.5f);

    // A negative opacity is not empty: it counts with its full weight.
    tbaseImageData odd(2, 1, PixelType::RgbaFloat);
    odd.rowAs<PixelRgbaFloat>(0)[0] = {1, 1, 1, -0.5f};
    odd.rowAs<PixelRgbaFloat>(0)[1] = {3, 3, 3, 1};
    // one still holds the earlier result and is overwritten. The means are (1 + 3) / 2 = 2 for the
    // colour and (-0.5 + 1) / 2 = 0.25 for the opacity.
    ASSERT_TRUE(areaAverageImages(odd, one, nullptr, nullptr, {}));
    EXPECT_FLOAT_EQ(one.rowAs<PixelRgbaFloat>(0)[0].b, 2.0f);
    EXPECT_FLOAT_EQ(one.rowAs<PixelRgbaFloat>(0)[0].a, 0.25f);
}

TEST(AreaAverage, UniformAreasKeepTheirValueAcrossTypes)
{
    struct Case
    {
        const char* name;
        int srcType, dstType;
        std::uint16_t in; // colour of every source pixel
        std::uint16_t out;
    };
    // 128 widens to 128 * 257 = 32896. Signed white doubles to 65534, one short of the unsigned
    // maximum, and on the way back 65535 is halved and cut to 32767.
    const Case cases[] = {
        {"8-bit white to 16-bit", PixelType::Rgba8, PixelType::Rgba16, 255, 65535},
        {"8-bit 128 to 16-bit", PixelType::Rgba8, PixelType::Rgba16, 128, 32896},
        {"16-bit white to 8-bit", PixelType::Rgba16, PixelType::Rgba8, 65535, 255},
        // The 0..32767 colour range of 8192 is kept at a change of type: white stays white.
        {"8192 white to 16-bit", PixelType::Rgba16Signed, PixelType::Rgba16, 32767, 65534},
        {"8192 white to 8-bit", PixelType::Rgba16Signed, PixelType::Rgba8, 32767, 255},
        {"16-bit white to 8192", PixelType::Rgba16, PixelType::Rgba16Signed, 65535, 32767},
        {"8-bit white to 8192", PixelType::Rgba8, PixelType::Rgba16Signed, 255, 32767},
        {"8192 within its own type", PixelType::Rgba16Signed, PixelType::Rgba16Signed, 32767, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbaseImageData src(6, 4, c.srcType);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                if (c.srcType == PixelType::Rgba8)
                    src.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(c.in), std::uint8_t(c.in), std::uint8_t(c.in), 0};
                else
                    src.rowAs<PixelRgba16>(y)[x] = {c.in, c.in, c.in, 0};
            }
        tbaseImageData dst(3, 2, c.dstType);
        ASSERT_TRUE(areaAverageImages(src, dst, nullptr, nullptr, {}));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                if (c.dstType == PixelType::Rgba8) {
                    EXPECT_EQ(dst.rowAs<PixelRgba8>(y)[x].g, c.out);
                    EXPECT_EQ(dst.rowAs<PixelRgba8>(y)[x].a, 0);
                } else {
                    EXPECT_EQ(dst.rowAs<PixelRgba16>(y)[x].g, c.out);
                    EXPECT_EQ(dst.rowAs<PixelRgba16>(y)[x].a, 0);
                }
            }
    }

    // 8192 into linear light goes through its own decode, not the 0..65535 one.
    tbaseImageData signedGrey(2, 2, PixelType::Rgba16Signed);
    for (int y = 0; y < 2; ++y) std::fill_n(signedGrey.rowAs<PixelRgba16Signed>(y), 2, PixelRgba16Signed{16384, 16384, 16384, 0});
    tbaseImageData linear(1, 1, PixelType::RgbaFloat);
    ASSERT_TRUE(areaAverageImages(signedGrey, linear, nullptr, nullptr, {}));
    PixelRgbaFloat expected;
    // No converter is passed to the reduction above, and the expected value comes from
    // defaultPixelConverter, so the two must agree. Averaging four equal pixels leaves the decoded
    // value as it is.
    defaultPixelConverter.rgba16SignedToFloat({16384, 16384, 16384, 0}, expected);
    EXPECT_FLOAT_EQ(linear.rowAs<PixelRgbaFloat>(0)[0].g, expected.g);
}

TEST(AreaAverage, RefusesWhatItCannotReduce)
{
    tbaseImageData src(8, 8, PixelType::Rgba8);
    fillRandom(src, 3);
    int progressCalls = 0;
    // Counts the progress reports over all cases; a refused reduction must not make a single one.
    auto count = [&](double) { ++progressCalls; };
    struct Case
    {
        const char* name;
        int srcType, dstType, dw, dh;
    };
    const Case cases[] = {
        {"wider destination", PixelType::Rgba8, PixelType::Rgba8, 9, 4},
        {"higher destination", PixelType::Rgba8, PixelType::Rgba8, 4, 9},
        {"three-channel destination", PixelType::Rgba8, PixelType::Rgb8, 4, 4},
        {"grey source", PixelType::Gray8, PixelType::Rgba8, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbaseImageData source(8, 8, c.srcType);
        std::memset(source.rowPointer(0), 0, std::size_t(source.width()) * source.bytesPerPixel());
        tbaseImageData dst(c.dw, c.dh, c.dstType);
        // A known byte in each destination row shows that a refusal comes before the first write.
        for (int y = 0; y < c.dh; ++y) std::memset(dst.rowPointer(y), 0x5A, std::size_t(c.dw) * dst.bytesPerPixel());
        EXPECT_FALSE(areaAverageImages(c.srcType == PixelType::Rgba8 ? src : source, dst, nullptr, nullptr, count));
        for (int y = 0; y < c.dh; ++y)
            for (int i = 0; i < c.dw * dst.bytesPerPixel(); ++i) ASSERT_EQ(dst.rowPointer(y)[i], 0x5A);
    }
    EXPECT_EQ(progressCalls, 0);
}

// A fractional factor (strips of columns) and whole factors (bands of rows, more workers than
// some images have rows).
TEST(AreaAverage, ResultDoesNotDependOnTheNumberOfWorkers)
{
    struct Case
    {
        int sourceWidth, sourceHeight, sourceType, width, height, type;
    };
    // The factors across are 1.5, 4 and 3. The last case has five destination rows for up to seven
    // workers, so some of them may get nothing to do.
    const Case cases[] = {{1500, 40, PixelType::RgbaHalf, 1000, 17, PixelType::Rgba16},
                          {1600, 84, PixelType::Rgba8, 400, 21, PixelType::Rgba8},
                          {1200, 30, PixelType::Rgba16, 400, 5, PixelType::RgbaFloat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x" << c.height);
        tbaseImageData src(c.sourceWidth, c.sourceHeight, c.sourceType);
        fillRandom(src, 11);
        std::vector<std::unique_ptr<tbaseImageData>> results;
        // One worker gives the result that the runs with two and seven are compared with. The
        // match is exact, so the way the work is divided must not change the order in which floats
        // are added.
        for (int workers : {1, 2, 7}) {
            ThreadPool pool;
            pool.start(workers, 0);
            setImageOperationPool(&pool);
            results.push_back(std::make_unique<tbaseImageData>(c.width, c.height, c.type));
            EXPECT_TRUE(areaAverageImages(src, *results.back(), nullptr, nullptr, {}));
            // The pool is a local of this loop, so it is taken out of use before it stops and goes
            // out of scope; otherwise later operations would keep a pointer to a dead object.
            setImageOperationPool(nullptr);
            pool.stop();
        }
        EXPECT_TRUE(samePixels(*results[0], *results[1]));
        EXPECT_TRUE(samePixels(*results[0], *results[2]));
    }
}

// The reduction of integer pixels in single precision, one destination pixel at a time, as the
// reduction defines its bits: footprint coverages from a float edge, each source row's share of
// the destination row it ends and of the next, products and sums in float in the order of the
// source pixels (row by row, left to right), the half-area rule in double, one division per
// channel, and the pixel records' own plain conversions at both ends.
tbaseImageData referenceIntegerReduction(const tbaseImageData& source, int dw, int dh, int type)
{
    const int sw = source.width(), sh = source.height();
    const double sx = double(sw) / dw, sy = double(sh) / dh;
    // Running sums of four channels and one weight for each destination pixel, in float because
    // the rounding of these additions is part of the result.
    std::vector<float> sums(std::size_t(dw) * dh * 4, 0.0f), weights(std::size_t(dw) * dh, 0.0f);
    const auto add = [&](int X, int k, float w, const PixelRgbaFloat& p) {
        // The last source row can have a share left for a destination row past the end, which is
        // dropped here.
        if (k >= dh) return;
        const std::size_t i = std::size_t(k) * dw + std::size_t(X);
        weights[i] += w;
        const float channels[4] = {p.b, p.g, p.r, p.a};
        for (int c = 0; c < 4; ++c) sums[i * 4 + std::size_t(c)] += w * channels[c];
    };
    // remaining is the height that destination row k still needs. With 61 rows to 18 it starts at
    // 3.389: three rows count in full, the fourth gives 0.389 to row 0 and 0.611 to row 1, which
    // then still needs 2.778.
    double remaining = sy;
    int k = 0;
    for (int y = 0; y < sh; ++y) {
        const float share = remaining >= 1.0 ? 1.0f : float(remaining);
        for (int X = 0; X < dw; ++X) {
            const double left = X * sx;
            const int first = int(left), end = int(left + sx);
            // At the right edge the footprint ends at the image's width, one past the last column,
            // so last is held inside the row.
            const int last = end < sw ? end : sw - 1;
            // h is the distance from the footprint's left edge to the right edge of the current
            // column. For 203 columns to 60 and X = 1 it starts at -0.383; column 3 then covers
            // 0.617, columns 4 and 5 cover 1, and the last takes the rest, 0.767.
            float h = float(first - left);
            for (int m = first; m <= last; ++m) {
                float coverage;
                if (m < last) {
                    h += 1.0f;
                    coverage = std::min(h, 1.0f);
                } else {
                    coverage = float(sx - h);
                    // With a whole factor the footprint ends on a column edge, so nothing is left
                    // for the column at last. At factor 4 and X = 0, h is 4 after columns 0 to 3
                    // and the loop ends at column 4.
                    if (!(coverage > 0.0f)) break;
                }
                PixelRgbaFloat p;
                if (source.pixelType() == PixelType::Rgba8)
                    rgba8ToFloatPlain(source.rowAs<PixelRgba8>(y)[m], p);
                else
                    rgba16ToFloatPlain(source.rowAs<PixelRgba16>(y)[m], p);
                // Empty pixels add neither colour nor weight, so they count against the half-area
                // rule without darkening the mean.
                if (p.a == 0.0f) continue;
                add(X, k, coverage * share, p);
                // The products are formed in this order on purpose: another grouping of the
                // factors could round differently, and the comparison is exact.
                if (share < 1.0f) add(X, k + 1, (1.0f - share) * coverage, p);
            }
        }
        // A row that finishes destination row k moves on to the next, even if it fits exactly with
        // remaining at 1. The last source row always closes its row, whatever rounding has left in
        // remaining.
        if (remaining <= 1.0 || y == sh - 1) {
            ++k;
            remaining += sy;
        }
        remaining -= 1.0;
    }
    tbaseImageData result(dw, dh, type);
    // The area is rounded to float before it is halved in double; taking the double product
    // directly could decide a pixel at the threshold differently.
    const double threshold = double(float(sx * sy)) * 0.5;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const std::size_t i = std::size_t(y) * dw + std::size_t(x);
            // Zero in each channel means no opacity, so a pixel that stays under the threshold is
            // written as empty.
            PixelRgbaFloat mean{};
            if (double(weights[i]) > threshold)
                mean = {sums[i * 4] / weights[i], sums[i * 4 + 1] / weights[i], sums[i * 4 + 2] / weights[i],
                        sums[i * 4 + 3] / weights[i]};
            if (type == PixelType::Rgba8)
                floatToRgba8Plain(mean, result.rowAs<PixelRgba8>(y)[x]);
            else
                floatToRgba16Plain(mean, result.rowAs<PixelRgba16>(y)[x]);
        }
    return result;
}

// Integer pixels take a vector road (four channels a register, decoding a row at a time, a fixed
// number of footprint columns, no empty test on rows without empty pixels): bit for bit the
// arithmetic above, across row widths that leave decoding tails, every footprint width the road
// lays out flat and wider ones, kept sides, whole factors, and strips that start inside the row.
TEST(AreaAverage, IntegerPixelsGiveTheBitsOfTheSinglePrecisionSums)
{
    struct Size
    {
        int sw, sh, dw, dh;
    };
    // The factors across run from 1, where 41 columns are kept, over 1.77 to 7, with whole ones at
    // 4, 5 and 7. Odd widths such as 203 and 131 do not divide evenly into groups of pixels.
    const Size sizes[] = {{203, 61, 115, 35}, {203, 61, 60, 18}, {41, 13, 41, 5},  {130, 9, 57, 4},
                          {97, 29, 23, 6},    {131, 50, 17, 7},  {96, 36, 24, 12}, {45, 30, 9, 10},
                          {203, 61, 29, 9},   {130, 9, 19, 4},   {1403, 7, 401, 3}};
    ThreadPool pool;
    pool.start(3, 0); // strips of more than 128 columns in the widest case
    setImageOperationPool(&pool);
    unsigned seed = 90;
    for (int srcType : {PixelType::Rgba8, PixelType::Rgba16})
        for (int dstType : {PixelType::Rgba8, PixelType::Rgba16})
            for (const Size& s : sizes)
                for (double emptyShare : {0.0, 0.2}) {
                    SCOPED_TRACE(testing::Message() << typeName(srcType) << " to " << typeName(dstType) << ", "
                                                    << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh
                                                    << ", empty share " << emptyShare);
                    tbaseImageData src(s.sw, s.sh, srcType);
                    fillRandom(src, seed++, emptyShare);
                    tbaseImageData dst(s.dw, s.dh, dstType);
                    ASSERT_TRUE(areaAverageImages(src, dst, nullptr, nullptr, {}));
                    // The comparison has no tolerance: a change in the order of the sums or in the
                    // rounding of a coverage is meant to fail here.
                    EXPECT_TRUE(samePixels(dst, referenceIntegerReduction(src, s.dw, s.dh, dstType)));
                }
    // The shared pointer is cleared before the pool stops, so no operation can pick up a stopped
    // pool.
    setImageOperationPool(nullptr);
    pool.stop();
}

} // namespace

namespace {

// Rows handed in one at a time must give what a pass over the whole image gives, bit for bit:
// the loader reduces decoded rows this way and its copies stand for reductions of the image.
TEST(AreaAverageRowFeed, GivesThePixelsOfAPassOverTheImage)
{
    struct Size
    {
        int sw, sh, dw, dh;
    };
    // Whole and fractional factors, a kept side, and the shape of a photograph's working copy.
    const Size sizes[] = {{37, 23, 10, 7}, {20, 12, 10, 6}, {101, 5, 40, 5}, {613, 409, 123, 82}};
    unsigned seed = 40;
    for (int srcType : test::computingTypes)
        for (int dstType : test::computingTypes)
            for (const Size& s : sizes) {
                SCOPED_TRACE(testing::Message() << typeName(srcType) << " to " << typeName(dstType) << ", "
                                                << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh);
                tbaseImageData src(s.sw, s.sh, srcType);
                fillRandom(src, seed++);
                tbaseImageData whole(s.dw, s.dh, dstType);
                ASSERT_TRUE(areaAverageImages(src, whole, &defaultPixelConverter, nullptr, {}));
                tbaseImageData fed(s.dw, s.dh, dstType);
                // The feed learns the source's type and size up front, since it sees just one row
                // at a time and has to know the footprints from the start.
                AreaAverageRowFeed feed(srcType, s.sw, s.sh, fed, &defaultPixelConverter);
                ASSERT_TRUE(feed.valid());
                for (int y = 0; y < s.sh; ++y) {
                    // The feed may not report completion early: until the last source row has
                    // arrived, the last destination row can still change.
                    EXPECT_FALSE(feed.complete());
                    feed.addRow(src.rowPointer(y));
                }
                EXPECT_TRUE(feed.complete());
                feed.addRow(src.rowPointer(0)); // past the last row: ignored
                // Compared after the surplus row, so this also shows that the extra call did not
                // alter finished pixels.
                EXPECT_TRUE(samePixels(whole, fed));
            }

    // What areaAverageImages refuses, the feed refuses too, and never completes.
    tbaseImageData narrow(4, 4, PixelType::Rgba8);
    // Three source columns cannot be reduced to four. The second feed has a size that fits but a
    // grey source, so each is refused for one reason alone.
    AreaAverageRowFeed wider(PixelType::Rgba8, 3, 8, narrow, nullptr);
    AreaAverageRowFeed grey(PixelType::Gray8, 8, 8, narrow, nullptr);
    for (const AreaAverageRowFeed* refused : {&wider, &grey}) {
        EXPECT_FALSE(refused->valid());
        EXPECT_FALSE(refused->complete());
    }
}

} // namespace
