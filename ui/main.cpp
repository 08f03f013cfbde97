#include "engine/host/ConsoleHost.h"
#include "engine/EngineStartup.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/StreamImage.h"
#include "engine/project/CameraDatabase.h"
#include "platform/profile.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/QtHostCallbacks.h"

#include <QApplication>
#include <QScreen>

#include <clocale>

namespace {

std::vector<norv::ScreenRect> screenRects()
{
    std::vector<norv::ScreenRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        rects.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    return rects;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    // The organisation names the per-user folder that holds the settings file.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication app(argc, argv);
    // Numbers in files and logs are written in the "C" locale whatever the user's locale;
    // QApplication has just set LC_NUMERIC from the environment.
    std::setlocale(LC_NUMERIC, "C");

    norv::setupUserDataFolders();
    installQtHostCallbacks();
    norv::engineStartup();
    norv::createCameraDatabase();
    int result = 0;
    {
        QuillmereQT window;
        mainWindow = &window;
        window.loadPluginsOnFirstShow = true;

        norv::SettingsHooks hooks;
        // Quitting takes effect once the event loop runs; before it, QCoreApplication::exit does
        // nothing.
        hooks.requestQuit = [] { QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection); };
        hooks.dpiFactor = window.logicalDpiX() / 96.0;
        // Swap files follow the temporary folder the settings choose.
        hooks.initImageSystem = [](const std::u16string& folder) {
            norv::QMRenderer::StreamImage::initImageSystem(folder);
        };
        norv::loadSettings(hooks);
        norv::setDisplayColourManagementEnabled(norv::programSettings.colorManagement.displayCMSEnabled);

        platform::ProfileFile settings;
        settings.load(norv::settingsFilePath());
        const norv::WindowGeometry place = norv::readWindowGeometry(settings, screenRects());
        window.move(place.left, place.top);
        window.resize(place.width, place.height);
        if (place.maximized)
            window.showMaximized();
        else
            window.show();

        result = app.exec();

        const norv::WindowGeometry closing{window.x(), window.y(), window.width(), window.height(),
                                           window.isMaximized(), 0};
        norv::saveSettings(&closing);
        mainWindow = nullptr;
    }
    norv::destroyCameraDatabase();
    norv::engineShutdown();
    norv::installConsoleHost();
    return result;
}
