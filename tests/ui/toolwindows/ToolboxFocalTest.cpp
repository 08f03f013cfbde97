/*
 * Tests the lens panel of the tool window together with its preset file. The fixture opens a
 * document of a chosen kind, connects the dialog to it and shows the lens page; the tests then
 * operate the widgets and read the result from the project's settings, or change the settings and
 * read the widgets. Process-wide options and the user data folder are saved before each test and
 * put back afterwards. The longest test compares the lens profile written by the window with the
 * one the batch program writes for the same generated photographs. The last test reads preset
 * files on their own, without any window.
 */
#include "../document/DocumentFixture.h"

#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/CameraShots.h"
#include "ui/toolwindows/FocalPresetFile.h"
#include "ui/toolwindows/ToolPresetPanel.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxFocal.h"

#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace doctest {
namespace {

// The tool window's lens panel over a single-row or multi-row document of five images.
class LensPanel : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        ASSERT_TRUE(temp.isValid());
        savedData = norv::userDataFolder;
        norv::userDataFolder = (temp.path() + QStringLiteral("/data/")).toStdU16String();
        // A full copy, because tests switch single options and TearDown restores the whole set at
        // once.
        savedApp = norv::appSettings;
        savedEnabled = norv::programSettings.enabled;
        // No question about the EXIF default unless a test asks for it.
        norv::programSettings.enabled.askForExifFL = true;
        // Switched on here so that the test for short focal lengths doesn't depend on the options
        // the process started with.
        norv::appSettings.autoStrongDistortion = 1;
    }
    void TearDown() override
    {
        norv::userDataFolder = savedData;
        norv::appSettings = savedApp;
        norv::programSettings.enabled = savedEnabled;
    }

    // Kept out of SetUp because the kind of project differs between tests. It may run again after
    // the window has been deleted, as the loop over the EXIF cases does.
    void openWith(int kind)
    {
        open(kind);
        dropRig(5);
        dialog.activeWindow = [this] { return window; };
        // The dialog holds its panels as a base type, so the cast both gives access to the lens
        // widgets and proves that the right panel sits there.
        panel = dynamic_cast<ToolboxFocal*>(dialog.focal);
        ASSERT_TRUE(panel);
    }
    // What the project holds at this point is what Cancel later restores, so a test sets its
    // starting values before calling this.
    void show()
    {
        window->editState()->mode = norv::EditModeFocal;
        dialog.setupForMode(norv::EditModeFocal, 1);
        dialog.show();
        ASSERT_EQ(dialog.activePanel, dialog.focal);
    }
    // Types the number as the box's locale writes it.
    static void type(QAbstractSpinBox* box, double value)
    {
        // A box with decimals accepts the separator of its own locale. With two decimals and a
        // German locale, 24.5 is typed as "24,50"; a plain "24.5" could be refused or misread.
        // Integer boxes get the number without a fraction.
        const auto* d = qobject_cast<QDoubleSpinBox*>(box);
        const QString text = d ? box->locale().toString(value, 'f', d->decimals()) : QString::number(int(value));
        box->setFocus();
        // With the old text selected, the first key replaces it instead of adding to it.
        box->selectAll();
        QTest::keyClicks(box, text);
        // As the box takes the text when it is left (Enter would also press the default button).
        box->interpretText();
    }
    // Looks up the current document on each call. A reference kept from here ends with its window,
    // so it must not outlive a change of windows.
    norv::PanoramaSettings& settings() { return window->document->settings; }

    QTemporaryDir temp;
    std::u16string savedData;
    norv::AppSettings savedApp{};
    norv::ProgramSettings::Enabled savedEnabled;
    ToolboxDialog dialog{nullptr};
    // Points into the dialog, which owns the panel; it stays null until a test has opened its
    // document.
    ToolboxFocal* panel = nullptr;
};

TEST_F(LensPanel, TypedValuesReachTheProjectAndCancelPutsBackWhatThePanelOpenedWith)
{
    openWith(0);
    settings().configuredFocalLength = 35;
    // Both modes start equal because the panel writes them together, as the row for
    // focalLengthMode checks.
    settings().focalMode = settings().savedFocalMode = 1;
    settings().singleRowOptions[0] = true; // the horizon applies
    show();
    // A copy, not a reference, since the comparisons after Cancel need the values from before the
    // edits.
    const norv::PanoramaSettings opened = settings();
    EXPECT_DOUBLE_EQ(panel->focalLength->value(), 35.0);

    using S = norv::PanoramaSettings;
    // Each row operates one control and reduces the fields it affects to one number. The mode row
    // expects 22, which is 2 * 10 + 2 and so proves both mode fields. The sensor row adds format,
    // width and height into one sum. Typing 30 as the horizon stores 0.7, the fraction counted
    // from the other end: 1 - 30 / 100.
    const struct
    {
        const char* control;
        std::function<void()> act;
        std::function<double(const S&)> field;
        double expected;
    } cases[] = {
        {"focalLength", [&] { type(panel->focalLength, 24.5); }, [](const S& s) { return s.configuredFocalLength; }, 24.5},
        {"estEdit", [&] { type(panel->estEdit, 45); }, [](const S& s) { return double(s.focalPercent); }, 45},
        {"focalLengthMode", [&] { panel->focalLengthMode->setCurrentIndex(2); },
         [](const S& s) { return double(s.focalMode * 10 + s.savedFocalMode); }, 22},
        {"camTypeBox", [&] { panel->camTypeBox->setCurrentIndex(2); },
         [](const S& s) { return s.sensorFormat * 1000 + s.sensorWidth * 10 + s.sensorHeight; }, 2000 + 302 + 10},
        {"filmWidth (type 5)",
         [&] {
             panel->camTypeBox->setCurrentIndex(5);
             type(panel->filmWidth, 23.6);
         },
         [](const S& s) { return s.sensorWidth; }, 23.6},
        {"projComboBox", [&] { panel->projComboBox->setCurrentIndex(1); }, [](const S& s) { return double(s.spherical); }, 1},
        {"horizonEdit", [&] { type(panel->horizonEdit, 30); }, [](const S& s) { return s.horizon; }, 0.7},
        {"vignettingBox", [&] { panel->vignettingBox->click(); }, [](const S& s) { return double(s.s1); },
         opened.s1 == 1 ? 0.0 : 1.0},
        {"lensCombo", [&] { panel->lensCombo->setCurrentIndex(3); }, [](const S& s) { return double(s.s5); }, 3},
    };
    // The edits pile up on one project. The checks below rely on the state after the last row, and
    // the single Cancel has to take all of them back.
    for (const auto& c : cases)
    {
        c.act();
        EXPECT_NEAR(c.field(settings()), c.expected, 1e-6) << c.control;
    }
    EXPECT_EQ(panel->projComboBox->toolTip(), "Panorama wird auf eine Kugelform projiziert");
    EXPECT_TRUE(panel->cropImgButton->isHidden()); // a full-frame fisheye has no circle to crop
    EXPECT_TRUE(panel->lensProfileButton->isHidden()); // a single row fits no lens to write out

    dialog.CancelButton->click();
    EXPECT_EQ(settings().configuredFocalLength, opened.configuredFocalLength);
    EXPECT_EQ(settings().focalPercent, opened.focalPercent);
    EXPECT_EQ(settings().focalMode, opened.focalMode);
    EXPECT_EQ(settings().sensorFormat, opened.sensorFormat);
    EXPECT_EQ(settings().sensorWidth, opened.sensorWidth);
    EXPECT_EQ(settings().s5, opened.s5);
    EXPECT_EQ(settings().s1, opened.s1);
    EXPECT_EQ(settings().spherical, opened.spherical);
    EXPECT_EQ(settings().horizon, opened.horizon);
    EXPECT_EQ(window->editState()->mode, norv::EditModeImgSelect); // not prepared yet: back to the selection
}

// "In mein lensfun eintragen" on an aligned multi-row project reaches the calibration's checks and
// says their answer: the sample rig, aligned at a given focal length without EXIF, calibrates no
// lens, and the user's lensfun folder stays empty.
TEST_F(LensPanel, TheLensfunCommandSaysWhyASetIsNoCalibration)
{
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    // The user's lensfun folder is looked up below XDG_DATA_HOME, so this has to point into the
    // temporary folder before the command runs.
    qputenv("XDG_DATA_HOME", (temp.path() + QStringLiteral("/xdg")).toUtf8());
    // This helper brings its own aligned document in place of openWith, so the callback and the
    // panel pointer are set by hand.
    placedMultiRow();
    dialog.activeWindow = [this] { return window; };
    panel = dynamic_cast<ToolboxFocal*>(dialog.focal);
    ASSERT_TRUE(panel);
    show();
    EXPECT_FALSE(panel->lensProfileButton->isHidden());
    // Has to exist before the click, which does not return until the message box has been
    // answered.
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    panel->lensProfileButton->click();
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.icon, QMessageBox::Warning);
    // In the window's language throughout, not the batch's English inside a German sentence.
    EXPECT_TRUE(answer.text.startsWith(
        QStringLiteral("Das Objektiv wurde nicht eingetragen: keine Objektivkalibrierung: ")))
        << answer.text.toStdString();
    EXPECT_TRUE(answer.text.contains(QStringLiteral("in zwei Reihen oder einer vollen Drehung")))
        << answer.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/xdg/lensfun/quillmere-calibrations.xml")));
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed rather than set to nothing.
    if (savedXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedXdg);
}

// The window's "In mein lensfun eintragen" on a two-row set the window aligned as a panorama
// (which frees the lens's centre) writes the very profile the batch's --lens-profile writes of the
// same files: the set is aligned anew as the batch aligns a calibration.
TEST_F(LensPanel, TheWindowWritesTheProfileTheBatchWritesOfTheSameSet)
{
    ScratchFolder home;
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.file("xdg")));
    norv::camerashots::RigPlan plan;
    plan.name = "Vireo";
    plan.photograph = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";
    // The diagonal is that of a 36 by 24 frame divided by 6.05, about 7.15. With a 4:3 aspect the
    // hypotenuse is 5/3, so the width is 7.15 * 0.8, about 5.72, and the height about 4.29.
    const double diagonal = 43.2666 / 6.05, aspect = 4.0 / 3;
    const double width = diagonal * aspect / std::hypot(aspect, 1.0);
    plan.camera = {"Vireo", "Vireo HX 9", width, width / aspect, false, 3, "P%07d.JPG", 1};
    plan.lens = {"Vireo", "Vireo Zoom 5-15mm f/3.5-5.6", 5.8, 0.009753, -0.045366, 0.004, -0.35, 0.05, 0, "generated"};
    // The comparison at the end depends on this height: half of it, 240, turns its radii into
    // pixels.
    plan.height = 480;
    plan.rows = 2;
    plan.columns = 3;
    plan.overlap = 0.35;
    plan.seed = 31;
    const std::string folder = home.file("shots");
    QDir().mkpath(QString::fromStdString(folder));
    const norv::camerashots::Take take = norv::camerashots::shoot(plan, folder);
    ASSERT_EQ(take.error, "");
    QStringList files;
    QList<QUrl> urls;
    // The same files are listed twice, as plain paths for the batch's command line and as URLs for
    // the drop on the window.
    for (const norv::camerashots::Shot& shot : take.shots)
    {
        files << QString::fromStdString(folder + "/" + shot.file);
        urls << QUrl::fromLocalFile(files.back());
    }
    const std::string batchProfile = home.file("batch.xml");
    const ProgramRun run = runProgram(
        home, QStringList{"-a", "--lens-profile", QString::fromStdString(batchProfile), "-x"} + files, 240000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();

    open(2);
    window->dropFiles(urls);
    // Lets events queued by the drop run before the project is used.
    QApplication::processEvents();
    // Casting to a reference throws if the project is not a multi-row one, so no null check is
    // needed.
    auto& multi = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama());
    // The program's defaults, as the batch (no settings file) has them and this process has not:
    // a rectilinear lens, the vignetting estimated, the first detection level. Aligned as the
    // window's partial stitch aligns.
    settings().lensMode = 1;
    settings().vignettingMode = 1;
    multi.setAlignmentQuality(1);
    ASSERT_EQ(multi.align(true, false, false, false), norv::alignOk) << multi.alignmentMessage;
    // The panorama alignment must not count as a calibration. The same flag is true after the
    // command, which shows that the command ran a fit of its own instead of writing out this one.
    EXPECT_FALSE(multi.lastFitCalibratedLens);
    window->editState()->enterMode(norv::EditModeNone, 0);
    dialog.activeWindow = [this] { return window; };
    panel = dynamic_cast<ToolboxFocal*>(dialog.focal);
    ASSERT_TRUE(panel);
    show();
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    panel->lensProfileButton->click();
    EXPECT_EQ(answer.icon, QMessageBox::Information) << answer.text.toStdString();
    EXPECT_TRUE(multi.lastFitCalibratedLens);
    // A file that can't be opened reads as empty text, so the checks below fail with a message
    // instead of stopping here.
    const auto contents = [](const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString written = contents(home.file("xdg/lensfun/quillmere-calibrations.xml"));
    EXPECT_TRUE(written.contains(QStringLiteral("<distortion model=\"ptlens\" focal=\"5.8\"")))
        << written.toStdString();
    // The batch reads its views through its own load (pixels kept for the render), so the two fits
    // meet within what one set measures: the same lens bends a corner within a twentieth of a
    // pixel, and darkens it within half a per cent.
    const QString batch = contents(batchProfile);
    // Takes the first start tag of the given element and reads the named attributes from it. A
    // missing element or attribute yields 0. The name is searched as plain text, so it must not be
    // the ending of another attribute's name that stands earlier in the tag.
    const auto rows = [](const QString& xml, const char* element, std::initializer_list<const char*> names) {
        std::vector<double> values;
        const QRegularExpression row(QStringLiteral("<%1 [^>]*>").arg(QLatin1String(element)));
        const QString found = row.match(xml).captured(0);
        for (const char* name : names)
            values.push_back(QRegularExpression(QStringLiteral("%1=\"([^\"]+)\"").arg(QLatin1String(name)))
                                 .match(found)
                                 .captured(1)
                                 .toDouble());
        return values;
    };
    const std::vector<double> ours = rows(written, "distortion", {"a", "b", "c"}),
                              theirs = rows(batch, "distortion", {"a", "b", "c"});
    const std::vector<double> ourFall = rows(written, "vignetting", {"k1", "k2", "k3"}),
                              theirFall = rows(batch, "vignetting", {"k1", "k2", "k3"});
    // Zeros would mean that the batch's profile lacks these values, and two profiles without them
    // would agree for no good reason.
    ASSERT_TRUE(theirs[0] != 0.0 && theirFall[0] != 0.0) << batch.toStdString();
    // The radius is measured in half image heights, so the corner of a 4:3 image lies at 5/3.
    // Steps of 0.1 cover 0.1 to 1.6.
    for (double r = 0.1; r <= 5.0 / 3 + 1e-9; r += 0.1)
    {
        // Evaluates r * (a*r^3 + b*r^2 + c*r + 1 - a - b - c). At r = 1 the result is 1 for
        // whatever coefficients, so differences show up away from that circle.
        const auto bent = [r](const std::vector<double>& l) {
            return r * (((l[0] * r + l[1]) * r + l[2]) * r + 1.0 - l[0] - l[1] - l[2]);
        };
        EXPECT_LE(std::abs(bent(ours) - bent(theirs)) * 240.0, 0.05) << r;
        // The falloff uses a radius that is 1 at the corner: q is the square of r / (5/3), for
        // example 0.36 at r = 1. The gain is 1 + k1*q + k2*q^2 + k3*q^3, and the two are compared
        // as a share of the batch's gain.
        const double q = r * r / (25.0 / 9), gain = 1 + ((theirFall[2] * q + theirFall[1]) * q + theirFall[0]) * q;
        EXPECT_LE(std::abs(1 + ((ourFall[2] * q + ourFall[1]) * q + ourFall[0]) * q - gain) / gain, 0.005) << r;
    }
    if (savedXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedXdg);
}

TEST_F(LensPanel, AShortFocalLengthChoosesStrongDistortionOncePerProject)
{
    openWith(2);
    settings().configuredFocalLength = 35;
    settings().focalMode = settings().savedFocalMode = 1;
    settings().lensMode = 1;
    show();
    // The limit is 16: just below it the strong distortion is chosen, and 16 itself counts as a
    // longer focal length.
    type(panel->focalLength, 15.99);
    EXPECT_EQ(settings().lensMode, 2);
    EXPECT_EQ(panel->lensCombo->currentIndex(), 2);
    type(panel->focalLength, 16);
    EXPECT_EQ(settings().lensMode, 1); // every longer focal length goes back to little distortion
    type(panel->focalLength, 12);
    EXPECT_EQ(settings().lensMode, 1); // decided once already
    // Opening the window again must not repeat the decision, although the field still holds 12.
    dialog.hide();
    dialog.show();
    EXPECT_EQ(settings().lensMode, 1);

    norv::appSettings.autoStrongDistortion = 0;
    // An invalid QVariant removes the property, so the project counts as undecided again. What
    // keeps the mode at 1 for a focal length of 10 is then the switched-off option alone.
    window->setProperty("lensTypeDecided", QVariant());
    type(panel->focalLength, 10);
    EXPECT_EQ(settings().lensMode, 1);
}

TEST_F(LensPanel, TheExifFocalLengthFollowsTheAddOnLensAndTheProjectKind)
{
    // With the converter on, the camera's 24 becomes 24 * 0.75 = 18; with it off the factor is
    // ignored and 24 stays. The search range follows from the resulting focal length and the kind:
    // 18 gives 15 per cent in a single row and 30 in a multi-row project, 24 gives 15 in both, and
    // 10 gives 20 and 50.
    const struct
    {
        int kind;
        double focal35;
        bool converter;
        double factor;
        double focal;
        int range;
    } cases[] = {{0, 24, true, 0.75, 18, 15}, {2, 24, true, 0.75, 18, 30}, {0, 24, false, 0.75, 24, 15},
                 {2, 24, false, 0.75, 24, 15}, {0, 10, false, 1, 10, 20}, {2, 10, false, 1, 10, 50}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.focal35 << " " << c.converter);
        if (window)
        {
            // The dialog outlives the windows of this loop, so it is closed before the document it
            // shows is deleted. Clearing the pointer keeps the callback from handing out a dead
            // window.
            dialog.hide();
            delete window;
            window = nullptr;
        }
        openWith(c.kind);
        norv::PanoDocument& doc = *window->document;
        doc.camera.exifMake = "Maker";
        doc.camera.exifModel = "Model";
        doc.camera.focalLength = c.focal35 / 1.5;
        doc.camera.focalLength35 = c.focal35;
        settings().sensorFormat = 0;
        settings().singleRowOptions[2] = c.converter;
        // The factor is stored in thousandths; the half rounds it to the nearest whole number, so
        // 0.75 becomes 750.
        settings().geometryShorts[1] = std::int16_t(c.factor * 1000 + 0.5);
        show();
        // setChecked() emits no clicked signal, so the handler is called by hand afterwards.
        panel->exifButton->setChecked(true);
        panel->exifButtonClicked();
        EXPECT_DOUBLE_EQ(settings().configuredFocalLength, c.focal);
        EXPECT_DOUBLE_EQ(settings().focalLength, c.focal);
        EXPECT_EQ(settings().focalPercent, c.range);
        EXPECT_EQ(settings().focalMode, 1);
        EXPECT_TRUE(settings().singleRowOptions[1]);
        // A focal length other than the camera's turns the camera's value off; the camera's own does not.
        panel->focalLength->setValue(c.focal35);
        EXPECT_TRUE(settings().singleRowOptions[1]);
        // The comparison is with the camera's own value, not the converted one. In the converter
        // rows the project held 18, yet entering 24 left the switch on, and 25 turns it off.
        panel->focalLength->setValue(c.focal35 + 1);
        EXPECT_FALSE(settings().singleRowOptions[1]);
    }
}

TEST_F(LensPanel, TheExifDefaultQuestionIsAskedOnceAndYesMakesItTheDefault)
{
    openWith(0);
    window->document->camera.focalLength35 = 28;
    window->document->camera.focalLength = 18;
    window->document->camera.exifMake = "Maker";
    show();
    // False means that the question is still open; answering it sets the flag to true. It is
    // changed after show() so that opening the page doesn't meet an open question.
    norv::programSettings.enabled.askForExifFL = false;
    norv::programSettings.enabled.useExifFocalLength = false;
    panel->exifButton->setChecked(false);
    {
        ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Yes);
        panel->exifButton->click();
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.text, "Soll diese Auswahl künftig immer voreingestellt sein?");
        EXPECT_EQ(answer.title, "Frage");
    }
    EXPECT_TRUE(norv::programSettings.enabled.useExifFocalLength);
    EXPECT_TRUE(norv::programSettings.enabled.askForExifFL);
    // The default and the button go back to where they were before the first click, so the flag
    // for the question is the one thing that differs the second time.
    norv::programSettings.enabled.useExifFocalLength = false;
    panel->exifButton->setChecked(false);
    ModalAnswer none = ModalAnswer::clicking(QMessageBox::No);
    panel->exifButton->click();
    // Gives a box that might open a little later the time to do so; without the wait a late
    // question would go unnoticed.
    QTest::qWait(20);
    EXPECT_EQ(none.count, 0);
}

TEST_F(LensPanel, CameraLinesNameUnknownCamerasAndShortenLongNames)
{
    openWith(0);
    norv::ProjectCamera& cam = window->document->camera;
    cam.exifMake = "Maker";
    cam.exifModel = std::string(80, 'W');
    // Without a focal length the second line can't be filled in, even though the camera's names
    // are known.
    cam.focalLength = 0;
    show();
    EXPECT_EQ(panel->camLabel2->text(), "Exif-Daten nicht ausreichend!");
    EXPECT_TRUE(panel->camLabel1->text().startsWith("Unbekannte Kamera: Maker; W"));
    EXPECT_TRUE(panel->camLabel1->text().endsWith(".."));
    // Eighty wide letters exceed the 140 pixels allowed, so the text is cut and the two dots have
    // to fit within the limit as well. Text that already fits comes back unchanged.
    const QString shortened = ToolboxFocal::elideToWidth(panel->camLabel1->font(), QString(80, 'W'));
    EXPECT_LE(QFontMetrics(panel->camLabel1->font()).horizontalAdvance(shortened), 140);
    EXPECT_TRUE(shortened.endsWith(".."));
    EXPECT_EQ(ToolboxFocal::elideToWidth(panel->camLabel1->font(), "EOS"), "EOS");
}

// A focal length in the EXIF data is shown even when the camera's names are missing.
TEST_F(LensPanel, AFocalLengthWithoutCameraNamesIsStillExifInformation)
{
    openWith(0);
    norv::ProjectCamera& cam = window->document->camera;
    cam = norv::ProjectCamera();
    cam.focalLength = 5.41;
    show();
    EXPECT_EQ(panel->camLabel1->text(), "Unbekannte Kamera: ?; ?");
    EXPECT_EQ(panel->camLabel2->text(), "Brennweite: 5.41mm ( = ?? im 35mm-Format)");
}

TEST_F(LensPanel, PresetsRoundTripUnderANameWithSeparators)
{
    openWith(0);
    show();
    norv::PanoramaSettings& s = settings();
    s.configuredFocalLength = 17.25;
    s.focalMode = 2;
    s.focalPercent = 12;
    s.sensorFormat = 5;
    s.sensorWidth = 23.6;
    s.sensorHeight = 15.7;
    s.singleRowOptions[2] = true;
    s.geometryShorts[1] = 1500;
    s.spherical = true;
    s.s6 = -7;
    s.s5 = 128;
    s.lensMode = 4;
    s.s1 = 0;
    s.vignettingMode = 0;
    // Taken before the reset below, as the reference s goes on to show the loaded values.
    const FocalPresetValues saved = focalPresetOf(s);
    const QString name = QStringLiteral("Tele/Weit\\Zoom");
    // writePreset gets the name with its separators replaced, while the lookups here use the typed
    // name. Both lead to the same file because presetFilePath replaces them too.
    ASSERT_TRUE(presetSaveSteps(panel->widget(), panel->presetFolder(), name,
                                [this](const QString& stored) { return panel->writePreset(stored); }));
    const QString file = presetFilePath(panel->presetFolder(), name);
    EXPECT_TRUE(file.endsWith("/focalSettings/Tele_Weit_Zoom.ini"));
    ASSERT_TRUE(QFileInfo::exists(file));
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(raw.readAll());
    // The file uses its own number for this mode: the project's 128 is written as 2 and turned
    // back into 128 on reading.
    EXPECT_TRUE(text.contains("SRBarrelMode=2")) << text.toStdString();
    EXPECT_TRUE(text.contains("ConverterFactor=1500.0000")) << text.toStdString();
    EXPECT_TRUE(text.contains("FocalLength=17.2500")) << text.toStdString();

    // After the reset, values that match the saved ones must have come from the file.
    s.reset();
    // These two are not part of the preset; loading one has to set them back to zero.
    s.s2 = s.s3 = 0.5;
    ASSERT_TRUE(panel->loadPreset(name));
    const FocalPresetValues loaded = focalPresetOf(s);
    EXPECT_EQ(loaded.search, saved.search);
    // The file holds one search mode, and loading it fills both mode fields of the project.
    EXPECT_EQ(s.savedFocalMode, saved.search);
    EXPECT_DOUBLE_EQ(loaded.focalLength, saved.focalLength);
    EXPECT_EQ(loaded.range, saved.range);
    EXPECT_EQ(loaded.type, saved.type);
    EXPECT_DOUBLE_EQ(loaded.filmWidth, saved.filmWidth);
    EXPECT_DOUBLE_EQ(loaded.filmHeight, saved.filmHeight);
    EXPECT_EQ(loaded.useConverter, saved.useConverter);
    EXPECT_EQ(loaded.converterFactor, 1500);
    EXPECT_EQ(loaded.spherical, saved.spherical);
    EXPECT_EQ(loaded.barrelDistortion, -7);
    EXPECT_EQ(loaded.srBarrelMode, 128);
    EXPECT_EQ(loaded.mrBarrelMode, 4);
    EXPECT_EQ(loaded.srFalloffMode, 0);
    EXPECT_EQ(loaded.mrFalloffMode, 0);
    EXPECT_EQ(s.s2, 0.0);
    EXPECT_EQ(s.s3, 0.0);
    // The panel shows the loaded project: 128 as little distortion, the film of type 5.
    EXPECT_EQ(panel->lensCombo->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(panel->filmWidth->value(), 23.6);
}

// The checks of each key when a preset file is read.
TEST(FocalPresetFile, ReadsEachKeyWithItsDefaultAndItsCheck)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.path() + "/p.ini";
    // Bad values are treated in two ways. Lengths, the range and the distortion are moved to the
    // nearest limit: 5000 becomes 4000 and -250.5 becomes -100. The converter factor, the search
    // mode and the type fall back to their default instead, so a factor of 20000 reads as 1000. An
    // empty focal length takes the default of 40, but "abc" ends at the lower limit of 1. UseExif
    // accepts "TRUE" in capitals or text that starts with 1, and not "true".
    const struct
    {
        const char* line;
        std::function<double(const FocalPresetValues&)> field;
        double expected;
    } cases[] = {
        {"SRBarrelMode=2", [](const FocalPresetValues& v) { return double(v.srBarrelMode); }, 128},
        {"SRBarrelMode=5", [](const FocalPresetValues& v) { return double(v.srBarrelMode); }, 4},
        {"SRBarrelMode=1", [](const FocalPresetValues& v) { return double(v.srBarrelMode); }, 1},
        {"MRBarrelMode=3", [](const FocalPresetValues& v) { return double(v.mrBarrelMode); }, 3},
        {"ConverterFactor=1500.0000", [](const FocalPresetValues& v) { return double(v.converterFactor); }, 1500},
        {"ConverterFactor=3", [](const FocalPresetValues& v) { return double(v.converterFactor); }, 1000},
        {"ConverterFactor=20000", [](const FocalPresetValues& v) { return double(v.converterFactor); }, 1000},
        {"FocalLength=0.5", [](const FocalPresetValues& v) { return v.focalLength; }, 1.0},
        {"FocalLength=5000", [](const FocalPresetValues& v) { return v.focalLength; }, 4000.0},
        {"FocalLength=abc", [](const FocalPresetValues& v) { return v.focalLength; }, 1.0},
        {"FocalLength=", [](const FocalPresetValues& v) { return v.focalLength; }, 40.0},
        {"UseExif=TRUE", [](const FocalPresetValues& v) { return double(v.useExif); }, 1},
        {"UseExif=1", [](const FocalPresetValues& v) { return double(v.useExif); }, 1},
        {"UseExif=1abc", [](const FocalPresetValues& v) { return double(v.useExif); }, 1},
        {"UseExif=true", [](const FocalPresetValues& v) { return double(v.useExif); }, 0},
        {"UseExif=yes", [](const FocalPresetValues& v) { return double(v.useExif); }, 0},
        {"Search=3", [](const FocalPresetValues& v) { return double(v.search); }, 0},
        {"Range=150", [](const FocalPresetValues& v) { return double(v.range); }, 100},
        {"Type=7", [](const FocalPresetValues& v) { return double(v.type); }, 0},
        {"SRFalloffMode=2", [](const FocalPresetValues& v) { return double(v.srFalloffMode); }, 1},
        {"SRFalloffMode=0", [](const FocalPresetValues& v) { return double(v.srFalloffMode); }, 0},
        {"BarrelDistortion=-250.5", [](const FocalPresetValues& v) { return double(v.barrelDistortion); }, -100},
        {"FilmWidth=0.2", [](const FocalPresetValues& v) { return v.filmWidth; }, 1.0},
    };
    for (const auto& c : cases)
    {
        QFile file(path);
        // Truncating matters because all rows share one file; a longer line from an earlier row
        // would leave its tail behind.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Settings]\r\n") + c.line + "\r\n");
        // Closing writes the buffered text to disk before the reader opens the file by its path.
        file.close();
        EXPECT_DOUBLE_EQ(c.field(readFocalPresetFile(path)), c.expected) << c.line;
    }

    // A preset whose file is gone reads as the defaults.
    const FocalPresetValues d = readFocalPresetFile(temp.path() + "/gone.ini");
    EXPECT_FALSE(d.useExif);
    EXPECT_EQ(d.focalLength, 40.0);
    EXPECT_EQ(d.range, 30);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.filmWidth, 36.0);
    EXPECT_EQ(d.filmHeight, 24.0);
    EXPECT_FALSE(d.useConverter);
    EXPECT_EQ(d.converterFactor, 1000);
    EXPECT_FALSE(d.spherical);
    EXPECT_EQ(d.barrelDistortion, 0);
    EXPECT_EQ(d.srBarrelMode, 1);
    EXPECT_EQ(d.mrBarrelMode, 1);
    EXPECT_EQ(d.srFalloffMode, 1);
    EXPECT_EQ(d.mrFalloffMode, 1);
}

} // namespace
} // namespace doctest
