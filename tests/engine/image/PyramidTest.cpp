/*
 * Checks the pyramid passes of StreamImage, which halve an image or add and subtract an enlarged
 * smaller one, against slow references that compute one pixel at a time. Random pixel arrays with
 * absent pixels go into images through writeAll, the pass runs, and readAll brings the result back
 * for comparison with the reference run on the same arrays. Each pixel layout has its own
 * generator, presence test, conversion and tolerance, which the templates pick by overload or
 * specialization. The remaining tests pin down hand-computed values, an exact round trip,
 * saturation, refused arguments and independence from the worker threads.
 */
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "tests/engine/image/StreamImagePixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

// ---- Images as plain pixel arrays ----

// Random pixels of which about a third are absent (each with its own kind of absent opacity).
template <class Px> Px randomPixel(std::mt19937& rng);

// The fourth channel holds transparency, not opacity: 0 is fully opaque, and values from 0xFF00 up
// mean that the pixel is absent. Colours of absent pixels are random too, so a pass that lets them
// leak into a mean gives a wrong result.
template <> PixelRgba16Signed randomPixel<PixelRgba16Signed>(std::mt19937& rng)
{
    std::uniform_int_distribution<int> colour(-32768, 32767);
    const bool present = rng() % 3 != 0;
    const int t = present ? int(rng() % 0xFF00) : 0xFF00 + int(rng() % 0x100);
    return {std::int16_t(colour(rng)), std::int16_t(colour(rng)), std::int16_t(colour(rng)),
            std::uint16_t(t)};
}

template <> PixelRgbaFloat randomPixel<PixelRgbaFloat>(std::mt19937& rng)
{
    std::uniform_real_distribution<float> colour(-4.0f, 4.0f), opacity(0.001f, 1.0f);
    // Negative zero is in the list because it compares equal to zero, so it must count as absent
    // although its bits differ.
    const float absent[3] = {0.0f, -0.5f, -0.0f};
    const float a = rng() % 3 != 0 ? opacity(rng) : absent[rng() % 3];
    return {colour(rng), colour(rng), colour(rng), a};
}

template <> PixelRgbaHalf randomPixel<PixelRgbaHalf>(std::mt19937& rng)
{
    const PixelRgbaFloat f = randomPixel<PixelRgbaFloat>(rng);
    PixelRgbaHalf h;
    rgbaFloatToHalf(f, h);
    const std::uint16_t absent[4] = {0x0000, 0xB800, 0x7C00, 0x7E00}; // 0, -0.5, +inf, NaN
    // This second draw hits a quarter of the pixels whatever they were before, so about half of
    // them end up absent: 1/3 + 2/3 * 1/4 = 1/2.
    if (rng() % 4 == 0) h.a = absent[rng() % 4];
    return h;
}

// ---- Reference: one output pixel at a time, straight from the tap rules ----

bool present(const PixelRgba16Signed& p)
{
    return p.a < 0xFF00;
}
bool present(const PixelRgbaHalf& p)
{
    // Infinite and NaN opacities count as absent here. Without the finite test an infinite one
    // would pass the comparison and ruin the coverage sum.
    const float a = halfToFloat(p.a);
    return a > 0.0f && std::isfinite(a);
}
bool present(const PixelRgbaFloat& p)
{
    // Written as a negation, this counts a NaN opacity as present, unlike the half layout. The
    // float generator produces no NaN, so the tests do not exercise that difference.
    return !(p.a <= 0.0f);
}

// Common form of a present pixel for all layouts: colours in the order b, g, r, and an opacity
// that grows with coverage, so that the 16-bit transparency is turned round once, in tapOf.
struct Tap
{
    double c[3];
    double opacity;
};
Tap tapOf(const PixelRgba16Signed& p)
{
    // Maps transparency 0 to an opacity of about 1 and 65279, the last present value, to about
    // 0.000015. Only present pixels may come here: above 65280 the result would be negative.
    return {{double(p.b), double(p.g), double(p.r)}, (65280 - p.a) * double(1.5318628e-5f)};
}
Tap tapOf(const PixelRgbaHalf& p)
{
    return {{halfToFloat(p.b), halfToFloat(p.g), halfToFloat(p.r)}, halfToFloat(p.a)};
}
Tap tapOf(const PixelRgbaFloat& p)
{
    return {{p.b, p.g, p.r}, p.a};
}

// Gives the column a tap reads, or -1 when the tap is dropped. Wrapping shifts by one width only,
// so in a one-column image the taps at -1 and 1 land on column 0, while those at -2 and 2 still
// miss and return -1.
int borderColumn(int c, int width, bool wrap)
{
    if (!wrap) return std::clamp(c, 0, width - 1);
    if (c < 0)
        c += width;
    else if (c >= width)
        c -= width;
    return c >= 0 && c < width ? c : -1;
}

// The weights add up to 16 along one axis and to 256 over the 5x5 window, which is the divisor for
// full coverage.
const int binomial[5] = {1, 4, 6, 4, 1};

template <class Px>
std::vector<Px> referenceReduce(const std::vector<Px>& src, int w, int h, std::vector<Px> dst, int dw, int dh,
                                PixelRect r, bool wrap)
{
    // The rectangle is in source pixels, half open, and may reach past the image. Since dst is
    // passed by value and returned, output pixels that the loop skips keep their earlier content.
    r = {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, w), std::min(r.y1, h)};
    for (int Y = 0; Y < dh; ++Y)
        for (int X = 0; X < dw; ++X) {
            // Only the window's centre decides whether an output pixel is written; its taps may
            // lie outside the rectangle. Columns 3 to 11 thus give X = 2 to 5, with centres 4 to
            // 10.
            if (2 * X < r.x0 || 2 * X >= r.x1 || 2 * Y < r.y0 || 2 * Y >= r.y1) continue;
            double weight = 0, s[3] = {0, 0, 0}, coverage = 0;
            for (int v = -2; v <= 2; ++v)
                for (int u = -2; u <= 2; ++u) {
                    const int c = borderColumn(2 * X + u, w, wrap);
                    // Rows are clamped even when columns wrap, so an edge row is counted once for
                    // each tap that falls beyond it.
                    const int row = std::clamp(2 * Y + v, 0, h - 1);
                    if (c < 0 || !present(src[std::size_t(row) * w + c])) continue;
                    const double wt = binomial[u + 2] * binomial[v + 2];
                    const Tap t = tapOf(src[std::size_t(row) * w + c]);
                    // Colour and coverage have different divisors: colour is averaged over the
                    // weight of the present taps alone, so holes do not darken it, while coverage
                    // is divided by the full 256, so holes and dropped taps lower it.
                    weight += wt;
                    for (int k = 0; k < 3; ++k) s[k] += wt * t.c[k];
                    coverage += wt * t.opacity;
                }
            Px& out = dst[std::size_t(Y) * dw + X];
            // The upper clamp matters for float sources, whose opacities can exceed 1 in these
            // tests.
            const float alpha = float(std::clamp(coverage / 256.0, 0.0, 1.0));
            if constexpr (std::is_same_v<Px, PixelRgba16Signed>) {
                if (weight == 0) {
                    out = {0, 0, 0, 0xFFFF};
                    continue;
                }
                // The colours are later compared for equality, so the order of operations counts:
                // multiplying by the float reciprocal can round differently from a division. The
                // cast to int cuts towards zero after 0.5 is added, so a mean of -3.4 becomes -2,
                // not -3.
                const float inv = 1.0f / float(weight); // colour sums are whole numbers: exact in float
                out.b = std::int16_t(int(float(s[0]) * inv + 0.5f));
                out.g = std::int16_t(int(float(s[1]) * inv + 0.5f));
                out.r = std::int16_t(int(float(s[2]) * inv + 0.5f));
                // The scale of 65279 keeps every covered result below 0xFF00: even a tiny coverage
                // gives at most 65279 and stays present. Half coverage gives 32639.5 + 0.5 =
                // 32640.
                out.a = alpha >= 1.0f ? 0 : std::uint16_t(int((1.0f - alpha) * 65279.0f + 0.5f));
            } else {
                // An output pixel without present taps stays all zero, and its zero opacity marks
                // it as absent for the next level.
                PixelRgbaFloat f{0, 0, 0, 0};
                if (weight != 0)
                    f = {float(s[0] / weight), float(s[1] / weight), float(s[2] / weight), alpha};
                if constexpr (std::is_same_v<Px, PixelRgbaHalf>)
                    rgbaFloatToHalf(f, out);
                else
                    out = f;
            }
        }
    return dst;
}

template <class Px>
std::vector<Px> referenceExpand(const std::vector<Px>& small, int sw, int sh, std::vector<Px> large, int lw,
                                PixelRect r, int op, bool wrap)
{
    // The height is derived from the array, so large must hold whole rows of lw pixels. The
    // rectangle refers to the large image.
    const int lh = int(large.size()) / lw;
    r = {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, lw), std::min(r.y1, lh)};
    // Picks the small-image positions and weights for one axis; x must not be negative. Even
    // positions use the entries 1, 6, 1 and odd ones 4, 4 of the binomial row, so the sum is 8
    // either way. For x = 6 the taps are 2, 3 and 4; for x = 7 they are 3 and 4, and the third
    // slot has weight 0.
    auto taps = [](int x, int(&pos)[3], int(&wt)[3]) {
        const int m = x / 2;
        if (x % 2 == 0) {
            pos[0] = m - 1, pos[1] = m, pos[2] = m + 1, wt[0] = 1, wt[1] = 6, wt[2] = 1;
        } else {
            pos[0] = m, pos[1] = m + 1, pos[2] = m, wt[0] = 4, wt[1] = 4, wt[2] = 0;
        }
    };
    for (int Y = r.y0; Y < r.y1; ++Y)
        for (int X = r.x0; X < r.x1; ++X) {
            Px& p = large[std::size_t(Y) * lw + X];
            // Absent pixels of the large image are left exactly as they are, colour included.
            if (!present(p)) continue;
            int cx[3], wx[3], cy[3], wy[3];
            taps(X, cx, wx);
            taps(Y, cy, wy);
            double weight = 0, s[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const int c = borderColumn(cx[i], sw, wrap);
                    const int row = std::clamp(cy[j], 0, sh - 1);
                    if (c < 0 || wx[i] * wy[j] == 0 || !present(small[std::size_t(row) * sw + c])) continue;
                    const Tap t = tapOf(small[std::size_t(row) * sw + c]);
                    weight += wx[i] * wy[j];
                    for (int k = 0; k < 3; ++k) s[k] += wx[i] * wy[j] * t.c[k];
                }
            // Without a present small pixel in reach there is no estimate, and the pixel stays
            // unchanged for both operations. Adding after subtracting therefore still restores it.
            if (weight == 0) continue;
            if constexpr (std::is_same_v<Px, PixelRgba16Signed>) {
                std::int16_t* ch[3] = {&p.b, &p.g, &p.r};
                for (int k = 0; k < 3; ++k) {
                    // The estimate is made a whole number before it is applied. Adding and
                    // subtracting then use the same integer, which is what makes the round trip
                    // exact as long as nothing saturates.
                    const float e = std::trunc((float(s[k]) + float(weight) * 0.5f) * (1.0f / float(weight)));
                    // Operation 5 adds the estimate and the other one used here, 6, subtracts it.
                    // The sum is formed in float and clamped before the cast, because it can leave
                    // the 16-bit range.
                    const float v = op == 5 ? *ch[k] + e : *ch[k] - e;
                    *ch[k] = std::int16_t(std::clamp(v, -32768.0f, 32767.0f));
                }
            } else {
                PixelRgbaFloat f;
                if constexpr (std::is_same_v<Px, PixelRgbaHalf>)
                    rgbaHalfToFloat(p, f);
                else
                    f = p;
                float* ch[3] = {&f.b, &f.g, &f.r};
                for (int k = 0; k < 3; ++k)
                    *ch[k] = op == 5 ? float(*ch[k] + s[k] / weight) : float(*ch[k] - s[k] / weight);
                if constexpr (std::is_same_v<Px, PixelRgbaHalf>) {
                    // The original opacity bits are put back after the conversion, so the expected
                    // opacity is the input's own, including infinite and NaN patterns of present
                    // or absent pixels alike.
                    const std::uint16_t keep = p.a;
                    rgbaFloatToHalf(f, p);
                    p.a = keep;
                } else {
                    p = f;
                }
            }
        }
    return large;
}

// ---- Comparison: exact colour for the 16-bit layout, float rounding for the others ----

void expectClose(const PixelRgba16Signed& got, const PixelRgba16Signed& want, bool reduced)
{
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.r, want.r);
    // Coverage is a float sum in another order: the transparency may differ by one.
    if (reduced)
        EXPECT_LE(std::abs(int(got.a) - int(want.a)), 1);
    else
        EXPECT_EQ(got.a, want.a);
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 allows 4e-5 around
// 4. NaN and infinity need their own branches, since a difference involving them is not a usable
// number.
void expectNear(float got, float want, float tolerance)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got));
    else if (std::isinf(want))
        EXPECT_EQ(got, want);
    else
        EXPECT_NEAR(got, want, tolerance * std::max(1.0f, std::fabs(want)));
}

void expectClose(const PixelRgbaFloat& got, const PixelRgbaFloat& want, bool)
{
    // Indexing from the address of b relies on the four channels lying next to each other in
    // memory, so the pixel struct must keep that layout.
    for (int k = 0; k < 4; ++k) expectNear((&got.b)[k], (&want.b)[k], 1e-5f);
}

void expectClose(const PixelRgbaHalf& got, const PixelRgbaHalf& want, bool)
{
    // One step of a truncated half is 2^-10 of the value.
    for (int k = 0; k < 4; ++k) expectNear(halfToFloat((&got.b)[k]), halfToFloat((&want.b)[k]), 2.5e-3f);
}

// Stops at the first bad pixel to keep the log short. HasFailure looks at the whole running test,
// so after one failure each later image in that test is compared at its first pixel only. The size
// assertion leaves this helper, not the calling test.
template <class Px>
void expectSameImage(const std::vector<Px>& got, const std::vector<Px>& want, int width, bool reduced)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pixel " << i % width << ", " << i / width);
        expectClose(got[i], want[i], reduced);
        if (testing::Test::HasFailure()) return;
    }
}

// One test size, with the rectangle given in pixels of the larger image: the source when reducing,
// the destination when expanding.
struct Geometry
{
    int width, height;
    PixelRect rect;
};

// Sizes around the 64-row strips, odd and one-pixel widths, partial and oversized rectangles.
const Geometry geometries[] = {
    {1, 5, {0, 0, 1, 5}},       {7, 63, {0, 0, 7, 63}},      {8, 64, {0, 0, 8, 64}}, {9, 65, {0, 0, 9, 65}},
    {13, 129, {3, 5, 11, 127}}, {6, 130, {-4, -9, 60, 400}}, {2, 2, {0, 0, 2, 2}},   {41, 23, {1, 2, 40, 23}},
};

// translucentEvery: when n > 0, every row fully opaque (16-bit) or present (float) except every
// n-th, and when n < 0 every row, so that rows and whole five-row windows take the paths of such
// rows; 16-bit images get the extreme colours 32767 and -32768 in every seventh pixel. With
// `lonePixel`, one pixel of every such row (an even or an odd column in turn) is absent instead,
// so that a row fails the fast paths' test only at that pixel.
template <class Px> void checkReduceAgainstReference(int translucentEvery = 0, bool lonePixel = false)
{
    // The fixed seed repeats the same images on each run with the same standard library. The
    // generator runs on through all the loops, so inserting a geometry changes the pixels of the
    // cases after it.
    std::mt19937 rng(11);
    for (const Geometry& g : geometries)
        for (bool wrap : {false, true})
            for (int floorSize : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << g.width << "x" << g.height << " wrap " << wrap << " floor " << floorSize);
                // Tries both roundings of an odd size: width 7 gives 4 columns, or 3 with
                // floorSize 1. In the second case the output for source column 6 does not exist
                // and must not be written. The lower bound keeps a one-pixel image from shrinking
                // to nothing.
                const int dw = std::max(1, (g.width + 1 - floorSize) / 2),
                          dh = std::max(1, (g.height + 1 - floorSize) / 2);
                StreamImage source(g.width, g.height, Px::pixelType);
                StreamImage destination(dw, dh, Px::pixelType);
                std::vector<Px> src(std::size_t(g.width) * g.height), dst(std::size_t(dw) * dh);
                for (Px& p : src) p = randomPixel<Px>(rng);
                for (Px& p : dst) p = randomPixel<Px>(rng); // pixels outside the output set stay
                if constexpr (std::is_same_v<Px, PixelRgba16Signed>)
                    for (std::size_t i = 0; i < src.size() && translucentEvery != 0; ++i) {
                        const std::size_t row = i / std::size_t(g.width);
                        // With n = 4, rows 0, 4, 8 and so on keep their random transparency and
                        // the others become opaque. The sign test comes first, so a negative n is
                        // never converted to an unsigned divisor.
                        if (translucentEvery < 0 || row % std::size_t(translucentEvery) != 0) src[i].a = 0;
                        // The extremes alternate: pixel 0 gets -32768, pixel 7 gets 32767, pixel
                        // 14 gets -32768 again. They test that sums and rounding hold at both ends
                        // of the range.
                        if (i % 7 == 0) {
                            const std::int16_t extreme =
                                (i / 7) % 2 ? std::int16_t(32767) : std::int16_t(-32768);
                            src[i].b = src[i].g = src[i].r = extreme;
                        }
                        // Has to come after the opacity was set above, which would otherwise fill
                        // the hole again. In an image 8 pixels wide, rows 0 to 3 get their hole in
                        // columns 3, 2, 1 and 0.
                        if (lonePixel && i % std::size_t(g.width) == (row * 7 + 3) % std::size_t(g.width))
                            src[i].a = 0xFFFF;
                    }
                if constexpr (std::is_same_v<Px, PixelRgbaFloat>)
                    for (std::size_t i = 0; i < src.size() && translucentEvery != 0; ++i) {
                        const std::size_t row = i / std::size_t(g.width);
                        if (translucentEvery < 0 || row % std::size_t(translucentEvery) != 0)
                            src[i].a = 0.5f + 0.25f * float(i % 6); // coverage means above 1 too
                        if (lonePixel && i % std::size_t(g.width) == (row * 7 + 3) % std::size_t(g.width))
                            src[i].a = 0.0f;
                    }
                // Destination pixels are written as well, so that the comparison over the whole
                // image also catches writes outside the output set.
                writeAll(source, src);
                writeAll(destination, dst);
                ASSERT_TRUE(source.pyramidReduce(destination, g.rect, wrap));
                expectSameImage(readAll<Px>(destination),
                                referenceReduce(src, g.width, g.height, dst, dw, dh, g.rect, wrap), dw, true);
            }
}

// Runs both operations on random images and compares the large image afterwards. The reference
// works from the arrays sm and lg, which the pass under test cannot touch.
template <class Px> void checkExpandAgainstReference()
{
    std::mt19937 rng(12);
    for (const Geometry& g : geometries)
        for (bool wrap : {false, true})
            for (int op : {5, 6}) {
                SCOPED_TRACE(testing::Message()
                             << g.width << "x" << g.height << " wrap " << wrap << " op " << op);
                // The small size is rounded up, so each even large column has its own small
                // column. The outermost taps can still miss: for width 8, column 7 asks for small
                // columns 3 and 4, and 4 is clamped to 3 or wrapped to 0.
                const int sw = std::max(1, (g.width + 1) / 2), sh = std::max(1, (g.height + 1) / 2);
                StreamImage small(sw, sh, Px::pixelType);
                StreamImage large(g.width, g.height, Px::pixelType);
                std::vector<Px> sm(std::size_t(sw) * sh), lg(std::size_t(g.width) * g.height);
                for (Px& p : sm) p = randomPixel<Px>(rng);
                for (Px& p : lg) p = randomPixel<Px>(rng);
                writeAll(small, sm);
                writeAll(large, lg);
                ASSERT_TRUE(small.pyramidOp(large, g.rect, op, wrap));
                expectSameImage(readAll<Px>(large),
                                referenceExpand(sm, sw, sh, lg, g.width, g.rect, op, wrap), g.width, false);
            }
}

} // namespace

TEST(PyramidReduce, MatchesPerPixelReferenceWithHoles)
{
    {
        SCOPED_TRACE("16-bit signed");
        checkReduceAgainstReference<PixelRgba16Signed>();
    }
    // The spacings make different row windows: with 4, any five successive rows include a random
    // one; with 9, windows such as rows 2 to 6 are wholly opaque; with -1, all rows are.
    for (int translucentEvery : {4, 9, -1}) {
        SCOPED_TRACE(testing::Message()
                     << "16-bit signed, opaque rows, translucent every " << translucentEvery);
        checkReduceAgainstReference<PixelRgba16Signed>(translucentEvery);
    }
    {
        SCOPED_TRACE("16-bit signed, opaque rows but one pixel");
        checkReduceAgainstReference<PixelRgba16Signed>(-1, true);
    }
    {
        SCOPED_TRACE("half");
        checkReduceAgainstReference<PixelRgbaHalf>();
    }
    // Here 0 is the plain run, with every row left random.
    for (int translucentEvery : {0, 9, -1}) {
        SCOPED_TRACE(testing::Message() << "float, present rows, translucent every " << translucentEvery);
        checkReduceAgainstReference<PixelRgbaFloat>(translucentEvery);
    }
    {
        SCOPED_TRACE("float, present rows but one pixel");
        checkReduceAgainstReference<PixelRgbaFloat>(-1, true);
    }
}

TEST(PyramidExpand, MatchesPerPixelReferenceWithHoles)
{
    {
        SCOPED_TRACE("16-bit signed");
        checkExpandAgainstReference<PixelRgba16Signed>();
    }
    {
        SCOPED_TRACE("half");
        checkExpandAgainstReference<PixelRgbaHalf>();
    }
    {
        SCOPED_TRACE("float");
        checkExpandAgainstReference<PixelRgbaFloat>();
    }
}

// The values the seam finder relies on, worked out by hand.
TEST(PyramidReduce, CoverageOfSingleAndMissingPixels)
{
    StreamImage source(9, 9, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    StreamImage destination(5, 5, PixelType::Rgba16Signed);
    {
        RowPin row(source, 4, false, 0);
        row.as<PixelRgba16Signed>()[4] = {1234, 20000, 7, 0};
    }
    ASSERT_TRUE(source.pyramidReduce(destination, {0, 0, 9, 9}, false));
    const std::vector<PixelRgba16Signed> out = readAll<PixelRgba16Signed>(destination);
    // Output pixel (2, 2) is centred on source pixel (4, 4), where the window weight is 6 * 6 =
    // 36. The corner's window reaches only to source column and row 2, so it sees nothing but
    // empty pixels.
    const PixelRgba16Signed centre = out[2 * 5 + 2];
    EXPECT_EQ(centre.b, 1234); // the colour of the one present tap, exactly
    EXPECT_EQ(centre.g, 20000);
    EXPECT_EQ(centre.r, 7);
    EXPECT_EQ(centre.a, 56099); // coverage 36/256: trunc((1 - 0.140625) * 65279 + 0.5)
    const PixelRgba16Signed corner = out[0];
    EXPECT_EQ(corner.a, 0xFFFF); // no present tap
    EXPECT_EQ(corner.b, 0);
}

TEST(PyramidReduce, ConstantImagesReproduceThemselvesAtTheEdges)
{
    StreamImage source(11, 7, PixelType::RgbaHalf);
    StreamImage destination(6, 4, PixelType::RgbaHalf);
    PixelRgbaHalf px;
    // Both 0.75 and 2.5 are exact in half precision, so the results can be compared for equality.
    // Clamped or wrapped edge taps replace the missing ones, which keeps the weight at 256 and the
    // opacity at 1.
    rgbaFloatToHalf({0.75f, 2.5f, 0.0f, 1.0f}, px);
    writeAll(source, std::vector<PixelRgbaHalf>(77, px));
    for (bool wrap : {false, true}) {
        ASSERT_TRUE(source.pyramidReduce(destination, {0, 0, 11, 7}, wrap));
        for (const PixelRgbaHalf& p : readAll<PixelRgbaHalf>(destination)) {
            EXPECT_EQ(p.b, px.b);
            EXPECT_EQ(p.g, px.g);
            EXPECT_EQ(p.a, 0x3C00); // full coverage
        }
    }
}

TEST(PyramidExpand, BandThenCollapseRestoresTheLevel)
{
    std::mt19937 rng(5);
    StreamImage large(21, 70, PixelType::Rgba16Signed);
    StreamImage small(11, 35, PixelType::Rgba16Signed);
    std::vector<PixelRgba16Signed> original(21 * 70);
    for (auto& p : original) {
        p = randomPixel<PixelRgba16Signed>(rng);
        // Colours within -8192 to 8192 give estimates in the same range, so a difference stays
        // within about 16384 and the clamp never loses anything.
        p.b = std::int16_t(p.b / 4), p.g = std::int16_t(p.g / 4),
        p.r = std::int16_t(p.r / 4); // no saturation
    }
    writeAll(large, original);
    ASSERT_TRUE(large.pyramidReduce(small, {0, 0, 21, 70}, true));
    // Operation 6 leaves the difference to the smaller level in large, and operation 5 adds the
    // same estimate back. The small image must not change in between. The byte comparison below
    // also covers absent pixels, which both passes have to skip.
    ASSERT_TRUE(small.pyramidOp(large, {0, 0, 21, 70}, 6, true));
    ASSERT_TRUE(small.pyramidOp(large, {0, 0, 21, 70}, 5, true));
    const std::vector<PixelRgba16Signed> back = readAll<PixelRgba16Signed>(large);
    for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_EQ(std::memcmp(&back[i], &original[i], sizeof(PixelRgba16Signed)), 0) << "pixel " << i;
}

TEST(PyramidExpand, SubtractionSaturates)
{
    StreamImage small(3, 3, PixelType::Rgba16Signed);
    StreamImage large(5, 5, PixelType::Rgba16Signed);
    writeAll(small, std::vector<PixelRgba16Signed>(9, {1000, -1000, 0, 0}));
    writeAll(large, std::vector<PixelRgba16Signed>(25, {-32000, 32000, 5, 100}));
    // In b, -32000 - 1000 falls below the 16-bit range; in g, 32000 minus an estimate near -1000
    // exceeds it. A wrapped result would change sign instead of stopping at the limit.
    ASSERT_TRUE(small.pyramidOp(large, {0, 0, 5, 5}, 6, false));
    for (const PixelRgba16Signed& p : readAll<PixelRgba16Signed>(large)) {
        EXPECT_EQ(p.b, -32768);
        EXPECT_EQ(p.g, 32767);
        EXPECT_EQ(p.r, 5);
        EXPECT_EQ(p.a, 100); // transparency never changes
    }
}

TEST(PyramidReduceGray, MatchesBinomialMeans)
{
    struct Case
    {
        const char* name;
        int width;
        bool wrap;
    };
    const Case cases[] = {{"wide", 23, false},
                          {"wide, wrapped", 23, true},
                          {"one column, wrapped", 1, true},
                          {"two columns, wrapped", 2, true}};
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd height of 67 clamps rows at the bottom and goes past the first 64 rows.
        const int h = 67, dw = (c.width + 1) / 2, dh = (h + 1) / 2;
        StreamImage source(c.width, h, PixelType::Gray8);
        StreamImage destination(dw, dh, PixelType::Gray8);
        std::vector<std::uint8_t> src(std::size_t(c.width) * h);
        for (auto& v : src) v = std::uint8_t(rng());
        writeAll(source, src);
        ASSERT_TRUE(source.pyramidReduceGray(destination, {0, 0, c.width, h}, c.wrap));
        const std::vector<std::uint8_t> out = readAll<std::uint8_t>(destination);
        for (int Y = 0; Y < dh; ++Y)
            for (int X = 0; X < dw; ++X) {
                double s = 0, w = 0;
                for (int v = -2; v <= 2; ++v)
                    for (int u = -2; u <= 2; ++u) {
                        const int col = borderColumn(2 * X + u, c.width, c.wrap);
                        // Dropped taps leave the divisor too. One wrapped column keeps the weights
                        // 4, 6 and 4, so the divisor is 14 * 16 = 224 instead of 256; with two
                        // columns all five taps land.
                        if (col < 0) continue;
                        const int wt = binomial[u + 2] * binomial[v + 2];
                        s += wt * src[std::size_t(std::clamp(2 * Y + v, 0, h - 1)) * c.width + col];
                        w += wt;
                    }
                const int expected = std::clamp(int(std::trunc(float(s) / float(w) + 0.5f)), 0, 255);
                ASSERT_EQ(out[std::size_t(Y) * dw + X], expected) << X << ", " << Y;
            }
    }
}

TEST(PyramidReduceGray, SinglePixelSpreadsBinomially)
{
    StreamImage source(9, 9, PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
    StreamImage destination(5, 5, PixelType::Gray8);
    // The position is packed into 64 bits, one coordinate in each half.
    source.writeByte((std::uint64_t(4) << 32) | 4, 255);
    ASSERT_TRUE(source.pyramidReduceGray(destination, {0, 0, 9, 9}, false));
    // The expected values are the window weights scaled by 255/256 and rounded: 36 * 255 / 256 =
    // 35.86 gives 36, 6 gives 5.98 and so 6, and 1 gives 0.996 and so 1.
    EXPECT_EQ(destination.readByte((std::uint64_t(2) << 32) | 2), 36);
    EXPECT_EQ(destination.readByte((std::uint64_t(2) << 32) | 1), 6);
    EXPECT_EQ(destination.readByte((std::uint64_t(1) << 32) | 1), 1);
    EXPECT_EQ(destination.readByte((std::uint64_t(0) << 32) | 0), 0);
}

TEST(PyramidFilters, RefuseUnsupportedOrMismatchedTypes)
{
    // The sizes fit in each pair below, which leaves the pixel type or the operation number as the
    // reason for a refusal. An empty rectangle, by contrast, counts as success.
    StreamImage rgba8(8, 8, PixelType::Rgba8);
    StreamImage rgba8Half(4, 4, PixelType::Rgba8);
    StreamImage half(4, 4, PixelType::RgbaHalf);
    StreamImage signed16(8, 8, PixelType::Rgba16Signed);
    StreamImage mask(4, 4, PixelType::Gray8);
    EXPECT_FALSE(rgba8.pyramidReduce(rgba8Half, {0, 0, 8, 8}, false));
    EXPECT_FALSE(signed16.pyramidReduce(half, {0, 0, 8, 8}, false));
    EXPECT_FALSE(half.pyramidOp(signed16, {0, 0, 8, 8}, 5, false));
    EXPECT_FALSE(signed16.pyramidReduceGray(mask, {0, 0, 8, 8}, false));
    StreamImage small16(4, 4, PixelType::Rgba16Signed);
    EXPECT_FALSE(small16.pyramidOp(signed16, {0, 0, 8, 8}, 7, false)); // no such operation
    EXPECT_TRUE(signed16.pyramidReduce(small16, {0, 5, 8, 5}, false)); // empty: nothing to do
}

// The strips are independent: running them one after another on one thread (as when the pass is
// called from inside a pool task) gives the same bits as running them on all workers.
TEST(PyramidFilters, ResultDoesNotDependOnTheWorkers)
{
    std::mt19937 rng(9);
    StreamImage source(37, 300, PixelType::RgbaFloat);
    std::vector<PixelRgbaFloat> src(37 * 300);
    for (auto& p : src) p = randomPixel<PixelRgbaFloat>(rng);
    writeAll(source, src);
    StreamImage parallel(19, 150, PixelType::RgbaFloat), serial(19, 150, PixelType::RgbaFloat);
    ASSERT_TRUE(source.pyramidReduce(parallel, {0, 0, 37, 300}, true));
    auto inside = [&](int) { source.pyramidReduce(serial, {0, 0, 37, 300}, true); };
    // A loop of one index puts the whole second pass inside a pool task. The byte comparison
    // tolerates no rounding difference, so any sum that depended on how the rows were shared out
    // would show.
    ThreadPool::parallelFor(poolMain, 0, 1, inside, LoopSchedule::Indices);
    const auto a = readAll<PixelRgbaFloat>(parallel), b = readAll<PixelRgbaFloat>(serial);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelRgbaFloat)), 0);
}
