/*
 * Measures the time between joystick ticks and bounds each step.
 */
#include "engine/view/Joystick.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace norv {

JoystickClock::JoystickClock()
{
    // Shared ownership keeps the timer alive for as long as a copy of the source exists.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    now = [timer] { return timer->elapsed(); };
}

qint64 JoystickClock::step()
{
    const qint64 t = now();
    const qint64 dt = std::clamp<qint64>(t - last, 0, maxJoystickStepMs);
    last = t;
    return dt;
}

} // namespace norv
