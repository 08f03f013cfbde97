/*
 * Checks the camera editor: which entries Ok refuses, with which message and focus, when the EXIF
 * names can be edited, how the crop factor is derived, and that the record changes on Ok but not
 * on Cancel. The tests assign the camera before opening the dialog, since its fields are filled
 * from that record. Where a message box may appear, the object that answers it is created before
 * the click on Ok, because the box would otherwise hold the click until somebody closed it.
 */
#include "ui/dialogs/settings/CamEditDialog.h"

#include "tests/ui/ModalAnswer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A record that passes every check of Ok, so that a case has to spoil just the field it is about.
// Its minima give a crop factor of 28 / 5 = 5.6.
norv::CameraRecord complete()
{
    norv::CameraRecord r;
    r.maker = "Maker";
    r.model = "M1";
    r.exifMake = "MAKER CO";
    r.exifModel = "M-1";
    r.focalMin = 5;
    r.focalMax = 20;
    r.focal35Min = 28;
    r.focal35Max = 112;
    return r;
}

} // namespace

TEST(CamEditDialog, OkChecksTheFieldsInOrder)
{
    // The cases bracket the limits: 9.5 is refused and 10 accepted for the 35 mm equivalent, 500
    // accepted and 500.01 refused for the real focal length.
    struct Case
    {
        const char* name;
        std::function<void(CamEditDialog&)> edit;
        const char* message; // empty: accepted
        const char* focus;
    } cases[] = {
        {"new camera",
         [](CamEditDialog& d) {
             // The dialog is already open, so the fields must be refilled after the record is
             // replaced. With both names typed in, the check reaches the focal lengths, which are
             // reported although the EXIF names are empty as well.
             d.camera = {};
             d.showValues();
             d.makeEdit->setText("A");
             d.modelEdit->setText("B");
         },
         "Für das Brennweitenäquivalent der Kamera sind nur Werte zwischen 10 mm und 2000 mm erlaubt!",
         "min35Edit"},
        {"no maker", [](CamEditDialog& d) { d.makeEdit->clear(); },
         "Das Feld für die Herstellerbezeichnung darf nicht leer sein!", "makeEdit"},
        {"no model", [](CamEditDialog& d) { d.modelEdit->clear(); },
         "Das Feld für die Modellbezeichnung darf nicht leer sein!", "modelEdit"},
        {"35 mm 9.5", [](CamEditDialog& d) { d.max35Edit->setValue(9.5); },
         "Für das Brennweitenäquivalent der Kamera sind nur Werte zwischen 10 mm und 2000 mm erlaubt!",
         "max35Edit"},
        {"35 mm 10", [](CamEditDialog& d) { d.min35Edit->setValue(10); }, "", ""},
        {"real 500", [](CamEditDialog& d) { d.maxEdit->setValue(500); }, "", ""},
        {"real 500.01", [](CamEditDialog& d) { d.minEdit->setValue(500.01); },
         "Für die Brennweite der Digitalkamera sind nur Werte zwischen 1 mm und 500 mm erlaubt!", "minEdit"},
        {"mode 2 unchecked",
         [](CamEditDialog& d) {
             // 900 mm is beyond the limit of 500, but mode 2 does not check it.
             d.minEdit->setValue(900);
             d.inputBox->setCurrentIndex(2);
         },
         "", ""},
        {"blank maker passes", [](CamEditDialog& d) { d.makeEdit->setText(" "); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case keeps the edits of one from reaching the next.
        CamEditDialog d;
        d.camera = complete();
        d.open();
        c.edit(d);
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
        d.buttonBox->button(QDialogButtonBox::Ok)->click();
        if (*c.message) {
            EXPECT_EQ(answer.text, QString::fromUtf8(c.message));
            // Rejected is also the result of a dialog that has not been answered yet, so only its
            // still being visible shows that Ok was refused.
            EXPECT_EQ(d.result(), QDialog::Rejected);
            EXPECT_TRUE(d.isVisible());
            ASSERT_NE(d.focusWidget(), nullptr);
            EXPECT_EQ(d.focusWidget()->objectName(), QLatin1String(c.focus));
        } else {
            EXPECT_EQ(answer.count, 0) << answer.text.toStdString();
            EXPECT_EQ(d.result(), QDialog::Accepted);
        }
    }
}

TEST(CamEditDialog, ExifIdentityRequiredForNewCamerasOnly)
{
    CamEditDialog d;
    d.camera = complete();
    d.open();
    EXPECT_FALSE(d.eMakeEdit->isEnabled());
    EXPECT_FALSE(d.eModelEdit->isEnabled());
    d.close();

    CamEditDialog fresh;
    fresh.camera = complete();
    fresh.camera.exifModel.clear();
    fresh.open();
    // Each EXIF field is locked on its own: the stored make stays fixed while the missing model
    // can be entered.
    EXPECT_FALSE(fresh.eMakeEdit->isEnabled());
    EXPECT_TRUE(fresh.eModelEdit->isEnabled());
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    fresh.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(answer.text, QStringLiteral("Die Felder für die EXIF-Kennung dürfen nicht leer sein!"));
    EXPECT_EQ(fresh.focusWidget(), fresh.eModelEdit);
}

TEST(CamEditDialog, CropFactorFollowsTheMinimaAndNamesAreLatin1)
{
    CamEditDialog d;
    d.camera = complete();
    d.open();
    d.inputBox->setCurrentIndex(1);
    EXPECT_EQ(d.stackedWidget->currentIndex(), 1);
    // Switching to mode 1 computes the factor from the minima, 28 / 5.
    EXPECT_DOUBLE_EQ(d.factorEdit->value(), 5.6);
    d.inputBox->setCurrentIndex(0);
    d.minEdit->setValue(1);
    d.factorEdit->setValue(2);
    d.inputBox->setCurrentIndex(1);
    EXPECT_DOUBLE_EQ(d.factorEdit->value(), 2); // a minimum of 1 leaves the factor alone

    // The tab arrives as a space, the umlaut as its single Latin-1 byte, and the euro sign, which
    // Latin-1 lacks, as a question mark.
    d.makeEdit->setText(QStringLiteral("Mäker\tOne €"));
    d.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.camera.maker, "M\xE4ker One ?");
    EXPECT_EQ(d.camera.mode, 1);
    EXPECT_DOUBLE_EQ(d.camera.cropFactor, 2);

    // A stored mode-1 record whose minima are known shows their ratio as its factor.
    CamEditDialog shown;
    shown.camera = complete();
    shown.camera.mode = 1;
    // The stored 9 disagrees with 28 / 5 on purpose, so the 5.6 below can only come from the
    // minima.
    shown.camera.cropFactor = 9;
    shown.open();
    EXPECT_DOUBLE_EQ(shown.factorEdit->value(), 5.6);
}

TEST(CamEditDialog, CancelKeepsTheRecord)
{
    CamEditDialog d;
    d.camera = complete();
    d.open();
    d.makeEdit->setText(QStringLiteral("Other"));
    d.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.camera.maker, "Maker");
}
