#include "ui/dialogs/hdr/SavePostProcessingDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QPushButton* ok(SavePostProcessingDialog& d)
{
    return d.buttonBox->button(QDialogButtonBox::Ok);
}

// Offered: exposure fusion, light, colour and clarity.
TEST(SavePostProcessingDialog, ShowsOnlyTheOfferedCategoriesAllSelected)
{
    SavePostProcessingDialog dialog;
    dialog.setOfferedMask(30);
    dialog.nameEdit->setText("stale");
    dialog.open();
    EXPECT_TRUE(dialog.nameEdit->text().isEmpty());
    EXPECT_EQ(dialog.windowTitle(), "Einstellungen speichern");
    for (QCheckBox* box : {dialog.fusionBox, dialog.postProcessingBox, dialog.lightBox, dialog.colorBox, dialog.clarityBox}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->checkState(), Qt::Checked);
    }
    for (QCheckBox* box : {dialog.tonemappingBox, dialog.curvesBox, dialog.balanceBox})
        EXPECT_FALSE(box->isVisible()) << box->objectName().toStdString();
    EXPECT_EQ(dialog.selectedMask(), 30);
    EXPECT_FALSE(ok(dialog)->isEnabled()); // no name yet
}

// The parent box follows the five: some ticked shows partial, none unticks it, and ticking it
// ticks all five again; the result never holds a category that was not offered.
TEST(SavePostProcessingDialog, ParentBoxSummarisesThePostProcessingCategories)
{
    SavePostProcessingDialog dialog;
    dialog.setOfferedMask(30);
    dialog.open();
    dialog.colorBox->click();
    EXPECT_EQ(dialog.postProcessingBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(dialog.selectedMask(), 22);
    dialog.lightBox->click();
    dialog.clarityBox->click();
    EXPECT_EQ(dialog.postProcessingBox->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.selectedMask(), 2);
    dialog.postProcessingBox->click();
    EXPECT_EQ(dialog.postProcessingBox->checkState(), Qt::Checked);
    EXPECT_FALSE(dialog.postProcessingBox->isTristate());
    EXPECT_EQ(dialog.selectedMask(), 30);
    // From partial a click goes to fully checked, not back through the partial state.
    dialog.colorBox->click();
    dialog.postProcessingBox->click();
    EXPECT_EQ(dialog.selectedMask() & presetPostProcessing, 28);
}

TEST(SavePostProcessingDialog, OkNeedsANameAndACategory)
{
    SavePostProcessingDialog dialog;
    dialog.setOfferedMask(presetToneMapping | presetPostProcessing);
    dialog.open();
    dialog.selectNoneButton->click();
    EXPECT_EQ(dialog.selectedMask(), 0);
    EXPECT_EQ(dialog.postProcessingBox->checkState(), Qt::Unchecked);
    QTest::keyClicks(dialog.nameEdit, "Abend");
    EXPECT_FALSE(ok(dialog)->isEnabled());
    dialog.curvesBox->click();
    EXPECT_TRUE(ok(dialog)->isEnabled());
    dialog.nameEdit->clear();
    EXPECT_FALSE(ok(dialog)->isEnabled());
    dialog.selectAllButton->click();
    EXPECT_EQ(dialog.selectedMask(), 125);
}

// What the caller gets: the name as typed and the mask after OK; nothing, and its mask untouched,
// after Cancel or Esc.
TEST(SavePostProcessingDialog, ResultReachesTheCallerOnlyWhenAcceptedWithAName)
{
    struct Case
    {
        const char* name;
        bool accept;
        QString expected;
        int mask;
    };
    const Case cases[] = {
        {"OK, fusion unticked", true, "a/b\\c", 28},
        {"Cancel", false, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavePostProcessingDialog dialog;
        dialog.setOfferedMask(30);
        dialog.open();
        dialog.fusionBox->click();
        QTest::keyClicks(dialog.nameEdit, "a/b\\c");
        if (c.accept)
            ok(dialog)->click();
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        int mask = -1;
        EXPECT_EQ(takePresetName(dialog, mask), c.expected);
        EXPECT_EQ(mask, c.mask);
    }
}

} // namespace
