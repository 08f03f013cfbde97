#pragma once

#include <QtGlobal>

#include <functional>

namespace norv {

// The longest step one joystick tick may take: a tick delayed by a long block (a slow repaint,
// a modal dialog) turns the view by at most this much time, never flings it.
inline constexpr qint64 maxJoystickStepMs = 250;

// The joystick's time base: a monotonic millisecond clock (never a wall clock, which wraps and
// jumps with clock changes). Tests hand in their own source. GUI thread.
class JoystickClock
{
public:
    using Source = std::function<qint64()>;
    JoystickClock();
    explicit JoystickClock(Source source) : now(std::move(source)) {}

    // Starts the next step at the current time (a press).
    void mark() { last = now(); }
    // Milliseconds since the last mark or step, within 0..maxJoystickStepMs; starts the next step.
    qint64 step();

private:
    Source now;
    qint64 last = 0;
};

// Turns the camera angles for a pointer held (dx, dy) = anchor - pointer away from the press for
// dtMs milliseconds: 0.1 degree per second per pixel, right of the press turns right, above it
// tilts up. The caller's camera wraps the pan and clamps the tilt.
inline void joystickTurn(double& pan, double& tilt, int dx, int dy, qint64 dtMs)
{
    pan -= double(dx) * double(dtMs) * 0.0001;
    tilt += double(dy) * double(dtMs) * 0.0001;
}

} // namespace norv
