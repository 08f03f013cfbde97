#pragma once

#include <QString>

class QuillmereQT;

// What the menu and action rules read of the current document window, taken at once so that the
// rules are plain functions of it.
struct DocumentSnapshot
{
    bool window = false;   // a current document window exists
    bool document = false; // it has a document with a panorama
    bool busy = false;     // marked busy by a long task
    bool progressVisible = false;
    int stage = 0;
    int images = 0;
    int kind = 2; // 0 single-row, 1 flat document, 2 multi-row
    bool imported = false;
    int editMode = 0;
    int currentItem = -1;
    int selected = 0;
    bool firstSelected = false;
    bool lastSelected = false;
    bool bracketsShown = false; // multi-row with bracketed groups and an HDR mode
    int placedImages = 0;       // multi-row images the alignment placed
    bool imageManager = false;
    bool toolWindowVisible = false;
    bool renderer3D = false; // the window's renderer is the multi-row 3D one
    int displayMode = 0;     // 0 input images, 1 3D view, 2 2D view
    bool tabsVisible = false;
    bool showGrid = true; // the window's view state
    bool resultImage = false;
    bool resultEdits = false;
    bool hotspots = false;
    bool gridPlacement = false;
    bool firstImageFloat = false;
    // The window's history: the names of the steps undo and redo would take, and how many of the
    // oldest steps its bound has dropped.
    bool canUndo = false;
    bool canRedo = false;
    QString undoName;
    QString redoName;
    int droppedSteps = 0;
    bool printers = false; // not a condition: without a printer the poster goes to a PDF file

    // A document that commands and menus may work on: present, not busy, no progress shown.
    bool usable() const { return window && document && !busy && !progressVisible; }
    bool currentValid() const { return currentItem >= 0 && currentItem < images; }
};

// The rules of the menus' aboutToShow and aboutToHide handlers and of the action recompute,
// applied to the main window's actions. They change enabled, checked and visible states, texts and
// tool tips only.
namespace MenuRules {
void fileMenu(QuillmereQT& window, const DocumentSnapshot& d);
void fileMenuHidden(QuillmereQT& window);
void viewMenu(QuillmereQT& window, const DocumentSnapshot& d);
void inputImagesMenu(QuillmereQT& window, const DocumentSnapshot& d);
void panoramaMenu(QuillmereQT& window, const DocumentSnapshot& d);
void panoramaMenuHidden(QuillmereQT& window);
void editMenu(QuillmereQT& window, const DocumentSnapshot& d);
void editMenuHidden(QuillmereQT& window, const DocumentSnapshot& d);
void optimizeMenu(QuillmereQT& window, const DocumentSnapshot& d);
void stitchPopup(QuillmereQT& window, const DocumentSnapshot& d);
void savePopup(QuillmereQT& window, const DocumentSnapshot& d);
// Steps 4 to 12 of the action recompute: tool-bar drop-downs, HDR and arrange actions, the action
// states of the three cases (no document, busy, usable), task and view controls, workflow texts
// and tool-bar text styles.
void actionStates(QuillmereQT& window, const DocumentSnapshot& d);
// "Rückgängig: <Schritt>" and "Wiederherstellen: <Schritt>" with their states; "Bearbeiten" is open
// while the history has a step, whatever the stage.
void historyActions(QuillmereQT& window, const DocumentSnapshot& d);
} // namespace MenuRules
