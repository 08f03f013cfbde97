// Saves one PNG per window of the user interface, opened offscreen, into the folder given on the
// command line, so the whole interface can be looked at without clicking.
//
//   norv_ui_screens <output folder>

#include "engine/EngineStartup.h"
#include "tools/screens/WindowTour.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    // Offscreen unless the caller names a platform (a real X server shows what offscreen hides).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: norv_ui_screens <output folder>\n");
        return 2;
    }
    const QString folder = args[1];
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "norv_ui_screens: cannot make %s\n", folder.toUtf8().constData());
        return 1;
    }
    norv::engineStartup();
    prepareWindowTour();
    const int failures = tourWindows([&folder](QWidget* window, const QString& name) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        const QPixmap picture = window->grab();
        if (picture.isNull() || !picture.save(path, "PNG")) {
            std::fprintf(stderr, "norv_ui_screens: cannot save %s\n", path.toUtf8().constData());
            return false;
        }
        std::printf("%s\n", path.toUtf8().constData());
        return true;
    });
    norv::engineShutdown();
    return failures == 0 ? 0 : 1;
}
