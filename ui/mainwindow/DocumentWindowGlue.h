#pragma once

// The main window's side of the document windows: the window host it fills, the current window,
// the overview thumbnails and the icons that follow the current document.

#include <QList>

class MDIChildWin;
class QuillmereQT;
struct CommandLine;

// Points the document windows' host at the main window (its area, controls and commands) and
// makes the overview popup.
void connectDocumentWindows(QuillmereQT& main);
// The document area's current document window (null when none).
MDIChildWin* currentDocumentWindow();
QList<MDIChildWin*> documentWindows();
// The overview thumbnails on the main window's overview events (1710 move the rectangle, or
// redraw when none is drawn; 1711 redraw).
void refreshOverviewThumbnails(QuillmereQT& main, int eventType);
// A command line of the window program that asks for no output (a project file, or an image
// list) opens in a document window: true when it did.
bool openCommandLineInWindow(QuillmereQT& main, const CommandLine& line);
// The HDR action's icon and the preview button, from the current document.
void updateHdrActionIcon(QuillmereQT& main);
void updatePreviewButton(QuillmereQT& main);
