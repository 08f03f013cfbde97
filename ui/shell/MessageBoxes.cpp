#include "ui/shell/MessageBoxes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>

bool showNoticeWithDontShowAgain(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QCheckBox* check =
        new QCheckBox(QCoreApplication::translate("MessageBoxes", "Diesen Hinweis nicht mehr anzeigen"), &box);

    // The check box takes the button box's cell and the buttons move one row down.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttons = box.findChild<QDialogButtonBox*>();
    const int index = grid && buttons ? grid->indexOf(buttons) : -1;
    if (index >= 0) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        grid->removeWidget(buttons);
        grid->addWidget(check, row, column, rowSpan, columnSpan, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
    } else {
        check->hide();
    }
    box.exec();
    return check->isChecked();
}
