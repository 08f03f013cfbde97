/*
 * Checks the level operations and the hole filling by running them on small images and comparing
 * the pixels with a slow reference or a known outcome. For the operations, seeded random pixels go
 * into vectors and from there into stream images. The pass then changes the images in place, and
 * the untouched vectors feed a reference that works out each pixel from the coarse level by
 * itself. The 16-bit reference uses integer sums, while the half-float one repeats the kernel's
 * order of additions because it is compared bit for bit. Hole filling has no reference; it is
 * judged by properties such as an unchanged surround, a monotonic ramp and the alpha of filled
 * pixels.
 */
#include "BlendTestSupport.h"

#include "engine/blend/HoleFill.h"
#include "engine/blend/LevelOps.h"
#include "engine/blend/LevelPixels.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

using namespace blendtest;

namespace {

using P16 = PixelRgba16Signed;

// The column strips of the level passes: as many as twice the threads, none narrower than 32
// columns unless there is one.
TEST(LevelOpsTest, ColumnStripRule)
{
    struct Case
    {
        int width, threads, count, length;
    } cases[] = {
        {40, 8, 1, 40},                        // 16, 8, 4 and 2 strips would be narrower than 32 columns
        {1000, 8, 16, 63},                     // the last strip takes the remaining 55
        {64, 1, 2, 32},        {63, 1, 2, 32}, // the last strip may be narrower: 31
        {62, 1, 1, 62},        {0, 8, 1, 1},   // an empty rectangle still has one strip
        {100000, 4, 8, 12500},
    };
    for (const Case& c : cases) {
        const ColumnStrips s = columnChunks(c.width, c.threads);
        EXPECT_EQ(s.count, c.count) << c.width << " columns, " << c.threads << " threads";
        EXPECT_EQ(s.length, c.length) << c.width << " columns, " << c.threads << " threads";
        EXPECT_TRUE(s.count == 1 || s.length >= 32);
        // Together these two bounds say that the strips cover the width and that the last one is
        // not empty: 16 * 63 = 1008 reaches 1000, 15 * 63 = 945 does not. The max with 1 lets
        // width 0 pass with its single strip of length 1.
        EXPECT_GE(s.count * s.length, std::max(c.width, 1));
        EXPECT_LT((s.count - 1) * s.length, std::max(c.width, 1));
    }
}

// Colours lie in 0 .. 32767. Alpha from 0xFF00 up marks an empty pixel, anything below it a
// present one, so about holePercent of the pixels are empty. The same seed and size give the same
// pixels, which lets a test rebuild its input after a pass has overwritten it.
std::vector<P16> random16(int w, int h, unsigned seed, int holePercent)
{
    std::mt19937 rng(seed);
    std::vector<P16> px(std::size_t(w) * h);
    for (auto& p : px) {
        const bool hole = int(rng() % 100) < holePercent;
        p = {std::int16_t(rng() % 32768), std::int16_t(rng() % 32768), std::int16_t(rng() % 32768),
             std::uint16_t(hole ? 0xFF00 + rng() % 0x100 : rng() % 0xFF00)};
    }
    return px;
}

// The expansion of a coarse level at fine pixel (x, y), computed independently: 1-6-1 taps at
// even and 4-4 at odd positions, over present coarse pixels, rows clamped, columns wrapped or
// clamped. The sums are integers, exact in double; the rounding is the kernel's.
int expected16(const std::vector<P16>& coarse, int cw, int ch, int x, int y, bool wrap, bool& any)
{
    // Lists the coarse positions and weights for one axis and returns their number. Position 4
    // takes 1, 2 and 3 with weights 1, 6, 1; position 5 takes 2 and 3 with 4 each. Both sum to 8,
    // so a pixel with all its taps present has weight 64.
    auto taps = [](int f, int* idx, float* wt) {
        const int j = f >> 1;
        if ((f & 1) == 0) {
            idx[0] = j - 1, idx[1] = j, idx[2] = j + 1, wt[0] = 1, wt[1] = 6, wt[2] = 1;
            return 3;
        }
        idx[0] = j, idx[1] = j + 1, wt[0] = 4, wt[1] = 4;
        return 2;
    };
    int cx[3], cy[3];
    float wx[3], wy[3];
    const int nx = taps(x, cx, wx), ny = taps(y, cy, wy);
    double s = 0, w = 0;
    for (int a = 0; a < ny; ++a)
        for (int b = 0; b < nx; ++b) {
            const int r = std::clamp(cy[a], 0, ch - 1);
            int c = cx[b];
            // With wrap, column -1 of a 75 column level is column 74 and column 75 is column 0;
            // without it the edge column is used again and gains weight.
            if (c < 0) c = wrap ? c + cw : 0;
            if (c >= cw) c = wrap ? c - cw : cw - 1;
            if (c < 0 || c >= cw) continue;
            const P16& p = coarse[std::size_t(r) * cw + c];
            // An absent pixel adds to neither sum, so the result is the average of the present
            // taps rather than one darkened by the gaps.
            if (p.a >= 0xFF00) continue;
            s += double(wx[b] * wy[a]) * p.b;
            w += double(wx[b] * wy[a]);
        }
    any = w > 0;
    if (!any) return 0;
    // Adds half the weight and truncates, which rounds to nearest because the colours are not
    // negative: 64 taps' worth of 1000 gives (64000 + 32) / 64 = 1000.5, hence 1000. Multiplying
    // by the float reciprocal instead of dividing matters, as the two can differ in the last bit
    // and so tip a value over.
    return int(std::trunc((float(s) + float(w) * 0.5f) * (1.0f / float(w))));
}

// A fine level with about 10% holes and its coarse level with about 30%, each held twice: the
// images are what a pass changes, the vectors keep the starting pixels for the reference.
struct Level16
{
    int w, h, cw, ch;
    bool wrap;
    std::vector<P16> fine, coarse;
    std::unique_ptr<StreamImage> fineImage, coarseImage;

    // The initializers read the parameters, not the members of the same name, so cw may depend on
    // wrap although that member is set later. A wrapped level halves its width exactly and
    // therefore needs an even w.
    Level16(int w, int h, bool wrap, unsigned seed) : w(w), h(h), cw(wrap ? w / 2 : (w + 1) / 2), ch((h + 1) / 2), wrap(wrap)
    {
        fine = random16(w, h, seed, 10);
        coarse = random16(cw, ch, seed + 1, 30);
        fineImage = std::make_unique<StreamImage>(w, h, PixelType::Rgba16Signed);
        coarseImage = std::make_unique<StreamImage>(cw, ch, PixelType::Rgba16Signed);
        writeAll(*fineImage, fine);
        writeAll(*coarseImage, coarse);
    }
    // The pass holds plain pointers to this object's images, so the Level16 must outlive it.
    LevelPass pass() const
    {
        LevelPass p;
        p.fine = fineImage.get();
        p.coarse = coarseImage.get();
        p.wrap360 = wrap;
        return p;
    }
};

TEST(LevelOps, SubtractMatchesTheDenseReference)
{
    for (bool wrap : {false, true}) {
        Level16 L(150, 23, wrap, 7); // several column strips
        ASSERT_TRUE(runLevelOp(L.pass(), LevelOp::Subtract, {0, 0, L.w, L.h}, 5, nullptr));
        const auto out = readAll<P16>(*L.fineImage);
        for (int y = 0; y < L.h; ++y)
            for (int x = 0; x < L.w; ++x) {
                const P16& in = L.fine[std::size_t(y) * L.w + x];
                const P16& o = out[std::size_t(y) * L.w + x];
                bool any = false;
                const int q = expected16(L.coarse, L.cw, L.ch, x, y, wrap, any);
                // An empty fine pixel, or one with no present coarse pixel in reach, keeps its
                // colour. Otherwise the difference may be negative and is stored signed: 100 - 300
                // gives -200.
                const int want = in.a < 0xFF00 && any ? std::int16_t(std::uint16_t(in.b - q)) : in.b;
                ASSERT_EQ(o.b, want) << "wrap " << wrap << " at " << x << "," << y;
                ASSERT_EQ(o.a, in.a);
            }
    }
}

// Bands, strips starting at odd columns and worker counts must not change a bit (200 columns:
// several column strips of either pool, their edges at other columns).
TEST(LevelOps, ResultsDoNotDependOnBandsColumnsOrWorkers)
{
    // The yardstick is a single call over the whole rectangle, without a pool.
    Level16 reference(200, 29, true, 3);
    ASSERT_TRUE(runLevelOp(reference.pass(), LevelOp::Add, {0, 0, 200, 29}, 0, nullptr));
    const auto want = readAll<P16>(*reference.fineImage);

    ThreadPool three;
    three.start(3, 0);
    for (int band : {1, 7, 64}) {
        // Add works in place, so each band value needs fresh pixels; the equal seed makes them the
        // same as the reference's.
        Level16 L(200, 29, true, 3);
        LevelPass pass = L.pass();
        pass.pool = &three;
        // Two calls meet at column 13 and must together equal the single call. That holds because
        // the coarse level is input alone: column 13 reads coarse columns 6 and 7 whichever call
        // it belongs to.
        ASSERT_TRUE(runLevelOp(pass, LevelOp::Add, {0, 0, 13, 29}, band, nullptr));
        ASSERT_TRUE(runLevelOp(pass, LevelOp::Add, {13, 0, 200, 29}, band, nullptr)); // odd x0
        const auto got = readAll<P16>(*L.fineImage);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(std::memcmp(&got[i], &want[i], 8), 0) << band << " " << i;
    }
    three.stop();
}

TEST(LevelOps, RoundTripsAndFill)
{
    Level16 L(30, 20, false, 11);
    ASSERT_TRUE(runLevelOp(L.pass(), LevelOp::Subtract, {0, 0, 30, 20}, 4, nullptr));
    // The coarse level has not changed and neither has any fine alpha, so the same expansion is
    // added to the same pixels it was taken from.
    ASSERT_TRUE(runLevelOp(L.pass(), LevelOp::Add, {0, 0, 30, 20}, 4, nullptr));
    const auto back = readAll<P16>(*L.fineImage);
    for (std::size_t i = 0; i < back.size(); ++i) {
        ASSERT_EQ(back[i].b, L.fine[i].b) << i; // exact in 16 bits
        ASSERT_EQ(back[i].a, L.fine[i].a);
    }

    // Half and float: within rounding.
    for (int type : {PixelType::RgbaHalf, PixelType::RgbaFloat}) {
        StreamImage fine(30, 20, type), coarse(15, 10, type);
        std::mt19937 rng(5);
        std::vector<PixelRgbaFloat> f(600), c(150);
        for (auto& p : f) p = {float(rng() % 1000) / 250.0f, 0.5f, 0.25f, 1.0f};
        // About one coarse pixel in four has alpha 0 and counts as absent, so the round trip also
        // covers partly weighted expansions.
        for (auto& p : c) p = {float(rng() % 1000) / 250.0f, 0.5f, 0.25f, rng() % 4 ? 1.0f : 0.0f};
        // Stores the float pixels in the image's own type, converting them first when it is half.
        auto put = [&](StreamImage& image, const std::vector<PixelRgbaFloat>& v) {
            if (type == PixelType::RgbaFloat) return writeAll(image, v);
            std::vector<PixelRgbaHalf> h(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) rgbaFloatToHalf(v[i], h[i]);
            writeAll(image, h);
        };
        put(fine, f);
        put(coarse, c);
        LevelPass pass;
        pass.fine = &fine;
        pass.coarse = &coarse;
        runLevelOp(pass, LevelOp::Subtract, {0, 0, 30, 20}, 64, nullptr);
        runLevelOp(pass, LevelOp::Add, {0, 0, 30, 20}, 64, nullptr);
        for (int y = 0; y < 20; ++y) {
            RowPin pin(fine, y, true, currentWorkerIndex());
            for (int x = 0; x < 30; ++x) {
                float b;
                if (type == PixelType::RgbaFloat)
                    b = reinterpret_cast<const PixelRgbaFloat*>(pin.data())[x].b;
                else
                    b = halfToFloat(reinterpret_cast<const PixelRgbaHalf*>(pin.data())[x].b);
                // Values reach 3.996, and between 2 and 4 neighbouring halves are about 0.002
                // apart, so the half tolerance allows roughly three steps for the two stored
                // roundings.
                ASSERT_NEAR(b, f[std::size_t(y) * 30 + x].b, type == PixelType::RgbaFloat ? 2e-5 : 6e-3) << x << "," << y;
            }
        }
    }

    // AddFill: an empty pixel becomes faint black plus the expansion; without any coarse pixel
    // in reach it stays faint black.
    StreamImage fine(4, 4, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    StreamImage coarse(2, 2, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    LevelPass pass;
    pass.fine = &fine;
    pass.coarse = &coarse;
    // Both levels are empty here, so this run shows the fill alone. Alpha 0xFE00 lies just below
    // the 0xFF00 limit: the pixel is nearly transparent but counts as present from now on.
    runLevelOp(pass, LevelOp::AddFill, {0, 0, 4, 4}, 0, nullptr);
    for (const P16& p : readAll<P16>(fine)) EXPECT_TRUE(p.b == 0 && p.a == 0xFE00);
    writeAll(coarse, std::vector<P16>(4, P16{1000, 0, 0, 0}));
    // The first run left the fine pixels present, so they are emptied again before the second.
    writeAll(fine, std::vector<P16>(16, P16{0, 0, 0, 0xFFFF}));
    runLevelOp(pass, LevelOp::AddFill, {0, 0, 4, 4}, 0, nullptr);
    for (const P16& p : readAll<P16>(fine)) EXPECT_TRUE(p.b == 1000 && p.a == 0xFE00);
}

// Half levels, every op the blender's sweeps and collapse run, against a pixel-by-pixel reference
// of the expansion (the kernel's summation order) and of each op: bit for bit, also for empty,
// negative, zero and infinite pixels and expansions without any present coarse pixel.
namespace {

using PH = PixelRgbaHalf;

// One channel in eight takes a special value, the others lie between about -0.2 and 3.8. 70000 is
// above the largest finite half, 65504, and 1e-6 is below the smallest normal one. Alpha starts at
// 0.001 or more, so a pixel is empty only when its alpha is replaced below.
PH randomHalf(std::mt19937& rng, int holePercent)
{
    static const float special[] = {0.0f, -0.0f, -0.5f, 1e-6f, 70000.0f, 1.0f};
    auto value = [&] {
        return rng() % 8 == 0 ? special[rng() % 6] : float(int(rng() % 4000) - 200) / 997.0f;
    };
    PixelRgbaFloat f{value(), value(), value(), float(1 + rng() % 1000) / 1000.0f};
    PH h;
    rgbaFloatToHalf(f, h);
    if (int(rng() % 100) < holePercent) {
        // Bit patterns of zero, negative zero, infinity and minus one: emptiness must not be
        // tested by comparing with plain zero bits.
        static const std::uint16_t emptyAlpha[] = {0x0000, 0x8000, 0x7C00, 0xBC00};
        h.a = emptyAlpha[rng() % 4];
    }
    return h;
}

// Sums (B, G, R, opacity, weight) of the expansion at fine pixel (x, y).
std::array<float, 5> expansionHalf(const std::vector<PH>& coarse, int cw, int ch, int x, int y, bool wrap)
{
    // One coarse pixel as colour, opacity and a weight of 1, or all zeros if it is absent. A
    // negative column means there is no tap; the max merely keeps the index legal until that is
    // checked.
    auto tap = [&](int r, int j) {
        std::array<float, 5> t{};
        const int k = levelTapColumn(j, cw, wrap);
        const PH& p = coarse[std::size_t(std::clamp(r, 0, ch - 1)) * cw + std::size_t(std::max(k, 0))];
        if (k < 0 || !HalfPixels::valid(p)) return t;
        HalfPixels::lanes(p, t.data());
        t[4] = 1.0f;
        return t;
    };
    // Filters one coarse row across. The middle tap comes first, then left, then right: float
    // addition depends on its order, and another order could change the last bit.
    auto across = [&](int r) {
        std::array<float, 5> o{};
        const int j = x >> 1;
        const auto tm = tap(r, j), tr = tap(r, j + 1), tl = tap(r, j - 1);
        for (int l = 0; l < 5; ++l) o[std::size_t(l)] = (x & 1) == 0 ? 6.0f * tm[l] + tl[l] + tr[l] : 4.0f * (tm[l] + tr[l]);
        return o;
    };
    std::array<float, 5> s{};
    const int i = y >> 1;
    if ((y & 1) == 0) {
        const auto mid = across(i), top = across(i - 1), bottom = across(i + 1);
        for (int l = 0; l < 5; ++l) s[std::size_t(l)] = 6.0f * mid[l] + top[l] + bottom[l];
    } else {
        const auto a = across(i), b = across(i + 1);
        for (int l = 0; l < 5; ++l) s[std::size_t(l)] = 4.0f * (a[l] + b[l]);
    }
    return s;
}

// Applies one op to one fine pixel, given the expansion sums. The opacity sum s[3] plays no part
// in it.
void referenceHalfOp(LevelOp op, PH& f, const std::array<float, 5>& s, float gain)
{
    // Must come before the validity test, so that an emptied pixel becomes present and then
    // receives the expansion. If the weight is 0 it stays this faint black.
    if (op == LevelOp::AddFill && !HalfPixels::valid(f)) f = {0, 0, 0, 0x1800};
    if (op != LevelOp::AddFill && op != LevelOp::Expand && !HalfPixels::valid(f)) return;
    const float w = s[4];
    // No coarse pixel in reach: the pixel stays as it is, under Expand too, and the division below
    // is avoided.
    if (!(w != 0.0f) || std::isnan(w)) return;
    const float r = 1.0f / w;
    for (int c = 0; c < 3; ++c) {
        // Indexing from b relies on b, g and r lying next to each other in that order.
        const float e = s[std::size_t(c)] * r, v = halfToFloat((&f.b)[c]);
        float result;
        if (op == LevelOp::Add || op == LevelOp::AddFill)
            result = fromBandDomain(gain * v + toBandDomain(e));
        else if (op == LevelOp::Expand)
            result = e;
        else
            result = toBandDomain(v) - toBandDomain(e);
        floatToHalf(&(&f.b)[c], result);
    }
    if (op == LevelOp::Expand) f.a = 0x3C00;
}

} // namespace

TEST(LevelOps, HalfOpsMatchThePixelReference)
{
    const int w = 158, h = 21; // several column strips
    for (bool wrap : {false, true}) {
        const int cw = w / 2, ch = (h + 1) / 2;
        for (LevelOp op : {LevelOp::Subtract, LevelOp::SubtractBlend, LevelOp::Add, LevelOp::AddFill, LevelOp::Expand}) {
            // A separate seed for each op and wrap setting, so the cases do not share their
            // pixels.
            std::mt19937 rng(unsigned(int(op) * 7 + wrap));
            std::vector<PH> fine(std::size_t(w) * h), coarse(std::size_t(cw) * ch), output(fine.size());
            for (auto& p : fine) p = randomHalf(rng, 15);
            for (auto& p : coarse) p = randomHalf(rng, 40);
            for (auto& p : output) p = randomHalf(rng, 40);
            // A coarse block with nothing present: expansions of weight 0 around it.
            for (int y = 2; y < 6; ++y)
                for (int x = 10; x < 20; ++x) coarse[std::size_t(y) * cw + x].a = 0;
            StreamImage fineImage(w, h, PixelType::RgbaHalf), coarseImage(cw, ch, PixelType::RgbaHalf),
                outputImage(w, h, PixelType::RgbaHalf);
            writeAll(fineImage, fine);
            writeAll(coarseImage, coarse);
            writeAll(outputImage, output);
            LevelPass pass;
            pass.fine = &fineImage;
            pass.coarse = &coarseImage;
            pass.output = &outputImage;
            pass.wrap360 = wrap;
            pass.sharpness = 7.5f;
            // A gain other than 1 in the Add case shows that it scales the band and not the
            // expansion.
            pass.bandGain = op == LevelOp::Add ? 1.25f : 1.0f;
            ASSERT_TRUE(runLevelOp(pass, op, {0, 0, w, h}, 6, nullptr));
            const auto gotFine = readAll<PH>(fineImage), gotOutput = readAll<PH>(outputImage);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = std::size_t(y) * w + x;
                    PH f = fine[i], o = output[i];
                    // The cleared coarse block covers columns 10 to 19 of rows 2 to 5, so at least
                    // fine columns 21 to 37 of rows 5 to 9 have weight 0 and test the path without
                    // an expansion.
                    referenceHalfOp(op, f, expansionHalf(coarse, cw, ch, x, y, wrap), pass.bandGain);
                    // Has to follow the subtraction, since it is the finished band that is blended
                    // into the output. For the other ops o keeps its starting value, so the
                    // comparison also proves that they leave the output image alone.
                    if (op == LevelOp::SubtractBlend) crossfadeByOpacity<HalfPixels>(f, o, pass.sharpness);
                    ASSERT_EQ(std::memcmp(&gotFine[i], &f, 8), 0) << int(op) << " wrap " << wrap << " at " << x << "," << y;
                    ASSERT_EQ(std::memcmp(&gotOutput[i], &o, 8), 0) << int(op) << " wrap " << wrap << " at " << x << "," << y;
                }
        }
    }
}

// ---- Hole filling ----

TEST(HoleFill, SurroundRampEmptyAndWrap)
{
    // A hole in a uniform surround takes the surround's colour; present pixels never change.
    {
        StreamImage image(64, 48, PixelType::Rgba16Signed);
        std::vector<P16> px(64 * 48, P16{5000, 6000, 7000, 0});
        for (int y = 10; y < 30; ++y)
            for (int x = 20; x < 44; ++x) px[std::size_t(y) * 64 + x] = {0, 0, 0, 0xFFFF};
        writeAll(image, px);
        ASSERT_TRUE(fillPyramidHoles(image, false));
        for (const P16& p : readAll<P16>(image)) {
            ASSERT_NEAR(p.b, 5000, 1);
            ASSERT_NEAR(p.r, 7000, 1);
            // Alpha tells the two kinds apart: present pixels keep 0, filled ones get the faint
            // 0xFE00.
            ASSERT_TRUE(p.a == 0 || p.a == 0xFE00);
        }
    }
    // Between two colours the hole gets a monotonic transition.
    {
        StreamImage image(96, 16, PixelType::RgbaFloat);
        std::vector<PixelRgbaFloat> px(96 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 96; ++x)
                px[std::size_t(y) * 96 + x] = x < 16 ? PixelRgbaFloat{0.1f, 0, 0, 1} :
                                              x >= 80 ? PixelRgbaFloat{0.9f, 0, 0, 1} : PixelRgbaFloat{0, 0, 0, 0};
        writeAll(image, px);
        fillPyramidHoles(image, false);
        const auto out = readAll<PixelRgbaFloat>(image);
        // Compares neighbours inside the hole, columns 16 to 79, with a little slack for float
        // rounding; the joints to the present pixels are not compared.
        for (int x = 17; x < 80; ++x) ASSERT_GE(out[std::size_t(8) * 96 + x].b, out[std::size_t(8) * 96 + x - 1].b - 1e-6f);
        EXPECT_LT(out[8 * 96 + 20].b, 0.5f);
        EXPECT_GT(out[8 * 96 + 75].b, 0.5f);
        EXPECT_EQ(out[8 * 96 + 40].a, 0.000030517578125f);
    }
    // All empty: faint black everywhere (at least two levels); one level stays empty.
    {
        StreamImage image(8, 8, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        fillPyramidHoles(image, false);
        for (const auto& p : readAll<PixelRgbaHalf>(image)) ASSERT_TRUE(p.b == 0 && p.a == 0x1800);
        StreamImage line(8, 1, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        fillPyramidHoles(line, false);
        for (const auto& p : readAll<PixelRgbaHalf>(line)) ASSERT_EQ(p.a, 0);
    }
    // With wrap the left edge is filled from the right edge.
    {
        // Columns 0 to 7 are empty, 8 to 35 hold 1000 and 36 to 63 hold 20000. Without wrap the
        // hole borders on 1000 alone; with it, column 63 is also a neighbour of column 0 and pulls
        // the fill up. Two images are needed because filling works in place.
        StreamImage wrapped(64, 8, PixelType::Rgba16Signed), flat(64, 8, PixelType::Rgba16Signed);
        std::vector<P16> px(64 * 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x)
                px[std::size_t(y) * 64 + x] = x < 8 ? P16{0, 0, 0, 0xFFFF} : P16{std::int16_t(x < 36 ? 1000 : 20000), 0, 0, 0};
        writeAll(wrapped, px);
        writeAll(flat, px);
        fillPyramidHoles(wrapped, true);
        fillPyramidHoles(flat, false);
        EXPECT_GT(readAll<P16>(wrapped)[2].b, readAll<P16>(flat)[2].b + 3000);
    }
    // Background fill: 16-bit only.
    StreamImage half(4, 4, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
    const std::uint16_t bg[4] = {1, 2, 3, 4};
    EXPECT_FALSE(fillEmptyWithPixel(half, bg));
    StreamImage signed16(4, 4, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    EXPECT_TRUE(fillEmptyWithPixel(signed16, bg));
    // Pixel 5 was empty and now carries the background's fourth value as its alpha, unscaled.
    EXPECT_EQ(readAll<P16>(signed16)[5].a, 4);
}

} // namespace
