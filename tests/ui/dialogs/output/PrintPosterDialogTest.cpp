#include "ui/dialogs/output/PrintPosterDialog.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/ShownToolBar.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using norv::QMRenderer::StreamImage;

namespace {

class PrintPosterDialogTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { StreamImage::initImageSystem(StreamImage::defaultSwapFolder()); }

    // A wide grey image opened two sheets across, printing to a PDF file at 72 dpi.
    std::unique_ptr<PrintPosterDialog> open(int width, int height, int columns)
    {
        image = std::make_unique<StreamImage>(width, height, norv::PixelType::Rgba8, true,
                                              StreamImage::FillOpaqueWhite);
        PrintPosterDialog::settingsPath = dir.filePath("settings.ini");
        auto dialog = std::make_unique<PrintPosterDialog>(nullptr, *image, nullptr, columns);
        dialog->printer().setOutputFormat(QPrinter::PdfFormat);
        dialog->printer().setOutputFileName(dir.filePath("poster.pdf"));
        dialog->printer().setPageSize(QPageSize(QPageSize::A4));
        dialog->printer().setResolution(72);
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
        EXPECT_GE(field->height(), field->minimumSizeHint().height()) << name;
    }
}

TEST_F(PrintPosterDialogTest, ZoomSteps)
{
    auto dialog = open(4000, 1000, 2);
    auto* zoomIn = dialog->findChild<QAction*>("zoomInAction");
    auto* zoomOut = dialog->findChild<QAction*>("zoomOutAction");
    while (dialog->zoomPercent() > 12)
        zoomOut->trigger();
    zoomOut->trigger();
    EXPECT_EQ(dialog->zoomPercent(), 12);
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
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        print->trigger();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.text, "Es ist keine Seite zum Drucken ausgewählt!");
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("poster.pdf")));

    dialog->pageBoxes()[1]->setChecked(true);
    print->trigger();
    QFile pdf(dir.filePath("poster.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().contains("/Count 1"));
}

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

} // namespace
