/*
 * Exercises the image entries of a project: thumbnails, working copies, the field of view read
 * through sampler contexts, copying and reference counting. An entry takes over the raw image
 * released from plainImage() and can hold the loaded image, a smaller working copy and a thumbnail
 * side by side. Lists share entries by count, so an entry has to survive until the last list
 * holding it is released.
 */
#include "engine/project/ImageEntry.h"

#include "engine/image/BitMask.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/PanoImage.h"
#include "engine/sampler/SamplerContext.h"
#include "tests/engine/project/SourceImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace norv {
namespace {

using test::plainImage;
using test::someMask;

TEST(ImageEntry, ThumbnailsKeepTheLongerSideWithin128)
{
    struct Case
    {
        int w, h, tw, th;
    };
    // 400 x 300 shrinks by 128 / 400 to 128 x 96. 100 x 50 already fits and is not enlarged, and
    // 1000 x 3 would get 3 * 0.128 = 0.38 rows, so the height is held at 1.
    const Case cases[] = {{400, 300, 128, 96}, {300, 400, 96, 128}, {100, 50, 100, 50}, {1000, 3, 128, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto image = plainImage(c.w, c.h);
        auto small = makeThumbnail(image.get(), nullptr);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->width(), c.tw);
        EXPECT_EQ(small->height(), c.th);
        EXPECT_EQ(small->pixelType(), PixelType::Rgba8);
    }
    EXPECT_FALSE(makeThumbnail(nullptr, nullptr));
}

// The blenders' level cap reads the first context's entry: its field of view, or for a flat output
// the width of the image the context reads; -1 where nothing can be told.
TEST(ImageEntry, FirstImageFieldOfViewComesFromTheFirstContext)
{
    ImageEntry first(plainImage(40, 20).release()), second(plainImage(60, 30).release());
    first.params.hfov = 35.0;
    second.params.hfov = 50.0;
    // Halves the width from 40 to 20, so the returned width tells which image a context reads: 2
    // selects the loaded one, 1 the working copy.
    first.makeWorkingCopy(0.5, nullptr);
    ImageEntry unloaded;
    unloaded.params.hfov = 20.0;
    const int bilinear = int(InterpolationKind::Bilinear);
    const std::vector<SamplerContext> both{SamplerContext(&first, 2, false, false, bilinear, nullptr),
                                           SamplerContext(&second, 2, false, false, bilinear, nullptr)};
    const std::vector<SamplerContext> working{SamplerContext(&first, 1, false, false, bilinear, nullptr)};
    // The loaded second image does not stand in for the first, and the hfov of 20 is not used
    // while its entry has no image.
    const std::vector<SamplerContext> missing{SamplerContext(&unloaded, 2, false, false, bilinear, nullptr),
                                              SamplerContext(&second, 2, false, false, bilinear, nullptr)};
    // The same contexts answer with hfov for 4 and with the image width for the flat output 512.
    EXPECT_EQ(firstImageFieldOfView(both, 4), 35.0);
    EXPECT_EQ(firstImageFieldOfView(both, 512), 40.0);
    EXPECT_EQ(firstImageFieldOfView(working, 512), 20.0);
    EXPECT_EQ(firstImageFieldOfView(missing, 2), -1.0);
    EXPECT_EQ(firstImageFieldOfView({}, 2), -1.0);
}

TEST(ImageEntry, WorkingCopiesAreAtLeastOnePixelAndHalfForRealSources)
{
    ImageEntry entry(plainImage(40, 20).release());
    entry.loadedImage->files.source.path = u"/photos/a.jpg";
    entry.loadedImage->files.sourceCache.path = u"/tmp/cache.bmp";
    entry.loadedImage->files.sourceCache.isSourceFile = false;
    // 40 * 0.001 is 0.04 of a pixel, so both sides are raised to 1.
    ASSERT_TRUE(entry.makeWorkingCopy(0.001, nullptr));
    EXPECT_EQ(entry.workingImage->width(), 1);
    EXPECT_EQ(entry.workingImage->height(), 1);
    EXPECT_EQ(entry.workingImage->files.source.path, u"/photos/a.jpg");
    // A cache file belongs to the image that wrote it, never to its copy.
    EXPECT_TRUE(entry.workingImage->files.sourceCache.path.empty());
    EXPECT_TRUE(entry.workingImage->files.sourceCache.isSourceFile);
    // Clears the invented cache path before the image is destroyed, so that no cleanup can act on
    // it.
    entry.loadedImage->files.sourceCache = CachedImageFile{};

    ImageEntry real(plainImage(40, 20, PixelType::RgbaFloat).release());
    real.makeWorkingCopy(0.5, nullptr);
    EXPECT_EQ(real.workingImage->pixelType(), PixelType::RgbaHalf);
    EXPECT_EQ(real.workingImage->width(), 20);
    EXPECT_EQ(real.thumbnail->pixelType(), PixelType::Rgba8);
}

TEST(ImageEntry, CopiesShareTheExifHolderAndReleaseOnTheirOwn)
{
    auto* original = new ImageEntry(plainImage(8, 8).release());
    original->metadata.exif = std::make_shared<ExifInfo>();
    original->mask.setBitMask(someMask());
    original->group = 3;
    original->selected = true;
    std::vector<ImageEntry*> list;
    insertImageEntry(list, original, 0);
    // Copying shares the exif holder but duplicates image and mask. Selection and count start
    // afresh, since no list holds the copy yet.
    auto* copy = new ImageEntry(*original);
    EXPECT_EQ(copy->metadata.exif, original->metadata.exif);
    EXPECT_EQ(copy->group, 3);
    EXPECT_FALSE(copy->selected);
    EXPECT_EQ(copy->refCount.load(), 0);
    ASSERT_TRUE(copy->mask.bitMask());
    EXPECT_NE(copy->mask.bitMask(), original->mask.bitMask());
    EXPECT_NE(copy->loadedImage.get(), original->loadedImage.get());
    // A weak_ptr watches the holder without keeping it alive. Releasing the list drops the
    // original's share, and the copy's share keeps the holder until the copy goes too.
    std::weak_ptr<ExifInfo> exif = original->metadata.exif;
    releaseImageList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(exif.expired());
    // The copy was never in a list, so its count is still 0; releasing it frees it all the same.
    releaseImageEntry(copy);
    EXPECT_TRUE(exif.expired());
}

TEST(ImageEntry, ListsCountTheirReferences)
{
    std::vector<ImageEntry*> first, second;
    // Entries live on the heap because releasing the last reference deletes them. Neither a nor b
    // may be used once both lists are released.
    auto* a = new ImageEntry;
    auto* b = new ImageEntry;
    insertImageEntry(first, a, 0);
    insertImageEntry(first, b, 99); // beyond the end: appended
    EXPECT_EQ(indexOfEntry(first, b), 1);
    // A negative index means the front. b then goes in at 0 and pushes a back.
    insertImageEntry(second, a, -5);
    insertImageEntry(second, b, 0);
    EXPECT_EQ(indexOfEntry(second, b), 0);
    EXPECT_EQ(indexOfEntry(second, nullptr), -1);
    // Both lists hold both entries: releasing one list frees neither.
    releaseImageList(first);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(a->refCount.load(), 1);
    EXPECT_EQ(b->refCount.load(), 1);
    releaseImageList(second);
}

} // namespace
} // namespace norv
