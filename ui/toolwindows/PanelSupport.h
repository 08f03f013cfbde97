#pragma once

// What the tool panels share besides the panel interface: the document window they act on, the
// overview redraw after a change, printf-style label texts and the bold separator rows. GUI
// thread.

#include <QString>

class MDIChildWin;
class QWidget;

namespace norv {
class ImageEntry;
class PanoramaBase;
} // namespace norv
class ToolboxBase;
class ToolboxDialog;

// The tool window's document window for the panel, or null.
MDIChildWin* panelWindow(const ToolboxBase* panel);

// The tool window's document window when it holds a document with a panorama, else null.
MDIChildWin* panelDocumentWindow(ToolboxDialog* owner);

// A multi-row edit mode's current item counts the image list, as the views' clicks do: the
// image at `imageIndex` when it is one of the panorama's placed images, else null (also for a
// panorama of another kind).
norv::ImageEntry* placedImageAt(norv::PanoramaBase& panorama, int imageIndex);

// Sends the overview redraw event to the main window (or the host's event target) at once.
void sendOverviewRedraw();

// A translated printf format (Latin-1) filled with C conventions (decimal point), whatever the
// locale.
template <class... Args>
QString formatText(const QString& format, Args... args)
{
    return QString::asprintf(format.toLatin1().constData(), args...);
}

// The style of the panels' bold separator rows: lighter text on a dark palette.
QString separatorStyleSheet();
// A row of a bold title (at least 40 px wide) and a sunken line after it.
QWidget* separatorRow(QWidget* parent, const char* name, const QString& title, const char* labelName = nullptr,
                      const char* lineName = nullptr);

// Fixes a folding section's height to what its layout needs at the current font, so its header
// can fold it; call again when rows of the section show or hide.
void fitSectionHeight(QWidget* section);

// Bounds a folding section's height by what its polished layout needs, so its header can open it
// up to that and a closed section takes no room.
void boundSectionHeight(QWidget* section);
