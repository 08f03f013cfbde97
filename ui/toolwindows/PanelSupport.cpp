#include "ui/toolwindows/PanelSupport.h"

#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/ToolboxBase.h"
#include "ui/toolwindows/ToolboxDialog.h"

#include <QCoreApplication>
#include <QEvent>


MDIChildWin* panelWindow(const ToolboxBase* panel)
{
    ToolboxDialog* owner = panel ? panel->owner() : nullptr;
    MDIChildWin* win = owner && owner->activeWindow ? owner->activeWindow() : nullptr;
    return win && win->document && win->document->panorama && win->document->editState ? win : nullptr;
}

void sendOverviewRedraw()
{
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (!target)
        return;
    QEvent event{QEvent::Type(OverviewEvents::redraw)};
    QCoreApplication::sendEvent(target, &event);
}
