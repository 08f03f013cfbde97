#pragma once

class QCursor;
class QWidget;

namespace norv {
struct HostCallbacks;
}

// Installs what the engine's views and the web export ask of the document windows: the placed
// images of a multi-row panorama (the 3D view draws those, as the 2D view does), their angular
// extent for the fit of zoom-to-fit, and the DPI scale and parent window of the web export.
// Runs once; later calls do nothing.
void installDocumentViewHooks();

// Points the HostCallbacks slots that act on document windows at them: scroll bars and cursor
// of a window's canvas, the repaint and title of the current window, and the wheel's zoom steps.
void installDocumentHostSlots(norv::HostCallbacks& table);

// The main window the document windows and their dialogs report to (null before it exists, and
// in programs without one). The main window defines both, so nothing below it includes it.
QWidget* documentMainWindow();
// The main window's own direction cursor `which` (1 left, 2 right, 3 up, 4 down, 5 left-up,
// 6 right-up, 7 left-down, 8 right-down); null without a main window.
const QCursor* mainWindowDirectionCursor(int which);
