/*
 * Builds the dialog's widgets in code, sets their translated texts and wires up the buttons.
 * setupUi works from top to bottom: the output widget with its hand-placed children, an empty
 * layout for the settings panel, then the button box. Texts and signal connections come last
 * because they need the finished widgets. Object names matter, since slots are matched to widgets
 * by them.
 */
#include "plugins/tourgen/ui/MainDlgForm.h"

#include "ui/widgets/PlacedGrid.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QStyle>
#include <QIcon>

void Ui_MainDlg::setupUi(QDialog* dialog)
{
    // A name the caller has already given the dialog is kept.
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("MainDlg"));
    dialog->setWindowModality(Qt::ApplicationModal);
    // The form's size to start with; the layout may ask more where the font is larger.
    dialog->resize(812, 626);
    dialog->setModal(true);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(6, 2, 6, 6);

    outputWidget = new QWidget(dialog);
    outputWidget->setObjectName(QStringLiteral("outputWidget"));
    QFont bold;
    bold.setBold(true);
    bold.setWeight(75);
    label = new QLabel(outputWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(QRect(16, 28, 305, 16));
    label->setFont(bold);
    filenameEdit = new QLineEdit(outputWidget);
    filenameEdit->setObjectName(QStringLiteral("filenameEdit"));
    filenameEdit->setGeometry(QRect(16, 47, 475, 22));
    filenameEdit->setReadOnly(true);
    label_2 = new QLabel(outputWidget);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setGeometry(QRect(544, 28, 171, 16));
    label_2->setFont(bold);
    typeBox = new QComboBox(outputWidget);
    // connectSlotsByName needs this exact name to find on_typeBox_currentIndexChanged; changing it
    // alone would leave the slot unconnected.
    typeBox->setObjectName(QStringLiteral("typeBox"));
    typeBox->setGeometry(QRect(544, 48, 241, 22));
    saveFileButton = new QPushButton(outputWidget);
    saveFileButton->setObjectName(QStringLiteral("saveFileButton"));
    saveFileButton->setGeometry(QRect(494, 43, 32, 30));
    QFont normal;
    normal.setBold(false);
    normal.setWeight(50);
    saveFileButton->setFont(normal);
    // The theme's picture, the program's own, else the style's: the button never shows blank.
    QIcon icon;
    if (QIcon::hasThemeIcon(QStringLiteral("save")))
        icon = QIcon::fromTheme(QStringLiteral("save"));
    else if (QFile::exists(QStringLiteral(":/icons/icons/QuilloIcons/png/save.png")))
        icon.addFile(QStringLiteral(":/icons/icons/QuilloIcons/png/save.png"), QSize(), QIcon::Normal,
                     QIcon::Off);
    else
        icon = QIcon::fromTheme(QStringLiteral("document-save"),
                                dialog->style()->standardIcon(QStyle::SP_DialogSaveButton));
    saveFileButton->setIcon(icon);
    saveFileButton->setIconSize(QSize(16, 16));
    headerLabel1_4 = new QLabel(outputWidget);
    headerLabel1_4->setObjectName(QStringLiteral("headerLabel1_4"));
    headerLabel1_4->setGeometry(QRect(10, 4, 351, 20));
    QFont header;
    header.setFamily(QStringLiteral("Segoe UI"));
    header.setPointSize(11);
    header.setBold(true);
    header.setWeight(75);
    headerLabel1_4->setFont(header);
    // Runs once the children of outputWidget have their geometry; a child created below this call
    // would be missed.
    gridFromPlacement(outputWidget);
    verticalLayout->addWidget(outputWidget);

    // Has no parent until addLayout hands it to verticalLayout. It stays empty here and holds the
    // place between output and buttons.
    settingsFrameLayout = new QVBoxLayout();
    settingsFrameLayout->setObjectName(QStringLiteral("settingsFrameLayout"));
    settingsFrameLayout->setSpacing(0);
    settingsFrameLayout->setSizeConstraint(QLayout::SetNoConstraint);
    settingsFrameLayout->setContentsMargins(0, 0, 0, 2);
    verticalLayout->addLayout(settingsFrameLayout);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Reset |
                                  QDialogButtonBox::Save);
    verticalLayout->addWidget(buttonBox);

    // Qt's default tab order follows creation and would reach typeBox before saveFileButton; these
    // calls put the button straight after the path field.
    QWidget::setTabOrder(filenameEdit, saveFileButton);
    QWidget::setTabOrder(saveFileButton, typeBox);

    retranslateUi(dialog);
    // Cancel is the one button that emits rejected. Reset emits neither accepted nor rejected, so
    // it has to be handled through clicked, which the next call connects to on_buttonBox_clicked.
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_MainDlg::retranslateUi(QDialog* dialog)
{
    // Ui_MainDlg is no QObject and inherits no tr(), so the context is named by hand. The German
    // texts are the lookup keys: changing one loses its translation.
    auto tr = [](const char* text) { return QCoreApplication::translate("MainDlg", text); };
    dialog->setWindowTitle(tr("Interaktives HTML5-Panorama/Zoom-Bild speichern..."));
    label->setText(tr("Dateiname:"));
    label_2->setText(tr("Darstellungs-Typ:"));
    saveFileButton->setText(QString());
    headerLabel1_4->setText(tr("Ausgabe"));
}
