#pragma once

#include <QScrollArea>

// The tool window's frame around its panels: as large as the shown panel wants up to `room`
// pixels of height, and scrolling beyond that, so the window never runs off the screen. Owned by
// the tool window; GUI thread.
class PanelScrollArea : public QScrollArea
{
public:
    explicit PanelScrollArea(QWidget* parent);

    // The most height the panels may take; QWIDGETSIZE_MAX when the screen sets no bound.
    void setRoom(int height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // A panel that grows or shrinks (a section opening) changes what the window needs.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepPanelHeight();

    int room_ = QWIDGETSIZE_MAX;
};
