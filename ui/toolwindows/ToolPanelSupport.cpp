/*
 * Gives panels the active document window, a way to have the overview redrawn, and a uniform
 * separator row with its style. The functions keep no state of their own: they read the owning
 * dialog, the document window host or the application palette at each call.
 */
#include "ui/toolwindows/ToolPanelSupport.h"

#include "engine/view/PanoDocument.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/ToolboxDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

MDIChildWin* panelDocumentWindow(ToolboxDialog* owner)
{
    // activeWindow is a callback that may be unset, so it is tested before it is called.
    MDIChildWin* win = owner && owner->activeWindow ? owner->activeWindow() : nullptr;
    return win && win->document && win->document->panorama ? win : nullptr;
}

void sendOverviewRedraw()
{
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (!target)
        return;
    QEvent event{QEvent::Type(OverviewEvents::redraw)};
    // Delivery is finished when sendEvent returns, so a local event object is enough.
    QCoreApplication::sendEvent(target, &event);
}

QString separatorStyleSheet()
{
    const QColor base = QApplication::palette().color(QPalette::Base);
    // 384 is half of 3 x 256: a base of (48, 48, 48) sums to 144 and gets the light text, white
    // sums to 765 and gets the dark one. The string is fixed once returned, so a palette change
    // calls for fetching it again.
    return base.red() + base.green() + base.blue() < 384 ? QStringLiteral("QWidget {font-weight: bold; color: #AAAAAA; }")
                                                         : QStringLiteral("QWidget {font-weight: bold; color: #555555;}");
}

QWidget* separatorRow(QWidget* parent, const char* name, const QString& title, const char* labelName,
                      const char* lineName)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    if (labelName)
        label->setObjectName(QLatin1String(labelName));
    label->setMinimumWidth(40);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    auto* line = new QFrame(row);
    if (lineName)
        line->setObjectName(QLatin1String(lineName));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The stretch of 1 gives the line the width left over beside the title.
    layout->addWidget(line, 1);
    return row;
}
