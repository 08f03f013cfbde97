#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/project/singlerow/OverlapAlign.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RowBandImage.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/PanoramaSettings.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace norv::singlerow {
namespace {

struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

struct SingleRowProject : Records, PanoramaSingleRow
{
    SingleRowProject() : PanoramaSingleRow(u"row", 3, &ownState, &ownSettings, &ownGeo) {}

    // Appends an entry whose working image is w x h of the pixel type, every byte `fill`.
    PanoImage* add(int w, int h, int type = PixelType::Rgba8, int fill = 0x40)
    {
        auto* entry = new ImageEntry;
        entry->workingImage = std::make_unique<PanoImage>(w, h, type);
        for (int y = 0; y < h; ++y)
            std::memset(entry->workingImage->rowPointer(y), fill, std::size_t(w) * entry->workingImage->bytesPerPixel());
        insertImageEntry(images, entry, int(images.size()));
        return entry->workingImage.get();
    }
};

TEST(PanoramaSingleRow, StartsAsAnEmptySingleRowProject)
{
    SingleRowProject p;
    EXPECT_EQ(p.projectKind, 0);
    EXPECT_EQ(p.importedPanRange, 180.0);
    EXPECT_EQ(p.importedHorizon, 0.5);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p.importedOrientation[i], i % 5 == 0 ? 1.0 : 0.0);
    for (const QuadPoint& corner : p.cropQuad) EXPECT_EQ(corner, QuadPoint{});
    EXPECT_FALSE(p.isImportedPanorama());
    EXPECT_FALSE(p.sixteenBit);
    EXPECT_TRUE(p.overlaps.empty());
    // An unwarped image's outline is its own rectangle.
    PanoImage* image = p.add(30, 20);
    EXPECT_EQ(image->placement.quad[2], (QuadPoint{30, 20}));
    EXPECT_EQ(image->placement.warpQuad[3], (QuadPoint{0, 20}));
    p.add(30, 20, PixelType::Rgba16);
    EXPECT_EQ(p.countDeepImages(), 1);
}

TEST(PanoramaSingleRow, FilmSizeFollowsTheFilmType)
{
    struct Case
    {
        int type;
        double userW, userH, w, h;
    } cases[] = {{2, 0, 0, 30.2, 10},          {3, 0, 0, 30.2, 16.7},     {4, 0, 0, 25.2, 16.7},
                 {5, 1.5, 250, 2, 100},        {5, 20, 15, 20, 15},       {5, std::nan(""), 2, 2, 2},
                 {7, 1, 1, 36, 24},            {0, 50, 50, 36, 24},       {-1, 50, 50, 36, 24}};
    for (const Case& c : cases) {
        double w = 0, h = 0;
        normalisedFilmSize(c.type, c.userW, c.userH, w, h);
        EXPECT_EQ(w, c.w) << c.type;
        EXPECT_EQ(h, c.h) << c.type;
    }
}

TEST(PanoramaSingleRow, FieldOfViewFollowsFocalLengthAndHorizon)
{
    SingleRowProject p;
    p.add(100, 200);
    p.settings->sensorWidth = 36;
    p.settings->sensorHeight = 24;
    p.settings->horizon = 0.5;
    p.settings->spherical = false;
    p.state->stage = 4;
    EXPECT_FALSE(p.updateFieldOfView(0, 0)); // not warped yet
    p.state->stage = 10;
    // f in pixels = focal / film diagonal * image diagonal; choose f = H / 2 = 100.
    const double diagonalPx = std::hypot(100.0, 200.0), diagonalMm = std::hypot(36.0, 24.0);
    p.settings->focalLength = 100 / diagonalPx * diagonalMm;
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    EXPECT_NEAR(p.extent.tiltMin, -45, 1e-9);
    EXPECT_NEAR(p.extent.tiltMax, 45, 1e-9);
    EXPECT_NEAR(p.extent.panMax, 100.0 / 100 * 180 / M_PI, 1e-9);

    p.settings->spherical = true;
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    EXPECT_NEAR(p.extent.tiltMax - p.extent.tiltMin, 200.0 / 100 * 180 / M_PI, 1e-9);

    p.settings->focalLength = 0; // one pixel, not a failure
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    EXPECT_NEAR(p.extent.panMax, 100 * 180 / M_PI, 1e-6);
    p.settings->focalLength = std::nan("");
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    EXPECT_TRUE(std::isfinite(p.extent.panMax));
    const PanoExtent before = p.extent;
    p.settings->focalLength = -10;
    EXPECT_FALSE(p.updateFieldOfView(0, 0));
    EXPECT_EQ(p.extent.panMax, before.panMax);

    p.settings->focalLength = 20;
    p.settings->fullCircle = true;
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    EXPECT_EQ(p.extent.panMax, 360);

    SingleRowProject empty;
    empty.state->stage = 10;
    EXPECT_FALSE(empty.updateFieldOfView(0, 0));
}

TEST(PanoramaSingleRow, ImportedPanoramaIsFullCircleFrom359Point9999)
{
    SingleRowProject p;
    p.add(720, 360);
    p.setImportedPanorama(359.99995, 0.5);
    EXPECT_TRUE(p.imported);
    EXPECT_TRUE(p.settings->fullCircle);
    EXPECT_EQ(p.extent.panMax, 360);
    p.settings->spherical = true;
    ASSERT_TRUE(p.updateFieldOfView(0, 0));
    EXPECT_NEAR(p.extent.tiltMin, -90, 1e-9); // 720 x 360 equirectangular: ±90
    EXPECT_NEAR(p.extent.tiltMax, 90, 1e-9);

    SingleRowProject q;
    q.add(720, 360);
    q.setImportedPanorama(359.9998, 0.4);
    EXPECT_FALSE(q.settings->fullCircle);
    EXPECT_EQ(q.settings->horizon, 0.4);
}

// Before a new render an imported panorama looks at its middle: its stored orientation turned
// by half the pan range gives its angles; an upright picture stays as it is, a tilted one is
// rendered again upright. Either way it ends straight ahead of the middle.
TEST(PanoramaSingleRow, ImportedPanoramaIsRecentredBeforeARender)
{
    for (const double tilt : {0.0, 20.0}) {
        SingleRowProject p;
        PanoImage* image = p.add(144, 72);
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 144; ++x) {
                std::uint8_t* px = image->rowPointer(y) + 4 * x;
                px[0] = std::uint8_t(x), px[1] = std::uint8_t(3 * y), px[2] = 90, px[3] = 0;
            }
        p.setImportedPanorama(360, 0.5);
        p.settings->spherical = true;
        ASSERT_TRUE(p.updateFieldOfView(0, 0));
        const double t = tilt * std::numbers::pi / 180;
        const double pitch[16] = {1, 0, 0, 0, 0, std::cos(t), -std::sin(t), 0, 0, std::sin(t), std::cos(t), 0, 0, 0, 0, 1};
        std::copy(std::begin(pitch), std::end(pitch), std::begin(p.importedOrientation));
        p.state->stage = StageReadyToRender;
        const std::uint8_t before = p.images[0]->workingImage->rowPointer(20)[4 * 70 + 1];
        ASSERT_TRUE(p.invalidateRenderColour());
        const ImageParams& params = p.images[0]->params;
        EXPECT_NEAR(params.yaw, 180, 1e-9);
        EXPECT_EQ(params.pitch, 0);
        EXPECT_EQ(params.roll, 0);
        const std::uint8_t after = p.images[0]->workingImage->rowPointer(20)[4 * 70 + 1];
        if (tilt == 0)
            EXPECT_EQ(after, before);
        else
            EXPECT_GT(std::abs(int(after) - int(before)), 15) << int(before) << " " << int(after); // 20 degrees = 8 rows
    }
}

TEST(PanoramaSingleRow, ResetRemovesOnlyTheWrapAroundCopy)
{
    SingleRowProject p;
    p.add(10, 10);
    p.add(10, 10);
    p.add(10, 10);
    p.settings->fullCircle = true;
    p.reset();
    EXPECT_EQ(p.images.size(), 2u);
    EXPECT_FALSE(p.settings->fullCircle);
    p.reset(); // no longer full circle: nothing removed
    EXPECT_EQ(p.images.size(), 2u);

    SingleRowProject single;
    single.add(10, 10);
    single.settings->fullCircle = true;
    single.reset();
    EXPECT_EQ(single.images.size(), 1u);
}

// The render drops the working pixels; reloading brings the warped images back from their
// caches and gives trimmed columns back to the overlaps, the last image's right trim included.
TEST(PanoramaSingleRow, ReloadOfWarpedImagesRestoresTrimmedWidths)
{
    ScratchFolder dir;
    SingleRowProject p;
    const int full = 100, h = 30;
    for (int i = 0; i < 3; ++i) {
        PanoImage* image = p.add(full, h, PixelType::Rgba8, 0x20 * (i + 1));
        const std::string path = dir.file("warp" + std::to_string(i) + ".bmp");
        ASSERT_TRUE(saveBmp(image, path, true));
        CachedImageFile& cache = image->files.warpedCache;
        cache.path = utf8ToWide(path);
        cache.isSourceFile = false;
        cache.width = full;
        cache.height = h;
        image->placement.overlap = i == 0 ? 0 : 20;
    }
    // The middle image lost 4 columns on the left and 6 on the right, the last 5 on the right.
    PanoImage* middle = p.images[1]->workingImage.get();
    PanoImage* last = p.images[2]->workingImage.get();
    middle->placement.trimLeft = 4;
    middle->placement.trimRight = 6;
    middle->resize(full - 10, h);
    last->placement.trimRight = 5;
    last->resize(full - 5, h);
    for (ImageEntry* entry : p.images) entry->workingImage->release();

    EXPECT_TRUE(p.reloadWarpedImages(true));
    EXPECT_EQ(middle->width(), full);
    EXPECT_EQ(last->width(), full);
    EXPECT_EQ(middle->placement.overlap, 24);
    EXPECT_EQ(last->placement.overlap, 26);
    EXPECT_EQ(last->placement.trimRight, 0);
    EXPECT_EQ(middle->placement.trimLeft, 0);
    EXPECT_FALSE(p.images[0]->workingImage->placement.overlapPending);
    EXPECT_TRUE(last->placement.overlapPending);
    EXPECT_EQ(last->rowPointer(3)[0], 0x60);

    // A cache without a usable size: the image keeps its size and the reload reports it.
    for (ImageEntry* entry : p.images) entry->workingImage->release();
    last->files.warpedCache.width = 0;
    EXPECT_FALSE(p.reloadWarpedImages(false));
    EXPECT_EQ(last->width(), full);
}

// The host's temporary folder (where the cache files go) in a scratch folder of the test's own,
// for the life of the object.
class TemporaryFolderHost
{
public:
    TemporaryFolderHost()
    {
        folder() = utf8ToWide(dir.path);
        table = *hostCallbacks;
        table.tempFolder = [] { return folder().c_str(); };
        previous = hostCallbacks;
        hostCallbacks = &table;
    }
    ~TemporaryFolderHost() { hostCallbacks = previous; }

private:
    static std::u16string& folder()
    {
        static std::u16string path;
        return path;
    }
    ScratchFolder dir;
    HostCallbacks table;
    HostCallbacks* previous = nullptr;
};

// Two documents with the same id in one process still get apart cache files, and each
// panorama deletes its own.
TEST(PanoramaSingleRow, SourceCachesAreWrittenPerPanorama)
{
    TemporaryFolderHost host;
    std::string first, second;
    {
        SingleRowProject a, b;
        a.add(8, 6);
        a.add(8, 6);
        b.add(8, 6);
        a.state->stage = b.state->stage = 1;
        ASSERT_TRUE(a.cacheSourceImages());
        ASSERT_TRUE(b.cacheSourceImages());
        EXPECT_EQ(a.state->stage, StageSourceCached);
        first = wideToUtf8(a.images[0]->workingImage->files.sourceCache.path);
        second = wideToUtf8(b.images[0]->workingImage->files.sourceCache.path);
        EXPECT_NE(first, second);
        EXPECT_TRUE(std::filesystem::exists(first));
        EXPECT_TRUE(std::filesystem::exists(second));
        EXPECT_EQ(a.images[1]->workingImage->files.sourceCache.width, 8);
        // The pixels come back from the cache.
        PanoImage* image = a.images[1]->workingImage.get();
        image->release();
        EXPECT_TRUE(image->reloadPixels(image->files.sourceCache, nullptr));
        EXPECT_EQ(image->rowPointer(5)[3], 0x40);
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
}

TEST(PanoramaSingleRow, InvalidateMatchingClearsPlacementsAndWarpCaches)
{
    ScratchFolder dir;
    SingleRowProject p;
    PanoImage* a = p.add(40, 20);
    PanoImage* b = p.add(40, 20);
    const std::string warp = dir.file("w.bmp");
    ASSERT_TRUE(saveBmp(b, warp, true));
    b->files.warpedCache.path = utf8ToWide(warp);
    b->files.warpedCache.isSourceFile = false;
    b->placement.overlap = 12;
    b->placement.stripX = 28;
    b->placement.colourTableValid = true;
    p.images[1]->selected = true;
    p.overlaps.push_back(std::make_unique<OverlapAlign>(a, b, false, 0, 1));
    p.state->stage = 10;
    EXPECT_TRUE(p.invalidateMatching());
    EXPECT_EQ(p.state->stage, StageSourceCached);
    EXPECT_EQ(b->placement.overlap, 0);
    EXPECT_EQ(b->placement.stripX, 0);
    EXPECT_FALSE(b->placement.colourTableValid);
    EXPECT_FALSE(p.images[1]->selected);
    EXPECT_TRUE(p.overlaps.empty());
    EXPECT_TRUE(b->files.warpedCache.path.empty());
    EXPECT_FALSE(std::filesystem::exists(warp));
    EXPECT_EQ(a->width(), 40);

    // Below each operation's stage nothing happens.
    p.state->stage = 4;
    b->placement.overlap = 9;
    EXPECT_TRUE(p.invalidateExposure());
    EXPECT_TRUE(p.invalidateRenderColour());
    EXPECT_EQ(p.state->stage, 4);
    EXPECT_EQ(b->placement.overlap, 9);
}

// The warp cache of an image the warp left as it was (a flat document's) is its source cache
// under a second name, not a second write; pixels changed after the source cache was written get
// a file of their own. Either way the warp cache gives back the warped pixels, and dropping it
// (matching invalidated) leaves the source cache whole.
TEST(PanoramaSingleRow, WarpCacheOfUnchangedPixelsIsTheSourceCacheFile)
{
    TemporaryFolderHost host;
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed after the source cache" : "unchanged");
        SingleRowProject p;
        p.projectKind = 1;
        PanoImage* image = p.add(64, 40);
        std::uint32_t state = 99;
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width() * 4; ++x) {
                state = state * 1103515245u + 12345u;
                image->rowPointer(y)[x] = std::uint8_t(state >> 16);
            }
        image->setUnwarpedOutline(image->width(), image->height());
        p.state->stage = 1;
        p.settings->exposureMatching = false;
        p.settings->autoCorrection = false;
        ASSERT_TRUE(p.cacheSourceImages());
        if (changed) image->rowPointer(39)[5] ^= 0x01;
        const std::vector<std::uint8_t> expected(image->rowPointer(0), image->rowPointer(0) + 64 * 40 * 4);
        ASSERT_TRUE(p.stitch(false, false, nullptr, true));
        const std::filesystem::path source(wideToUtf8(image->files.sourceCache.path));
        const std::filesystem::path warp(wideToUtf8(image->files.warpedCache.path));
        ASSERT_TRUE(std::filesystem::exists(warp));
        ASSERT_NE(source, warp);
        EXPECT_EQ(std::filesystem::equivalent(source, warp), !changed);

        image->release();
        ASSERT_TRUE(image->reloadPixels(image->files.warpedCache, nullptr));
        EXPECT_EQ(std::memcmp(image->rowPointer(0), expected.data(), expected.size()), 0);
        EXPECT_TRUE(p.invalidateMatching());
        EXPECT_FALSE(std::filesystem::exists(warp));
        ASSERT_TRUE(std::filesystem::exists(source));
        image->release();
        ASSERT_TRUE(image->reloadPixels(image->files.sourceCache, nullptr));
        EXPECT_EQ(image->rowPointer(39)[5] != expected[std::size_t(39 * 64 * 4 + 5)], changed);
    }
}

TEST(PanoramaSingleRow, JoinWithNextImageChecksThePair)
{
    SingleRowProject p;
    p.add(10, 10);
    PanoImage* b = p.add(10, 10);
    EXPECT_FALSE(p.joinWithNextImage(-1));
    EXPECT_FALSE(p.joinWithNextImage(1));
    b->placement.overlapPending = true;
    b->placement.detailsPrepared = true;
    EXPECT_TRUE(p.joinWithNextImage(0));
    EXPECT_TRUE(b->placement.detailsPrepared); // pending: nothing changes
    b->placement.overlapPending = false;
    EXPECT_TRUE(p.joinWithNextImage(0));
    EXPECT_TRUE(b->placement.overlapPending);
    EXPECT_FALSE(b->placement.detailsPrepared);
}

TEST(PanoramaSingleRow, PreparedImageIsScaledTurnedAndThumbnailed)
{
    SingleRowProject p;
    p.settings->singleRowWorkingScale = 0.5;
    for (const int orientation : {0, 1, 6}) {
        SCOPED_TRACE(orientation);
        ImageEntry entry;
        entry.loadedImage = std::make_unique<PanoImage>(400, 200, PixelType::Rgba16);
        std::memset(entry.loadedImage->rowPointer(0), 0, 400 * 8);
        if (orientation) {
            entry.metadata.exif = std::make_shared<ExifInfo>();
            const std::int32_t values[6] = {orientation, 0, 0, 0, 0, 0};
            const std::string text = " " + std::to_string(orientation);
            entry.metadata.exif->setTag(274, "Orientation", text.c_str(), values);
        }
        p.prepareLoadedImage(&entry, true, false);
        ASSERT_TRUE(entry.workingImage);
        EXPECT_EQ(entry.workingImage->pixelType(), PixelType::Rgba16);
        const bool turned = orientation == 6;
        EXPECT_EQ(entry.workingImage->width(), turned ? 100 : 200);
        EXPECT_EQ(entry.workingImage->height(), turned ? 200 : 100);
        EXPECT_EQ(entry.edits.size(), turned ? 1u : 0u);
        ASSERT_TRUE(entry.thumbnail);
        EXPECT_EQ(std::max(entry.thumbnail->width(), entry.thumbnail->height()), 128);
        EXPECT_FALSE(entry.loadedImage->hasMemory());
    }
    // At scale 1 the working image is the loaded pixels, which the loaded image gives up while
    // keeping its size (the project compares it with the stored one).
    p.settings->singleRowWorkingScale = 1.0;
    ImageEntry entry;
    entry.loadedImage = std::make_unique<PanoImage>(40, 20, PixelType::Rgba8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 160; ++x) entry.loadedImage->rowPointer(y)[x] = std::uint8_t(x * 3 + y * 7);
    p.prepareLoadedImage(&entry, true, false);
    ASSERT_TRUE(entry.workingImage);
    EXPECT_EQ(entry.workingImage->width(), 40);
    EXPECT_EQ(entry.workingImage->height(), 20);
    EXPECT_EQ(entry.loadedImage->width(), 40);
    EXPECT_EQ(entry.loadedImage->height(), 20);
    EXPECT_FALSE(entry.loadedImage->hasMemory());
    int wrong = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 160; ++x) wrong += entry.workingImage->rowPointer(y)[x] != std::uint8_t(x * 3 + y * 7);
    EXPECT_EQ(wrong, 0);
}

// A tour's tiles take the result of a flat document as rows made band by band: each band must be
// the rows of the result image the whole render makes, on every road the render takes (whole
// pixels at scale 1, a crop on whole pixels, a scaled crop, a sampler kernel, gaps filled),
// and a result that needs the whole image (deep colour) gives no rows.
TEST(PanoramaSingleRow, ResultRowsAreTheRowsOfTheRenderedResult)
{
    TemporaryFolderHost host;
    struct Case
    {
        const char* name;
        int type;
        double inset; // crop corners moved in by this many pixels
        double scale;
        int interpolation;
        int fillMode;
        int brightness = 0; // through a colour table
    };
    const Case cases[] = {
        {"whole pixels", PixelType::Rgba8, 0, 1.0, 0, 0},
        {"crop on whole pixels", PixelType::Rgba8, 7, 1.0, 0, 0},
        {"crop between pixels", PixelType::Rgba8, 2.5, 1.0, 0, 0},
        {"scaled", PixelType::Rgba8, 0, 0.6, 0, 0},
        {"bicubic", PixelType::Rgba8, 0, 1.0, 1, 0},
        {"gaps filled", PixelType::Rgba8, 0, 1.0, 0, 1},
        {"brighter", PixelType::Rgba8, 7, 1.0, 0, 0, -40},
        {"deep colour", PixelType::Rgba16, 0, 1.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleRowProject p;
        p.projectKind = 1;
        PanoImage* image = p.add(301, 203, c.type);
        // Every byte value in every channel, and a scatter of empty pixels (the gaps).
        std::uint32_t state = 12345;
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width() * image->bytesPerPixel(); ++x) {
                state = state * 1103515245u + 12345u;
                image->rowPointer(y)[x] = std::uint8_t(state >> 16);
            }
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); x += 17) {
                std::uint8_t* alpha = image->rowPointer(y) + std::size_t(x + y % 17) % image->width() *
                                                              image->bytesPerPixel() + 3 * (image->bytesPerPixel() / 4);
                std::memset(alpha, 0xFF, std::size_t(image->bytesPerPixel() / 4));
            }
        image->setUnwarpedOutline(image->width(), image->height());
        p.state->stage = 1;
        p.settings->exposureMatching = false;
        p.settings->autoCorrection = false;
        p.settings->whiteBalanceAuto = false;
        p.settings->whiteBalanceActive = false;
        p.settings->interpolation = std::uint8_t(c.interpolation);
        p.settings->fillMode = c.fillMode;
        p.settings->fillColour = 0x00336699;
        p.settings->outputScale = c.scale;
        p.settings->overallBrightness = c.brightness;
        if (c.type == PixelType::Rgba16) p.sixteenBit = true;
        ASSERT_TRUE(p.stitch(false, false, nullptr, true));
        p.autoCrop();
        p.cropQuad[0].x += c.inset, p.cropQuad[0].y += c.inset;
        p.cropQuad[1].x -= c.inset, p.cropQuad[1].y += c.inset;
        p.cropQuad[2].x -= c.inset, p.cropQuad[2].y -= c.inset;
        p.cropQuad[3].x += c.inset, p.cropQuad[3].y -= c.inset;
        std::unique_ptr<RowBandImage> rows = p.createResultRows();
        if (c.type == PixelType::Rgba16) {
            EXPECT_FALSE(rows);
            continue;
        }
        ASSERT_TRUE(rows);
        EXPECT_EQ(p.state->stage, StageResultCreated);
        if (c.brightness != 0) {
            EXPECT_TRUE(p.images[0]->workingImage->placement.colourTableValid);
        }
        const int w = rows->width(), h = rows->height();
        tbaseImageData made(w, h, PixelType::Rgba8);
        // Two bands of different heights, as the tiles ask for them.
        for (const auto& [y0, y1] : {std::pair{0, h / 3}, std::pair{h / 3, h}}) {
            tbaseImageData band(w, y1 - y0, PixelType::Rgba8);
            ASSERT_TRUE(rows->fillRows(y0, y1, band));
            for (int y = y0; y < y1; ++y) std::memcpy(made.rowPointer(y), band.rowPointer(y - y0), std::size_t(w) * 4);
        }
        rows.reset();
        // On whole pixels at scale 1 the result is the picture itself where it has pixels, and
        // the fill colour (opaque only when gaps are filled) where it has none.
        if (c.scale == 1.0 && c.inset == std::floor(c.inset) && c.interpolation == 0 && c.brightness == 0) {
            const int d = int(c.inset);
            const std::uint8_t fill[4] = {0x99, 0x66, 0x33, std::uint8_t(c.fillMode ? 0 : 255)};
            int wrong = 0, gaps = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t* in = image->rowPointer(y + d) + 4 * std::size_t(x + d);
                    const std::uint8_t* out = made.rowPointer(y) + 4 * std::size_t(x);
                    if (in[3] == 255)
                        ++gaps, wrong += std::memcmp(out, fill, 4) != 0;
                    else
                        wrong += std::memcmp(in, out, 3) != 0 || out[3] != 0;
                }
            EXPECT_GT(gaps, 0);
            EXPECT_EQ(wrong, 0);
        }
        ASSERT_TRUE(p.createResultImage());
        ASSERT_EQ(p.resultImage->width(), w);
        ASSERT_EQ(p.resultImage->height(), h);
        int differing = 0;
        for (int y = 0; y < h; ++y) {
            QMRenderer::RowPin row(*p.resultImage, y, true, currentWorkerIndex());
            differing += std::memcmp(row.data(), made.rowPointer(y), std::size_t(w) * 4) != 0;
        }
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
} // namespace norv::singlerow

namespace norv::singlerow {
namespace {

constexpr double oneDegree = M_PI / 180;

TEST(CropGeometry, MovingAnEdgeKeepsTheSlopeAndResortsCorners)
{
    struct Case
    {
        int edge;
        double offset;
        int result;
        QuadPoint p0, p2;
    } cases[] = {
        {2, 10, 0, {0, 10}, {100, 50}},   {3, -10, 0, {0, 0}, {100, 40}},  {0, 20, 0, {20, 0}, {100, 50}},
        {1, -30, 0, {0, 0}, {70, 50}},    {2, 80, 2, {0, 50}, {100, 80}},  {0, 150, 1, {100, 0}, {150, 50}},
    };
    for (const Case& c : cases) {
        Quad q = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
        EXPECT_EQ(moveCropEdge(c.offset, c.edge, q), c.result) << c.edge << " " << c.offset;
        EXPECT_NEAR(q[0].x, c.p0.x, 1e-9) << c.edge;
        EXPECT_NEAR(q[0].y, c.p0.y, 1e-9) << c.edge;
        EXPECT_NEAR(q[2].x, c.p2.x, 1e-9) << c.edge;
        EXPECT_NEAR(q[2].y, c.p2.y, 1e-9) << c.edge;
    }
    // A tilted quadrilateral keeps its slope when its top moves.
    Quad q = {{0, 0}, {100, 10}, {95, 60}, {-5, 50}};
    moveCropEdge(5, 2, q);
    EXPECT_NEAR((q[1].y - q[0].y) / (q[1].x - q[0].x), 0.1, 1e-12);
}

// Two images side by side, the second `shift` rows lower: the crop follows the slope, turned to
// 1 degree when it is steeper.
TEST(CropGeometry, AutomaticCropLimitsTheTiltToOneDegree)
{
    struct Case
    {
        int shift;
        double angle;
    } cases[] = {{17, std::atan(17.0 / 2000)}, {105, oneDegree}, {-105, 2 * M_PI - oneDegree}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        SingleRowProject p;
        p.add(1000, 400);
        PanoImage* second = p.add(1000, 400);
        second->placement.verticalShift = c.shift;
        p.autoCrop();
        const Quad& q = p.cropQuad;
        EXPECT_NEAR(cropAngle(q[1].x - q[0].x, q[1].y - q[0].y), c.angle, 1e-9);
        // Inside the strip and a rectangle.
        EXPECT_NEAR((q[1].x - q[0].x) * (q[3].x - q[0].x) + (q[1].y - q[0].y) * (q[3].y - q[0].y), 0, 1e-6);
        EXPECT_GT(q[3].y, q[0].y);
        EXPECT_GT(q[1].x, q[0].x);
    }
    SingleRowProject one;
    PanoImage* image = one.add(300, 200);
    image->placement.quad[0] = {5, 7};
    one.autoCrop();
    EXPECT_EQ(one.cropQuad[0], (QuadPoint{5, 7}));
    EXPECT_EQ(one.cropQuad[2], (QuadPoint{300, 200}));
}

// An input image is cropped to a quadrilateral, and its second (here half-size) copy alike at
// its own scale; an unset quadrilateral or no image crops nothing.
TEST(CropGeometry, InputImageCropTakesTheQuadrilateral)
{
    const auto ramp = [](int w, int h, int step) {
        auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = image->rowPointer(y) + 4 * x;
                p[0] = std::uint8_t(x * step), p[1] = std::uint8_t(y * step), p[2] = 0, p[3] = 0;
            }
        return image;
    };
    auto image = ramp(60, 40, 4), second = ramp(30, 20, 8);
    Quad q;
    q[0] = {10, 6}, q[1] = {34, 6}, q[2] = {34, 26}, q[3] = {10, 26};
    ASSERT_TRUE(PanoramaSingleRow::cropImage(image.get(), second.get(), q));
    ASSERT_EQ(image->width(), 24);
    ASSERT_EQ(image->height(), 20);
    EXPECT_NEAR(image->rowPointer(0)[0], 40, 3); // column 10
    EXPECT_NEAR(image->rowPointer(0)[1], 24, 3); // row 6
    EXPECT_NEAR(image->rowPointer(19)[4 * 23], 4 * 33, 3);
    EXPECT_EQ(second->width(), 12);
    EXPECT_EQ(second->height(), 10);
    EXPECT_NEAR(second->rowPointer(0)[0], 40, 5);

    Quad unset;
    EXPECT_FALSE(PanoramaSingleRow::cropImage(image.get(), nullptr, unset));
    EXPECT_FALSE(PanoramaSingleRow::cropImage(nullptr, nullptr, q));
    EXPECT_EQ(image->width(), 24);
}

TEST(CropGeometry, FullCircleCropRunsBetweenTheMiddles)
{
    SingleRowProject p;
    for (int i = 0; i < 3; ++i) p.add(400, 300)->placement.overlap = i ? 100 : 0;
    p.settings->fullCircle = true;
    p.rollOffset = 17;
    p.autoCrop();
    EXPECT_EQ(p.rollOffset, 0);
    EXPECT_EQ(p.cropQuad[0], (QuadPoint{200, 0}));
    EXPECT_EQ(p.cropQuad[1], (QuadPoint{600 + 200, 0})); // the third image starts at 600
    EXPECT_EQ(p.cropQuad[2], (QuadPoint{800, 300}));
}

TEST(CropGeometry, DraggingAHandleTurnsAtMost67Point5Degrees)
{
    SingleRowProject p;
    const Quad rect = {{0, 0}, {200, 0}, {200, 100}, {0, 100}};
    for (int k = 0; k < 4; ++k) p.cropQuad[k] = rect[k];
    p.rotateCropQuad(7, 100, 400); // P2 dragged far below the centre
    const Quad& q = p.cropQuad;
    const double a = cropAngle(q[1].x - q[0].x, q[1].y - q[0].y);
    EXPECT_TRUE(a <= 3 * M_PI / 8 + 1e-9 || a >= 13 * M_PI / 8 - 1e-9) << a;
    EXPECT_GT(a, 0.1);
    const Quad before = {q[0], q[1], q[2], q[3]};
    p.rotateCropQuad(3, 0, 0); // not a corner handle
    EXPECT_EQ(p.cropQuad[0], before[0]);
}

} // namespace
} // namespace norv::singlerow
