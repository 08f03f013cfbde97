/*
 * Lets a test play mouse, wheel, leave and focus events to a handler without a window or an event
 * loop. HandlerBench builds the document and links view, window and overlay to it through a
 * context, from which the test constructs its handler. Small functions such as press and drag
 * describe steps as Ev values; send turns one into a real Qt event and passes it through
 * routeMouseEvent, so the routing is exercised too, and run plays several in order. The fakes
 * record what the handler asked for, and the test reads those records afterwards.
 */
#pragma once

// Synthetic Qt events for the mouse handlers, with a document of a few images, a recording host,
// help overlay and document window.

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/MouseEventRouting.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "tests/engine/view/EditFixture.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

namespace norv::testing {

struct FakeOverlay : HelpOverlayControl
{
    int left = 0, top = 0, right = 0, bottom = 0; // where the toggle (button or panel) lies
    bool collapsed = true, shown = true, clicking = false;
    // Right and bottom are exclusive, so the default rectangle of zeros is hit by no point; a test
    // must set it before the toggle can be clicked.
    bool hitToggle(int x, int y) const override { return x >= left && x < right && y >= top && y < bottom; }
    void toggle(int, int, int button, DirtyRect& dirty) override
    {
        // Other buttons leave both the state and the caller's dirty rectangle untouched.
        if (button != ButtonLeft) return;
        collapsed = !collapsed;
        // Stays set until endClick, so the handler can tell that the coming release belongs to the
        // overlay.
        clicking = true;
        dirty = {left, top, right + 200, bottom + 100}; // the panel's rectangle
    }
    bool clickInProgress() const override { return clicking; }
    void endClick() override { clicking = false; }
    bool isShown() const override { return shown; }
    bool isCollapsed() const override { return collapsed; }
};

struct FakeWindow : DocumentWindowOps
{
    std::vector<int> currentImages;
    int selectionClears = 0, selectionSyncs = 0, managerRefreshes = 0, repaints = 0;
    // Posted events are owned here and not delivered; a test inspects them or delivers them
    // itself.
    std::vector<std::unique_ptr<QEvent>> posted;
    std::vector<bool> waitCursor;
    PanoDocument* document = nullptr;

    void setCurrentImage(int index) override
    {
        currentImages.push_back(index);
        // The document follows the request, so later steps of a script see the new current image.
        // Without a document the call is just recorded.
        if (document) document->editState->currentItem = index;
    }
    void clearImageSelection() override { ++selectionClears; }
    void syncImageManagerSelection() override { ++selectionSyncs; }
    void refreshImageManager() override { ++managerRefreshes; }
    void repaintViewport() override { ++repaints; }
    void postEvent(QEvent* event) override { posted.emplace_back(event); }
    void setWaitCursor(bool on) override { waitCursor.push_back(on); }
};

// A document of `count` images of w x h with `overlap` columns shared by neighbours, laid out as
// a strip, and everything a handler is built with.
struct HandlerBench
{
    // With the defaults, three 40 x 30 images start at strip columns 0, 30 and 60, since each step
    // is 40 - 10; the strip is 100 columns wide.
    explicit HandlerBench(int kind = 0, int count = 3, int w = 40, int h = 30, int overlap = 10)
        : document(u"doc", 1, kind, nullptr)
    {
        PanoramaBase& p = *document.panorama;
        for (int i = 0; i < count; ++i) {
            auto* entry = new ImageEntry;
            entry->workingImage = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
            // Four bytes per Rgba8 pixel, set row by row so that nothing is assumed about the
            // memory between rows.
            for (int y = 0; y < h; ++y) std::memset(entry->workingImage->rowPointer(y), 0x40, std::size_t(w) * 4);
            // The first image has no left neighbour to share columns with.
            entry->workingImage->placement.overlap = i == 0 ? 0 : overlap;
            entry->workingImage->placement.stripX = i * (w - overlap);
            insertImageEntry(p.images, entry, i);
        }
        view.document = &document;
        view.panorama = &p;
        view.editState = document.editState.get();
        view.projectState = &document.projectState;
        view.viewportSize[0] = 640;
        view.viewportSize[1] = 480;
        // The window, view and context hold plain addresses of the bench's own members, so the
        // bench must stay where it was built and outlive any handler made from its context.
        window.document = &document;
        context.document = &document;
        context.view = &view;
        context.overlay = &overlay;
        context.windowOps = &window;
    }

    // The index is not checked, and the reference lasts as long as the entry keeps this working
    // image.
    PanoImage& image(int i) { return *document.panorama->images[size_t(i)]->workingImage; }

    // Members are destroyed in reverse order: the context with its pointers goes first, the
    // document after the objects that point to it.
    RecordingHost host;
    PanoDocument document;
    ViewState view;
    FakeOverlay overlay;
    FakeWindow window;
    MouseHandlerContext context;
};

// One step of an event script.
struct Ev
{
    // kind has no default, so a step must name it. Double click, leave and focus out have no
    // helper below and are written as an Ev directly.
    enum Kind
    {
        Press,
        Move,
        Release,
        DoubleClick,
        Wheel,
        Leave,
        FocusOut
    } kind;
    int x = 0, y = 0;
    Qt::MouseButton button = Qt::LeftButton; // press and release
    Qt::MouseButtons held = Qt::NoButton;     // move; press and release add or drop `button`
    Qt::KeyboardModifiers keys = Qt::NoModifier;
    int delta = 0;
};

inline Ev press(int x, int y, Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
{
    // The button is passed twice because Qt counts the pressed button among the held ones during a
    // press.
    return {Ev::Press, x, y, b, b, keys};
}
// Coordinates are absolute canvas positions, not distances from the previous step.
inline Ev drag(int x, int y, Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::MouseButtons held = Qt::LeftButton)
{
    return {Ev::Move, x, y, Qt::NoButton, held, keys};
}
inline Ev hover(int x, int y) { return {Ev::Move, x, y, Qt::NoButton, Qt::NoButton}; }
inline Ev release(int x, int y, Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
{
    // Nothing is held any more: Qt leaves the released button out of buttons() in a release event.
    return {Ev::Release, x, y, b, Qt::NoButton, keys};
}
inline Ev wheelBy(int delta, Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    // The position is fixed at (10, 10). The delta becomes the vertical angle delta, which Qt
    // counts in eighths of a degree, 120 for a usual wheel notch.
    return {Ev::Wheel, 10, 10, Qt::NoButton, Qt::NoButton, keys, delta};
}

// Sends one step as a Qt event through the canvas routing; returns the dirty rectangle.
inline DirtyRect send(BaseMouseHandler& handler, const Ev& e)
{
    // A new rectangle for every step, so the result shows what this step alone asked to repaint.
    DirtyRect dirty;
    const QPointF at(e.x, e.y);
    switch (e.kind) {
    case Ev::Press: {
        QMouseEvent m(QEvent::MouseButtonPress, at, at, at, e.button, e.held, e.keys);
        routeMouseEvent(handler, m, dirty);
        break;
    }
    case Ev::Move: {
        // Qt reports no causing button for a move, just the held ones, so e.button is not used
        // here. The one point serves as local, scene and global position.
        QMouseEvent m(QEvent::MouseMove, at, at, at, Qt::NoButton, e.held, e.keys);
        routeMouseEvent(handler, m, dirty);
        break;
    }
    case Ev::Release: {
        QMouseEvent m(QEvent::MouseButtonRelease, at, at, at, e.button, e.held, e.keys);
        routeMouseEvent(handler, m, dirty);
        break;
    }
    case Ev::DoubleClick: {
        QMouseEvent m(QEvent::MouseButtonDblClick, at, at, at, e.button, e.held, e.keys);
        routeMouseEvent(handler, m, dirty);
        break;
    }
    case Ev::Wheel: {
        QWheelEvent w(at, at, QPoint(), QPoint(0, e.delta), Qt::NoButton, e.keys, Qt::NoScrollPhase, false);
        routeMouseEvent(handler, w, dirty);
        break;
    }
    case Ev::Leave: {
        QEvent l(QEvent::Leave);
        routeMouseEvent(handler, l, dirty);
        break;
    }
    case Ev::FocusOut: {
        QEvent f(QEvent::FocusOut);
        routeMouseEvent(handler, f, dirty);
        break;
    }
    }
    return dirty;
}

// Runs a script; returns the dirty rectangle of its last step.
inline DirtyRect run(BaseMouseHandler& handler, std::initializer_list<Ev> script)
{
    DirtyRect last;
    // Rectangles of earlier steps are dropped; a test that needs them calls send for each step. An
    // empty script gives a default rectangle.
    for (const Ev& e : script) last = send(handler, e);
    return last;
}

} // namespace norv::testing
