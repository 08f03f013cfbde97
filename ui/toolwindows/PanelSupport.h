#pragma once

// What the tool panels share besides the panel interface: the document window they act on, the
// overview redraw after a change, and printf-style label texts. GUI thread.

#include <QString>

class MDIChildWin;
class ToolboxBase;

// The tool window's document window for the panel, or null.
MDIChildWin* panelWindow(const ToolboxBase* panel);

// Sends the overview redraw event to the main window (or the host's event target) at once.
void sendOverviewRedraw();

// A translated printf format (Latin-1) filled with C conventions (decimal point), whatever the
// locale.
template <class... Args>
QString formatText(const QString& format, Args... args)
{
    return QString::asprintf(format.toLatin1().constData(), args...);
}
