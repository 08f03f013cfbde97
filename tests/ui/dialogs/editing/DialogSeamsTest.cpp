// The main window's questions open the editing dialogs: the rotate question answers with what the
// rotate dialog was left showing.

#include "ui/dialogs/editing/RotateDialog.h"
#include "ui/mainwindow/DialogSeams.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Answers the rotate dialog once it runs modally: an angle, then OK or Cancel.
void answerRotateDialog(double degrees, QDialogButtonBox::StandardButton button)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, degrees, button] {
        auto* dialog = qobject_cast<RotateDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        dialog->findChild<QDoubleSpinBox*>("degEdit")->setValue(degrees);
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(button)->click();
    });
    timer->start(1);
}

TEST(DialogSeams, RotationIsAskedInTheRotateDialog)
{
    restoreDialogSeams();
    answerRotateDialog(32.5, QDialogButtonBox::Ok);
    RotateChoice choice = askRotation(nullptr);
    EXPECT_TRUE(choice.accepted);
    EXPECT_DOUBLE_EQ(choice.degrees, 32.5);
    answerRotateDialog(10.0, QDialogButtonBox::Cancel);
    choice = askRotation(nullptr);
    EXPECT_FALSE(choice.accepted);
}

} // namespace
