/*
 * Checks the console window's text panes, its fields for the fusion weights, its first placement,
 * and the conditions under which the blur test runs. The fields write straight into the fusion
 * parameters that the whole process shares, so the test that edits them puts the old values back
 * when it ends.
 */
#include "ui/dialogs/settings/DConsoleDialog.h"

#include "engine/blend/LevelPixels.h"
#include "tests/ui/imagemanager/TestProject.h"

#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

using norv::QMRenderer::fusionParameters;

// Copies the shared fusion weights when constructed and writes them back when destroyed, which
// also happens when a test returns early.
struct KeepFusion
{
    float sigma = fusionParameters().sigma, exposure = fusionParameters().exposureWeight,
          saturation = fusionParameters().saturationWeight, contrast = fusionParameters().contrastWeight;
    ~KeepFusion()
    {
        fusionParameters().sigma = sigma;
        fusionParameters().exposureWeight = exposure;
        fusionParameters().saturationWeight = saturation;
        fusionParameters().contrastWeight = contrast;
    }
};

} // namespace

TEST(DConsoleDialog, PanesAndFusionWeights)
{
    // Declared before the dialog and therefore destroyed after it, so the dialog can no longer
    // change the restored values.
    KeepFusion keep;
    DConsoleDialog d;
    EXPECT_DOUBLE_EQ(d.sigmaSpinBox->value(), 0.2);
    EXPECT_DOUBLE_EQ(d.saturationSpinBox->value(), 0.5);
    // Priority 0 goes to the first pane and every other value tried here, the negative one
    // included, to the second.
    for (int prio : {0, 1, -1, 7}) d.synchronousPrint(QStringLiteral("line %1").arg(prio), prio);
    EXPECT_EQ(d.text->toPlainText(), QStringLiteral("line 0"));
    EXPECT_EQ(d.text2->toPlainText(), QStringLiteral("line 1\nline -1\nline 7"));
    d.clearButton->click();
    EXPECT_TRUE(d.text->toPlainText().isEmpty());
    EXPECT_TRUE(d.text2->toPlainText().isEmpty());

    // Values are held to the field's range and two decimals before they are stored.
    const struct
    {
        QDoubleSpinBox* box;
        double typed;
        // A reference, because an atomic cannot be copied and the check has to read the live value
        // after the edit.
        std::atomic<float>& stored;
        float expected;
    } cases[] = {
        {d.sigmaSpinBox, 0.123, fusionParameters().sigma, 0.12f},
        {d.sigmaSpinBox, 1.5, fusionParameters().sigma, 1.0f},
        {d.exposureSpinBox, 2.345, fusionParameters().exposureWeight, 2.35f},
        {d.saturationSpinBox, 12, fusionParameters().saturationWeight, 10.0f},
        {d.contrastSpinBox, 3, fusionParameters().contrastWeight, 3.0f},
    };
    for (const auto& c : cases) {
        // Sigma ends at 1, so 1.5 stores 1.0; saturation ends at 10, so 12 stores 10.0; 2.345 is
        // rounded to 2.35.
        c.box->setValue(c.typed);
        EXPECT_FLOAT_EQ(c.stored.load(), c.expected) << c.box->objectName().toStdString();
    }
}

// Placed by the first screen when the settings hold no main window: its bottom-right pixel
// less three times the console's centre.
TEST(DConsoleDialog, PlacementOnTheFirstScreen)
{
    DConsoleDialog d;
    d.show();
    const QRect screen = QGuiApplication::screens().front()->geometry();
    // QRect::right() is the last pixel inside, one less than the width on a screen starting at 0:
    // 1920 wide with a 401 wide console gives 1919 - 3 * 200 = 1319.
    EXPECT_EQ(d.pos(), QPoint(screen.right() - 3 * ((d.width() - 1) / 2),
                              screen.bottom() - 3 * ((d.height() - 1) / 2)));
    d.hide();
}

TEST(DConsoleDialog, BlurTestNeedsTheFirstImageOfAMultiRowProject)
{
    EXPECT_FALSE(runBlurTest(nullptr));
    test::Project single(0, {test::sized(200, 100)});
    EXPECT_FALSE(runBlurTest(single.panorama()));
    test::Project empty(2);
    EXPECT_FALSE(runBlurTest(empty.panorama()));
    test::Project multi(2, {test::sized(200, 100)});
    EXPECT_TRUE(runBlurTest(multi.panorama()));
    multi.images()[0]->workingImage = std::make_unique<norv::PanoImage>(20, 10, norv::PixelType::Gray8);
    EXPECT_FALSE(runBlurTest(multi.panorama())); // a type the blur does not take
    // With the working image gone the entry still exists, and the test must refuse it rather than
    // read a null image.
    multi.images()[0]->workingImage.reset();
    EXPECT_FALSE(runBlurTest(multi.panorama()));
}
