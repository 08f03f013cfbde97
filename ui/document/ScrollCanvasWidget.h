#pragma once

#include <QAbstractScrollArea>

class PaintCanvas;

namespace norv {
class PRenderHost;
}

// The scrollable canvas of the editing and output dialogs: it paints through its render host,
// which the owning dialog sets right after creating it and keeps alive as long as the widget.
class ScrollCanvasWidget : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ScrollCanvasWidget(QWidget* parent = nullptr);

    PaintCanvas* canvas() const { return paintCanvas; }

    // A dialog's own keys; true when it took the key. The scroll area's keys (arrows, pages)
    // run for the others while keyboardScrolling is set.
    virtual bool keyPressed(QKeyEvent* event);

    norv::PRenderHost* host = nullptr;
    PaintCanvas* paintCanvas;
    bool keyboardScrolling = true;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
