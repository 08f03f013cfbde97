#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>

class CallbackPreviewThread;

// Fills one row of the preview: called on the worker thread with the row number and the row's
// pixels (image width values 0x00RRGGBB), it must write the whole row. Row 0 always opens a pass,
// so a callback may recompute its per-pass state there. The result is ignored.
using PreviewRowCallback = int (*)(int row, std::uint32_t* pixels);

// A widget showing an image that its worker thread renders row by row through the owner's
// callback. The owner calls startPreview when it is shown, stopPreview when it is hidden, and
// restart whenever its parameters changed (which it writes before calling restart).
class CallbackPreview : public QWidget
{
    Q_OBJECT

public:
    explicit CallbackPreview(QWidget* parent = nullptr);
    // Stops and joins the worker before the image goes.
    ~CallbackPreview() override;

    void setRowCallback(PreviewRowCallback callback) { rowCallbackValue.store(callback); }
    PreviewRowCallback rowCallback() const { return rowCallbackValue.load(); }

    // Nothing until started; otherwise starts the worker, or asks the running one for a new pass.
    void restart();
    // The owner's show: a new image of the widget's size, then the first pass.
    void startPreview();
    // The owner's hide: the worker ends after the row in progress.
    void stopPreview();
    bool isStarted() const { return started; }

    CallbackPreviewThread* worker() const { return thread; }

    // For the worker, under its image mutex: the image and the size it must have.
    QImage& imageLocked() { return image; }
    QSize wantedSizeLocked() const { return wantedSize; }
    // A copy of the image as it stands, taken under the mutex.
    QImage snapshot() const;

Q_SIGNALS:
    void rendered();

public Q_SLOTS:
    void imageRendered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CallbackPreviewThread* thread = nullptr;
    std::atomic<PreviewRowCallback> rowCallbackValue{nullptr};
    QImage image;
    // The widget's size as the worker may read it (QWidget's own is for the GUI thread only).
    QSize wantedSize;
    bool started = false;
};
