#pragma once

// The form of the web export dialog: output file, presentation type, the frame that receives the
// settings panel, and the Save/Cancel/Reset buttons. The form owns nothing; setupUi ends by
// connecting the dialog's on_<object>_<signal> slots by name.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

class QDialog;

class Ui_MainDlg
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* outputWidget = nullptr;
    QLabel* label = nullptr;
    QLineEdit* filenameEdit = nullptr;
    QLabel* label_2 = nullptr;
    QComboBox* typeBox = nullptr;
    QPushButton* saveFileButton = nullptr;
    QLabel* headerLabel1_4 = nullptr;
    QVBoxLayout* settingsFrameLayout = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

namespace Ui {
class MainDlg : public Ui_MainDlg
{
};
} // namespace Ui
