#pragma once

#include "engine/host/HostCallbacks.h"

#include <QCursor>

#include <functional>
#include <optional>

class QScrollBar;

// The answer of the HDR question (slot 34): the HDR mode dialog over the main window, or its
// default answer, exposure fusion (1), without a person. Tests may put their own answer here.
extern int (*hdrModeQuestion)();
int defaultHdrModeAnswer();

// The user interface's back-end of HostCallbacks: message boxes over the main window, the
// progress window, the status bar, zooming and the HDR question. The document windows point the
// slots that act on them at themselves (installDocumentHostSlots); the slots of the tool window,
// the import dialog and the file pickers do what they do when none of these exists. main installs
// it before the engine starts, unless nobody can answer (then the console back-end).
extern norv::HostCallbacks qtHostCallbacks;
void installQtHostCallbacks();

// JPEG encoding of HostCallbacks (the project file's preview) through the toolkit: rows of the
// program's 8-bit pixels (blue, green, red, fourth byte ignored) one after the other. The bytes
// are released by releaseJpeg; null when nothing could be encoded. Any thread.
void* encodeJpeg(const void* pixels, int width, int height, int* size);
void releaseJpeg(void* data);

// The event the main window redraws its overview thumbnail on (sent synchronously).
inline constexpr int overviewRedrawEventType = 1711;

// The cursor of a cursor code of HostCallbacks::setCursor; codes 8 to 16 are the main window's
// nine own cursors (none when `ownCursors` is null). Nothing for an unknown code, which leaves
// the cursor as it is.
std::optional<QCursor> cursorForCode(int code, const QCursor* ownCursors = nullptr);

// One scroll-bar operation of HostCallbacks::scrollBar on a document canvas: `extent` is the
// viewport's width or height, `contentSize` the canvas's stored content width or height and
// `repaint` its repaint request. 0: set the value (repainting before and after); 1: the value;
// 2: range 0 .. value - extent (a negative end counts as 0), page step extent, content size value;
// 3: the content size. Returns the result, 0 for operations without one.
int applyScrollBarOperation(QScrollBar& bar, int extent, int& contentSize, int operation, int value,
                            const std::function<void()>& repaint);
