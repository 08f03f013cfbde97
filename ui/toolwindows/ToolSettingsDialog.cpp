/*
 * Lists the presets of one folder and lets the user choose or delete one. Showing the dialog reads
 * the folder into the list; a change of the current row switches the OK and delete buttons, and OK
 * or a double click accepts the dialog with the chosen item still current. Deleting removes the
 * file and reads the folder again, so the list follows the disk.
 */
#include "ui/toolwindows/ToolSettingsDialog.h"

#include "ui/shell/MessageBoxes.h"
#include "ui/style/DpiScaling.h"
#include "ui/toolwindows/ToolPresetPanel.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

ToolSettingsDialog::ToolSettingsDialog(QWidget* parent, const QString& folder) : QDialog(parent), folder_(folder)
{
    setObjectName(QStringLiteral("FocalSettingsDialog"));
    setWindowTitle(QCoreApplication::translate("FocalSettingsDialog", "Einstellungen"));
    setWindowModality(Qt::ApplicationModal);
    resize(282, 278);
    setMinimumSize(282, 0);
    setWindowFlags(windowFlags() | Qt::Tool);

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(2, 2, 2, 2);
    settings = new QListWidget(this);
    settings->setObjectName(QStringLiteral("settings"));
    verticalLayout->addWidget(settings);

    auto* lower = new QWidget(this);
    lower->setObjectName(QStringLiteral("widget"));
    lower->setMinimumHeight(72);
    auto* verticalLayout2 = new QVBoxLayout(lower);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout2->setSpacing(6);
    const QMargins margins = verticalLayout2->contentsMargins();
    // The other three margins keep the style's defaults.
    verticalLayout2->setContentsMargins(9, margins.top(), margins.right(), margins.bottom());
    auto* row = new QWidget(lower);
    row->setObjectName(QStringLiteral("widget_2"));
    row->setMinimumHeight(36);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* horizontalLayout = new QHBoxLayout(row);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    deleteButton = new QPushButton(QCoreApplication::translate("FocalSettingsDialog", "Löschen"), row);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    deleteButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    horizontalLayout->addWidget(deleteButton);
    verticalLayout2->addWidget(row);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, lower);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setMinimumHeight(36);
    verticalLayout2->addWidget(buttonBox);
    verticalLayout->addWidget(lower);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connects slots by the pattern on_<object name>_<signal>, so the names "settings" and
    // "deleteButton" must match the two slots below and must be set before this call. Renaming one
    // of them breaks its connection without a compile error.
    QMetaObject::connectSlotsByName(this);
    // An item view receives mouse events on its viewport, so a filter on the list itself would
    // miss the double click.
    settings->viewport()->installEventFilter(this);
    scaleWidgetForDpi(this, false);
}

void ToolSettingsDialog::fillList()
{
    if (folder_.isEmpty())
        return;
    settings->clear();
    // The folder is listed directly: changing the process's working folder would disturb every
    // relative path of other threads.
    const QString path = presetFolderPath(folder_);
    if (!path.isEmpty())
    {
        // Files only: a folder named like a preset cannot be loaded. Case is ignored, as the
        // user may have copied presets in from elsewhere.
        const QDir dir(path);
        if (dir.exists())
        {
            // The last four characters are the extension: "wide.ini" is listed as "wide".
            // presetFilePath puts ".ini" back when the file is needed.
            for (const QString& entry : dir.entryList({QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden,
                                                       QDir::Name | QDir::IgnoreCase))
                settings->addItem(entry.size() < 4 ? entry : entry.left(entry.size() - 4));
        }
    }
    settings->setCurrentRow(-1);
    // Called directly because the list sends no signal when the row was already -1, as in a list
    // that stays empty; the buttons would then keep their earlier state.
    on_settings_currentRowChanged(settings->currentRow());
}

void ToolSettingsDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    // Refilling at each show picks up presets saved since the last time, and it also drops the
    // former selection.
    fillList();
    QDialog::showEvent(event);
}

bool ToolSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The event is consumed even over empty space with nothing current, so the list does not
    // handle the double click itself.
    if (watched == settings->viewport() && event->type() == QEvent::MouseButtonDblClick)
    {
        // The press before the double click has made the item under the mouse current.
        if (settings->currentItem())
            accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ToolSettingsDialog::on_settings_currentRowChanged(int row)
{
    const bool chosen = row != -1;
    if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(chosen);
    deleteButton->setEnabled(chosen);
}

void ToolSettingsDialog::on_deleteButton_clicked()
{
    QListWidgetItem* item = settings->currentItem();
    if (folder_.isEmpty() || settings->currentRow() == -1 || !item)
        return;
    // Copied now, because refilling the list destroys the item.
    const QString name = item->text();
    const auto answer =
        askQuestion(this, QMessageBox::Question, QCoreApplication::translate("FocalSettingsDialog", "Löschen?"),
                    QCoreApplication::translate("FocalSettingsDialog", "Möchten Sie \"%1\" wirklich löschen?").arg(name),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    const QString file = presetFilePath(folder_, name);
    if (!file.isEmpty())
        QFile::remove(file);
    // Reading the folder again, rather than taking out one row, keeps a preset in the list if its
    // file could not be removed.
    fillList();
}
