#include "BlendTestSupport.h"

#include "engine/blend/HoleFill.h"
#include "engine/blend/LevelOps.h"
#include "engine/blend/LevelPixels.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace blendtest;

namespace {

using P16 = PixelRgba16Signed;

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
            if (c < 0) c = wrap ? c + cw : 0;
            if (c >= cw) c = wrap ? c - cw : cw - 1;
            if (c < 0 || c >= cw) continue;
            const P16& p = coarse[std::size_t(r) * cw + c];
            if (p.a >= 0xFF00) continue;
            s += double(wx[b] * wy[a]) * p.b;
            w += double(wx[b] * wy[a]);
        }
    any = w > 0;
    if (!any) return 0;
    return int(std::trunc((float(s) + float(w) * 0.5f) * (1.0f / float(w))));
}

struct Level16
{
    int w, h, cw, ch;
    bool wrap;
    std::vector<P16> fine, coarse;
    std::unique_ptr<StreamImage> fineImage, coarseImage;

    Level16(int w, int h, bool wrap, unsigned seed) : w(w), h(h), cw(wrap ? w / 2 : (w + 1) / 2), ch((h + 1) / 2), wrap(wrap)
    {
        fine = random16(w, h, seed, 10);
        coarse = random16(cw, ch, seed + 1, 30);
        fineImage = std::make_unique<StreamImage>(w, h, PixelType::Rgba16Signed);
        coarseImage = std::make_unique<StreamImage>(cw, ch, PixelType::Rgba16Signed);
        writeAll(*fineImage, fine);
        writeAll(*coarseImage, coarse);
    }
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
    Level16 reference(200, 29, true, 3);
    ASSERT_TRUE(runLevelOp(reference.pass(), LevelOp::Add, {0, 0, 200, 29}, 0, nullptr));
    const auto want = readAll<P16>(*reference.fineImage);

    ThreadPool three;
    three.start(3, 0);
    for (int band : {1, 7, 64}) {
        Level16 L(200, 29, true, 3);
        LevelPass pass = L.pass();
        pass.pool = &three;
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
        for (auto& p : c) p = {float(rng() % 1000) / 250.0f, 0.5f, 0.25f, rng() % 4 ? 1.0f : 0.0f};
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
    runLevelOp(pass, LevelOp::AddFill, {0, 0, 4, 4}, 0, nullptr);
    for (const P16& p : readAll<P16>(fine)) EXPECT_TRUE(p.b == 0 && p.a == 0xFE00);
    writeAll(coarse, std::vector<P16>(4, P16{1000, 0, 0, 0}));
    writeAll(fine, std::vector<P16>(16, P16{0, 0, 0, 0xFFFF}));
    runLevelOp(pass, LevelOp::AddFill, {0, 0, 4, 4}, 0, nullptr);
    for (const P16& p : readAll<P16>(fine)) EXPECT_TRUE(p.b == 1000 && p.a == 0xFE00);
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
    EXPECT_EQ(readAll<P16>(signed16)[5].a, 4);
}

} // namespace
