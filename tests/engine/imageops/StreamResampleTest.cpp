/*
 * Exercises resampling between stream images end to end. The usual path fills an image in memory,
 * copies it to a stream with toStream, resamples into a destination stream and reads that back
 * with fromStream, so that the pixels can be held against a formula, a literal value or another
 * route's result. A reduction in both directions goes through area averaging and other sizes
 * through the sampler, and the tests choose their sizes to land on one or the other. Sampling
 * leaves its interpolation kind in the source's sampler table, so a source used twice carries
 * state between calls.
 */
#include "engine/imageops/StreamResample.h"

#include "engine/imageops/AreaAverage.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/SamplerTable.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

constexpr int bilinear = int(InterpolationKind::Bilinear);

// Fixes the converter, turns progress reporting off and passes an empty callback, so a test varies
// only the images, the kind and the post-processor. The kind is a plain int, which lets a test
// pass a value outside the enumeration.
bool resample(StreamImage& source, StreamImage& destination, int kind = bilinear, const PostProcessor* post = nullptr)
{
    return resampleInto(source, destination, kind, &defaultPixelConverter, post, false, {});
}

// Bilinear value of channel c at (x, y) of an opaque float image, by the textbook formula.
double bilinearAt(const tbaseImageData& image, double x, double y, int c)
{
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    double sum = 0.0;
    double weight = 0.0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int px = x0 + dx;
            const int py = y0 + dy;
            const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            // On the last column or row the fraction is 0 and the second tap lies outside the
            // image with no weight. If rounding puts x a hair past the edge, that tap has a tiny
            // weight and is still dropped.
            if (px < 0 || py < 0 || px >= image.width() || py >= image.height() || w == 0.0) continue;
            // Channels are reached by indexing from b, which relies on the colour members lying
            // next to each other in the pixel.
            const double v = image.pixelType() == PixelType::Rgba8
                                 ? double((&image.rowAs<PixelRgba8>(py)[px].b)[c])
                                 : double((&image.rowAs<PixelRgbaFloat>(py)[px].b)[c]);
            sum += w * v;
            weight += w;
        }
    // Dividing by the weight actually gathered makes up for dropped taps, so an edge sample is not
    // darkened.
    return sum / weight;
}

TEST(StreamResample, SamplesEndToEndAgainstABilinearReference)
{
    struct Case
    {
        int type, sw, sh, dw, dh;
    };
    // Enlargements, and reductions in one direction only (those are sampled, not averaged).
    const Case cases[] = {{PixelType::Rgba8, 7, 5, 19, 13},
                          {PixelType::RgbaFloat, 7, 5, 19, 13},
                          {PixelType::Rgba8, 20, 6, 9, 11},
                          {PixelType::RgbaFloat, 6, 20, 11, 9}};
    SmallStreamBudget small(1024, 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << typeName(c.type) << " " << c.sw << "x" << c.sh << " to " << c.dw << "x"
                                        << c.dh);
        tbaseImageData memory(c.sw, c.sh, c.type);
        fillRandom(memory, 4, 0.0);
        for (int y = 0; y < c.sh; ++y) // opaque, so every tap counts
            for (int x = 0; x < c.sw; ++x) {
                // The 8-bit type stores transparency, so 0 is opaque, while the float type stores
                // opacity, so 1 is.
                if (c.type == PixelType::Rgba8)
                    memory.rowAs<PixelRgba8>(y)[x].a = 0;
                else
                    memory.rowAs<PixelRgbaFloat>(y)[x].a = 1.0f;
            }
        auto source = toStream(memory);
        StreamImage destination(c.dw, c.dh, c.type, false);
        ASSERT_TRUE(resample(*source, destination));
        auto result = fromStream(destination);
        // First and last pixels of both images coincide, hence the sizes less one. For 7 to 19 the
        // step is 6/18, so destination column 3 falls on source column 1 and column 18 on column
        // 6. A destination side of 1 would divide by zero, so no case here has one.
        const double rx = double(c.sw - 1) / (c.dw - 1);
        const double ry = double(c.sh - 1) / (c.dh - 1);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = bilinearAt(memory, x * rx, y * ry, ch);
                    // Rgba8 may differ by one level for rounding. The float tolerance is relative,
                    // but stays at 2e-5 for values below 1, where a relative one would shrink
                    // towards nothing.
                    if (c.type == PixelType::Rgba8)
                        ASSERT_NEAR((&result->rowAs<PixelRgba8>(y)[x].b)[ch], want, 1.0) << x << "," << y;
                    else
                        ASSERT_NEAR((&result->rowAs<PixelRgbaFloat>(y)[x].b)[ch], want, 2e-5 * std::max(1.0, want))
                            << x << "," << y;
                }
    }
}

// At equal sizes the step is 12/12 and 8/8, so samples fall on whole coordinates and bilinear
// gives one pixel the full weight. Both kinds must therefore reproduce the source.
TEST(StreamResample, SameSizeSamplesEveryPixelAtItsCentre)
{
    for (int type : test::computingTypes)
        for (int kind : {int(InterpolationKind::Nearest), bilinear}) {
            SCOPED_TRACE(testing::Message() << typeName(type) << " kind " << kind);
            tbaseImageData memory(13, 9, type);
            fillRandom(memory, 31);
            auto source = toStream(memory);
            StreamImage destination(13, 9, type, false);
            ASSERT_TRUE(resample(*source, destination, kind));
            EXPECT_TRUE(samePixels(*fromStream(destination), memory));
        }
}

TEST(StreamResample, EdgesOfTheMapping)
{
    // 2 x 2 into 3 x 3 samples at 0, 0.5 and 1 in each direction.
    tbaseImageData corners(2, 2, PixelType::RgbaFloat);
    const float v[2][2] = {{0, 4}, {8, 16}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) corners.rowAs<PixelRgbaFloat>(y)[x] = {v[y][x], 0, 0, 1};
    auto source = toStream(corners);
    StreamImage three(3, 3, PixelType::RgbaFloat, false);
    ASSERT_TRUE(resample(*source, three));
    auto r = fromStream(three);
    // Halfway between 0 and 4 on the top row.
    EXPECT_FLOAT_EQ(r->rowAs<PixelRgbaFloat>(0)[1].b, 2.0f);
    // The middle sample weighs all four corners equally: (0 + 4 + 8 + 16) / 4 = 7.
    EXPECT_FLOAT_EQ(r->rowAs<PixelRgbaFloat>(1)[1].b, 7.0f);
    EXPECT_FLOAT_EQ(r->rowAs<PixelRgbaFloat>(2)[2].b, 16.0f);

    // A destination one pixel wide takes source column 0; one pixel high, source row 0.
    tbaseImageData wide(5, 4, PixelType::Rgba16);
    fillRandom(wide, 8, 0.0);
    auto wideSource = toStream(wide);
    StreamImage column(1, 4, PixelType::Rgba16, false);
    ASSERT_TRUE(resample(*wideSource, column, int(InterpolationKind::Nearest)));
    auto c = fromStream(column);
    // Eight bytes are one Rgba16 pixel. The height is unchanged, so destination row y reads source
    // row y, and Nearest copies without blending.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(c->rowPointer(y), wide.rowPointer(y), 8), 0);
    StreamImage row(5, 1, PixelType::Rgba16, false);
    ASSERT_TRUE(resample(*wideSource, row, int(InterpolationKind::Nearest)));
    // Forty bytes are the five pixels of the row. The image fromStream returns is a temporary that
    // lives until the whole expression ends, which covers the comparison.
    EXPECT_EQ(std::memcmp(fromStream(row)->rowPointer(0), wide.rowPointer(0), 40), 0);

    // A source one pixel wide gives one value across each destination row.
    tbaseImageData thin(1, 3, PixelType::Rgba8);
    fillRandom(thin, 9, 0.0);
    auto thinSource = toStream(thin);
    StreamImage spread(6, 3, PixelType::Rgba8, false);
    // The step across is 0/5, so all six columns sample source column 0.
    ASSERT_TRUE(resample(*thinSource, spread));
    auto s = fromStream(spread);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(std::memcmp(&s->rowAs<PixelRgba8>(y)[x], thin.rowPointer(y), 4), 0);
}

// One pixel of one type resampled at its own size into another type.
template <class In, class Out> Out convertOne(const In& in, int srcType, int dstType, const PostProcessor* post = nullptr)
{
    tbaseImageData memory(1, 1, srcType);
    // The bytes are copied unchecked, so In must be the pixel struct of srcType, and likewise Out
    // that of dstType.
    std::memcpy(memory.rowPointer(0), &in, sizeof in);
    auto source = toStream(memory);
    StreamImage destination(1, 1, dstType, false);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(resample(*source, destination, int(InterpolationKind::Nearest), post));
    Out out;
    std::memcpy(&out, fromStream(destination)->rowPointer(0), sizeof out);
    return out;
}

TEST(StreamResample, PairsConvertEachSampleAndKeepEmptinessAndRange)
{
    using U8 = PixelRgba8;
    using U16 = PixelRgba16;
    using S16 = PixelRgba16Signed;
    using F = PixelRgbaFloat;
    // Widening multiplies by 257, so that full scale stays full scale: 255 becomes 65535 and 128
    // becomes 32896.
    EXPECT_EQ((convertOne<U8, U16>({1, 128, 255, 255}, PixelType::Rgba8, PixelType::Rgba16).a), 65535);
    EXPECT_EQ((convertOne<U8, U16>({1, 128, 255, 255}, PixelType::Rgba8, PixelType::Rgba16).g), 32896);
    EXPECT_EQ((convertOne<U8, F>({1, 128, 255, 255}, PixelType::Rgba8, PixelType::RgbaFloat).a), 0.0f);
    // Narrowing keeps the high byte: 65280 is 255 * 256 and gives 255, while one less gives 254.
    EXPECT_EQ((convertOne<U16, U8>({0, 0, 0, 65280}, PixelType::Rgba16, PixelType::Rgba8).a), 255);
    EXPECT_EQ((convertOne<U16, U8>({0, 0, 0, 65279}, PixelType::Rgba16, PixelType::Rgba8).a), 254);
    // A 16-bit transparency that narrows to 255 counts as empty in float too: 65300 gives exactly
    // 0, not the 235/65535 of a plain division.
    EXPECT_EQ((convertOne<U16, F>({0, 0, 0, 65300}, PixelType::Rgba16, PixelType::RgbaFloat).a), 0.0f);
    // 8192 keeps its 0..32767 colour range at a change of type: white stays white.
    const S16 white{32767, 32767, 32767, 0};
    // The colour is widened and then halved, rounding down: 255 * 257 / 2 gives 32767 and 257 / 2
    // gives 128.
    EXPECT_EQ((convertOne<U8, S16>({255, 1, 0, 0}, PixelType::Rgba8, PixelType::Rgba16Signed).b), 32767);
    EXPECT_EQ((convertOne<U8, S16>({255, 1, 0, 0}, PixelType::Rgba8, PixelType::Rgba16Signed).g), 128);
    EXPECT_EQ((convertOne<S16, U8>(white, PixelType::Rgba16Signed, PixelType::Rgba8).r), 255);
    // Doubling 32767 gives 65534, so white comes back one step short of 65535.
    EXPECT_EQ((convertOne<S16, U16>(white, PixelType::Rgba16Signed, PixelType::Rgba16).r), 65534);
    EXPECT_EQ((convertOne<U16, S16>({65535, 0, 0, 7}, PixelType::Rgba16, PixelType::Rgba16Signed).b), 32767);
    // Only colour is rescaled between the two 16-bit types; transparency passes through as it is.
    EXPECT_EQ((convertOne<U16, S16>({65535, 0, 0, 7}, PixelType::Rgba16, PixelType::Rgba16Signed).a), 7);
    F linear;
    defaultPixelConverter.rgba16SignedToFloat(white, linear);
    // The expected value comes from the converter itself, so this checks that the resampler uses
    // the same conversion without fixing a number for white.
    EXPECT_FLOAT_EQ((convertOne<S16, F>(white, PixelType::Rgba16Signed, PixelType::RgbaFloat).g), linear.g);

    // Through a post-processor, transparency comes from the sample's own opacity.
    PostProcessingSettings settings;
    int hdrMode = 0;
    PostProcessor post(&settings, &hdrMode, &defaultPixelConverter);
    post.update();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float opacity;
        int t8, t16;
    };
    // Opacity is limited to 0..1 before it is inverted, and NaN ends as fully transparent. Half
    // opacity is 127.5 levels, cut to 127 in 8 bits and kept as 127.5 * 256 = 32640 in 16.
    const Case cases[] = {{1.0f, 0, 0}, {2.0f, 0, 0}, {0.5f, 127, 32640}, {0.0f, 255, 65535}, {-1.0f, 255, 65535},
                          {nan, 255, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        const F in{0.2f, 0.2f, 0.2f, c.opacity};
        EXPECT_EQ((convertOne<F, U8>(in, PixelType::RgbaFloat, PixelType::Rgba8, &post).a), c.t8);
        EXPECT_EQ((convertOne<F, U16>(in, PixelType::RgbaFloat, PixelType::Rgba16, &post).a), c.t16);
    }
}

TEST(StreamResample, ChoosesAveragingOnlyWhenBothSidesShrink)
{
    tbaseImageData memory(40, 30, PixelType::Rgba8);
    fillRandom(memory, 44);
    auto source = toStream(memory);
    struct Case
    {
        const char* name;
        int dw, dh;
        bool averaged;
    };
    // The first case is the smallest reduction that shrinks both sides; in the others one side
    // stays or grows, which is enough to select sampling.
    const Case cases[] = {{"one pixel smaller each way", 39, 29, true},
                          {"narrower, same height", 20, 30, false},
                          {"narrower and higher", 20, 45, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamImage viaEntry(c.dw, c.dh, PixelType::Rgba8, false);
        ASSERT_TRUE(resample(*source, viaEntry));
        // The reference calls the expected routine directly with the same arguments, so equal
        // pixels show which route the entry point took.
        StreamImage direct(c.dw, c.dh, PixelType::Rgba8, false);
        if (c.averaged)
            ASSERT_TRUE(areaAverageInto(*source, direct, &defaultPixelConverter, nullptr, {}));
        else
            ASSERT_TRUE(sampleInto(*source, direct, bilinear, &defaultPixelConverter, nullptr, false, {}));
        EXPECT_TRUE(samePixels(*fromStream(viaEntry), *fromStream(direct)));
    }
    StreamImage bigger(80, 60, PixelType::Rgba8, false);
    ASSERT_TRUE(resample(*source, bigger, int(InterpolationKind::Bicubic)));
    EXPECT_EQ(source->samplerTable.kind, InterpolationKind::Bicubic); // later users sample bicubically
}

TEST(StreamResample, RefusesUnknownTypesAndKindsAndHonoursReportProgress)
{
    tbaseImageData memory(20, 10, PixelType::Rgba8);
    fillRandom(memory, 5);
    auto source = toStream(memory);
    // The size matches the source, so only the pixel type can be the reason for refusal, first as
    // destination and then as source.
    StreamImage rgb(20, 10, PixelType::Rgb8, false);
    EXPECT_FALSE(resample(*source, rgb));
    EXPECT_FALSE(resample(rgb, *source));
    StreamImage larger(30, 15, PixelType::Rgba8, false);
    // The same two images succeed with the bilinear kind below, so it is the kind that is refused.
    EXPECT_FALSE(resample(*source, larger, 55));

    int calls = 0;
    auto count = [&](double) { ++calls; };
    StreamImage smaller(10, 5, PixelType::Rgba8, false);
    // Halving both sides takes the averaging route and the next call the sampling one, so the flag
    // is checked on both. The callback is set, yet must stay uncalled while the flag is false.
    // Neither call needs a converter, as both images are Rgba8.
    ASSERT_TRUE(resampleInto(*source, smaller, bilinear, nullptr, nullptr, false, count));
    ASSERT_TRUE(resampleInto(*source, larger, bilinear, nullptr, nullptr, false, count));
    EXPECT_EQ(calls, 0);
}

// The stream reduction gives exactly the in-memory one, far beyond the budget, whatever the
// number of workers; so does the sampler path.
TEST(StreamResample, StreamResultsMatchInMemoryAndIgnoreTheWorkerCount)
{
    SmallStreamBudget small(2048, 8192);
    const int pairs[][2] = {{PixelType::Rgba8, PixelType::Rgba8},
                            {PixelType::Rgba16Signed, PixelType::RgbaHalf},
                            {PixelType::RgbaFloat, PixelType::Rgba16}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(testing::Message() << typeName(pair[0]) << " to " << typeName(pair[1]));
        tbaseImageData memory(700, 37, pair[0]);
        fillRandom(memory, 90);
        // The in-memory reduction is made once, outside the worker loop, as the one reference for
        // each worker count.
        tbaseImageData reduced(300, 16, pair[1]);
        ASSERT_TRUE(areaAverageImages(memory, reduced, &defaultPixelConverter, nullptr, {}));
        std::vector<std::unique_ptr<tbaseImageData>> enlarged;
        test::forWorkerCounts([&](int workers) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            // A new source for each worker count keeps the bicubic kind left by the enlargement
            // out of the next round.
            auto source = toStream(memory);
            StreamImage down(300, 16, pair[1], false);
            ASSERT_TRUE(resample(*source, down));
            EXPECT_TRUE(samePixels(*fromStream(down), reduced));
            StreamImage up(900, 50, pair[1], false);
            ASSERT_TRUE(resample(*source, up, int(InterpolationKind::Bicubic)));
            // The enlargements have no in-memory reference here; they are kept and compared with
            // each other after the loop.
            enlarged.push_back(fromStream(up));
        });
        // An ASSERT that fails inside the lambda leaves only the lambda, and that round then adds
        // no image. Checking the count first keeps the indexing below within the vector.
        ASSERT_EQ(enlarged.size(), 3u);
        EXPECT_TRUE(samePixels(*enlarged[0], *enlarged[1]));
        EXPECT_TRUE(samePixels(*enlarged[0], *enlarged[2]));
    }
}

} // namespace
