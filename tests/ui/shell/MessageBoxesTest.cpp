/*
 * Checks the notice box with a tick box in two ways: where its check box and buttons stand in the
 * message box's grid, and that the call returns the state of the tick. Each test sets up a
 * ModalAnswer with a callback before it calls showNoticeWithDontShowAgain, and the callback works
 * on the open box. What the callback reads goes into locals of the test, which are compared once
 * the call has returned.
 */
#include "ui/shell/MessageBoxes.h"

#include "tests/ui/ModalAnswer.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>

#include <gtest/gtest.h>

namespace {

// A widget's place in the grid; -1 throughout means it was not found there.
struct Cell
{
    int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
    Qt::Alignment alignment;
};

Cell cellOf(QMessageBox& box, QWidget* widget)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    Cell cell;
    // Without a grid layout, or with a widget that is no direct item of it, the index is -1 and
    // the cell keeps its defaults.
    const int index = grid ? grid->indexOf(widget) : -1;
    if (index >= 0) {
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
        cell.alignment = grid->itemAt(index)->alignment();
    }
    return cell;
}

TEST(ShowNoticeWithDontShowAgain, PutsTheCheckBoxAboveTheButton)
{
    // Where the buttons stand in a plain box of the same kind.
    QMessageBox plain(QMessageBox::Information, "Hinweis", "Text", QMessageBox::Ok);
    const Cell former = cellOf(plain, plain.findChild<QDialogButtonBox*>());
    // Guards the comparisons below: a row of -1 would make them meaningless.
    ASSERT_GE(former.row, 0);

    Cell check, buttons;
    QString checkText;
    ModalAnswer answer([&](QMessageBox& box) {
        QCheckBox* tick = box.findChild<QCheckBox*>();
        QDialogButtonBox* row = box.findChild<QDialogButtonBox*>();
        check = cellOf(box, tick);
        buttons = cellOf(box, row);
        checkText = tick->text();
        tick->setChecked(true);
        box.button(QMessageBox::Ok)->click();
    });
    EXPECT_TRUE(showNoticeWithDontShowAgain(nullptr, "Hinweis", "Das Format kann nur 30000 Pixel speichern."));
    EXPECT_EQ(answer.icon, QMessageBox::Information);
    EXPECT_EQ(answer.title, QString("Hinweis"));
    EXPECT_EQ(checkText, QString("Diesen Hinweis nicht mehr anzeigen"));
    EXPECT_EQ(check.row, former.row);
    EXPECT_EQ(check.column, former.column);
    EXPECT_EQ(check.columnSpan, former.columnSpan);
    EXPECT_EQ(check.alignment, Qt::AlignLeft | Qt::AlignTop);
    // The check box takes the buttons' former row and pushes them one down: from row 2, say, to
    // row 3.
    EXPECT_EQ(buttons.row, former.row + 1);
    EXPECT_EQ(buttons.column, former.column);
    EXPECT_EQ(buttons.columnSpan, former.columnSpan);
}

TEST(ShowNoticeWithDontShowAgain, ReturnsTheTickHoweverTheBoxCloses)
{
    struct Case
    {
        const char* name;
        bool tick;
        std::function<void(QMessageBox&)> close;
    };
    // The ticked cases close without the OK button, so a result tied to OK alone would fail them.
    const Case cases[] = {
        {"ticked, window closed", true, [](QMessageBox& b) { b.close(); }},
        {"ticked, Escape", true, [](QMessageBox& b) { b.reject(); }},
        {"not ticked, OK", false, [](QMessageBox& b) { b.button(QMessageBox::Ok)->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModalAnswer answer([&](QMessageBox& box) {
            box.findChild<QCheckBox*>()->setChecked(c.tick);
            c.close(box);
        });
        EXPECT_EQ(showNoticeWithDontShowAgain(nullptr, "Hinweis", "Text"), c.tick);
        EXPECT_EQ(answer.count, 1);
    }
}

} // namespace
