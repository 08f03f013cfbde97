/*
 * Drives the geotag dialog through its edit fields and checks both the geotag behind it and the
 * text shown. Most checks open the dialog without blocking, set a field's text and announce the
 * end of editing, which is when the dialog parses the text. The last one goes through
 * editDocumentLocation, which blocks, so a ModalDialog has to be waiting before the call.
 */
#include "ui/dialogs/settings/LocationDialog.h"

#include "engine/view/PanoDocument.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/dialogs/settings/ModalDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The classic locale pins the decimal point, so "40.68925" reads the same whatever the machine's
// locale is.
norv::GeoLocation cLocaleGeotag()
{
    norv::GeoLocation g;
    g.locale = std::locale::classic();
    return g;
}

// setText() does not emit editingFinished() as a user leaving the field would, so the signal is
// sent by hand.
void enter(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    Q_EMIT edit->editingFinished();
}

} // namespace

TEST(LocationDialog, DirectionIsNormalised)
{
    // Values inside 0 to 360, both ends included, keep their decimals. Others are rounded to whole
    // degrees and then wrapped: -10.7 becomes -11 and so 349, 360.2 becomes 360 and so 0.
    const struct
    {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"-10.3", "350.00\u00b0"},      {"-10.7", "349.00\u00b0"}, {"725.4", "5.00\u00b0"},
        {"360", "360.00\u00b0"},        {"360.2", "0.00\u00b0"},   {"12.3", "12.30\u00b0"},
        {"12.30\u00b0", "12.30\u00b0"},
    };
    LocationDialog d(cLocaleGeotag());
    d.open();
    for (const auto& c : cases) {
        enter(d.directionEdit, QString::fromUtf8(c.typed));
        EXPECT_EQ(d.directionEdit->text(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_TRUE(d.geotag.directionSet);
    }
    // Emptying the field drops the direction but leaves it marked as edited, so a removal can be
    // told from a field that was not touched.
    enter(d.directionEdit, QString());
    EXPECT_FALSE(d.geotag.directionSet);
    EXPECT_TRUE(d.geotag.directionEdited);
    EXPECT_TRUE(d.directionLabel->text().isEmpty());
}

TEST(LocationDialog, BadTextIsRefusedAndThePreviousValueShown)
{
    LocationDialog d(cLocaleGeotag());
    d.open();
    enter(d.latitudeEdit, QStringLiteral("40.68925"));
    // 74 + 2/60 + 40.2/3600 is 74.0445, and W makes it negative.
    enter(d.longitudeEdit, QStringLiteral("W74\u00b0 2' 40.2\""));
    EXPECT_TRUE(d.geotag.positionSet);
    EXPECT_NEAR(d.geotag.longitude, -74.0445, 1e-6);
    EXPECT_FALSE(d.longitudeLabel->text().isEmpty());
    const QString longitude = d.longitudeEdit->text();
    const struct
    {
        QLineEdit* edit;
        const char* text;
        const char* message;
    } cases[] = {
        {d.longitudeEdit, "abc", "Kein gültiger Wert für Längen-/Breitengrad."},
        {d.directionEdit, "Nord", "Die Richtung muss eine Gradzahl zwischen 0 und 360 sein."},
        {d.altitudeEdit, "hoch", "Die Höhe muss eine Zahl in Metern sein."},
    };
    for (const auto& c : cases) {
        // The message box comes up inside enter(), so the answer has to exist before it. A new one
        // per case keeps title and text apart.
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        enter(c.edit, QString::fromUtf8(c.text));
        EXPECT_EQ(answer.title, QStringLiteral("Fehler!"));
        EXPECT_EQ(answer.text, QString::fromUtf8(c.message));
    }
    // A refused text gives way to the last accepted value; the other two fields had none and go
    // back to empty.
    EXPECT_EQ(d.longitudeEdit->text(), longitude);
    EXPECT_TRUE(d.directionEdit->text().isEmpty());
    EXPECT_TRUE(d.altitudeEdit->text().isEmpty());

    enter(d.altitudeEdit, QStringLiteral("-12"));
    EXPECT_EQ(d.altitudeEdit->text(), QStringLiteral("-12.00 m"));
    // Emptying one coordinate clears the position, so both fields empty.
    enter(d.latitudeEdit, QString());
    EXPECT_FALSE(d.geotag.positionSet);
    EXPECT_TRUE(d.longitudeEdit->text().isEmpty());
}

TEST(LocationDialog, AMapLinkFillsBothCoordinates)
{
    LocationDialog d(cLocaleGeotag());
    d.open();
    enter(d.longitudeEdit, QStringLiteral("https://www.google.com/maps/@40.68925,-74.0445,17z"));
    EXPECT_TRUE(d.geotag.positionSet);
    EXPECT_FALSE(d.latitudeEdit->text().isEmpty());
    EXPECT_FALSE(d.latitudeLabel->text().isEmpty());
    EXPECT_NEAR(d.geotag.latitude, 40.68925, 1e-6);
}

TEST(LocationDialog, CancelLeavesTheDocumentsGeotag)
{
    norv::GeoLocation document = cLocaleGeotag();
    LocationDialog d(document);
    d.open();
    enter(d.altitudeEdit, QStringLiteral("100"));
    d.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(document.altitudeSet);
    EXPECT_FALSE(document.altitudeEdited);
}

TEST(LocationDialog, OkMarksTheProjectChangedAndCancelDoesNot)
{
    // Starts unmodified, so the flag checked below can come only from the dialog's outcome.
    norv::PanoDocument document(u"Neues Panorama 1", 1, 2, {});
    document.geoLocation.locale = std::locale::classic();
    {
        ModalDialog<LocationDialog> cancel([](LocationDialog& d) {
            enter(d.altitudeEdit, QStringLiteral("100"));
            d.reject();
        });
        EXPECT_FALSE(editDocumentLocation(nullptr, document));
        // Without this the cancel half would also pass if no dialog had opened at all.
        EXPECT_EQ(cancel.count, 1);
    }
    EXPECT_FALSE(document.projectState.modified);
    EXPECT_FALSE(document.geoLocation.altitudeSet);
    ModalDialog<LocationDialog> ok([](LocationDialog& d) {
        enter(d.altitudeEdit, QStringLiteral("100"));
        d.buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(editDocumentLocation(nullptr, document));
    EXPECT_TRUE(document.projectState.modified);
    EXPECT_TRUE(document.geoLocation.altitudeSet);
    EXPECT_DOUBLE_EQ(document.geoLocation.altitude, 100);
}
