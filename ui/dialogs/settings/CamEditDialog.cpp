/*
 * Builds a form for one camera record and copies it in both directions. showEvent fills the
 * controls from the record, and okQuery checks them and writes them back before it accepts. The
 * choice in inputBox selects one of three stacked pages with the same index, and that index is
 * also the record's mode. All focal values are saved whatever the mode, but only mode 0 has its
 * ranges checked. Cancelling leaves the record as the caller filled it.
 */
#include "ui/dialogs/settings/CamEditDialog.h"

#include "ui/shell/MessageBoxes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Returns the widget it was given, so that creating, naming and storing it fit in one expression.
template <class W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The box rounds to two decimals and limits what it is given to its range. A focal length of 0 in
// a record therefore appears as 1 in a box that starts at 1.
QDoubleSpinBox* focalBox(const char* name, double min, double max)
{
    auto* box = named(new QDoubleSpinBox, name);
    box->setRange(min, max);
    box->setDecimals(2);
    return box;
}

// A spin box with "mm" after it.
QWidget* withUnit(QDoubleSpinBox* box)
{
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(box);
    l->addWidget(new QLabel(QStringLiteral("mm")));
    return w;
}

// Names are kept as Latin-1 bytes; characters Latin-1 lacks become '?'.
std::string latin1(QString text)
{
    // Tabs become spaces, so the stored names contain none.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text.toLatin1().toStdString();
}

} // namespace

CamEditDialog::CamEditDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CamEditDialog"));
    setWindowTitle(tr("Kameradaten bearbeiten"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    // As large as the texts at the desktop's font need, and no larger.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    textLabel = named(new QLabel, "textLabel");
    textLabel->setWordWrap(true);
    textLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The explanation wraps at a width of some fifty characters, as the form was drawn.
    textLabel->setMinimumWidth(textLabel->fontMetrics().averageCharWidth() * 52);
    layout->addWidget(textLabel);

    auto* names = named(new QGroupBox(tr("Bezeichnung")), "groupBox");
    auto* namesForm = new QFormLayout(names);
    makeEdit = named(new QLineEdit, "makeEdit");
    modelEdit = named(new QLineEdit, "modelEdit");
    namesForm->addRow(tr("Hersteller:"), makeEdit);
    namesForm->addRow(tr("Modell:"), modelEdit);
    layout->addWidget(names);

    auto* data = named(new QGroupBox(tr("Kameradaten")), "groupBox_2");
    auto* dataLayout = new QVBoxLayout(data);
    inputBox = named(new QComboBox, "inputBox");
    auto* modeForm = new QFormLayout;
    modeForm->addRow(tr("Eingabe mittels:"), inputBox);
    dataLayout->addLayout(modeForm);
    stackedWidget = named(new QStackedWidget, "stackedWidget");
    auto* page = named(new QWidget, "page");
    auto* pageForm = new QFormLayout(page);
    min35Edit = focalBox("min35Edit", 1, 2000);
    max35Edit = focalBox("max35Edit", 1, 2000);
    minEdit = focalBox("minEdit", 1, 2000);
    maxEdit = focalBox("maxEdit", 1, 2000);
    pageForm->addRow(new QLabel(tr("Äquivalente Brennweite bei 35mm Kleinbild-Kamera")));
    pageForm->addRow(tr("Min. Brennweite:"), withUnit(min35Edit));
    pageForm->addRow(tr("Max. Brennweite:"), withUnit(max35Edit));
    pageForm->addRow(new QLabel(tr("Tatsächliche Brennweite der Digitalkamera")));
    pageForm->addRow(tr("Min. Brennweite:"), withUnit(minEdit));
    pageForm->addRow(tr("Max. Brennweite:"), withUnit(maxEdit));
    auto* page2 = named(new QWidget, "page_2");
    auto* page2Form = new QFormLayout(page2);
    factorEdit = focalBox("factorEdit", 0.5, 100);
    factorEdit->setSingleStep(0.1);
    factorEdit->setValue(1);
    page2Form->addRow(new QLabel(tr("Brennweitenverlängerungsfaktor der Kamera")));
    page2Form->addRow(tr("Verlängerungsfaktor:"), factorEdit);
    auto* page3 = named(new QWidget, "page_3");
    auto* page3Layout = new QVBoxLayout(page3);
    auto* exifNote = named(
        new QLabel(tr(
            "Den Wert für das 35mm-Brennweiten-Äquivalent aus den Exif-Daten verwenden, falls vorhanden.")),
        "label_19");
    exifNote->setWordWrap(true);
    page3Layout->addWidget(exifNote);
    page3Layout->addStretch();
    // The order matters: the page index has to match the entry of inputBox and the mode in the
    // record.
    stackedWidget->addWidget(page);
    stackedWidget->addWidget(page2);
    stackedWidget->addWidget(page3);
    dataLayout->addWidget(stackedWidget);
    layout->addWidget(data);

    auto* exif = named(new QGroupBox(tr("EXIF-Kennung der Kamera")), "groupBox_3");
    auto* exifForm = new QFormLayout(exif);
    eMakeEdit = named(new QLineEdit, "eMakeEdit");
    eModelEdit = named(new QLineEdit, "eModelEdit");
    exifForm->addRow(tr("MAKE:"), eMakeEdit);
    exifForm->addRow(tr("MODEL:"), eModelEdit);
    layout->addWidget(exif);

    buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel), "buttonBox");
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);

    // Tab order can only be set between widgets of the same window, so this waits until the
    // layouts have placed them all in the dialog. The factor comes last, after the EXIF fields.
    setTabOrder(makeEdit, modelEdit);
    setTabOrder(modelEdit, inputBox);
    setTabOrder(inputBox, min35Edit);
    setTabOrder(min35Edit, max35Edit);
    setTabOrder(max35Edit, minEdit);
    setTabOrder(minEdit, maxEdit);
    setTabOrder(maxEdit, eMakeEdit);
    setTabOrder(eMakeEdit, eModelEdit);
    setTabOrder(eModelEdit, factorEdit);

    // The first entry added to an empty box becomes the current one and would emit a change.
    // Filling it before the connection avoids that, and the stack already shows page 0.
    inputBox->addItems({tr("Brennweiten-Äquivalent"), tr("Brennweiten-Verlängerungsfaktor"),
                        tr("35mm-Brennweite aus Exif-Daten")});
    connect(inputBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CamEditDialog::inputBoxIndexChanged);
    connect(stackedWidget, &QStackedWidget::currentChanged, this, &CamEditDialog::stackedChanged);
    // OK leads to the check and not straight to accept, so the dialog stays open while an entry is
    // refused.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CamEditDialog::okQuery);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CamEditDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    // An EXIF identity already in the record can't be changed here; only an empty part can be
    // filled in. This reads the record, so the caller has to set it before the dialog is shown.
    eMakeEdit->setEnabled(camera.exifMake.empty());
    eModelEdit->setEnabled(camera.exifModel.empty());
    showValues();
    textLabel->setText(
        tr("Mit der EXIF-Kennung im Bild kann die verwendete Kamera erkannt werden. Mittels der "
           "Brennweiteninformation "
           "kann die Qualität und Geschwindigkeit bei der Berechnung eines Panoramas verbessert "
           "werden.\nInformation "
           "über die tatsächliche Brennweite und dem 35mm Kleinbild-Äquivalent bzw. dem "
           "Brennweitenverlängerungsfaktor können Sie meist dem Handbuch zur Kamera entnehmen."));
    QDialog::showEvent(event);
}

void CamEditDialog::showValues()
{
    // The counterpart of latin1: each stored byte becomes one character.
    const auto text = [](const std::string& s) { return QString::fromLatin1(s.data(), int(s.size())); };
    makeEdit->setText(text(camera.maker));
    modelEdit->setText(text(camera.model));
    eMakeEdit->setText(text(camera.exifMake));
    eModelEdit->setText(text(camera.exifModel));
    // The focal lengths and the factor have to be set before the mode, because choosing mode 1
    // calculates from them.
    minEdit->setValue(camera.focalMin);
    maxEdit->setValue(camera.focalMax);
    min35Edit->setValue(camera.focal35Min);
    max35Edit->setValue(camera.focal35Max);
    factorEdit->setValue(camera.cropFactor);
    // A mode outside 0 to 2 leaves the current choice of inputBox unchanged.
    if (camera.mode >= 0 && camera.mode <= 2) {
        // Setting a combo box to the index it already has emits nothing, so the slot is called
        // directly to bring the page and the factor up to date.
        if (inputBox->currentIndex() == camera.mode)
            inputBoxIndexChanged(camera.mode);
        else
            inputBox->setCurrentIndex(camera.mode);
    }
}

void CamEditDialog::inputBoxIndexChanged(int index)
{
    if (index == 0) {
        stackedWidget->setCurrentIndex(0);
    } else if (index == 2) {
        stackedWidget->setCurrentIndex(2);
    } else if (index == 1) {
        stackedWidget->setCurrentIndex(1);
        const double real = minEdit->value(), equivalent = min35Edit->value();
        // A value of 1 is the lowest the boxes can hold and may stand for an empty record, so it
        // is not used, and neither is 0. With 35 mm equivalent and 7 mm real the factor becomes
        // 5.00, and 28 / 4.3 becomes 6.51. This also replaces a factor that showValues has just
        // taken from the record.
        if (real != 0 && real != 1 && equivalent != 0 && equivalent != 1)
            factorEdit->setValue(equivalent / real);
    }
}

void CamEditDialog::stackedChanged(int) {}

void CamEditDialog::okQuery()
{
    const int mode = inputBox->currentIndex();
    // Shows the message first and then puts the focus on the field to correct. Each caller returns
    // with it, so only the first wrong entry is reported.
    const auto refuse = [this](const QString& text, QWidget* focus) {
        askQuestion(this, QMessageBox::Critical, tr("Fehler"), text, QMessageBox::Ok, QMessageBox::Ok);
        focus->setFocus();
    };
    const QString equivalentRange =
        tr("Für das Brennweitenäquivalent der Kamera sind nur Werte zwischen 10 mm und 2000 mm erlaubt!");
    const QString realRange =
        tr("Für die Brennweite der Digitalkamera sind nur Werte zwischen 1 mm und 500 mm erlaubt!");
    // Both limits are allowed values: 10 and 2000 pass a check for 10 to 2000.
    const auto outside = [](const QDoubleSpinBox* box, double min, double max) {
        return box->value() < min || box->value() > max;
    };
    if (makeEdit->text().isEmpty())
        return refuse(tr("Das Feld für die Herstellerbezeichnung darf nicht leer sein!"), makeEdit);
    if (modelEdit->text().isEmpty())
        return refuse(tr("Das Feld für die Modellbezeichnung darf nicht leer sein!"), modelEdit);
    // These limits are narrower than the ranges of the boxes: an equivalent of 5 mm or a real
    // length of 600 mm can be entered but is refused here.
    if (mode == 0) {
        if (outside(min35Edit, 10, 2000)) return refuse(equivalentRange, min35Edit);
        if (outside(max35Edit, 10, 2000)) return refuse(equivalentRange, max35Edit);
        if (outside(minEdit, 1, 500)) return refuse(realRange, minEdit);
        if (outside(maxEdit, 1, 500)) return refuse(realRange, maxEdit);
    }
    // One message covers both fields, and the focus goes to the first one that is empty.
    if (eMakeEdit->text().isEmpty() || eModelEdit->text().isEmpty())
        return refuse(tr("Die Felder für die EXIF-Kennung dürfen nicht leer sein!"),
                      eMakeEdit->text().isEmpty() ? eMakeEdit : eModelEdit);
    // The record is written only from here on, after all checks have passed, so a refused entry
    // leaves it untouched.
    camera.maker = latin1(makeEdit->text());
    camera.model = latin1(modelEdit->text());
    camera.exifMake = latin1(eMakeEdit->text());
    camera.exifModel = latin1(eModelEdit->text());
    camera.focalMin = minEdit->value();
    camera.focalMax = maxEdit->value();
    camera.focal35Min = min35Edit->value();
    camera.focal35Max = max35Edit->value();
    camera.cropFactor = factorEdit->value();
    // Anything but 0 and 1 is stored as 2, including the -1 a combo box gives when nothing is
    // selected.
    camera.mode = mode == 0 || mode == 1 ? mode : 2;
    accept();
}
