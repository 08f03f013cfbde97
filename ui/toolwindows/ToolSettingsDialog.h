#pragma once

#include <QDialog>

class QDialogButtonBox;
class QListWidget;
class QPushButton;

// The list of a panel's presets (the *.ini files of its preset folder): choose one with OK or a
// double click, or delete one after a question.
class ToolSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    ToolSettingsDialog(QWidget* parent, const QString& folder);

    // Fills the list from the folder; nothing is current afterwards.
    void fillList();

    QListWidget* settings = nullptr;
    QPushButton* deleteButton = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void on_deleteButton_clicked();
    void on_settings_currentRowChanged(int row);

private:
    QString folder_;
};
