/*
 * Drives the size dialog through its own widgets and checks how the pixel, percentage, resolution
 * and unit entries act on each other and on the new size it holds. A helper opens a dialog for a
 * given size and hands it back with its controls looked up by object name; setting a value then
 * runs the dialog's handlers before the call returns, so results can be read at once. The aspect
 * lock, unit and resolution live in static members of the dialog class, which is how one opening
 * passes its choices to the next.
 */
#include "ui/dialogs/output/SizeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Opened
{
    // Owns the dialog, whose children the raw pointers below are, so they are valid only as long
    // as this struct lives. Moving the struct keeps them valid, since the dialog stays where it is
    // on the heap.
    std::unique_ptr<SizeDialog> dialog;
    QSpinBox* pixelX;
    QSpinBox* pixelY;
    QSpinBox* percentX;
    QSpinBox* percentY;
    QSpinBox* dpi;
    QCheckBox* ratio;
    QComboBox* unit;
    QLabel* size;
};

// Opens the dialog as the scale command does: sizes set, fields written, shown.
Opened open(float width, float height)
{
    Opened o;
    o.dialog = std::make_unique<SizeDialog>();
    // The current size is the base for the percentages and the new size is what the edits change.
    // Equal values start the dialog at 100 %.
    o.dialog->currentWidth = o.dialog->newWidth = width;
    o.dialog->currentHeight = o.dialog->newHeight = height;
    o.dialog->initFields();
    o.dialog->open();
    // findChild returns null when no child has this type and object name, so renaming a widget in
    // the dialog makes the tests below dereference null.
    o.pixelX = o.dialog->findChild<QSpinBox*>("pixelXEdit");
    o.pixelY = o.dialog->findChild<QSpinBox*>("pixelYEdit");
    o.percentX = o.dialog->findChild<QSpinBox*>("prozXEdit");
    o.percentY = o.dialog->findChild<QSpinBox*>("prozYEdit");
    o.dpi = o.dialog->findChild<QSpinBox*>("dpiEdit");
    o.ratio = o.dialog->findChild<QCheckBox*>("ratioBox");
    o.unit = o.dialog->findChild<QComboBox*>("mBox");
    o.size = o.dialog->findChild<QLabel*>("sizeLabel");
    return o;
}

class SizeDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The statics outlive each dialog, and the last test leaves the lock off and the unit at
        // 2. The resolution is not reset, so a test that depends on it sets it itself.
        SizeDialog::sizeDialogKeepAspect = true;
        SizeDialog::sizeDialogUnit = 1;
    }
};

TEST_F(SizeDialogTest, OpensWithTheCurrentSizeAndRealSize)
{
    Opened o = open(12000, 3000);
    EXPECT_EQ(o.pixelX->value(), 12000);
    EXPECT_EQ(o.pixelY->value(), 3000);
    EXPECT_EQ(o.percentX->value(), 100);
    EXPECT_EQ(o.percentY->value(), 100);
    o.dpi->setValue(300);
    // 12000 px at 300 dpi are 40 inches, or 101.60 cm; index 0 shows the same length in
    // millimetres and index 2 in inches.
    EXPECT_EQ(o.size->text(), "101.60 x 25.40 ");
    o.unit->setCurrentIndex(0);
    EXPECT_EQ(o.size->text(), "1016.0 x 254.0 ");
    o.unit->setCurrentIndex(2);
    EXPECT_EQ(o.size->text(), "40.00 x 10.00 ");

    // The +50 of the percentage is not scaled: a 50-pixel side shows 101 %.
    Opened small = open(50, 51);
    // (100 * 50 + 50) / 50 is 101, while (100 * 51 + 50) / 51 is 100.98 and is cut to 100.
    EXPECT_EQ(small.percentX->value(), 101);
    EXPECT_EQ(small.percentY->value(), 100);
}

TEST_F(SizeDialogTest, EditsFollowTheAspectLock)
{
    Opened o = open(12000, 3000);
    o.pixelX->setValue(6000);
    EXPECT_EQ(o.dialog->newHeight, 1500);
    EXPECT_EQ(o.pixelY->value(), 1500);
    EXPECT_EQ(o.percentX->value(), 50);
    EXPECT_EQ(o.percentY->value(), 50);

    // The lock works from the height too: 12000 * 3000 / 3000 brings the width back.
    o.pixelY->setValue(3000);
    EXPECT_EQ(o.dialog->newWidth, 12000);
    EXPECT_EQ(o.percentX->value(), 100);

    // Unchecked: nothing changes until the next edit, which leaves the other side alone.
    o.ratio->setChecked(false);
    EXPECT_EQ(o.dialog->newHeight, 3000);
    o.pixelX->setValue(1000);
    EXPECT_EQ(o.dialog->newHeight, 3000);
    // Checked again: the height follows the width.
    o.ratio->setChecked(true);
    // The proportion comes from the current size, not from the last edited pair: 3000 * 1000 /
    // 12000 = 250.
    EXPECT_EQ(o.dialog->newHeight, 250);
    EXPECT_EQ(o.pixelY->value(), 250);
}

TEST_F(SizeDialogTest, PercentagesAndLimits)
{
    Opened o = open(1000, 500);
    o.percentX->setValue(33);
    // 1000 * 33 / 100 + 0.5 is kept with its fraction, and only the box cuts it to 330.
    EXPECT_FLOAT_EQ(o.dialog->newWidth, 330.5f);
    EXPECT_EQ(o.pixelX->value(), 330);
    EXPECT_EQ(o.dialog->newHeight, 165); // (int)(500 × 330.5 / 1000 + 0.5)

    // Beyond the boxes' ranges the fields show the limited value.
    Opened big = open(250000, 100);
    big.percentX->setValue(1000);
    EXPECT_EQ(big.pixelX->value(), 300000);
    EXPECT_FLOAT_EQ(big.dialog->newWidth, 2500000.5f);
    // The locked height follows the unlimited width: 100 * 2500000.5 / 250000 gives 1000 px, ten
    // times the current 100.
    EXPECT_EQ(big.percentY->value(), 1000);
}

TEST_F(SizeDialogTest, OnlyOkKeepsTheChoicesForTheNextOpening)
{
    {
        Opened o = open(100, 100);
        o.ratio->setChecked(false);
        o.unit->setCurrentIndex(2);
        o.dpi->setValue(150);
        o.dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(o.dialog->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(SizeDialog::sizeDialogKeepAspect);
    EXPECT_EQ(SizeDialog::sizeDialogUnit, 1);

    Opened o = open(100, 100);
    o.ratio->setChecked(false);
    o.unit->setCurrentIndex(2);
    o.dpi->setValue(150);
    o.dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(o.dialog->result(), QDialog::Accepted);
    EXPECT_EQ(o.dialog->dpi(), 150);
    EXPECT_FALSE(SizeDialog::sizeDialogKeepAspect);
    EXPECT_EQ(SizeDialog::sizeDialogUnit, 2);
    EXPECT_EQ(SizeDialog::sizeDialogDpi, 150);

    Opened next = open(100, 100);
    EXPECT_FALSE(next.ratio->isChecked());
    EXPECT_EQ(next.unit->currentIndex(), 2);
}

} // namespace
