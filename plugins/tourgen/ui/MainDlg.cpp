#include "plugins/tourgen/ui/MainDlg.h"

#include "plugins/tourgen/TourgenIni.h"
#include "plugins/tourgen/ui/ButtonIcons.h"
#include "plugins/tourgen/ui/DialogHooks.h"
#include "plugins/tourgen/ui/InteractiveSettingsWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>

namespace {

using namespace tourgen;

QString qtr(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

const AppletExportRecord& emptyRecord()
{
    static const AppletExportRecord record{};
    return record;
}

} // namespace

MainDlg::MainDlg(QWidget* parent, const QString& suggestedPath, AppletExportState* state)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), runState(state)
{
    setupUi(this);
    saveFileButton->setIcon(themeOrProgramIcon(QStringLiteral("save"), QStyle::SP_DialogSaveButton, style(),
                                               QStringLiteral("document-save")));
    settingsWidget = new InteractiveSettingsWidget(this, this, state);
    // The settings scroll where the screen is lower than the dialog, so that the dialog fits it
    // with its buttons; on a larger screen the area shows them whole, without scroll bars.
    auto* settingsScroll = new QScrollArea(this);
    settingsScroll->setObjectName(QStringLiteral("settingsScroll"));
    settingsScroll->setFrameShape(QFrame::NoFrame);
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setWidget(settingsWidget);
    settingsFrameLayout->addWidget(settingsScroll);
    chosenPath.clear();

    QString path = suggestedPath;
    if (!(path.size() >= 5 && path.endsWith(QLatin1String(".html"), Qt::CaseSensitive)))
        path += QStringLiteral(".html");
    filenameEdit->setText(path);

    if (!record().image) settingsWidget->previewButton->hide();
    settingsWidget->fovPage->setEnabled(!record().isFlatImage && state->exportType != exportFlatZoom);

    if (!record().isFlatImage) typeBox->addItem(qtr("Interaktives 3D-Panorama"), QVariant());
    typeBox->addItem(qtr("Flaches 2D-Zoom-Bild"), QVariant());
    typeBox->setCurrentIndex(0);

    // The tour for other viewers: as asked last, and only for a panorama (they show no flat image).
    for (QCheckBox* box : formatBoxes()) {
        const std::string name = box->objectName().chopped(3).toStdString();
        box->setChecked(std::find(state->tourFormats.begin(), state->tourFormats.end(), name) != state->tourFormats.end());
    }
    tourFormatsWidget->setEnabled(!record().isFlatImage);
    // The name is typed as well as chosen: a click in the field places the cursor, the button
    // beside it opens the chooser, and Return saves, so that the dialog is finished by keyboard.
    filenameEdit->setReadOnly(false);
    filenameEdit->setFocus();
    connect(filenameEdit, &QLineEdit::textEdited, this, [this] { pathFromChooser = false; });
    if (QPushButton* saveButton = buttonBox->button(QDialogButtonBox::Save)) {
        saveButton->setText(qtr("&Speichern"));
        saveButton->setDefault(true);
    }
    pathFromChooser = false;

    if (record().scaleWidget) record().scaleWidget(static_cast<QWidget*>(this), 0);
    fitToScreen();
}

void MainDlg::fitToScreen()
{
    const QWidget* owner = parentWidget() ? parentWidget() : this;
    const QScreen* shown = owner->screen();
    if (!shown) return;
    const QRect area = shown->availableGeometry();
    // Until the window manager has framed the dialog, a title bar's height and a border are kept
    // free for its frame.
    const int border = 8;
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QSize room(area.width() - border, area.height() - titleBar - border);
    if (width() > room.width() || height() > room.height())
        resize(std::min(width(), room.width()), std::min(height(), room.height()));
}

MainDlg::~MainDlg()
{
    delete settingsWidget;
    settingsWidget = nullptr;
}

const AppletExportRecord& MainDlg::record() const
{
    return runState && runState->record ? *runState->record : emptyRecord();
}

std::array<QCheckBox*, 4> MainDlg::formatBoxes() const
{
    // Each box is named after its format: "pannellumBox" writes "pannellum".
    return {pannellumBox, marzipanoBox, krpanoBox, psvBox};
}

void MainDlg::showEvent(QShowEvent* event)
{
    // The toolkit centres the dialog over its parent.
    QDialog::showEvent(event);
}

void MainDlg::on_typeBox_currentIndexChanged(int)
{
    const int i = typeBox->currentIndex();
    runState->exportType = !record().isFlatImage && i == 1 ? exportFlatZoom : exportInteractive3D;
    const bool flat = record().isFlatImage || runState->exportType == exportFlatZoom;
    tourFormatsWidget->setEnabled(!flat);
    if (!settingsWidget) return;
    InteractiveSettingsWidget& w = *settingsWidget;
    const struct
    {
        QWidget* page;
        int row, fallback;
    } pages[] = {{w.fovPage, 2, 0}, {w.compassPage, 10, 9}, {w.vrPage, 13, 11}};
    for (const auto& p : pages) {
        if (flat && w.catList->currentRow() == p.row) w.catList->setCurrentRow(p.fallback);
        p.page->setEnabled(!flat);
        w.setPageEnabled(p.row, !flat);
    }
    w.applyFlatImageMode(flat);
    w.updateAutoPlayRates(flat, w.autoReferenceBox->currentIndex() == 1);
    if (i == 1) {
        runState->settings.MouseMode = 1;
        runState->settings.TouchMode = 1;
    }
}

void MainDlg::on_saveFileButton_clicked()
{
    const QString name = dialogHooks().saveFileName(
        this, qtr("Interaktives Panorama/Zoom-Bild speichern..."), filenameEdit->text(),
        qtr("Webseite mit interaktivem Panorama/Zoom-Bild (*.html)"));
    if (name.isEmpty()) return;
    filenameEdit->setText(name);
    pathFromChooser = true;
}

void MainDlg::on_buttonBox_clicked(QAbstractButton* button)
{
    switch (buttonBox->standardButton(button)) {
    case QDialogButtonBox::Save:
        save();
        break;
    case QDialogButtonBox::Reset:
        reset();
        break;
    default:
        break;
    }
}

void MainDlg::save()
{
    InteractiveSettingsWidget& w = *settingsWidget;
    QWidget* page = w.tabWidget->currentWidget();
    if (page && page->objectName() == QLatin1String("mapPage")) w.checkMapApiKey();

    const QString key = w.gmApiKeyBox->currentText();
    // Without a user data folder there is no settings file to keep the key in.
    if (key.size() >= 10 && record().userDataFolder && record().userDataFolder[0])
        writeIniString(u"Maps", u"GAPIKey", key.toStdU16String(),
                       std::u16string(record().userDataFolder) + u"Quillmere.INI");

    w.storeToSettings();
    runState->tourFormats.clear();
    if (tourFormatsWidget->isEnabled())
        for (QCheckBox* box : formatBoxes())
            if (box->isChecked()) runState->tourFormats.push_back(box->objectName().chopped(3).toStdString());

    const QString path = filenameEdit->text();
    // The program's buffers take appletPathCapacity characters with the terminating zero.
    if (path.toStdU16String().size() >= appletPathCapacity) {
        dialogHooks().message(QMessageBox::Warning, this, qtr("Hinweis"),
                              qtr("Der Pfad %1 ist zu lang.").arg(path), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (!pathFromChooser && QFileInfo::exists(path) &&
        dialogHooks().message(
            QMessageBox::Warning, this, qtr("Hinweis"),
            qtr("%ls besteht bereits.\nMöchten Sie sie ersetzen?").replace(QLatin1String("%ls"), path),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    chosenPath = path;
    accept();
}

void MainDlg::reset()
{
    if (AppletExportRecord* r = runState->record) {
        r->jpegQuality = 80;
        r->pageWidthPx = 1024;
        r->pageHeightPx = 540;
        r->pageWidthPercent = 80;
        r->pageHeightVh = 80;
        r->pageRelativeSize = 0;
        r->pageFullWindow = 1;
    }
    resetAppletSettings(*runState);
    resetAppletView(*runState);
    settingsWidget->loadFromSettings();
}
