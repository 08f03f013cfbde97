#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class CallbackPreview;

// The one worker thread of the user interface: fills the preview's image row by row through the
// owner's row callback, pass after pass. A pass in progress is abandoned after the row being
// rendered when a new pass is asked for, and the next pass resumes at that row, so a preview under
// continuous change is renewed over its whole height and not only at its top.
class CallbackPreviewThread : public QThread
{
    Q_OBJECT

public:
    explicit CallbackPreviewThread(CallbackPreview* preview);
    ~CallbackPreviewThread() override;

    // Ends the thread after the row in progress and waits for it; an abandoned pass emits nothing.
    void stop();
    // A new pass is wanted: sets the flag and wakes the worker, without blocking.
    void requestRestart();
    void clearStop();
    bool isStopRequested() const { return stopFlag.load(); }

    // Guards the preview's image (its reallocation and size), the taking of row pointers and the
    // painting; never held while the callback computes a row.
    QMutex& imageMutex() { return mutex; }

    // Where the last abandoned pass stopped; one for the whole program, as there is one preview.
    static int resumeRow();
    static void setResumeRow(int row);

Q_SIGNALS:
    void rendered();

protected:
    void run() override;

private:
    void renderRow(int row);

    CallbackPreview* preview;
    std::atomic<bool> restartFlag{false};
    std::atomic<bool> stopFlag{false};
    QMutex mutex;
    QWaitCondition wake;
};
