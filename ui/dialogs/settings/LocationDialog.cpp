/*
 * Lets the user edit a geotag in a modal form that works on a copy and gives it back on OK. When a
 * field is left, its text is parsed into the copy and the field is then rewritten from that copy,
 * so it shows what is stored rather than what was typed. Latitude and longitude go through the
 * geotag's own parsers, while direction and altitude are read as plain numbers and stored with
 * flags for set and edited. The function at the end opens the form on a document and writes the
 * copy back only after acceptance.
 */
#include "ui/dialogs/settings/LocationDialog.h"

#include "engine/view/PanoDocument.h"
#include "ui/shell/MessageBoxes.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Passes the length along, so the conversion does not look for a terminating zero.
QString utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

// Whole degrees in 0..359 for a direction outside 0..360; inside it the value stays as typed.
double normalisedDirection(double v)
{
    // int() cuts toward zero, so taking off 0.5 first rounds a negative value to the nearest
    // degree. The remainder keeps the minus sign, hence the added turn: -90 gives -90 % 360 = -90
    // and then 270.
    if (v < 0) {
        int r = int(v - 0.5) % 360;
        if (r < 0) r += 360;
        return r;
    }
    // Adding 0.5 rounds before the remainder is taken: 450.4 becomes 450 and then 90. Exactly 360
    // does not enter this branch and stays 360.
    if (v > 360) return int(v + 0.5) % 360;
    return v;
}

} // namespace

LocationDialog::LocationDialog(const norv::GeoLocation& documentGeotag, QWidget* parent) : QDialog(parent)
{
    // The slots change this copy alone, so Cancel has nothing to undo.
    norv::assignGeoLocation(geotag, documentGeotag);
    setObjectName(QStringLiteral("GeotaggingDialog"));
    setWindowTitle(tr("Standort bearbeiten (Geotagging)"));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    // As large as the texts at the desktop's font need.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    textLabel = new QLabel(
        tr("Hier können Sie dem Panorama Ortsinformation hinzufügen oder bearbeiten.\n\nBreiten- und "
           "Längengrad können "
           "in Dezimalschreibweise (z.B. -74,0445) oder Gradschreibweise (z.B. W74° 2' 40,2\" oder 74° "
           "2,670' W) "
           "angegeben werden. Alternativ können Sie eine Url aus Google Maps, Bing Maps oder Yahoo Maps mit "
           "Ortsinformation in eines der Felder kopieren."));
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setWordWrap(true);
    textLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The explanation wraps at some seventy characters, as the form was drawn.
    textLabel->setMinimumWidth(textLabel->fontMetrics().averageCharWidth() * 72);
    layout->addWidget(textLabel);

    auto* group = new QGroupBox(tr("GPS-Koordinaten"));
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    // Builds one grid row. The edit and value arguments are references to the member pointers, so
    // a call also sets the dialog's fields. The widgets are created without a parent and get the
    // group box as parent through its layout.
    const auto row = [grid](int r, const char* captionName, const QString& caption, QLineEdit*& edit,
                            const char* editName, QLabel*& value, const char* valueName, int digits) {
        auto* c = new QLabel(caption);
        c->setObjectName(QString::fromLatin1(captionName));
        c->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(editName));
        // Room for so many digits of the edit's own font.
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * digits + 8);
        value = new QLabel;
        value->setObjectName(QString::fromLatin1(valueName));
        grid->addWidget(c, r, 0);
        grid->addWidget(edit, r, 1);
        grid->addWidget(value, r, 2);
    };
    row(0, "label_3", tr("Breitengrad:"), latitudeEdit, "latitudeEdit", latitudeLabel, "latitudeLabel", 16);
    row(1, "label_2", tr("Längengrad:"), longitudeEdit, "longitudeEdit", longitudeLabel, "longitudeLabel",
        16);
    row(2, "label_4", tr("Richtung Bildmitte (°):"), directionEdit, "directionEdit", directionLabel,
        "directionLabel", 9);
    row(3, "label_5", tr("Höhe (m):"), altitudeEdit, "altitudeEdit", altitudeLabel, "altitudeLabel", 9);
    layout->addWidget(group);
    latitudeEdit->setToolTip(
        tr("Zum Beispiel:\n40,68925 oder\nN40° 41' 21,3\" oder\n40° 41,355' N oder\nN 40 41 21,3"));
    longitudeEdit->setToolTip(
        tr("Zum Beispiel:\n-74,0445 oder\nW74° 2' 40,2\" oder\n74° 2,670' W oder\nW 74 2 40,2"));

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &LocationDialog::on_buttonBox_accepted);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // editingFinished comes on Return or when the focus leaves, so half-typed text such as a lone
    // minus sign is not parsed and refused while the user is still typing.
    connect(latitudeEdit, &QLineEdit::editingFinished, this,
            &LocationDialog::on_latitudeEdit_editingFinished);
    connect(longitudeEdit, &QLineEdit::editingFinished, this,
            &LocationDialog::on_longitudeEdit_editingFinished);
    connect(directionEdit, &QLineEdit::editingFinished, this,
            &LocationDialog::on_directionEdit_editingFinished);
    connect(altitudeEdit, &QLineEdit::editingFinished, this,
            &LocationDialog::on_altitudeEdit_editingFinished);
}

// Fills the fields from the copy before the base class handles the event. setText does not emit
// editingFinished, so filling them does not run the parsing slots.
void LocationDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    showCoordinates();
    altitudeEdit->setText(utf8(geotag.altitudeText()));
    showDirection();
    QDialog::showEvent(event);
}

// Rewrites both coordinates whichever one was edited, because the form accepts a map link with a
// whole position in either field.
void LocationDialog::showCoordinates()
{
    longitudeEdit->setText(utf8(geotag.longitudeText()));
    longitudeLabel->setText(utf8(geotag.longitudeDmsText()));
    latitudeEdit->setText(utf8(geotag.latitudeText()));
    latitudeLabel->setText(utf8(geotag.latitudeDmsText()));
}

// The compass name appears only while a direction is set; otherwise the label is cleared, so no
// name is left over from an earlier value.
void LocationDialog::showDirection()
{
    directionEdit->setText(utf8(geotag.directionText()));
    directionLabel->setText(geotag.directionSet
                                ? QCoreApplication::translate("LocationDialog", geotag.compassName())
                                : QString());
}

// Only tells the user. The calling slot carries on afterwards and rewrites its field from the
// geotag, which removes the refused text.
void LocationDialog::refuse(const QString& text)
{
    askQuestion(this, QMessageBox::Critical, tr("Fehler!"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void LocationDialog::on_latitudeEdit_editingFinished()
{
    if (!geotag.parseLatitude(latitudeEdit->text().toStdU16String()))
        refuse(tr("Kein gültiger Wert für Längen-/Breitengrad."));
    showCoordinates();
}

void LocationDialog::on_longitudeEdit_editingFinished()
{
    if (!geotag.parseLongitude(longitudeEdit->text().toStdU16String()))
        refuse(tr("Kein gültiger Wert für Längen-/Breitengrad."));
    showCoordinates();
}

// Empty text is valid input and means no direction: the value is cleared but still marked as
// edited. A refused number changes none of the three members, so showDirection brings the previous
// direction back.
void LocationDialog::on_directionEdit_editingFinished()
{
    const std::u16string text = directionEdit->text().toStdU16String();
    if (text.empty()) {
        geotag.direction = 0;
        geotag.directionSet = false;
        geotag.directionEdited = true;
    } else {
        double v = 0;
        if (!geotag.parseNumber(text, true, v) || !std::isfinite(v)) {
            refuse(tr("Die Richtung muss eine Gradzahl zwischen 0 und 360 sein."));
        } else {
            // Rounded to single precision first, then brought into range: -45.2 is stored as 315,
            // while 123.5 stays 123.5.
            geotag.direction = normalisedDirection(double(float(v)));
            geotag.directionSet = true;
            geotag.directionEdited = true;
        }
    }
    showDirection();
}

// Works like the direction slot, with empty text removing the altitude, but without a range: a
// negative height is kept as typed, to single precision.
void LocationDialog::on_altitudeEdit_editingFinished()
{
    const std::u16string text = altitudeEdit->text().toStdU16String();
    if (text.empty()) {
        geotag.altitude = 0;
        geotag.altitudeSet = false;
        geotag.altitudeEdited = true;
    } else {
        double v = 0;
        if (!geotag.parseNumber(text, true, v) || !std::isfinite(v)) {
            refuse(tr("Die Höhe muss eine Zahl in Metern sein."));
        } else {
            geotag.altitude = double(float(v));
            geotag.altitudeSet = true;
            geotag.altitudeEdited = true;
        }
    }
    altitudeEdit->setText(utf8(geotag.altitudeText()));
}

// Reads no field itself. It relies on the editingFinished slots having already moved the entries
// into the geotag.
void LocationDialog::on_buttonBox_accepted()
{
    accept();
}

bool editDocumentLocation(QWidget* parent, norv::PanoDocument& document)
{
    LocationDialog dialog(document.geoLocation, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Reached only after OK, so a cancelled dialog leaves both the document's geotag and its
    // modified flag as they were.
    norv::assignGeoLocation(document.geoLocation, dialog.geotag);
    document.projectState.modified = true;
    return true;
}
