/*
 * Lets the user choose path, file type, colour depth, colour space and metadata for a normal
 * picture and an optional HDR picture, and hands the choice back as a SaveAsImageSettings; no
 * picture is written here. Call setFileNames() first, because it clears the metadata pointer, then
 * prepareForImage(), which fills the type lists, and then selectFormats(), which searches them.
 * Showing the dialog puts the prepared names into the fields, and readSettings() collects the
 * result. In between, the handlers of the two type lists keep options, metadata and file endings
 * in step with the chosen type. The lists and the abilities of each type come from the global
 * registry norv::imageIoRegistry, which may be null.
 */
#include "ui/dialogs/output/SaveAsImageDialog.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/SaveFormats.h"
#include "engine/project/ImageEntry.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/style/DpiScaling.h"
#include "ui/widgets/AccordionButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The colour-space rows of both lists and their codes (indices of the built-in profile table).
constexpr int ldrCodes[12] = {11, 0, 5, 9, 6, 2, 3, 4, 7, 8, 1, 10};
// The position is the row in hdrColorspaceBox and the value is the stored code, so row 2 stands
// for code 9. A changed order here needs the same change in the box's texts, and a changed length
// also in the limit of 8 in hdrRowOfCode() and hdrCodeOfRow().
constexpr int hdrCodes[8] = {0, 5, 9, 6, 2, 7, 1, 10};

// What a file type can store. The defaults are all false, so a type that cannot be queried offers
// neither 16 bit nor Exif nor resolution.
struct FormatCapabilities
{
    bool known = false;
    bool sixteenBit = false;
    bool exif = false;
    bool resolution = false;
};

// Asks the registry for a format's capability bytes and picks out the ones the dialog needs. A
// negative format, a null registry or a failed query gives the all-false defaults.
FormatCapabilities capabilitiesOf(int format)
{
    FormatCapabilities c;
    std::uint8_t block[ioCapabilitySize] = {};
    if (format < 0 || !norv::imageIoRegistry || !norv::imageIoRegistry->queryFormatCapabilities(format, block))
        return c;
    std::int32_t writeTypes = 0;
    // The block holds just the part of an IORecord that starts at ioCapabilityOffset, so each
    // field's offset in the record is reduced by that amount. The copy through memcpy avoids
    // reading an integer through a byte pointer that may not be aligned for it.
    std::memcpy(&writeTypes, block + (offsetof(IORecord, writePixelTypes) - ioCapabilityOffset), sizeof writeTypes);
    c.known = true;
    c.sixteenBit = (writeTypes & 0x1000) != 0;
    c.exif = block[offsetof(IORecord, storesExif) - ioCapabilityOffset] != 0;
    c.resolution = block[offsetof(IORecord, storesResolution) - ioCapabilityOffset] != 0;
    return c;
}

// Enables or disables one row of a combo box with a standard item model.
void setRowEnabled(QComboBox* box, int row, bool enabled)
{
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (model && model->item(row)) model->item(row)->setEnabled(enabled);
}

bool rowEnabled(const QComboBox* box, int row)
{
    // A missing row, or a model that is not a QStandardItemModel, counts as disabled, so
    // followTypedEnding() will not switch to it.
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    return model && model->item(row) && model->item(row)->isEnabled();
}

// A name typed with the ending of a type in the list chooses that type, as the command line's
// output name does, so that the file's bytes and its name never disagree; the name stays as
// typed. A type the list holds but cannot take for this image gives the name the chosen type's
// ending instead. True when the type changed.
bool followTypedEnding(QLineEdit* edit, QComboBox* box)
{
    if (!norv::imageIoRegistry || edit->text().isEmpty()) return false;
    // With JPEG chosen and the name "pano.tif", this finds the TIFF row if the registry names that
    // writer for the ending. An ending whose writer is not in the list gives row -1 and changes
    // nothing.
    const int row = box->findData(norv::imageIoRegistry->writerForFileName(edit->text().toStdU16String()));
    if (row < 0 || row == box->currentIndex()) return false;
    if (!rowEnabled(box, row)) {
        const QString ending = SaveAsImageDialog::extensionOfTypeText(box->currentText());
        edit->setText(QString::fromStdU16String(
            norv::replaceFileSuffix(edit->text().toStdU16String(), ending.toStdU16String())));
        return false;
    }
    // The type handler must not run here: its replaceSuffix() would turn a typed "pano.tiff" into
    // "pano.tif". The caller therefore has to refresh the options itself when this returns true.
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(row);
    return true;
}

// The part of a raw filter before its first "|".
QString shownFilter(const QString& raw)
{
    return raw.section(QLatin1Char('|'), 0, 0);
}

// The chooser's filter: patterns separated by blanks, and "*" for "*.*" (see ExportSaveDialog).
QString chooserFilter(const QString& shown)
{
    // The last pair of brackets is taken, so brackets earlier in a type's name stay as they are.
    // "TIFF (*.tif;*.tiff)" becomes "TIFF (*.tif *.tiff)", and a text without a closed pair is
    // returned unchanged.
    const int open = shown.lastIndexOf(QLatin1Char('('));
    const int close = shown.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) return shown;
    QString patterns = shown.mid(open + 1, close - open - 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (patterns.trimmed() == QLatin1String("*.*")) patterns = QStringLiteral("*");
    return shown.left(open + 1) + patterns + shown.mid(close);
}

// The default behind chooseSavePath. selectedFilter works both ways: it preselects a filter on
// entry and receives the user's filter on acceptance. Cancelling returns an empty path and leaves
// selectedFilter as it was.
QString standardChooser(QWidget* parent, const QString& title, const QString& start, const QString& filters,
                        QString* selectedFilter)
{
    QFileDialog dialog(parent, title, start, filters);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (selectedFilter && !selectedFilter->isEmpty()) dialog.selectNameFilter(*selectedFilter);
    followTypedFileType(dialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    if (selectedFilter) *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().value(0);
}

QLabel* formLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QPushButton* chooserButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    // The object name is part of the wiring: connectSlotsByName() joins "ldrImgDlgButton" to
    // on_ldrImgDlgButton_clicked(), so a renamed button would lose its slot.
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(32, 30);
    button->setIcon(QIcon::fromTheme(QStringLiteral("save"),
                                     QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/save.png"))));
    button->setIconSize(QSize(16, 16));
    // It keeps the keyboard after the chooser closed: Return then saves, it does not reopen it.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The chooser can be replaced by another function. A replacement must return an empty path for a
// cancelled choice and write back one of the offered filter texts exactly, since chooseFile()
// finds the type's row by comparing these strings.
std::function<QString(QWidget*, const QString&, const QString&, const QString&, QString*)>
    SaveAsImageDialog::chooseSavePath = standardChooser;

SaveAsImageDialog::SaveAsImageDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SaveAsImgDlg"));
    setWindowTitle(tr("Als Bild speichern..."));
    setWindowModality(Qt::ApplicationModal);
    setFocusPolicy(Qt::NoFocus);
    // Equal minimum and maximum fix the width, so the later adjustSize() calls alter just the
    // height as sections open and close.
    setMinimumWidth(619);
    setMaximumWidth(619);
    setMaximumHeight(612);
    resize(619, 574);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Ausgabe"), this);
    heading->setObjectName(QStringLiteral("headerLabel1_4"));
    QFont headingFont(QStringLiteral("Segoe UI"), 11);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    // Image section.
    ldrAccordion = new AccordionButton(this);
    ldrAccordion->setObjectName(QStringLiteral("ldrAccordion"));
    setSectionTitle(ldrAccordion, tr("Bild"));
    ldrSaveBox = new QGroupBox(this);
    ldrSaveBox->setObjectName(QStringLiteral("ldrSaveBox"));
    ldrSaveBox->setMinimumHeight(164);
    ldrSaveBox->setMaximumHeight(164);
    {
        auto* grid = new QGridLayout(ldrSaveBox);
        grid->addWidget(formLabel(ldrSaveBox, "ldrFileNameLabel", tr("Dateiname:")), 0, 0);
        ldrImgFileName = new QLineEdit(ldrSaveBox);
        ldrImgFileName->setObjectName(QStringLiteral("ldrImgFileName"));
        ldrImgFileName->setReadOnly(true);
        // Chosen through the button beside it: typing here would go nowhere, and Return would save.
        ldrImgFileName->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(ldrImgFileName, 0, 1, 1, 2);
        ldrImgDlgButton = chooserButton(ldrSaveBox, "ldrImgDlgButton");
        grid->addWidget(ldrImgDlgButton, 0, 3);
        grid->addWidget(formLabel(ldrSaveBox, "ldrFileTypeLabel", tr("Dateityp:")), 1, 0);
        ldrFileTypeBox = new QComboBox(ldrSaveBox);
        ldrFileTypeBox->setObjectName(QStringLiteral("ldrFileTypeBox"));
        grid->addWidget(ldrFileTypeBox, 1, 1);
        ldrCompressionButton = new QPushButton(tr("Komprimierung..."), ldrSaveBox);
        ldrCompressionButton->setObjectName(QStringLiteral("ldrCompressionButton"));
        // Buttons in a QDialog are auto-default unless told otherwise; with the focus here, Return
        // would open the compression options instead of saving.
        ldrCompressionButton->setAutoDefault(false);
        grid->addWidget(ldrCompressionButton, 1, 2, 1, 2);
        grid->addWidget(formLabel(ldrSaveBox, "ldrColorDepthLabel", tr("Farbtiefe:")), 2, 0);
        ldrColorDepthBox = new QComboBox(ldrSaveBox);
        ldrColorDepthBox->setObjectName(QStringLiteral("ldrColorDepthBox"));
        // The row number carries the meaning: readSettings() takes row 1 as Rgba16 and everything
        // else as Rgba8, and updateLdrOptions() disables row 1 for types without 16 bit.
        ldrColorDepthBox->addItem(tr("8 Bit/Kanal"));
        ldrColorDepthBox->addItem(tr("16 Bit/Kanal"));
        grid->addWidget(ldrColorDepthBox, 2, 1);
        ldrColorspaceLabel = formLabel(ldrSaveBox, "ldrColorspaceLabel", tr("Farbraum:"));
        grid->addWidget(ldrColorspaceLabel, 3, 0);
        ldrColorspaceBox = new QComboBox(ldrSaveBox);
        ldrColorspaceBox->setObjectName(QStringLiteral("ldrColorspaceBox"));
        // These twelve texts must stay in the order of ldrCodes. The fourth, "ACES 2065-1", is row
        // 3 and so gives code 9; the first has code 11, which is not a colour space but the wish
        // to keep the present one.
        ldrColorspaceBox->addItems({tr("beibehalten, wenn möglich"), tr("sRGB"), tr("ACEScg"), tr("ACES 2065-1"),
                                    tr("compatible with Adobe RGB (1998)"), tr("DCI-P3"), tr("Display P3 D50"),
                                    tr("Display P3 D65"), tr("ProPhotoRGB"), tr("ProPhotoRGB (gamma 2.4)"),
                                    tr("Rec.2020"), tr("Wide-gamut RGB")});
        grid->addWidget(ldrColorspaceBox, 3, 1);
    }
    layout->addWidget(ldrAccordion);
    layout->addWidget(ldrSaveBox);

    // HDR section.
    hdrAccordion = new AccordionButton(this);
    hdrAccordion->setObjectName(QStringLiteral("hdrAccordion"));
    setSectionTitle(hdrAccordion, tr("HDR-Bild"));
    hdrSaveBox = new QGroupBox(this);
    hdrSaveBox->setObjectName(QStringLiteral("hdrSaveBox"));
    hdrSaveBox->setMinimumHeight(164);
    hdrSaveBox->setMaximumHeight(164);
    {
        auto* grid = new QGridLayout(hdrSaveBox);
        grid->addWidget(formLabel(hdrSaveBox, "hdrFileNameLabel", tr("Dateiname:")), 0, 0);
        hdrImgFileName = new QLineEdit(hdrSaveBox);
        hdrImgFileName->setObjectName(QStringLiteral("hdrImgFileName"));
        hdrImgFileName->setReadOnly(true);
        // Chosen through the button beside it: typing here would go nowhere, and Return would save.
        hdrImgFileName->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(hdrImgFileName, 0, 1, 1, 2);
        hdrImgDlgButton = chooserButton(hdrSaveBox, "hdrImgDlgButton");
        grid->addWidget(hdrImgDlgButton, 0, 3);
        grid->addWidget(formLabel(hdrSaveBox, "ldrFileTypeLabel_2", tr("Dateityp:")), 1, 0);
        hdrFileTypeBox = new QComboBox(hdrSaveBox);
        hdrFileTypeBox->setObjectName(QStringLiteral("hdrFileTypeBox"));
        grid->addWidget(hdrFileTypeBox, 1, 1);
        hdrCompressionButton = new QPushButton(tr("Komprimierung..."), hdrSaveBox);
        hdrCompressionButton->setObjectName(QStringLiteral("hdrCompressionButton"));
        hdrCompressionButton->setAutoDefault(false);
        grid->addWidget(hdrCompressionButton, 1, 2, 1, 2);
        hdrColorDepthLabel = formLabel(hdrSaveBox, "hdrColorDepthLabel", tr("Farbtiefe:"));
        grid->addWidget(hdrColorDepthLabel, 2, 0);
        hdrColorDepthBox = new QComboBox(hdrSaveBox);
        hdrColorDepthBox->setObjectName(QStringLiteral("hdrColorDepthBox"));
        // Row 0 is read back as RgbaHalf and row 1 as RgbaFloat, so the order of these two entries
        // is fixed by readSettings() and updateHdrOptions().
        hdrColorDepthBox->addItem(tr("16 Bit/Kanal (float)"));
        hdrColorDepthBox->addItem(tr("32 Bit/Kanal (float)"));
        grid->addWidget(hdrColorDepthBox, 2, 1);
        grid->addWidget(formLabel(hdrSaveBox, "hdrColorspaceLabel", tr("Farbraum:")), 3, 0);
        hdrColorspaceBox = new QComboBox(hdrSaveBox);
        hdrColorspaceBox->setObjectName(QStringLiteral("hdrColorspaceBox"));
        // The order is that of hdrCodes: "Linear P3" is row 4 and gives code 2. Unlike the image
        // list, there is no entry for keeping the present space.
        hdrColorspaceBox->addItems({tr("Linear sRGB"), tr("Linear ACEScg"), tr("Linear ACES2065-1"),
                                    tr("Linear Adobe RGB (1998)"), tr("Linear P3"), tr("Linear ProPhoto RGB"),
                                    tr("Linear Rec.2020"), tr("Linear Wide-gamut")});
        grid->addWidget(hdrColorspaceBox, 3, 1);
    }
    layout->addWidget(hdrAccordion);
    layout->addWidget(hdrSaveBox);

    // Metadata section.
    propertiesAccordion = new AccordionButton(this);
    propertiesAccordion->setObjectName(QStringLiteral("propertiesAccordion"));
    setSectionTitle(propertiesAccordion, tr("Metadaten"));
    propertiesBox = new QGroupBox(this);
    propertiesBox->setObjectName(QStringLiteral("propertiesBox"));
    propertiesBox->setMinimumHeight(84);
    {
        auto* grid = new QGridLayout(propertiesBox);
        keepExifBox = new QCheckBox(tr("Exif-Daten übernehmen"), propertiesBox);
        keepExifBox->setObjectName(QStringLiteral("keepExifBox"));
        grid->addWidget(keepExifBox, 0, 1, 1, 2);
        resolutionLabel = formLabel(propertiesBox, "resolutionLabel", tr("Auflösung: "));
        grid->addWidget(resolutionLabel, 1, 0);
        resolutionBox = new QSpinBox(propertiesBox);
        resolutionBox->setObjectName(QStringLiteral("resolutionBox"));
        resolutionBox->setRange(1, 10000);
        resolutionBox->setValue(100);
        grid->addWidget(resolutionBox, 1, 1);
        resolutionSuffix = new QLabel(tr("DPI"), propertiesBox);
        resolutionSuffix->setObjectName(QStringLiteral("resolutionSuffix"));
        grid->addWidget(resolutionSuffix, 1, 2);
    }
    layout->addWidget(propertiesAccordion);
    layout->addWidget(propertiesBox);
    layout->addStretch(1);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // Return saves wherever the keyboard is, and Alt+S reaches the button as its underline says.
    QPushButton* save = buttonBox->button(QDialogButtonBox::Save);
    save->setText(tr("&Speichern"));
    save->setDefault(true);
    layout->addWidget(buttonBox);

    // Runs after all children have their object names, as it finds them by name, and after their
    // first values are set, so filling the boxes above calls none of the handlers.
    QMetaObject::connectSlotsByName(this);

    // The name fields take no focus and no typing; the filter turns a left click on them into a
    // press of the button beside them.
    ldrImgFileName->installEventFilter(this);
    hdrImgFileName->installEventFilter(this);
    const auto refit = [this](int) { adjustSize(); };
    ldrAccordion->setContentWidget(ldrSaveBox, false, 0, refit);
    propertiesAccordion->setContentWidget(propertiesBox, false, 0, refit);
    hdrAccordion->setContentWidget(hdrSaveBox, true, 0, refit);
    // Connected by hand because the slot's name does not begin with "on_", which
    // connectSlotsByName() requires.
    connect(hdrAccordion, &QAbstractButton::toggled, this, &SaveAsImageDialog::onHdrAccordion_toggled);
    scaleWidgetForDpi(this, false);
}

SaveAsImageDialog::~SaveAsImageDialog() = default;

// Creates the dialog on first use and returns the same one afterwards, so settings left in it
// carry over to the next use. The QPointer turns null when a parent deletes the dialog, and the
// next call then builds a new one. The parent given counts only for the call that creates it.
SaveAsImageDialog& SaveAsImageDialog::shared(QWidget* parent)
{
    static QPointer<SaveAsImageDialog> dialog;
    if (!dialog) dialog = new SaveAsImageDialog(parent);
    return *dialog;
}

// ---- Names ----

namespace {

// A path in three parts: folder with its closing slash or empty, base without dots in the usual
// case, and suffix without its dot.
struct SplitName
{
    QString folder, base, suffix;
};

// The base ends at the first dot and the suffix begins after the last one. "x/pano.v2.tif" gives
// "x/", "pano" and "tif"; the middle part "v2" is in neither.
SplitName splitName(const QString& path)
{
    SplitName s;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    s.folder = slash >= 0 ? path.left(slash + 1) : QString();
    const QString name = path.mid(slash + 1);
    const int firstDot = name.indexOf(QLatin1Char('.'));
    const int lastDot = name.lastIndexOf(QLatin1Char('.'));
    s.base = firstDot >= 0 ? name.left(firstDot) : name;
    s.suffix = lastDot >= 0 ? name.mid(lastDot + 1) : QString();
    // A name that starts with its only dot (".tif") would lose everything: keep it whole.
    if (s.base.isEmpty()) {
        // For ".tif" the only dot is at position 0, so the base becomes ".tif" and the suffix is
        // cleared. For ".a.tif" the last dot is at 2, which gives base ".a" and suffix "tif".
        s.base = lastDot > 0 ? name.left(lastDot) : name;
        if (lastDot <= 0) s.suffix.clear();
    }
    return s;
}

// Removes the last occurrence wherever it stands, not just at the end: without "_ldr", "pano_ldr2"
// becomes "pano2". A text without the part stays unchanged.
void removeLast(QString& text, const QString& part)
{
    const int at = text.lastIndexOf(part);
    if (at >= 0) text.remove(at, part.size());
}

// Reverses splitName(), but drops a folder that only means the current one, so "./pano.tif" comes
// back as "pano.tif". No dot is added when the suffix is empty.
QString joinName(const SplitName& s)
{
    QString folder = s.folder;
    if (folder == QLatin1String(".") || folder == QLatin1String("./")) folder.clear();
    if (folder.size() > 1 && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    QString name = s.base;
    if (!s.suffix.isEmpty()) name += QLatin1Char('.') + s.suffix;
    return folder + name;
}

} // namespace

// Gives the common name from which both outputs are derived: "/out/pano_hdr.tif" and
// "/out/pano_ldr.tif" both become "/out/pano.tif".
QString SaveAsImageDialog::cleanOutputName(const QString& path)
{
    SplitName s = splitName(path);
    removeLast(s.base, QStringLiteral("_ldr"));
    removeLast(s.base, QStringLiteral("_hdr"));
    return joinName(s);
}

// "/out/pano.tif" and "/out/pano_ldr.tif" both give "/out/pano_hdr.tif". An existing "_hdr" is not
// removed, so a picture named "pano_hdr.tif" gets "pano_hdr_hdr.tif" beside it and the two files
// do not share a name.
QString SaveAsImageDialog::hdrOutputName(const QString& path)
{
    SplitName s = splitName(path);
    removeLast(s.base, QStringLiteral("_ldr"));
    s.base += QStringLiteral("_hdr");
    return joinName(s);
}

// Takes the first pattern of a type's text, with its dot: "TIFF (*.tif;*.tiff)" splits at the
// stars, the second piece is ".tif;", and cutting at ";" and ")" leaves ".tif". A text without a
// star gives an empty string. It cuts at semicolons, not blanks, so pass the list's text and not
// one from chooserFilter().
QString SaveAsImageDialog::extensionOfTypeText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('*'));
    if (parts.size() < 2) return {};
    QString extension = parts[1].section(QLatin1Char(';'), 0, 0);
    return extension.section(QLatin1Char(')'), 0, 0);
}

// Starts at row 1 because row 0 is the fallback for a code that is not found. Code 9 is found at
// row 3.
int SaveAsImageDialog::ldrRowOfCode(int code)
{
    for (int row = 1; row < 12; ++row)
        if (ldrCodes[row] == code) return row;
    return 0;
}

// A row outside the table, such as -1 for no selection, gives 11, the same as row 0.
int SaveAsImageDialog::ldrCodeOfRow(int row)
{
    return row >= 0 && row < 12 ? ldrCodes[row] : 11;
}

// An unknown code falls back to row 0, which here is a real colour space, linear sRGB with code 0.
int SaveAsImageDialog::hdrRowOfCode(int code)
{
    for (int row = 0; row < 8; ++row)
        if (hdrCodes[row] == code) return row;
    return 0;
}

int SaveAsImageDialog::hdrCodeOfRow(int row)
{
    return row >= 0 && row < 8 ? hdrCodes[row] : 0;
}

// ---- Preparation ----

void SaveAsImageDialog::setFileNames(const QString& name, const QString& inFolder)
{
    givenName = name;
    folder = inFolder;
    // Drops the metadata of the previous picture; prepareForImage() has to follow to set the new
    // one.
    metadataSource = nullptr;
    QString path = name;
    // A name that already holds a slash is used as it is and the folder is ignored. Otherwise
    // "/out" and "pano_ldr.tif" are joined and cleaned to "/out/pano.tif".
    if (!name.contains(QLatin1Char('/'))) {
        QString prefix = inFolder;
        if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
        path = prefix + name;
    }
    // Only remembered here; the name field gets it in showEvent().
    fullPath = cleanOutputName(path);
}

// Fills the list and its filters in the same order, so that row n of the box belongs to
// filters[n]; chooseFile() depends on this. The format index goes into the item data. Signals are
// blocked, so the options still show the old type until selectFormats() or showEvent() runs the
// handlers. Without a registry both stay empty.
void SaveAsImageDialog::fillFormatBox(QComboBox* box, QStringList& filters, bool hdr)
{
    const QSignalBlocker blocker(box);
    box->clear();
    filters.clear();
    if (!norv::imageIoRegistry) return;
    const auto& items = hdr ? norv::imageIoRegistry->hdrSaveFormatItems : norv::imageIoRegistry->saveFormatItems;
    for (const norv::SaveFormatItem& item : items) {
        box->addItem(QString::fromStdU16String(item.text), item.formatIndex);
        filters << QString::fromStdString(norv::imageIoRegistry->formatFilter(item.formatIndex));
    }
}

void SaveAsImageDialog::prepareForImage(int width, int height, int pixelType, const norv::EntryMetadata* metadata)
{
    resolution = metadata ? metadata->resolution : 300.0;
    // Kept as a pointer, not copied: the metadata must stay alive as long as
    // updateMetadataOptions() can run.
    metadataSource = metadata;
    if (norv::imageIoRegistry) {
        norv::ImageIoRegistry& registry = *norv::imageIoRegistry;
        registry.saveWidth = width;
        registry.saveHeight = height;
        registry.savePixelType = pixelType;
        const norv::SaveSizeClass size = norv::saveSizeClass(width, height, pixelType);
        // The lists depend on the picture's size, so the registry has to rebuild them before the
        // two boxes are filled from them.
        registry.fillSaveFormatLists(size.over1999MiB, size.over3999MiB, size.over30000, size.over65500);
    }
    fillFormatBox(ldrFileTypeBox, ldrFilters, false);
    fillFormatBox(hdrFileTypeBox, hdrFilters, true);
}

// Chooses the wanted types, or a related one when the size has removed the wanted one from the
// list.
void SaveAsImageDialog::selectFormats(int ldrFormat, int hdrFormat)
{
    const norv::ImageIoRegistry* registry = norv::imageIoRegistry;
    int row = ldrFileTypeBox->findData(ldrFormat);
    if (row < 0 && registry) {
        int format = ldrFormat;
        // JPEG, BMP and PNG give way to TIFF. As format is replaced too, the next test can go on
        // to BigTIFF when plain TIFF is missing as well; Photoshop goes to PSB in the same way.
        if (format >= 0 && (format == registry->jpegIndex || format == registry->bmpIndex || format == registry->pngIndex)) {
            format = registry->tiffIndex;
            row = ldrFileTypeBox->findData(format);
        }
        if (row < 0 && format >= 0 && format == registry->tiffIndex)
            row = ldrFileTypeBox->findData(registry->bigTiffIndex);
        if (row < 0 && format >= 0 && format == registry->photoshopIndex)
            row = ldrFileTypeBox->findData(registry->psbIndex);
    }
    // Last resort is the first entry. If the list is empty, Qt keeps the index at -1 and the
    // handlers below find nothing to do for it.
    if (row < 0) row = 0;
    const int hdrRow = std::max(0, hdrFileTypeBox->findData(hdrFormat));
    // Set both, and run the type handlers even when the row stays the same.
    {
        const QSignalBlocker blocker(ldrFileTypeBox);
        ldrFileTypeBox->setCurrentIndex(row);
    }
    {
        const QSignalBlocker blocker(hdrFileTypeBox);
        hdrFileTypeBox->setCurrentIndex(hdrRow);
    }
    on_ldrFileTypeBox_currentIndexChanged(row);
    on_hdrFileTypeBox_currentIndexChanged(hdrRow);
}

void SaveAsImageDialog::selectColourSpaces(int ldrCode, int hdrCode)
{
    // Only codes 0 to 10 name a colour space; 11 and anything else select row 0, which keeps the
    // present one.
    ldrColorspaceBox->setCurrentIndex(ldrCode >= 0 && ldrCode <= 10 ? ldrRowOfCode(ldrCode) : 0);
    hdrColorspaceBox->setCurrentIndex(hdrRowOfCode(hdrCode));
}

SaveAsImageSettings SaveAsImageDialog::readSettings() const
{
    SaveAsImageSettings s;
    // The image section is always open.
    s.ldrPath = ldrImgFileName->text();
    // An empty path tells the caller that no HDR picture is wanted; the other HDR values are
    // filled in even then.
    s.hdrPath = hdrOpen() ? hdrImgFileName->text() : QString();
    s.ldrFormat = currentFormatIndex(ldrFileTypeBox);
    s.hdrFormat = currentFormatIndex(hdrFileTypeBox);
    s.ldrPixelType = ldrColorDepthBox->currentIndex() == 1 ? norv::PixelType::Rgba16 : norv::PixelType::Rgba8;
    s.hdrPixelType = hdrColorDepthBox->currentIndex() == 1 ? norv::PixelType::RgbaFloat : norv::PixelType::RgbaHalf;
    s.ldrColourSpace = ldrCodeOfRow(ldrColorspaceBox->currentIndex());
    s.hdrColourSpace = hdrCodeOfRow(hdrColorspaceBox->currentIndex());
    s.keepExif = keepExifBox->isChecked();
    s.resolution = resolutionBox->value();
    return s;
}

// ---- Options ----

bool SaveAsImageDialog::hdrOpen() const
{
    return hdrAccordion->isOpen();
}

// Returns -1 without a registry or a selection. Callers rely on this: once the result is not
// negative, they use norv::imageIoRegistry without testing it again.
int SaveAsImageDialog::currentFormatIndex(const QComboBox* box)
{
    if (!norv::imageIoRegistry || box->currentIndex() < 0) return -1;
    return box->currentData().toInt();
}

void SaveAsImageDialog::updateLdrOptions()
{
    const int format = currentFormatIndex(ldrFileTypeBox);
    if (format < 0) return;
    ldrCompressionButton->setEnabled(norv::imageIoRegistry->pluginFormatHasOptions(format));
    const FormatCapabilities caps = capabilitiesOf(format);
    // Disabling a row does not deselect it, so the choice moves to 8 bit first. It does not return
    // to 16 bit by itself when the user goes back to a type that supports it.
    if (!caps.sixteenBit && ldrColorDepthBox->currentIndex() == 1) ldrColorDepthBox->setCurrentIndex(0);
    setRowEnabled(ldrColorDepthBox, 1, caps.sixteenBit);
    const bool bitmap = format == norv::imageIoRegistry->bmpIndex;
    ldrColorspaceLabel->setVisible(!bitmap);
    ldrColorspaceBox->setVisible(!bitmap);
}

void SaveAsImageDialog::updateHdrOptions()
{
    const int format = currentFormatIndex(hdrFileTypeBox);
    if (format < 0) return;
    hdrCompressionButton->setEnabled(norv::imageIoRegistry->pluginFormatHasOptions(format));
    if (format == norv::imageIoRegistry->tiffIndex || format == norv::imageIoRegistry->bigTiffIndex) {
        // The order keeps the selection on an enabled row: row 1 is enabled, then chosen, and only
        // then is row 0 disabled. TIFF and BigTIFF thus always end up with 32 bit float.
        setRowEnabled(hdrColorDepthBox, 1, true);
        if (hdrColorDepthBox->currentIndex() == 0) hdrColorDepthBox->setCurrentIndex(1);
        setRowEnabled(hdrColorDepthBox, 0, false);
        hdrColorDepthLabel->show();
        hdrColorDepthBox->show();
    }
}

void SaveAsImageDialog::updateMetadataOptions()
{
    const FormatCapabilities a = capabilitiesOf(currentFormatIndex(ldrFileTypeBox));
    // A closed HDR section counts as storing nothing, so its type cannot enable Exif or resolution
    // for a file that will not be written.
    const FormatCapabilities h = hdrOpen() ? capabilitiesOf(currentFormatIndex(hdrFileTypeBox)) : FormatCapabilities{};
    const norv::ExifInfo* exif = metadataSource ? metadataSource->exif.get() : nullptr;
    const bool hasExif = exif && (exif->rawBlock() || !exif->tagList().empty());
    // One of the two files being able to store Exif is enough, provided the source has a raw block
    // or at least one tag.
    const bool exifPossible = hasExif && (a.exif || h.exif);
    keepExifBox->setEnabled(exifPossible);
    keepExifBox->setChecked(exifPossible && norv::programSettings.exportFormats.keepExif);
    const bool resolutionPossible = a.resolution || h.resolution;
    resolutionBox->setEnabled(resolutionPossible);
    resolutionLabel->setEnabled(resolutionPossible);
    resolutionSuffix->setEnabled(resolutionPossible);
    // Without the blocker the box would write its own value back into resolution. The box is
    // limited to 1 to 10000, so a source value of 0 shows as 1 while resolution stays 0.
    const QSignalBlocker blocker(resolutionBox);
    resolutionBox->setValue(int(resolution));
}

void SaveAsImageDialog::replaceSuffix(QLineEdit* edit, const QComboBox* box)
{
    if (edit->text().isEmpty() || box->currentIndex() < 0) return;
    const QString extension = extensionOfTypeText(box->currentText());
    edit->setText(QString::fromStdU16String(
        norv::replaceFileSuffix(edit->text().toStdU16String(), extension.toStdU16String())));
}

// ---- Slots ----

void SaveAsImageDialog::showEvent(QShowEvent* event)
{
    // A confirmation is valid for one showing of the dialog and one path, so both start afresh.
    ldrOverwriteConfirmed = false;
    hdrOverwriteConfirmed = false;
    ldrImgFileName->setText(fullPath);
    hdrAccordion->collapse(true);
    // Called directly because the index has not changed and no signal would come, yet the new name
    // needs its ending: "/out/pano.tif" becomes "/out/pano.jpg" when JPEG is chosen. The HDR name
    // below is built from fullPath and gets its own type's ending in the same way.
    on_ldrFileTypeBox_currentIndexChanged(ldrFileTypeBox->currentIndex());
    hdrImgFileName->setText(hdrOutputName(fullPath));
    on_hdrFileTypeBox_currentIndexChanged(hdrFileTypeBox->currentIndex());
    updateLdrOptions();
    // Needs updateLdrOptions() before it, which decides whether row 1 is enabled. Setting 0
    // follows the source, where anything but Rgba8 means 16 bit; 1 asks for 8 bit and 2 for 16
    // bit.
    if (rowEnabled(ldrColorDepthBox, 1)) {
        switch (norv::programSettings.exportFormats.ldrOutputDepth) {
        case 0: ldrColorDepthBox->setCurrentIndex(sourcePixelType != norv::PixelType::Rgba8 ? 1 : 0); break;
        case 1: ldrColorDepthBox->setCurrentIndex(0); break;
        case 2: ldrColorDepthBox->setCurrentIndex(1); break;
        default: break;
        }
    } else {
        ldrColorDepthBox->setCurrentIndex(0);
    }
    updateHdrOptions();
    updateMetadataOptions();
    adjustSize();
    QDialog::showEvent(event);
}

bool SaveAsImageDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ldrImgFileName) on_ldrImgDlgButton_clicked();
        else if (watched == hdrImgFileName) on_hdrImgDlgButton_clicked();
    }
    // The click is passed on after the chooser has closed, not swallowed.
    return QDialog::eventFilter(watched, event);
}

void SaveAsImageDialog::on_ldrFileTypeBox_currentIndexChanged(int)
{
    // An empty list has no type whose ending or abilities could be applied. The argument is
    // ignored, as callers may pass a row that the box did not accept.
    if (ldrFileTypeBox->currentIndex() < 0) return;
    updateLdrOptions();
    updateMetadataOptions();
    replaceSuffix(ldrImgFileName, ldrFileTypeBox);
}

void SaveAsImageDialog::on_hdrFileTypeBox_currentIndexChanged(int)
{
    // No test for an empty list is needed here, since each of the three calls copes with it by
    // itself.
    updateHdrOptions();
    updateMetadataOptions();
    replaceSuffix(hdrImgFileName, hdrFileTypeBox);
}

void SaveAsImageDialog::on_ldrCompressionButton_clicked()
{
    const int format = currentFormatIndex(ldrFileTypeBox);
    if (format >= 0) norv::imageIoRegistry->showPluginFormatOptions(format, this);
}

void SaveAsImageDialog::on_hdrCompressionButton_clicked()
{
    const int format = currentFormatIndex(hdrFileTypeBox);
    if (format >= 0) norv::imageIoRegistry->showPluginFormatOptions(format, this);
}

void SaveAsImageDialog::chooseFile(bool hdr)
{
    QComboBox* box = hdr ? hdrFileTypeBox : ldrFileTypeBox;
    QLineEdit* edit = hdr ? hdrImgFileName : ldrImgFileName;
    const QStringList& filters = hdr ? hdrFilters : ldrFilters;
    QStringList shown;
    // The shown filters keep the order of the rows, so the current row gives the filter to
    // preselect and, afterwards, the position of the returned filter gives the row.
    for (const QString& raw : filters) shown << chooserFilter(shownFilter(raw));
    const int row = box->currentIndex();
    QString selected = row >= 0 && row < shown.size() ? shown[row] : QString();
    const QString path = chooseSavePath(
        this, hdr ? tr("Als HDR-Bild speichern unter...") : tr("Als Bild speichern unter..."), edit->text(),
        shown.join(QStringLiteral(";;")), &selected);
    if (!path.isEmpty()) {
        QString chosen = path;
        // A name typed without a suffix takes the chosen type's.
        const int chosenRow = shown.indexOf(selected);
        // The ending comes from the list's text, whose patterns are still separated by semicolons
        // as extensionOfTypeText() expects.
        if (QFileInfo(chosen).suffix().isEmpty() && chosenRow >= 0)
            chosen += extensionOfTypeText(box->itemText(chosenRow));
        // Setting the flag for this path as well keeps the Save button from asking about replacing
        // the file again.
        edit->setText(chosen);
        (hdr ? hdrOverwriteConfirmed : ldrOverwriteConfirmed) = true;
    }
    const int chosenRow = shown.indexOf(selected);
    // Comes after the new name is in the field: if the row changes, the type handler runs and puts
    // the type's ending on that name rather than on the old one.
    if (chosenRow >= 0) box->setCurrentIndex(chosenRow);
}

void SaveAsImageDialog::on_ldrImgDlgButton_clicked()
{
    chooseFile(false);
}

void SaveAsImageDialog::on_hdrImgDlgButton_clicked()
{
    chooseFile(true);
}

void SaveAsImageDialog::on_resolutionBox_valueChanged(int value)
{
    // Remembers the user's entry, so that the next updateMetadataOptions() shows it again instead
    // of the source's value.
    resolution = value;
}

void SaveAsImageDialog::onHdrAccordion_toggled(bool checked)
{
    if (checked) {
        // Opening the section derives the HDR name anew from the current picture name, so an HDR
        // path chosen earlier is replaced. A confirmation given for a different path no longer
        // applies.
        const QString name = hdrOutputName(ldrImgFileName->text());
        if (name != hdrImgFileName->text()) hdrOverwriteConfirmed = false;
        hdrImgFileName->setText(name);
        on_hdrFileTypeBox_currentIndexChanged(hdrFileTypeBox->currentIndex());
        updateHdrOptions();
    }
    // Needed for closing too, since the HDR type's abilities then stop counting.
    updateMetadataOptions();
}

// True when saving may go on: the file does not exist, or the user agreed to replace it.
bool SaveAsImageDialog::confirmOverwrite(const QString& path, const QString& title)
{
    const QFileInfo info(path);
    if (!info.exists()) return true;
    return askQuestion(this, QMessageBox::Warning, title,
                       tr("%1 ist bereits vorhanden.\nMöchten Sie sie ersetzen?").arg(info.fileName()),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void SaveAsImageDialog::on_buttonBox_clicked(QAbstractButton* button)
{
    const QDialogButtonBox::StandardButton which = buttonBox->standardButton(button);
    if (which == QDialogButtonBox::Cancel) {
        reject();
        return;
    }
    if (which != QDialogButtonBox::Save) return;
    // With no name at all there is nothing to save, and the dialog stays open.
    if (ldrImgFileName->text().isEmpty() && hdrImgFileName->text().isEmpty()) return;
    // The endings are settled before the questions below, as this step can still change a name and
    // the user must be asked about the final one. The HDR name is followed only while its section
    // is open.
    const bool ldrTypeChanged = followTypedEnding(ldrImgFileName, ldrFileTypeBox);
    const bool hdrTypeChanged = hdrOpen() && followTypedEnding(hdrImgFileName, hdrFileTypeBox);
    // followTypedEnding() changes the list silently. Only the options are refreshed here, not the
    // whole type handler, so that the typed ending survives.
    if (ldrTypeChanged) updateLdrOptions();
    if (hdrTypeChanged) updateHdrOptions();
    if (ldrTypeChanged || hdrTypeChanged) updateMetadataOptions();
    // A refusal returns without closing, which lets the user choose another name. The HDR question
    // follows only after the first one is settled.
    if (!ldrOverwriteConfirmed && !ldrImgFileName->text().isEmpty() &&
        !confirmOverwrite(ldrImgFileName->text(), tr("Speichern als Bild bestätigen")))
        return;
    if (hdrOpen() && !hdrOverwriteConfirmed && !hdrImgFileName->text().isEmpty() &&
        !confirmOverwrite(hdrImgFileName->text(), tr("Speichern als HDR-Bild bestätigen")))
        return;
    accept();
}
