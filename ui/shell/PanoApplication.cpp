/*
 * Turns the system's file-open event into a project-open event queued for the main window, and
 * passes every other event on to QApplication.
 */
#include "ui/shell/PanoApplication.h"

#include "ui/QuillmereQT.h"
#include "ui/shell/SplashDialog.h"

#include <QFileOpenEvent>

bool PanoApplication::event(QEvent* event)
{
    return handleFileOpenRequest(event) || QApplication::event(event);
}

bool handleFileOpenRequest(QEvent* event)
{
    if (event->type() != QEvent::FileOpen) return false;
    if (splashWindow && splashWindow->isVisible()) splashWindow->close();
    if (mainWindow) {
        // No start-up document then: the project takes its place.
        mainWindow->startupPending = false;
        // Posted rather than sent, so the project opens from the event loop after this handler has
        // returned; the event queue owns the event.
        QCoreApplication::postEvent(mainWindow,
                                    new ProjectPathEvent(ProjectPathEvent::openProjectType,
                                                         static_cast<QFileOpenEvent*>(event)->file()));
    }
    event->accept();
    return true;
}
