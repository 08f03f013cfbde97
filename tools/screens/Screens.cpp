// Opens every window of the user interface offscreen on a generated project and saves one PNG
// per window into the folder given on the command line, so the whole interface can be looked at
// without clicking. Windows added later join the list in `screens` below.
//
//   norv_ui_screens <output folder>

#include "engine/EngineStartup.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/SettingsFile.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/SplashDialog.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One picture: its file name and the code that opens the window and returns what to grab.
struct Screen
{
    QString file;
    std::function<QWidget*(QuillmereQT&)> open;
};

void settle()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool save(QWidget* widget, const QString& path)
{
    settle();
    const QPixmap picture = widget->grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "norv_ui_screens: cannot save %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

// The menu popped up at the window's corner; closed again by the caller.
QWidget* popped(QMenu* menu, QuillmereQT& window)
{
    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    return menu;
}

std::vector<Screen> screens()
{
    std::vector<Screen> list;
    list.push_back({QStringLiteral("main-window.png"), [](QuillmereQT& w) -> QWidget* { return &w; }});
    for (const char* name : {"menuFile", "menuView", "menuInputImages", "menuPanorama", "menuBearbeiten",
                             "menuOptimize", "menuWindow", "menuHelp"})
        list.push_back({QStringLiteral("menu-%1.png").arg(QLatin1String(name)), [name](QuillmereQT& w) -> QWidget* {
                            return popped(w.findChild<QMenu*>(QLatin1String(name)), w);
                        }});
    list.push_back({QStringLiteral("splash.png"), [](QuillmereQT& w) -> QWidget* {
                        splashWindow = new SplashDialog(&w);
                        splashWindow->show();
                        return splashWindow;
                    }});
    list.push_back({QStringLiteral("project-type-dialog.png"), [](QuillmereQT& w) -> QWidget* {
                        auto* dialog = new ProjectTypeDialog(&w, &w);
                        dialog->setAttribute(Qt::WA_DeleteOnClose);
                        dialog->show();
                        return dialog;
                    }});
    list.push_back({QStringLiteral("progress.png"), [](QuillmereQT&) -> QWidget* {
                        progressBegin(1);
                        progressSetStatus(QStringLiteral("Bilder laden..."));
                        progressSetValue(40, 100);
                        return progressWindow;
                    }});
    return list;
}

void closeAfter(QWidget* widget)
{
    if (auto* menu = qobject_cast<QMenu*>(widget)) menu->close();
    else if (widget == progressWindow) progressEnd();
    else if (widget && widget != mainWindow) widget->close();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI")) qputenv("QT_FONT_DPI", "96");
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
    // Nobody answers here: boxes print and take their default, the start-up windows stay shut.
    setUiInteractive(false);
    norv::installConsoleHost();
    norv::engineStartup();
    int failures = 0;
    for (const bool dark : {false, true}) {
        norv::programSettings.form.winDarkMode4 = dark;
        QuillmereQT window;
        mainWindow = &window;
        window.tempFolderCheckDone = true;
        window.startupPending = false;
        window.resize(1200, 800);
        window.show();
        // The generated project: a new multi-row document, the way the start-up makes it.
        window.createDocument(QStringLiteral("Neues Panorama 1"));
        window.updateActions(0);
        const QString prefix = dark ? QStringLiteral("dark-") : QString();
        for (const Screen& screen : screens()) {
            QWidget* widget = screen.open(window);
            if (!widget || !save(widget, folder + QLatin1Char('/') + prefix + screen.file)) ++failures;
            closeAfter(widget);
            settle();
        }
        splashWindow = nullptr;
        mainWindow = nullptr;
    }
    norv::engineShutdown();
    return failures == 0 ? 0 : 1;
}
