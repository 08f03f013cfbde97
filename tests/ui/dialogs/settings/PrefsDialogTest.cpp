/*
 * Loads the program-wide settings from ini text, opens the preferences dialog on them, works its
 * widgets and looks at what a save would then write. The settings are one global state, so a test
 * loads its ini before it opens the dialog and reads values back after OK, Cancel or a reset.
 * Hooks replace the temporary folder, the free disk space and the camera editor, which keeps the
 * tests off the real machine. The camera tests also swap the global database for one in a
 * temporary folder, and this has to happen before the dialog opens.
 */
#include "ui/dialogs/settings/PrefsDialog.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/project/CameraDatabase.h"
#include "platform/profile.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/widgets/ClickableLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

using platform::ProfileFile;

namespace {

// The program-wide settings as read from `ini`, with hooks that touch nothing else.
void loadIni(const std::string& ini)
{
    // Loading can call these hooks, so they are filled with stubs: the temporary folder counts as
    // prepared, and the rest do nothing.
    norv::SettingsHooks hooks;
    hooks.applyViewColorScheme = [](int) {};
    hooks.prepareTempFolder = [] { return true; };
    hooks.requestQuit = [] {};
    hooks.initImageSystem = [](const std::u16string&) {};
    norv::loadSettingsFrom(ProfileFile::fromBytes(ini), hooks);
}

// The settings file the program would write now.
std::string savedIni()
{
    // Saving into an empty file shows what the settings in memory produce, with nothing left over
    // from the ini that was loaded.
    ProfileFile file;
    norv::saveSettingsInto(file, nullptr);
    return file.toBytes();
}

// The fallback text makes a key that was not written show up as a mismatch, distinct from a key
// stored with an empty value.
std::u16string savedValue(const char16_t* section, const char16_t* key)
{
    ProfileFile file;
    norv::saveSettingsInto(file, nullptr);
    return file.readString(section, key, u"<missing>");
}

// A dialog that takes any temporary folder without touching the real one.
struct OpenDialog
{
    // The hooks are set before open(), so the dialog does not show itself with the real ones.
    // open() returns at once, unlike exec(), which lets a test work the widgets directly. The
    // counter hook captures this, so the object has to stay where it was built.
    PrefsDialog dialog;
    int foldersTaken = 0;
    OpenDialog()
    {
        dialog.setupTempFolder = [](bool, const std::u16string&) { return true; };
        dialog.tempFolderTaken = [this] { ++foldersTaken; };
        // Seven bytes over 5 MB, so the label has to round down to whole megabytes.
        dialog.freeSpace = [](const QString&) { return std::optional<std::uint64_t>(5u * 1048576u + 7); };
        dialog.open();
    }
    void ok() { dialog.buttonBox->button(QDialogButtonBox::Ok)->click(); }
};

} // namespace

TEST(PrefsDialog, EachControlStoresItsSettingsKey)
{
    // One row is a round trip: load ini, apply edit, press OK, then compare the saved key with
    // stored. Rows without an edit show how the dialog treats a loaded value: MPSR 10 survives,
    // while 0 and 11 both come back as -1, and an AdaptiveMP of 5 is raised to 10.
    struct Case
    {
        const char* ini;
        std::function<void(PrefsDialog&)> edit; // empty: OK without a change
        const char16_t* section;
        const char16_t* key;
        const char16_t* stored;
    };
    const Case cases[] = {
        {"[Images]\nMPSR=10\n", {}, u"Images", u"MPSR", u"10"},
        {"[Images]\nMPSR=0\n", {}, u"Images", u"MPSR", u"-1"},
        {"[Images]\nMPSR=11\n", {}, u"Images", u"MPSR", u"-1"},
        {"[Images]\nMPSR=3\n", [](PrefsDialog& d) { d.srPreviewSizeBox->setCurrentIndex(0); }, u"Images",
         u"MPSR", u"1"},
        {"[Stitch]\nAdaptiveMP=5\n", {}, u"Stitch", u"AdaptiveMP", u"10"},
        {"[Stitch]\nAdaptiveMP=1000000\n", {}, u"Stitch", u"AdaptiveMP", u"1000000"},
        {"[Stitch]\nAdaptiveMP=1000000\n", [](PrefsDialog& d) { d.mrBlendStaticBox->setChecked(true); },
         u"Stitch", u"AdaptiveMP", u"0"},
        {"[Stitch]\nAdaptiveMP=0\n",
         [](PrefsDialog& d) {
             // AdaptiveMP=0 stands for static blending, so the edit switches to adaptive as well
             // as entering a number; 400 is then stored in place of the 0.
             d.mrBlendAdaptiveMPBox->setChecked(true);
             d.blendMPEdit->setValue(400);
         },
         u"Stitch", u"AdaptiveMP", u"400"},
        {"[HDR]\nhdrStrategy=3\n", {}, u"HDR", u"hdrStrategy", u"3"},
        {"[HDR]\nhdrStrategy=0\n", {}, u"HDR", u"hdrStrategy", u"0"},
        {"[HDR]\nhdrStrategy=2\n", {}, u"HDR", u"hdrStrategy", u"2"},
        {"[Stitch]\noptimizeModeR=7\n", {}, u"Stitch", u"optimizeModeR", u"0"},
        {"", [](PrefsDialog& d) { d.optimizeBoxFisheye->setCurrentIndex(0); }, u"Stitch", u"optimizeModeF",
         u"0"},
        {"", [](PrefsDialog& d) { d.minOverlapBar->setValue(25); }, u"Stitch", u"MinOverlap", u"25"},
        {"", [](PrefsDialog& d) { d.maxOverlapBar->setValue(60); }, u"Stitch", u"MaxOverlap", u"60"},
        {"", [](PrefsDialog& d) { d.vertOffsetBar->setValue(3); }, u"Stitch", u"MaxVertOffset", u"3"},
        {"", [](PrefsDialog& d) { d.iterBar->setValue(2); }, u"Stitch", u"Iterations", u"2"},
        {"", [](PrefsDialog& d) { d.minTileBar->setValue(32); }, u"Stitch", u"MinTileSize", u"32"},
        {"", [](PrefsDialog& d) { d.blendingBox->setCurrentIndex(1); }, u"Stitch", u"Adaptive", u"0"},
        {"", [](PrefsDialog& d) { d.detectionBox->setCurrentIndex(3); }, u"Stitch", u"Detection", u"3"},
        {"", [](PrefsDialog& d) { d.autoOptimizeBox->setChecked(false); }, u"Stitch", u"autoOptimize", u"0"},
        {"", [](PrefsDialog& d) { d.autoStrongDistortionLabel->clicked(); }, u"Stitch",
         u"autoStrongDistortion", u"0"},
        {"", [](PrefsDialog& d) { d.expCorrectBox->setChecked(false); }, u"Exposure", u"AutoCorrect", u"0"},
        {"", [](PrefsDialog& d) { d.expMatchBox->setChecked(false); }, u"Exposure", u"AutoMatch", u"0"},
        {"[WhiteBalance]\nAutoCorrect=0\n", {}, u"WhiteBalance", u"AutoCorrect", u"0"},
        {"", [](PrefsDialog& d) { d.imageSizeNotice->setChecked(false); }, u"Stitch", u"FormatsMessage",
         u"0"},
        {"", [](PrefsDialog& d) { d.updateNotice->setChecked(false); }, u"Form", u"AutoUpdateCheck", u"0"},
        {"", [](PrefsDialog& d) { d.polygonNotice->setChecked(false); }, u"Form",
         u"ShowPolygonHotspotsNotice", u"0"},
        {"", [](PrefsDialog& d) { d.exifRotateBox->setChecked(false); }, u"ExifAutoRotate", u"Enabled", u"0"},
        {"", [](PrefsDialog& d) { d.keepExifBox->setChecked(false); }, u"Export", u"KeepExif", u"0"},
        {"", [](PrefsDialog& d) { d.photosphereBox->setChecked(false); }, u"PSphereXMP", u"Enabled", u"0"},
        {"", [](PrefsDialog& d) { d.saveImportNameBox->setChecked(true); }, u"SuggestNameFromSrc", u"Enabled",
         u"1"},
        {"", [](PrefsDialog& d) { d.exportAsImportDirBox->setCurrentIndex(0); }, u"UseImportAsExportDir",
         u"Enabled", u"1"},
        {"", [](PrefsDialog& d) { d.exportInteractiveAsImportDirBox->setCurrentIndex(0); },
         u"UseImportAsExportDirInteractive", u"Enabled", u"1"},
        {"", [](PrefsDialog& d) { d.ldrOutputFormat->setCurrentIndex(4); }, u"Export", u"LdrOutputFormat",
         u"4"},
        {"", [](PrefsDialog& d) { d.ldrOutputColorDepth->setCurrentIndex(2); }, u"Export", u"LdrOutputDepth",
         u"2"},
        {"", [](PrefsDialog& d) { d.useExifBox->setChecked(false); }, u"UseExifFocalLength", u"Enabled",
         u"0"},
        {"", [](PrefsDialog& d) { d.monitorCMSBox->setCurrentIndex(0); }, u"ColorManagement",
         u"displayCMSEnabled", u"0"},
        {"[Temp]\nUseWinTemp=1\n", [](PrefsDialog& d) { d.userTempRadio->click(); }, u"Temp", u"UseWinTemp",
         u"0"},
    };
    for (const Case& c : cases) {
        // Names the ini text and the key in a failure, since all rows share the same check.
        SCOPED_TRACE(testing::Message() << c.ini << " " << QString::fromStdU16String(c.key).toStdString());
        // The OK of the row before has changed the global settings, so each row loads its own ini
        // before its dialog is built.
        loadIni(c.ini);
        OpenDialog open;
        // Calling an empty std::function throws, so rows without an edit are skipped here.
        if (c.edit) c.edit(open.dialog);
        open.ok();
        EXPECT_EQ(QString::fromStdU16String(savedValue(c.section, c.key)),
                  QString::fromStdU16String(c.stored));
    }
}

TEST(PrefsDialog, LoadingShowsTheStoredChoices)
{
    // AdaptiveMP=5 lies below what the field accepts and shows as 10 further down; the other
    // values are shown as stored.
    loadIni("[Images]\nMPSR=10\n[Stitch]\nAdaptiveMP=5\nMinOverlap=25\nIterations=6\n[HDR]\nhdrStrategy=3\n"
            "[Temp]\nUseWinTemp=1\n");
    OpenDialog open;
    PrefsDialog& d = open.dialog;
    EXPECT_EQ(d.srPreviewSizeBox->currentText(), QStringLiteral("10 Megapixel"));
    EXPECT_TRUE(d.mrBlendAdaptiveMPBox->isChecked());
    EXPECT_TRUE(d.blendMPEdit->isEnabled());
    EXPECT_EQ(d.blendMPEdit->value(), 10);
    EXPECT_EQ(d.hdrModeBox->currentText(), QStringLiteral("Weiteres Vorgehen erfragen"));
    EXPECT_EQ(d.minOverlapLabel->text(), QStringLiteral("25%"));
    EXPECT_EQ(d.iterLabel->text(), QStringLiteral("6"));
    // UseWinTemp=1 selects the system's folder, so the field for a folder of one's own is locked.
    EXPECT_FALSE(d.dirEdit->isEnabled());
    // The folder in front depends on the machine, so only the end is compared. The 5 MB come from
    // the freeSpace hook: 5242887 bytes divided by 1048576, rounded down.
    EXPECT_TRUE(d.memLabel->text().endsWith(QStringLiteral("/\n5 MB auf zugehörigem Laufwerk verfügbar.")))
        << d.memLabel->text().toStdString();
    // isHidden() asks for the widget's own state, so a box that is merely on a page not in front
    // would not count as hidden.
    EXPECT_TRUE(d.themeBox->isHidden());
    EXPECT_TRUE(d.projectDialogBox->isHidden());
    EXPECT_EQ(d.ldrOutFormatLabel->text(), QStringLiteral("Ausgabeformat Bilder:"));

    // The megapixel number belongs to adaptive blending, so choosing static locks its field.
    d.mrBlendStaticBox->setChecked(true);
    EXPECT_FALSE(d.blendMPEdit->isEnabled());
    d.catList->setCurrentRow(4);
    EXPECT_EQ(d.tabWidget->currentWidget(), d.dbSheet);
    // Row -1 is a list without a selection; the first page is shown then.
    d.catList->setCurrentRow(-1);
    EXPECT_EQ(d.tabWidget->currentIndex(), 0);
}

TEST(PrefsDialog, NoticeGroupCollapsesByTheDpi)
{
    loadIni("");
    OpenDialog open;
    // The expected heights scale with the dialog's own resolution: at 96 dpi the box is 21 pixels
    // high when closed and 129 when open, unless the font needs more.
    const int dpi = open.dialog.logicalDpiX();
    // Never lower than its title (closed) or its notices (open) need at the desktop's font.
    QGroupBox* box = open.dialog.showDialogsBox;
    EXPECT_EQ(box->maximumHeight(), std::max(int(dpi * 0.21875), box->fontMetrics().height() + 6));
    // isVisibleTo() looks only at the widgets up to the box, so the result does not depend on
    // which preferences page is in front.
    EXPECT_FALSE(open.dialog.findChild<QCheckBox*>("polygonNotice")->isVisibleTo(box));
    box->setChecked(true);
    EXPECT_EQ(box->maximumHeight(), std::max(int(dpi * 1.34375), box->minimumSizeHint().height()));
    EXPECT_TRUE(open.dialog.findChild<QCheckBox*>("polygonNotice")->isVisibleTo(box));
}

TEST(PrefsDialog, CancelChangesNothing)
{
    loadIni("[Stitch]\nMinOverlap=12\n[Images]\nMPSR=4\n");
    // The whole saved text is kept, so a change to any written key is caught, not just to the ones
    // edited below.
    const std::string before = savedIni();
    OpenDialog open;
    open.dialog.minOverlapBar->setValue(30);
    open.dialog.srPreviewSizeBox->setCurrentIndex(10);
    open.dialog.userTempRadio->click();
    open.dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(savedIni(), before);
    // Clicking the folder choice alone must not take a folder over; that waits for OK.
    EXPECT_EQ(open.foldersTaken, 0);
}

TEST(PrefsDialog, RestoreDefaultsWritesTheFactoryValuesAtOnce)
{
    // Most of these values differ from the ones expected after the reset, such as MaxOverlap 90
    // against 70. The tone mapper and dark mode keys are loaded as 0 and expected to be 0
    // afterwards too.
    loadIni("[Stitch]\nMaxOverlap=90\nMinOverlap=30\nAdaptiveMP=0\n[WhiteBalance]\nAutoCorrect=1\n"
            "[HDR]\nhdrStrategy=3\ntonemapperOnImportedHDR=0\n[Images]\nMPSR=8\n[Form]\nWinDarkMode4=0\n");
    OpenDialog open;
    {
        ModalAnswer no = ModalAnswer::clicking(QMessageBox::No);
        open.dialog.buttonBox->button(QDialogButtonBox::RestoreDefaults)->click();
        // Shows that the question was really asked; an unchanged setting alone would not prove it.
        // The block ends this answer before the next one is set up.
        EXPECT_EQ(no.count, 1);
    }
    EXPECT_EQ(savedValue(u"Stitch", u"MaxOverlap"), u"90");
    {
        ModalAnswer yes = ModalAnswer::clicking(QMessageBox::Yes);
        open.dialog.buttonBox->button(QDialogButtonBox::RestoreDefaults)->click();
        EXPECT_EQ(yes.title, QStringLiteral("Einstellungen zurücksetzen?"));
    }
    EXPECT_EQ(open.dialog.maxOverlapBar->value(), 70);
    // The reset has already reached the settings, so a Cancel after it must not bring the old
    // values back. The table below is checked after this click for that reason.
    open.dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    const struct
    {
        const char16_t *section, *key, *value;
    } defaults[] = {
        {u"Stitch", u"MaxOverlap", u"70"},
        {u"Stitch", u"MinOverlap", u"10"},
        {u"Stitch", u"MaxVertOffset", u"10"},
        {u"Stitch", u"AdaptiveMP", u"250"},
        {u"Stitch", u"Iterations", u"6"},
        {u"Stitch", u"MinTileSize", u"16"},
        {u"Stitch", u"Detection", u"1"},
        {u"Stitch", u"optimizeModeF", u"1"},
        {u"WhiteBalance", u"AutoCorrect", u"0"},
        {u"HDR", u"hdrStrategy", u"1"},
        {u"HDR", u"tonemapperOnImportedHDR", u"0"},
        {u"Images", u"MPSR", u"3"},
        {u"Form", u"WinDarkMode4", u"0"},
        {u"Temp", u"UseWinTemp", u"1"},
        {u"Export", u"HdrOutputFormat", u"1"},
        {u"SuggestNameFromSrc", u"Enabled", u"0"},
    };
    // Each key is read from a fresh save, and the key's name is added because the values alone
    // would not identify the row.
    for (const auto& d : defaults)
        EXPECT_EQ(QString::fromStdU16String(savedValue(d.section, d.key)), QString::fromStdU16String(d.value))
            << QString::fromStdU16String(d.key).toStdString();
}

TEST(PrefsDialog, UnusableTemporaryFolderKeepsTheOldOne)
{
    QTemporaryDir dir;
    // UseWinTemp=0 makes the folder in the field the one in use, so OK has a real change to try.
    loadIni("[Temp]\nUseWinTemp=0\nTempDir=" + dir.path().toStdString() + "\n");
    OpenDialog open;
    // Replaces the stub that accepts any folder, so the change attempted by OK fails.
    open.dialog.setupTempFolder = [](bool, const std::u16string&) { return false; };
    // Two levels are missing, so the dialog has to create the parent folder as well. Both lie
    // inside the QTemporaryDir and are removed with it.
    const QString typed = dir.path() + QStringLiteral("/neu/tiefer");
    open.dialog.dirEdit->setText(typed);
    open.dialog.dirEdit->editingFinished();
    EXPECT_TRUE(QDir(typed).exists()); // created as soon as the field is left
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    open.ok();
    EXPECT_EQ(answer.text, QStringLiteral("Wechsel auf den eingestellten temporären Ordner fehlgeschlagen"));
    // After the failure the settings still name the old folder, although the new one exists on
    // disk by now.
    EXPECT_EQ(QString::fromStdU16String(norv::programSettings.temp.tempDir), dir.path());
    EXPECT_EQ(open.foldersTaken, 0);
}

namespace {

// A camera database in a folder of its own, installed as the program's for one test.
struct CameraFiles
{
    // Declared first because the two file paths below are built from it, and members are
    // initialised in the order of their declaration.
    QTemporaryDir dir;
    std::unique_ptr<norv::CameraDatabase> database;
    // Taken before the constructor body installs the new database, so the destructor can put the
    // old one back.
    norv::CameraDatabase* previous = norv::cameraDatabase;
    std::string programFile = dir.filePath(QStringLiteral("program/camdb.dat")).toStdString();
    std::string userFile = dir.filePath(QStringLiteral("camdb.dat")).toStdString();
    explicit CameraFiles(const std::string& userText)
    {
        QDir(dir.path()).mkdir(QStringLiteral("program"));
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the database is built. Binary mode keeps the \r\n as given.
        std::ofstream(userFile, std::ios::binary) << userText;
        // The first path does not exist, so the records come from the user file alone.
        database = std::make_unique<norv::CameraDatabase>(u"/nonexistent/camdb.dat",
                                                          QString::fromStdString(userFile).toStdU16String());
        // Redirected once the database is built, so that saving writes the program's copy into the
        // temporary folder too.
        database->programFilePath = QString::fromStdString(programFile).toStdU16String();
        norv::cameraDatabase = database.get();
    }
    // Runs before the members are destroyed, so the global pointer no longer refers to the
    // database when that is deleted.
    ~CameraFiles() { norv::cameraDatabase = previous; }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The EXIF model doubles as the model name. The focal lengths match those in the database lines of
// the tests, so written lines differ just in their names.
norv::CameraRecord camera(const char* exifMake, const char* exifModel)
{
    norv::CameraRecord r;
    r.maker = "New";
    r.model = exifModel;
    r.exifMake = exifMake;
    r.exifModel = exifModel;
    r.focalMin = 5;
    r.focalMax = 10;
    r.focal35Min = 28;
    r.focal35Max = 56;
    return r;
}

} // namespace

TEST(PrefsDialogCameras, EditsAWorkingCopyThatOkSaves)
{
    // Installed before the dialog opens and, as a local declared earlier, destroyed after it, so
    // the database outlives the dialog using it.
    CameraFiles files("Alpha\tA1\tALPHA\tA-1\t5.00\t10.00\t28.00\t56.00\t1.00\t0\t\r\n");
    loadIni("");
    OpenDialog open;
    PrefsDialog& d = open.dialog;
    norv::CameraRecord next = camera("ALPHA", "A-1");
    // Takes the place of the camera editor, and true means the user accepted. It captures next by
    // reference, so assigning to next changes what the following click on Add enters.
    d.editCamera = [&](norv::CameraRecord& c) {
        c = next;
        return true;
    };
    // The same EXIF identity asks; No drops the new camera.
    {
        ModalAnswer no = ModalAnswer::clicking(QMessageBox::No);
        d.addCamButton->click();
        EXPECT_EQ(
            no.text,
            QStringLiteral("Eine Kamera mit dieser EXIF-Kennung ist bereits eingetragen! Daten ersetzen?"));
        // Yes is the preset button, so this test has to press No deliberately to see the new
        // camera dropped.
        EXPECT_EQ(no.defaultButton, QMessageBox::Yes);
    }
    EXPECT_EQ(d.camGrid->model()->rowCount(), 1);
    EXPECT_EQ(d.camGrid->model()->index(0, 0).data().toString(), QStringLiteral("Alpha"));
    // A different case is a different camera, added last.
    next = camera("alpha", "A-1");
    // A tab separates the fields of a database line, so one inside a name must not reach the file;
    // it is written as a space.
    next.maker = "Zeta\tcam";
    d.addCamButton->click();
    EXPECT_EQ(d.camGrid->model()->rowCount(), 2);
    // Adding selects the new row, which is why the deletion below first goes back to row 0.
    EXPECT_EQ(d.camGrid->currentIndex().row(), 1);
    {
        ModalAnswer yes = ModalAnswer::clicking(QMessageBox::Yes);
        d.camGrid->setCurrentIndex(d.camGrid->model()->index(0, 0));
        d.deleteCamButton->click();
        EXPECT_EQ(yes.text, QStringLiteral("Kamera wirklich aus der Liste entfernen?"));
    }
    EXPECT_EQ(d.camGrid->model()->rowCount(), 1);
    // Adding and deleting have changed the grid only; the file keeps its old line until OK.
    EXPECT_EQ(CameraFiles::read(files.userFile),
              "Alpha\tA1\tALPHA\tA-1\t5.00\t10.00\t28.00\t56.00\t1.00\t0\t\r\n");

    open.ok();
    // The added camera is all that remains, with the tab in its maker turned into a space. The
    // line ends in two tabs where the one loaded had a single one, so the reader has to accept the
    // shorter form.
    const std::string written = "Zeta cam\tA-1\talpha\tA-1\t5.00\t10.00\t28.00\t56.00\t1.00\t0\t\t\r\n";
    EXPECT_EQ(CameraFiles::read(files.userFile), written);
    // OK writes the same text to both files, and the program's copy did not exist before.
    EXPECT_EQ(CameraFiles::read(files.programFile), written);
    ASSERT_EQ(files.database->records.size(), 1u);
}

TEST(PrefsDialogCameras, CancelLeavesTheDatabaseAndFiles)
{
    const std::string text = "Alpha\tA1\tALPHA\tA-1\t5.00\t10.00\t28.00\t56.00\t1.00\t0\t\r\n";
    CameraFiles files(text);
    loadIni("");
    OpenDialog open;
    open.dialog.editCamera = [](norv::CameraRecord& c) {
        c = camera("BETA", "B");
        return true;
    };
    open.dialog.addCamButton->click();
    // Add has selected the new row, and the hook returns the same camera for it again, so editing
    // leaves two rows.
    open.dialog.editCamButton->click();
    EXPECT_EQ(open.dialog.camGrid->model()->rowCount(), 2);
    open.dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    // The second camera lived in the dialog's working copy, so the database still holds the one it
    // loaded.
    EXPECT_EQ(files.database->records.size(), 1u);
    EXPECT_EQ(CameraFiles::read(files.userFile), text);
    // The fixture creates the folder for this file but not the file, so its presence would mean
    // that Cancel had saved.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(files.programFile)));
}
