/*
 * Turns Qt's canvas events into plain integers and passes each to one handler slot.
 * routeMouseEvent reads the event, the two converters build the modifier word and the button code,
 * and the slot reports the area to repaint through dirty. The slots' own return values are
 * dropped, so a true result says that the event type was forwarded, not that the handler did
 * something.
 */
#include "engine/view/MouseEventRouting.h"

#include "engine/view/BaseMouseHandler.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace norv {

int mouseModifierWord(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons, bool withAlt)
{
    int word = 0;
    if (keys & Qt::ShiftModifier) word |= ModShift;
    if (keys & Qt::ControlModifier) word |= ModCtrl;
    if (buttons & Qt::LeftButton) word |= ModLeftHeld;
    if (buttons & Qt::RightButton) word |= ModRightHeld;
    if (withAlt && (keys & Qt::AltModifier)) word |= ModAlt;
    return word;
}

int mouseButtonCode(Qt::MouseButton button)
{
    return button == Qt::LeftButton ? ButtonLeft : button == Qt::RightButton ? ButtonRight : ButtonOther;
}

bool routeMouseEvent(BaseMouseHandler& handler, QEvent& event, DirtyRect& dirty)
{
    dirty = DirtyRect{};
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto& m = static_cast<QMouseEvent&>(event);
        const int x = m.pos().x(), y = m.pos().y();
        // On a release Qt has already taken the released button out of buttons(), so a left
        // release arrives without ModLeftHeld and the handler tells the button by its code.
        const int word = mouseModifierWord(m.modifiers(), m.buttons());
        if (event.type() == QEvent::MouseButtonPress)
            handler.mousePress(x, y, dirty, word, mouseButtonCode(m.button()));
        else if (event.type() == QEvent::MouseMove)
            handler.mouseMove(x, y, dirty, word);
        else if (event.type() == QEvent::MouseButtonRelease)
            handler.mouseRelease(x, y, dirty, word, mouseButtonCode(m.button()));
        else
            handler.mouseDoubleClick(x, y, dirty);
        return true;
    }
    case QEvent::Wheel: {
        auto& w = static_cast<QWheelEvent&>(event);
        // Null means that both axes are zero: a purely horizontal turn still reaches the handler,
        // with a delta of 0.
        if (w.angleDelta().isNull()) return true;
        const int word = mouseModifierWord(w.modifiers(), Qt::NoButton);
        handler.wheel(int(w.position().x()), int(w.position().y()), dirty, word, w.angleDelta().y());
        return true;
    }
    case QEvent::Enter: handler.enter(dirty); return true;
    case QEvent::Leave: handler.leave(dirty); return true;
    case QEvent::FocusOut: handler.focusOut(dirty); return true;
    default: return false;
    }
}

} // namespace norv
