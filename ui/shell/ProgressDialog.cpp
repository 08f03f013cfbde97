/*
 * Runs the one progress window of a long task through free functions over shared global state.
 * progressBegin creates the window, progressSetValue and progressSetStatus feed it while the task
 * works, and progressEnd deletes it. As progressSetValue lets the event loop run now and then,
 * clicks and nested progress calls can arrive in the middle of a task; progressOpening and
 * progressBusy catch those. Cancelling only raises progressCancelled, which the task has to poll.
 */
#include "ui/shell/ProgressDialog.h"

#include "engine/host/HostCallbacks.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/FormatText.h"
#include "ui/shell/MessageBoxes.h"
#include "ui_ProgressDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>

ProgressDialog* progressWindow = nullptr;
bool progressOpening = false;
bool progressEndDeferred = false;
bool progressShown = false;
std::atomic<bool> progressCancelled{false};
int progressCancelMode = 0;
int progressLastValue = 0;
int progressLastMaximum = 0;
int progressPumpCounter = 0;
std::atomic<int> progressBusy{0};
std::mutex progressMutex;

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::ProgressDialog>())
{
    // The layout fixes the size from the texts at the desktop's font (the fixed-size hint means
    // nothing to X11 window managers).
    ui->setupUi(this);
}

ProgressDialog::~ProgressDialog() = default;

QProgressBar* ProgressDialog::progressBar() const
{
    return ui->progressBar;
}

QLabel* ProgressDialog::statusLabel() const
{
    return ui->statusLabel;
}

QPushButton* ProgressDialog::cancelButton() const
{
    return ui->cancelButton;
}

void ProgressDialog::on_cancelButton_clicked()
{
    if (progressCancelMode != 1) {
        const QString question =
            progressCancelMode == 2
                ? tr("Berechnung wirklich abbrechen?")
                : tr("Bei Abbruch werden die Einzelbilder wiederhergestellt.\nAlle Berechnungen am Panorama gehen "
                     "verloren !\nWirklich abbrechen?");
        // Anything but Yes leaves the flag untouched, and the task goes on.
        if (askQuestion(this, QMessageBox::Warning, tr("Hinweis"), question, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::Yes) != QMessageBox::Yes)
            return;
    }
    progressCancelled = true;
    progressSetStatus(tr("Vorgang wird abgebrochen"));
    // A disabled button also silences Escape, because keyPressEvent checks it, so the question
    // cannot come up a second time for the same task.
    ui->cancelButton->setEnabled(false);
}

void ProgressDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (ui->cancelButton->isEnabled())
            on_cancelButton_clicked();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // A spontaneous close comes from the window system; a close() made by the program itself still
    // passes.
    if (event->spontaneous())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void progressBegin(int cancellable, QWidget* parent)
{
    if (progressOpening) // re-entered from events that opening the window processes
        return;
    progressLastMaximum = 0;
    progressLastValue = 0;
    progressCancelled = false;
    // From here until it is cleared, a nested progressBegin returns at once and a progressEnd is
    // put off, so neither can disturb the window while it is being created and shown.
    progressOpening = true;
    if (!progressWindow)
        progressWindow = new ProgressDialog(parent && parent->isVisible() ? parent : mainWindow);
    progressPumpCounter = 0;
    // A nested task finds progressShown set and skips this, so the cancel button keeps the state
    // the outer task gave it.
    if (!progressShown) {
        progressWindow->cancelButton()->setEnabled(cancellable != 0);
        if (!progressWindow->isVisible()) {
            progressShown = true;
            progressWindow->show();
        }
    }
    progressOpening = false;
    if (mainWindow)
        mainWindow->repaint();
    // This has to wait until progressOpening is false again, or progressEnd would only defer
    // itself once more.
    if (progressEndDeferred)
        progressEnd();
    progressEndDeferred = false;
}

void progressEnd()
{
    if (progressOpening) {
        progressEndDeferred = true;
        return;
    }
    // A later end of nested tasks finds no window here and merely resets the cancel mode.
    if (progressWindow) {
        progressWindow->hide();
        delete progressWindow;
        progressWindow = nullptr;
        progressShown = false;
    }
    progressCancelMode = 0;
}

void progressSetValue(int value, int maximum)
{
    // Pool workers report through the same callbacks; only the thread that owns the window acts.
    if (!norv::onProgressThread() || !progressWindow || progressBusy.load() != 0)
        return;
    std::lock_guard lock(progressMutex);
    // Raised before events are processed: a progress call made by one of their handlers then
    // returns at the check above and does not try to lock the mutex this thread already holds.
    progressBusy.exchange(1);
    if (progressWindow->isVisible()) {
        if (maximum >= 0) {
            const int m = maximum == 0 ? 1 : maximum;
            // The unscaled pair is compared and remembered, so a repeated report leaves the bar
            // alone but still counts towards the event processing.
            if (value != progressLastValue || m != progressLastMaximum) {
                QProgressBar* bar = progressWindow->progressBar();
                if (m < 32767) {
                    bar->setMaximum(m);
                    bar->setValue(value);
                } else {
                    // Example: value 20000 of 65534 gives f = 0.5, so the bar shows 10000 of
                    // 32767.
                    const double f = 32767.0 / m;
                    bar->setMaximum(int(f * m));
                    bar->setValue(int(value * f));
                }
                progressLastValue = value;
                progressLastMaximum = m;
            }
        }
        if (++progressPumpCounter >= 3) {
            progressPumpCounter = 0;
            // A handled event may end the task and delete the window, so nothing after this call
            // may use progressWindow without a new check.
            QCoreApplication::processEvents();
        }
    }
    progressBusy.store(0);
}

void progressSetStatus(const QString& text)
{
    if (!progressWindow || text.isNull())
        return;
    progressWindow->statusLabel()->setText(
        fillPlaceholder(QCoreApplication::translate("ProgressDialog", "Status: %ls"), text));
    // Draws the text at once, as the task may not return to the event loop for a while.
    progressWindow->repaint();
}

void progressShowError(const QString& text, const QString& title)
{
    if (progressWindow)
        askQuestion(progressWindow, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
