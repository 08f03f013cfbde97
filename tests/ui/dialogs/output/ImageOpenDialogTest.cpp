/*
 * Checks the image open dialog: the texts it shows about a file, the file types it offers, the
 * files it returns and the width of its list. The first tests call its text and filter functions
 * directly. The later ones run the dialog with a whenOpen callback set up beforehand, which
 * chooses files or measures the list and then closes the dialog. Results travel back in the
 * OpenDialogState, from which collectChosenFiles derives the folder and the sorted paths.
 */
#include "ui/dialogs/output/ImageOpenDialog.h"

#include "engine/image/PixelTypes.h"
#include "tests/ui/dialogs/output/WhenOpen.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// The megapixels are width times height in millions with two decimals: 6000 x 4000 gives 24.00. A
// pixel type without a known depth, such as 0, shows a question mark instead of failing.
TEST(ImageOpenDialog, InformationTexts)
{
    struct Case
    {
        int pixelType;
        const char* depth;
    } cases[] = {{norv::PixelType::Rgba8, "8 Bit/Kanal (integer)"},
                 {norv::PixelType::Rgba16, "16 Bit/Kanal (integer)"},
                 {norv::PixelType::RgbaHalf, "16 Bit/Kanal (float)"},
                 {norv::PixelType::RgbaFloat, "32 Bit/Kanal (float)"},
                 {0, "?"}};
    for (const Case& c : cases)
        EXPECT_EQ(ImageOpenDialog::infoText(6000, 4000, c.pixelType),
                  QString::fromUtf8(" 6000 x 4000 Pixel\n \u224824.00 Megapixel\n (%1)").arg(c.depth))
            << c.pixelType;

    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.xyz"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("no image");
    junk.close();
    // A folder, a file that holds no image and an empty path all give the same placeholder text.
    // Its line breaks stay, so it has as many lines as a text without a file format.
    for (const QString& path : {dir.path(), junk.fileName(), QString()}) {
        const ImageOpenDialog::Info info = ImageOpenDialog::readInfo(path);
        EXPECT_EQ(info.text, " -\n \n \n") << path.toStdString();
        EXPECT_TRUE(info.format.isEmpty());
        EXPECT_FALSE(info.raw);
    }
}

// The formats' names in the registry are its keys; the window names them in German.
TEST(ImageOpenDialog, FormatNamesInGerman)
{
    EXPECT_EQ(shownFormatName("JPEG Image"), "JPEG-Bild");
    EXPECT_EQ(shownFormatName("RAW Camera File"), "RAW-Kameradatei");
    EXPECT_EQ(shownFormatName("Tagged Image File Format (TIFF)"), "TIFF-Bild");
    EXPECT_EQ(shownFormatName("Some Plug-in Format"), "Some Plug-in Format") << "unknown names as they are";
}

// The filter text is split at the bars into pairs of name and patterns. An empty text offers all
// files, semicolons between patterns become the spaces Qt expects, and a name without patterns in
// brackets, such as PNG, gets them added.
TEST(ImageOpenDialog, FileTypesComeInPairs)
{
    OpenDialogState state;
    EXPECT_EQ(state.nameFilters(), QStringList{"Alle Dateien (*.*)"});
    state.filterText = "Alle Dateien (*.*)|*.*|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG|*.png";
    EXPECT_EQ(state.nameFilters(), (QStringList{"Alle Dateien (*.*)", "JPEG (*.jpg *.jpeg)", "PNG (*.png)"}));
    // Three parts leave JPEG without its patterns, and then the whole list is empty, not just the
    // last entry.
    state.filterText = "Alle Dateien (*.*)|*.*|JPEG";
    EXPECT_TRUE(state.nameFilters().isEmpty());
}

// Code unit order puts capitals before small letters: A (0x41), a (0x61), b (0x62). A.jpg and
// a.jpg are two files only on a file system that tells case apart.
TEST(ImageOpenDialog, ChosenFilesInCodeUnitOrderWithTheirFolder)
{
    QTemporaryDir dir;
    for (const char* name : {"b.jpg", "A.jpg", "a.jpg"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Kept to show that choosing files in another folder leaves the working directory of the
    // process alone, against which relative paths are resolved.
    const QString before = QDir::currentPath();
    OpenDialogState state;
    state.folder = dir.path();
    // A value the counter cannot have, so the 1 expected below proves that the callback ran while
    // the dialog was counted as open.
    int countWhileOpen = -1;
    whenOpen<ImageOpenDialog>([&](ImageOpenDialog& dialog) {
        countWhileOpen = openDialogCount;
        EXPECT_FALSE(dialog.rawButton()->isVisible());
        // Several files go in as one string, each name in quotation marks, and in an order that
        // differs from the sorted one expected later.
        dialog.selectFile("\"b.jpg\" \"A.jpg\" \"a.jpg\"");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(runImageOpenDialog(nullptr, state));
    EXPECT_EQ(countWhileOpen, 1);
    EXPECT_EQ(openDialogCount, 0);
    QString folder;
    QStringList paths;
    collectChosenFiles(state, folder, paths);
    EXPECT_EQ(paths, (QStringList{dir.filePath("A.jpg"), dir.filePath("a.jpg"), dir.filePath("b.jpg")}));
    // The folder is returned with a slash at its end, unlike dir.path().
    EXPECT_EQ(folder, dir.path() + "/");
    EXPECT_EQ(QDir::currentPath(), before);

    // Cancelling clears the earlier results.
    whenOpen<ImageOpenDialog>([](ImageOpenDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(runImageOpenDialog(nullptr, state));
    EXPECT_TRUE(state.chosenFiles.isEmpty());
    // Filled beforehand so that the empty folder below shows it was cleared, not merely left
    // untouched.
    folder = "x";
    paths.clear();
    collectChosenFiles(state, folder, paths);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_TRUE(folder.isEmpty());

    // One file.
    state.multipleSelection = false;
    whenOpen<ImageOpenDialog>([](ImageOpenDialog& dialog) {
        dialog.selectFile("b.jpg");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(runImageOpenDialog(nullptr, state));
    EXPECT_EQ(state.chosenFile, dir.filePath("b.jpg"));
}

// At the font of 96 and of 144 dpi the detailed list shows every column's title and a file's
// date whole, the dialog grown for them as far as nine tenths of the screen allow.
TEST(ImageOpenDialog, ColumnsShowTheirEntriesWholeAtTheFontInForce)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("IMG_0042.JPG"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The application font is shared by the whole process. Each round scales this saved font, not
    // the one from the round before, and puts it back at the end so that other tests are not
    // affected.
    const QFont before = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = before;
        font.setPointSizeF(before.pointSizeF() * scale);
        QApplication::setFont(font);
        OpenDialogState state;
        state.folder = dir.path();
        whenOpen<ImageOpenDialog>([&](ImageOpenDialog& dialog) {
            // Lets pending layout and resize events run first; the sizes measured below would
            // otherwise be those from before the columns were fitted.
            QApplication::processEvents();
            auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_TRUE(tree && tree->isVisible());
            const QHeaderView* header = tree->header();
            const QFontMetrics metrics(tree->font());
            const QString date = QLocale().toString(QFileInfo(file).lastModified(), QLocale::ShortFormat);
            // Column 3 is the modification date in Qt's file list. The width has to exceed the
            // bare text, since the cell also needs its margins.
            EXPECT_GT(header->sectionSize(3), metrics.horizontalAdvance(date)) << date.toStdString();
            // Becomes the right edge of the outermost column. The maximum is taken because
            // sections can stand in another order than their indexes.
            int end = 0;
            for (int i = 0; i < header->count(); ++i) {
                EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << "column " << i;
                end = std::max(end, header->sectionPosition(i) + header->sectionSize(i));
            }
            // On a screen with 1920 usable pixels this is 1728. A list that still has to scroll is
            // accepted only if the dialog has already reached that width.
            const int widest = dialog.screen()->availableGeometry().width() * 9 / 10;
            EXPECT_TRUE(end <= tree->viewport()->width() || dialog.width() >= widest)
                << "the columns end at " << end << " in a list " << tree->viewport()->width() << " wide, the dialog "
                << dialog.width() << " of " << widest;
            dialog.reject();
        });
        runImageOpenDialog(nullptr, state);
        QApplication::setFont(before);
    }
}

} // namespace
