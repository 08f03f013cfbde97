/*
 * Runs the poster print dialog on a generated image and lets it print to a PDF file in a temporary
 * folder. The fixture builds the image and the dialog, switches the dialog's printer to PDF and
 * tells the dialog about the change. The tests then work its widgets and actions, found by object
 * name, and read the result from the labels, the layout or the file written. Message boxes block
 * the triggering call, so a ModalAnswer has to exist before the action that raises one.
 */
#include "ui/dialogs/output/PrintPosterDialog.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/view/PanoDocument.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/ShownToolBar.h"

#include <QAction>
#include <QToolButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

using norv::QMRenderer::StreamImage;

namespace {

// Holds the folder and the image that the dialogs work with. Each test keeps its dialog in a local
// variable, which is destroyed before these members are.
class PrintPosterDialogTest : public testing::Test
{
protected:
    // The image system is set up once for the suite, ahead of the first StreamImage that open()
    // creates.
    static void SetUpTestSuite() { StreamImage::initImageSystem(StreamImage::defaultSwapFolder()); }

    // A wide grey image opened two sheets across, printing to a PDF file at 72 dpi.
    std::unique_ptr<PrintPosterDialog> open(int width, int height, int columns)
    {
        // Replaces the image of an earlier call. A dialog opened before was given a reference to
        // that one, so it has to be gone by now.
        image = std::make_unique<StreamImage>(width, height, norv::PixelType::Rgba8, true,
                                              StreamImage::FillOpaqueWhite);
        // Set before the dialog is built, which keeps the tests away from the user's own settings.
        // The path is the same on each call within a test, so a second dialog finds what the first
        // one saved.
        PrintPosterDialog::settingsPath = dir.filePath("settings.ini");
        auto dialog = std::make_unique<PrintPosterDialog>(nullptr, *image, nullptr, columns);
        dialog->printer().setOutputFormat(QPrinter::PdfFormat);
        dialog->printer().setOutputFileName(dir.filePath("poster.pdf"));
        dialog->printer().setPageSize(QPageSize(QPageSize::A4));
        dialog->printer().setResolution(72);
        // The setters above change the printer without the dialog noticing; this call makes it
        // work out its layout for the new page and resolution.
        dialog->printerChanged();
        dialog->show();
        return dialog;
    }

    QString label(PrintPosterDialog& dialog, const char* name)
    {
        return dialog.findChild<QLabel*>(name)->text();
    }

    QTemporaryDir dir;
    std::unique_ptr<StreamImage> image;
};

TEST_F(PrintPosterDialogTest, SheetsAreSelectedAndKeptWhileTheGridStays)
{
    auto dialog = open(4000, 1000, 2);
    EXPECT_EQ(label(*dialog, "pagesLabel"), "Seitenzahl: 2 x 1 Seiten");
    ASSERT_EQ(dialog->pageBoxes().size(), 2u);
    EXPECT_EQ(label(*dialog, "selectedLabel"), "2 Seite(n) ausgewählt");

    dialog->pageBoxes()[0]->setChecked(false);
    EXPECT_EQ(label(*dialog, "selectedLabel"), "1 Seite(n) ausgewählt");
    // A little smaller: still two sheets, the selection stays.
    dialog->findChild<QPushButton*>("smaller10Button")->click();
    EXPECT_EQ(dialog->layout().columns, 2);
    EXPECT_EQ(dialog->selectedPageCount(), 1);
    // Much larger: a new grid selects every sheet again.
    auto* width = dialog->findChild<QDoubleSpinBox*>("widthEdit");
    // Twice 1.8 is 3.6 sheets, so the grid grows to four columns. The sheet boxes are made for the
    // new grid, and the one unchecked before is not carried over.
    width->setValue(width->value() * 2);
    EXPECT_EQ(dialog->layout().columns, 4);
    EXPECT_EQ(dialog->selectedPageCount(), int(dialog->pageBoxes().size()));
    EXPECT_EQ(dialog->pageBoxes().size(), std::size_t(dialog->layout().columns * dialog->layout().rows));
}

// The tool bar is part of the shown window, and the settings below the preview get the height
// their rows need.
TEST_F(PrintPosterDialogTest, ToolBarAndSettingsAreInTheWindow)
{
    auto dialog = open(2000, 1000, 2);
    for (const char* name : {"printAction", "printerSetupAction", "pageSizeAction", "zoomInAction", "zoomOutAction",
                             "cancelAction"})
        expectToolButtonShown(dialog.get(), dialog->findChild<QAction*>(name));
    for (const char* name : {"widthEdit", "heightEdit", "positionBox", "pagesLabel"}) {
        auto* field = dialog->findChild<QWidget*>(name);
        ASSERT_TRUE(field) << name;
        // A field squeezed by the preview above it would be lower than its own minimum size hint.
        EXPECT_GE(field->height(), field->minimumSizeHint().height()) << name;
    }
}

// Every command of the tool bar shows a picture; the three view commands show it alone and say in
// German what they do.
TEST_F(PrintPosterDialogTest, ToolBarButtonsShowPicturesAndTheViewButtonsOnlyThem)
{
    auto dialog = open(2000, 1000, 2);
    struct Case
    {
        const char* action;
        const char* text;
        const char* tip;
    };
    for (const Case& c : {Case{"printAction", "Drucken", "Drucken"}, Case{"printerSetupAction", "Einrichten...", "Einrichten"},
                          Case{"pageSizeAction", "", "Ganzes Poster anzeigen"},
                          Case{"zoomInAction", "", "Ansicht vergrößern"}, Case{"zoomOutAction", "", "Ansicht verkleinern"},
                          Case{"cancelAction", "Schließen", "Schließen"}}) {
        SCOPED_TRACE(c.action);
        auto* action = dialog->findChild<QAction*>(c.action);
        ASSERT_TRUE(action);
        ASSERT_FALSE(action->associatedWidgets().isEmpty());
        // The tool bar is associated with the action before the button it creates for it, so the
        // button is the last entry; the cast and the check after it confirm that.
        auto* button = qobject_cast<QToolButton*>(action->associatedWidgets().last());
        ASSERT_TRUE(button);
        // Rendered at the button's own icon size, because an icon without a picture gives a null
        // pixmap.
        EXPECT_FALSE(button->icon().pixmap(button->iconSize()).isNull());
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(action->toolTip(), QString::fromUtf8(c.tip));
    }
}

TEST_F(PrintPosterDialogTest, ZoomSteps)
{
    auto dialog = open(4000, 1000, 2);
    auto* zoomIn = dialog->findChild<QAction*>("zoomInAction");
    auto* zoomOut = dialog->findChild<QAction*>("zoomOutAction");
    // The starting zoom depends on the dialog, so the loop steps down until the lowest value is
    // reached; the extra step after it shows that 12 is not left.
    while (dialog->zoomPercent() > 12)
        zoomOut->trigger();
    zoomOut->trigger();
    EXPECT_EQ(dialog->zoomPercent(), 12);
    // Six steps are enough: 12, 24, 48, 96, 192, 384, 768. The limit is tested before doubling, so
    // 384 still doubles past 400, and the remaining four steps change nothing.
    for (int i = 0; i < 10; ++i)
        zoomIn->trigger();
    EXPECT_EQ(dialog->zoomPercent(), 768) << "doubles while below 400";
}

TEST_F(PrintPosterDialogTest, PrintsTheCheckedSheetsAndAsksWhenNoneIs)
{
    auto dialog = open(4000, 1000, 2);
    auto* print = dialog->findChild<QAction*>("printAction");
    EXPECT_TRUE(print->isEnabled());

    dialog->findChild<QAction*>("deselectPagesAction")->trigger();
    {
        // Created before the trigger, which does not return until the message box is closed. The
        // block ends its life before the second print, which is expected to ask nothing.
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        print->trigger();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.text, "Es ist keine Seite zum Drucken ausgewählt!");
    }
    // With no sheet selected, printing has to stop before the output file is created.
    EXPECT_FALSE(QFile::exists(dir.filePath("poster.pdf")));

    // Checks only the second sheet, so the file has to hold one page although the poster has two.
    dialog->pageBoxes()[1]->setChecked(true);
    print->trigger();
    QFile pdf(dir.filePath("poster.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The page tree of a PDF states the number of pages as /Count, in plain text.
    EXPECT_TRUE(pdf.readAll().contains("/Count 1"));
}

// The inner block destroys the first dialog before the second is built, so the second can have the
// values only from the settings file. They have to reach both the layout used for printing and the
// field shown.
TEST_F(PrintPosterDialogTest, BordersPersistInTheSettingsFile)
{
    {
        auto dialog = open(4000, 1000, 2);
        dialog->findChild<QDoubleSpinBox*>("leftBorderEdit")->setValue(12.5);
        dialog->findChild<QDoubleSpinBox*>("fillEdit")->setValue(1.5);
    }
    auto dialog = open(4000, 1000, 2);
    EXPECT_EQ(dialog->layout().borderLeft, 12.5);
    EXPECT_EQ(dialog->layout().filler, 1.5);
    EXPECT_EQ(dialog->findChild<QDoubleSpinBox*>("leftBorderEdit")->value(), 12.5);
}

// Printing to a file: the PDF is written beside the target and put in its place when whole, so a
// link planted under the name is replaced, not written through; a source photograph of the
// project is never the target.
TEST_F(PrintPosterDialogTest, PrintsToAFileOnlyBesideItAndNeverOverASource)
{
    const QString victim = dir.filePath("victim.txt");
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("precious");
    }
    const std::string poster = dir.filePath("poster.pdf").toStdString();
    // The link stands under the very name that open() sets as the printer's output file.
    std::filesystem::create_symlink(victim.toStdString(), poster);
    if (::geteuid() == 0) {
        // lchown changes the owner of the link itself, where chown would follow it to the victim
        // file. Giving a file to another user needs root, hence the condition.
        ASSERT_EQ(::lchown(poster.c_str(), 65534, 65534), 0); // someone else's link
    }

    // Declared before the dialog and so destroyed after it, because setSourceProject below
    // receives only a plain pointer to its panorama.
    norv::PanoDocument document(u"Poster", 1, 2, {});
    auto* entry = new norv::ImageEntry();
    entry->workingImage = std::make_unique<norv::PanoImage>(8, 8, 4);
    // This path marks the photograph as a source of the project; the file itself holds plain text,
    // since only its name and unchanged content matter.
    entry->workingImage->files.source.path = dir.filePath("photo.jpg").toStdU16String();
    entry->refCount = 1;
    document.panorama->images.push_back(entry);
    {
        QFile photo(dir.filePath("photo.jpg"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write("the photograph");
    }

    auto dialog = open(4000, 1000, 2);
    dialog->setSourceProject(document.panorama.get());
    auto* print = dialog->findChild<QAction*>("printAction");
    // Only root could hand the link to another user above, so printing onto it is tried only in
    // that case.
    if (::geteuid() == 0) {
        print->trigger();
        // The name now belongs to a regular file with the PDF, while the link's former target
        // keeps its content. Opening the link for writing would have overwritten that target
        // instead.
        EXPECT_FALSE(std::filesystem::is_symlink(poster));
        QFile pdf(QString::fromStdString(poster));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), "precious");
    }

    // The same dialog is now pointed at the project's photograph, which has to be refused with a
    // message and left as it was.
    dialog->printer().setOutputFileName(dir.filePath("photo.jpg"));
    {
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        print->trigger();
        EXPECT_NE(answer.text.indexOf("ist ein Quellbild dieses Projekts"), -1) << answer.text.toStdString();
    }
    QFile photo(dir.filePath("photo.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_EQ(photo.readAll(), "the photograph");
    // Neither the finished print nor the refused one may leave a temporary file beside its target.
    for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

} // namespace
