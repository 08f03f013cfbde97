#pragma once

// The document window's own commands, which the window runs itself and the main window's
// commands share: the zoom steps and the steps of its history. Each takes the window (null:
// nothing happens). GUI thread.

#include <QString>

class MDIChildWin;

// The window's view can be zoomed: not the 3D renderer, or its 2D tab.
bool isZoomable(const MDIChildWin* window);
void zoomInCommand(MDIChildWin* window);
void zoomOutCommand(MDIChildWin* window);

// The name of the step that records the window's pending edits: the open tool's, else a
// general one.
QString pendingStepName(const MDIChildWin* window);
// Records the window's edits since its last step as the step `name` (nothing when the project
// is unchanged or the window is busy).
void recordStep(MDIChildWin* window, const QString& name);
// Records what entering the tool of edit mode `mode` changed (a result it dropped) as the step
// that the tool's Ok or "Fertig!" joins.
void recordOpeningStep(MDIChildWin* window, int mode);
// A command is about to open the tool of edit mode `mode`: the edits made before are a step of
// their own, and what the command drops on the way (a result the user agreed to lose) is part of
// the tool's one step. Call before the question whether the result may go.
void beginToolSession(MDIChildWin* window, int mode);
// After an undo or redo changed the project: a stage the open mode no longer has goes back to
// the image selection; the view, the list, the tool panel and the actions are brought up to date.
void refreshAfterHistoryStep(MDIChildWin* window);

// After the image list changed: the manager's rows (when `syncManager` and it shows), the
// ranges, the title and the view at `level`.
void afterListChange(MDIChildWin* window, int level, bool syncManager);
// Sends the plain event `type` to the host's event target, else to the main window.
void sendToMainWindow(int type);
