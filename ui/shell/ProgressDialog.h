#pragma once

#include <QDialog>

#include <atomic>
#include <memory>
#include <mutex>

namespace Ui {
class ProgressDialog;
}
class QProgressBar;
class QLabel;
class QPushButton;

// The one application-modal progress window of a long task: a bar, a status line and a cancel
// button. Created by progressBegin and deleted by progressEnd; GUI thread only.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    QProgressBar* progressBar() const;
    QLabel* statusLabel() const;
    QPushButton* cancelButton() const;

public Q_SLOTS:
    // Asks by progressCancelMode whether to cancel, then sets progressCancelled; the task sees it
    // at its next poll and ends, and its progressEnd closes the window.
    void on_cancelButton_clicked();

protected:
    // Escape presses the cancel button while it is enabled and never closes the window.
    void keyPressEvent(QKeyEvent* event) override;
    // Only progressEnd closes the window; the window manager's close is ignored.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::ProgressDialog> ui;
};

// Program-wide progress state (one window at a time). All but the two atomics are GUI-thread
// only.
extern ProgressDialog* progressWindow;
extern bool progressOpening;      // progressBegin is running
extern bool progressEndDeferred;  // progressEnd was asked for while progressBegin ran
extern bool progressShown;        // opened and not closed since
extern std::atomic<bool> progressCancelled; // read by workers through HostCallbacks::isCancelled
extern int progressCancelMode;    // 2: ask "Berechnung wirklich abbrechen?"; 1: no question;
                                  // else: ask whether to lose the panorama. Reset by progressEnd.
extern int progressLastValue;
extern int progressLastMaximum;
extern int progressPumpCounter;
extern std::atomic<int> progressBusy;
extern std::mutex progressMutex;

// Opens the progress window (parented to `parent` when it is visible, else to the main window)
// or, while one is shown, only resets its value and the cancel flag (nested tasks).
void progressBegin(int cancellable, QWidget* parent = nullptr);
// Closes and deletes the window; the first end of nested tasks closes it. While progressBegin
// runs, the end is carried out when it finishes.
void progressEnd();
// Sets the bar to value of maximum (maximum 0 counts as 1; maxima of 32767 and above are scaled
// down) and processes pending events on every third call, so the window repaints and the cancel
// button works. A negative maximum sets nothing and only counts towards the event processing.
// Acts only on the progress thread while the window is shown; other calls return at once.
void progressSetValue(int value, int maximum);
// Shows "Status: <text>" under the bar. Nothing without a window or with a null text.
void progressSetStatus(const QString& text);
// A critical box over the progress window; nothing without a window.
void progressShowError(const QString& text, const QString& title);
