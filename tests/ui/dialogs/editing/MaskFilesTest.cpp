/*
 * Checks that masks survive the way through image files, first with direct calls to MaskFiles and
 * then through the user commands in MaskFileCommands. Both fixtures work in a temporary folder and
 * replace global state for the length of a test: the base one the image registry, the derived one
 * also the file chooser and the remembered mask folder. The command tests put the path to be
 * chosen into nextChoice, run a command and then look at the image, the recorded chooser calls and
 * the message box. In the image buffers a mask is the alpha channel, full for masked and 0 for
 * unmasked.
 */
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
        // Static, so the registry is built once and shared by all tests of the fixture. It
        // outlives each of them, and TearDown only has to put the old pointer back.
        static ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
        // Saved ahead of the assertions: googletest runs TearDown even after a fatal failure in
        // SetUp, and it must find the right pointer to restore.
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
    // The pattern shifts from row to row, so mirrored, swapped or displaced rows would show. In
    // row 0, x = 0 gives 0 and is set, x = 1 gives 7 % 5 = 2 and is not, x = 3 gives 21 % 5 = 1
    // and is set.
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
    // One strong channel is enough. Red 200 alone averages only about 67, less than the grey 127
    // that stays unmasked, so a plain average would get this pair the wrong way round.
    EXPECT_TRUE(mask->bit(2, 0));

    QFile junk(QDir(folder.path()).filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    EXPECT_EQ(MaskFiles::load(junk.fileName().toStdU16String(), mask), MaskFiles::ReadStatus::UnknownFormat);
    // A failed load also empties the caller's pointer; the mask read from the photo does not stay
    // behind in it.
    EXPECT_EQ(mask, nullptr);
}

// Only a dot in the last path part counts as an extension, so the one in the folder "/a.b" does
// not prevent ".png". An extension that is already there is kept, even a different one.
TEST(MaskFileNameTest, OnlyANameWithoutExtensionGetsPng)
{
    EXPECT_EQ(MaskFiles::withMaskExtension(u"/a/mask"), u"/a/mask.png");
    EXPECT_EQ(MaskFiles::withMaskExtension(u"/a.b/mask"), u"/a.b/mask.png");
    EXPECT_EQ(MaskFiles::withMaskExtension(u"/a/mask.bmp"), u"/a/mask.bmp");
}

} // namespace

#include "ui/dialogs/editing/MaskFileCommands.h"
#include "ui/dialogs/editing/MaskOperations.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "tests/ui/ModalAnswer.h"

namespace {

class MaskFileCommandsTest : public MaskFilesTest
{
protected:
    void SetUp() override
    {
        MaskFilesTest::SetUp();
        savedFolder = programSettings.recentFiles.maskSaveDir;
        programSettings.recentFiles.maskSaveDir = folder.path().toStdU16String();
        // Stands in for the file dialog: notes the caption and start folder and returns nextChoice
        // at once. It captures this, so TearDown has to remove it before the fixture is destroyed.
        MaskFileCommands::setFileChooser([this](QWidget*, const QString& caption, const QString& start,
                                                const QString&, bool) {
            captions << caption;
            startFolders << start;
            return nextChoice;
        });
    }
    void TearDown() override
    {
        MaskFileCommands::setFileChooser({});
        programSettings.recentFiles.maskSaveDir = savedFolder;
        MaskFilesTest::TearDown();
    }

    std::u16string savedFolder;
    // The path the replaced chooser returns; an empty string acts as a cancelled dialog.
    QString nextChoice;
    QStringList captions, startFolders;
};

TEST_F(MaskFileCommandsTest, SaveThenLoadCarriesTheMaskBetweenImagesAndRemembersTheFolder)
{
    tbaseImageData image(6, 4, PixelType::Rgba8);
    MaskOperations::clear(image);
    {
        // The block ends this answer's life before the later commands run, so it covers just the
        // notice about the missing mask.
        ModalAnswer notice = ModalAnswer::clicking(QMessageBox::Ok);
        MaskFileCommands::save(nullptr, nullptr, image);
        EXPECT_EQ(notice.text, "Das Bild enthält keine Maske zum Speichern.");
        EXPECT_TRUE(captions.isEmpty()); // no file dialog without a mask
    }
    // Masks the pixels (0,0) to (3,3). The image is wider than high, so columns 4 and 5 stay
    // unmasked.
    for (int y = 0; y < 4; ++y) image.rowAs<PixelRgba8>(y)[y].a = 255;
    QDir(folder.path()).mkdir("sub");
    // Chosen without an extension and in a subfolder, so that one save shows both the added ".png"
    // and the change of the remembered folder.
    nextChoice = QDir(folder.path()).filePath("sub/diagonal");
    MaskFileCommands::save(nullptr, nullptr, image);
    ASSERT_TRUE(QFile::exists(nextChoice + ".png"));
    EXPECT_EQ(QString::fromStdU16String(programSettings.recentFiles.maskSaveDir), QDir(folder.path()).filePath("sub"));

    // Loaded onto an image twice the size: each mask pixel covers two by two.
    tbaseImageData other(12, 8, PixelType::Rgba16);
    // Starts out fully masked, so the zeros expected off the diagonal prove that loading replaces
    // the old mask and does not add to it.
    MaskOperations::fill(other);
    nextChoice += ".png";
    ASSERT_TRUE(MaskFileCommands::load(nullptr, other));
    EXPECT_EQ(captions.last(), "Maske laden");
    EXPECT_EQ(startFolders.last(), QDir(folder.path()).filePath("sub"));
    // Halving both coordinates gives the pixel in the saved mask: (5,4) comes from (2,2) and is
    // masked, (6,4) comes from (3,2) and is not. Full alpha is 65535 here because this image has
    // 16 bits per channel.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(other.rowAs<PixelRgba16>(y)[x].a, x / 2 == y / 2 ? 65535 : 0) << x << "," << y;

    // Cancelling the dialog changes nothing.
    nextChoice.clear();
    // The empty choice must return false and leave the mask loaded before.
    EXPECT_FALSE(MaskFileCommands::load(nullptr, other));
    EXPECT_EQ(other.rowAs<PixelRgba16>(0)[0].a, 65535);
}

// A file that does not read leaves the mask and the image as they were and says why: one no
// reader knows, a mask file cut short, a file that is gone.
TEST_F(MaskFileCommandsTest, AFileThatDoesNotReadLeavesTheMaskAndSaysWhy)
{
    const QDir dir(folder.path());
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    // A real mask file of some size, cut in half.
    tbaseImageData source(300, 200, PixelType::Rgba8);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) source.rowAs<PixelRgba8>(y)[x].a = (x * 7 + y * 13) % 3 ? 255 : 0;
    nextChoice = dir.filePath("whole");
    MaskFileCommands::save(nullptr, nullptr, source);
    QFile whole(dir.filePath("whole.png"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();
    QFile cut(dir.filePath("cut.png"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    struct Case
    {
        QString file, text;
    };
    const Case cases[] = {
        {junk.fileName(), "Unbekanntes oder ungeeignetes Bildformat für Maske in Datei " + junk.fileName() + " !"},
        // The reader already refuses the cut file's header pass.
        {cut.fileName(), "Unbekanntes oder ungeeignetes Bildformat für Maske in Datei " + cut.fileName() + " !"},
        {dir.filePath("gone.png"),
         "Unbekanntes oder ungeeignetes Bildformat für Maske in Datei " + dir.filePath("gone.png") + " !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A fresh image for each file, masked except for its centre. A mask that was cleared,
        // filled or inverted by the failed load would differ from this in at least one pixel.
        tbaseImageData image(3, 3, PixelType::Rgba8);
        MaskOperations::fill(image);
        image.rowAs<PixelRgba8>(1)[1].a = 0;
        nextChoice = c.file;
        ModalAnswer error = ModalAnswer::clicking(QMessageBox::Ok);
        EXPECT_FALSE(MaskFileCommands::load(nullptr, image)) << "the image is not changed";
        EXPECT_EQ(error.title, "Fehler");
        EXPECT_EQ(error.text, c.text);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(image.rowAs<PixelRgba8>(y)[x].a, x == 1 && y == 1 ? 0 : 255) << x << "," << y;
    }
}

} // namespace
