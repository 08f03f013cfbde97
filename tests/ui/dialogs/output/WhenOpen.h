#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs `drive` on the next modal dialog of type D once it is shown in its own event loop; the
// timer that waits for it deletes itself.
template <class D> void whenOpen(std::function<void(D&)> drive)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, drive] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        drive(*dialog);
    });
    timer->start(1);
}
