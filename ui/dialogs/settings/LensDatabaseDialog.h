#pragma once

#include "ui/dialogs/settings/LensDatabase.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The lens database ("Objektiv-Datenbank"): the user saves the lens parameters dialog's working
// record under a name, deletes entries or picks one to load. The file is read when the dialog
// opens and rewritten after each save and each deletion. GUI thread.
class LensDatabaseDialog : public QDialog
{
    Q_OBJECT

public:
    // Reads the database from `file` (LensDatabase::path() in the program); `current` is the
    // caller's working record, whose name is emptied.
    LensDatabaseDialog(const LensRecord& current, std::string file, QWidget* parent = nullptr);

    // The entry chosen by "Laden" or a double click; null unless the run was accepted on one.
    const LensRecord* chosen() const;

    void updateView(bool rebuildList);

    int selectedIndex = -1;
    LensRecord currentRecord;
    std::vector<LensRecord> records;

    QLabel* parametersLabel;
    QLineEdit* settingName;
    QPushButton *saveButton, *closeButton, *deleteButton, *loadButton;
    QListWidget* settingsList;

public Q_SLOTS:
    void on_saveButton_clicked();
    void on_deleteButton_clicked();
    void on_settingsList_itemDoubleClicked(QListWidgetItem* item);
    void on_settingName_textEdited(const QString& text);
    void on_settingsList_currentRowChanged(int currentRow);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Writes the list; on failure restores `before`, reports the error and returns false.
    bool writeRecords(const std::vector<LensRecord>& before);

    std::string file_;
    bool updatingList = false;
};
