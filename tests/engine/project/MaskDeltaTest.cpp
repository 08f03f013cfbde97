#include "engine/project/MaskDelta.h"

#include "engine/image/ImageMask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <cstdint>

namespace norv {
namespace {

using Pattern = std::function<bool(int x, int y)>;

std::optional<BitMask> maskOf(int width, int height, const Pattern& set)
{
    BitMask mask(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (set(x, y)) mask.setBit(x, y);
    return mask;
}

// Deterministic noise: runs of equal bytes are rare in it, so the byte-run coding cannot hide
// a delta that keeps too much.
Pattern noise(unsigned seed)
{
    return [seed](int x, int y) {
        std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ seed * 83492791u;
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        return ((h ^ (h >> 16)) & 1) != 0;
    };
}

ImageMask holderOf(const std::optional<BitMask>& mask)
{
    ImageMask holder;
    if (mask) holder.setBitMask(std::make_unique<BitMask>(*mask));
    return holder;
}

void expectHolds(const ImageMask& holder, const std::optional<BitMask>& expected)
{
    const BitMask* m = holder.bitMask();
    ASSERT_EQ(m != nullptr, expected.has_value());
    if (!m) return;
    ASSERT_EQ(m->width, expected->width);
    ASSERT_EQ(m->height, expected->height);
    EXPECT_EQ(m->data, expected->data);
}

// The bounding box of the changed bits, found bit by bit.
MaskRect changedBits(const BitMask& a, const BitMask& b)
{
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.bit(x, y) != b.bit(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return x1 < 0 ? MaskRect{} : MaskRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(MaskDelta, RedoAndUndoGiveEitherSideBitForBit)
{
    const auto disc = [](int cx, int cy, int r) {
        return [=](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
    };
    const auto base = noise(3);
    const struct Case
    {
        const char* name;
        std::optional<BitMask> before, after;
    } cases[] = {
        {"stroke across byte borders", maskOf(37, 11, base),
         maskOf(37, 11, [&](int x, int y) { return base(x, y) || disc(13, 5, 3)(x, y); })},
        {"unpainting stroke", maskOf(37, 11, base),
         maskOf(37, 11, [&](int x, int y) { return base(x, y) && !disc(30, 2, 4)(x, y); })},
        {"last column only", maskOf(37, 11, base),
         maskOf(37, 11, [&](int x, int y) { return x == 36 && y == 10 ? !base(x, y) : base(x, y); })},
        {"first mask of an image", std::nullopt, maskOf(37, 11, disc(4, 4, 2))},
        {"fill", std::nullopt, maskOf(37, 11, [](int, int) { return true; })},
        {"mask removed", maskOf(37, 11, base), std::nullopt},
        {"mask without a set bit removed", maskOf(37, 11, [](int, int) { return false; }), std::nullopt},
        {"other size", maskOf(37, 11, base), maskOf(11, 37, noise(5))},
        {"nothing changed", maskOf(37, 11, base), maskOf(37, 11, base)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MaskDelta d = MaskDelta::between(c.before ? &*c.before : nullptr, c.after ? &*c.after : nullptr);
        EXPECT_EQ(d.empty(), std::string(c.name) == "nothing changed");
        if (c.before && c.after && c.before->width == c.after->width) {
            EXPECT_EQ(d.changed(), changedBits(*c.before, *c.after));
        }
        ImageMask holder = holderOf(c.before);
        ASSERT_TRUE(d.redo(holder));
        expectHolds(holder, c.after);
        ASSERT_TRUE(d.undo(holder));
        expectHolds(holder, c.before);
        ASSERT_TRUE(d.redo(holder));
        expectHolds(holder, c.after);
    }
}

// Each start column within a byte and each width around it: the rectangle's bits are shifted
// out of and back into the mask's bytes, and a wrong shift shows up next to the rectangle.
TEST(MaskDelta, RectanglesAtEveryColumnOffsetKeepTheirNeighbours)
{
    const auto before = maskOf(43, 5, noise(11));
    for (int x = 0; x < 9; ++x)
        for (int width = 1; x + width <= 43 && width < 27; ++width) {
            SCOPED_TRACE(testing::Message() << "x " << x << " width " << width);
            const MaskRect flipped{x, 1, width, 3};
            const auto after = maskOf(43, 5, [&](int px, int py) {
                const bool in = px >= x && px < x + width && py >= 1 && py < 4;
                return before->bit(px, py) != in;
            });
            const MaskDelta d = MaskDelta::between(&*before, &*after);
            EXPECT_EQ(d.changed(), flipped);
            ImageMask holder = holderOf(before);
            ASSERT_TRUE(d.redo(holder));
            expectHolds(holder, after);
            ASSERT_TRUE(d.undo(holder));
            expectHolds(holder, before);
        }
}

// A history replays its steps only onto the state each one starts from; anything else would
// write old bits into a mask that has moved on.
TEST(MaskDelta, RefusesAMaskOutOfStepAndLeavesItAlone)
{
    const auto before = maskOf(20, 9, noise(1));
    const auto after = maskOf(20, 9, [&](int x, int y) { return x < 6 ? true : before->bit(x, y); });
    const MaskDelta d = MaskDelta::between(&*before, &*after);
    const struct Case
    {
        const char* name;
        std::optional<BitMask> state;
        bool redo;
    } cases[] = {
        {"redo twice", after, true},
        {"undo before redo", before, false},
        {"other bits in the rectangle", maskOf(20, 9, noise(2)), true},
        {"other size", maskOf(21, 9, noise(1)), true},
        {"no mask", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageMask holder = holderOf(c.state);
        EXPECT_FALSE(c.redo ? d.redo(holder) : d.undo(holder));
        expectHolds(holder, c.state);
    }
    const MaskDelta created = MaskDelta::between(nullptr, &*after);
    ImageMask holder = holderOf(before);
    EXPECT_FALSE(created.redo(holder));
    expectHolds(holder, before);
}

// The history holds what a stroke changed, never the image's whole mask.
TEST(MaskDelta, KeepsOnlyWhatTheEditChanged)
{
    const int width = 6000, height = 4000;
    const std::size_t wholeBytes = std::size_t(width + 7) / 8 * height;
    const auto before = maskOf(width, height, noise(9));
    auto stroked = std::make_optional(*before);
    for (int y = 2000; y < 2040; ++y)
        for (int x = 3001; x < 3041; ++x) stroked->setBit(x, y);
    const MaskDelta stroke = MaskDelta::between(&*before, &*stroked);
    EXPECT_EQ(stroke.changed().height, 40);
    // Two 40-row rectangles of 5 bytes a row, plus the coding's control bytes.
    EXPECT_LE(stroke.storedBytes(), 2u * (40 * 6 + 40));

    const auto full = maskOf(width, height, [](int, int) { return true; });
    const MaskDelta fill = MaskDelta::between(nullptr, &*full);
    // No mask before: nothing to keep of that side; the filled side is one run per 128 bytes.
    EXPECT_LE(fill.storedBytes(), wholeBytes / 60);
    ImageMask holder;
    ASSERT_TRUE(fill.redo(holder));
    expectHolds(holder, full);

    EXPECT_EQ(MaskDelta::between(&*before, &*before).storedBytes(), 0u);
}

} // namespace
} // namespace norv
