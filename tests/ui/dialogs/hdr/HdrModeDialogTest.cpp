#include "ui/dialogs/hdr/HdrModeDialog.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/QtHostCallbacks.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Keeps the program-wide HDR setting and the host back-end of the test that changes them.
struct SettingsScope
{
    SettingsScope() { norv::appSettings.hdrStrategy = 3; }
    ~SettingsScope()
    {
        norv::appSettings.hdrStrategy = saved;
        norv::hostCallbacks = savedHost;
        setUiInteractive(true);
    }
    int saved = norv::appSettings.hdrStrategy;
    norv::HostCallbacks* savedHost = norv::hostCallbacks;
};

int openHdrModeDialogs()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<HdrModeDialog*>(w) && w->isVisible())
            ++count;
    return count;
}

TEST(HdrModeDialog, StartsWithExposureFusionForThisProjectOnlyAndTheFormsNames)
{
    HdrModeDialog dialog;
    EXPECT_EQ(dialog.objectName(), "hdrModeDialog");
    EXPECT_EQ(dialog.windowTitle(), "HDR-Panorama");
    EXPECT_EQ(dialog.choice(), 1);
    // Never pre-ticked: one Return must not make the answer permanent.
    EXPECT_FALSE(dialog.remember());
    EXPECT_FALSE(dialog.alwaysBox->isChecked());
    EXPECT_TRUE(dialog.fusionButton->isChecked());
    EXPECT_EQ(dialog.buttonBox->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.alwaysBox->text(), "Immer diese Einstellung verwenden");
    EXPECT_EQ(dialog.tonemapButton->nextInFocusChain(), dialog.fusionButton);
}


// Each answer, with and without "always", closed by OK or by Esc: the caller reads the buttons as
// they stand, and only a ticked "always" changes the program-wide setting (3 = ask).
TEST(HdrModeDialog, AnswersAndTheProgramWideSetting)
{
    struct Case
    {
        const char* name;
        QRadioButton* HdrModeDialog::*button;
        bool always;
        bool escape;
        int answer;
        int strategy;
    };
    const Case cases[] = {
        {"tone mapping, always", &HdrModeDialog::tonemapButton, true, false, 2, 2},
        {"fusion, always", &HdrModeDialog::fusionButton, true, false, 1, 1},
        {"none, always", &HdrModeDialog::noHDRButton, true, false, 0, 0},
        {"none, this time only", &HdrModeDialog::noHDRButton, false, false, 0, 3},
        {"tone mapping, closed with Esc", &HdrModeDialog::tonemapButton, true, true, 2, 2},
        {"untouched, closed with Esc", nullptr, false, true, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsScope scope;
        HdrModeDialog dialog;
        dialog.open();
        if (c.button)
            (dialog.*c.button)->click();
        if (c.always)
            dialog.alwaysBox->click();
        if (c.escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.escape ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_EQ(takeHdrModeAnswer(dialog), c.answer);
        EXPECT_EQ(norv::appSettings.hdrStrategy, c.strategy);
    }
}

// The engine asks through slot 34 when brackets are found and the program is set to ask: the
// dialog comes up over the main window and its answer becomes the project's HDR mode.
TEST(HdrModeDialog, AnswerOfTheHostQuestionReachesTheProject)
{
    const std::pair<QRadioButton* HdrModeDialog::*, int> answers[] = {
        {&HdrModeDialog::tonemapButton, 2}, {&HdrModeDialog::fusionButton, 1}, {&HdrModeDialog::noHDRButton, 0}};
    for (const auto& [button, mode] : answers) {
        SCOPED_TRACE(mode);
        SettingsScope scope;
        installQtHostCallbacks();
        int shown = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&, button = button] {
            auto* dialog = qobject_cast<HdrModeDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer.stop();
            ++shown;
            EXPECT_EQ(dialog->parentWidget(), mainWindow);
            // "Always" left as it comes: this project only.
            (dialog->*button)->click();
            dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        timer.start(1);

        norv::ProjectState state;
        norv::PanoramaSettings settings;
        norv::GeoLocation geo;
        norv::PanoramaMultiRow panorama(u"p", 1, &state, &settings, &geo);
        panorama.bracketRecord.seriesCount = 1;
        panorama.answerHdrQuestion();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(settings.hdrMode, mode);
        EXPECT_EQ(norv::appSettings.hdrStrategy, 3);
    }
}

// Batch runs and runs without a display: no window, the default answer, the setting untouched.
TEST(HdrModeDialog, WithoutAPersonAnswersExposureFusionAndShowsNothing)
{
    SettingsScope scope;
    installQtHostCallbacks();
    setUiInteractive(false);
    EXPECT_EQ(norv::hostCallbacks->askHdrMode(), 1);
    EXPECT_EQ(openHdrModeDialogs(), 0);
    EXPECT_EQ(norv::appSettings.hdrStrategy, 3);
}

} // namespace
