#include "ui/dialogs/editing/MaskFiles.h"

#include "engine/io/ImageIoRegistry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norv;

namespace {

class MaskFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        static ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
        previous = imageIoRegistry;
        imageIoRegistry = &registry;
        ASSERT_GE(registry.pngIndex, 0);
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override { imageIoRegistry = previous; }
    std::u16string path(const QString& name) const { return QDir(folder.path()).filePath(name).toStdU16String(); }

    QTemporaryDir folder;
    ImageIoRegistry* previous = nullptr;
};

TEST_F(MaskFilesTest, SavedMaskReloadsIdentical)
{
    // 13 columns: the last byte of each row is partly used.
    BitMask mask(13, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            if ((x * 7 + y * 3) % 5 < 2) mask.setBit(x, y);
    const std::u16string file = MaskFiles::withMaskExtension(path("mask"));
    ASSERT_TRUE(MaskFiles::save(mask, file));
    std::unique_ptr<BitMask> back;
    ASSERT_EQ(MaskFiles::load(file, back), MaskFiles::ReadStatus::Read);
    ASSERT_EQ(back->width, 13);
    ASSERT_EQ(back->height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(back->bit(x, y), mask.bit(x, y)) << x << "," << y;
}

TEST_F(MaskFilesTest, PhotoIsReadByItsBrightPixelsAndUnreadableFilesAreReported)
{
    QImage photo(3, 1, QImage::Format_ARGB32);
    photo.setPixel(0, 0, qRgba(127, 127, 127, 255));
    photo.setPixel(1, 0, qRgba(0, 0, 128, 0)); // bright though transparent
    photo.setPixel(2, 0, qRgba(200, 0, 0, 255));
    const QString photoPath = QDir(folder.path()).filePath("photo.png");
    ASSERT_TRUE(photo.save(photoPath));
    std::unique_ptr<BitMask> mask;
    ASSERT_EQ(MaskFiles::load(photoPath.toStdU16String(), mask), MaskFiles::ReadStatus::Read);
    EXPECT_FALSE(mask->bit(0, 0));
    EXPECT_TRUE(mask->bit(2, 0));

    QFile junk(QDir(folder.path()).filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    EXPECT_EQ(MaskFiles::load(junk.fileName().toStdU16String(), mask), MaskFiles::ReadStatus::UnknownFormat);
    EXPECT_EQ(mask, nullptr);
}

TEST(MaskFileNameTest, OnlyANameWithoutExtensionGetsPng)
{
    EXPECT_EQ(MaskFiles::withMaskExtension(u"/a/mask"), u"/a/mask.png");
    EXPECT_EQ(MaskFiles::withMaskExtension(u"/a.b/mask"), u"/a.b/mask.png");
    EXPECT_EQ(MaskFiles::withMaskExtension(u"/a/mask.bmp"), u"/a/mask.bmp");
}

} // namespace
