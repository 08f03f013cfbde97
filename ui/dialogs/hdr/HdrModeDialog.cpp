/*
 * Asks the HDR question with a dialog built by hand in the constructor and turns the state of its
 * buttons into an int. askHdrModeInMainWindow drives it: without a person it prints a line and
 * returns the default answer, otherwise it runs the dialog on the stack and passes it to
 * takeHdrModeAnswer. That function reads choice() and remember() from the widgets once the dialog
 * has closed, so the buttons themselves hold the answer and the result code of exec() plays no
 * part. The texts of the label, box and buttons are set in retranslateUi, which runs at
 * construction and again on a language change.
 */
#include "ui/dialogs/hdr/HdrModeDialog.h"

#include "engine/host/AppSettings.h"
#include "ui/document/DocumentHooks.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/style/DpiScaling.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

HdrModeDialog::HdrModeDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("hdrModeDialog"));
    resize(436, 339);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(8, 8, 8, 8);
    // X11 knows no fixed-size hint: the layout holds the size instead.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    infoLabel = new QLabel(this);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setTextFormat(Qt::RichText);
    infoLabel->setWordWrap(true);
    infoLabel->setMargin(8);
    infoLabel->setIndent(0);
    layout->addWidget(infoLabel);

    hdrBox = new QGroupBox(this);
    hdrBox->setObjectName(QStringLiteral("hdrBox"));
    hdrBox->setMinimumWidth(380);
    auto* boxLayout = new QVBoxLayout(hdrBox);
    boxLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    // The three radio buttons have hdrBox as their common parent, which makes them mutually
    // exclusive: checking one unchecks the others.
    tonemapButton = new QRadioButton(hdrBox);
    tonemapButton->setObjectName(QStringLiteral("tonemapButton"));
    fusionButton = new QRadioButton(hdrBox);
    fusionButton->setObjectName(QStringLiteral("fusionButton"));
    // Start state and default answer in one: a dialog closed without a click makes choice() return
    // 1.
    fusionButton->setChecked(true);
    noHDRButton = new QRadioButton(hdrBox);
    noHDRButton->setObjectName(QStringLiteral("noHDRButton"));
    boxLayout->addWidget(tonemapButton);
    boxLayout->addWidget(fusionButton);
    boxLayout->addWidget(noHDRButton);
    layout->addWidget(hdrBox);

    alwaysBox = new QCheckBox(this);
    alwaysBox->setObjectName(QStringLiteral("alwaysBox"));
    // "Always" is the user's own decision: one Return would otherwise make this answer permanent,
    // for a stack that was no bracket too.
    alwaysBox->setChecked(false);
    // Changes the horizontal policy alone; the vertical one is read back and passed on unchanged.
    alwaysBox->setSizePolicy(QSizePolicy::Preferred, alwaysBox->sizePolicy().verticalPolicy());
    layout->addWidget(alwaysBox);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setTabOrder(tonemapButton, fusionButton);
    setTabOrder(fusionButton, noHDRButton);
    setTabOrder(noHDRButton, alwaysBox);
    // Has to come after all widgets are created, since it sets texts through their pointers.
    retranslateUi();
}

int HdrModeDialog::choice() const
{
    if (tonemapButton->isChecked())
        return 2;
    // Tone mapping is already ruled out here, so whatever is not fusion counts as no HDR, 0.
    return fusionButton->isChecked() ? 1 : 0;
}

bool HdrModeDialog::remember() const
{
    return alwaysBox->isChecked();
}

void HdrModeDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void HdrModeDialog::retranslateUi()
{
    setWindowTitle(tr("HDR-Panorama"));
    infoLabel->setText(tr("<p><b>Belichtungsreihen für ein HDR-Panorama gefunden.</b><br/>HDR-Modus auswählen.</p>"
                          "<hr/><p>Modus und Einstellungen können anschließend unter 'HDR' noch geändert werden.</p>"));
    hdrBox->setTitle(tr("HDR-Modus"));
    tonemapButton->setText(tr("HDR/Tonemapping aktivieren"));
    fusionButton->setText(tr("Exposure Fusion aktivieren"));
    noHDRButton->setText(tr("kein HDR"));
    alwaysBox->setText(tr("Immer diese Einstellung verwenden"));
}

int takeHdrModeAnswer(const HdrModeDialog& dialog)
{
    const int answer = dialog.choice();
    // With fusion checked and the box ticked, 1 is both stored and returned; unticked, 1 is
    // returned and the setting keeps its old value.
    if (dialog.remember())
        norv::appSettings.hdrStrategy = answer;
    return answer;
}

int askHdrModeInMainWindow()
{
    // Checked before any widget is built, because exec() would wait for an answer nobody can give.
    if (!uiInteractive()) {
        std::fprintf(stderr, "%s\n",
                     HdrModeDialog::tr("Belichtungsreihen gefunden: Exposure Fusion aktiviert.").toUtf8().constData());
        return defaultHdrModeAnswer();
    }
    HdrModeDialog dialog(documentMainWindow());
    // Replaces the whole set of window flags, so it is done before exec() shows the window.
    dialog.setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    dialog.infoLabel->setStyleSheet(QString::fromLatin1(hdrStatusBoxStyleSheet));
    scaleWidgetForDpi(&dialog, true);
    // The return value is ignored on purpose of the design: the close button gives the same answer
    // as OK, including a ticked "always".
    dialog.exec();
    return takeHdrModeAnswer(dialog);
}
