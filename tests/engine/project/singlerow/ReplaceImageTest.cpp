#include "engine/host/HostCallbacks.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/singlerow/RowFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

namespace norv::singlerow {
namespace {

// The warp caches go into a scratch folder; the previous callbacks come back.
struct CacheHost
{
    explicit CacheHost(const ScratchFolder& dir)
    {
        folder = utf8ToWide(dir.path);
        previous = hostCallbacks;
        table = *previous;
        table.tempFolder = [] { return folder.c_str(); };
        hostCallbacks = &table;
    }
    ~CacheHost() { hostCallbacks = previous; }
    static inline std::u16string folder;
    HostCallbacks* previous;
    HostCallbacks table;
};

struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

constexpr int viewWidth = 200, viewHeight = 150;
constexpr double focal = 200;

// Three views 20 degrees apart, each with its loaded image beside the working copy.
struct Row : Records, PanoramaSingleRow
{
    Row() : PanoramaSingleRow(u"row", 2, &ownState, &ownSettings, &ownGeo)
    {
        settings->sensorWidth = 36;
        settings->sensorHeight = 24;
        settings->horizon = 0.5;
        settings->outputScale = 1.0;
        settings->singleRowWorkingScale = 1.0;
        settings->focalMode = 2;
        settings->configuredFocalLength = test::focalMillimetres(focal, viewWidth, viewHeight);
        for (int i = 0; i < 3; ++i) {
            auto* entry = new ImageEntry;
            entry->loadedImage = view(i, 1);
            entry->workingImage = view(i, 1);
            entry->workingImage->setUnwarpedOutline(viewWidth, viewHeight);
            insertImageEntry(images, entry, int(images.size()));
        }
        state->stage = StageLoaded;
    }
    static std::unique_ptr<PanoImage> view(int i, std::uint32_t seed)
    {
        return test::pinholeView(viewWidth, viewHeight, focal, i * 20 * std::numbers::pi / 180, seed);
    }
    PanoImage& image(int i) { return *images[std::size_t(i)]->workingImage; }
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
    CacheHost host(dir);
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

TEST(SingleRowReplace, BeforeTheBendOnlyThePixelsChange)
{
    ScratchFolder dir;
    CacheHost host(dir);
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
