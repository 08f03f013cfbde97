#pragma once

// The main window's side of the document windows: the window host it fills, the current window,
// the overview thumbnails and the icons that follow the current document.

#include "engine/view/PanoDocument.h"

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
// The preview callback of a document made before its window (a loaded project): a finished
// background preview repaints the multi-row document windows on the GUI thread.
norv::PanoDocument::PreviewFinished previewToDocumentWindows();
// The overview thumbnails on the main window's overview events (1710 move the rectangle, or
// redraw when none is drawn; 1711 redraw).
void refreshOverviewThumbnails(QuillmereQT& main, int eventType);
// A command line of the window program that asks for no output (a project file, or an image
// list) opens in a document window: true when it did.
bool openCommandLineInWindow(QuillmereQT& main, const CommandLine& line);
// The HDR action's icon and the preview button, from the current document.
void updateHdrActionIcon(QuillmereQT& main);
void updatePreviewButton(QuillmereQT& main);
