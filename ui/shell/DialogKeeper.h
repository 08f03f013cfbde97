#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>

// Looks after every dialog, question and progress window of the program while it is shown: it
// opens over the document's content, below the main window's menus and tool bars, inside the
// screen's available area, and when it closes the window that had the keyboard before it gets
// it back (window managers, and the offscreen platform, may leave no window active after a
// transient window goes, and the main window's shortcuts would reach nobody). The tool window
// places itself; the keeper only gives the keyboard back for it. A modal window is hidden on the
// window system as a plain one (see hideWithoutModality). Installs itself on the application for
// its lifetime; GUI thread.
class DialogKeeper : public QObject
{
public:
    explicit DialogKeeper(QWidget* mainWindow);
    ~DialogKeeper() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QWidget* window) const;
    void opened(QWidget* window);
    void closed(QWidget* window);
    void hideWithoutModality();

    QPointer<QWidget> mainWindow_;
    // Each open transient window with the window that had the keyboard before it.
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> openWindows_;
};
