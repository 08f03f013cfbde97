/*
 * Checks the strip-wise level operations against a second route to the same result. Seeded random
 * levels go in, a copy is taken before anything runs, and since the operations write into their
 * target in place, one route works on the original and the other on the copy. The two images are
 * then compared whole, so a stray write outside the rectangle counts as a difference too. The
 * 16-bit reduce is the exception: it may differ slightly from its reference, so its rounding is
 * also pinned with small images whose weights and means are worked out by hand.
 */
#include "BlendTestSupport.h"

#include "engine/blend/DiskLevelKernels.h"
#include "engine/blend/DiskLevelOps.h"
#include "engine/blend/LevelOps.h"
#include "engine/image/PyramidFilters.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace blendtest;

namespace {

// A level of `type` with random colours (0..32767 as 16-bit, 0..1 as half and float), random
// opacities and about holePercent % empty pixels.
std::unique_ptr<StreamImage> randomLevel(int w, int h, int type, unsigned seed, int holePercent)
{
    // The fixed seed gives the same level on each run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    auto image = std::make_unique<StreamImage>(w, h, type, true, StreamImage::FillEmptyBlack);
    for (int y = 0; y < h; ++y) {
        RowPin pin(*image, y, false, currentWorkerIndex());
        for (int x = 0; x < w; ++x) {
            const bool hole = int(rng() % 100) < holePercent;
            const int v[3] = {int(rng() % 32768), int(rng() % 32768), int(rng() % 32768)};
            // Runs from 1/255 to 1 and never reaches 0, because opacity 0 marks a hole in the half
            // and float types; a present pixel must not turn into a hole by chance.
            const float opacity = float(1 + rng() % 255) / 255.0f;
            if (type == PixelType::Rgba16Signed) {
                // 16-bit alpha runs backwards: 0 is opaque and larger values are more transparent.
                // Values from 0xFF00 up mean empty, so holes draw from 0xFF00..0xFFFF and present
                // pixels from 0..0xFEFF.
                pin.as<PixelRgba16Signed>()[x] = {
                    std::int16_t(v[0]), std::int16_t(v[1]), std::int16_t(v[2]),
                    std::uint16_t(hole ? 0xFF00 + rng() % 0x100 : rng() % 0xFF00)};
            } else if (type == PixelType::RgbaHalf) {
                PixelRgbaHalf& p = pin.as<PixelRgbaHalf>()[x];
                floatToHalf(&p.b, v[0] / 32767.0f), floatToHalf(&p.g, v[1] / 32767.0f),
                    floatToHalf(&p.r, v[2] / 32767.0f);
                floatToHalf(&p.a, hole ? 0.0f : opacity);
            } else {
                pin.as<PixelRgbaFloat>()[x] = {v[0] / 32767.0f, v[1] / 32767.0f, v[2] / 32767.0f,
                                               hole ? 0.0f : opacity};
            }
        }
    }
    return image;
}

std::unique_ptr<StreamImage> copyOf(StreamImage& image)
{
    auto copy = std::make_unique<StreamImage>(image.width(), image.height(), image.pixelType(), true,
                                              StreamImage::FillEmptyBlack);
    // The bytes are taken as tightly packed rows, so row y starts at y times width times bytes per
    // pixel.
    const std::vector<std::uint8_t> bytes = bytesOf(image);
    const std::size_t row = std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(*copy, y, false, currentWorkerIndex());
        std::memcpy(pin.data(), bytes.data() + row * std::size_t(y), row);
    }
    return copy;
}

// Alpha is compared exactly, so two empty pixels with different codes, such as 0xFF00 and 0xFFFF,
// count as unequal.
bool operator==(const PixelRgba16Signed& a, const PixelRgba16Signed& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

const int workingTypes[] = {PixelType::Rgba16Signed, PixelType::RgbaHalf, PixelType::RgbaFloat};

// The strip operations combine exactly as the row-wise level passes of the multi-band blender do,
// whatever the strips: a rectangle wider than one strip, odd sizes, holes, both edge rules.
TEST(DiskLevelOps, ExpandOperationsMatchTheRowPasses)
{
    const int w = 301, h = 47;
    // Starts on odd coordinates and stops short of the image edges, so the rectangle does not line
    // up with the coarse pixels and a border remains that both routes must leave alike.
    const IntRect rect{3, 5, 290, 44};
    for (int type : workingTypes)
        for (bool wrap : {false, true})
            for (LevelOp op : {LevelOp::Subtract, LevelOp::Add, LevelOp::AddFill}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " wrap " << wrap << " op " << int(op));
                auto fine = randomLevel(w, h, type, 7, 15);
                // The coarse width rounds down when the level wraps and up when it does not: 301
                // gives 150 or 151. The height rounds up either way, 47 to 24.
                auto coarse = randomLevel(wrap ? w / 2 : (w + 1) / 2, (h + 1) / 2, type, 8, 30);
                auto reference = copyOf(*fine);
                LevelPass pass;
                // The row pass writes into the copy while the strip operation below writes into
                // the original; both read the same coarse level.
                pass.fine = reference.get(), pass.coarse = coarse.get(), pass.wrap360 = wrap;
                ASSERT_TRUE(runLevelOp(pass, op, rect, 64, nullptr));
                const ProgressRange status;
                if (op == LevelOp::Subtract) expandSubtractLevel(*fine, *coarse, rect, wrap, status);
                // The last argument turns finishing off. The reference pass does not finish its
                // colours, so doubling them here would break the comparison.
                if (op == LevelOp::Add) expandAddLevel(*fine, *coarse, rect, wrap, status, false);
                if (op == LevelOp::AddFill) expandAddFillLevel(*fine, *coarse, rect, wrap, status, false);
                EXPECT_EQ(bytesOf(*fine), bytesOf(*reference));
            }
}

// A 16-bit level whose colours lie in 0..32767 comes back from an expand-and-subtract followed by
// an expand-and-add of the same coarse level; finishing doubles the colours and makes it opaque,
// and an empty pixel filled from an empty neighbourhood ends opaque black.
TEST(DiskLevelOps, SubtractThenAddRoundTripsAndFinishes)
{
    const int w = 150, h = 33;
    // No holes here: the round trip is about present pixels, although their alpha still varies
    // until finishing makes it 0.
    auto fine = randomLevel(w, h, PixelType::Rgba16Signed, 3, 0);
    auto coarse = randomLevel((w + 1) / 2, (h + 1) / 2, PixelType::Rgba16Signed, 4, 20);
    const auto before = readAll<PixelRgba16Signed>(*fine);
    const ProgressRange status;
    const IntRect whole{0, 0, w, h};
    expandSubtractLevel(*fine, *coarse, whole, false, status);
    // Adding the same coarse level cancels the subtraction, and the final true asks for finishing
    // in the same pass.
    expandAddLevel(*fine, *coarse, whole, false, status, true);
    const auto after = readAll<PixelRgba16Signed>(*fine);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The doubling is done on unsigned bits, since it can exceed the signed range: 20000
        // becomes 40000, which reads back as -25536 in the signed field.
        ASSERT_EQ(after[i].g, std::int16_t(std::uint16_t(before[i].g) << 1)) << i;
        ASSERT_EQ(after[i].a, 0) << i;
    }

    auto empty =
        std::make_unique<StreamImage>(4, 4, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    auto emptyCoarse =
        std::make_unique<StreamImage>(2, 2, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    // Neither level has been written, so there is no colour to borrow. The expected alpha of 0 is
    // opaque, not empty.
    expandAddFillLevel(*empty, *emptyCoarse, {0, 0, 4, 4}, false, status, true);
    for (const PixelRgba16Signed& p : readAll<PixelRgba16Signed>(*empty))
        EXPECT_TRUE(p == (PixelRgba16Signed{0, 0, 0, 0}));
}

// The reduce gives the image system's pyramid reduce for every type and edge rule, except that a
// 16-bit mean lying half-way between two values rounds up: divided exactly, not multiplied by a
// rounded reciprocal.
TEST(DiskLevelOps, ReduceMatchesThePyramidReduceAndRoundsHalfUp)
{
    const int w = 263, h = 41;
    const IntRect rect{1, 3, 260, 40};
    for (int type : workingTypes)
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " wrap " << wrap);
            auto fine = randomLevel(w, h, type, 11, 20);
            const int cw = wrap ? w / 2 : (w + 1) / 2, ch = (h + 1) / 2;
            // The target starts with random content shared by both copies, so coarse pixels that
            // one route writes and the other leaves alone show up as a difference.
            auto coarse = randomLevel(cw, ch, type, 12, 0);
            auto reference = copyOf(*coarse);
            ASSERT_TRUE(fine->pyramidReduce(*reference, {rect.x0, rect.y0, rect.x1, rect.y1}, wrap));
            ASSERT_TRUE(reduceLevelStrips(*fine, *coarse, rect, wrap, nullptr));
            const auto ours = bytesOf(*coarse), theirs = bytesOf(*reference);
            if (type != PixelType::Rgba16Signed) {
                EXPECT_EQ(ours, theirs);
                continue;
            }
            // 16-bit: where they differ, ours is the exact mean rounded half up.
            const auto px = readAll<PixelRgba16Signed>(*coarse), ref = readAll<PixelRgba16Signed>(*reference);
            int differing = 0;
            for (std::size_t i = 0; i < px.size(); ++i)
                if (!(px[i] == ref[i])) {
                    ++differing;
                    EXPECT_EQ(px[i].a, ref[i].a);
                    // A total of 3 leaves room for one rounding step in each of the three colour
                    // channels.
                    EXPECT_LE(std::abs(px[i].g - ref[i].g) + std::abs(px[i].b - ref[i].b) +
                                  std::abs(px[i].r - ref[i].r),
                              3);
                }
            // Keeps differences rare: fewer than 20 among 132 x 21 = 2772 coarse pixels, or 2751
            // when wrapping.
            EXPECT_LT(differing, 20);
        }

    // Weights 36 + 24 + 16 + 4 + 1 + 1 = 82 around fine (4, 4), colour sum 287: the mean is 3.5.
    std::vector<PixelRgba16Signed> px(100, PixelRgba16Signed{0, 0, 0, 0xFFFF});
    // Each entry is x, y, colour. Weights are products of 1 4 6 4 1 across and down from the
    // centre: (5, 6) lies 1 across and 2 down, so it weighs 4 x 1 = 4. The colour sum is 80 x 3 +
    // 44 + 3 = 287, and 287 / 82 = 3.5.
    const int at[6][3] = {{4, 4, 3}, {5, 4, 3}, {5, 5, 3}, {5, 6, 3}, {6, 6, 44}, {2, 2, 3}};
    for (const auto& p : at) {
        const auto v = std::int16_t(p[2]);
        // Alpha 0 makes these six pixels opaque; the others keep 0xFFFF and add neither colour nor
        // weight.
        px[std::size_t(p[1] * 10 + p[0])] = {v, v, v, 0};
    }
    StreamImage fine(10, 10, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    writeAll(fine, px);
    StreamImage coarse(5, 5, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    reduceRect(fine, coarse, {0, 0, 10, 10}, false);
    // Coarse (2, 2) is centred on fine (4, 4), and its 5 x 5 window covers fine 2..6, clear of the
    // edges.
    const PixelRgba16Signed c = readAll<PixelRgba16Signed>(coarse)[2 * 5 + 2];
    EXPECT_EQ(c.g, 4);
    // Coverage is the present weight over the full 256. Here 174/256 of 65279, the most
    // transparent value still present, gives 44369 after rounding.
    EXPECT_EQ(c.a, std::uint16_t(0.5f + (1.0f - 82.0f / 256.0f) * 65279.0f));

    // A 5 x 5 block of colour 1000, and only its centre present (opacity 36 / 256).
    StreamImage block(5, 5, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    writeAll(block, std::vector<PixelRgba16Signed>(25, PixelRgba16Signed{1000, 1000, 1000, 0}));
    StreamImage small(3, 3, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    reduceRect(block, small, {0, 0, 5, 5}, false);
    // Index 4 is the middle of the 3 x 3 result, whose window covers the whole block: full weight,
    // hence alpha 0.
    EXPECT_TRUE(readAll<PixelRgba16Signed>(small)[4] == (PixelRgba16Signed{1000, 1000, 1000, 0}));
    std::vector<PixelRgba16Signed> centre(25, PixelRgba16Signed{0, 0, 0, 0xFFFF});
    centre[12] = {1000, 1000, 1000, 0};
    writeAll(block, centre);
    reduceRect(block, small, {0, 0, 5, 5}, false);
    const PixelRgba16Signed lone = readAll<PixelRgba16Signed>(small)[4];
    // The colour is divided by the present weight, 36 x 1000 / 36, so missing neighbours do not
    // darken it; they show in alpha alone: 220/256 x 65279 rounds to 56099.
    EXPECT_EQ(lone.g, 1000);
    EXPECT_EQ(lone.a, 56099);
}

// The strip blend and the row blend give the same pixels, dithered 16-bit rounding included:
// the dither is seeded per pixel, not per task.
TEST(DiskLevelOps, StripAndRowBlendsAgree)
{
    const int w = 333, h = 21;
    const IntRect rect{5, 2, 330, 20};
    for (int type : workingTypes)
        for (bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " dither " << dither);
            auto layer = randomLevel(w, h, type, 21, 20);
            auto result = randomLevel(w, h, type, 22, 20);
            std::mt19937 rng(23);
            std::vector<std::uint8_t> m(std::size_t(w) * h);
            for (auto& v : m) v = std::uint8_t(rng() % 256);
            StreamImage mask(w, h, PixelType::Gray8, true, StreamImage::FillOpaqueWhite);
            writeAll(mask, m);
            // Both copies must be taken before the first blend, which overwrites result in place.
            auto byRows = copyOf(*result), narrow = copyOf(*result);
            blendLevelStrips(*result, *layer, mask, rect, dither, nullptr);
            BlendLevelJob job;
            job.result = byRows.get(), job.layer = layer.get(), job.mask = &mask, job.rect = rect,
            job.dither = dither;
            blendLevelRows(job, nullptr);
            EXPECT_EQ(bytesOf(*result), bytesOf(*byRows));
            // Cuts the 325 columns into nine strips, eight of 37 and a last one of 29 (301..330).
            // A dither that depended on the position within a strip would change pixels here.
            for (int x = rect.x0; x < rect.x1; x += 37)
                blendRect(*narrow, *layer, mask, {x, rect.y0, std::min(rect.x1, x + 37), rect.y1}, dither);
            EXPECT_EQ(bytesOf(*narrow), bytesOf(*byRows));
        }
}

} // namespace
