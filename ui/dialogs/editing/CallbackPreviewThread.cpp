/*
 * Renders preview rows on a worker thread, with atomic flags for restart and stop, and a mutex and
 * wait condition for sleeping between passes. A pass fits the image to the wanted size under the
 * mutex, calls the row callback without it and then emits rendered(). After stop(), clearStop()
 * has to come before the next start, or run() returns at once.
 */
#include "ui/dialogs/editing/CallbackPreviewThread.h"

#include "ui/dialogs/editing/CallbackPreview.h"

#include <QMutexLocker>

namespace {
std::atomic<int> resumeRowValue{0};
}

CallbackPreviewThread::CallbackPreviewThread(CallbackPreview* preview) : QThread(preview), preview(preview) {}

CallbackPreviewThread::~CallbackPreviewThread()
{
    // run() uses this object's mutex and wait condition, so it has to end before they are
    // destroyed.
    stop();
}

int CallbackPreviewThread::resumeRow()
{
    return resumeRowValue.load();
}

void CallbackPreviewThread::setResumeRow(int row)
{
    resumeRowValue.store(row);
}

void CallbackPreviewThread::stop()
{
    {
        QMutexLocker lock(&mutex);
        stopFlag = true;
        wake.wakeAll();
    }
    wait();
    restartFlag = false;
}

void CallbackPreviewThread::requestRestart()
{
    QMutexLocker lock(&mutex);
    restartFlag = true;
    wake.wakeAll();
}

void CallbackPreviewThread::clearStop()
{
    QMutexLocker lock(&mutex);
    stopFlag = false;
}

void CallbackPreviewThread::renderRow(int row)
{
    std::uint32_t* pixels;
    {
        QMutexLocker lock(&mutex);
        pixels = reinterpret_cast<std::uint32_t*>(preview->imageLocked().scanLine(row));
    }
    if (PreviewRowCallback callback = preview->rowCallback()) callback(row, pixels);
}

void CallbackPreviewThread::run()
{
    for (;;) {
        if (stopFlag) return;
        if (preview->rowCallback()) {
            int height;
            {
                QMutexLocker lock(&mutex);
                QImage& image = preview->imageLocked();
                const QSize wanted = preview->wantedSizeLocked();
                if (image.size() != wanted || image.format() != QImage::Format_RGB32)
                    image = QImage(wanted, QImage::Format_RGB32);
                height = image.isNull() ? 0 : image.height();
            }
            bool abandoned = false;
            const int resume = resumeRowValue.load();
            for (int i = 0; i < height; ++i) {
                // With height 100 and resume 90, i = 9 gives row 99 and i = 10 wraps to row 0; the
                // loop below also brings back a resume row that lies beyond a shrunken image.
                int row = resume + i;
                while (row >= height) row -= height;
                if (i == 0) renderRow(0);
                renderRow(row);
                if (restartFlag) {
                    resumeRowValue.store(row);
                    abandoned = true;
                    break;
                }
                if (stopFlag) {
                    abandoned = true;
                    break;
                }
            }
            if (stopFlag) return;
            if (!abandoned) resumeRowValue.store(0);
            // Emitted for a pass cut short by a restart too, so continuous changes are still
            // announced; a stop has returned above.
            Q_EMIT rendered();
            if (stopFlag) return;
        }
        QMutexLocker lock(&mutex);
        // Both flags are checked under the mutex they are set under, so no request slips in
        // between the check and the wait.
        if (!restartFlag && !stopFlag) wake.wait(&mutex);
        restartFlag = false;
    }
}
