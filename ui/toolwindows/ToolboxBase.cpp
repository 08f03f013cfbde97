/*
 * Supplies the common part of the tool window's panels: a back pointer to the window, hooks that
 * do nothing until a panel overrides them, and a few helpers. Changes made in a panel reach the
 * window through updateHost. widget() returns null here, so a panel with content has to override
 * it.
 */
#include "ui/toolwindows/ToolboxBase.h"

#include "ui/toolwindows/ToolboxDialog.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPixmap>

ToolboxBase::ToolboxBase(ToolboxDialog* owner) : QObject(nullptr), owner_(owner) {}

ToolboxBase::~ToolboxBase() = default;

void ToolboxBase::styleChanged(QEvent*) {}
QWidget* ToolboxBase::widget() { return nullptr; }

void ToolboxBase::updateHost()
{
    if (owner_)
        owner_->refreshState();
}

void ToolboxBase::updateFromDocument(norv::PanoDocument*) {}
void ToolboxBase::onShow() {}
void ToolboxBase::onHide() {}
void ToolboxBase::onActivate() {}
void ToolboxBase::okButtonClicked(MDIChildWin*) {}
void ToolboxBase::readyButtonClicked() {}
void ToolboxBase::resetButtonClicked(MDIChildWin*) {}
void ToolboxBase::cancelButtonClicked(MDIChildWin*) {}
void ToolboxBase::itemSelected(int, bool) {}

QWidget* ToolboxBase::createContentWidget()
{
    auto* content = new QWidget(owner_);
    content->hide();
    return content;
}

// The callback captures the two widget pointers and not the panel, so both widgets must still
// exist when it runs.
std::function<void(int)> ToolboxBase::sectionResizer(QWidget* content)
{
    return [content, owner = owner_](int) {
        content->adjustSize();
        if (owner)
            owner->adjustSize();
    };
}

void colorSwatchIcon(QAbstractButton* button, const QColor& colour)
{
    const QSize size = button->iconSize();
    const int w = size.width();
    const int h = size.height();
    QPixmap pixmap(w, h);
    pixmap.fill(colour);
    {
        // The inner scope ends the painting before the pixmap goes into the icon.
        QPainter painter(&pixmap);
        painter.setPen(QColor(48, 48, 48));
        painter.drawLine(0, 0, w - 1, 0);
        painter.drawLine(w - 1, 0, w - 1, h - 1);
        painter.drawLine(w - 1, h - 1, 0, h - 1);
        painter.drawLine(0, h - 1, 0, 0);
    }
    button->setIcon(QIcon(pixmap));
}
