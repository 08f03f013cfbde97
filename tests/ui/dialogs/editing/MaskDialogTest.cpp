// The mask dialog: a stroke lands in the image's mask when the button is let go, the dialog's keys
// undo and redo its own edits only, two panes on one image share one copy, the brush follows the
// slider and the image, and closing a multi-row project asks to re-align only when masks or the
// option changed.

#include "ui/dialogs/editing/MaskDialog.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/BitMask.h"
#include "engine/image/ImageMask.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/MaskRenderer.h"
#include "tests/engine/view/DialogTestDocument.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/dialogs/editing/MaskEditStep.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/ScrollCanvasWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a w by h Rgba8 picture whose colour bytes are 100 and whose alpha is 0, which is how an
// unmasked pixel looks to these tests. The working copy is made at 1.0, so a pixel found in a pane
// can index both the copy and the full-size mask.
void addImage(std::vector<norv::ImageEntry*>& list, int w, int h)
{
    auto* image = new norv::PanoImage(w, h, norv::PixelType::Rgba8);
    for (int y = 0; y < h; ++y) std::fill_n(image->rowPointer(y), 4 * w, std::uint8_t(100));
    // The fill above also wrote 100 into the alpha bytes. Alpha has to start at 0, because the
    // tests read 255 as masked and other values as not masked.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->rowPointer(y)[4 * x + 3] = 0;
    auto* entry = new norv::ImageEntry(image);
    entry->makeWorkingCopy(1.0, nullptr);
    norv::insertImageEntry(list, entry, int(list.size()));
}

// Keeps the global mask settings from leaking between tests: copied on construction, written back
// on destruction. Each test declares it before the dialog, so it is destroyed after it and also
// undoes what the dialog stored on closing.
struct Settings
{
    Settings() : saved(norv::programSettings.mask) {}
    ~Settings() { norv::programSettings.mask = saved; }
    norv::ProgramSettings::Mask saved;
};

// The image pixel under viewport (x, y) of a pane.
std::array<int, 2> imagePixel(const MaskDialog::Pane& pane, int x, int y)
{
    // The renderer answers in fractions of a pixel. The cast cuts them off, so 12.7 becomes column
    // 12, the pixel that contains the point.
    double p[2];
    pane.renderer->screenToImage(x, y, p);
    return {int(p[0]), int(p[1])};
}

// One dab without a move in between. The release is needed, since the mask is read straight
// afterwards and the stroke only reaches it then. The position is in viewport coordinates, as for
// imagePixel.
void stroke(MaskDialog::Pane& pane, QPoint at)
{
    QTest::mousePress(pane.canvas->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(pane.canvas->viewport(), Qt::LeftButton, {}, at);
}

TEST(MaskDialog, StrokeReachesTheImagesMaskAndAClearedMaskGoes)
{
    Settings settings;
    // Set before the dialog is built. With two panes, only the left one opens the given image; the
    // right one starts empty with current at -1.
    norv::programSettings.mask.dualView = true;
    norv::DialogTestDocument doc;
    for (int i = 0; i < 3; ++i) addImage(doc.panorama.images, 200, 150);
    MaskDialog dialog(nullptr, &doc.panorama, 0);
    dialog.resize(1200, 800);
    dialog.show();
    ASSERT_EQ(dialog.leftPane.current, 0);
    EXPECT_EQ(dialog.rightPane.current, -1);
    // Clicked before imagePixel is asked, so that the pixel is worked out under the same view the
    // stroke is painted in.
    dialog.findChild<QPushButton*>("rSizeButton")->click();
    const QPoint at(60, 40);
    const auto pixel = imagePixel(dialog.leftPane, at.x(), at.y());
    stroke(dialog.leftPane, at);
    EXPECT_TRUE(dialog.modifiedImages[0]);
    // The stroke is in the image's mask as soon as the button is let go.
    ASSERT_NE(doc.panorama.images[0]->mask.bitMask(), nullptr);
    EXPECT_TRUE(doc.panorama.images[0]->mask.bitMask()->bit(pixel[0], pixel[1]));

    // The strip has its images side by side in row 0, so the column is the image index. Leaving
    // image 0 must keep its mask at the full 200 by 150, with the far corner (199, 149) still
    // unmasked.
    dialog.leftPane.strip->setCurrentCell(0, 1);
    EXPECT_EQ(dialog.leftPane.current, 1);
    const norv::BitMask* mask = doc.panorama.images[0]->mask.bitMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, 200);
    EXPECT_TRUE(mask->bit(pixel[0], pixel[1]));
    EXPECT_FALSE(mask->bit(199, 149));

    // Back to image 0: the mask is in the copy's alpha again; cleared, it leaves the image.
    dialog.leftPane.strip->setCurrentCell(0, 0);
    EXPECT_EQ(dialog.leftPane.working->rowPointer(pixel[1])[4 * pixel[0] + 3], 255);
    dialog.findChild<QPushButton*>("leftDeleteButton")->click();
    // Moving on to another image makes the dialog finish with image 0. A mask with nothing left in
    // it is expected as a null pointer, not as a BitMask full of zeros.
    dialog.leftPane.strip->setCurrentCell(0, 2);
    EXPECT_EQ(doc.panorama.images[0]->mask.bitMask(), nullptr);
    dialog.findChild<QPushButton*>("cancelButton")->click();
}

// The dialog's keys undo and redo its own edits, in the image's mask and in the pane's picture,
// and reach no step the history held before the dialog opened.
TEST(MaskDialog, KeysUndoAndRedoOnlyTheDialogsOwnSteps)
{
    Settings settings;
    norv::programSettings.mask.dualView = false;
    norv::DialogTestDocument doc;
    for (int i = 0; i < 2; ++i) addImage(doc.panorama.images, 200, 150);
    DocumentHistory history([] { return nullptr; }, [] {});
    // Puts one step for image 1 into the history before the dialog exists. The delta from no mask
    // to this one has to be taken while earlier still owns the bits, because the move into the
    // image empties the pointer. Undoing this step would take image 1's mask away, which is what
    // the test watches for.
    auto earlier = std::make_unique<norv::BitMask>(200, 150);
    earlier->setBit(3, 3);
    history.push(new MaskEditStep(QStringLiteral("Vorher"), &doc.panorama, 1,
                                  norv::MaskDelta::between(nullptr, earlier.get())),
                 QString());
    doc.panorama.images[1]->mask.setBitMask(std::move(earlier));

    MaskDialog dialog(nullptr, &doc.panorama, 0, &history);
    dialog.resize(1200, 800);
    dialog.show();
    // Qt matches window shortcuts only in the active window, so the key clicks below depend on
    // this.
    QApplication::setActiveWindow(&dialog);
    dialog.findChild<QPushButton*>("rSizeButton")->click();
    auto* undo = dialog.findChild<QPushButton*>("undoButton");
    ASSERT_NE(undo, nullptr);
    const auto pixel = imagePixel(dialog.leftPane, 60, 40);
    // Returns the mask bytes of image 0, or an empty vector when it has no mask. Each call also
    // checks that picture and mask agree at the stroke, so undo and redo are tested on both.
    const auto state = [&] {
        const norv::BitMask* m = doc.panorama.images[0]->mask.bitMask();
        // The picture's alpha at the stroke must say what the mask says.
        const bool shown = dialog.leftPane.working->rowPointer(pixel[1])[4 * pixel[0] + 3] == 255;
        EXPECT_EQ(shown, m && m->bit(pixel[0], pixel[1]));
        return m ? m->data : std::vector<std::uint8_t>{};
    };
    // Entry 0 is the state before the first edit and entry i the state after edit i, so names[i -
    // 1] is the edit that leads from states[i - 1] to states[i].
    std::vector<std::vector<std::uint8_t>> states{state()};
    stroke(dialog.leftPane, QPoint(60, 40));
    states.push_back(state());
    // The right button erases. It is aimed four pixels off the stroke on both axes and must still
    // overlap it, otherwise states[2] would equal states[1] and the check below would fail.
    QTest::mousePress(dialog.leftPane.canvas->viewport(), Qt::RightButton, {}, QPoint(64, 44));
    QTest::mouseRelease(dialog.leftPane.canvas->viewport(), Qt::RightButton, {}, QPoint(64, 44));
    states.push_back(state());
    dialog.findChild<QPushButton*>("leftFillButton")->click();
    states.push_back(state());
    dialog.findChild<QPushButton*>("leftDeleteButton")->click();
    states.push_back(state());
    const char* names[] = {"Maske malen", "Maske radieren", "Alles maskieren", "Maske löschen"};
    // Neighbouring states must differ, or the comparisons after undo and redo would also pass if
    // the keys did nothing.
    for (std::size_t i = 1; i < states.size(); ++i) EXPECT_NE(states[i], states[i - 1]) << names[i - 1];

    // Walks back from the last edit: at i = 4 the tooltip names "Maske löschen", and Ctrl+Z must
    // bring back states[3], the fully masked image.
    for (int i = 4; i >= 1; --i) {
        SCOPED_TRACE(names[i - 1]);
        EXPECT_EQ(undo->toolTip(), QStringLiteral("Rückgängig: ") + QString::fromUtf8(names[i - 1]));
        QTest::keyClick(&dialog, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(state(), states[std::size_t(i - 1)]);
    }
    EXPECT_FALSE(undo->isEnabled());
    // One undo more than the dialog has edits. Image 1 must keep its mask, and the history must
    // still offer "Vorher" as its next step.
    QTest::keyClick(&dialog, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_NE(doc.panorama.images[1]->mask.bitMask(), nullptr);
    EXPECT_EQ(history.undoName(), QStringLiteral("Vorher"));
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(names[i - 1]);
        // Both redo shortcuts get a turn: Ctrl+Y for edits 1 and 3, Ctrl+Shift+Z for edits 2 and
        // 4.
        if (i % 2)
            QTest::keyClick(&dialog, Qt::Key_Y, Qt::ControlModifier);
        else
            QTest::keyClick(&dialog, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(state(), states[std::size_t(i)]);
    }
    EXPECT_FALSE(dialog.findChild<QPushButton*>("redoButton")->isEnabled());
    dialog.findChild<QPushButton*>("cancelButton")->click();
}

TEST(MaskDialog, TwoPanesOnOneImageShareItsCopy)
{
    Settings settings;
    norv::programSettings.mask.dualView = true;
    norv::DialogTestDocument doc;
    for (int i = 0; i < 2; ++i) addImage(doc.panorama.images, 200, 150);
    MaskDialog dialog(nullptr, &doc.panorama, 1);
    dialog.resize(1200, 800);
    dialog.show();
    dialog.rightPane.strip->setCurrentCell(0, 1);
    ASSERT_EQ(dialog.rightPane.current, 1);
    // Compares the pointers, not the pixels: both panes must work on one buffer. That is why the
    // stroke in the right pane can be read through the left one below without any refresh.
    EXPECT_EQ(dialog.rightPane.working, dialog.leftPane.working);
    dialog.findChild<QPushButton*>("rSizeButton")->click();
    const auto pixel = imagePixel(dialog.rightPane, 30, 30);
    stroke(dialog.rightPane, QPoint(30, 30));
    EXPECT_EQ(dialog.leftPane.working->rowPointer(pixel[1])[4 * pixel[0] + 3], 255);
    // Closing writes both panes back: the mask survives "Abbrechen".
    dialog.findChild<QPushButton*>("cancelButton")->click();
    ASSERT_NE(doc.panorama.images[1]->mask.bitMask(), nullptr);
    EXPECT_TRUE(doc.panorama.images[1]->mask.bitMask()->bit(pixel[0], pixel[1]));
}

TEST(MaskDialog, BrushFollowsSliderAndImageAndSettingsAreClamped)
{
    // The stored values go into the settings before the dialog opens. The last four are what the
    // slider, the saved colour, the brush's square flag and the brush size must then be.
    struct Case
    {
        int storedSize, storedColour, storedShape;
        int w, h;
        int slider, colour, shape, brush;
    };
    // A 400 by 300 image has a diagonal of 500, so the brush is 50 at slider 100 and 25 at slider
    // 50. For 100 by 100 at slider 1 the formula gives about 0.14, which is raised to 4. Colours
    // end up within 0 to 3 and shapes within 0 to 1.
    const Case cases[] = {
        {0, 7, 5, 100, 100, 1, 3, 1, 4},      // clamped; the smallest brush is 4 pixels
        {250, -2, -1, 400, 300, 100, 0, 0, 50}, // a tenth of the diagonal at 100
        {50, 2, 0, 400, 300, 50, 2, 0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedSize);
        Settings settings;
        norv::programSettings.mask.brushSize = c.storedSize;
        norv::programSettings.mask.colorIdx = c.storedColour;
        norv::programSettings.mask.brushShape = c.storedShape;
        norv::DialogTestDocument doc;
        addImage(doc.panorama.images, c.w, c.h);
        MaskDialog dialog(nullptr, &doc.panorama, 0);
        dialog.show();
        EXPECT_EQ(dialog.findChild<QSlider*>("brushSizeBar")->value(), c.slider);
        EXPECT_EQ(dialog.leftPane.renderer->brush.size(), c.brush);
        EXPECT_EQ(dialog.leftPane.renderer->brush.square, c.shape);
        // OK writes the corrected values back, so a stored size of 250 is 100 afterwards.
        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(norv::programSettings.mask.colorIdx, c.colour);
        EXPECT_EQ(norv::programSettings.mask.brushSize, c.slider);
    }
}

TEST(MaskDialog, ClosingAsksToRealignOnlyAfterMaskOrOptionChanges)
{
    struct Case
    {
        const char* name;
        bool paint;
        bool toggleOption;
        int questions;
    };
    const Case cases[] = {{"nothing changed", false, false, 0}, {"painted", true, false, 1}, {"option toggled", false, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        // The panorama is given the addresses of these three objects, so they are declared before
        // it and outlive it.
        norv::ProjectState state;
        norv::PanoramaSettings panoramaSettings;
        norv::GeoLocation geo;
        panoramaSettings.maskControlPoints = true;
        state.stage = 10;
        norv::PanoramaMultiRow panorama(u"mask", 9, &state, &panoramaSettings, &geo);
        addImage(panorama.images, 200, 150);
        addImage(panorama.images, 200, 150);
        MaskDialog dialog(nullptr, &panorama, 0);
        dialog.resize(1200, 800);
        dialog.show();
        auto* box = dialog.findChild<QCheckBox*>("controlPointsBox");
        EXPECT_TRUE(box->isChecked());
        if (c.paint) stroke(dialog.leftPane, QPoint(20, 20));
        if (c.toggleOption) box->setChecked(false);
        // Has to be in place before OK is clicked, because a modal question would hold up click()
        // until somebody answers it.
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::No);
        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(answer.count, c.questions);
        // Two separate results: realignAsked says that the question was put, realign that it was
        // answered with Yes. The answer here is No, so realign stays false although Yes is the
        // default button.
        EXPECT_EQ(dialog.realignAsked, c.questions > 0);
        EXPECT_FALSE(dialog.realign);
        if (c.questions) {
            EXPECT_EQ(answer.title, QStringLiteral("Hinweis"));
            EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
        }
        // The option is stored even when re-aligning is declined: switching the box off leaves
        // false, otherwise the initial true remains.
        EXPECT_EQ(panoramaSettings.maskControlPoints, !c.toggleOption);
    }
}

} // namespace
