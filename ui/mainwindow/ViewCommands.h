#pragma once

// The main window's view and window commands on document windows: zoom, the working-area colour,
// the view toggles, image selection and order, fixed rotations, the mode entries, reset and the
// preview modes. Each takes the current document window (null: nothing happens) or the list of
// all windows, and reaches the main window's controls through documentWindowHost. GUI thread.

#include "ui/document/DocumentWindowCommands.h"

#include <QList>
#include <QString>

class MDIChildWin;
namespace norv {
class PanoDocument;
}

// ---- View ----
void overviewCommand(MDIChildWin* window);
// The 1:1 zoom level.
void zoomOriginalCommand(MDIChildWin* window);
// 0 white, 1 dark grey, 2 black: the view colours, the gap fill colour and every window's pens.
void setWorkingAreaColor(int profile, const QList<MDIChildWin*>& windows);
void showImageNumbersCommand(bool on, const QList<MDIChildWin*>& windows);
void showHotspotsCommand(bool on, const QList<MDIChildWin*>& windows);
void showGridCommand(MDIChildWin* window, bool on);
// Opens or closes the window's image manager (not for imported panoramas or while the tool
// window is shown).
void toggleImageManager(MDIChildWin* window);
// The HDR mode of the window's panorama (multi-row or imported; false otherwise).
bool hdrModeOf(const MDIChildWin* window);
// The main window's view box: index 0 1:1, 1 fit the height, 2 fit, k the level 18 - k.
void viewBoxIndexChanged(MDIChildWin* window, int index);
// The thumbnail-size slider of the view tool bar.
void viewSliderValueChanged(int value, const QList<MDIChildWin*>& windows);
// The view box index that shows a window's zoom level (-1 without a view).
int viewBoxIndexOf(const MDIChildWin* window);
// The settings changed in the preferences, applied to every open document.
void applyPreferencesToDocuments(const QList<MDIChildWin*>& windows);

// ---- Images ----
void selectAllCommand(MDIChildWin* window);
void deselectAllCommand(MDIChildWin* window);
void reverseOrderCommand(MDIChildWin* window);
// 90, 180 or 270 degrees; multi-row projects turn their grid placement for 90 and 270.
void rotateCommand(MDIChildWin* window, int angle);
void removeSelectedImagesCommand(MDIChildWin* window);
void moveRightCommand(MDIChildWin* window);
void moveLeftCommand(MDIChildWin* window);

// ---- Modes ----
// Enters mode M with item I on the window's document and installs it in the window.
void enterModeCommand(MDIChildWin* window, int mode, int item);
void imageCropCommand(MDIChildWin* window);
void editFocalCommand(MDIChildWin* window);
void insertGraphicsCommand(MDIChildWin* window, bool progressVisible);
void hotspotsCommand(MDIChildWin* window);
// Asks first; then the panorama goes back to its input images.
void resetPanoramaCommand(MDIChildWin* window);
// 1 not blended, 8 multiband, 4 linear.
void previewModeCommand(MDIChildWin* window, int mode);
// 0 light and colour, 1 tone curve, 2 colour balance.
void postProcessingCommand(MDIChildWin* window, int section);

// ---- History ----
// The open window showing `document`; null when none does.
MDIChildWin* windowOfDocument(const norv::PanoDocument* document);
// "Rückgängig" and "Wiederherstellen" on the window's history.
void undoCommand(MDIChildWin* window);
void redoCommand(MDIChildWin* window);
