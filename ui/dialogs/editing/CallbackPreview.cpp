#include "ui/dialogs/editing/CallbackPreview.h"

#include "ui/dialogs/editing/CallbackPreviewThread.h"

#include <QMutexLocker>
#include <QPainter>
#include <QResizeEvent>

CallbackPreview::CallbackPreview(QWidget* parent) : QWidget(parent), thread(new CallbackPreviewThread(this))
{
    wantedSize = size();
    connect(thread, &CallbackPreviewThread::rendered, this, &CallbackPreview::imageRendered);
}

CallbackPreview::~CallbackPreview()
{
    thread->stop();
    delete thread;
    thread = nullptr;
}

void CallbackPreview::restart()
{
    if (!started) return;
    // A hidden widget gets its resize event only when shown, so the size is taken here as well.
    if (QThread::currentThread() == QObject::thread()) {
        QMutexLocker lock(&thread->imageMutex());
        wantedSize = size();
    }
    if (!thread->isRunning())
        thread->start(QThread::InheritPriority);
    else
        thread->requestRestart();
}

void CallbackPreview::startPreview()
{
    if (started) return;
    {
        QMutexLocker lock(&thread->imageMutex());
        wantedSize = size();
        image = QImage(wantedSize, QImage::Format_RGB32);
        // Until the first pass has drawn its rows the preview shows the background, not the
        // buffer's old contents.
        image.fill(palette().color(QPalette::Window));
    }
    started = true;
    thread->clearStop();
    restart();
}

void CallbackPreview::stopPreview()
{
    thread->stop();
    started = false;
}

QImage CallbackPreview::snapshot() const
{
    QMutexLocker lock(&thread->imageMutex());
    return image.copy();
}

void CallbackPreview::imageRendered()
{
    repaint();
    Q_EMIT rendered();
}

void CallbackPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QMutexLocker lock(&thread->imageMutex());
    painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
}

void CallbackPreview::resizeEvent(QResizeEvent* event)
{
    QMutexLocker lock(&thread->imageMutex());
    wantedSize = event->size();
}
