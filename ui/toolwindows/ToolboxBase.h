#pragma once

#include <QObject>

#include <functional>

class MDIChildWin;
class QAbstractButton;
class QColor;
class QEvent;
class QWidget;
class ToolboxDialog;

namespace norv {
class PanoDocument;
}

// One panel of the tool window. Not a widget itself: it owns a content widget (a child of the
// tool window) that the tool window shows while the panel is active. The tool window drives a
// panel only through the operations below; a panel overrides those it needs.
class ToolboxBase : public QObject
{
    Q_OBJECT
public:
    explicit ToolboxBase(ToolboxDialog* owner);
    ~ToolboxBase() override;

    virtual void styleChanged(QEvent* event);
    virtual QWidget* widget();
    // Refreshes the tool window's navigation and the active panel after document values changed.
    virtual void updateHost();
    virtual void updateFromDocument(norv::PanoDocument* document);
    virtual void onShow();
    virtual void onHide();
    virtual void onActivate();
    virtual void okButtonClicked(MDIChildWin* window);
    virtual void readyButtonClicked();
    virtual void resetButtonClicked(MDIChildWin* window);
    virtual void cancelButtonClicked(MDIChildWin* window);
    virtual void itemSelected(int index, bool follow);

    ToolboxDialog* owner() const { return owner_; }

protected:
    // The plain content widget every panel starts with: a hidden child of the tool window.
    QWidget* createContentWidget();
    // A callback for AccordionButton::setContentWidget that fits the content widget and then the
    // tool window to their size hints after a section opened or closed.
    std::function<void(int)> sectionResizer(QWidget* content);

private:
    ToolboxDialog* const owner_;
};

// Sets the button's icon to a swatch of `colour` in the button's icon size, framed by one pixel
// of rgb(48, 48, 48).
void colorSwatchIcon(QAbstractButton* button, const QColor& colour);
