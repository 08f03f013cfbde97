#include "SeamTestSupport.h"

#include "engine/blend/MovedObjects.h"
#include "engine/blend/SeamOptimizer.h"

#include <gtest/gtest.h>

using namespace seamtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A canvas 40 x 12: the first image alone in columns 0..9, both in 10..29, the second alone in
// 30..39; cores are filled rectangles [x0, x1) x [y0, y1) of clear disagreement.
struct Rect
{
    int x0, y0, x1, y1;
};

struct Case
{
    const char* name;
    std::vector<Rect> cores;
    std::uint8_t claimedAs[2]; // the codes the claim leaves at the first two cores' centres
    std::size_t objects;
};

constexpr int W = 40, H = 12;

std::uint8_t at(StreamImage& image, int x, int y)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    return pin.data()[x];
}

// Each object is claimed for one side whole; all go to one side (one moment) unless one runs up
// to a part only one image covers, which then decides for the free ones too; a core too small
// is noise, and objects that run up to both sides are left to the seam.
TEST(MovedObjects, ClaimsEveryObjectWholeForOneMoment)
{
    constexpr std::uint8_t F = SeamCode::firstOnly, S = SeamCode::secondOnly, B = SeamCode::both;
    const Case cases[] = {
        // Two copies of a walker nearer the first image's part: both the first's.
        {"two free copies", {{14, 2, 18, 8}, {21, 2, 24, 8}}, {F, F}, 2},
        // The same mirrored, nearer the second's part: both the second's.
        {"two free copies mirrored", {{16, 2, 19, 8}, {22, 2, 26, 8}}, {S, S}, 2},
        // A copy straddling the second's part decides for the free one too, though it lies
        // nearer the first's.
        {"a copy from the second's edge", {{14, 2, 18, 8}, {26, 2, 30, 8}}, {S, S}, 2},
        // Two pixels apart, within the clearance of each other: still two objects.
        {"close copies", {{14, 2, 18, 8}, {20, 2, 23, 8}}, {F, F}, 2},
        // One reaching each side's own part: no side shows both whole, both left to the seam.
        {"copies from both edges", {{10, 2, 14, 8}, {26, 2, 30, 8}}, {B, B}, 2},
        // Fewer than a dozen pixels: left to the seam.
        {"noise", {{14, 2, 17, 5}, {14, 2, 17, 5}}, {B, B}, 1},
        // Across the whole overlap: cannot be whole from either side.
        {"spanning", {{10, 4, 30, 8}, {10, 4, 30, 8}}, {B, B}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes codes(std::size_t(W) * H), core(std::size_t(W) * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) codes[std::size_t(y) * W + x] = x < 10 ? F : x < 30 ? B : S;
        for (const Rect& r : c.cores)
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) core[std::size_t(y) * W + x] = 1;
        auto mask = grayImage(W, H, codes);
        auto cost = grayImage(W, H, 17);
        MovedObjects moved;
        moved.find(core, core, W, H, 2, OverlapRect{0, 0, W, H}, *mask);
        EXPECT_EQ(moved.objects().size(), c.objects);
        moved.claim(*mask, *cost);
        for (std::size_t k = 0; k < 2; ++k) {
            const Rect& r = c.cores[k];
            const int x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
            EXPECT_EQ(at(*mask, x, y), c.claimedAs[k]) << "core " << k;
            EXPECT_EQ(at(*cost, x, y), c.claimedAs[k] == B ? 17 : 255) << "core " << k;
        }
        // The clearance is claimed with the object, and nothing beyond it.
        if (c.claimedAs[0] != B) {
            const Rect& r = c.cores[0];
            EXPECT_EQ(at(*mask, r.x0 - 3, (r.y0 + r.y1) / 2), c.claimedAs[0]);
            EXPECT_EQ(at(*mask, r.x0, r.y1 + 2), c.claimedAs[0]);
            EXPECT_EQ(at(*mask, r.x0, r.y1 + 3), B) << "a pixel beyond the clearance was claimed";
        }
    }
}

} // namespace
