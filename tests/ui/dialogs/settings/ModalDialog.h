#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

// Drives the next modal dialog of type D that the code under test runs with exec(), as a user
// would: `act` closes it (accept, reject, a button's click).
template <class D> class ModalDialog
{
public:
    explicit ModalDialog(std::function<void(D&)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            ++count;
            act_(*dialog);
        });
        timer_.start(1);
    }
    int count = 0;

private:
    std::function<void(D&)> act_;
    QTimer timer_;
};
