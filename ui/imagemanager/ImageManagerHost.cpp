/*
 * Backs the host's default modal check with Qt's application-wide state.
 */
#include "ui/imagemanager/ImageManagerHost.h"

#include <QApplication>

bool ImageManagerHost::modalWindowOpen() const
{
    // Open popup menus do not count as modal here.
    return QApplication::activeModalWidget() != nullptr;
}
