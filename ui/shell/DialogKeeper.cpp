#include "ui/shell/DialogKeeper.h"

#include "ui/dialogs/output/ImageOpenDialog.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// Dialogs, questions, the progress and tool windows; not menus, tool tips or the main windows.
bool isTransient(const QWidget* widget)
{
    if (!widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

} // namespace

DialogKeeper::DialogKeeper(QWidget* mainWindow) : mainWindow_(mainWindow)
{
    qApp->installEventFilter(this);
}

DialogKeeper::~DialogKeeper()
{
    qApp->removeEventFilter(this);
}

bool DialogKeeper::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowUnblocked) hideWithoutModality();
    if (type != QEvent::Show && type != QEvent::ShowToParent && type != QEvent::Hide) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isTransient(widget)) return false;
    if (type == QEvent::Show)
        opened(widget);
    else if (type == QEvent::Hide) {
        // Hidden by the window system now: the window's own modality again (hideWithoutModality).
        if (QWindow* window = widget->windowHandle()) window->setModality(widget->windowModality());
        closed(widget);
    } else if (!widget->inherits("ToolboxDialog")) {
        // The toolkit's own file dialogs too (the program's are fitted as they are made).
        if (auto* files = qobject_cast<QFileDialog*>(widget)) fitFileDialogColumns(files);
        place(widget); // once the dialog has its size and the toolkit's own position
    }
    return false;
}

// The X platform of this toolkit (before 5.15.11), hiding a modal window, looks for the window now
// under the pointer by walking the window tree from the root, and meets the frame the window
// manager is destroying around the window just hidden: an X error (BadWindow, TranslateCoords)
// printed at every start, for the splash window and the task chooser under the pointer. The other
// windows are told they are unblocked once the toolkit has taken the modal window off its list,
// just before the window system hides it: from there to the hide it is a plain window, so the walk
// is not made, and the window's own modality comes back as soon as it is hidden.
void DialogKeeper::hideWithoutModality()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QWindow* window = top->windowHandle();
        // Being hidden now: asked to hide and its window no longer visible to the toolkit, but not
        // yet hidden by the window system (the widget is still marked visible until then).
        if (!window || !window->isModal() || window->isVisible() || !top->isHidden() || !top->isVisible())
            continue;
        window->setModality(Qt::NonModal);
        QTimer::singleShot(0, top, [top] {
            if (QWindow* hidden = top->windowHandle(); hidden && !top->isVisible())
                hidden->setModality(top->windowModality());
        });
    }
}

void DialogKeeper::place(QWidget* window) const
{
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint at = frame.topLeft();
    auto* main = qobject_cast<QMainWindow*>(mainWindow_.data());
    // A position the program chose itself (a remembered one) stays; the toolkit's centring on the
    // parent becomes centring on the document's content, below the menus and tool bars.
    if (!window->testAttribute(Qt::WA_Moved) && main && main->isVisible() && main->centralWidget()) {
        const QRect content(main->centralWidget()->mapToGlobal(QPoint(0, 0)), main->centralWidget()->size());
        at = QPoint(content.center().x() - frame.width() / 2,
                    std::max(content.center().y() - frame.height() / 2, content.top()));
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    if (at != frame.topLeft()) {
        window->move(at);
        // Not a position of the program's own: the next showing places the window again.
        window->setAttribute(Qt::WA_Moved, false);
    }
}

void DialogKeeper::opened(QWidget* window)
{
    std::erase_if(openWindows_,
                  [window](const auto& entry) { return !entry.first || entry.first == window; });
    QWidget* active = QApplication::activeWindow();
    if (active && active != window) openWindows_.emplace_back(window, active);
}

void DialogKeeper::closed(QWidget* window)
{
    const auto it = std::find_if(openWindows_.begin(), openWindows_.end(),
                                 [window](const auto& entry) { return entry.first == window; });
    QPointer<QWidget> previous;
    if (it != openWindows_.end()) {
        previous = it->second;
        openWindows_.erase(it);
    }
    // A window shown while the window system had given the keyboard to nobody (the progress window
    // after an editor's Ok, on X where activation is asked for and answered later) has no window of
    // its own to hand back to; nor has one whose former window closed meanwhile: the keyboard goes
    // to the main window, as it would once the user clicked there.
    if (!previous || !previous->isVisible()) previous = mainWindow_;
    // Once the closing has run its course: a window that opens in its place keeps the keyboard.
    QTimer::singleShot(0, this, [previous] {
        QWidget* active = QApplication::activeWindow();
        if (active && active->isVisible()) return;
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* target = modal && modal->isVisible() ? modal : previous.data();
        if (target && target->isVisible()) {
            // Asked of the window system, and taken at once for the shortcuts: a key pressed
            // before the system answers must not get lost either.
            target->activateWindow();
            QApplication::setActiveWindow(target);
        }
    });
}
