/*
 * Shared base behaviour for the view's mouse handlers: events that do nothing by default, wheel
 * zoom, and helpers over the overlay, the host window and the document. The overlayTakes functions
 * tell a handler whether the overlay claims an event, in which case the handler should leave it
 * alone. View, overlay and document may each be null, but hostCallbacks must be set before the
 * wheel, cursor, status or scroll functions run.
 */
#include "engine/view/BaseMouseHandler.h"

#include "engine/host/HostCallbacks.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"

#include <QCoreApplication>
#include <QString>

namespace norv {

BaseMouseHandler::BaseMouseHandler(const MouseHandlerContext& c)
    : view(c.view), overlay(c.overlay), document(c.document),
      panorama(c.document ? c.document->panorama.get() : nullptr), window(c.window), windowOps(c.windowOps),
      dpiScale(c.dpiScale)
{
}

int BaseMouseHandler::mouseDoubleClick(int, int, DirtyRect&) { return 0; }
int BaseMouseHandler::focusOut(DirtyRect&) { return 0; }
int BaseMouseHandler::enter(DirtyRect&) { return 0; }
int BaseMouseHandler::leave(DirtyRect&) { return 0; }
int BaseMouseHandler::setMode(int) { return 0; }

int BaseMouseHandler::wheel(int, int, DirtyRect&, int, int delta)
{
    // Small deltas add up until they reach 120 either way, then zoom one step and start again from
    // zero. Three deltas of 50 give 50, 100, 150: one zoom in, with the extra 30 dropped. A single
    // delta of 360 also zooms once.
    wheelAccumulator += delta;
    if (wheelAccumulator >= 120) {
        wheelAccumulator = 0;
        hostCallbacks->zoomIn();
    } else if (wheelAccumulator <= -120) {
        wheelAccumulator = 0;
        hostCallbacks->zoomOut();
    }
    return 0;
}

void BaseMouseHandler::fullViewportRect(DirtyRect& dirty) const
{
    dirty.left = dirty.top = 0;
    dirty.right = view ? view->viewportWidth() : 1;
    dirty.bottom = view ? view->viewportHeight() : 1;
}

bool BaseMouseHandler::overlayTakesPress(int x, int y, int button, DirtyRect& dirty)
{
    if (!overlay) return false;
    if (overlay->hitToggle(x, y)) overlay->toggle(x, y, button, dirty);
    // Asked after toggle, so the answer includes what that call changed. A press off the toggle is
    // still taken while a click is in progress.
    return overlay->clickInProgress();
}

bool BaseMouseHandler::overlayTakesMove(int x, int y, int modifiers)
{
    if (!overlay) return false;
    const bool onToggle = overlay->hitToggle(x, y);
    // The overlay takes the move while its click is in progress, or over the toggle with
    // ModLeftHeld clear. A drag begun elsewhere that crosses the toggle therefore stays with the
    // handler.
    if (!(onToggle && !(modifiers & ModLeftHeld)) && !overlay->clickInProgress()) return false;
    if (overlay->isShown() && onToggle) setCursor(overlay->isCollapsed() ? CursorWhatsThis : CursorPointingHand);
    return true;
}

bool BaseMouseHandler::overlayTakesRelease()
{
    if (!overlay || !overlay->clickInProgress()) return false;
    if (overlay->isShown()) overlay->endClick();
    return true;
}

bool BaseMouseHandler::overlayTakesDoubleClick(int x, int y) const { return overlay && overlay->hitToggle(x, y); }

void BaseMouseHandler::setCursor(int code) const { hostCallbacks->setCursor(window, code); }

void BaseMouseHandler::showStatus(const std::u16string& text) const { hostCallbacks->showStatus(text.c_str()); }

// The third argument selects the direction: 1 reads and the value passed is ignored here as 0,
// while setScrollValue passes 0 to write.
int BaseMouseHandler::scrollValue(bool horizontal) const { return hostCallbacks->scrollBar(window, horizontal, 1, 0); }

void BaseMouseHandler::setScrollValue(bool horizontal, int value) const
{
    hostCallbacks->scrollBar(window, horizontal, 0, value);
}

int BaseMouseHandler::editMode() const
{
    return document && document->editState ? document->editState->mode : 0;
}

int BaseMouseHandler::currentItem() const
{
    // Gives -1 without a document or edit state, whereas editMode gives 0.
    return document && document->editState ? document->editState->currentItem : -1;
}

std::u16string translatedText(const char* source)
{
    // Qt returns the source text itself when no translation is found under the context "norv".
    const QString t = QCoreApplication::translate("norv", source);
    return t.toStdU16String();
}

} // namespace norv
