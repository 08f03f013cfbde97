#include "tests/engine/project/singlerow/ViewRowFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace norv::singlerow {
namespace {

using test::CacheFolderHost;
constexpr int viewWidth = test::ViewRow::viewWidth;

// The three views with their loaded images beside the working copies.
struct Row : test::ViewRow
{
    Row() : ViewRow(true) {}
};

bool samePixels(const PanoImage& a, const PanoImage& b)
{
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.rowPointer(y), b.rowPointer(y), std::size_t(a.width()) * 4) != 0) return false;
    return true;
}

TEST(SingleRowReplace, AReplacedImageIsBentTrimmedAndBlendedLikeTheOneItReplaces)
{
    ScratchFolder dir;
    CacheFolderHost host(dir);
    Row p;
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    const SingleRowPlacement before = p.image(1).placement;
    const int width = p.image(1).width();
    ASSERT_TRUE(before.warped);
    ASSERT_GT(before.trimLeft + before.trimRight, 0); // the middle image was cut at its seams
    const PanoImage old(p.image(1));

    // The same view of another scene, at the size of the original.
    ImageEntry replacement(Row::view(1, 7).release());
    std::vector<int> touched;
    ASSERT_EQ(p.replaceImage(&replacement, 1, false, &touched), 1);
    EXPECT_EQ(touched, (std::vector<int>{0, 1}));

    // Bent like its neighbours and cut at the same seams: same width, trims, overlap and
    // outline, new pixels.
    const SingleRowPlacement& after = p.image(1).placement;
    EXPECT_TRUE(after.warped);
    EXPECT_EQ(p.image(1).width(), width);
    EXPECT_EQ(after.trimLeft, before.trimLeft);
    EXPECT_EQ(after.trimRight, before.trimRight);
    EXPECT_EQ(after.overlap, before.overlap);
    EXPECT_EQ(after.verticalShift, before.verticalShift);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(after.quad[k].x, before.quad[k].x, 1e-9) << k;
        EXPECT_NEAR(after.quad[k].y, before.quad[k].y, 1e-9) << k;
    }
    EXPECT_FALSE(samePixels(p.image(1), old));

    // The touched overlaps blend again from the rewritten warp caches: the row keeps its shape.
    const int widths[3] = {p.image(0).width(), p.image(1).width(), p.image(2).width()};
    const PanoImage left(p.image(0));
    p.reblendTouchedOverlaps(touched);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.image(i).width(), widths[i]) << i;
    EXPECT_EQ(p.image(1).placement.trimLeft, before.trimLeft);
    EXPECT_FALSE(samePixels(p.image(0), left)); // its overlap now fades into the new scene
    EXPECT_GE(p.state->stage, StageDetailsAligned);
}

// A replaced image may be dropped and brought back from its caches like any other: both must
// hold the new pixels, each in a file of its own (the warp cache of an unbent image may have
// been a second name of the source cache's file).
TEST(SingleRowReplace, BothCachesOfAReplacedImageHoldItsNewPixels)
{
    ScratchFolder dir;
    CacheFolderHost host(dir);
    Row p;
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    const auto reload = [&](CachedImageFile cache) {
        auto back = std::make_unique<PanoImage>(1, 1, p.image(1).pixelType());
        back->files.source = p.image(1).files.source;
        return back->reloadPixels(cache, nullptr) ? std::move(back) : nullptr;
    };
    const std::unique_ptr<PanoImage> oldWarped = reload(p.image(1).files.warpedCache);
    ASSERT_TRUE(oldWarped);

    ImageEntry replacement(Row::view(1, 7).release());
    std::vector<int> touched;
    ASSERT_EQ(p.replaceImage(&replacement, 1, false, &touched), 1);
    const ImageFiles& files = p.image(1).files;
    ASSERT_FALSE(files.sourceCache.isSourceFile);
    ASSERT_FALSE(files.warpedCache.isSourceFile);
    EXPECT_NE(files.sourceCache.path, files.warpedCache.path);
    const std::unique_ptr<PanoImage> source = reload(files.sourceCache);
    ASSERT_TRUE(source);
    EXPECT_TRUE(samePixels(*source, *Row::view(1, 7)));
    const std::unique_ptr<PanoImage> warped = reload(files.warpedCache);
    ASSERT_TRUE(warped);
    EXPECT_FALSE(samePixels(*warped, *oldWarped));
}

TEST(SingleRowReplace, BeforeTheBendOnlyThePixelsChange)
{
    ScratchFolder dir;
    CacheFolderHost host(dir);
    Row p;
    p.state->stage = 2;
    const SingleRowPlacement before = p.image(1).placement;
    ImageEntry replacement(Row::view(1, 7).release());
    std::vector<int> touched;
    ASSERT_EQ(p.replaceImage(&replacement, 1, false, &touched), 1);
    EXPECT_TRUE(touched.empty());
    EXPECT_FALSE(p.image(1).placement.warped);
    EXPECT_EQ(p.image(1).width(), viewWidth);
    EXPECT_EQ(p.image(1).placement.quad[2], before.quad[2]);
    EXPECT_TRUE(samePixels(p.image(1), *Row::view(1, 7)));
}

} // namespace
} // namespace norv::singlerow
