#pragma once

// The custom events the mouse handlers post to the document window. Include after the engine's
// own headers: Qt's keyword macros clash with member names there.

#include <QEvent>

namespace norv {

// Asks the document window to open the control-point editor for an image pair (second -1: for
// one image). Type 1750.
class KeypointEditorEvent : public QEvent
{
public:
    static QEvent::Type eventType();
    KeypointEditorEvent(int first, int second) : QEvent(eventType()), first(first), second(second) {}
    int first;
    int second;
};

// Asks the document window to open the image-alignment editing for an image. Type 1751.
class OpenImgAlignEvent : public QEvent
{
public:
    static QEvent::Type eventType();
    explicit OpenImgAlignEvent(int image) : QEvent(eventType()), image(image) {}
    int image;
};

} // namespace norv
