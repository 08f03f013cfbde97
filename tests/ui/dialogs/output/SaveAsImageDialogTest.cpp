/*
 * Checks the save-as-image dialog from the building of file names up to the files that its choices
 * lead to. Static helpers are tested on their own. The other tests use a fixture that shares one
 * plug-in registry, and its prepare function brings the dialog into the state its callers would.
 * The dialog itself only yields settings, so the last test passes them to
 * norv::saveImageWithPlugin and lets the command-line tools identify and exiftool read the files
 * back. The registry pointer, the export settings and the file chooser hook are global, and
 * TearDown puts them back.
 */
#include "ui/dialogs/output/SaveAsImageDialog.h"

#include "../../ModalAnswer.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSaving.h"
#include "ui/widgets/AccordionButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <QFileInfo>
#include <QDialog>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Runs a shell command and returns what it prints. If the command cannot be started or prints
// nothing the result is empty, so the caller's comparison fails instead of the test crashing.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A combo box has no call for the state of a single row, so this asks the item model behind it.
// The row must exist. Any other kind of model counts as disabled.
bool rowEnabled(QComboBox* box, int row)
{
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    return model && model->item(row)->isEnabled();
}

// The plug-ins are loaded once for the whole suite, while each test gets its own temporary folder,
// which is removed with the fixture.
class SaveAsImageDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registry = new norv::ImageIoRegistry(NORV_PROGRAM_DIR "/io/");
    }
    static void TearDownTestSuite()
    {
        delete registry;
        registry = nullptr;
    }

    void SetUp() override
    {
        // Saved before the skip below, because googletest runs TearDown after a skipped SetUp as
        // well, and the pointer is put back there.
        previous = norv::imageIoRegistry;
        norv::imageIoRegistry = registry;
        if (registry->tiffIndex < 0 || registry->jpegIndex < 0) GTEST_SKIP() << "the image plug-ins are not built";
        savedExport = norv::programSettings.exportFormats;
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        norv::imageIoRegistry = previous;
        norv::programSettings.exportFormats = savedExport;
        // Some tests install lambdas that refer to their own local variables. Left in place, such
        // a hook would reach into a finished test at the next click.
        SaveAsImageDialog::chooseSavePath = saved;
    }

    // The callers' preparation order, then a show.
    void prepare(SaveAsImageDialog& dialog, const QString& name, int width, int height, int pixelType, int ldrFormat,
                 int hdrFormat, const norv::EntryMetadata* metadata = nullptr)
    {
        dialog.setFileNames(name, folder.path());
        // Must come before selectFormats, since the size of the picture decides which formats are
        // on offer and which one takes the place of a format that is not.
        dialog.prepareForImage(width, height, pixelType, metadata);
        dialog.sourcePixelType = pixelType;
        dialog.selectFormats(ldrFormat, hdrFormat);
        dialog.selectColourSpaces(11, 0);
        dialog.show();
        // Lets the show and the layout finish, so that visibility, focus and clicks work in the
        // tests.
        QApplication::processEvents();
    }

    QString file(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }

    static norv::ImageIoRegistry* registry;
    norv::ImageIoRegistry* previous = nullptr;
    decltype(norv::programSettings.exportFormats) savedExport;
    // Initialised when the fixture is built, before a test body can replace the hook.
    decltype(SaveAsImageDialog::chooseSavePath) saved = SaveAsImageDialog::chooseSavePath;
    QTemporaryDir folder;
};

norv::ImageIoRegistry* SaveAsImageDialogTest::registry = nullptr;

TEST(SaveAsImageNames, BaseUpToTheFirstDotWithoutLdrAndHdr)
{
    // The base ends at the first dot of the file name, and dots in folders do not count, as
    // "/o.d/" shows. A single ending is removed, so "x_ldr_ldr" becomes "x_ldr". The HDR name
    // drops "_ldr" but keeps "_hdr", which is why "pano_hdr" turns into "pano_hdr_hdr". A leading
    // "./" disappears.
    struct Case
    {
        const char* in;
        const char* clean;
        const char* hdr;
    } cases[] = {
        {"/out/pano_ldr.tif", "/out/pano.tif", "/out/pano_hdr.tif"},
        {"/out/pano_hdr.tif", "/out/pano.tif", "/out/pano_hdr_hdr.tif"},
        {"/out/a.b.tif", "/out/a.tif", "/out/a_hdr.tif"},
        {"pano", "pano", "pano_hdr"},
        {"./pano.jpg", "pano.jpg", "pano_hdr.jpg"},
        {"/o.d/x_ldr_ldr.png", "/o.d/x_ldr.png", "/o.d/x_ldr_hdr.png"},
        // A name that would keep no base keeps its name.
        {"/out/.tif", "/out/.tif", "/out/.tif_hdr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaveAsImageDialog::cleanOutputName(c.in), QString::fromUtf8(c.clean)) << c.in;
        EXPECT_EQ(SaveAsImageDialog::hdrOutputName(c.in), QString::fromUtf8(c.hdr)) << c.in;
    }
    // The first pattern in the brackets counts, without its star. A text without brackets gives an
    // empty suffix.
    EXPECT_EQ(SaveAsImageDialog::extensionOfTypeText("TIFF (*.tif)"), ".tif");
    EXPECT_EQ(SaveAsImageDialog::extensionOfTypeText("JPEG (*.jpg;*.jpeg)"), ".jpg");
    EXPECT_EQ(SaveAsImageDialog::extensionOfTypeText("Alle"), "");
}

TEST(SaveAsImageNames, ColourSpaceCodesRoundTripThroughTheRows)
{
    // Image codes 0..10 and 11 come back; HDR codes the list lacks read back as Linear sRGB.
    for (int code = 0; code <= 11; ++code)
        EXPECT_EQ(SaveAsImageDialog::ldrCodeOfRow(SaveAsImageDialog::ldrRowOfCode(code)), code) << code;
    // Code 11 is the first row of the list, so rows and codes are not interchangeable.
    EXPECT_EQ(SaveAsImageDialog::ldrRowOfCode(11), 0);
    // Codes 3, 4 and 8 have no row in the HDR list and come back as 0, while the others return
    // unchanged.
    const int hdrIn[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const int hdrOut[] = {0, 1, 2, 0, 0, 5, 6, 7, 0, 9, 10};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(SaveAsImageDialog::hdrCodeOfRow(SaveAsImageDialog::hdrRowOfCode(hdrIn[i])), hdrOut[i]) << hdrIn[i];
}

TEST_F(SaveAsImageDialogTest, NamesFollowTheFolderTheTypeAndTheHdrSection)
{
    SaveAsImageDialog dialog;
    prepare(dialog, "pano_ldr.tif", 100, 50, norv::PixelType::Rgba8, registry->tiffIndex, registry->tiffIndex);
    EXPECT_EQ(dialog.ldrImgFileName->text(), file("pano.tif"));
    EXPECT_EQ(dialog.hdrImgFileName->text(), file("pano_hdr.tif"));
    EXPECT_FALSE(dialog.hdrAccordion->isOpen());
    // Another type changes the suffix.
    dialog.ldrFileTypeBox->setCurrentIndex(dialog.ldrFileTypeBox->findData(registry->jpegIndex));
    EXPECT_EQ(dialog.ldrImgFileName->text(), file("pano.jpg"));
    // A given path ignores the folder.
    dialog.hide();
    // The new name takes effect at the next show, where the suffix is replaced by that of the
    // chosen type. JPEG is still selected, so "x.tif" appears as "x.jpg".
    dialog.setFileNames("/elsewhere/x.tif", folder.path());
    dialog.show();
    EXPECT_EQ(dialog.ldrImgFileName->text(), "/elsewhere/x.jpg");
    // Opening the HDR section derives its name from the image's.
    dialog.hdrAccordion->click();
    EXPECT_TRUE(dialog.hdrAccordion->isOpen());
    EXPECT_EQ(dialog.hdrImgFileName->text(), "/elsewhere/x_hdr.tif");
    dialog.hide();
    dialog.show();
    EXPECT_FALSE(dialog.hdrAccordion->isOpen()) << "every show starts with the HDR section closed";
}

// The file names are chosen through the file chooser (a click on a name field opens it, here
// cancelled): the field takes no caret, and what is typed then does not land in it.
TEST_F(SaveAsImageDialogTest, TheNameFieldsTakeNoCaret)
{
    int chosen = 0;
    // An empty path is what a cancelled chooser returns, and the field must then keep its name.
    SaveAsImageDialog::chooseSavePath = [&](QWidget*, const QString&, const QString&, const QString&, QString*) {
        ++chosen;
        return QString();
    };
    SaveAsImageDialog dialog;
    prepare(dialog, "pano_ldr.tif", 100, 50, norv::PixelType::Rgba8, registry->tiffIndex, registry->tiffIndex);
    // The HDR field can be clicked only while its section is open.
    dialog.hdrAccordion->click();
    for (QLineEdit* field : {dialog.ldrImgFileName, dialog.hdrImgFileName}) {
        const QString name = field->text();
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_FALSE(field->hasFocus()) << field->objectName().toStdString();
        // Keys go to whichever widget has the focus, as real typing would. A field that had taken
        // the caret would receive the x and fail the next check.
        QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, QStringLiteral("x"));
        EXPECT_EQ(field->text(), name);
    }
    EXPECT_EQ(chosen, 2) << "a click on a name field opens the chooser";
}

// Finished by the keyboard alone: the file chosen through the button beside the name, then Return
// saves instead of opening the chooser again; "Speichern" has a letter of its own to reach it by.
TEST_F(SaveAsImageDialogTest, FinishedByTheKeyboardAlone)
{
    int chosen = 0;
    // Returns the proposed path, as if the user had accepted it unchanged.
    SaveAsImageDialog::chooseSavePath = [&](QWidget*, const QString&, const QString& start, const QString&, QString*) {
        ++chosen;
        return start;
    };
    SaveAsImageDialog dialog;
    prepare(dialog, "pano_ldr.tif", 100, 50, norv::PixelType::Rgba8, registry->tiffIndex, registry->tiffIndex);
    // Focus and key handling need an active window, and activation arrives some time after the
    // request.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QPushButton* save = dialog.buttonBox->button(QDialogButtonBox::Save);
    EXPECT_EQ(save->text().remove(QLatin1Char('&')), QStringLiteral("Speichern"));
    const QKeySequence mnemonic = QKeySequence::mnemonic(save->text());
    EXPECT_FALSE(mnemonic.isEmpty()) << "no underlined letter";
    // Two visible buttons with the same letter would make the shortcut ambiguous. Hidden ones are
    // passed over, since they do not compete for it.
    for (const QAbstractButton* other : dialog.findChildren<QAbstractButton*>()) {
        if (other == save || !other->isVisible()) continue;
        EXPECT_NE(QKeySequence::mnemonic(other->text()), mnemonic) << other->objectName().toStdString();
    }
    dialog.ldrImgDlgButton->setFocus();
    // Space presses the focused button. Return presses it only if it is an auto-default button,
    // and otherwise goes to the dialog's default button, which is the behaviour wanted here.
    QTest::keyClick(dialog.ldrImgDlgButton, Qt::Key_Space);
    ASSERT_EQ(chosen, 1);
    QTest::keyClick(dialog.ldrImgDlgButton, Qt::Key_Return);
    EXPECT_EQ(chosen, 1) << "Return opened the chooser again";
    // The folder is empty, so no question about replacing a file comes in between.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SaveAsImageDialogTest, DroppedFormatsFallBackAndCapabilitiesSetTheRows)
{
    SaveAsImageDialog dialog;
    // Wider than 65500: JPEG, PNG and PSD cannot hold it.
    prepare(dialog, "wide", 70000, 100, norv::PixelType::Rgba8, registry->jpegIndex, registry->tiffIndex);
    EXPECT_EQ(dialog.ldrFileTypeBox->currentData().toInt(), registry->tiffIndex);
    dialog.hide();
    // Over 4 GB: only BigTIFF, PSB and JPEG remain.
    prepare(dialog, "huge", 60000, 30000, norv::PixelType::Rgba8, registry->pngIndex, registry->tiffIndex);
    EXPECT_EQ(dialog.ldrFileTypeBox->currentData().toInt(), registry->bigTiffIndex);
    EXPECT_EQ(dialog.hdrFileTypeBox->currentData().toInt(), registry->bigTiffIndex);
    // Photoshop falls back to its own large variant, PSB, where PNG and TIFF went to BigTIFF.
    dialog.selectFormats(registry->photoshopIndex, -1);
    EXPECT_EQ(dialog.ldrFileTypeBox->currentData().toInt(), registry->psbIndex);
    dialog.hide();

    // LdrOutputDepth 0: the depth of the source; a format without 16 bits falls back to 8.
    norv::programSettings.exportFormats.ldrOutputDepth = 0;
    prepare(dialog, "deep", 100, 50, norv::PixelType::Rgba16, registry->tiffIndex, registry->tiffIndex);
    // Row 0 is 8 bits and row 1 is 16 bits, so a 16-bit source selects row 1.
    EXPECT_EQ(dialog.ldrColorDepthBox->currentIndex(), 1);
    EXPECT_EQ(dialog.hdrColorDepthBox->currentIndex(), 1) << "HDR TIFF is always 32-bit float";
    EXPECT_FALSE(rowEnabled(dialog.hdrColorDepthBox, 0));
    // Changing the type has to correct the depth at once, otherwise a depth the format cannot
    // write would stay selected.
    dialog.ldrFileTypeBox->setCurrentIndex(dialog.ldrFileTypeBox->findData(registry->jpegIndex));
    EXPECT_EQ(dialog.ldrColorDepthBox->currentIndex(), 0);
    EXPECT_FALSE(rowEnabled(dialog.ldrColorDepthBox, 1));
    EXPECT_TRUE(dialog.ldrColorspaceBox->isVisible());
    // A change from JPEG to BMP takes the colour space box away altogether, where an unavailable
    // depth is only disabled.
    dialog.ldrFileTypeBox->setCurrentIndex(dialog.ldrFileTypeBox->findData(registry->bmpIndex));
    EXPECT_FALSE(dialog.ldrColorspaceBox->isVisible());
    dialog.hide();
    prepare(dialog, "flat", 100, 50, norv::PixelType::Rgba8, registry->tiffIndex, registry->tiffIndex);
    EXPECT_EQ(dialog.ldrColorDepthBox->currentIndex(), 0);
    // Colour spaces: 11 keeps, HDR 3 is not offered and reads back as 0.
    dialog.selectColourSpaces(11, 3);
    EXPECT_EQ(dialog.readSettings().ldrColourSpace, 11);
    EXPECT_EQ(dialog.readSettings().hdrColourSpace, 0);
}

// "Komprimierung..." sets the quality of the JPEG files written from then on.
TEST_F(SaveAsImageDialogTest, JpegQualityIsChosenInTheFormatsOptions)
{
    // A noisy picture, whose file size follows the quality closely.
    norv::tbaseImageData picture(96, 64, norv::PixelType::Rgba8);
    // A fixed seed, so the picture and with it the file sizes are the same in each run.
    std::uint32_t seed = 7;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() * 4; ++x) {
            // The unsigned arithmetic wraps at 32 bits by definition. The top byte is taken
            // because the low bits of such a generator repeat after a short period.
            seed = seed * 1664525u + 1013904223u;
            picture.rowPointer(y)[x] = std::uint8_t(x % 4 == 3 ? 255 : seed >> 24);
        }
    // Sets the quality through the options dialog, writes the picture and returns the size of the
    // file.
    const auto writtenWith = [&](int quality) {
        SaveAsImageDialog dialog;
        prepare(dialog, "pano", 96, 64, norv::PixelType::Rgba8, registry->jpegIndex, registry->tiffIndex);
        EXPECT_TRUE(dialog.ldrCompressionButton->isEnabled());
        int shown = 0;
        // The click below blocks while the options dialog is open, so the answer is queued
        // beforehand and runs in that dialog's event loop. If no dialog opens, shown stays 0 and
        // the check after the click fails.
        QTimer::singleShot(0, [&] {
            auto* options = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!options) return;
            ++shown;
            EXPECT_EQ(options->objectName(), "JpegOptionsDialog");
            options->findChild<QSpinBox*>("qualityBox")->setValue(quality);
            options->accept();
        });
        dialog.ldrCompressionButton->click();
        EXPECT_EQ(shown, 1);
        const QString path = file(QStringLiteral("q%1.jpg").arg(quality));
        // No quality is passed here. A difference in size can therefore come only from the value
        // set in the options dialog, which must outlast both dialogs.
        EXPECT_TRUE(norv::saveImageWithPlugin(picture, nullptr, -1, path.toStdU16String(), registry->jpegIndex,
                                              nullptr, 0, 0, nullptr, nullptr));
        return QFileInfo(path).size();
    };
    const qint64 low = writtenWith(20), high = writtenWith(95);
    EXPECT_GT(low, 0);
    // Asks for more than twice the size, so that chance differences of a few bytes cannot pass as
    // an effect of the quality.
    EXPECT_LT(low * 2, high);
    writtenWith(90); // the program's default again for the tests after this one
}

TEST_F(SaveAsImageDialogTest, ExifAndResolutionFollowTheSourceAndTheFormats)
{
    norv::programSettings.exportFormats.keepExif = true;
    norv::EntryMetadata metadata;
    // The fraction is cut off and not rounded: 72.9 shows as 72.
    metadata.resolution = 72.9;
    SaveAsImageDialog dialog;
    prepare(dialog, "pano", 100, 50, norv::PixelType::Rgba8, registry->jpegIndex, registry->tiffIndex, &metadata);
    EXPECT_FALSE(dialog.keepExifBox->isEnabled()) << "no EXIF record";
    EXPECT_FALSE(dialog.keepExifBox->isChecked());
    EXPECT_EQ(dialog.resolutionBox->value(), 72);
    dialog.hide();
    // A record with a single tag is enough to make the box available. Whether it is then checked
    // follows the keepExif setting.
    metadata.exif = std::make_shared<norv::ExifInfo>();
    const std::int32_t values[6] = {};
    metadata.exif->setTag(271, "Make", "Maker", values);
    prepare(dialog, "pano", 100, 50, norv::PixelType::Rgba8, registry->jpegIndex, registry->tiffIndex, &metadata);
    EXPECT_TRUE(dialog.keepExifBox->isEnabled());
    EXPECT_TRUE(dialog.keepExifBox->isChecked());
    dialog.hide();
    // The source still has its record, so the cleared box below comes from the setting alone.
    norv::programSettings.exportFormats.keepExif = false;
    prepare(dialog, "pano", 100, 50, norv::PixelType::Rgba8, registry->jpegIndex, registry->tiffIndex, &metadata);
    EXPECT_FALSE(dialog.keepExifBox->isChecked());
}

TEST_F(SaveAsImageDialogTest, SaveAsksBeforeReplacingUnlessTheChooserDid)
{
    // An empty file is enough, because the question depends on its existence and not on its
    // content.
    QFile existing(file("pano.jpg"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    SaveAsImageDialog dialog;
    prepare(dialog, "pano", 100, 50, norv::PixelType::Rgba8, registry->jpegIndex, registry->tiffIndex);
    QPushButton* save = dialog.buttonBox->button(QDialogButtonBox::Save);
    {
        // Set up before the click, which does not return until the question is answered. The block
        // ends its life before the part where no question may appear.
        auto no = ModalAnswer::clicking(QMessageBox::No);
        save->click();
        EXPECT_EQ(no.count, 1);
        EXPECT_EQ(no.title, "Speichern als Bild bestätigen");
        EXPECT_EQ(no.text, "pano.jpg ist bereits vorhanden.\nMöchten Sie sie ersetzen?");
        EXPECT_EQ(no.defaultButton, QMessageBox::Yes);
    }
    EXPECT_TRUE(dialog.isVisible()) << "No keeps the dialog open";
    // The chooser asked already: Save asks no more.
    int asked = 0;
    SaveAsImageDialog::chooseSavePath = [&](QWidget*, const QString& title, const QString& start,
                                            const QString& filters, QString* selected) {
        ++asked;
        EXPECT_EQ(title, "Als Bild speichern unter...");
        // The chooser starts from the path in the field, and the preselected filter must be one of
        // those offered.
        EXPECT_EQ(start, file("pano.jpg"));
        EXPECT_TRUE(filters.contains(*selected));
        return file("pano.jpg");
    };
    dialog.ldrImgDlgButton->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dialog.ldrOverwriteConfirmed);
    // Nothing stands ready to answer a question here, so the dialog has to accept without asking.
    save->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

// The choices as a table: format x depth x HDR -> the files written, as other programs read them.
TEST_F(SaveAsImageDialogTest, ChoicesWriteTheFilesTheyName)
{
    struct Case
    {
        const char* name;
        // A pointer to a member, since the index of a format is known only once the registry has
        // loaded its plug-ins. It is resolved in the loop.
        int norv::ImageIoRegistry::*format;
        int depthRow;
        bool hdr;
        const char* ldrIdentify; // identify "%m %z %x"
        const char* hdrIdentify;
    } cases[] = {
        {"j8", &norv::ImageIoRegistry::jpegIndex, 0, false, "JPEG 8 150", nullptr},
        {"t8", &norv::ImageIoRegistry::tiffIndex, 0, false, "TIFF 8 150", nullptr},
        {"t16", &norv::ImageIoRegistry::tiffIndex, 1, false, "TIFF 16 150", nullptr},
        {"p16", &norv::ImageIoRegistry::pngIndex, 1, true, "PNG 16 ", "TIFF 32 150"},
        {"j8h", &norv::ImageIoRegistry::jpegIndex, 0, true, "JPEG 8 150", "TIFF 32 150"},
        {"s16", &norv::ImageIoRegistry::photoshopIndex, 1, false, "PSD 16 150", nullptr},
    };
    // A 16-bit source, so that the files with 16 bits are written without widening the data.
    auto image = std::make_unique<norv::PanoImage>(24, 16, norv::PixelType::Rgba16);
    for (int y = 0; y < 16; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(image->rowPointer(y));
        for (int x = 0; x < 24; ++x) {
            // The largest values are 23 * 2000 = 46000 and 15 * 3000 = 45000, both within 16 bits.
            row[4 * x] = std::uint16_t(x * 2000);
            row[4 * x + 1] = std::uint16_t(y * 3000);
            row[4 * x + 2] = 30000;
            row[4 * x + 3] = 0;
        }
    }
    norv::ColourContext colour;
    SaveAsImageDialog dialog;
    for (const Case& c : cases) {
        const int format = registry->*c.format;
        // Formats whose plug-in is absent are left out and do not count as failures.
        if (format < 0) continue;
        prepare(dialog, c.name, 24, 16, norv::PixelType::Rgba16, format, registry->tiffIndex);
        dialog.ldrColorDepthBox->setCurrentIndex(c.depthRow);
        dialog.resolutionBox->setValue(150);
        // Each show closes the HDR section again, so one click opens it whatever the case before
        // did.
        if (c.hdr) dialog.hdrAccordion->click();
        dialog.buttonBox->button(QDialogButtonBox::Save)->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted) << c.name;
        const SaveAsImageSettings s = dialog.readSettings();
        // A closed HDR section yields an empty path, which tells the caller that no second file is
        // wanted.
        EXPECT_EQ(s.hdrPath.isEmpty(), !c.hdr) << c.name;
        const auto write = [&](const QString& path, int fmt, int type, int code) {
            // Row code 11 is no code for the writer and is replaced by the document's own profile.
            // Other codes pass unchanged.
            return norv::saveImageWithPlugin(*image, nullptr, s.resolution, path.toStdU16String(), fmt, nullptr, type,
                                             code == 11 ? norv::documentProfileCode : code, &colour, nullptr);
        };
        ASSERT_TRUE(write(s.ldrPath, s.ldrFormat, s.ldrPixelType, s.ldrColourSpace)) << c.name;
        // "[0]" limits the output to the first picture of a file that holds several, as a PSD can.
        // Adding 0.5 before int rounds the resolution, which may come back slightly off 150.
        std::string shown = run("identify -units PixelsPerInch -format '%m %z %[fx:int(resolution.x+0.5)]' '" +
                                s.ldrPath.toStdString() + "[0]' 2>/dev/null");
        // PNG keeps its resolution in pixels per metre: compare the rest.
        if (format == registry->pngIndex) shown = shown.substr(0, shown.rfind(' ') + 1);
        EXPECT_EQ(shown, c.ldrIdentify) << c.name;
        if (c.hdr) {
            EXPECT_EQ(s.hdrPixelType, norv::PixelType::RgbaFloat);
            ASSERT_TRUE(write(s.hdrPath, s.hdrFormat, s.hdrPixelType, s.hdrColourSpace)) << c.name;
            EXPECT_EQ(run("identify -units PixelsPerInch -format '%m %z %[fx:int(resolution.x+0.5)]' '" +
                          s.hdrPath.toStdString() + "' 2>/dev/null"),
                      c.hdrIdentify)
                << c.name;
            // A depth of 32 bits could also mean whole numbers, so the sample format is asked for
            // as well, with one entry for each of the four channels.
            EXPECT_EQ(run("exiftool -s3 -SampleFormat '" + s.hdrPath.toStdString() + "'"), "Float; Float; Float; Float\n") << c.name;
        }
        // The next prepare must start from a hidden dialog, because names and the HDR section are
        // set up on a show.
        dialog.hide();
    }
}

} // namespace
