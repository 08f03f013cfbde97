/*
 * Shows the stored lens records in a list with a details pane and lets the user save the current
 * record, delete an entry or pick one. The shared state is selectedIndex: -1 stands for the new
 * entry being named, any other value is a position in both records and the list widget, which are
 * kept in the same order. The slots change one of the two and then call updateView, which derives
 * the buttons, the list and the details from them. Saving and deleting alter records first and
 * roll back if the file cannot be written. The caller reads chosen() after the dialog has run.
 */
#include "ui/dialogs/settings/LensDatabaseDialog.h"

#include "engine/host/SettingsFile.h"
#include "platform/cformat.h"
#include "ui/shell/MessageBoxes.h"
#include "ui_LensDatabaseDialog.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace {

QString num(const char* format, double v)
{
    return QString::fromStdString(platform::formatC(format, v));
}

} // namespace

LensDatabaseDialog::LensDatabaseDialog(const LensRecord& current, std::string file, QWidget* parent)
    : QDialog(parent), currentRecord(current), file_(std::move(file))
{
    // The form object is only a set of pointers. The widgets belong to the dialog, so the copies
    // taken below outlive it.
    Ui::LensDatabaseDialog form;
    form.setupUi(this); // also connects the on_<name>_<signal> slots
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint);
    parametersLabel = form.parametersLabel;
    settingName = form.settingName;
    saveButton = form.saveButton;
    closeButton = form.closeButton;
    deleteButton = form.deleteButton;
    loadButton = form.loadButton;
    settingsList = form.settingsList;
    currentRecord.name.clear();

    // The result can be ignored: records is still empty here, and a failed read leaves it so.
    LensDatabase::read(file_, records);
    // Focus events go to the line edit and not to the dialog, hence the filter.
    settingName->installEventFilter(this);
    updateView(true);
}

const LensRecord* LensDatabaseDialog::chosen() const
{
    // The pointer leads into records, so it is valid only while the dialog exists and the list is
    // unchanged. The index test covers a dialog accepted with nothing selected.
    if (result() != Accepted || selectedIndex < 0 || std::size_t(selectedIndex) >= records.size())
        return nullptr;
    return &records[std::size_t(selectedIndex)];
}

void LensDatabaseDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    updateView(true);
    QDialog::showEvent(event);
}

bool LensDatabaseDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Entering the name field means naming a new entry, so the selection is dropped. The event is
    // still passed on, and the field takes the focus as usual.
    if (watched == settingName && event->type() == QEvent::FocusIn) {
        selectedIndex = -1;
        updateView(true);
    }
    return QDialog::eventFilter(watched, event);
}

void LensDatabaseDialog::on_saveButton_clicked()
{
    currentRecord.name = settingName->text().toStdU16String();
    if (currentRecord.name.empty()) return;
    const std::vector<LensRecord> before = records;
    // Names must match exactly, so "Wide" and "wide" can both be stored although the sort order
    // treats them as equal.
    auto same = std::find_if(records.begin(), records.end(),
                             [&](const LensRecord& r) { return r.name == currentRecord.name; });
    if (same != records.end()) {
        if (askQuestion(this, QMessageBox::Question, tr("Eintrag vorhanden"),
                        tr("Ein gleichnamiger Eintrag ist bereits vorhanden. Überschreiben?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
            return;
        *same = currentRecord;
    } else {
        records.push_back(currentRecord);
        // Sorting happens only when an entry is added. Until then the list shows the order of the
        // file.
        std::sort(records.begin(), records.end(), [](const LensRecord& a, const LensRecord& b) {
            return LensDatabase::nameLess(a.name, b.name);
        });
    }
    if (!writeRecords(before)) return;
    // Sorting may have moved the entry, so its position is looked up by name: adding "b" to "a"
    // and "c" selects index 1.
    selectedIndex = -1;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].name == currentRecord.name) {
            selectedIndex = int(i);
            break;
        }
    updateView(true);
}

bool LensDatabaseDialog::writeRecords(const std::vector<LensRecord>& before)
{
    std::string error;
    if (LensDatabase::write(file_, records, &error)) return true;
    // The list stays as the file holds it, so that what is shown is what was kept.
    records = before;
    // There is only an OK button, so the answer is not used. After a failed deletion selectedIndex
    // is unchanged and fits the restored list again.
    askQuestion(this, QMessageBox::Critical, tr("Fehler"),
                tr("Die Objektiv-Datenbank konnte nicht gespeichert werden:\n%1").arg(QString::fromStdString(error)),
                QMessageBox::Ok, QMessageBox::Ok);
    updateView(true);
    return false;
}

void LensDatabaseDialog::on_deleteButton_clicked()
{
    if (selectedIndex < 0 || selectedIndex >= settingsList->count()) return;
    if (askQuestion(this, QMessageBox::Question, tr("Eintrag löschen"),
                    tr("Möchten Sie diesen Eintrag wirklich löschen?"), QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    // Copied before the erase, because writeRecords needs the earlier list to roll back.
    const std::vector<LensRecord> before = records;
    records.erase(records.begin() + selectedIndex);
    if (!writeRecords(before)) return;
    // The entry that moved up into the gap is not selected, so a further deletion needs a new
    // choice.
    selectedIndex = -1;
    updateView(true);
}

void LensDatabaseDialog::on_settingsList_itemDoubleClicked(QListWidgetItem* item)
{
    if (!item) return;
    // Must be set before accept(), since chosen() looks up the entry by this index.
    selectedIndex = settingsList->row(item);
    accept();
}

// Sent for typing only, not for text set by code. Each keystroke turns the view back to the new
// entry, whose name the details pane then shows.
void LensDatabaseDialog::on_settingName_textEdited(const QString& text)
{
    selectedIndex = -1;
    currentRecord.name = text.toStdU16String();
    updateView(true);
}

void LensDatabaseDialog::on_settingsList_currentRowChanged(int currentRow)
{
    // Clearing and refilling the list also changes its current row. Without this test the clear
    // would set selectedIndex to -1 before updateView could restore the row.
    if (updatingList) return;
    selectedIndex = currentRow;
    // Only the selection changed, so the list is not rebuilt from within its own signal.
    updateView(false);
}

void LensDatabaseDialog::updateView(bool rebuildList)
{
    loadButton->setEnabled(selectedIndex >= 0);
    deleteButton->setEnabled(selectedIndex >= 0);
    // Saving is for new entries: it needs a typed name and no selected row.
    saveButton->setEnabled(selectedIndex == -1 && !settingName->text().isEmpty());
    if (rebuildList) {
        updatingList = true;
        settingsList->clear();
        for (const LensRecord& r : records) settingsList->addItem(QString::fromStdU16String(r.name));
        // A row of -1 leaves the list without a current entry.
        settingsList->setCurrentRow(selectedIndex);
        updatingList = false;
    }
    const bool isNew = selectedIndex < 0 || std::size_t(selectedIndex) >= records.size();
    const LensRecord& r = isNew ? currentRecord : records[std::size_t(selectedIndex)];
    const QString name = r.name.empty() ? tr("<unbenannt>") : QString::fromStdU16String(r.name);
    const QString type = r.lensType == 1   ? tr("Vollbild-Fischauge")
                         : r.lensType == 2 ? tr("Rundbild-Fischauge")
                                           : tr("reguläres Objektiv");
    const QString indent = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
    const QString sep = QStringLiteral(", ");
    // All nine values go in with one arg call, so a "%1" inside a lens name is not taken for a
    // placeholder. The template opens the bold tag before %5 and the text for %6 closes it, so
    // translations of " mm</b>,  (" must keep the tag and the bracket.
    QString html =
        QStringLiteral(
            "<table>"
            "<tr><td><b><span style=\"color:#303030\">%1%2</span></b></td></tr>"
            "<tr><td><span style=\"color:#444444\">%3</span><span style=\"color:#303030\">%4<b>%5%6%7)"
            "</span></td></tr>"
            "<tr><td><span style=\"color:#444444\">%8</span></td></tr>"
            "<tr><td><span style=\"color:#303030\">%4%9</span></td></tr>")
            .arg(isNew ? tr("Neuer Eintrag: ") : tr("Datenbank-Eintrag: "), name.toHtmlEscaped(),
                 tr("Brennweite:"), indent, num("%.3f", r.focal), tr(" mm</b>,  ("), type,
                 tr("Objektiv-Parameter [a, b, c, d, x-Shift, y-Shift]:"),
                 QStringList{num("%.4f", r.a), num("%.4f", r.b), num("%.4f", r.c), num("%.4f", r.d),
                             num("%.4f", r.xShift), num("%.4f", r.yShift)}
                     .join(sep));
    html += QStringLiteral(
                "<tr><td><span style=\"color:#444444\">%1</span><span style=\"color:#303030\">%2%3</span>"
                "</td></tr></table>")
                .arg(tr("Vignettierung [v1, v2, v3]:"), indent,
                     QStringList{num("%.4f", r.v1), num("%.4f", r.v2), num("%.4f", r.v3)}.join(sep));
    // The dark colours are put in by text replacement, so the two colour codes must be spelled
    // here exactly as in the templates above.
    if (norv::programSettings.form.winDarkMode4)
        html.replace(QLatin1String("#303030"), QLatin1String("#d0d0d0"))
            .replace(QLatin1String("#444444"), QLatin1String("#bbbbbb"));
    parametersLabel->setText(html);
}
