#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Answers the next modal message box as a user would, while the code under test waits in the
// box's own event loop, and records what the box showed. Boxes are found through the event loop,
// so the code under test runs unchanged.
class ModalAnswer
{
public:
    // `answer` closes the box (clicks a button, ticks and closes, ...).
    explicit ModalAnswer(std::function<void(QMessageBox&)> answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer_.stop();
            ++count;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            parent = box->parentWidget();
            defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            answer_(*box);
        });
        timer_.start(1);
    }

    // Clicks one of the box's standard buttons.
    static ModalAnswer clicking(QMessageBox::StandardButton button)
    {
        return ModalAnswer([button](QMessageBox& box) { box.button(button)->click(); });
    }

    int count = 0;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;

private:
    std::function<void(QMessageBox&)> answer_;
    QTimer timer_;
};
