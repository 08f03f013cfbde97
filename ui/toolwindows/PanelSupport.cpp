/*
 * Finds the document window a tool panel acts on, sends the overview its redraw event, and builds
 * and sizes the rows and sections of the panels. The window lookups go from the owning dialog
 * through its activeWindow callback to the document and give null at the first missing link, so a
 * caller tests one pointer. The section functions turn a widget's laid-out height into a height
 * limit.
 */
#include "ui/toolwindows/PanelSupport.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/ToolboxBase.h"
#include "ui/style/DarkMode.h"
#include "ui/toolwindows/ToolboxDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>


MDIChildWin* panelDocumentWindow(ToolboxDialog* owner)
{
    MDIChildWin* win = owner && owner->activeWindow ? owner->activeWindow() : nullptr;
    return win && win->document && win->document->panorama ? win : nullptr;
}

// Stricter than panelDocumentWindow: a non-null result also has an edit state, so callers may
// follow document, panorama and editState without testing them again.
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
    // sendEvent delivers before it returns, which is why the event may live on the stack.
    QCoreApplication::sendEvent(target, &event);
}

QString separatorStyleSheet()
{
    return isDarkPalette() ? QStringLiteral("QWidget {font-weight: bold; color: #AAAAAA; }")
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
    layout->addWidget(line, 1);
    return row;
}

void fitSectionHeight(QWidget* section)
{
    // Polishing applies the style's font before the size hint is measured with it; activating the
    // layout then takes in rows just shown or hidden.
    section->ensurePolished();
    if (QLayout* layout = section->layout())
        layout->activate();
    // This sets minimum and maximum alike, so the height can be read back with minimumHeight().
    section->setFixedHeight(section->sizeHint().height());
}

void boundSectionHeight(QWidget* section)
{
    section->ensurePolished();
    if (QLayout* layout = section->layout())
        layout->activate();
    // The minimum stays as it was, so the section can still shrink below this height.
    section->setMaximumHeight(section->sizeHint().height());
}

norv::ImageEntry* placedImageAt(norv::PanoramaBase& panorama, int imageIndex)
{
    auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(&panorama);
    if (!multi || imageIndex < 0 || imageIndex >= int(panorama.images.size()))
        return nullptr;
    norv::ImageEntry* entry = panorama.images[std::size_t(imageIndex)];
    // With five images of which 0 and 2 are placed, index 2 gives its entry, while 1 (not placed)
    // and 5 (past the end) give null.
    return norv::indexOfEntry(multi->placedImages, entry) >= 0 ? entry : nullptr;
}
