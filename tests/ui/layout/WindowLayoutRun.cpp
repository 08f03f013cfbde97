// Opens every window of the user interface offscreen, as the screens program does, and prints
// one line for each text, sibling or icon a person could not read there (see LayoutCheck.h);
// the font DPI is the environment's. The layout test runs it once per DPI.
//
//   norv_ui_window_layout

#include "engine/EngineStartup.h"
#include "tests/ui/support/LayoutCheck.h"
#include "tools/screens/WindowTour.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    // Offscreen unless the caller names a platform (a real X server shows what offscreen hides).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    norv::engineStartup();
    prepareWindowTour();
    const int unopened = tourWindows([](QWidget* window, const QString& name) {
        std::printf("window %s\n", name.toUtf8().constData());
        for (const QString& failure : layoutFailures(window, name)) std::printf("failure %s\n", failure.toUtf8().constData());
        std::fflush(stdout);
        return true;
    });
    norv::engineShutdown();
    return unopened == 0 ? 0 : 1;
}
