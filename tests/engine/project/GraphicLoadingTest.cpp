/*
 * Follows pictures from a file, a resource or a toolkit image into the 8-bit form that graphics
 * and hotspots show. Tests that read picture files first write them to a scratch folder and are
 * skipped when the image plug-in is not there. The hotspot tests go on from loading to cutting
 * strips into frames, stepping an animation and cloning a list. Two things matter throughout:
 * alpha counts transparency, so 0 is opaque, and pointers are compared to tell a shared picture
 * from a copied one.
 */
#include "engine/project/GraphicLoading.h"

#include "engine/image/PixelTypes.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/SourceImageTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <cstring>

namespace norv {
namespace {

// Writes an opaque picture of one colour as JPEG and returns its full path. The braces list blue,
// green, red and alpha in that order.
std::string writePicture(const ScratchFolder& dir, const std::string& name, int w, int h)
{
    PanoImage image(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.rowAs<PixelRgba8>(y)[x] = {200, 100, 50, 0};
    // This is EXPECT and not ASSERT because the fatal form returns without a value, which does not
    // compile in a function that returns a string.
    EXPECT_TRUE(saveJpeg(image, dir.file(name), 90));
    return dir.file(name);
}

TEST(GraphicLoading, LoadsPicturesAsEightBitEntriesAndRefusesTheRest)
{
    test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    test::ErrorMessages messages;
    ScratchFolder dir;
    const std::string picture = writePicture(dir, "logo.jpg", 12, 7);
    auto entry = loadGraphic(utf8ToWide(picture));
    ASSERT_TRUE(entry && entry->loadedImage);
    EXPECT_EQ(entry->loadedImage->width(), 12);
    EXPECT_EQ(entry->loadedImage->pixelType(), PixelType::Rgba8);
    EXPECT_FALSE(entry->metadata.exif);
    EXPECT_TRUE(messages.critical().empty());

    // Copies placed in a graphics list are independent of the original.
    GraphicOverlayList list;
    // The move empties entry, so from here on the picture is reached through the list.
    list.add(std::shared_ptr<ImageEntry>(std::move(entry)), utf8ToWide(picture), 0.5, 0.5, 0.2);
    EXPECT_DOUBLE_EQ(list.items[0].entry->params.yaw, 160.0);
    GraphicOverlayList snapshot(list);
    EXPECT_NE(snapshot.items[0].entry, list.items[0].entry);
    EXPECT_NE(snapshot.items[0].entry->loadedImage.get(), list.items[0].entry->loadedImage.get());

    writeBytes(dir.file("noise.png"), "no picture");
    // One pixel beyond the allowed side but only 1 high: a well-formed picture that is refused for
    // its size.
    const std::string wide = writePicture(dir, "wide.jpg", maxGraphicSide + 1, 1);
    for (const std::string& bad : {dir.file("noise.png"), dir.file("missing.png"), wide}) {
        SCOPED_TRACE(bad);
        // The collector keeps its messages from one load to the next. Without this the count of
        // one would fail from the second file on.
        messages.critical().clear();
        EXPECT_FALSE(loadGraphic(utf8ToWide(bad)));
        ASSERT_EQ(messages.critical().size(), 1u);
        EXPECT_EQ(messages.critical()[0], u"Fehler beim Laden als Bild von " + utf8ToWide(bad) + u" !");
    }
}

TEST(GraphicLoading, HotspotPicturesAreProbedFromFilesAndResources)
{
    test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    ScratchFolder dir;
    const HotspotPictureProbe probe = hotspotPictureProbe();
    const HotspotPictureInfo file = probe(utf8ToWide(writePicture(dir, "spot.jpg", 30, 20)));
    EXPECT_TRUE(file.readable);
    EXPECT_EQ(file.width, 30);
    EXPECT_EQ(file.height, 20);
    EXPECT_FALSE(probe(utf8ToWide(dir.file("gone.jpg"))).readable);
    // A folder exists but is no picture. The prefix :/ in the next check names a Qt resource.
    EXPECT_FALSE(probe(utf8ToWide(dir.path)).readable);
    EXPECT_FALSE(probe(u":/no/such/resource.png").readable);
}


TEST(HotspotPictures, ToolkitImagesBecomeEightBitWithTransparency)
{
    QImage argb(3, 2, QImage::Format_ARGB32);
    argb.fill(qRgba(10, 20, 30, 255));
    // setPixel takes column then row, while the result is read by row then column. Qt's alpha
    // counts opacity, so the conversion turns it round: 255 becomes 0, 0 becomes 255 and 100
    // becomes 155.
    argb.setPixel(1, 0, qRgba(40, 50, 60, 0));
    argb.setPixel(2, 1, qRgba(70, 80, 90, 100));
    auto image = panoImageFromQImage(argb);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelType(), PixelType::Rgba8);
    const PixelRgba8 opaque = image->rowAs<PixelRgba8>(0)[0];
    EXPECT_EQ(opaque.b, 30);
    EXPECT_EQ(opaque.g, 20);
    EXPECT_EQ(opaque.r, 10);
    EXPECT_EQ(opaque.a, 0);
    EXPECT_EQ(image->rowAs<PixelRgba8>(0)[1].a, 255);
    EXPECT_EQ(image->rowAs<PixelRgba8>(1)[2].a, 155);
    // Other formats are converted first.
    QImage grey(2, 2, QImage::Format_Grayscale8);
    // Greyscale has no alpha of its own, so its pixels must arrive opaque, with alpha 0.
    grey.fill(77);
    auto fromGrey = panoImageFromQImage(grey);
    ASSERT_TRUE(fromGrey);
    EXPECT_EQ(fromGrey->rowAs<PixelRgba8>(1)[1].g, 77);
    EXPECT_EQ(fromGrey->rowAs<PixelRgba8>(1)[1].a, 0);
    EXPECT_FALSE(panoImageFromQImage(QImage()));
    EXPECT_FALSE(loadHotspotPicture(u":/no/such/resource.png"));
}

TEST(HotspotPictures, FilesLoadAndStripsAreCutIntoFrames)
{
    test::RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    ScratchFolder dir;
    auto picture = loadHotspotPicture(utf8ToWide(writePicture(dir, "spot.jpg", 9, 5)));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 9);
    EXPECT_EQ(picture->pixelType(), PixelType::Rgba8);
    EXPECT_FALSE(loadHotspotPicture(utf8ToWide(dir.file("gone.jpg"))));

    // A strip of 3 x 2 frames of 10 x 8 whose pixels tell their position; 5 frames are used.
    PanoImage strip(30, 16, PixelType::Rgba8);
    // Blue holds the column and green the row.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x) strip.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), 0, 0};
    Hotspot h;
    h.frameWidth = 10;
    h.frameHeight = 8;
    h.frameCount = 5;
    h.loopDuration = 1.0;
    // cutFrames checks the frame settings in h against the strip's size and must succeed before
    // the frames are copied out with the same h.
    ASSERT_TRUE(h.cutFrames(strip.width(), strip.height()));
    const auto frames = hotspotFrameImages(strip, h);
    ASSERT_EQ(frames.size(), 5u);
    for (const auto& f : frames) {
        EXPECT_EQ(f->width(), 10);
        EXPECT_EQ(f->height(), 8);
    }
    // Frames are counted row by row. With 3 in a row, index 4 is row 4 / 3 = 1 and column 4 % 3 =
    // 1, so its first pixel is the strip's column 10, row 8.
    const PixelRgba8 corner = frames[4]->rowAs<PixelRgba8>(0)[0]; // second row, second column
    EXPECT_EQ(corner.b, 10);
    EXPECT_EQ(corner.g, 8);
}


// Compares size and type, then the bytes of each row, alpha included. Use it only for pixel types
// of four bytes, as the row length is taken as width * 4.
bool samePixels(const PanoImage& a, const PanoImage& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.pixelType() != b.pixelType()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.rowPointer(y), b.rowPointer(y), std::size_t(a.width()) * 4) != 0) return false;
    return true;
}

TEST(HotspotPictures, EveryBuiltInAnimationIsAResourceStripOfItsFrames)
{
    HotspotList list;
    // A value other than -1, so that the check below proves that initHotspotShapes resets the
    // tick.
    list.lastTick = 5;
    initHotspotShapes(list);
    EXPECT_EQ(list.lastTick, -1.0);
    const HotspotPictureProbe probe = hotspotPictureProbe();
    for (const char16_t* path :
         {u":/anims/BMPS/animations/1x/circles.png", u":/anims/BMPS/animations/2x/circles_2x.png",
          u":/anims/BMPS/animations/1x/rings.png", u":/anims/BMPS/animations/2x/rings_2x.png",
          u":/anims/BMPS/animations/1x/perspectiveArrow.png", u":/anims/BMPS/animations/2x/perspectiveArrow2x.png",
          u":/anims/BMPS/animations/1x/runningArrowLeft.png", u":/anims/BMPS/animations/2x/runningArrowLeft2x.png",
          u":/anims/BMPS/animations/1x/runningArrowRight.png",
          u":/anims/BMPS/animations/2x/runningArrowRight2x.png"}) {
        // The layout is looked up by a narrow string. Copying each char16_t into a char keeps the
        // path intact because it is plain ASCII.
        const std::u16string p(path);
        SCOPED_TRACE(std::string(p.begin(), p.end()));
        const AnimationLayout* layout = findAnimationLayout(std::string(p.begin(), p.end()));
        ASSERT_NE(layout, nullptr);
        auto h = HotspotList::create(0.5, 0.5, 0.1, 0.1, HotspotShape::Animation, 0, 0, 0, p, nullptr, probe);
        ASSERT_TRUE(h);
        ASSERT_TRUE(h->strip && h->strip->loadedImage);
        // These strips hold a single row, so the width is the frame width times the count and the
        // height is that of one frame.
        EXPECT_EQ(h->strip->loadedImage->width(), layout->frameWidth * layout->frameCount);
        EXPECT_EQ(h->strip->loadedImage->height(), layout->frameHeight);
        EXPECT_EQ(h->frameCount, layout->frameCount); // every frame of the table fits the strip
        ASSERT_EQ(int(h->frameImages.size()), layout->frameCount);
        ASSERT_TRUE(h->shownImage());
        // A new animation starts at the layout's firstFrame, which need not be 0; for the rings it
        // is 9.
        EXPECT_TRUE(samePixels(*h->shownImage(), *h->frameImages[std::size_t(layout->firstFrame)]));
    }
}

TEST(HotspotPictures, AnAnimationShowsTheFrameItSteppedTo)
{
    auto h = HotspotList::create(0.5, 0.5, 0.1, 0.1, HotspotShape::Animation, 0, 0, 0,
                                 u":/anims/BMPS/animations/1x/rings.png", nullptr, hotspotPictureProbe());
    ASSERT_TRUE(h);
    // Taken before the move below. The list then owns the hotspot, so the pointer holds only as
    // long as the list keeps it.
    Hotspot* spot = h.get();
    HotspotList list;
    list.append(std::move(h));
    // rings: 32 frames in 1.28 s from frame 9; the first step after the start spends the delay.
    EXPECT_FALSE(list.advanceAnimations(nullptr, 0.0));
    EXPECT_FALSE(list.advanceAnimations(nullptr, 1.0));
    // One frame lasts 1280 / 32 = 40 ms. From 1 to 82 ms is 81 ms, which makes two whole frames
    // with 1 ms to spare.
    EXPECT_TRUE(list.advanceAnimations(nullptr, 1.0 + 2 * 40.0 + 1.0));
    EXPECT_EQ(spot->currentFrame, 2);
    ASSERT_TRUE(spot->shownImage());
    // currentFrame counts from the start frame, so step 2 shows picture 9 + 2 = 11.
    EXPECT_TRUE(samePixels(*spot->shownImage(), *spot->frameImages[11]));
    // Proves that frames 9 and 11 differ, without which the check above would say nothing.
    EXPECT_FALSE(samePixels(*spot->shownImage(), *spot->frameImages[9]));
}

TEST(HotspotPictures, ClonesOwnTheirPicturesWhilePlainCopiesShareThem)
{
    HotspotList list;
    list.append(HotspotList::create(0.1, 0.1, 0.1, 0.1, HotspotShape(9), 0, 0, 0, u"", nullptr, nullptr));
    list.append(HotspotList::create(0.5, 0.5, 0.1, 0.1, HotspotShape::Animation, 0, 0, 0,
                                    u":/anims/BMPS/animations/1x/circles.png", nullptr, hotspotPictureProbe()));
    ASSERT_TRUE(list.items[0] && list.items[1]);
    // A plain copy copies the shared pointer, so both hotspots refer to one picture object.
    const Hotspot copy = *list.items[0];
    EXPECT_EQ(copy.picture, list.items[0]->picture);

    const std::unique_ptr<HotspotList> clone = list.clone();
    ASSERT_EQ(clone->items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Hotspot& a = *list.items[i];
        const Hotspot& b = *clone->items[i];
        ASSERT_TRUE(b.picture && b.shownImage());
        EXPECT_NE(a.picture, b.picture);
        EXPECT_NE(a.shownImage(), b.shownImage());
        // Different objects must still hold equal pixels, so the clone is a true copy and not a
        // fresh or empty picture.
        EXPECT_TRUE(samePixels(*a.shownImage(), *b.shownImage()));
    }
    const Hotspot& animation = *clone->items[1];
    ASSERT_TRUE(animation.strip);
    EXPECT_NE(animation.strip, list.items[1]->strip);
    ASSERT_EQ(animation.frameImages.size(), list.items[1]->frameImages.size());
    for (std::size_t k = 0; k < animation.frameImages.size(); ++k)
        EXPECT_NE(animation.frameImages[k], list.items[1]->frameImages[k]);

    // Changing the clone's pixels leaves the original alone; removing the original leaves the
    // clone's pictures alive.
    clone->items[0]->picture->loadedImage->rowAs<PixelRgba8>(32)[32] = {1, 2, 3, 4};
    // If the clone shared its picture, the alpha of 4 written through it would be read here.
    EXPECT_NE(list.items[0]->shownImage()->rowAs<PixelRgba8>(32)[32].a, 4);
    list.clear();
    // 64 is the width of one frame, as an animation shows a single frame and not its strip.
    EXPECT_EQ(clone->items[1]->shownImage()->width(), 64);
}

TEST(HotspotPictures, LensFlaresShowTheBuiltInIcon)
{
    // The probe is null because this shape gets its picture without a path.
    auto h = HotspotList::create(0.3, 0.3, 0.1, 0.1, HotspotShape(7), 0, 0, 0, u"", nullptr, nullptr);
    ASSERT_TRUE(h && h->shownImage());
    const PanoImage& icon = *h->shownImage();
    EXPECT_EQ(icon.width(), lensFlareIconSide);
    EXPECT_EQ(icon.height(), lensFlareIconSide);
    EXPECT_EQ(icon.pixelType(), PixelType::Rgba8);
    EXPECT_LT(icon.rowAs<PixelRgba8>(32)[32].a, 10);   // an opaque centre
    EXPECT_EQ(icon.rowAs<PixelRgba8>(0)[0].a, 255);    // a transparent corner
    EXPECT_EQ(h->pictureWidth, lensFlareIconSide);
    // Shapes above 14 get a record without a picture.
    auto none = HotspotList::create(0.3, 0.3, 0.1, 0.1, HotspotShape(15), 0, 0, 0, u"", nullptr, nullptr);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->picture);
}

TEST(HotspotPictures, APictureThatDoesNotLoadIsRefusedWithTheLoadMessage)
{
    test::ErrorMessages messages;
    // Describes a readable picture of 20 x 10 whose pixels then fail to load. A good description
    // is thus not enough: create must also refuse when load returns null.
    const HotspotPictureProbe failing = [](const std::u16string&) {
        HotspotPictureInfo info{true, 20, 10, {}};
        info.load = [] { return std::unique_ptr<PanoImage>(); };
        return info;
    };
    EXPECT_FALSE(HotspotList::create(0.3, 0.3, 0.1, 0.1, HotspotShape::Picture, 0, 0, 0, u"torn.png", nullptr,
                                     failing));
    ASSERT_EQ(messages.critical().size(), 1u);
    EXPECT_EQ(messages.critical()[0], u"Fehler beim Laden als Bild von torn.png !");

    // A loaded picture's own size wins over its description.
    const HotspotPictureProbe loading = [](const std::u16string&) {
        HotspotPictureInfo info{true, 20, 10, {}};
        info.load = [] { return std::make_unique<PanoImage>(7, 5, PixelType::Rgba8); };
        return info;
    };
    // The description says 20 x 10 but the pixels are 7 x 5. Keeping the description would leave a
    // size that does not match the picture shown.
    auto h = HotspotList::create(0.3, 0.3, 0.1, 0.1, HotspotShape::Picture, 0, 0, 0, u"spot.png", nullptr, loading);
    ASSERT_TRUE(h && h->shownImage());
    EXPECT_EQ(h->pictureWidth, 7);
    EXPECT_EQ(h->pictureHeight, 5);
}

} // namespace
} // namespace norv
