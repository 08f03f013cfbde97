#include "engine/project/PanoImage.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ImageMask.h"
#include "engine/image/PixelStorage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/sampler/SamplerContext.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/imageops/ImageTestSupport.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace norv {
namespace {

using test::ErrorMessages;
using test::RegistryScope;

// An 8-bit image whose pixels tell their position.
std::unique_ptr<PanoImage> positionImage(int w, int h)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x * 10), std::uint8_t(y * 10), std::uint8_t(x + y),
                                              0};
    return image;
}

double meanDifference(const tbaseImageData& a, const tbaseImageData& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const PixelRgba8 p = a.rowAs<PixelRgba8>(y)[x];
            const PixelRgba8 q = b.rowAs<PixelRgba8>(y)[x];
            sum += std::abs(p.b - q.b) + std::abs(p.g - q.g) + std::abs(p.r - q.r);
        }
    return sum / (3.0 * a.width() * a.height());
}

TEST(PanoImage, WorkingPixelTypeFollowsTheFileAndKeepDepth)
{
    struct Case
    {
        int source;
        bool keepDepth;
        int expected;
    };
    const Case cases[] = {
        {1, true, 4},
        {4, true, 4},
        {256, true, 4},
        {1024, true, 4096},
        {4096, true, 4096},
        {0x20000, true, 4096},
        {0x40000, true, 4096},
        {0x100000, true, 4096},
        {0x400000, true, 4096},
        {0x4000000, true, 4096},
        // Float RGB files keep an 8-bit working image.
        {0x200000, true, 4},
        {0x800000, true, 4},
        {4096, false, 4},
        {0x400000, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(workingPixelType(c.source, c.keepDepth), c.expected);
    }
    SourceImageFile file;
    file.loadResult.width = 6;
    file.loadResult.height = 4;
    file.sourcePixelType = 1024;
    file.keepDepth = true;
    PanoImage image(file);
    EXPECT_EQ(image.pixelType(), PixelType::Rgba16);
    EXPECT_EQ(image.width(), 6);
    EXPECT_TRUE(image.files.sourceCache.isSourceFile);
}

TEST(PanoImage, CopiesKeepSourceAndPlacementButNeverCacheFiles)
{
    ScratchFolder dir;
    auto image = positionImage(8, 6);
    image->files.source.path = u"/photos/a.jpg";
    image->placement.stripX = 17;
    const std::string bmp = dir.path + "cache.bmp";
    ASSERT_TRUE(saveBmp(image.get(), bmp, true));
    image->files.sourceCache.path = utf8ToWide(bmp);
    image->files.sourceCache.isSourceFile = false;
    {
        PanoImage copy(*image);
        EXPECT_EQ(copy.files.source.path, u"/photos/a.jpg");
        EXPECT_EQ(copy.placement.stripX, 17);
        EXPECT_TRUE(copy.files.sourceCache.isSourceFile);
        EXPECT_TRUE(copy.files.sourceCache.path.empty());
        EXPECT_TRUE(test::samePixels(copy, *image));
        EXPECT_EQ(&copy.placedImage(), static_cast<tbaseImageData*>(&copy));
        PanoImage converted(*image, PixelType::RgbaFloat, nullptr);
        EXPECT_EQ(converted.pixelType(), PixelType::RgbaFloat);
        EXPECT_EQ(converted.files.source.path, u"/photos/a.jpg");
    }
    EXPECT_TRUE(std::filesystem::exists(bmp)); // the copies deleted nothing
    // A record naming the source file itself is never deleted.
    image->files.warpedCache.path = utf8ToWide(dir.path + "source.jpg");
    std::ofstream(dir.path + "source.jpg") << "x";
    image.reset();
    EXPECT_FALSE(std::filesystem::exists(bmp));
    EXPECT_TRUE(std::filesystem::exists(dir.path + "source.jpg"));
}

TEST(PanoImage, ReloadsFromATemporaryCopyWithTheRecordedProfile)
{
    ScratchFolder dir;
    auto original = positionImage(8, 6);
    const std::string bmp = dir.path + "cache.bmp";
    ASSERT_TRUE(saveBmp(original.get(), bmp, true));

    PanoImage image(8, 6, PixelType::Rgba8);
    image.release();
    CachedImageFile& cache = image.files.sourceCache;
    cache.path = utf8ToWide(bmp);
    cache.isSourceFile = false;
    cache.exifOrientation = 6; // applies only to reloads from the source file
    cache.width = 8;
    cache.height = 6;
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    cache.iccProfile.assign(bytes, 4);
    ASSERT_TRUE(image.reloadPixels(cache, nullptr));
    EXPECT_TRUE(test::samePixels(image, *original));
    ASSERT_EQ(image.profile.size(), 4);
    EXPECT_EQ(image.profile.data()[3], 4);

    // Without a recorded size nothing is read, but the pixels are there to be written.
    PanoImage unknown(5, 5, PixelType::Rgba8);
    unknown.release();
    unknown.files.sourceCache.isSourceFile = false;
    EXPECT_FALSE(unknown.reloadPixels(unknown.files.sourceCache, nullptr));
    EXPECT_TRUE(unknown.hasMemory());
}

TEST(PanoImage, FailedLoadsReportFailure)
{
    RegistryScope registry;
    ASSERT_TRUE(registry.ready());
    ScratchFolder dir;
    SourceImageFile file;
    file.path = utf8ToWide(dir.path + "missing.jpg");
    // Without a known size nothing happens.
    PanoImage probeless(4, 4, PixelType::Rgba8);
    probeless.files.source = file;
    EXPECT_FALSE(probeless.loadFromSource(nullptr, nullptr, nullptr, nullptr, false));
    EXPECT_EQ(probeless.files.source.loadStatus, 0);

    file.loadResult.width = 4;
    file.loadResult.height = 4;
    PanoImage image(file);
    image.release();
    EXPECT_FALSE(image.reloadPixels(image.files.sourceCache, nullptr));
    EXPECT_EQ(image.files.source.loadStatus, 2);
}

// A deep TIFF made by ImageMagick (installed by scripts/setup).
std::string deepTiff(const ScratchFolder& dir)
{
    const std::string file = dir.path + "deep.tif";
    const std::string command = "convert -size 16x8 gradient:red-blue -depth 16 " + file + " 2>/dev/null";
    return std::system(command.c_str()) == 0 ? file : std::string();
}

TEST(ImageEntry, LoadsDeepFilesInTheWorkingTypeTheyAskFor)
{
    RegistryScope registry;
    ASSERT_TRUE(registry.ready());
    ScratchFolder dir;
    const std::string tiff = deepTiff(dir);
    if (tiff.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "ImageMagick's convert is not installed";
    int status = -1;
    auto deep = loadImageEntry(utf8ToWide(tiff), true, true, nullptr, status);
    ASSERT_TRUE(deep);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(deep->loadedImage->pixelType(), PixelType::Rgba16);
    auto flat = loadImageEntry(utf8ToWide(tiff), false, true, nullptr, status);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->loadedImage->pixelType(), PixelType::Rgba8);
    // Same picture: the high bytes of the deep pixels are the flat pixels.
    const PixelRgba16 d = deep->loadedImage->rowAs<PixelRgba16>(4)[3];
    const PixelRgba8 f = flat->loadedImage->rowAs<PixelRgba8>(4)[3];
    EXPECT_NEAR(d.r >> 8, f.r, 1);
    EXPECT_NEAR(d.b >> 8, f.b, 1);
}

TEST(ImageEntry, TurnsPhotographsUprightForTheirOrientation)
{
    if (!test::goexifInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "golang-github-rwcarlsen-goexif-dev is not installed";
    RegistryScope registry;
    ASSERT_TRUE(registry.ready());
    int status = 0;
    auto upright =
        loadImageEntry(utf8ToWide(test::goexifFolder + "samples/f1-exif.jpg"), true, true, nullptr, status);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->loadedImage->width(), 40);
    ASSERT_EQ(upright->loadedImage->height(), 80);
    // The eight files store one picture in the eight orientations; upright they agree up to
    // JPEG noise, while a wrong turn or mirror moves the picture's strokes by many pixels.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string name = "samples/f" + std::to_string(orientation) + "-exif.jpg";
        auto entry = loadImageEntry(utf8ToWide(test::goexifFolder + name), true, true, nullptr, status);
        ASSERT_TRUE(entry);
        const PanoImage& image = *entry->loadedImage;
        ASSERT_EQ(image.width(), 40);
        ASSERT_EQ(image.height(), 80);
        EXPECT_LT(meanDifference(image, *upright->loadedImage), 8.0);
        int recorded = 0;
        ASSERT_TRUE(entry->metadata.exif->orientation(recorded));
        EXPECT_EQ(recorded, orientation);
    }

    // The same file reloaded from its source with the recorded orientation comes back upright.
    auto turned =
        loadImageEntry(utf8ToWide(test::goexifFolder + "samples/f6-exif.jpg"), true, true, nullptr, status);
    ASSERT_TRUE(turned);
    PanoImage& image = *turned->loadedImage;
    image.files.sourceCache.exifOrientation = 6;
    image.release();
    ASSERT_TRUE(image.reloadPixels(image.files.sourceCache, nullptr));
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 80);
    EXPECT_LT(meanDifference(image, *upright->loadedImage), 8.0);
}

TEST(ImageEntry, BrokenFilesFailCleanlyWithOneMessage)
{
    RegistryScope registry;
    ASSERT_TRUE(registry.ready());
    ScratchFolder dir;
    std::vector<std::string> files;
    // A JPEG cut off in its scan data, a file of noise, and a header that declares 65500 x 65500
    // pixels over a few bytes.
    {
        auto picture = positionImage(64, 48);
        ASSERT_TRUE(saveJpeg(*picture, dir.path + "whole.jpg", 90));
        std::ifstream in(dir.path + "whole.jpg", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir.path + "cut.jpg", std::ios::binary) << all.substr(0, all.size() / 3);
        files.push_back(dir.path + "cut.jpg");
        std::ofstream(dir.path + "noise.jpg", std::ios::binary) << std::string(300, '\x5a');
        files.push_back(dir.path + "noise.jpg");
        std::string huge = all;
        // Frame header: FF C0, length, precision, then height and width.
        const std::size_t sof = huge.find("\xff\xc0");
        ASSERT_NE(sof, std::string::npos);
        huge[sof + 5] = huge[sof + 7] = '\xff';
        huge[sof + 6] = huge[sof + 8] = '\xdc';
        std::ofstream(dir.path + "huge.jpg", std::ios::binary) << huge;
        files.push_back(dir.path + "huge.jpg");
    }
    if (test::goexifInstalled()) {
        files.push_back(test::goexifFolder + "corrupt/huge_tag_exif.jpg");
        files.push_back(test::goexifFolder + "corrupt/max_uint32_exif.jpg");
    }
    // The budget stands in for a machine whose memory the declared size exceeds, so the test
    // never commits gigabytes on a machine that has them.
    struct BudgetScope
    {
        BudgetScope() { setImageMemoryBudgetOverride(std::uint64_t(256) << 20); }
        ~BudgetScope() { setImageMemoryBudgetOverride(0); }
    } budget;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ErrorMessages messages;
        int status = 0;
        auto entry = loadImageEntry(utf8ToWide(file), true, true, nullptr, status);
        EXPECT_FALSE(entry);
        // (A declared size beyond the memory the image may have fails as such.)
        EXPECT_TRUE(status == 2 || status == 3 || status == 4);
        ASSERT_EQ(messages.texts().size(), 1u);
        EXPECT_NE(messages.texts()[0].find(utf8ToWide(file)), std::u16string::npos);
    }
    // A file whose EXIF block loops on itself still loads: the picture is intact.
    if (test::goexifInstalled()) {
        ErrorMessages messages;
        int status = 0;
        auto entry = loadImageEntry(utf8ToWide(test::goexifFolder + "corrupt/infinite_loop_exif.jpg"), true,
                                    true, nullptr, status);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->loadedImage->width(), 8);
        EXPECT_TRUE(messages.texts().empty());
    }
    ErrorMessages messages;
    int status = 0;
    EXPECT_FALSE(loadImageEntry(utf8ToWide(dir.path + "none.jpg"), true, true, nullptr, status));
    EXPECT_EQ(status, 1);
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0].substr(0, 6), u"Datei ");
}

TEST(PanoImage, ScaledCopyKeepsTypeAndProfileWithDefaultFiles)
{
    auto image = positionImage(20, 10);
    image->files.sourceCache.isSourceFile = false;
    image->files.sourceCache.path = u"/nonexistent/never-deleted-by-a-copy.bmp";
    const std::uint8_t bytes[3] = {7, 8, 9};
    image->profile.assign(bytes, 3);
    bool called = false;
    auto copy = image->scaledCopy(
        40, 20, [&](double) { called = true; }, nullptr, 0);
    EXPECT_EQ(copy->pixelType(), PixelType::Rgba8);
    EXPECT_EQ(copy->profile.size(), 3);
    EXPECT_TRUE(copy->files.sourceCache.isSourceFile);
    EXPECT_TRUE(copy->files.source.path.empty());
    EXPECT_FALSE(called);
    auto half = image->scaledCopy(10, 5, {}, nullptr, PixelType::RgbaHalf);
    EXPECT_EQ(half->pixelType(), PixelType::RgbaHalf);
    image->files.sourceCache.path.clear();
}

// A copy at the image's own size and type (a working copy at scale 1) is the image, pixel for
// pixel, in the integer formats; noise shows any smoothing a resample would leave.
TEST(PanoImage, ScaledCopyAtItsOwnSizeKeepsEveryPixel)
{
    for (const int type : {PixelType::Rgba8, PixelType::Rgba16}) {
        SCOPED_TRACE(type);
        PanoImage image(37, 23, type);
        std::uint32_t seed = 12345;
        const std::size_t rowBytes = std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
        for (int y = 0; y < image.height(); ++y) {
            auto* row = static_cast<std::uint8_t*>(image.rowPointer(y));
            for (std::size_t i = 0; i < rowBytes; ++i) {
                seed = seed * 1664525u + 1013904223u;
                row[i] = std::uint8_t(seed >> 24);
            }
        }
        auto copy = image.scaledCopy(image.width(), image.height(), {}, nullptr, 0);
        ASSERT_EQ(copy->pixelType(), type);
        for (int y = 0; y < image.height(); ++y)
            ASSERT_EQ(std::memcmp(copy->rowPointer(y), image.rowPointer(y), rowBytes), 0) << "row " << y;
    }
}

// Stream copies: an image whose pixels were dropped comes back from a cache file of whatever
// size and is copied at its recorded size.
TEST(PanoImage, StreamCopyBringsReloadsToTheRecordedSize)
{
    ScratchFolder dir;
    struct Case
    {
        const char* name;
        int fileWidth;
        int fileHeight;
    };
    const Case cases[] = {{"same size", 8, 6}, {"twice the size", 16, 12}, {"narrower and taller", 4, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = positionImage(c.fileWidth, c.fileHeight);
        const std::string bmp = dir.path + "reload.bmp";
        ASSERT_TRUE(saveBmp(file.get(), bmp, true));
        PanoImage image(8, 6, PixelType::Rgba8);
        image.release();
        image.files.sourceCache.path = utf8ToWide(bmp);
        image.files.sourceCache.isSourceFile = false;
        image.files.sourceCache.width = c.fileWidth;
        image.files.sourceCache.height = c.fileHeight;
        std::unique_ptr<QMRenderer::StreamImage> stream(image.toStreamImage(nullptr, false, nullptr));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->width(), 8);
        EXPECT_EQ(stream->height(), 6);
        EXPECT_FALSE(image.hasMemory()); // dropped again
        EXPECT_EQ(image.width(), 8);
        auto back = test::fromStream(*stream);
        if (c.fileWidth == 8) {
            EXPECT_TRUE(test::samePixels(*back, *file));
        }
        // The corners meet whatever the path: the last column and row of the file end up last.
        const PixelRgba8 last = back->rowAs<PixelRgba8>(5)[7];
        const PixelRgba8 fileLast = file->rowAs<PixelRgba8>(c.fileHeight - 1)[c.fileWidth - 1];
        if (c.fileWidth < 8) {
            EXPECT_EQ(last.b, fileLast.b);
        }
        image.files.sourceCache.path.clear();
        std::filesystem::remove(bmp);
    }

    // An image that holds its pixels keeps them and its alpha, and a failed reload gives no copy.
    auto loaded = positionImage(8, 6);
    loaded->rowAs<PixelRgba8>(2)[3].a = 200;
    std::unique_ptr<QMRenderer::StreamImage> stream(loaded->toStreamImage(nullptr, false, nullptr));
    ASSERT_TRUE(loaded->hasMemory());
    EXPECT_TRUE(test::samePixels(*test::fromStream(*stream), *loaded));
    PanoImage missing(8, 6, PixelType::Rgba8);
    missing.release();
    missing.files.sourceCache.isSourceFile = false;
    missing.files.sourceCache.path = utf8ToWide(dir.path + "gone.bmp");
    missing.files.sourceCache.width = 8;
    missing.files.sourceCache.height = 6;
    EXPECT_EQ(missing.toStreamImage(nullptr, false, nullptr), nullptr);
    EXPECT_FALSE(missing.hasMemory());
    missing.files.sourceCache.path.clear();
}

// The pixels a load keeps give the samplers exactly the copy a reload of the file would, with
// every kind of mask; they serve once, and not at another recorded size or beyond their share of
// the budget.
TEST(PanoImage, KeptPixelsGiveTheStreamCopyOfAReload)
{
    ScratchFolder dir;
    const std::string bmp = dir.path + "kept.bmp";
    ASSERT_TRUE(saveBmp(positionImage(9, 7).get(), bmp, true));
    const auto fromFile = [&](int w, int h) {
        auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        image->files.sourceCache.path = utf8ToWide(bmp);
        image->files.sourceCache.isSourceFile = false;
        image->files.sourceCache.width = 9;
        image->files.sourceCache.height = 7;
        return image;
    };
    ImageMask masked;
    auto bits = std::make_unique<BitMask>(9, 7);
    bits->setBit(2, 3);
    bits->setBit(8, 0);
    masked.setBitMask(std::move(bits));
    const ImageMask unmasked;
    struct Case
    {
        const char* name;
        const ImageMask* mask;
        bool weights;
    };
    const Case cases[] = {{"no mask", nullptr, false},       {"weights without mask", nullptr, true},
                          {"empty mask", &unmasked, true},   {"user mask", &masked, false},
                          {"feathered user mask", &masked, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reloaded = fromFile(9, 7);
        reloaded->release();
        std::unique_ptr<QMRenderer::StreamImage> expected(reloaded->toStreamImage(c.mask, c.weights, nullptr));
        ASSERT_TRUE(expected);

        auto kept = fromFile(9, 7);
        ASSERT_TRUE(kept->reloadPixels(kept->files.sourceCache, nullptr));
        ASSERT_TRUE(kept->keepPixelsForStream());
        kept->release();
        // The file is gone: only the kept pixels can give the copy.
        kept->files.sourceCache.path = utf8ToWide(dir.path + "gone.bmp");
        std::unique_ptr<QMRenderer::StreamImage> stream(kept->toStreamImage(c.mask, c.weights, nullptr));
        ASSERT_TRUE(stream);
        EXPECT_TRUE(test::samePixels(*test::fromStream(*stream), *test::fromStream(*expected)));
        EXPECT_FALSE(kept->hasMemory());
        EXPECT_FALSE(kept->hasKeptPixels());
        EXPECT_EQ(kept->toStreamImage(c.mask, c.weights, nullptr), nullptr); // used once
        kept->files.sourceCache.path.clear();
        reloaded->files.sourceCache.path.clear();
    }

    // A reduced render records a smaller size: the file is read again at that size.
    auto reduced = fromFile(9, 7);
    ASSERT_TRUE(reduced->reloadPixels(reduced->files.sourceCache, nullptr));
    ASSERT_TRUE(reduced->keepPixelsForStream());
    reduced->resize(5, 4);
    reduced->release();
    std::unique_ptr<QMRenderer::StreamImage> small(reduced->toStreamImage(nullptr, false, nullptr));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 5);
    EXPECT_EQ(small->height(), 4);
    EXPECT_FALSE(reduced->hasKeptPixels());
    reduced->files.sourceCache.path.clear();

    // Beyond half the budget nothing is kept; dropping a copy frees its share.
    const std::int64_t budget = QMRenderer::StreamImage::maxMemoryAllowed();
    QMRenderer::StreamImage::setMemoryBudget(2 * 9 * 7 * 4 + 100);
    auto first = positionImage(9, 7);
    auto second = positionImage(9, 7);
    EXPECT_TRUE(first->keepPixelsForStream());
    EXPECT_FALSE(second->keepPixelsForStream());
    EXPECT_FALSE(second->hasKeptPixels());
    first->dropKeptPixels();
    EXPECT_TRUE(second->keepPixelsForStream());
    second.reset(); // its share goes with it
    EXPECT_TRUE(first->keepPixelsForStream());
    first->dropKeptPixels();
    QMRenderer::StreamImage::setMemoryBudget(budget);
}

TEST(ImageEntry, SamplerHooksReachTheEntrysImages)
{
    installSourceImageSamplerHooks();
    ImageEntry entry(positionImage(8, 6).release());
    entry.workingImage = positionImage(4, 3);
    const SamplerSourceHooks& hooks = samplerSourceHooks();
    EXPECT_EQ(hooks.entryImage(&entry, 2), entry.loadedImage.get());
    EXPECT_EQ(hooks.entryImage(&entry, 1), entry.workingImage.get());
    EXPECT_EQ(hooks.entryImage(&entry, 0), nullptr);
    std::unique_ptr<QMRenderer::StreamImage> stream(
        hooks.toStreamImage(&entry, entry.loadedImage.get(), true, nullptr));
    ASSERT_TRUE(stream);
    // Blend weights fall off towards the borders: the corner is more transparent than the centre.
    auto back = test::fromStream(*stream);
    EXPECT_GT(back->rowAs<PixelRgba8>(0)[0].a, back->rowAs<PixelRgba8>(3)[4].a);
    ASSERT_NE(hooks.defaultParams, nullptr);
}

} // namespace
} // namespace norv
