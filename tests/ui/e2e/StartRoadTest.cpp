// The program's start is silent: from main's own start-up through the splash window and the task
// chooser to an empty document and the window's close, the toolkit prints no warning and no
// critical message (a form slot that matches no signal, a layout over-full, a missing resource).

#include "tests/ui/e2e/WindowRoad.h"

#include <QMessageLogContext>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using namespace road;

QStringList toolkitComplaints;
QtMessageHandler previousHandler = nullptr;

void collectComplaints(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform says so of the window requests it has no window manager to hand to
    // (size limits, raising a window). They are no complaint about the program.
    const bool offscreenNote = message.startsWith(QLatin1String("This plugin does not support "));
    if ((type == QtWarningMsg || type == QtCriticalMsg) && !offscreenNote) toolkitComplaints << message;
    if (previousHandler) previousHandler(type, context, message);
}

TEST(StartRoad, TheStartSaysNothing)
{
    ProgramEnvironment environment;
    toolkitComplaints.clear();
    previousHandler = qInstallMessageHandler(collectComplaints);
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) +
              std::vector<Step>{{"the empty document", [] { return idle() && imageCount() == 0; }, [] {}},
                                {"closing the window", [] { return idle(); }, [] { mainWindow->close(); }}});
    const int code = road.run({});
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(toolkitComplaints.isEmpty()) << toolkitComplaints.join(QLatin1Char('\n')).toStdString();
}

} // namespace
