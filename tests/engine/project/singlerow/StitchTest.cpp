#include "engine/project/singlerow/PanoramaSingleRow.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/XmpMetadata.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSaving.h"
#include "platform/paths.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/geometry/ImageDistortion.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/singlerow/DiskBlendingSR.h"
#include "engine/project/singlerow/RowAligner.h"
#include "engine/project/singlerow/WarpMap.h"
#include "engine/render/PixelCorrection.h"
#include "plugins/abi/ImageIoAbi.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/image/StreamImagePixels.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/engine/project/singlerow/RowFixture.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace norv::singlerow {
namespace {

using QMRenderer::StreamImage;

constexpr double degree = std::numbers::pi / 180;

// Temporary files into a scratch folder; cancel on demand; the previous callbacks come back.
struct TestHost
{
    explicit TestHost(const ScratchFolder& dir)
    {
        folder = utf8ToWide(dir.path);
        previous = hostCallbacks;
        table = *previous;
        table.tempFolder = [] { return folder.c_str(); };
        table.isCancelled = [] { return cancelNow; };
        table.clearCancel = [] { cancelNow = false; };
        hostCallbacks = &table;
        cancelNow = false;
    }
    ~TestHost() { hostCallbacks = previous; }

    static inline std::u16string folder;
    static inline bool cancelNow = false;
    HostCallbacks* previous;
    HostCallbacks table;
};

struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

struct Project : Records, PanoramaSingleRow
{
    Project() : PanoramaSingleRow(u"row", 7, &ownState, &ownSettings, &ownGeo)
    {
        settings->sensorWidth = 36;
        settings->sensorHeight = 24;
        settings->horizon = 0.5;
        settings->outputScale = 1.0;
        settings->singleRowWorkingScale = 1.0;
    }
    void add(std::unique_ptr<PanoImage> image)
    {
        auto* entry = new ImageEntry;
        image->setUnwarpedOutline(image->width(), image->height());
        entry->workingImage = std::move(image);
        insertImageEntry(images, entry, int(images.size()));
        state->stage = StageLoaded;
    }
    PanoImage& image(int i) { return *images[std::size_t(i)]->workingImage; }
    // `count` fixture views of w x h with focal length f (pixels), `step` radians of yaw apart,
    // stitched with that focal length fixed.
    void addViews(int count, int w, int h, double f, double step)
    {
        for (int i = 0; i < count; ++i) add(test::pinholeView(w, h, f, i * step));
        settings->focalMode = 2;
        settings->configuredFocalLength = test::focalMillimetres(f, w, h);
    }
    // `count` views of 240 x 160, 30 degrees apart, stitched and cropped.
    bool stitchViews(int count)
    {
        addViews(count, 240, 160, 200, 30 * degree);
        if (!stitch(false, false, nullptr, true)) return false;
        autoCrop();
        return true;
    }
};

// Blank images of the given widths whose neighbours overlap by the given columns.
std::unique_ptr<PanoImage> blank(int w, int h, std::uint8_t value = 0x40)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y) {
        std::memset(image->rowPointer(y), value, std::size_t(w) * 4);
        for (int x = 0; x < w; ++x) image->rowPointer(y)[4 * x + 3] = 0;
    }
    image->setUnwarpedOutline(w, h);
    return image;
}

TEST(SingleRowStitch, SeamsAreTrimmedToHalfTheNarrowerImage)
{
    struct Case
    {
        int wA, wB, overlap, cutA, cutB;
    } cases[] = {
        {500, 500, 300, 50, 50}, // g = 50
        {500, 500, 240, 0, 0},   // g = -10: nothing is cut
        {120, 120, 100, 40, 40}, // g = 40
        {400, 100, 150, 50, 50}, // g = 100 would take more than half of the overlap: a third
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlap);
        ScratchFolder dir;
        TestHost host(dir);
        Project p;
        p.add(blank(c.wA, 10));
        p.add(blank(c.wB, 10));
        p.image(1).placement.overlap = c.overlap;
        p.image(1).placement.overlapPending = true;
        EXPECT_EQ(p.trimSeam(0), c.cutA > 0);
        EXPECT_FALSE(p.image(1).placement.overlapPending);
        EXPECT_EQ(p.image(0).width(), c.wA - c.cutA);
        EXPECT_EQ(p.image(1).width(), c.wB - c.cutB);
        EXPECT_EQ(p.image(0).placement.trimRight, c.cutA);
        EXPECT_EQ(p.image(1).placement.trimLeft, c.cutB);
        EXPECT_EQ(p.image(1).placement.overlap, c.overlap - c.cutA - c.cutB);
        // The outline follows the cut and stays inside the image.
        EXPECT_LE(p.image(0).placement.quad[1].x, p.image(0).width() - (c.cutA ? 1 : 0));
        EXPECT_GE(p.image(1).placement.quad[0].x, 0);
        // A trimmed seam is not trimmed again.
        EXPECT_TRUE(p.trimSeam(0));
        EXPECT_EQ(p.image(0).width(), c.wA - c.cutA);
    }
}

// Trimming and undoing the trim restores the width, the outline and, from the warp cache, the
// overlap half's bent pixels; a cache of another size restores nothing.
TEST(SingleRowStitch, TrimsAreUndoneFromTheWarpCache)
{
    ScratchFolder dir;
    const int w = 40, h = 10;
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image->rowPointer(y) + 4 * x;
            p[0] = p[1] = p[2] = std::uint8_t(x * 5);
            p[3] = 0;
        }
    image->setUnwarpedOutline(w, h);
    image->placement.quad[1] = image->placement.warpQuad[1] = {38.5, 1};
    const std::string path = dir.file("warped.bmp");
    ASSERT_TRUE(saveBmp(image.get(), path, true));
    CachedImageFile& cache = image->files.warpedCache;
    cache.path = utf8ToWide(path);
    cache.isSourceFile = false;
    cache.width = w;
    cache.height = h;

    EXPECT_EQ(image->applyTrimRight(6), w - 6);
    EXPECT_EQ(image->applyTrimLeft(4), w - 10);
    EXPECT_EQ(image->placement.quad[1].x, w - 10 - 1); // clamped into the narrower image
    EXPECT_EQ(image->rowPointer(2)[0], 4 * 5);         // the first kept column
    // The overlap half is painted over (as a blend would); the undo brings the cache back.
    for (int y = 0; y < h; ++y) std::memset(image->rowPointer(y) + 4 * (w - 10 - 3), 0, 12);
    EXPECT_TRUE(image->undoTrimRight(false, nullptr));
    EXPECT_EQ(image->width(), w - 4);
    EXPECT_EQ(image->placement.trimRight, 0);
    EXPECT_EQ(image->placement.quad[1].x, 38.5 - 4);
    for (int x = w / 2; x < w; ++x) EXPECT_EQ(image->rowPointer(5)[4 * (x - 4)], x * 5) << x;
    EXPECT_TRUE(image->undoTrimLeft(false, nullptr));
    EXPECT_EQ(image->width(), w);
    EXPECT_EQ(image->placement.trimLeft, 0);
    EXPECT_EQ(image->placement.quad[0].x, 0);
    EXPECT_EQ(image->rowPointer(5)[0], 0);
    EXPECT_EQ(image->rowPointer(5)[4 * 3], 15);

    // A cache that no longer matches the image's untrimmed size restores no pixel.
    image->applyTrimRight(6);
    auto other = std::make_unique<PanoImage>(w + 2, h, PixelType::Rgba8);
    ASSERT_TRUE(saveBmp(other.get(), path, true));
    image->rowPointer(0)[4 * 25] = 77;
    EXPECT_FALSE(image->undoTrimRight(true, nullptr));
    EXPECT_EQ(image->rowPointer(0)[4 * 25], 77);
    EXPECT_EQ(image->width(), w - 6);
}

// Re-opening a trimmed seam of a stitched row gives both images their trimmed columns back and
// the overlap its width, and marks the seam for trimming again.
TEST(SingleRowStitch, JoiningASeamUndoesItsTrim)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    const int w = 200, h = 150;
    const double f = 200;
    p.addViews(3, w, h, f, 20 * degree);
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    const SingleRowPlacement before0 = p.image(0).placement, before1 = p.image(1).placement;
    ASSERT_GT(before0.trimRight, 0);
    ASSERT_GT(before1.trimLeft, 0);
    const int width0 = p.image(0).width(), width1 = p.image(1).width();
    EXPECT_TRUE(p.joinWithNextImage(0));
    EXPECT_EQ(p.image(0).width(), width0 + before0.trimRight);
    EXPECT_EQ(p.image(1).width(), width1 + before1.trimLeft);
    EXPECT_EQ(p.image(1).placement.overlap, before1.overlap + before0.trimRight + before1.trimLeft);
    EXPECT_TRUE(p.image(1).placement.overlapPending);
    EXPECT_FALSE(p.image(1).placement.detailsPrepared);
    EXPECT_TRUE(p.joinWithNextImage(0)); // an open seam stays as it is
    EXPECT_EQ(p.image(0).width(), width0 + before0.trimRight);
    EXPECT_FALSE(p.joinWithNextImage(2));
    EXPECT_FALSE(p.joinWithNextImage(-1));
    // Trimming it again cuts the same columns.
    p.trimSeam(0);
    EXPECT_EQ(p.image(0).width(), width0);
    EXPECT_EQ(p.image(1).placement.overlap, before1.overlap);

    // Stored detail data from a file is checked against the overlap it belongs to.
    {
        Project q;
        q.addViews(2, w, h, f, 20 * degree);
        PanoramaSingleRow::StoredDetails stored;
        stored.tiles = {{{0, 0, 10, 10, 1, 2}, {-40, -40, 100000, 100000, 3, 0}, {5, 5, 5, 9, 0, 0}, {0, 0, 8, 8, 99999, 0}}};
        stored.bands = {{4, 1000000}};
        ASSERT_TRUE(q.stitch(false, false, &stored, true));
        const OverlapAlign& pair = *q.overlaps[0];
        ASSERT_EQ(pair.tiles.size(), 3u); // the empty tile is dropped
        EXPECT_EQ(pair.tiles[0], (DetailTile{0, 0, 10, 10, 1, 2}));
        EXPECT_EQ(pair.tiles[1], (DetailTile{0, 0, pair.width, pair.height, 3, 0}));
        EXPECT_EQ(pair.tiles[2].dx, 0); // an offset beyond the overlap is not taken
        EXPECT_EQ(pair.blendX0, 0);     // a band beyond the overlap neither
        EXPECT_EQ(pair.blendX1, pair.width);
    }

    // The details tool: entering an overlap twice leaves it in editing without reloading it;
    // moving to the next overlap ends the first one's editing.
    ASSERT_TRUE(p.image(2).placement.detailsPrepared);
    EXPECT_TRUE(p.selectDetailOverlap(1));
    EXPECT_TRUE(p.overlaps[1]->isEditing());
    EXPECT_FALSE(p.image(2).placement.detailsPrepared);
    p.image(2).rowPointer(40)[0] = 1;
    EXPECT_TRUE(p.selectDetailOverlap(1));
    EXPECT_EQ(p.image(2).rowPointer(40)[0], 1);
    p.image(1).placement.detailsPrepared = true;
    EXPECT_TRUE(p.selectDetailOverlap(0));
    EXPECT_FALSE(p.overlaps[1]->isEditing());
    EXPECT_TRUE(p.overlaps[0]->isEditing());
    EXPECT_FALSE(p.selectDetailOverlap(5));
}

// Two images whose overlap disagrees by a known local shift (parallax): the tiles find the
// shift within a pixel, where there is texture, and resampling both sides through the tile
// offsets makes the overlap agree.
TEST(SingleRowStitch, DetailAlignmentRecoversALocalShift)
{
    const int w = 240, h = 160, overlap = 160;
    const auto texture = [](double x, double y, int c) {
        return std::uint8_t(std::clamp(test::sphereTexture(x / 300.0, y / 300.0, 5, c) * 255.0, 0.0, 255.0));
    };
    // B's content is A's moved by (3, 2) in the lower half of the overlap, by (0, 0) above.
    const auto shiftOf = [](int y) { return y >= h / 2 ? std::pair{3, 2} : std::pair{0, 0}; };
    auto a = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    auto b = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* pa = a->rowPointer(y) + 4 * x;
            std::uint8_t* pb = b->rowPointer(y) + 4 * x;
            const auto [sx, sy] = shiftOf(y);
            for (int c = 0; c < 3; ++c) {
                pa[c] = texture(x - (w - overlap), y, c);
                pb[c] = texture(x + sx, y + sy, c);
            }
            pa[3] = pb[3] = 0;
        }
    b->placement.overlap = overlap;
    OverlapAlign pair(a.get(), b.get(), false, 0, 1);
    ASSERT_TRUE(pair.buildTiles(false));
    ASSERT_FALSE(pair.tiles.empty());
    EXPECT_LE(int(pair.tiles.size()), 1 << OverlapAlign::detail.levels);
    int checked = 0;
    for (const DetailTile& t : pair.tiles) {
        // Tiles that straddle the step, or sit at its border, see both shifts.
        if (t.y0 < h / 2 + 8 && t.y1 > h / 2 - 8) continue;
        const auto [sx, sy] = shiftOf(t.y0);
        EXPECT_NEAR(t.dx, sx, 1) << t.x0 << "," << t.y0;
        EXPECT_NEAR(t.dy, sy, 1) << t.x0 << "," << t.y0;
        ++checked;
    }
    EXPECT_GT(checked, int(pair.tiles.size()) / 2);

    // Searching several pairs' tiles at once gives each pair the tiles of its own walk, in order.
    auto c = std::make_unique<PanoImage>(*b), d = std::make_unique<PanoImage>(*a);
    d->placement.overlap = 120;
    OverlapAlign together(a.get(), b.get(), false, 0, 1), other(c.get(), d.get(), false, 0, 1);
    OverlapAlign alone(c.get(), d.get(), false, 0, 1);
    OverlapAlign::buildTilesTogether({&together, &other});
    ASSERT_TRUE(alone.buildTiles(false));
    EXPECT_EQ(together.tiles, pair.tiles);
    EXPECT_EQ(other.tiles, alone.tiles);
    EXPECT_GT(alone.tiles.size(), 4u);

    // The overlap's middle columns agree far better after both sides are resampled.
    const auto disagreement = [&] {
        double sum = 0;
        int n = 0;
        for (int y = 20; y < h - 20; ++y)
            for (int x = overlap / 3; x < 2 * overlap / 3; ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(a->rowPointer(y)[4 * (w - overlap + x) + c] - b->rowPointer(y)[4 * x + c]);
        return sum / n;
    };
    const double before = disagreement();
    ASSERT_TRUE(pair.applyOffsets());
    EXPECT_LT(disagreement(), 0.5 * before);
}

// Tile editing fades the left image reversibly (16-bit transparencies keep their low byte), the
// difference view shows mid-grey where the images agree, and painting never leaves the overlap,
// whatever the tile says.
TEST(SingleRowStitch, TileEditingIsReversibleAndStaysInTheOverlap)
{
    for (const int type : {PixelType::Rgba8, PixelType::Rgba16}) {
        SCOPED_TRACE(type);
        const bool deep = type == PixelType::Rgba16;
        const int w = 60, h = 20, overlap = 24;
        auto a = std::make_unique<PanoImage>(w, h, type);
        auto b = std::make_unique<PanoImage>(w, h, type);
        // Both images show the same grey ramp in the overlap; A's transparencies carry low bits.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    const unsigned va = c == 3 ? (deep ? 0x0012u * unsigned(x % 3) : 0u) : unsigned(x + y) * (deep ? 257u : 1u);
                    const unsigned vb = c == 3 ? 0u : unsigned(x + (w - overlap) + y) * (deep ? 257u : 1u);
                    if (deep) {
                        reinterpret_cast<std::uint16_t*>(a->rowPointer(y))[4 * x + c] = std::uint16_t(va);
                        reinterpret_cast<std::uint16_t*>(b->rowPointer(y))[4 * x + c] = std::uint16_t(vb);
                    } else {
                        a->rowPointer(y)[4 * x + c] = std::uint8_t(va);
                        b->rowPointer(y)[4 * x + c] = std::uint8_t(vb);
                    }
                }
        b->placement.overlap = overlap;
        const auto alphaOfA = [&] {
            std::vector<unsigned> alpha;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    alpha.push_back(deep ? reinterpret_cast<std::uint16_t*>(a->rowPointer(y))[4 * x + 3] : a->rowPointer(y)[4 * x + 3]);
            return alpha;
        };
        const auto before = alphaOfA();
        OverlapAlign pair(a.get(), b.get(), false, 0, 1);
        pair.tiles = {{0, 0, overlap, h, 0, 0}};
        OverlapAlign::differenceView = true;
        ASSERT_TRUE(pair.beginTileEditing());
        EXPECT_TRUE(pair.isEditing());
        EXPECT_TRUE(pair.isTileSelected(0));
        const unsigned grey = deep ? 32767 : 127;
        const unsigned painted =
            deep ? reinterpret_cast<std::uint16_t*>(b->rowPointer(5))[4 * 10] : b->rowPointer(5)[4 * 10];
        EXPECT_EQ(painted, grey);
        // A tile reaching far outside the overlap paints only its overlap part.
        const std::vector<std::uint8_t> outside(b->rowPointer(3) + 4 * overlap * (deep ? 2 : 1),
                                                b->rowPointer(3) + 4 * w * (deep ? 2 : 1));
        pair.tiles.push_back({-50, -50, w + 100, h + 100, 7, 3});
        pair.paintBlock(1);
        pair.paintBlock(5); // no such tile
        EXPECT_TRUE(std::equal(outside.begin(), outside.end(), b->rowPointer(3) + 4 * overlap * (deep ? 2 : 1)));
        pair.tiles.pop_back();
        OverlapAlign::differenceView = false;
        ASSERT_TRUE(pair.endTileEditing());
        EXPECT_FALSE(pair.isEditing());
        EXPECT_EQ(alphaOfA(), before); // the fade is undone exactly
        EXPECT_TRUE(b->placement.detailsPrepared);
    }
}

// The band fades from the left image's colours to the right image's, both images holding the
// blended colour, so a render that takes either shows no step.
TEST(SingleRowStitch, OverlapBandFadesFromLeftToRight)
{
    auto a = blank(60, 8, 200), b = blank(50, 8, 100);
    b->placement.overlap = 20;
    OverlapAlign pair(a.get(), b.get(), false, 0, 1);
    ASSERT_TRUE(pair.blendOverlap());
    const std::uint8_t* rowA = a->rowPointer(3);
    const std::uint8_t* rowB = b->rowPointer(3);
    EXPECT_EQ(rowA[4 * 39], 200);              // before the band
    EXPECT_EQ(rowA[4 * 40], 200);              // first band column: all left
    EXPECT_EQ(rowB[0], 200);
    EXPECT_EQ(rowA[4 * 59], 100);              // last band column: all right
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(rowA[4 * (40 + k)], rowB[4 * k]) << k;
        if (k > 0) {
            EXPECT_LE(rowB[4 * k], rowB[4 * (k - 1)]) << k;
        }
    }
    EXPECT_EQ(rowB[4 * 20], 100);              // after the band
    // Pixels only one image holds keep their colour.
    b->rowPointer(5)[4 * 10 + 3] = 255;
    a->rowPointer(5)[4 * 50] = 7;
    ASSERT_TRUE(pair.blendOverlap());
    EXPECT_EQ(a->rowPointer(5)[4 * 50], 7);
    // Different pixel types cannot be blended.
    auto deep = std::make_unique<PanoImage>(50, 8, PixelType::Rgba16);
    deep->placement.overlap = 20;
    pair.right = deep.get();
    EXPECT_FALSE(pair.blendOverlap());
}

// A wide band is blended by frequency: where the two images disagree by a few pixels, the
// fine detail at the middle of the band comes from one image (no doubled, washed-out texture), while
// a brightness difference still fades across the band.
TEST(SingleRowStitch, WideBandsKeepFineDetailWhereImagesDisagree)
{
    const int w = 300, h = 120, overlap = 200;
    const auto texture = [](double x, double y) {
        return std::clamp(test::sphereTexture(x / 300.0, y / 300.0, 9, 0) * 255.0, 0.0, 200.0);
    };
    auto a = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    auto b = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* pa = a->rowPointer(y) + 4 * x;
            std::uint8_t* pb = b->rowPointer(y) + 4 * x;
            const double ta = texture(x - (w - overlap), y), tb = texture(x + 4, y) + 40; // 4 px off, brighter
            for (int c = 0; c < 3; ++c) {
                pa[c] = std::uint8_t(ta);
                pb[c] = std::uint8_t(std::min(tb, 255.0));
            }
            pa[3] = pb[3] = 0;
        }
    b->placement.overlap = overlap;
    // The high-pass energy of one image's texture against the blend's, at the middle of the band.
    const auto detail = [&](const PanoImage& image, int column0) {
        double sum = 0;
        for (int y = 10; y < h - 10; ++y)
            for (int x = column0 + overlap / 2 - 20; x < column0 + overlap / 2 + 20; ++x) {
                const std::uint8_t* r = image.rowPointer(y);
                sum += std::abs(2.0 * r[4 * x] - r[4 * (x - 1)] - r[4 * (x + 1)]);
            }
        return sum;
    };
    const double before = detail(*a, w - overlap);
    OverlapAlign pair(a.get(), b.get(), false, 0, 1);
    ASSERT_TRUE(pair.blendOverlap());
    // Measured: 99 % of the texture's detail stays; a plain fade keeps 82 %.
    EXPECT_GT(detail(*a, w - overlap), 0.92 * before);
    // Brightness: A's level at the band's left end, B's at its right end, between in the middle.
    const auto meanColumn = [&](const PanoImage& image, int x) {
        double sum = 0;
        for (int y = 0; y < h; ++y) sum += image.rowPointer(y)[4 * x];
        return sum / h;
    };
    const double left = meanColumn(*a, w - overlap + 2), middle = meanColumn(*b, overlap / 2),
                 right = meanColumn(*b, overlap - 3);
    EXPECT_LT(left + 15, middle);
    EXPECT_LT(middle + 10, right);
}

// The panorama run's result for a w x h output (null when the run failed).
std::unique_ptr<StreamImage> panoramaOf(const PanoramaSources& job, int w, int h,
                                        const QMRenderer::BlendSettings& settings)
{
    DiskBlendingSR blender(w, h, &settings, nullptr);
    StreamImage* out = nullptr;
    EXPECT_TRUE(blender.runPanorama(out, job));
    return std::unique_ptr<StreamImage>(out);
}

// Without images, with one image and when cancelled the stitch ends with a clear result.
// Something that moved between two shots stands in one image only. With the anti-ghost option
// the seam goes round it, so it is shown whole from one image or not at all; the plain seam
// runs down the middle of the band and cuts it.
// The panorama run: three images of a row in two sets (0 and 2 never touch), joined at each
// overlap's seam, the second seam's mask inverted because its left image is in the second set.
// Each image keeps its colour away from the seams, the change at a seam is smooth, and a gap
// stays empty unless the pyramid fills it.
TEST(SingleRowStitch, PanoramaRunJoinsTheImagesAtTheirSeams)
{
    const int w = 140, h = 48;
    const int colour[3] = {40, 120, 200};
    PanoramaSources job;
    job.imageCount = 3;
    job.renderRow = [&](int i, int y, PixelRgba16Signed* row) {
        if (y >= 40) return; // rows 40.. are a gap
        for (int x = 40 * i; x < std::min(w, 40 * i + 60); ++x) {
            row[x].b = row[x].g = row[x].r = std::int16_t(colour[i] * 128);
            row[x].a = 0;
        }
    };
    // Overlap k covers [40k + 40, 40k + 60); its seam shows the left image up to 40k + 50.
    job.seamRow = [](int k, int, std::uint8_t* mask) {
        for (int x = 40 * k + 40; x < 40 * k + 60; ++x) mask[x] = x < 40 * k + 50 ? 255 : 0;
    };
    for (const int fill : {0, 2}) {
        QMRenderer::BlendSettings settings;
        settings.fillGaps = fill;
        const std::unique_ptr<StreamImage> result = panoramaOf(job, w, h, settings);
        ASSERT_TRUE(result);
        QMRenderer::RowPin pin(*result, 20, true, 0);
        const auto* row = pin.as<std::uint16_t>();
        const auto level = [&](int x) { return row[4 * x] / 257.0; };
        EXPECT_NEAR(level(5), colour[0], 2);
        EXPECT_NEAR(level(70), colour[1], 2);
        EXPECT_NEAR(level(135), colour[2], 2);
        for (int x = 1; x < w; ++x) {
            EXPECT_GE(level(x) + 0.5, level(x - 1)) << x;
            EXPECT_LT(level(x) - level(x - 1), 30) << x; // no hard step
        }
        // The middle of each seam lies between the two colours.
        EXPECT_NEAR(level(50), (colour[0] + colour[1]) / 2.0, 25);
        EXPECT_NEAR(level(90), (colour[1] + colour[2]) / 2.0, 25);
        QMRenderer::RowPin gap(*result, 44, true, 0);
        if (fill == 2)
            EXPECT_LT(gap.as<std::uint16_t>()[4 * 70 + 3], 0xFF00);
        else
            EXPECT_GE(gap.as<std::uint16_t>()[4 * 70 + 3], 0xFF00);
    }
}

// Pixels both images hold that no overlap's seam decides are cut by the seam searched between the
// two pyramids (in the middle of the shared columns, where neither side's edge is nearer), not
// given wholly to the first image. Rows with a seam keep it.
TEST(SingleRowStitch, PanoramaRunSearchesASeamWhereNoOverlapSeamReaches)
{
    const int w = 200, h = 48;
    const int colour[2] = {50, 200};
    // Image 0 covers [0, 132), image 1 [68, 200): they share [68, 132), middle 100.
    PanoramaSources job;
    job.imageCount = 2;
    job.renderRow = [&](int i, int, PixelRgba16Signed* row) {
        for (int x = i ? 68 : 0; x < (i ? w : 132); ++x) {
            row[x].b = row[x].g = row[x].r = std::int16_t(colour[i] * 128);
            row[x].a = 0;
        }
    };
    // The overlap's seam reaches the upper rows only and cuts at column 80 there.
    job.seamRow = [](int, int y, std::uint8_t* mask) {
        if (y >= 16) return;
        for (int x = 68; x < 132; ++x) mask[x] = x < 80 ? 255 : 0;
    };
    const std::unique_ptr<StreamImage> result = panoramaOf(job, w, h, {});
    ASSERT_TRUE(result);
    const auto level = [&](int x, int y) {
        QMRenderer::RowPin pin(*result, y, true, 0);
        return pin.as<std::uint16_t>()[4 * x + 1] / 257.0;
    };
    for (const int y : {36, 44}) {
        // Left of the middle the first image, right of it the second, a fade between.
        for (const int x : {5, 72, 84}) EXPECT_NEAR(level(x, y), colour[0], 3) << x << "," << y;
        for (const int x : {116, 128, 195}) EXPECT_NEAR(level(x, y), colour[1], 3) << x << "," << y;
        EXPECT_NEAR(level(100, y), (colour[0] + colour[1]) / 2.0, 40) << y;
        for (int x = 1; x < w; ++x) EXPECT_GE(level(x, y) + 0.5, level(x - 1, y)) << x << "," << y;
    }
    // The overlap's own seam at column 80.
    EXPECT_NEAR(level(60, 2), colour[0], 3);
    EXPECT_NEAR(level(100, 2), colour[1], 3);
}

// Something that moved between two shots stands in the second image only, inside columns no
// overlap's seam decides. The panorama run's own seam runs down the middle of the shared columns
// and cuts it; with the anti-ghost option it goes round it, so it is shown whole or not at all.
TEST(SingleRowStitch, PanoramaRunsOwnSeamAvoidsAnObjectInOneImageOnly)
{
    const int w = 360, h = 160;
    // Image 0 covers [0, 220), image 1 [140, 360): they share [140, 220), middle 180, where the
    // object's halves meet.
    const int ox0 = 168, ox1 = 192, oy0 = h / 2 - 15, oy1 = h / 2 + 15, middle = 180;
    const auto texture = [](int x, int y) {
        return std::int16_t(std::clamp(test::sphereTexture(x / 300.0, y / 300.0, 9, 0) * 255.0, 0.0, 200.0) *
                            128);
    };
    PanoramaSources job;
    job.imageCount = 2;
    job.renderRow = [&](int i, int y, PixelRgba16Signed* row) {
        for (int x = i ? 140 : 0; x < (i ? w : 220); ++x) {
            const bool object = i == 1 && x >= ox0 && x < ox1 && y >= oy0 && y < oy1;
            row[x].b = row[x].g = object ? 0 : texture(x, y);
            row[x].r = object ? 255 * 128 : texture(x, y);
            row[x].a = 0;
        }
    };
    // How much redder than blue the object's left and right halves come out, on average: the
    // multi-band blend softens any cut, but a cut object keeps far more of one half.
    const auto redness = [&](bool antiGhost, double half[2]) {
        QMRenderer::BlendSettings settings;
        settings.useSeams = antiGhost;
        const std::unique_ptr<StreamImage> result = panoramaOf(job, w, h, settings);
        ASSERT_TRUE(result);
        half[0] = half[1] = 0;
        for (int y = oy0; y < oy1; ++y) {
            QMRenderer::RowPin pin(*result, y, true, 0);
            const auto* row = pin.as<std::uint16_t>();
            for (int x = ox0; x < ox1; ++x) half[x >= middle] += (row[4 * x + 2] - row[4 * x]) / 257.0;
        }
        for (int k = 0; k < 2; ++k) half[k] /= (middle - ox0) * (oy1 - oy0);
    };
    double plain[2], avoided[2];
    redness(false, plain);
    EXPECT_GT(plain[1] - plain[0], 50) << plain[0] << ", " << plain[1];
    redness(true, avoided);
    EXPECT_LT(std::fabs(avoided[1] - avoided[0]), 25) << avoided[0] << ", " << avoided[1];
}

// A stitched overlap whose seam was never blended is cut by the panorama run's own seam search:
// in the middle of the shared columns, where neither image's edge is nearer. After the stitch red
// is made flat in each image (80 in the first, 200 in the second), as if the overlap blend had
// never run, while green keeps the texture: red shows which image the render took.
TEST(SingleRowStitch, OverlapWithoutASeamIsCutByTheRunsOwnSeam)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    for (int i = 0; i < 2; ++i) p.add(test::pinholeView(240, 160, 200, i * 30 * degree));
    p.settings->focalMode = 2;
    p.settings->configuredFocalLength = test::focalMillimetres(200, 240, 160);
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    p.autoCrop();
    ASSERT_EQ(p.overlaps.size(), 1u);
    ASSERT_TRUE(p.overlaps[0] && p.overlaps[0]->seamMask);
    p.overlaps[0]->seamMask.reset();
    const int red[2] = {80, 200};
    for (int i = 0; i < 2; ++i) {
        PanoImage& image = p.image(i);
        ASSERT_EQ(image.pixelType(), PixelType::Rgba8);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.rowPointer(y)[4 * x + 2] = std::uint8_t(red[i]);
    }
    ASSERT_TRUE(p.createResultImage());
    StreamImage& result = *p.resultImage;
    // The shared columns in the result.
    const double from = p.image(1).placement.stripX - p.cropQuad[0].x;
    const double to = p.image(0).placement.stripX + p.image(0).width() - p.cropQuad[0].x;
    ASSERT_GT(to - from, 60);
    const int middle = int((from + to) / 2), quarter = int((to - from) / 4);
    for (const int y : {result.height() / 4, result.height() / 2, result.height() * 3 / 4}) {
        QMRenderer::RowPin pin(result, y, true, 0);
        const auto at = [&](int x) { return int(pin.data()[4 * x + 2]); };
        // The colours cross half-way at the middle; the bands of the blend fade across the rest.
        int crossing = 0;
        while (crossing < result.width() && at(crossing) < (red[0] + red[1]) / 2) ++crossing;
        EXPECT_NEAR(crossing, middle, 6) << y;
        EXPECT_LT(at(middle - quarter), red[0] + 20) << y;
        EXPECT_GT(at(middle + quarter), red[1] - 30) << y;
        for (int x = int(from); x < int(to); ++x) EXPECT_GE(at(x) + 1, at(x - 1)) << x << "," << y;
    }
}

// A row that closes on itself ends with the copy of its first image: both ends share a set and
// no set holds two neighbours, however many images there are.
TEST(SingleRowStitch, WrappingRowIsSplitIntoThreeSets)
{
    EXPECT_EQ(DiskBlendingSR::panoramaSets(5, true), (std::vector<int>{0, 1, 2, 1, 0}));
    EXPECT_EQ(DiskBlendingSR::panoramaSets(7, true), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(DiskBlendingSR::panoramaSets(5, false), (std::vector<int>{0, 1, 0, 1, 0}));
    for (int n = 3; n <= 12; ++n) {
        const std::vector<int> sets = DiskBlendingSR::panoramaSets(n, true);
        EXPECT_EQ(sets.front(), 0) << n;
        EXPECT_EQ(sets.back(), 0) << n;
        for (int i = 0; i + 1 < n; ++i) {
            EXPECT_NE(sets[std::size_t(i)], sets[std::size_t(i) + 1]) << n << " at " << i;
            EXPECT_GE(sets[std::size_t(i)], 0);
            EXPECT_LE(sets[std::size_t(i)], 2);
        }
    }
}

// Five images round a whole turn, the last the copy of the first: the wrapping render joins the
// right edge to the left one as smoothly as any two neighbouring columns, and each seam fades
// between its two colours whichever sets its images fell into.
TEST(SingleRowStitch, WrappingPanoramaJoinsItsEnds)
{
    const int w = 256, h = 64;
    // Image i covers [from, to); overlap k's seam lies at seam[k].
    const int from[5] = {0, 40, 100, 160, 238}, to[5] = {50, 110, 170, 250, 256};
    const int seam[4] = {45, 105, 165, 244};
    const int colour[5] = {40, 200, 90, 230, 40};
    PanoramaSources job;
    job.imageCount = 5;
    job.renderRow = [&](int i, int, PixelRgba16Signed* row) {
        for (int x = from[i]; x < to[i]; ++x) {
            row[x].b = row[x].g = row[x].r = std::int16_t(colour[i] * 128);
            row[x].a = 0;
        }
    };
    job.seamRow = [&](int k, int, std::uint8_t* mask) {
        for (int x = from[k + 1]; x < to[k]; ++x) mask[x] = x < seam[k] ? 255 : 0;
    };
    const auto render = [&](bool wrap) {
        QMRenderer::BlendSettings settings;
        DiskBlendingSR blender(w, h, &settings, nullptr, wrap);
        StreamImage* out = nullptr;
        EXPECT_TRUE(blender.runPanorama(out, job));
        std::unique_ptr<StreamImage> result(out);
        std::vector<double> levels(std::size_t(w), 0.0);
        if (!result) return levels;
        QMRenderer::RowPin pin(*result, h / 2, true, 0);
        for (int x = 0; x < w; ++x) levels[std::size_t(x)] = pin.as<std::uint16_t>()[4 * x] / 257.0;
        return levels;
    };
    const std::vector<double> wrapped = render(true), flat = render(false);
    double largestStep = 0;
    for (int x = 1; x < w; ++x) largestStep = std::max(largestStep, std::fabs(wrapped[std::size_t(x)] - wrapped[std::size_t(x) - 1]));
    EXPECT_LE(std::fabs(wrapped[0] - wrapped[w - 1]), largestStep + 1);
    // Unwrapped, the seam near the right edge never reaches the left one.
    EXPECT_GT(std::fabs(flat[0] - flat[w - 1]), 2 * (largestStep + 1));
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(wrapped[std::size_t(seam[k])], (colour[k] + colour[k + 1]) / 2.0, 30) << k;
        // 20 columns either side of the seam; past the right edge the wrapped panorama goes on at
        // the left one.
        const double a = wrapped[std::size_t(seam[k] - 20)], b = wrapped[std::size_t((seam[k] + 20) % w)];
        EXPECT_LT(std::fabs(a - colour[k]), std::fabs(a - colour[k + 1])) << k;
        EXPECT_LT(std::fabs(b - colour[k + 1]), std::fabs(b - colour[k])) << k;
    }
}

TEST(SingleRowStitch, AntiGhostSeamAvoidsAnObjectInOneImageOnly)
{
    const int w = 260, h = 160, overlap = 160;
    const auto texture = [](double x, double y) {
        return std::clamp(test::sphereTexture(x / 300.0, y / 300.0, 9, 0) * 255.0, 0.0, 200.0);
    };
    // The object: 24 x 30 pixels of B at the middle of the band.
    const int ox0 = overlap / 2 - 12, ox1 = overlap / 2 + 12, oy0 = h / 2 - 15, oy1 = h / 2 + 15;
    const auto run = [&](bool antiGhost, std::unique_ptr<PanoImage>& a, std::unique_ptr<PanoImage>& b) {
        a = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        b = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* pa = a->rowPointer(y) + 4 * x;
                std::uint8_t* pb = b->rowPointer(y) + 4 * x;
                const bool object = x >= ox0 && x < ox1 && y >= oy0 && y < oy1;
                for (int c = 0; c < 3; ++c) {
                    pa[c] = std::uint8_t(texture(x - (w - overlap), y));
                    pb[c] = object ? std::uint8_t(c == 2 ? 255 : 0) : std::uint8_t(texture(x, y));
                }
                pa[3] = pb[3] = 0;
            }
        b->placement.overlap = overlap;
        OverlapAlign pair(a.get(), b.get(), antiGhost, 0, 1);
        EXPECT_TRUE(pair.blendOverlap());
        return std::move(pair.seamMask);
    };
    const auto bitsInObject = [&](const BitMask& seam) {
        int set = 0;
        for (int y = oy0; y < oy1; ++y)
            for (int x = ox0; x < ox1; ++x) set += seam.bit(x, y);
        return set;
    };
    const int area = (ox1 - ox0) * (oy1 - oy0);
    std::unique_ptr<PanoImage> a, b;
    auto plain = run(false, a, b);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->width, overlap);
    ASSERT_EQ(plain->height, h);
    const int plainSet = bitsInObject(*plain);
    EXPECT_GT(plainSet, area / 4);
    EXPECT_LT(plainSet, 3 * area / 4);
    auto seam = run(true, a, b);
    ASSERT_TRUE(seam);
    const int set = bitsInObject(*seam);
    EXPECT_TRUE(set == 0 || set == area) << set << " of " << area;
    // The blended band shows the object whole or not at all: its inner pixels are all red or all
    // texture (a cut object would leave half of each).
    int red = 0;
    for (int y = oy0 + 4; y < oy1 - 4; ++y)
        for (int x = ox0 + 4; x < ox1 - 4; ++x) red += b->rowPointer(y)[4 * x + 2] > 230 && b->rowPointer(y)[4 * x] < 40;
    const int inner = (ox1 - ox0 - 8) * (oy1 - oy0 - 8);
    EXPECT_TRUE(red == 0 || red == inner) << red << " of " << inner;
    // Both images hold the blend.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < overlap; x += 5) ASSERT_EQ(a->rowPointer(y)[4 * (w - overlap + x)], b->rowPointer(y)[4 * x]);
}

// Overlaps blend at once only where their bands share no pixel: a band that meets an earlier
// one in the same image (or is unknown) waits for it, whatever lies between them.
TEST(SingleRowStitch, OverlapBlendsWaitOnlyForBandsTheyMeet)
{
    using Job = PanoramaSingleRow::OverlapBlendJob;
    PanoImage images[4] = {PanoImage(4, 4, PixelType::Rgba8), PanoImage(4, 4, PixelType::Rgba8),
                           PanoImage(4, 4, PixelType::Rgba8), PanoImage(4, 4, PixelType::Rgba8)};
    // Overlap k joins image k (band on its right, columns 150..200) and image k + 1 (band on
    // its left, columns 0..rightEnd).
    const auto row = [&](std::vector<int> leftStart, std::vector<bool> known) {
        std::vector<Job> jobs(leftStart.size());
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            jobs[k].left = &images[k], jobs[k].right = &images[(k + 1) % 4];
            jobs[k].leftBand = {leftStart[k], 0, 200, 100}, jobs[k].rightBand = {0, 0, 50, 100};
            jobs[k].bandsKnown = known[k];
        }
        return PanoramaSingleRow::blendWaves(jobs);
    };
    struct Case
    {
        std::vector<int> leftStart;
        std::vector<bool> known;
        std::vector<int> waves;
    };
    const Case cases[] = {
        {{150, 150, 150}, {true, true, true}, {0, 0, 0}},  // apart: all at once
        {{150, 40, 150}, {true, true, true}, {0, 1, 0}},   // overlap 1 meets overlap 0 in image 1
        {{40, 40, 40}, {true, true, true}, {0, 1, 2}},     // each meets the one before
        {{150, 150, 150}, {true, false, true}, {0, 1, 2}}, // an unknown band meets both neighbours
        {{150, 150, 150, 150}, {true, true, true, true}, {0, 0, 0, 0}}, // closing on image 0, apart
        {{40, 150, 150, 150}, {true, true, true, true}, {0, 0, 0, 1}},  // closing band meets overlap 0's
    };
    for (const Case& c : cases) EXPECT_EQ(row(c.leftStart, c.known), c.waves) << c.leftStart[1];
}

// A band too small for a second level is faded by the ramp alone: a 3-pixel band gives the
// weights 255, 255, 0, and its seam shows the left image in every column but the last.
TEST(SingleRowStitch, NarrowBandFadesByTheRampAlone)
{
    EXPECT_EQ(DiskBlendingSR::rampValue(0, 3), 255);
    EXPECT_EQ(DiskBlendingSR::rampValue(1, 3), 255);
    EXPECT_EQ(DiskBlendingSR::rampValue(2, 3), 0);
    EXPECT_EQ(DiskBlendingSR::rampValue(3, 7), 128);
    auto a = blank(40, 20, 200), b = blank(30, 20, 100);
    b->placement.overlap = 3;
    OverlapAlign pair(a.get(), b.get(), true, 0, 1);
    ASSERT_TRUE(pair.blendOverlap());
    ASSERT_TRUE(pair.seamMask);
    for (int y = 0; y < 20; ++y) {
        EXPECT_TRUE(pair.seamMask->bit(0, y) && pair.seamMask->bit(1, y) && !pair.seamMask->bit(2, y)) << y;
        EXPECT_EQ(b->rowPointer(y)[0], 200);
        EXPECT_EQ(b->rowPointer(y)[4], 200);
        EXPECT_EQ(b->rowPointer(y)[8], 100);
    }
}

TEST(SingleRowStitch, BadInputEndsCleanly)
{
    ScratchFolder dir;
    TestHost host(dir);
    {
        Project empty;
        EXPECT_FALSE(empty.stitch(false, false, nullptr, true)); // stage 0: nothing happens
        EXPECT_EQ(empty.state->stage, StageEmpty);
    }
    {
        Project one;
        one.add(blank(40, 30));
        ASSERT_TRUE(one.stitch(false, false, nullptr, true));
        EXPECT_EQ(one.state->stage, StageReadyToRender);
        one.autoCrop();
        ASSERT_TRUE(one.createResultImage());
        EXPECT_EQ(one.resultImage->width(), 40);
        EXPECT_EQ(one.resultImage->height(), 30);
        EXPECT_EQ(one.state->stage, StageResultCreated);
    }
    {
        Project cancelled;
        cancelled.add(blank(40, 30));
        cancelled.add(blank(40, 30));
        TestHost::cancelNow = true;
        EXPECT_FALSE(cancelled.stitch(false, false, nullptr, true));
        EXPECT_FALSE(TestHost::cancelNow);
        EXPECT_EQ(cancelled.state->stage, StageLoaded);
    }
    for (const double focal : {0.0, std::nan(""), -3.0}) {
        // A fixed focal length that cannot bend anything ends the stitch with a message.
        Project badFocal;
        badFocal.add(test::pinholeView(60, 40, 60, 0));
        badFocal.add(test::pinholeView(60, 40, 60, 0.5));
        badFocal.settings->focalMode = 2;
        badFocal.settings->configuredFocalLength = focal;
        static int messages;
        messages = 0;
        host.table.showCritical = [](const char16_t*, const char16_t*) { return ++messages, 0; };
        EXPECT_FALSE(badFocal.stitch(false, false, nullptr, true)) << focal;
        EXPECT_EQ(messages, 1) << focal;
        EXPECT_EQ(badFocal.state->stage, StageLoaded);
        host.table.showCritical = host.previous->showCritical;
    }
    {
        // An unset crop renders nothing.
        Project unset;
        unset.add(blank(40, 30));
        StreamImage* out = nullptr;
        EXPECT_EQ(unset.renderPanorama(&out, true), 3);
        EXPECT_EQ(out, nullptr);
        int w = -1, h = -1;
        unset.outputSize(&w, &h);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
}

// Views of different sizes, and neighbours that do not overlap at all, still end in a usable
// result: placed side by side, rendered at the size the crop gives.
TEST(SingleRowStitch, MismatchedAndDisjointViewsStillRender)
{
    ScratchFolder dir;
    TestHost host(dir);
    const double f = 200;
    struct Case
    {
        const char* name;
        int w1, h1;
        double step;
    } cases[] = {{"different sizes", 240, 200, 30 * degree}, {"no overlap", 200, 150, 90 * degree}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        p.add(test::pinholeView(200, 150, f, 0));
        p.add(test::pinholeView(c.w1, c.h1, f, c.step));
        p.add(test::pinholeView(200, 150, f, 2 * c.step));
        p.settings->focalMode = 2; // the focal search on such pairs has its own tests
        p.settings->configuredFocalLength = test::focalMillimetres(f, 200, 150);
        ASSERT_TRUE(p.stitch(false, false, nullptr, true));
        EXPECT_EQ(p.state->stage, StageReadyToRender);
        p.autoCrop();
        int ow = 0, oh = 0;
        p.outputSize(&ow, &oh);
        EXPECT_GT(ow, 0);
        EXPECT_GT(oh, 0);
        ASSERT_TRUE(p.createResultImage());
        EXPECT_EQ(p.resultImage->width(), std::max(ow, 10));
        EXPECT_EQ(p.resultImage->height(), std::max(oh, 10));
    }
}

// The final render's pyramids are stream images under the memory budget: held to a ceiling far
// below the output's size they go to swap files and back, and the panorama comes out the same,
// pixel for pixel, while the resident bytes stay near the ceiling.
TEST(SingleRowStitch, RenderUnderASmallMemoryCeilingGivesTheSamePixels)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    ASSERT_TRUE(p.stitchViews(4));
    static std::int64_t peak = 0;
    host.table.progressFraction = [](double) { peak = std::max(peak, StreamImage::residentBytes()); };
    const auto render = [&] {
        p.resultImage.reset();
        peak = 0;
        EXPECT_TRUE(p.createResultImage());
        if (!p.resultImage) return std::vector<std::uint32_t>{};
        EXPECT_EQ(bytesPerPixel(p.resultImage->pixelType()), 4);
        return QMRenderer::readAll<std::uint32_t>(*p.resultImage);
    };
    // Small blocks, so a small panorama still spreads over many of them.
    StreamImage::setLayoutBlockBytes(16 * 1024);
    const std::vector<std::uint32_t> whole = render();
    ASSERT_FALSE(whole.empty());
    const std::int64_t wholePeak = peak;
    // A sixteenth of one 16-bit pyramid level 0.
    const std::int64_t ceiling = std::int64_t(whole.size()) * 8 / 16;
    StreamImage::setMemoryLimit(ceiling);
    const std::vector<std::uint32_t> streamed = render();
    StreamImage::setMemoryLimit(0);
    StreamImage::setLayoutBlockBytes(0);
    EXPECT_TRUE(whole == streamed);
    EXPECT_GT(wholePeak, 4 * ceiling);
    EXPECT_LT(peak, 2 * ceiling);
}

// An inserted graphic is drawn into the render over the blended pixels, where the crop puts
// the canvas point it was placed on.
TEST(SingleRowStitch, RenderDrawsInsertedGraphics)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    ASSERT_TRUE(p.stitchViews(3));
    auto picture = std::make_shared<ImageEntry>();
    picture->loadedImage = std::make_unique<PanoImage>(30, 30, PixelType::Rgba8);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            std::uint8_t* px = picture->loadedImage->rowPointer(y) + 4 * x;
            px[0] = 10, px[1] = 250, px[2] = 30, px[3] = 0;
        }
    p.graphics = std::make_unique<GraphicOverlayList>();
    GraphicOverlayList::Overlay g;
    g.entry = picture;
    g.x = 0.5, g.y = 0.5, g.size = 0.1;
    p.graphics->items.push_back(g);
    ASSERT_TRUE(p.createResultImage());
    ASSERT_TRUE(p.resultImage);
    int size[2];
    p.canvasSize(size);
    const int x = int(size[0] * 0.5 - p.cropQuad[0].x), y = int(size[1] * 0.5 - p.cropQuad[0].y);
    const std::vector<std::uint32_t> pixels = QMRenderer::readAll<std::uint32_t>(*p.resultImage);
    const auto at = [&](int u, int v) { return pixels[std::size_t(v) * std::size_t(p.resultImage->width()) + std::size_t(u)]; };
    EXPECT_EQ(at(x, y) & 0xFFFFFFu, 0x1EFA0Au);
    // Away from it the photograph is left alone.
    EXPECT_NE(at(5, 5) & 0xFFFFFFu, 0x1EFA0Au);
}

// The render samples with the project's interpolation kind and records what it rendered: the
// roll, the crop, the output scale and the projection. A first image without a resolution of its
// own gives the document its EXIF resolution.
TEST(SingleRowStitch, RenderSamplesWithTheInterpolationKindAndRecordsItsOutput)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    ASSERT_TRUE(p.stitchViews(3));
    ExifInfo* exif = (p.images[0]->metadata.exif = std::make_shared<ExifInfo>()).get();
    const std::int32_t dpi[6] = {3000, 10, 0, 0, 0, 0};
    exif->setTag(282, "XResolution", "300", dpi);
    p.images[0]->metadata.resolution = 72.0;
    // Three output pixels per source pixel: nearest sampling repeats each one, the others do not.
    p.settings->outputScale = 3.0;
    const auto render = [&](InterpolationKind kind) {
        p.settings->interpolation = std::uint8_t(kind);
        p.resultImage.reset();
        EXPECT_TRUE(p.createResultImage());
        if (!p.resultImage) return std::vector<std::uint32_t>{};
        return QMRenderer::readAll<std::uint32_t>(*p.resultImage);
    };
    const auto repeatedShare = [&](const std::vector<std::uint32_t>& pixels) {
        const int w = p.resultImage->width(), h = p.resultImage->height();
        int same = 0, all = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 1; x < w; ++x, ++all)
                same += pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] ==
                        pixels[std::size_t(y) * std::size_t(w) + std::size_t(x) - 1];
        return double(same) / all;
    };
    const std::vector<std::uint32_t> bilinear = render(InterpolationKind::Bilinear);
    const std::vector<std::uint32_t> nearest = render(InterpolationKind::Nearest);
    const std::vector<std::uint32_t> lanczos = render(InterpolationKind::Lanczos3);
    ASSERT_FALSE(bilinear.empty());
    ASSERT_EQ(bilinear.size(), nearest.size());
    ASSERT_EQ(bilinear.size(), lanczos.size());
    std::printf("repeated neighbours: bilinear %.3f, nearest %.3f, Lanczos %.3f\n", repeatedShare(bilinear),
                repeatedShare(nearest), repeatedShare(lanczos));
    EXPECT_GT(repeatedShare(nearest), 2 * repeatedShare(bilinear));
    EXPECT_NE(lanczos, bilinear);

    const OutputParameters& recorded = p.state->outputParameters;
    EXPECT_TRUE(recorded.rendered);
    EXPECT_EQ(recorded.outputScale, 3.0);
    EXPECT_EQ(recorded.cylindrical, !p.settings->spherical);
    EXPECT_EQ(recorded.roll, p.rollOffset);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(recorded.crop[2 * k], p.cropQuad[k].x);
        EXPECT_EQ(recorded.crop[2 * k + 1], p.cropQuad[k].y);
    }
    EXPECT_EQ(p.images[0]->metadata.resolution, 300.0);
    EXPECT_EQ(p.geoLocation->resolution, 300.0);
}

// Each layer is one image alone, lying where the result shows it: the size of the result,
// empty where the image is not, the result's colours where only it covers the output; together
// the layers cover the whole result.
TEST(SingleRowStitch, LayersShowEachImageWhereTheResultDoes)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    ASSERT_TRUE(p.stitchViews(3));
    int w = -1, h = -1;
    p.beginLayerOutput(nullptr, &w, &h, PixelType::Rgba8, false);
    EXPECT_EQ(w, 0); // no result image yet
    p.endLayerOutput();
    ASSERT_TRUE(p.createResultImage());
    const std::vector<std::uint32_t> result = QMRenderer::readAll<std::uint32_t>(*p.resultImage);
    IORecord record{};
    p.beginLayerOutput(&record, &w, &h, PixelType::Rgba8, false);
    ASSERT_EQ(w, p.resultImage->width());
    ASSERT_EQ(h, p.resultImage->height());
    EXPECT_FALSE(p.renderLayer(3, &record));
    std::vector<int> covering(std::size_t(w) * std::size_t(h), 0);
    std::vector<std::vector<std::uint32_t>> layers;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(p.renderLayer(i, &record));
        ASSERT_EQ(record.width, w);
        ASSERT_EQ(record.pixelFormat, PixelType::Rgba8);
        std::vector<std::uint32_t> layer(covering.size());
        for (int y = 0; y < h; ++y) {
            const void* row = record.saveRowPointer(record.saveRowUser, y, 1);
            ASSERT_NE(row, nullptr);
            std::memcpy(&layer[std::size_t(y) * std::size_t(w)], row, std::size_t(w) * 4);
            record.saveRowDone(record.saveRowUser, y);
        }
        for (std::size_t k = 0; k < layer.size(); ++k) covering[k] += (layer[k] >> 24) == 0 ? 1 : 0;
        layers.push_back(std::move(layer));
    }
    p.endLayerOutput();
    const auto channelsNear = [](std::uint32_t a, std::uint32_t b, int tolerance) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int((a >> (8 * c)) & 0xFF) - int((b >> (8 * c)) & 0xFF)) > tolerance) return false;
        return true;
    };
    int uncovered = 0, onlyOne = 0, matching = 0;
    for (std::size_t k = 0; k < covering.size(); ++k) {
        if (covering[k] == 0) ++uncovered;
        if (covering[k] != 1) continue;
        ++onlyOne;
        for (const auto& layer : layers)
            if ((layer[k] >> 24) == 0 && channelsNear(layer[k], result[k], 2)) ++matching;
    }
    EXPECT_EQ(uncovered, 0);
    EXPECT_GT(onlyOne, int(covering.size()) / 3);
    EXPECT_GE(matching, onlyOne * 99 / 100);
    // The first image is gone from the right end, the last from the left end.
    EXPECT_EQ(layers[0][std::size_t(h / 2) * std::size_t(w) + std::size_t(w - 2)] >> 24, 255u);
    EXPECT_EQ(layers[2][std::size_t(h / 2) * std::size_t(w) + 1] >> 24, 255u);

    // The program's layer export writes them, one TIFF file per image.
    norv::test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    ASSERT_TRUE(exportTiffSeries(p, platform::fromUtf8(dir.file("layer.tif"))));
    for (int i = 0; i < 3; ++i) {
        const std::string file = dir.file("layer0" + std::to_string(i + 1) + ".tif");
        FILE* pipe = ::popen(("convert '" + file + "' -depth 8 bgra:- 2>/dev/null").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::uint8_t> pixels(covering.size() * 4);
        const std::size_t got = std::fread(pixels.data(), 1, pixels.size(), pipe);
        ::pclose(pipe);
        ASSERT_EQ(got, pixels.size()) << file;
        int differing = 0;
        for (std::size_t k = 0; k < covering.size(); ++k) {
            const bool covered = (layers[std::size_t(i)][k] >> 24) == 0;
            if (covered != (pixels[4 * k + 3] == 255) ||
                (covered && !channelsNear(layers[std::size_t(i)][k], pixels[4 * k] | pixels[4 * k + 1] << 8 | pixels[4 * k + 2] << 16, 1)))
                ++differing;
        }
        EXPECT_EQ(differing, 0) << file;
    }
}

// A full circle repeats the first image at the end, once, and its crop spans one turn.
TEST(SingleRowStitch, FullCircleAppendsOneCopyOfTheFirstImage)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    const int w = 200, h = 120;
    const double f = 160;
    p.addViews(8, w, h, f, 45 * degree);
    ASSERT_TRUE(p.stitch(true, false, nullptr, true));
    EXPECT_EQ(p.images.size(), 9u);
    EXPECT_TRUE(p.settings->fullCircle);
    // The copy owns its own caches: they are not the first image's.
    EXPECT_NE(p.image(8).files.sourceCache.path, p.image(0).files.sourceCache.path);
    // A second stitch of the same project adds no further copy.
    ASSERT_TRUE(p.stitch(true, false, nullptr, true));
    EXPECT_EQ(p.images.size(), 9u);
    p.autoCrop();
    int ow = 0, oh = 0;
    p.outputSize(&ow, &oh);
    // Eight overlaps, each found to a pixel or two.
    EXPECT_NEAR(ow, 2 * std::numbers::pi * f, 16);
    ASSERT_TRUE(p.createResultImage());
    EXPECT_EQ(p.resultImage->width(), ow);
    // A roll turns the same pixels round: -37 + 0.5 truncates to -36, raised by the width.
    const std::vector<std::uint32_t> plain = QMRenderer::readAll<std::uint32_t>(*p.resultImage);
    p.rollOffset = 37;
    ASSERT_TRUE(p.createResultImage());
    EXPECT_EQ(p.appliedRoll, 37);
    const std::vector<std::uint32_t> rolled = QMRenderer::readAll<std::uint32_t>(*p.resultImage);
    ASSERT_EQ(rolled.size(), plain.size());
    int moved = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            moved += rolled[std::size_t(y) * std::size_t(ow) + std::size_t((x + ow - 36) % ow)] ==
                     plain[std::size_t(y) * std::size_t(ow) + std::size_t(x)];
    EXPECT_EQ(moved, ow * oh);
}

// A darker middle view is brought to its neighbours' exposure: the render shows no step in
// brightness from one image to the next.
TEST(SingleRowStitch, ExposuresOfNeighboursAreMatched)
{
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 200, h = 150;
    const double f = 200, step = 35 * degree;
    const auto meanOfColumns = [](StreamImage& image, int from, int to) {
        double sum = 0;
        int n = 0;
        for (int y = 10; y < image.height() - 10; ++y) {
            QMRenderer::RowPin pin(image, y, true, 0);
            for (int x = from; x < to; ++x, ++n) sum += pin.data()[4 * x + 1];
        }
        return sum / n;
    };
    double ratio[2] = {};
    for (const bool matching : {false, true}) {
        Project p;
        for (int i = 0; i < 3; ++i) {
            auto view = test::pinholeView(w, h, f, i * step);
            if (i == 1)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < 4 * w; ++x)
                        if (x % 4 != 3) view->rowPointer(y)[x] = std::uint8_t(view->rowPointer(y)[x] * 0.7);
            p.add(std::move(view));
        }
        p.settings->focalMode = 2;
        p.settings->configuredFocalLength = test::focalMillimetres(f, w, h);
        p.settings->exposureMatching = matching;
        p.settings->matchingStrength = 1.0;
        p.settings->correctionPercent = 100;
        ASSERT_TRUE(p.stitch(false, false, nullptr, true));
        p.autoCrop();
        ASSERT_TRUE(p.createResultImage());
        // The middle of the darkened view against the middle of the first one (the texture is
        // the same everywhere on average).
        const PanoImage& second = p.image(1);
        const int middle1 = int(second.placement.stripX + second.width() / 2 - p.cropQuad[0].x), middle0 = 40;
        ratio[matching] = meanOfColumns(*p.resultImage, middle1 - 30, middle1 + 30) /
                          meanOfColumns(*p.resultImage, middle0 - 30, middle0 + 30);
    }
    EXPECT_LT(ratio[0], 0.8); // the step is there without matching
    // The model damps every correction (92 % of the matched gain, in steps of 2^0.05), so most
    // of the step goes.
    EXPECT_NEAR(ratio[1], 1.0, 0.1);
    EXPECT_GT(ratio[1] - ratio[0], 0.15);
}

// An imported finished panorama takes its angles from the program's own XMP properties when
// they agree with the image; otherwise the packet goes back to the caller.
TEST(SingleRowStitch, ImportedPanoramaTakesItsAnglesFromItsXmp)
{
    ScratchFolder dir;
    TestHost host(dir);
    struct Case
    {
        int projection, height;
        PanoExtent extent;
        bool agrees, fullCircle;
    } cases[] = {
        {2, 84, {0, 360, -20, 20}, true, true},   // 720 x 84 holds +-20 degrees on the cylinder
        {4, 80, {0, 360, -20, 20}, true, true},   // and on the sphere (2 px per degree)
        {2, 84, {0, 180, -20, 20}, false, false}, // half the pan range: the tilt cannot agree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.projection);
        Project p;
        p.add(blank(720, c.height));
        const std::string packet = makePanoramaXmpPacket(false, c.projection, 720, c.height, c.extent, 0);
        std::string out;
        EXPECT_EQ(p.applyPanoramaXmpPacket(packet, &out), c.agrees);
        EXPECT_EQ(out.empty(), c.agrees);
        EXPECT_TRUE(p.isImportedPanorama());
        EXPECT_EQ(p.settings->fullCircle, c.fullCircle);
        EXPECT_EQ(p.settings->spherical, c.projection == 4);
        if (c.agrees) {
            EXPECT_NEAR(p.extent.tiltMin, -20, 2);
            EXPECT_NEAR(p.extent.tiltMax, 20, 2);
        }
    }
    Project none;
    none.add(blank(100, 50));
    std::string out = "x";
    EXPECT_FALSE(none.applyPanoramaXmpPacket("", &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(none.isImportedPanorama());
}

// A writer that reads every row through the record's callback and writes them to the file, or
// fails after the first row when told to.
struct FakeWriter
{
    static inline bool fail = false;
    static inline std::vector<std::uint8_t> firstRow;
    static inline int type = 0;
    static inline std::string xmp;
    static void entry(int command, IORecord* record, std::int64_t* result)
    {
        *result = 0;
        if (command != IoCommand::Save) return;
        type = record->writePixelFormat;
        xmp = record->xmpPacket ? record->xmpPacket : "";
        const std::size_t bytes = std::size_t(record->width) * std::size_t(bytesPerPixel(type));
        std::ofstream out(std::filesystem::path(wideToUtf8(record->fileName)), std::ios::binary | std::ios::trunc);
        for (int y = 0; y < record->height; ++y) {
            const auto* row = static_cast<const char*>(record->saveRowPointer(record->saveRowUser, y, 1));
            if (y == 0) firstRow.assign(row, row + bytes);
            out.write(row, std::streamsize(bytes));
            if (fail) return; // a full disk: the writer reports failure
        }
        *result = 1;
    }
};

// The render is written through the writer to a new file that replaces the old one only when the
// writer reports success; a failed write is reported as one and leaves the old file alone.
TEST(SingleRowStitch, RenderAndSaveReportsTheWritersResult)
{
    ScratchFolder dir;
    TestHost host(dir);
    static int messages;
    messages = 0;
    host.table.showCritical = [](const char16_t*, const char16_t*) { return ++messages, 0; };
    Project p;
    p.add(blank(40, 30, 0x80));
    p.sixteenBit = true;
    p.settings->outputPixelType = PixelType::Rgba16;
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    p.autoCrop();
    const std::string path = dir.file("out.tif");
    { std::ofstream(path) << "old"; }
    const std::u16string name = utf8ToWide(path);
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail);
        FakeWriter::fail = fail;
        IORecord record{};
        record.fileName = name.c_str();
        int status = -1;
        int seen = 0;
        const bool saved = p.renderAndSave(&FakeWriter::entry, &record, &status,
                                           [&](StreamImage* image, int) { seen = image->width(); }, false);
        EXPECT_EQ(saved, !fail);
        EXPECT_EQ(status, fail ? 1 : 0);
        EXPECT_EQ(messages, 1); // one message for the failure, none for the success
        EXPECT_EQ(seen, 40);
        EXPECT_EQ(FakeWriter::type, PixelType::Rgba16);
        EXPECT_EQ(record.fileName, name.c_str()); // the caller's record keeps its own name
        EXPECT_EQ(std::filesystem::file_size(path), fail ? 3u : 40u * 30u * 8u);
        EXPECT_NE(FakeWriter::xmp.find("-projection cylindrical"), std::string::npos);
        // The 16-bit working copy (0x80 widened to 0x8080) is written in 16 bits (through the
        // identity exposure table, which places level n at n * 256 + 127).
        EXPECT_NEAR(FakeWriter::firstRow[0] | FakeWriter::firstRow[1] << 8, 0x8080, 256);
    }
    // Nothing is left beside the file.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.path().filename().string().rfind("out", 0) == 0;
    EXPECT_EQ(files, 1);
}

// An imported HDR panorama renders into half floats: colour above 1 survives, the fourth
// channel is the opacity, and a gap gets the fill colour as linear values; the writer gets
// the render in the type it asks for.
TEST(SingleRowStitch, ImportedHdrPanoramaRendersInHalfFloats)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    const int w = 120, h = 60;
    const auto hole = [](int x, int y) { return x >= 50 && x < 60 && y >= 20 && y < 40; };
    auto image = std::make_unique<PanoImage>(w, h, PixelType::RgbaHalf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgbaFloatToHalf(PixelRgbaFloat{(x + 0.5f) / 30.0f, 0.5f, 2.0f, hole(x, y) ? 0.0f : 1.0f},
                            reinterpret_cast<PixelRgbaHalf*>(image->rowPointer(y))[x]);
    p.add(std::move(image));
    p.setImportedPanorama(180, 0.5);
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    p.state->stage = StageReadyToRender;
    p.autoCrop();
    p.settings->fillMode = 1;
    p.settings->fillColour = 0x336699; // B 0x99, G 0x66, R 0x33
    ASSERT_TRUE(p.createResultImage());
    StreamImage& result = *p.resultImage;
    ASSERT_EQ(result.pixelType(), PixelType::RgbaHalf);
    ASSERT_EQ(result.width(), w);
    ASSERT_EQ(result.height(), h);
    const auto at = [&](int x, int y) {
        QMRenderer::RowPin pin(result, y, true, 0);
        PixelRgbaFloat v;
        rgbaHalfToFloat(pin.as<PixelRgbaHalf>()[x], v);
        return v;
    };
    const PixelRgbaFloat bright = at(110, 10);
    EXPECT_NEAR(bright.b, 110.5f / 30.0f, 0.02f);
    EXPECT_NEAR(bright.r, 2.0f, 0.01f);
    EXPECT_EQ(bright.a, 1.0f);
    const PixelRgbaFloat gap = at(55, 30);
    EXPECT_NEAR(gap.b, 0x99 / 255.0f, 0.002f);
    EXPECT_NEAR(gap.r, 0x33 / 255.0f, 0.002f);
    EXPECT_EQ(gap.a, 1.0f);

    // Written in 8 bits, the colour above 1 is clipped; asked for float, it is kept.
    const std::string path = dir.file("hdr.tif");
    const std::u16string name = utf8ToWide(path);
    for (const int type : {int(PixelType::Rgba8), int(PixelType::RgbaFloat)}) {
        p.sixteenBit = type != PixelType::Rgba8;
        p.settings->outputPixelType = type;
        FakeWriter::fail = false;
        IORecord record{};
        record.fileName = name.c_str();
        int status = -1;
        ASSERT_TRUE(p.renderAndSave(&FakeWriter::entry, &record, &status, {}, true));
        EXPECT_EQ(FakeWriter::type, type);
        if (type == PixelType::Rgba8) {
            EXPECT_EQ(FakeWriter::firstRow[2], 255); // red 2.0
        } else {
            float first[4];
            std::memcpy(first, FakeWriter::firstRow.data(), sizeof first);
            EXPECT_NEAR(first[2], 2.0f, 0.01f);
            EXPECT_NEAR(first[0], 0.5f / 30.0f, 0.01f);
        }
        ASSERT_TRUE(p.createResultImage());
    }
}

// The white balance of the exposure stage reaches the rendered pixels: in linear light (through
// each image's response) red and blue are multiplied by their gains, ahead of the exposure table.
// Blue and red are flat over a row whose green carries the texture, so each has one expected
// value: the correction's own per-channel byte tables (8 bits) or its per-pixel correction
// (16 bits), at exposure 1 and levels 0..255, give the balanced value, the render table the rest.
TEST(SingleRowStitch, WhiteBalanceReachesTheRenderedColours)
{
    ScratchFolder dir;
    TestHost host(dir);
    const int flat[3] = {160, -1, 120}; // B, G (textured), R
    for (const int type : {PixelType::Rgba8, PixelType::Rgba16}) {
        const bool deep = type == PixelType::Rgba16;
        std::vector<int> neutralGreen;
        for (const bool balanced : {false, true}) {
            Project p;
            for (int i = 0; i < 3; ++i) {
                auto view = test::pinholeView(240, 160, 200, i * 30 * degree);
                for (int y = 0; y < view->height(); ++y)
                    for (int x = 0; x < view->width(); ++x) {
                        view->rowPointer(y)[4 * x] = std::uint8_t(flat[0]);
                        view->rowPointer(y)[4 * x + 2] = std::uint8_t(flat[2]);
                    }
                p.add(deep ? std::make_unique<PanoImage>(*view, PixelType::Rgba16, nullptr) : std::move(view));
            }
            p.settings->focalMode = 2;
            p.settings->configuredFocalLength = test::focalMillimetres(200, 240, 160);
            p.settings->outputPixelType = type;
            p.sixteenBit = deep;
            ASSERT_TRUE(p.stitch(false, false, nullptr, true));
            p.autoCrop();
            if (balanced) {
                p.settings->whiteBalance[0] = 1.6; // red
                p.settings->whiteBalance[1] = 1.0;
                p.settings->whiteBalance[2] = 0.7; // blue
                ASSERT_TRUE(p.invalidateRenderColour());
            }
            ASSERT_TRUE(p.createResultImage());
            StreamImage& result = *p.resultImage;
            ASSERT_EQ(result.pixelType(), type);
            // Every image shares the model.
            const ColourCorrection& c = *p.images[1]->params.colourCorrection;
            ASSERT_FALSE(c.vignettingEnabled);
            ASSERT_NEAR(c.inverseGainRed, balanced ? 1.6f : 1.0f, 1e-6f);
            double expected[3] = {};
            if (deep) {
                ExposureImage record;
                record.workingImage = &p.image(1);
                record.correction = p.images[1]->params.colourCorrection.get();
                record.matchingTableValid = p.image(1).placement.exposureEstimated;
                std::vector<std::uint16_t> table(65536);
                SingleRowExposure().buildRenderTable16(p.exposureSettings(), &record, table.data());
                PixelRgba16 in{}, balancedPixel{};
                in.b = std::uint16_t(flat[0] * 257), in.r = std::uint16_t(flat[2] * 257);
                QMRenderer::correctNormalizedU16ToU16(QMRenderer::pixelCorrectionOf(c), in, balancedPixel, 0.0f);
                expected[0] = table[balanced ? balancedPixel.b : in.b] / 257.0;
                expected[2] = table[balanced ? balancedPixel.r : in.r] / 257.0;
            } else {
                const std::uint8_t* table = p.image(1).placement.colourTable;
                ASSERT_TRUE(p.image(1).placement.colourTableValid);
                expected[0] = table[balanced ? c.levelLutBlue[flat[0]] : flat[0]];
                expected[2] = table[balanced ? c.levelLutRed[flat[2]] : flat[2]];
            }
            if (balanced) {
                EXPECT_LT(expected[0], flat[0] - 20);
                EXPECT_GT(expected[2], flat[2] + 30);
            }
            ASSERT_EQ(p.image(1).pixelType(), type);
            std::size_t k = 0, covered = 0;
            for (int y = 0; y < result.height(); ++y) {
                QMRenderer::RowPin pin(result, y, true, 0);
                for (int x = 0; x < result.width(); ++x, ++k) {
                    double px[4];
                    for (int ch = 0; ch < 4; ++ch)
                        px[ch] = deep ? pin.as<std::uint16_t>()[4 * x + ch] / 257.0 : pin.data()[4 * x + ch];
                    if (px[3] >= 255) continue;
                    ++covered;
                    const int green = deep ? pin.as<std::uint16_t>()[4 * x + 1] : pin.data()[4 * x + 1];
                    if (!balanced)
                        neutralGreen.resize(k + 1, -1), neutralGreen[k] = green;
                    else
                        ASSERT_TRUE(k < neutralGreen.size() && green == neutralGreen[k]) << x << "," << y; // no gain
                    EXPECT_NEAR(px[0], expected[0], 1.0) << x << "," << y;
                    EXPECT_NEAR(px[2], expected[2], 1.0) << x << "," << y;
                }
            }
            EXPECT_GT(covered, std::size_t(result.width()) * result.height() * 9 / 10);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Half and float colour (an imported finished panorama) goes through the image's photometric
// correction in linear light: divided by its exposure and by its vignetting gain at the pixel's
// distance from the centre, red and blue times their white-balance gains.
TEST(SingleRowStitch, HalfFloatColourIsCorrectedInLinearLight)
{
    ScratchFolder dir;
    TestHost host(dir);
    Project p;
    const int w = 160, h = 80;
    const auto stored = [](int x, int y) {
        return PixelRgbaFloat{0.2f + x / 100.0f, 0.5f, 1.5f - y / 100.0f, 1.0f};
    };
    auto image = std::make_unique<PanoImage>(w, h, PixelType::RgbaHalf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgbaFloatToHalf(stored(x, y), reinterpret_cast<PixelRgbaHalf*>(image->rowPointer(y))[x]);
    p.add(std::move(image));
    p.setImportedPanorama(180, 0.5);
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    p.state->stage = StageReadyToRender;
    p.autoCrop();
    p.settings->exposureMatching = true;
    p.settings->matchingStrength = 1.0;
    p.settings->whiteBalance[0] = 2.0;
    p.settings->whiteBalance[1] = 1.0;
    p.settings->whiteBalance[2] = 0.5;
    auto& correction = p.images[0]->params.colourCorrection;
    correction = std::make_unique<ColourCorrection>();
    correction->exposure = 2.0f;
    correction->vignettingEnabled = true;
    correction->vignetting[0] = correction->vignetting[1] = 0.0f;
    correction->vignetting[2] = -0.4f; // gain 1 - 0.4 r^2
    p.updateAllImageCorrections();
    ASSERT_TRUE(p.createResultImage());
    StreamImage& result = *p.resultImage;
    ASSERT_EQ(result.pixelType(), PixelType::RgbaHalf);
    ASSERT_EQ(result.width(), w);
    ASSERT_EQ(result.height(), h);
    double worst = 0;
    for (const auto& [x, y] : {std::pair{80, 40}, {20, 40}, {150, 10}, {5, 75}, {100, 60}, {40, 5}}) {
        QMRenderer::RowPin pin(result, y, true, 0);
        PixelRgbaFloat v;
        rgbaHalfToFloat(pin.as<PixelRgbaHalf>()[x], v);
        const double r = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) / std::hypot(w / 2.0, h / 2.0);
        const double k = 0.5 / (1 - 0.4 * r * r);
        const PixelRgbaFloat s = stored(x, y);
        const double want[3] = {s.b * k * 0.5, s.g * k, s.r * k * 2.0};
        const double got[3] = {v.b, v.g, v.r};
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], want[c], 0.004 * want[c] + 0.002) << x << "," << y << " channel " << c;
            worst = std::max(worst, std::fabs(got[c] / want[c] - 1));
        }
        EXPECT_EQ(v.a, 1.0f);
    }
    EXPECT_LT(worst, 0.004);
}

// A photograph read as a cylinder of radius f pixels around the camera: column X at longitude
// (X - x0) / f, row Y at height (Y - y0) on the cylinder.
constexpr const char* photoPath = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

double photoSample(const BaseImage& photo, double X, double Y, int c)
{
    X = std::clamp(X - 0.5, 0.0, photo.width() - 1.001);
    Y = std::clamp(Y - 0.5, 0.0, photo.height() - 1.001);
    const int x = int(X), y = int(Y);
    const double fx = X - x, fy = Y - y;
    const auto at = [&](int xx, int yy) { return double(photo.rowPointer(yy)[4 * xx + c]); };
    return (at(x, y) * (1 - fx) + at(x + 1, y) * fx) * (1 - fy) + (at(x, y + 1) * (1 - fx) + at(x + 1, y + 1) * fx) * fy;
}

// A pinhole view of w x h with focal length f (pixels) looking at yaw, cut from the photograph.
std::unique_ptr<PanoImage> photoView(const BaseImage& photo, int w, int h, double f, double yaw, double x0, double y0)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = image->rowPointer(y);
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
            const double X = x0 + f * (yaw + std::atan2(dx, f));
            const double Y = y0 + f * dy / std::hypot(dx, f);
            for (int c = 0; c < 3; ++c) row[4 * x + c] = std::uint8_t(std::lround(photoSample(photo, X, Y, c)));
            row[4 * x + 3] = 0;
        }
    }
    return image;
}

// A rendered result laid over the photograph it was cut from: the mean difference of a stretch
// of columns at that stretch's own best offset (a slightly wrong focal length scales the result a
// little against the photograph). `scale`: photograph pixels per result pixel.
struct ResultOnPhoto
{
    ResultOnPhoto(StreamImage& result, const BaseImage& photo, double guessX, double guessY, double scale = 1.0)
        : photo(photo), ow(result.width()), oh(result.height()), guessX(guessX), guessY(guessY), scale(scale)
    {
        rows.resize(std::size_t(oh));
        for (int y = 0; y < oh; ++y) {
            QMRenderer::RowPin pin(result, y, true, 0);
            rows[std::size_t(y)].assign(pin.data(), pin.data() + 4 * std::size_t(ow));
        }
    }
    double difference(int x, int y, double ox, double oy) const
    {
        double d = 0;
        for (int c = 0; c < 3; ++c)
            d += std::abs(rows[std::size_t(y)][4 * std::size_t(x) + c] - photoSample(photo, (x + 0.5) * scale - 0.5 + ox, (y + 0.5) * scale - 0.5 + oy, c));
        return d / 3;
    }
    double windowError(int from, int to) const
    {
        from = std::max(from, 0), to = std::min(to, ow);
        const auto meanAt = [&](double ox, double oy, int stride) {
            double sum = 0;
            int n = 0;
            for (int y = 8; y < oh - 8; y += stride)
                for (int x = from; x < to; x += stride, ++n) sum += difference(x, y, ox, oy);
            return sum / std::max(n, 1);
        };
        double best = 1e9, bx = 0, by = 0;
        for (int dy = -9; dy <= 9; dy += 3)
            for (int dx = -60; dx <= 60; dx += 3)
                if (const double e = meanAt(guessX + dx, guessY + dy, 6); e < best) best = e, bx = dx, by = dy;
        const double cx = bx, cy = by;
        for (double dy = -2; dy <= 2; dy += 0.5)
            for (double dx = -2; dx <= 2; dx += 0.5)
                if (const double e = meanAt(guessX + cx + dx, guessY + cy + dy, 4); e < best)
                    best = e, bx = cx + dx, by = cy + dy;
        return meanAt(guessX + bx, guessY + by, 1);
    }
    void save(const char* path) const
    {
        BaseImage out(ow, oh, PixelType::Rgba8);
        for (int y = 0; y < oh; ++y) std::memcpy(out.rowPointer(y), rows[std::size_t(y)].data(), 4 * std::size_t(ow));
        saveJpeg(out, path, 90);
    }

    const BaseImage& photo;
    int ow, oh;
    double guessX, guessY, scale;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Six views cut by pure yaw from a photograph are stitched end to end: the focal length is found
// again, the output has the size the cylinder predicts, and the panorama matches the photograph
// across every seam as well as inside the images.
TEST(SingleRowStitch, SixViewsOfAPhotographStitchBackIntoIt)
{
    if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs " << photoPath;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    ASSERT_TRUE(loadJpegIntoImage(photo, photoPath, false));
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 400, h = 300, views = 6;
    const double f = 400, step = 30 * degree, x0 = 300, y0 = 800;
    Project p;
    for (int i = 0; i < views; ++i) p.add(photoView(photo, w, h, f, i * step, x0, y0));
    const double trueFocal = test::focalMillimetres(f, w, h);
    p.settings->focalLength = trueFocal * 1.15; // a wrong first guess: the search must find it
    p.settings->focalMode = 0;
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    EXPECT_EQ(p.state->stage, StageReadyToRender);
    // Keypoints matched and registered across the middle five views.
    EXPECT_NEAR(p.settings->focalLength, trueFocal, 0.01 * trueFocal);

    p.autoCrop();
    int ow = 0, oh = 0;
    p.outputSize(&ow, &oh);
    // The strip spans five yaw steps plus one bent width; the crop loses the bent top and
    // bottom edges, which sit at f * (h / 2) / hypot(w / 2, f) from the horizon at the corners.
    WarpMap map;
    map.buildRegular(w, h, 36, 24, p.settings->focalLength, 0.5, 0, false);
    const double stripWidth = (views - 1) * f * step + map.warpedWidth();
    EXPECT_NEAR(ow, stripWidth, 0.02 * stripWidth);
    EXPECT_NEAR(oh, 2 * f * (h / 2.0) / std::hypot(w / 2.0, f), 4);
    ASSERT_TRUE(p.createResultImage());
    StreamImage& result = *p.resultImage;
    ASSERT_EQ(result.width(), ow);
    ASSERT_EQ(result.height(), oh);

    const ResultOnPhoto compare(result, photo, x0 - f * std::atan2(w / 2.0, f), y0 - oh / 2.0);
    if (const char* dump = std::getenv("NORV_DUMP_STITCH")) compare.save(dump);
    const auto windowError = [&](int from, int to) { return compare.windowError(from, to); };
    // Inside each image and across each seam (the middle of each overlap lies f * step after the
    // previous one, starting half a bent width in).
    const double firstSeam = map.warpedWidth() - (map.warpedWidth() - f * step) / 2.0;
    double inside = 0;
    for (int i = 0; i < views; ++i) {
        const int middle = int(firstSeam - f * step / 2.0 + i * f * step);
        inside = std::max(inside, windowError(middle - 30, middle + 30));
    }
    // Three bilinear resamplings of a forest (the cut, the bend, the render) blur fine detail:
    // 2 to 3.3 levels of 255 inside the images, measured.
    EXPECT_LT(inside, 5.0);
    for (int i = 0; i + 1 < views; ++i) {
        const int seam = int(firstSeam + i * f * step);
        // Measured: 1.1 to 4.6 levels at the seams, 2 to 3.3 inside; the found focal length is a
        // little off, so the two images of an overlap disagree by up to a pixel at its ends.
        EXPECT_LT(windowError(seam - 30, seam + 30), std::min(1.5 * inside, 6.0)) << "seam " << i + 1 << " at column " << seam;
    }
}

// The lens of the photometric rig: its fall-off in linear light towards the corners, by the
// distance from the centre over the half diagonal.
double rigVignetting(double r)
{
    return 1 - 0.32 * r * r + 0.04 * r * r * r * r;
}

// Views of the photograph as a camera with that fall-off would take them, through the program's
// default response curve; `exposure[i]` scales view i's light.
std::vector<std::unique_ptr<PanoImage>> vignettedPhotoViews(const BaseImage& photo, int views, int w, int h, double f,
                                                            double step, const std::vector<double>& exposure,
                                                            bool withFalloff = true)
{
    ColourCorrection curves;
    std::copy(defaultResponseWeights, defaultResponseWeights + 5, curves.responseWeights);
    curves.rebuildTables();
    const double halfDiagonal = std::hypot(w, h) / 2;
    std::vector<std::unique_ptr<PanoImage>> out;
    for (int i = 0; i < views; ++i) {
        auto view = photoView(photo, w, h, f, i * step, 300, 800);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double r = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) / halfDiagonal;
                const double gain = (withFalloff ? rigVignetting(r) : 1.0) * exposure[std::size_t(i)];
                std::uint8_t* px = view->rowPointer(y) + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    const float lin = ColourCorrection::lookupClamped(curves.linearizationCurve, px[c] / 255.0f);
                    px[c] = std::uint8_t(std::lround(
                        255.0 * std::min(1.0f, ColourCorrection::lookupOpenBelow(curves.responseCurve, float(lin * gain)))));
                }
            }
        out.push_back(std::move(view));
    }
    return out;
}

// The photograph twice as bright: the forest is dark, and a fall-off of a quarter shows there as
// a few levels only.
bool loadBrightenedPhoto(BaseImage& photo)
{
    if (!loadJpegIntoImage(photo, photoPath, false)) return false;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < 4 * photo.width(); ++x)
            if (x % 4 != 3) photo.rowPointer(y)[x] = std::uint8_t(std::min(255, photo.rowPointer(y)[x] * 2));
    return true;
}

// Five views of the photograph through a lens that darkens the corners by a quarter, one of them
// exposed a quarter darker: the keypoint estimate finds the focal length and a fall-off shared
// by every image close to the lens's own, each image at exposure 1 (the exposures are the
// exposure stage's), and with no lens model estimated no image keeps one. Then a second row
// with the lens model estimated: it goes from the first window image to all (~1.5 s more).
TEST(SingleRowStitch, VignettingOfAPhotographRowIsRecovered)
{
    if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs " << photoPath;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    ASSERT_TRUE(loadJpegIntoImage(photo, photoPath, false));
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 400, h = 300, views = 5;
    const double f = 400, step = 30 * degree;
    Project p;
    for (auto& view : vignettedPhotoViews(photo, views, w, h, f, step, {1.0, 1.0, 0.75, 1.0, 1.0}))
        p.add(std::move(view));
    const double trueFocal = test::focalMillimetres(f, w, h);
    p.settings->focalLength = p.settings->configuredFocalLength = trueFocal * 1.1;
    p.settings->focalMode = 0;
    for (ImageEntry* entry : p.images) {
        entry->params.colourCorrection = std::make_unique<ColourCorrection>();
        // A lens model left from before must not survive an estimate that fits none.
        entry->params.distortion = std::make_unique<QMRegistration::ImageDistortion>();
    }
    SingleRowAlign aligner;
    aligner.configure(true, p.settings, false, false);
    aligner.lens.falloffMode = 1;
    ASSERT_TRUE(aligner.estimateFocalLength(p.images, 0, views - 1, false, false));
    EXPECT_NEAR(p.settings->focalLength, trueFocal, 0.01 * trueFocal);
    const ColourCorrection& first = *p.images.front()->params.colourCorrection;
    ASSERT_TRUE(first.vignettingEnabled);
    for (ImageEntry* entry : p.images) {
        const ColourCorrection& c = *entry->params.colourCorrection;
        EXPECT_TRUE(c.vignettingEnabled);
        EXPECT_EQ(c.exposure, 1.0f);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.vignetting[k], first.vignetting[k]);
        EXPECT_EQ(entry->params.distortion, nullptr);
    }
    for (const double r : {0.3, 0.6, 0.8, 0.95}) {
        const double x = r * r;
        const double gain = 1 + first.vignetting[2] * x + first.vignetting[1] * x * x + first.vignetting[0] * x * x * x;
        // Measured: within 0.02 of the lens's fall-off at every radius.
        // Measured: within 0.011 of the lens's fall-off at every radius.
        EXPECT_NEAR(gain, rigVignetting(r), 0.025) << "radius " << r;
    }

    // With the lens model estimated as well, the first window image's model goes to every image.
    Project q;
    for (auto& view : vignettedPhotoViews(photo, 3, w, h, f, step, {1.0, 1.0, 1.0})) q.add(std::move(view));
    q.settings->focalLength = q.settings->configuredFocalLength = trueFocal;
    q.settings->focalMode = 0;
    SingleRowAlign withLens;
    withLens.configure(true, q.settings, false, false);
    withLens.lens.barrelMode = 1;
    ASSERT_TRUE(withLens.estimateFocalLength(q.images, 0, 2, true, false));
    const QMRegistration::ImageDistortion* model = q.images.front()->params.distortion.get();
    ASSERT_NE(model, nullptr);
    for (ImageEntry* entry : q.images) {
        const QMRegistration::ImageDistortion* copy = entry->params.distortion.get();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->b, model->b);
        EXPECT_EQ(copy->c, model->c);
        EXPECT_TRUE(copy->radiusTable != nullptr);
        // Without a fall-off estimate every correction is back at its defaults.
        EXPECT_FALSE(entry->params.colourCorrection->vignettingEnabled);
    }
}

// A red object stands in the second of three views cut from the photograph, across the middle
// of its overlap with the third, which does not show it (it moved between the shots). With
// anti-ghost blending the stitched panorama shows it whole or not at all; the plain seam down the
// middle of the overlap cuts it in two.
TEST(SingleRowStitch, SeamOfAStitchedRowGoesRoundAMovingObject)
{
    if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs " << photoPath;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    ASSERT_TRUE(loadJpegIntoImage(photo, photoPath, false));
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 400, h = 300, views = 3;
    const double f = 400, step = 30 * degree;
    // The plain seam of views 1 and 2 runs 16 degrees right of view 1's centre (measured).
    const int ox0 = int(w / 2 + f * std::tan(16.3 * degree)) - 12, oy0 = h / 2 - 15, side = 25, tall = 30;
    const auto redPixels = [&](bool antiGhost) {
        Project p;
        for (int i = 0; i < views; ++i) {
            auto view = photoView(photo, w, h, f, i * step, 300, 800);
            if (i == 1)
                for (int y = oy0; y < oy0 + tall; ++y)
                    for (int x = ox0; x < ox0 + side; ++x) {
                        std::uint8_t* px = view->rowPointer(y) + 4 * x;
                        px[0] = px[1] = 0, px[2] = 255;
                    }
            p.add(std::move(view));
        }
        p.settings->configuredFocalLength = test::focalMillimetres(f, w, h);
        p.settings->focalMode = 2; // fixed: the focal search is not what this test is about
        p.settings->adaptiveBlending = antiGhost;
        EXPECT_TRUE(p.stitch(false, false, nullptr, true));
        p.autoCrop();
        EXPECT_TRUE(p.createResultImage());
        if (!p.resultImage) return -1;
        StreamImage& result = *p.resultImage;
        int red = 0;
        for (int y = 0; y < result.height(); ++y) {
            QMRenderer::RowPin pin(result, y, true, 0);
            for (int x = 0; x < result.width(); ++x) {
                const std::uint8_t* px = pin.data() + 4 * x;
                // The coarsest band fades across the whole overlap, so even a whole object is
                // a little paler than it was.
                red += px[2] > px[1] + 80 && px[2] > px[0] + 80;
            }
        }
        return red;
    };
    const int area = side * tall;
    const int plain = redPixels(false);
    EXPECT_GT(plain, area / 5);
    EXPECT_LT(plain, 4 * area / 5);
    const int antiGhost = redPixels(true);
    // Measured: 323 red pixels with the plain seam, 646 with anti-ghost blending.
    EXPECT_TRUE(antiGhost < area / 20 || antiGhost > 4 * area / 5) << antiGhost << " red pixels of about " << area;
}

// At a working scale of one half the stitch works on half-size copies, but the render reads every
// image at full size from its source: the result matches the photograph far better than the
// working copies enlarged would.
TEST(SingleRowStitch, ReducedWorkingCopiesRenderFromFullSizeSources)
{
    if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs " << photoPath;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    ASSERT_TRUE(loadJpegIntoImage(photo, photoPath, false));
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 480, h = 360, views = 3;
    const double f = 480, step = 30 * degree, x0 = 600, y0 = 800;
    double error[2] = {};
    for (const bool withSources : {false, true}) {
        Project p;
        p.settings->singleRowWorkingScale = 0.5;
        p.settings->focalMode = 2;
        p.settings->configuredFocalLength = test::focalMillimetres(f, w, h);
        for (int i = 0; i < views; ++i) {
            auto full = photoView(photo, w, h, f, i * step, x0, y0);
            auto working = full->scaledCopy(w / 2, h / 2, {}, nullptr, PixelType::Rgba8);
            working->setUnwarpedOutline(w / 2, h / 2);
            auto* entry = new ImageEntry;
            if (withSources) {
                const std::string path = dir.file("full" + std::to_string(i) + ".bmp");
                ASSERT_TRUE(saveBmp(full.get(), path, true));
                CachedImageFile& cache = full->files.sourceCache;
                cache.path = utf8ToWide(path);
                cache.isSourceFile = false;
                cache.width = w;
                cache.height = h;
                full->release();
                entry->loadedImage = std::move(full);
            }
            entry->workingImage = std::move(working);
            insertImageEntry(p.images, entry, int(p.images.size()));
        }
        p.state->stage = StageLoaded;
        ASSERT_TRUE(p.stitch(false, false, nullptr, true));
        p.autoCrop();
        ASSERT_TRUE(p.createResultImage());
        StreamImage& result = *p.resultImage;
        const ResultOnPhoto compare(result, photo, x0 - f * std::atan2(w / 2.0, f), y0 - result.height() / 2.0);
        // The middle image, at full size.
        error[withSources] = compare.windowError(result.width() / 2 - 60, result.width() / 2 + 60);
    }
    EXPECT_LT(error[1], 0.8 * error[0]);
}

// Views through the rig's vignetting lens, worked on at half size and rendered from their
// full-size sources: with the fall-off estimated, both the bend and the full-size render undo it,
// and the panorama is as bright as the same row taken without the fall-off, everywhere along its
// width; without, its seams and ends stay darker. Three stitches of five views: ~2.5 s.
TEST(SingleRowStitch, FullSizeRenderUndoesTheEstimatedVignetting)
{
    if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs " << photoPath;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    ASSERT_TRUE(loadBrightenedPhoto(photo));
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 400, h = 300, views = 5, band = 60;
    const double f = 400, step = 30 * degree;
    // Run 0: no fall-off in the views; 1: fall-off, not estimated; 2: fall-off, estimated.
    std::vector<double> means[3];
    for (const int run : {0, 1, 2}) {
        Project p;
        p.settings->singleRowWorkingScale = 0.5;
        p.settings->focalMode = 2;
        p.settings->configuredFocalLength = test::focalMillimetres(f, w, h);
        p.settings->s1 = run == 2 ? 1 : 0;
        auto fullViews = vignettedPhotoViews(photo, views, w, h, f, step, std::vector<double>(views, 1.0), run != 0);
        for (int i = 0; i < views; ++i) {
            std::unique_ptr<PanoImage>& full = fullViews[std::size_t(i)];
            auto working = full->scaledCopy(w / 2, h / 2, {}, nullptr, PixelType::Rgba8);
            working->setUnwarpedOutline(w / 2, h / 2);
            const std::string path = dir.file("v" + std::to_string(run) + std::to_string(i) + ".bmp");
            ASSERT_TRUE(saveBmp(full.get(), path, true));
            CachedImageFile& cache = full->files.sourceCache;
            cache.path = utf8ToWide(path);
            cache.isSourceFile = false;
            cache.width = w;
            cache.height = h;
            full->release();
            auto* entry = new ImageEntry;
            entry->loadedImage = std::move(full);
            entry->workingImage = std::move(working);
            insertImageEntry(p.images, entry, int(p.images.size()));
        }
        p.state->stage = StageLoaded;
        ASSERT_TRUE(p.stitch(false, false, nullptr, true));
        EXPECT_EQ(p.images[1]->params.colourCorrection->vignettingEnabled, run == 2);
        p.autoCrop();
        ASSERT_TRUE(p.createResultImage());
        StreamImage& result = *p.resultImage;
        // The mean green level of every band of columns.
        for (int x = 0; x + band <= result.width(); x += band) {
            double sum = 0;
            int n = 0;
            for (int y = 0; y < result.height(); ++y) {
                QMRenderer::RowPin pin(result, y, true, 0);
                for (int xx = x; xx < x + band; ++xx, ++n) sum += pin.data()[4 * xx + 1];
            }
            means[run].push_back(sum / n);
        }
    }
    ASSERT_EQ(means[1].size(), means[0].size());
    ASSERT_EQ(means[2].size(), means[0].size());
    double darkest = 0, corrected = 0;
    for (std::size_t k = 0; k < means[0].size(); ++k) {
        darkest = std::min(darkest, means[1][k] - means[0][k]);
        corrected = std::max(corrected, std::fabs(means[2][k] - means[0][k]));
    }
    // Measured: the fall-off left in takes up to 9.3 levels off a band (at the ends, where the
    // crop keeps the corners), the estimated one leaves at most 1.8 (the fit is a little short of
    // the lens's fall-off at mid radius, 0.01 in gain).
    EXPECT_LT(darkest, -6.0);
    EXPECT_LT(corrected, 2.5);
}

// The same lens, and the middle of five views exposed a quarter darker: with the fall-off
// estimated and undone in the bend, the exposure stage matches the row as it matches one taken
// without fall-off: the darker view at 0.777 (the stage damps every correction to 92 % of the gain
// it finds, 0.92 x 0.75 + 0.08 = 0.77, in steps of 2^0.05), the others at 1. Measured with the
// fall-off left in: 0.802, and 1.032 for the view before it. One stitch of five full-size views
// with the keypoint estimate: 3 to 6 s.
TEST(SingleRowStitch, ExposureOfAVignettedRowIsMatched)
{
    if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs " << photoPath;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    ASSERT_TRUE(loadBrightenedPhoto(photo));
    ScratchFolder dir;
    TestHost host(dir);
    const int w = 400, h = 300, views = 5;
    const double f = 400, step = 30 * degree;
    Project p;
    p.settings->focalMode = 2;
    p.settings->configuredFocalLength = test::focalMillimetres(f, w, h);
    p.settings->s1 = 1;
    p.settings->exposureMatching = true;
    p.settings->matchingStrength = 1.0;
    p.settings->correctionPercent = 100;
    for (auto& view : vignettedPhotoViews(photo, views, w, h, f, step, {1.0, 1.0, 0.75, 1.0, 1.0}))
        p.add(std::move(view));
    ASSERT_TRUE(p.stitch(false, false, nullptr, true));
    ASSERT_TRUE(p.images[2]->params.colourCorrection->vignettingEnabled);
    const auto exposureOf = [&](int i) { return double(p.images[std::size_t(i)]->params.colourCorrection->exposure); };
    EXPECT_NEAR(exposureOf(2), 0.92 * 0.75 + 0.08, 0.012);
    for (const int i : {0, 1, 3, 4}) EXPECT_NEAR(exposureOf(i), 1.0, 0.012) << "view " << i;
}

} // namespace
} // namespace norv::singlerow
