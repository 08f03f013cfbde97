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

#include <QImage>

namespace norv {
namespace {

std::string writePicture(const ScratchFolder& dir, const std::string& name, int w, int h)
{
    PanoImage image(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.rowAs<PixelRgba8>(y)[x] = {200, 100, 50, 0};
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
    list.add(std::shared_ptr<ImageEntry>(std::move(entry)), utf8ToWide(picture), 0.5, 0.5, 0.2);
    EXPECT_DOUBLE_EQ(list.items[0].entry->params.yaw, 160.0);
    GraphicOverlayList snapshot(list);
    EXPECT_NE(snapshot.items[0].entry, list.items[0].entry);
    EXPECT_NE(snapshot.items[0].entry->loadedImage.get(), list.items[0].entry->loadedImage.get());

    writeBytes(dir.file("noise.png"), "no picture");
    const std::string wide = writePicture(dir, "wide.jpg", maxGraphicSide + 1, 1);
    for (const std::string& bad : {dir.file("noise.png"), dir.file("missing.png"), wide}) {
        SCOPED_TRACE(bad);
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
    EXPECT_FALSE(probe(utf8ToWide(dir.path)).readable);
    EXPECT_FALSE(probe(u":/no/such/resource.png").readable);
}


TEST(HotspotPictures, ToolkitImagesBecomeEightBitWithTransparency)
{
    QImage argb(3, 2, QImage::Format_ARGB32);
    argb.fill(qRgba(10, 20, 30, 255));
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
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 30; ++x) strip.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), 0, 0};
    Hotspot h;
    h.frameWidth = 10;
    h.frameHeight = 8;
    h.frameCount = 5;
    h.loopDuration = 1.0;
    ASSERT_TRUE(h.cutFrames(strip.width(), strip.height()));
    const auto frames = hotspotFrameImages(strip, h);
    ASSERT_EQ(frames.size(), 5u);
    for (const auto& f : frames) {
        EXPECT_EQ(f->width(), 10);
        EXPECT_EQ(f->height(), 8);
    }
    const PixelRgba8 corner = frames[4]->rowAs<PixelRgba8>(0)[0]; // second row, second column
    EXPECT_EQ(corner.b, 10);
    EXPECT_EQ(corner.g, 8);
}

} // namespace
} // namespace norv
