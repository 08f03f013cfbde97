#pragma once

#include "engine/view/HandlerGeometry.h"

#include <string>

class MDIChildWin;
class QEvent;

namespace norv {

class PanoDocument;
class PanoramaBase;
class ViewState;

// The view's help overlay as the mouse handlers see it: its panel (expanded) or its button
// (collapsed) takes clicks before any tool does.
class HelpOverlayControl
{
public:
    virtual ~HelpOverlayControl() = default;
    // True when (x, y) lies on the expanded panel or the collapsed button.
    virtual bool hitToggle(int x, int y) const = 0;
    // Handles a press on the toggle (the left button flips the panel) and writes the panel's
    // rectangle into dirty.
    virtual void toggle(int x, int y, int button, DirtyRect& dirty) = 0;
    virtual bool clickInProgress() const = 0;
    virtual void endClick() = 0;
    virtual bool isShown() const = 0;
    virtual bool isCollapsed() const = 0;
};

// The document window's own operations the handlers call (the window lives in the user
// interface; the engine reaches it through this table and HostCallbacks only).
class DocumentWindowOps
{
public:
    virtual ~DocumentWindowOps() = default;
    virtual void setCurrentImage(int index) = 0;
    virtual void clearImageSelection() = 0;
    virtual void syncImageManagerSelection() = 0;
    virtual void refreshImageManager() = 0;
    // Repaints the canvas viewport at once.
    virtual void repaintViewport() = 0;
    // Posts an event (ownership passes) to the window at normal priority.
    virtual void postEvent(QEvent* event) = 0;
    // The wait cursor over the application while a long step runs (on) and back (off).
    virtual void setWaitCursor(bool on) = 0;
};

// What every handler of a document window is built with. overlay and windowOps may be null.
struct MouseHandlerContext
{
    MDIChildWin* window = nullptr;
    DocumentWindowOps* windowOps = nullptr;
    PanoDocument* document = nullptr;
    ViewState* view = nullptr;
    HelpOverlayControl* overlay = nullptr;
    double dpiScale = 1.0; // the window's logical horizontal DPI / 96
};

// The mouse handler of a document window's active tool. The canvas forwards every press, move
// (also without a button), release, double click, wheel, enter, leave and focus-out with
// viewport coordinates, the modifier word (MouseModifier bits), the button (MouseButton) and a
// zero-filled dirty rectangle, which it repaints when the handler wrote one. Handlers change the
// panorama or the view, and reach the user through HostCallbacks (cursor, status) only. Every
// slot returns 0. GUI thread only.
class BaseMouseHandler
{
public:
    explicit BaseMouseHandler(const MouseHandlerContext& context);
    BaseMouseHandler(const BaseMouseHandler&) = delete;
    BaseMouseHandler& operator=(const BaseMouseHandler&) = delete;
    virtual ~BaseMouseHandler() = default;

    virtual int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) = 0;
    virtual int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) = 0;
    virtual int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) = 0;
    virtual int mouseDoubleClick(int x, int y, DirtyRect& dirty);
    virtual int focusOut(DirtyRect& dirty);
    // Zooms a step for every 120 of delta gathered (one wheel notch); the zoom repaints itself.
    virtual int wheel(int x, int y, DirtyRect& dirty, int modifiers, int delta);
    virtual int enter(DirtyRect& dirty);
    virtual int leave(DirtyRect& dirty);
    virtual int setMode(int mode);

    // (0, 0, viewport width, viewport height).
    void fullViewportRect(DirtyRect& dirty) const;

    ViewState* view;
    HelpOverlayControl* overlay;
    PanoDocument* document;
    PanoramaBase* panorama;
    MDIChildWin* window;
    DocumentWindowOps* windowOps;
    int wheelAccumulator = 0;
    double dpiScale;

protected:
    // The help overlay's share of each slot: true when it took the event and the tool must not
    // see it.
    bool overlayTakesPress(int x, int y, int button, DirtyRect& dirty);
    bool overlayTakesMove(int x, int y, int modifiers);
    bool overlayTakesRelease();
    bool overlayTakesDoubleClick(int x, int y) const;

    void setCursor(int code) const;
    void showStatus(const std::u16string& text) const;
    int scrollValue(bool horizontal) const;
    void setScrollValue(bool horizontal, int value) const;
    // The edit state's mode and current item (0 and -1 without a document).
    int editMode() const;
    int currentItem() const;
};

// A status hint or message in the user's language: the German source text through the
// toolkit's translation lookup.
std::u16string translatedText(const char* source);

} // namespace norv
