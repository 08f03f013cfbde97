/*
 * Shows modal boxes, or stands in for them when nobody can answer. One file-wide flag, set until
 * setUiInteractive clears it, decides at the top of both box functions whether a window is built
 * or the title and text go to stderr with a fixed answer. The source-file check looks up the
 * output paths in the project and reports a hit through askQuestion, so it refuses in either mode.
 */
#include "ui/shell/MessageBoxes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include "ui/QuillmereQT.h"

#include "engine/project/PanoramaBase.h"

#include <cstdio>

namespace {

bool interactive = true;

void printBox(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
}

} // namespace

bool uiInteractive()
{
    return interactive;
}

void setUiInteractive(bool on)
{
    interactive = on;
}

QMessageBox::StandardButton askQuestion(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton, bool escapeCancels)
{
    if (!interactive) {
        printBox(title, text);
        return defaultButton;
    }
    QMessageBox box(icon, title, text, buttons, parent ? parent : mainWindow);
    box.setDefaultButton(defaultButton);
    // QMessageBox accepts as escape button only one it holds, so Cancel is added and then hidden.
    // With Yes and No shown, Esc returns Cancel, a value the caller did not list in `buttons`.
    if (escapeCancels && !(buttons & QMessageBox::Cancel)) {
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        cancel->hide();
        box.setEscapeButton(cancel);
    }
    box.exec();
    const QMessageBox::StandardButton chosen = box.standardButton(box.clickedButton());
    // NoButton comes back when no standard button was clicked; the caller gets the default
    // instead.
    return chosen == QMessageBox::NoButton ? defaultButton : chosen;
}

bool showNoticeWithDontShowAgain(QWidget* parent, const QString& title, const QString& text)
{
    if (!interactive) {
        printBox(title, text);
        return false;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent ? parent : mainWindow,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QCheckBox* check =
        new QCheckBox(QCoreApplication::translate("MessageBoxes", "Diesen Hinweis nicht mehr anzeigen"), &box);

    // The check box takes the button box's cell and the buttons move one row down.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* buttons = box.findChild<QDialogButtonBox*>();
    // -1 also stands for a layout that is no grid or a box without a button box. The check box is
    // then hidden and stays unticked, so the answer is false.
    const int index = grid && buttons ? grid->indexOf(buttons) : -1;
    if (index >= 0) {
        int row, column, rowSpan, columnSpan;
        // Read before the removal, since the layout forgets the cell together with its item.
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

bool refusedAsSourceFile(QWidget* parent, const norv::PanoramaBase& project, const QString& output)
{
    return refusedAsSourceFile(parent, project, QStringList{output});
}

bool refusedAsSourceFile(QWidget* parent, const norv::PanoramaBase& project, const QStringList& outputs)
{
    for (const QString& output : outputs) {
        // An empty result means that no source file lies at this path. The first hit ends the
        // loop: if the second and third of three outputs are sources, only the second is named.
        if (project.sourceFileAt(output.toStdU16String()).empty()) continue;
        askQuestion(parent, QMessageBox::Critical, QCoreApplication::translate("MessageBoxes", "Fehler"),
                    QCoreApplication::translate("MessageBoxes",
                                                "Die Datei %1 ist ein Quellbild dieses Projekts und wird nicht "
                                                "überschrieben. Bitte wählen Sie einen anderen Dateinamen.")
                        .arg(output),
                    QMessageBox::Ok, QMessageBox::Ok);
        return true;
    }
    return false;
}
