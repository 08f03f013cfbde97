/*
 * Assembles the callbacks and the scale factor that the settings loader works with; a hook that
 * does not apply to the run stays unset.
 */
#include "ui/shell/StartupSettings.h"

#include "engine/host/Folders.h"
#include "engine/image/StreamImage.h"
#include "engine/view/ViewColours.h"
#include "ui/style/DpiScaling.h"

#include <QCoreApplication>
#include <QMetaObject>

norv::SettingsHooks startupSettingsHooks(bool quitting, bool ownTempFolder)
{
    norv::SettingsHooks hooks;
    hooks.applyViewColorScheme = norv::setViewColorScheme;
    // Quitting takes effect once the event loop runs; before it, QCoreApplication::exit does
    // nothing.
    if (!quitting)
        hooks.requestQuit = [] { QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection); };
    // The floating-point divisor keeps the fraction: a dpiScaled(96) of 120 gives 1.25.
    hooks.dpiFactor = dpiScaled(96) / 96.0;
    hooks.initImageSystem = [](const std::u16string& folder) {
        norv::QMRenderer::StreamImage::initImageSystem(folder);
    };
    if (ownTempFolder)
        hooks.prepareTempFolder = [] {
            // Only this result reaches the loader; the cleaning below runs whether or not the
            // set-up succeeded.
            const bool ready = norv::setupTempFolder(true, u"", nullptr);
            norv::cleanTempFolderIfFirstInstance();
            return ready;
        };
    return hooks;
}
