/*
 * Reads the preferred size from the settings at each call.
 */
#include "ui/imagemanager/ManagerContent.h"

#include "engine/host/SettingsFile.h"

QSize ManagerContent::sizeHint() const
{
    return {norv::programSettings.imageManager.width, norv::programSettings.imageManager.height};
}
