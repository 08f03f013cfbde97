/*
 * Edits the program's preferences: a category list on the left selects one of seven pages on the
 * right. buildForm() creates the widgets, the constructor fills the remaining lists and sets the
 * callbacks, and each showing calls loadSettings() to copy the global settings into the widgets.
 * Ok copies the widgets back into norv::appSettings and norv::programSettings; restoring the
 * defaults writes to the same two objects directly and reloads the form. Cameras are edited in a
 * private copy, cameraCopy, which commitCameras() hands to the shared database when Ok is pressed.
 * Many settings are stored as list positions, so the order of the list entries is part of the
 * stored values' meaning.
 */
#include "ui/dialogs/settings/PrefsDialog.h"

#include "engine/host/AppSettings.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/project/CameraDatabase.h"
#include "platform/diskspace.h"
#include "ui/dialogs/settings/CamEditDialog.h"
#include "ui/shell/FormatText.h"
#include "ui/shell/LanguageChoice.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/Translations.h"
#include "ui/widgets/ClickableLabel.h"

#include <QCheckBox>
#include <QGridLayout>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Hands back the pointer it was given, with its own type, so that a widget can be created, named
// and assigned in one expression.
template <class W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Sets the same text as tooltip and as status tip, so that both ways of showing help agree.
void setTips(QWidget* w, const QString& tip)
{
    w->setToolTip(tip);
    w->setStatusTip(tip);
}

// Builds an empty sheet with a bold title strip on top and returns its layout through `body`, to
// which the caller appends the groups. The sheet has no parent yet; it gets one when buildForm()
// adds it to the stacked widget.
QWidget* page(const char* name, const char* titleName, const QString& title, QVBoxLayout** body)
{
    auto* sheet = named(new QWidget, name);
    auto* layout = new QVBoxLayout(sheet);
    auto* strip = new QWidget;
    strip->setMinimumHeight(40); // taller where the title font needs it
    auto* stripLayout = new QHBoxLayout(strip);
    auto* label = named(new QLabel(title), titleName);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    stripLayout->addWidget(label);
    layout->addWidget(strip);
    *body = layout;
    return sheet;
}

// The entries keep the order given. Callers that store currentIndex() as a setting depend on it,
// so new entries belong at the end.
QComboBox* combo(const char* name, const QStringList& items)
{
    auto* box = named(new QComboBox, name);
    box->addItems(items);
    return box;
}

// The range also acts as a filter: QSlider clamps a value outside it, so a stored setting beyond
// the limits is shown, and on Ok stored again, as the nearest limit.
QSlider* slider(const char* name, int min, int max, int pageStep)
{
    auto* s = named(new QSlider(Qt::Horizontal), name);
    s->setRange(min, max);
    s->setPageStep(pageStep);
    s->setTickPosition(QSlider::TicksAbove);
    return s;
}

// A folder text with a trailing separator, as the free-space label shows it.
QString withSeparator(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

} // namespace

// buildForm() must come first, since everything after it uses the widgets it creates. The lists
// are filled before the minimum size is measured at the end, because their texts influence that
// size. Settings are not loaded here but on showing.
PrefsDialog::PrefsDialog(QWidget* parent) : QDialog(parent)
{
    buildForm();
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setTips(autoStrongDistortionLabel,
            tr("Automatisch starke Linsenentzerrung bei sehr kurzen Brennweiten (< 16mm)"));
    autoStrongDistortionLabel->setText(
        tr("Automatisch starke Linsenentzerrung bei sehr kurzen Brennweiten (< 16mm)"));
    // Hidden, yet loadSettings() still fills the box and Ok still reads it, so the stored on or
    // off state survives a round trip through the dialog.
    wbMatchBox->hide();
    projectDialogBox->hide();
    connect(showDialogsBox, &QGroupBox::toggled, this, &PrefsDialog::showDialogsBox_toggled);
    // A checkable group box starts out checked, so unchecking it is a real change that emits
    // toggled() and makes showDialogsBox_toggled() fold the group. The connection above has to
    // exist by then.
    showDialogsBox->setChecked(true);
    showDialogsBox->setChecked(false);
    // These two notices are left out of showDialogsBox_toggled(), so opening the group does not
    // bring them back. Their values are still loaded and stored.
    viewpointNotice->hide();
    fisheyeNotice->hide();
    themeLabel->hide();
    themeBox->hide();
    // The HDR group takes no input, but its widgets still carry the stored strategy and tone
    // mapping choice from loadSettings() to Ok.
    hdrGroup->setEnabled(false);
    hdrGroup->hide();

    // Position 0 is the adaptive method and 1 the static one; loadSettings() and
    // on_buttonBox_accepted() translate the setting with exactly this order.
    blendingBox->addItems(
        {tr("Adaptives Multiband-Blending (Anti-Ghost)"), tr("Statisches Multiband-Blending (Standard)")});
    detectionBox->addItems({tr("Niedrig (schnell)"), tr("Normal"), tr("Hoch"), tr("Höchste (langsam)")});
    // Position i stands for i + 1 megapixels, which puts the unlimited entry at position 10.
    // Loading and storing both rely on this arithmetic.
    for (int mp = 1; mp <= 10; ++mp) srPreviewSizeBox->addItem(tr("%1 Megapixel").arg(mp));
    srPreviewSizeBox->addItem(tr("unbeschränkt"));

    cameraModel = new QStandardItemModel(1, 2, this);
    camGrid->setModel(cameraModel);
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the filter
    // has to sit there for eventFilter() to see double clicks.
    camGrid->viewport()->installEventFilter(this);
    connect(addCamButton, &QPushButton::clicked, this, &PrefsDialog::on_addCamButton_clicked);
    connect(editCamButton, &QPushButton::clicked, this, &PrefsDialog::on_editCamButton_clicked);
    connect(deleteCamButton, &QPushButton::clicked, this, &PrefsDialog::on_deleteCamButton_clicked);
    // Works on the dialog's own copy of the record and writes it back only when the user accepts,
    // so false guarantees an unchanged camera. on_addCamButton_clicked() and
    // on_editCamButton_clicked() stop on false.
    editCamera = [this](norv::CameraRecord& camera) {
        CamEditDialog dialog(this);
        dialog.camera = camera;
        if (dialog.exec() != QDialog::Accepted) return false;
        camera = dialog.camera;
        return true;
    };

    const QPalette pal = palette();
    // One and a half times the height of the list's bold font: a height of 16 gives 24 pixels. The
    // size goes into the style sheet below as %3.
    const int fontPx = catList->fontMetrics().height() * 3 / 2;
    // Masks off the alpha byte and pads to six digits, as a colour in a style sheet needs: red 0,
    // green 120, blue 215 becomes 0078D7. Without the padding the leading zeros would be lost.
    const auto hex = [](const QColor& c) {
        return QStringLiteral("%1").arg(c.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
    };
    catList->setStyleSheet(
        QStringLiteral("QListWidget::item { background-color: transparent; font-size: %3px; }\n"
                       "QListWidget::item:selected, QListWidget::item:selected:!active { color: #%2; "
                       "background-color: #%1; }\n"
                       "QListWidget::item {selection-background-color: #%1; selection-color: #%2; }")
            .arg(hex(pal.color(QPalette::Highlight)), hex(pal.color(QPalette::HighlightedText)),
                 QString::number(fontPx)));
    applyHeaderColour();
    // The category list is as wide as its longest name in the list's larger font.
    catList->setMinimumWidth(catList->sizeHintForColumn(0) + 2 * catList->frameWidth() + 4);
    // Lifts the width limit that buildForm() put on the surrounding column; otherwise the minimum
    // width just given to the list could exceed what its parent may take.
    catList->parentWidget()->setMaximumWidth(QWIDGETSIZE_MAX);
    // Selecting the row also switches the page through on_catList_currentRowChanged().
    catList->setCurrentRow(0);
    tabWidget->setCurrentIndex(0);
    loadLanguageBox(*langBox);

    // Reports success only if the requested folder was really taken. Falling back to another
    // folder counts as failure here, so that on_buttonBox_accepted() tells the user about it.
    setupTempFolder = [](bool useSystemTemp, const std::u16string& folder) {
        int fellBack = 0;
        return norv::setupTempFolder(useSystemTemp, folder, &fellBack) && fellBack == 0;
    };
    freeSpace = [](const QString& folder) { return platform::freeDiskSpace(folder.toStdString()); };

    // The drawn size, or what the texts of every page at the desktop's font need where that is
    // more, once every entry is in; the user may make it larger, never so small that a text is
    // cut. The widgets are polished first, since the style sizes them only then; adjustSize() is
    // no help, as it caps the size at two thirds of the screen and would cut the widest page.
    ensurePolished();
    // Width and height are compared separately: a hint of 720 x 590 results in 720 x 604.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(680, 604)));
    resize(minimumSize());
}

// The grid is a child widget and is destroyed after this body has run. Taking away the event
// filter and the model first leaves it with no reference to either during the teardown.
PrefsDialog::~PrefsDialog()
{
    camGrid->viewport()->removeEventFilter(this);
    camGrid->setModel(nullptr);
}

// A double click in the camera grid acts like the edit button. Returning true ends the event
// there, so the view does not handle the double click as well; other events go on to QDialog.
bool PrefsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == camGrid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        on_editCamButton_clicked();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Rebuilds the grid from cameraCopy and selects `row`. Grid row i always shows records[i], and the
// edit and delete handlers use the selected row directly as a record index, so the grid must be
// neither sorted nor filtered apart from the records. Callers make sure that cameraCopy exists.
void PrefsDialog::fillCameraList(int row)
{
    cameraModel->clear();
    const std::vector<norv::CameraRecord>& records = cameraCopy->records;
    // clear() also drops the column count, so it is set again before the items go in.
    cameraModel->setColumnCount(2);
    cameraModel->setRowCount(int(records.size()));
    const auto text = [](const std::string& s) { return QString::fromLatin1(s.data(), int(s.size())); };
    for (std::size_t i = 0; i < records.size(); ++i) {
        cameraModel->setItem(int(i), 0, new QStandardItem(text(records[i].maker)));
        cameraModel->setItem(int(i), 1, new QStandardItem(text(records[i].model)));
    }
    // With an empty list or a row past its end, index() is invalid and the grid is left without a
    // current row. The edit and delete handlers then see row -1 and return.
    camGrid->setCurrentIndex(cameraModel->index(row, 0));
    camGrid->resizeColumnToContents(0);
    camGrid->resizeColumnToContents(1);
}

// Starts from an empty record and changes cameraCopy only after the user has accepted the editor.
// The pair of EXIF make and model identifies a camera: an entry with the same pair is replaced
// after a question, any other camera is appended and selected. The shared database stays as it is
// until commitCameras().
void PrefsDialog::on_addCamButton_clicked()
{
    if (!cameraCopy) return;
    norv::CameraRecord camera;
    if (!editCamera(camera)) return;
    std::vector<norv::CameraRecord>& records = cameraCopy->records;
    // The scan does not stop at the first hit, so if several records share the same
    // identification, the last one is offered for replacement.
    int same = -1;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].exifMake == camera.exifMake && records[i].exifModel == camera.exifModel) same = int(i);
    if (same >= 0) {
        if (askQuestion(this, QMessageBox::Question, tr("Hinweis"),
                        tr("Eine Kamera mit dieser EXIF-Kennung ist bereits eingetragen! Daten ersetzen?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
            return;
        records[std::size_t(same)] = camera;
        fillCameraList(same);
    } else {
        records.push_back(camera);
        fillCameraList(int(records.size()) - 1);
    }
    camGrid->setFocus();
}

void PrefsDialog::on_editCamButton_clicked()
{
    const int row = camGrid->currentIndex().row();
    // The row is -1 when nothing is selected. It is tested for that before the cast to an unsigned
    // index.
    if (!cameraCopy || row < 0 || std::size_t(row) >= cameraCopy->records.size()) return;
    // The editor gets a copy, which is written back after acceptance, so cancelling leaves the
    // record alone.
    norv::CameraRecord camera = cameraCopy->records[std::size_t(row)];
    if (!editCamera(camera)) return;
    cameraCopy->records[std::size_t(row)] = camera;
    fillCameraList(row);
    camGrid->setFocus();
}

// Asks first, then removes the record from cameraCopy alone; cancelling the dialog therefore
// leaves the shared database untouched. Yes is the preselected answer.
void PrefsDialog::on_deleteCamButton_clicked()
{
    const int row = camGrid->currentIndex().row();
    if (!cameraCopy || row < 0 || std::size_t(row) >= cameraCopy->records.size()) return;
    if (askQuestion(this, QMessageBox::Question, tr("Hinweis"),
                    tr("Kamera wirklich aus der Liste entfernen?"), QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::Yes) != QMessageBox::Yes)
        return;
    cameraCopy->records.erase(cameraCopy->records.begin() + row);
    // The deleted row no longer exists, so the selection returns to the first camera. If the list
    // is now empty, nothing is selected.
    fillCameraList(0);
    camGrid->setFocus();
}

// Called when Ok is pressed. The edited records replace those of the shared database as a whole,
// which is then written to both of its files. A failed write of the user's file is reported, but
// the new records remain in memory.
void PrefsDialog::commitCameras()
{
    if (!cameraCopy) return;
    if (norv::cameraDatabase) {
        norv::cameraDatabase->records = cameraCopy->records;
        // The program folder is usually not writable: only the user's copy has to succeed.
        norv::cameraDatabase->save(norv::cameraDatabase->programFilePath);
        if (!norv::cameraDatabase->save(norv::cameraDatabase->userFilePath))
            askQuestion(this, QMessageBox::Critical, tr("Fehler"),
                        tr("Die Kamera-Datenbank konnte nicht gespeichert werden."), QMessageBox::Ok,
                        QMessageBox::Ok);
    }
    // The copy has served its purpose. Until loadSettings() makes a new one, the camera handlers
    // find none and return.
    cameraCopy.reset();
}

// Creates the widgets page by page, then adds the pages to the stack and makes the connections at
// the end. The detection, blending, preview size and language lists stay empty here and are filled
// by the constructor. Nothing in here reads the stored settings.
void PrefsDialog::buildForm()
{
    setObjectName(QStringLiteral("PrefsDialog"));
    setWindowTitle(tr("Einstellungen"));
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(9, 0, 9, 0);
    auto* row = named(new QWidget, "widget_6");
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setSpacing(6);
    rowLayout->setContentsMargins(0, 8, 0, 6);
    auto* categories = named(new QWidget, "categoriesWidget");
    categories->setMaximumWidth(204);
    auto* catLayout = new QVBoxLayout(categories);
    headerLabel = named(new QLabel(tr("Einstellungen")), "headerLabel");
    QFont bold = headerLabel->font();
    bold.setBold(true);
    headerLabel->setFont(bold);
    catList = named(new QListWidget, "catList");
    catList->setFont(bold);
    // The order of these names must match the order in which the sheets are added to tabWidget
    // below, because the row number is used as the page index.
    catList->addItems({tr("Allgemein"), tr("Import/Export"), tr("Ausrichten"), tr("Berechnen/Zuschneiden"),
                       tr("Kameras"), tr("Farbverwaltung"), tr("Klassischer Modus")});
    catLayout->addWidget(headerLabel);
    catLayout->addWidget(catList);
    auto* container = named(new QGroupBox, "tabContainer");
    auto* containerLayout = new QVBoxLayout(container);
    tabWidget = named(new QStackedWidget, "tabWidget");
    containerLayout->addWidget(tabWidget);
    rowLayout->addWidget(categories);
    rowLayout->addWidget(container);
    outer->addWidget(row);
    auto* buttons = named(new QWidget, "widget");
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                           QDialogButtonBox::RestoreDefaults),
                      "buttonBox");
    buttonsLayout->addWidget(buttonBox);
    outer->addWidget(buttons);

    // Each call of page() points this at the layout of the new sheet, so a block has to finish
    // adding its groups before the next page() call.
    QVBoxLayout* body = nullptr;

    // General.
    tempSheet = page("tempSheet", "headerLabel1", tr("Allgemein"), &body);
    {
        auto* group = named(new QGroupBox(tr("Ordner zum Speichern temporärer Daten")), "groupBox");
        auto* l = new QGridLayout(group);
        winTempRadio = named(new QRadioButton(tr("Temp-Ordner des Systems verwenden")), "winTempRadio");
        userTempRadio = named(new QRadioButton(tr("Anderen Ordner verwenden")), "userTempRadio");
        dirEdit = named(new QLineEdit, "dirEdit");
        dirButton = named(new QPushButton(tr("Ordner...")), "dirButton");
        memLabel = named(new QLabel(tr("Ordner:")), "memLabel");
        memLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        memLabel->setMinimumSize(297, 33);
        l->addWidget(winTempRadio, 0, 0, 1, 2);
        l->addWidget(userTempRadio, 1, 0, 1, 2);
        l->addWidget(dirEdit, 2, 0);
        l->addWidget(dirButton, 2, 1);
        l->addWidget(memLabel, 3, 0, 1, 2);
        body->addWidget(group);

        auto* other = named(new QGroupBox(tr("Sonstiges")), "groupBox_7");
        auto* f = new QFormLayout(other);
        projectDialogBox = named(new QCheckBox(tr("Projektauswahl-Fenster anzeigen")), "projectDialogBox");
        setTips(projectDialogBox, tr("Projektauswahl-Fenster beim Erstellen eines neuen Projekts anzeigen"));
        updateNotice = named(new QCheckBox(tr("Automatisch auf Updates prüfen")), "updateNotice");
        langBox = named(new QComboBox, "langBox");
        themeLabel = named(new QLabel(tr("Farbschema:")), "themeLabel");
        themeBox = combo("themeBox", {tr("System"), tr("Dunkel")});
        f->addRow(projectDialogBox);
        f->addRow(updateNotice);
        auto* langLabel = named(new QLabel(tr("Sprache:")), "label_12");
        langLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        f->addRow(langLabel, langBox);
        f->addRow(themeLabel, themeBox);
        body->addWidget(other);

        showDialogsBox = named(new QGroupBox(tr("Zeige Hinweis, wenn:")), "showDialogsBox");
        // The check mark of this group opens and closes it. It is not a setting of its own and is
        // neither loaded nor stored.
        showDialogsBox->setCheckable(true);
        showDialogsBox->setFlat(true);
        auto* n = new QVBoxLayout(showDialogsBox);
        polygonNotice = named(new QCheckBox(tr("Das Projekt Polygon-Hotspots enthält")), "polygonNotice");
        imageSizeNotice =
            named(new QCheckBox(tr("Das Panorama die Maximalgröße für manche Bildformate überschreitet")),
                  "imageSizeNotice");
        viewpointNotice =
            named(new QCheckBox(tr("Die Viewpoint-Korrektur aktiviert wird")), "viewpointNotice");
        fisheyeNotice = named(new QCheckBox(tr("In den kontrollpunktgestützten Modus umgeschaltet wird")),
                              "fisheyeNotice");
        for (QCheckBox* b : {polygonNotice, imageSizeNotice, viewpointNotice, fisheyeNotice}) n->addWidget(b);
        body->addWidget(showDialogsBox);
        body->addStretch();
    }

    // Import and export.
    const QStringList dirChoices = {tr("Quellverzeichnis"), tr("Zuletzt verwendetes Verzeichnis")};
    importExportSheet = page("importExportSheet", "headerLabel1_2", tr("Import/Export"), &body);
    {
        auto* g2 = named(new QGroupBox(tr("Einzelbilder-Import")), "groupBox_2");
        auto* l2 = new QVBoxLayout(g2);
        exifRotateBox =
            named(new QCheckBox(tr("Bilder anhand EXIF-Daten automatisch drehen")), "exifRotateBox");
        setTips(exifRotateBox, tr("Orientierung der Bilder (Hoch-/Querformat) erkennen und verarbeiten"));
        l2->addWidget(exifRotateBox);
        body->addWidget(g2);

        auto* g = named(new QGroupBox(tr("Speichern als Bild")), "saveAsImageBox");
        auto* f = new QFormLayout(g);
        keepExifBox = named(new QCheckBox(tr("EXIF-Daten in Panorama übernehmen")), "keepExifBox");
        photosphereBox = named(new QCheckBox(tr("Metadaten für Google+™/Google Maps™ Views hinzufügen")),
                               "photosphereBox");
        setTips(photosphereBox,
                tr("Fügt bei sphärischen (equirectanglar) Panoramen Metadaten für die Erkennung als "
                   "Panorama in Google+/Google Maps Views hinzu."));
        saveImportNameBox =
            named(new QCheckBox(tr("Namensvorschlag aus Einzelbild beim Speichern")), "saveImportNameBox");
        // Position 0, the source folder, corresponds to a true useImportAsExportDir, and position
        // 1 to false. The list on the interactive export group follows the same rule.
        exportAsImportDirBox = combo("exportAsImportDirBox", dirChoices);
        ldrOutFormatLabel = named(new QLabel(tr("Ausgabeformat SDR-Bilder:")), "ldrOutFormatLabel");
        ldrOutputFormat =
            combo("ldrOutputFormat",
                  {tr("Wie Eingabe, wenn möglich"), tr("JPG (.jpg)"), tr("TIFF/BigTIFF (*.tif)"),
                   tr("Adobe Photoshop (*.psd;*.psb)"), tr("PNG (*.png)"), tr("Windows Bitmap (*.bmp)")});
        ldrColorDepthLabel = named(new QLabel(tr("Farbtiefe SDR-Bilder:")), "ldrColorDepthLabel");
        ldrOutputColorDepth = combo("ldrOutputColorDepth",
                                    {tr("Wie Eingabe, wenn möglich"), tr("8 Bit/Kanal"), tr("16 Bit/Kanal")});
        hdrOutFormatLabel = named(new QLabel(tr("Ausgabeformat HDR-Bilder:")), "hdrOutFormatLabel");
        hdrOutputFormat = combo(
            "hdrOutputFormat", {tr("TIFF/BigTIFF (*.tif)"), tr("OpenEXR (.exr)"), tr("Radiance HDR (.hdr)")});
        f->addRow(keepExifBox);
        f->addRow(photosphereBox);
        f->addRow(saveImportNameBox);
        f->addRow(named(new QLabel(tr("Vorgeschlagene Ausgabe:")), "label_14"), exportAsImportDirBox);
        f->addRow(ldrOutFormatLabel, ldrOutputFormat);
        f->addRow(ldrColorDepthLabel, ldrOutputColorDepth);
        f->addRow(hdrOutFormatLabel, hdrOutputFormat);
        body->addWidget(g);

        auto* g4 = named(new QGroupBox(tr("Export als interaktives Panorama")), "groupBox_4");
        auto* f4 = new QFormLayout(g4);
        exportInteractiveAsImportDirBox = combo("exportInteractiveAsImportDirBox", dirChoices);
        f4->addRow(named(new QLabel(tr("Vorgeschlagene Ausgabe:")), "label_13"),
                   exportInteractiveAsImportDirBox);
        body->addWidget(g4);
        body->addStretch();
    }

    // Alignment.
    alignSheet = page("alignSheet", "headerLabel1_6", tr("Ausrichten der Einzelbilder"), &body);
    {
        const QStringList optimizeModes = {tr("Schlechte Kontrollpunkte entfernen"),
                                           tr("Neuverteilung + schlechte Kontrollpunkte entfernen")};
        auto* g = named(new QGroupBox(tr("Bild-Ausrichtung")), "groupBox_10");
        auto* f = new QFormLayout(g);
        useExifBox = named(new QCheckBox(tr("\"Exif-Brennweite verwenden\" voreinstellen")), "useExifBox");
        detectionBox = named(new QComboBox, "detectionBox");
        setTips(detectionBox,
                tr("Qualität und Aufwand bei der automatischen Bildausrichtung für mehrreihige Panoramen."));
        autoOptimizeBox =
            named(new QCheckBox(tr("Kontrollpunkte automatisch optimieren")), "autoOptimizeBox");
        setTips(autoOptimizeBox, tr("Schlechte Kontrollpunkte nach dem Ausrichten automatisch optimieren"));
        // Both lists share their entries and store 0 or 1. Regular and fisheye lenses have
        // separate settings, so each can have its own default.
        optimizeBoxRegular = combo("optimizeBoxRegular", optimizeModes);
        optimizeBoxFisheye = combo("optimizeBoxFisheye", optimizeModes);
        // The box has no text of its own, since a QCheckBox cannot wrap a long line. The wrapping
        // label beside it holds the text, and a click on the label toggles the box.
        autoStrongDistortionBox = named(new QCheckBox, "autoStrongDistortionBox");
        autoStrongDistortionBox->setFixedWidth(16);
        setTips(autoStrongDistortionBox,
                tr("Automatisch starke Linsenentzerrung bei sehr kurzen Brennweiten (<= 18mm)"));
        autoStrongDistortionLabel = named(new ClickableLabel, "autoStrongDistortionLabel");
        autoStrongDistortionLabel->setWordWrap(true);
        connect(autoStrongDistortionLabel, &ClickableLabel::clicked, autoStrongDistortionBox,
                &QCheckBox::toggle);
        f->addRow(useExifBox);
        f->addRow(named(new QLabel(tr("Qualität der Bilderkennung:")), "detectionLabel"), detectionBox);
        f->addRow(autoOptimizeBox);
        f->addRow(named(new QLabel(tr("Aktion beim Optimieren für reguläre Objektive:")), "label_9"),
                  optimizeBoxRegular);
        f->addRow(named(new QLabel(tr("Aktion beim Optimieren für Fischaugen-Objektive:")), "label_10"),
                  optimizeBoxFisheye);
        f->addRow(autoStrongDistortionBox, autoStrongDistortionLabel);
        body->addWidget(g);

        auto* e = named(new QGroupBox(tr("Belichtungskorrektur")), "exposureBox");
        auto* l = new QVBoxLayout(e);
        expCorrectBox = named(new QCheckBox(tr("Belichtungskorrektur des Panoramas")), "expCorrectBox");
        setTips(expCorrectBox, tr("Gesamthelligkeit verbessern"));
        expMatchBox = named(new QCheckBox(tr("Belichtung der Einzelbilder angleichen")), "expMatchBox");
        expMatchBox->setToolTip(tr("Helligkeit der Einzelbilder einander angleichen"));
        wbMatchBox = named(new QCheckBox(tr("Weißabgleich der Einzelbilder angleichen")), "wbMatchBox");
        wbMatchBox->setToolTip(tr("Farbtemperatur der Einzelbilder einander angleichen"));
        for (QCheckBox* b : {expCorrectBox, expMatchBox, wbMatchBox}) l->addWidget(b);
        body->addWidget(e);
        body->addStretch();
    }

    // Rendering.
    const QString blendTip =
        tr("Das Standardverfahren bietet ein hochwertiges und schnelles Überblenden, das adaptive Verfahren "
           "analysiert den Bildinhalt und vermeidet Fehler bei bewegten Objekten (Geisterbilder)");
    renderSheet = page("renderSheet", "headerLabel1_3", tr("Berechnen/Zuschneiden"), &body);
    {
        auto* g = named(new QGroupBox(tr("Überblenden")), "renderSheetBlendBox");
        auto* l = new QGridLayout(g);
        mrBlendAdaptiveBox =
            named(new QRadioButton(tr("Adaptives Multiband-Blending (Anti-Ghost)")), "mrBlendAdaptiveBox");
        mrBlendAdaptiveMPBox =
            named(new QRadioButton(tr("Adaptives Multiband bei Panoramen bis")), "mrBlendAdaptiveMPBox");
        mrBlendStaticBox =
            named(new QRadioButton(tr("Statisches Multiband-Blending (Standard)")), "mrBlendStaticBox");
        blendMPEdit = named(new QSpinBox, "blendMPEdit");
        // The range bounds what can be typed. A stored limit below 10 megapixels would be shown as
        // 10.
        blendMPEdit->setRange(10, 1000000);
        blendMPEdit->setValue(100);
        l->addWidget(named(new QLabel(tr("Verfahren:")), "label_11"), 0, 0, 1, 3);
        l->addWidget(mrBlendAdaptiveBox, 1, 0, 1, 3);
        l->addWidget(mrBlendAdaptiveMPBox, 2, 0);
        l->addWidget(blendMPEdit, 2, 1);
        l->addWidget(named(new QLabel(tr("Megapixel")), "blendPixelLabel"), 2, 2);
        l->addWidget(mrBlendStaticBox, 3, 0, 1, 3);
        // The three buttons share a parent and are therefore mutually exclusive. Picking another
        // one toggles two of them, so the slot runs twice, which is harmless as it just reads the
        // current state.
        for (QRadioButton* r : {mrBlendAdaptiveBox, mrBlendAdaptiveMPBox, mrBlendStaticBox}) {
            setTips(r, blendTip);
            connect(r, &QRadioButton::toggled, this, &PrefsDialog::on_blendRadio_toggled);
        }
        body->addWidget(g);

        hdrGroup = named(new QGroupBox(tr("HDR")), "hdrGroup");
        auto* h = new QFormLayout(hdrGroup);
        hdrModeBox = combo("hdrModeBox", {tr("Exposure Fusion aktivieren"), tr("HDR/Tonemapping aktivieren"),
                                          tr("Weiteres Vorgehen erfragen"), tr("Ignorieren")});
        hdrTonemapImportedBox =
            named(new QCheckBox(tr("Tone Mapping aktivieren für importierte HDR-Panoramabilder")),
                  "hdrTonemapImportedBox");
        h->addRow(named(new QLabel(tr("Wenn Belichtungsreihen erkannt werden:")), "hdrModeLabel"),
                  hdrModeBox);
        h->addRow(hdrTonemapImportedBox);
        body->addWidget(hdrGroup);
        body->addStretch();
    }

    // Cameras.
    dbSheet = page("dbSheet", "headerLabel1_4", tr("Digitalkameras in Datenbank"), &body);
    {
        camGrid = named(new QTreeView, "camGrid");
        camGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        camGrid->setAlternatingRowColors(true);
        camGrid->setTextElideMode(Qt::ElideRight);
        camGrid->setIndentation(0);
        camGrid->setRootIsDecorated(false);
        camGrid->setItemsExpandable(false);
        camGrid->setHeaderHidden(true);
        // A double click opens the camera editor by way of eventFilter(), so the view's own
        // reaction to it is switched off.
        camGrid->setExpandsOnDoubleClick(false);
        body->addWidget(camGrid);
        auto* r = named(new QWidget, "widget_2");
        auto* rl = new QHBoxLayout(r);
        addCamButton = named(new QPushButton(tr("Hinzufügen...")), "addCamButton");
        editCamButton = named(new QPushButton(tr("Bearbeiten...")), "editCamButton");
        deleteCamButton = named(new QPushButton(tr("Löschen")), "deleteCamButton");
        for (QPushButton* b : {addCamButton, editCamButton, deleteCamButton}) rl->addWidget(b);
        body->addWidget(r);
    }

    // Colour management.
    cmsSheet = page("cmsSheet", "headerLabel1_5", tr("Farbverwaltung"), &body);
    {
        CMSLabel = named(new QLabel(tr("Farbverwaltung: aktiv (ICC-Farbprofile nutzen und übertragen)")),
                         "CMSLabel");
        monitorCMSLabel = named(new QLabel(tr("Darstellung auf dem Bildschirm:")), "monitorCMSLabel");
        monitorCMSLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        monitorCMSBox =
            combo("monitorCMSBox", {tr("Keine Farbkorrektur"), tr("Farbkorrigierte Darstellung")});
        monitorProfileLabel = named(new QLabel(tr("System-Bildschirmprofil:")), "monitorProfileLabel");
        monitorProfileLabel_2 = named(new QLabel(tr("keines (sRGB)")), "monitorProfileLabel_2");
        auto* f = new QFormLayout;
        f->addRow(monitorCMSLabel, monitorCMSBox);
        f->addRow(monitorProfileLabel, monitorProfileLabel_2);
        body->addWidget(CMSLabel);
        body->addLayout(f);
        body->addStretch();
        connect(monitorCMSBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &PrefsDialog::on_monitorCMSBox_currentIndexChanged);
    }

    // Classic single-row mode.
    classicSheet = page("classicSheet", "headerLabel1_7", tr("Klassische, einreihige Panoramen"), &body);
    {
        // Puts caption, slider and value label into one grid row and links the slider to the
        // label. `percent` selects how a changed value is written: 35 appears as "35%" or as "35".
        auto addSlider = [this](QGridLayout* l, int row, const char* labelName, const QString& text,
                                QSlider* s, const char* valueName, QLabel** value, bool percent) {
            l->addWidget(named(new QLabel(text), labelName), row, 0);
            l->addWidget(s, row, 1);
            *value = named(new QLabel(QStringLiteral("20%")), valueName);
            l->addWidget(*value, row, 2);
            // The lambda captures the label's pointer by value. `value` itself is a parameter that
            // is gone by the time the slider moves. Naming the label as context object ends the
            // connection when the label is destroyed.
            QLabel* target = *value;
            connect(s, &QSlider::valueChanged, target, [target, percent](int v) {
                target->setText(percent ? QStringLiteral("%1%").arg(v) : QString::number(v));
            });
        };
        auto* g9 = named(new QGroupBox(tr("Überlappungen der Einzelbilder")), "groupBox_9");
        auto* l9 = new QGridLayout(g9);
        // The two ranges meet at 40, so the minimum overlap can equal the maximum but never exceed
        // it, and no check between the sliders is needed.
        minOverlapBar = slider("minOverlapBar", 5, 40, 5);
        maxOverlapBar = slider("maxOverlapBar", 40, 95, 5);
        vertOffsetBar = slider("vertOffsetBar", 0, 30, 5);
        vertOffsetBar->setTickInterval(3);
        vertOffsetBar->setValue(20);
        addSlider(l9, 0, "label_17", tr("Minimale Überlappung:"), minOverlapBar, "minOverlapLabel",
                  &minOverlapLabel, true);
        addSlider(l9, 1, "label_18", tr("Maximale Überlappung:"), maxOverlapBar, "maxOverlapLabel",
                  &maxOverlapLabel, true);
        addSlider(l9, 2, "label_19", tr("Max. vertikaler Versatz:"), vertOffsetBar, "vertOffsetLabel",
                  &vertOffsetLabel, true);
        body->addWidget(g9);
        auto* g8 = named(new QGroupBox(tr("Detailanpassungen zwischen den Bildern")), "groupBox_8");
        auto* l8 = new QGridLayout(g8);
        iterBar = slider("iterBar", 2, 8, 1);
        minTileBar = slider("minTileBar", 8, 32, 4);
        minTileBar->setValue(16);
        addSlider(l8, 0, "label_15", tr("Iterationstiefe:"), iterBar, "iterLabel", &iterLabel, false);
        addSlider(l8, 1, "label_16", tr("Minimale Kachelgröße:"), minTileBar, "minTileLabel", &minTileLabel,
                  false);
        body->addWidget(g8);
        auto* gb = named(new QGroupBox(tr("Überblenden")), "classicSheetBlendBox");
        auto* fb = new QFormLayout(gb);
        blendingBox = named(new QComboBox, "blendingBox");
        setTips(blendingBox, blendTip);
        srPreviewSizeBox = named(new QComboBox, "srPreviewSizeBox");
        fb->addRow(named(new QLabel(tr("Überblend-Verfahren:")), "label_2"), blendingBox);
        fb->addRow(named(new QLabel(tr("Größe der Einzelbilder in Vorschau reduzieren auf:")), "label_3"),
                   srPreviewSizeBox);
        body->addWidget(gb);
        body->addStretch();
    }

    // The order here defines the page index and has to follow the category names in catList.
    // Adding a sheet to the stack also gives it its parent.
    for (QWidget* sheet :
         {tempSheet, importExportSheet, alignSheet, renderSheet, dbSheet, cmsSheet, classicSheet})
        tabWidget->addWidget(sheet);

    // Qt calls slots in the order of their connection. Ok therefore closes the dialog first, and
    // on_buttonBox_accepted() then stores the values from the hidden but still existing widgets.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &PrefsDialog::on_buttonBox_accepted);
    connect(buttonBox, &QDialogButtonBox::clicked, this, &PrefsDialog::on_buttonBox_clicked);
    // clicked() comes from the user alone, not from setChecked(), so loading the settings does not
    // trigger this slot. Both radio buttons share it, since it looks at the resulting state.
    connect(winTempRadio, &QRadioButton::clicked, this, &PrefsDialog::on_winTempRadio_clicked);
    connect(userTempRadio, &QRadioButton::clicked, this, &PrefsDialog::on_winTempRadio_clicked);
    connect(dirButton, &QPushButton::clicked, this, &PrefsDialog::on_dirButton_clicked);
    connect(dirEdit, &QLineEdit::editingFinished, this, &PrefsDialog::on_dirEdit_editingFinished);
    connect(tabWidget, &QStackedWidget::currentChanged, this, &PrefsDialog::on_tabWidget_currentChanged);
    connect(catList, &QListWidget::currentRowChanged, this, &PrefsDialog::on_catList_currentRowChanged);
}

// The colour depends on the dark mode flag in the program settings and is a fixed grey in the
// label's own style sheet, so it has to be set anew when the look of the program changes.
void PrefsDialog::applyHeaderColour()
{
    headerLabel->setStyleSheet(norv::programSettings.form.winDarkMode4
                                   ? QStringLiteral("QLabel { color: #AAAAAA; } ")
                                   : QStringLiteral("QLabel { color: #555555; } "));
}

void PrefsDialog::changeEvent(QEvent* event)
{
    // A new palette or style may mean a switch between light and dark, and the label's style sheet
    // would not follow by itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyHeaderColour();
    QDialog::changeEvent(event);
}

// Loading on each showing means that the form starts from the current settings and that edits left
// over from a cancelled showing are overwritten.
void PrefsDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    loadSettings();
    QDialog::showEvent(event);
}

// Copies the global settings into the widgets; on_buttonBox_accepted() is its counterpart and must
// undo each translation made here. Signals fire only on a change of value, so the dependent states
// are refreshed by explicit calls to the slots concerned. It also runs after the defaults have
// been restored.
void PrefsDialog::loadSettings()
{
    const norv::AppSettings& a = norv::appSettings;
    const norv::ProgramSettings& p = norv::programSettings;
    minOverlapBar->setValue(a.minOverlap);
    maxOverlapBar->setValue(a.maxOverlap);
    vertOffsetBar->setValue(a.maxVertOffset);
    iterBar->setValue(p.stitch.iterations);
    minTileBar->setValue(p.stitch.minTileSize);
    expCorrectBox->setChecked(a.exposureAutoCorrect != 0);
    expMatchBox->setChecked(a.exposureAutoMatch != 0);
    wbMatchBox->setChecked(a.whiteBalanceAutoCorrect != 0);
    blendingBox->setCurrentIndex(a.adaptiveBlending ? 0 : 1);
    // One number encodes three choices: 0 is the static method, 1000000 or more is adaptive
    // without a limit, and anything between is adaptive up to that many megapixels. 250 thus
    // selects the middle button with 250 in the field. In the two outer cases the field shows 250
    // as a starting value for a later switch.
    const int mp = a.adaptiveMegapixels;
    if (mp == 0) {
        mrBlendStaticBox->setChecked(true);
        blendMPEdit->setValue(250);
    } else if (mp >= 1000000) {
        mrBlendAdaptiveBox->setChecked(true);
        blendMPEdit->setValue(250);
    } else {
        mrBlendAdaptiveMPBox->setChecked(true);
        blendMPEdit->setValue(mp);
    }
    // Needed when the right button was already checked: then no toggled() is emitted, and the
    // field would keep its former enabled state.
    on_blendRadio_toggled();
    const int strategy = a.hdrStrategy;
    // The list order differs from the stored numbers: 0 goes to position 3, 2 to position 1 and 3
    // to position 2. The value 1, and any unknown one, goes to position 0. strategyOfIndex in
    // on_buttonBox_accepted() is the reverse table.
    hdrModeBox->setCurrentIndex(strategy == 0 ? 3 : strategy == 2 ? 1 : strategy == 3 ? 2 : 0);
    hdrTonemapImportedBox->setChecked(a.tonemapperOnImportedHdr != 0);
    const int mpsr = p.images.mpsr;
    // 3 megapixels select position 2. Values outside 1 to 10 are shown as unlimited, which is
    // position 10.
    srPreviewSizeBox->setCurrentIndex(mpsr >= 1 && mpsr <= 10 ? mpsr - 1 : 10);
    detectionBox->setCurrentIndex(a.detection);
    autoOptimizeBox->setChecked(a.autoOptimize != 0);
    autoStrongDistortionBox->setChecked(a.autoStrongDistortion != 0);
    optimizeBoxRegular->setCurrentIndex(a.optimizeModeR == 1 ? 1 : 0);
    optimizeBoxFisheye->setCurrentIndex(a.optimizeModeF == 1 ? 1 : 0);
    exifRotateBox->setChecked(p.enabled.exifAutoRotate);
    keepExifBox->setChecked(p.exportFormats.keepExif);
    exportAsImportDirBox->setCurrentIndex(p.enabled.useImportAsExportDir ? 0 : 1);
    ldrOutputFormat->setCurrentIndex(p.exportFormats.ldrOutputFormat);
    ldrOutputColorDepth->setCurrentIndex(p.exportFormats.ldrOutputDepth);

    hdrOutputFormat->hide();
    hdrOutFormatLabel->hide();
    // With the HDR format row hidden, a single format list remains, so the captions no longer
    // speak of SDR images.
    ldrOutFormatLabel->setText(tr("Ausgabeformat Bilder:"));
    ldrColorDepthLabel->setText(tr("Farbtiefe Bilder:"));

    exportInteractiveAsImportDirBox->setCurrentIndex(p.enabled.useImportAsExportDirInteractive ? 0 : 1);
    saveImportNameBox->setChecked(p.enabled.suggestNameFromSrc);
    useExifBox->setChecked(p.enabled.useExifFocalLength);
    projectDialogBox->setChecked(p.form.showProjectDialog);
    photosphereBox->setChecked(p.enabled.pSphereXMP);

    const bool systemTemp = p.temp.useWinTemp;
    winTempRadio->setChecked(systemTemp);
    userTempRadio->setChecked(!systemTemp);
    // setChecked() does not emit clicked(), so the folder field and its button are enabled or
    // disabled here rather than by on_winTempRadio_clicked().
    dirEdit->setEnabled(!systemTemp);
    dirButton->setEnabled(!systemTemp);
    dirEdit->setText(QString::fromStdU16String(p.temp.tempDir));
    loadLanguageBox(*langBox);
    polygonNotice->setChecked(p.form.showPolygonHotspotsNotice);
    imageSizeNotice->setChecked(p.stitch.formatsMessage);
    viewpointNotice->setChecked(p.form.showViewpointNotice);
    fisheyeNotice->setChecked(p.stitch.fisheyeModeMessage);
    updateNotice->setChecked(p.form.autoUpdateCheck);

    if (norv::cameraDatabase) {
        // A fresh copy at each load discards camera edits that were not confirmed with Ok. Without
        // a database there is no copy, and the camera buttons do nothing.
        cameraCopy = norv::cameraDatabase->clone();
        fillCameraList(0);
    }
    // Setting the text from code does not emit editingFinished(), so the folder label has to be
    // refreshed by hand. This must follow the radio buttons and the text, which the slot reads.
    on_dirEdit_editingFinished();

    monitorCMSBox->setCurrentIndex(p.colorManagement.displayCMSEnabled ? 1 : 0);
    monitorCMSBox->setEnabled(true);
    CMSLabel->setEnabled(true);
    // Called directly because the index may not have changed, in which case the combo box sends no
    // signal.
    on_monitorCMSBox_currentIndexChanged(monitorCMSBox->currentIndex());
}

// Writes the widgets into the two global settings objects, reversing loadSettings(). The temporary
// folder comes first, as it is the one setting that can be refused; a refusal is reported and the
// remaining settings are still taken over. Cameras and language follow at the end.
void PrefsDialog::on_buttonBox_accepted()
{
    norv::AppSettings& a = norv::appSettings;
    norv::ProgramSettings& p = norv::programSettings;
    p.temp.useWinTemp = winTempRadio->isChecked();

    // Kept so that the stored path can be put back if the switch fails.
    const std::u16string previousDir = p.temp.tempDir;
    p.temp.tempDir = dirEdit->text().toStdU16String();
    // An unset callback counts as a failure. tempFolderTaken, if set, is told only after the new
    // folder has been accepted.
    if (setupTempFolder && setupTempFolder(p.temp.useWinTemp, p.temp.tempDir)) {
        if (tempFolderTaken) tempFolderTaken();
    } else {
        askQuestion(this, QMessageBox::Critical, tr("Fehler"),
                    tr("Wechsel auf den eingestellten temporären Ordner fehlgeschlagen"), QMessageBox::Ok,
                    QMessageBox::Ok);
        p.temp.tempDir = previousDir;
    }

    p.form.autoUpdateCheck = updateNotice->isChecked();
    p.form.showPolygonHotspotsNotice = polygonNotice->isChecked();
    p.stitch.formatsMessage = imageSizeNotice->isChecked();
    p.form.showViewpointNotice = viewpointNotice->isChecked();
    p.stitch.fisheyeModeMessage = fisheyeNotice->isChecked();
    p.enabled.exifAutoRotate = exifRotateBox->isChecked();
    p.exportFormats.keepExif = keepExifBox->isChecked();
    p.enabled.pSphereXMP = photosphereBox->isChecked();
    p.enabled.suggestNameFromSrc = saveImportNameBox->isChecked();
    p.enabled.useImportAsExportDir = exportAsImportDirBox->currentIndex() == 0;
    p.exportFormats.ldrOutputFormat = ldrOutputFormat->currentIndex();
    p.exportFormats.ldrOutputDepth = ldrOutputColorDepth->currentIndex();
    p.enabled.useImportAsExportDirInteractive = exportInteractiveAsImportDirBox->currentIndex() == 0;
    p.enabled.useExifFocalLength = useExifBox->isChecked();
    a.detection = detectionBox->currentIndex();
    a.autoOptimize = autoOptimizeBox->isChecked();
    a.optimizeModeR = optimizeBoxRegular->currentIndex() == 1 ? 1 : 0;
    a.optimizeModeF = optimizeBoxFisheye->currentIndex() == 1 ? 1 : 0;
    a.autoStrongDistortion = autoStrongDistortionBox->isChecked();
    a.exposureAutoCorrect = expCorrectBox->isChecked();
    a.exposureAutoMatch = expMatchBox->isChecked();
    a.whiteBalanceAutoCorrect = wbMatchBox->isChecked();
    // Reverses the encoding read in loadSettings(): 1000000 for adaptive without a limit, the
    // field's value for the limited form, 0 for the static method.
    a.adaptiveMegapixels = mrBlendAdaptiveBox->isChecked()     ? 1000000
                           : mrBlendAdaptiveMPBox->isChecked() ? blendMPEdit->value()
                                                               : 0;
    static constexpr int strategyOfIndex[4] = {1, 2, 3, 0};
    // Position 3 stores 0, and the others store position + 1. The clamp keeps an unselected list,
    // whose index is -1, from reading outside the table.
    a.hdrStrategy = strategyOfIndex[std::clamp(hdrModeBox->currentIndex(), 0, 3)];
    a.tonemapperOnImportedHdr = hdrTonemapImportedBox->isChecked();
    a.minOverlap = minOverlapBar->value();
    a.maxOverlap = maxOverlapBar->value();
    a.maxVertOffset = vertOffsetBar->value();
    p.stitch.iterations = iterBar->value();
    p.stitch.minTileSize = minTileBar->value();
    a.adaptiveBlending = blendingBox->currentIndex() == 0;
    const int size = srPreviewSizeBox->currentIndex();
    // Position 2 stores 3 megapixels, and position 10, the unlimited entry, stores -1.
    p.images.mpsr = size >= 10 ? -1 : size + 1;

    commitCameras();
    p.colorManagement.enabled = true;
    p.colorManagement.displayCMSEnabled = monitorCMSBox->currentIndex() == 1;
    storeLanguageBox(*langBox, this);
}

// Receives the clicks of Ok and Cancel as well, which leave at the first line. After confirmation
// the defaults are written straight into the global settings, not merely into the widgets, so a
// later Cancel does not bring the former values back. The dialog stays open.
void PrefsDialog::on_buttonBox_clicked(QAbstractButton* button)
{
    if (buttonBox->standardButton(button) != QDialogButtonBox::RestoreDefaults) return;
    if (askQuestion(this, QMessageBox::Question, tr("Einstellungen zurücksetzen?"),
                    tr("Alle Einstellungen auf Werkseinstellungen zurücksetzen?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    norv::AppSettings& a = norv::appSettings;
    norv::ProgramSettings& p = norv::programSettings;
    p.temp.useWinTemp = true;
    p.temp.tempDir = QDir::homePath().toStdU16String();
    p.form.autoUpdateCheck = p.form.showPolygonHotspotsNotice = p.form.showViewpointNotice = true;
    p.form.showProjectDialog = true;
    p.stitch.formatsMessage = p.stitch.fisheyeModeMessage = true;
    p.enabled.exifAutoRotate = p.enabled.pSphereXMP = p.enabled.useExifFocalLength = true;
    p.enabled.suggestNameFromSrc = p.enabled.useImportAsExportDir =
        p.enabled.useImportAsExportDirInteractive = false;
    p.exportFormats.keepExif = true;
    p.exportFormats.ldrOutputFormat = 0;
    p.exportFormats.ldrOutputDepth = 0;
    p.exportFormats.hdrOutputFormat = 1;
    a.detection = 1;
    a.autoOptimize = 1;
    a.optimizeModeR = 0;
    a.optimizeModeF = 1;
    a.autoStrongDistortion = 1;
    a.exposureAutoCorrect = a.exposureAutoMatch = 1;
    a.whiteBalanceAutoCorrect = 0;
    // Shown as the adaptive method limited to 250 megapixels.
    a.adaptiveMegapixels = 250;
    a.hdrStrategy = 1;
    p.colorManagement.displayCMSEnabled = p.colorManagement.enabled = true;
    a.minOverlap = 10;
    a.maxOverlap = 70;
    a.maxVertOffset = 10;
    p.stitch.iterations = 6;
    p.stitch.minTileSize = 16;
    a.adaptiveBlending = 1;
    // Selects the entry for 3 megapixels in the preview size list.
    p.images.mpsr = 3;
    currentLanguageIndex = 0;
    // Shows the defaults in the form. The camera copy is replaced on the way, so unconfirmed
    // camera edits are lost, while the shared database keeps its records.
    loadSettings();
}

// Position 0 means no colour correction, and the monitor profile lines are then greyed out because
// the profile plays no part.
void PrefsDialog::on_monitorCMSBox_currentIndexChanged(int index)
{
    monitorProfileLabel->setEnabled(index != 0);
    monitorProfileLabel_2->setEnabled(index != 0);
}

// The megapixel field matters only to the limited adaptive method, so it can be edited only while
// that button is checked.
void PrefsDialog::on_blendRadio_toggled()
{
    blendMPEdit->setEnabled(mrBlendAdaptiveMPBox->isChecked());
}

// Serves both radio buttons. The label is refreshed as well, because it describes the folder
// belonging to the selected button.
void PrefsDialog::on_winTempRadio_clicked()
{
    const bool own = !winTempRadio->isChecked();
    dirEdit->setEnabled(own);
    dirButton->setEnabled(own);
    on_dirEdit_editingFinished();
}

void PrefsDialog::on_dirButton_clicked()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Ordner auswählen:"), dirEdit->text(),
                                                             QFileDialog::ShowDirsOnly);
    // An empty result means that the user cancelled, and the folder entered before stays.
    if (chosen.isEmpty()) return;
    dirEdit->setText(QDir::toNativeSeparators(chosen));
    // Text set from code does not count as finished editing, so the check is started here.
    on_dirEdit_editingFinished();
}

// Checks the folder now selected and describes it in the label. The check has a side effect:
// mkpath() creates missing folders, and it returns true for one that already exists. With the
// system folder selected, the text field is ignored.
void PrefsDialog::on_dirEdit_editingFinished()
{
    const QString folder = winTempRadio->isChecked()
                               ? withSeparator(QDir::toNativeSeparators(QDir::tempPath()))
                               : withSeparator(dirEdit->text());
    const bool usable = QDir().mkpath(folder);
    // If the free space cannot be determined, the label shows 0 MB. Otherwise the bytes are
    // divided down to whole megabytes: 5368709120 bytes give 5120.
    const std::optional<std::uint64_t> bytes = usable && freeSpace ? freeSpace(folder) : std::nullopt;
    if (usable)
        memLabel->setText(
            fillPlaceholder(tr("Ordner: %ls\n%d MB auf zugehörigem Laufwerk verfügbar."), folder)
                .replace(QLatin1String("%d"), QString::number(bytes ? qint64(*bytes / 1048576) : 0)));
    else
        memLabel->setText(fillPlaceholder(
            tr("Fehler!\nIm Ordner %ls\nkann kein temporäres Verzeichnis erzeugt werden!"), folder));
}

void PrefsDialog::on_tabWidget_currentChanged(int index)
{
    // The camera page puts the focus on the grid, so the arrow keys move through the cameras at
    // once.
    if (tabWidget->widget(index) == dbSheet) camGrid->setFocus();
}

void PrefsDialog::on_catList_currentRowChanged(int currentRow)
{
    // The list may lose its current row, and a negative index has no page. Selecting row 0 calls
    // this slot again with a valid row; the outer call then sets the same page once more without
    // effect.
    if (currentRow < 0) {
        catList->setCurrentRow(0);
        currentRow = 0;
    }
    tabWidget->setCurrentIndex(currentRow);
}

// Folds and unfolds the group by showing or hiding two notices and fixing its height. The other
// two notices are not handled here, since the constructor hides them for good.
void PrefsDialog::showDialogsBox_toggled(bool checked)
{
    // Closed, the group shows its title alone; a title taller than the drawn height keeps its own.
    for (QCheckBox* notice : {polygonNotice, imageSizeNotice}) notice->setVisible(checked);
    const int dpi = logicalDpiX();
    const int title = showDialogsBox->fontMetrics().height() + 6;
    // The factors are heights in inches: at 96 dpi an open group gets 129 pixels and a closed one
    // 21. Larger fonts win through the maximum: a font height of 16 makes the title 22, so the
    // closed group becomes 22 pixels high. The minimum and maximum are then set alike, which keeps
    // the layout from stretching the group.
    const int height = std::max(int(dpi * (checked ? 1.34375 : 0.21875)), checked ? showDialogsBox->minimumSizeHint().height() : title);
    showDialogsBox->setMinimumHeight(height);
    showDialogsBox->setMaximumHeight(height);
}
