#pragma once

#include <QAction>
#include <QApplication>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

// Holds that `action` can be clicked in the shown window `window` as a person sees it: its tool
// button is visible, lies in `window` itself (not in a top-level window of its own that nobody
// shows), and is at least as large as it asks to be.
inline void expectToolButtonShown(QWidget* window, QAction* action)
{
    ASSERT_TRUE(window && action);
    ASSERT_TRUE(window->isVisible());
    QToolButton* button = nullptr;
    for (QToolButton* b : window->findChildren<QToolButton*>())
        if (b->defaultAction() == action) button = b;
    ASSERT_TRUE(button) << action->text().toStdString();
    EXPECT_TRUE(button->isVisible()) << action->text().toStdString();
    EXPECT_EQ(button->window(), window) << action->text().toStdString();
    EXPECT_GE(button->height(), button->minimumSizeHint().height()) << action->text().toStdString();
    for (QToolBar* bar : window->findChildren<QToolBar*>()) EXPECT_EQ(bar->window(), window);
}
