#pragma once

#include "engine/view/HandlerGeometry.h"

#include <Qt>

class QEvent;

namespace norv {

class BaseMouseHandler;

// The modifier word of the mouse slots: Shift, Ctrl, left and right button held (Alt only when
// withAlt, for the mask dialog).
int mouseModifierWord(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons, bool withAlt = false);
// 1 left, 2 right, 0 any other button.
int mouseButtonCode(Qt::MouseButton button);

// Hands one canvas event to the handler the way the document canvas forwards them: presses,
// moves, releases, double clicks, wheel turns (the vertical angle delta; Shift and Ctrl only; an
// event without any angle is dropped), enter, leave and focus-out. Returns false for every
// other event. dirty receives what the handler asks to repaint.
bool routeMouseEvent(BaseMouseHandler& handler, QEvent& event, DirtyRect& dirty);

} // namespace norv
