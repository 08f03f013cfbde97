/*
 * Drives the export save dialog and the project open dialog without a user and checks what they
 * hand back. A state object goes in with file types, folder and proposed name, and comes back with
 * the chosen path and type. Since the run functions return only when the dialog closes, a whenOpen
 * callback is set up before each of them; it reads or edits the open dialog and then has to accept
 * or reject it.
 */
#include "ui/dialogs/output/ExportSaveDialog.h"

#include "tests/ui/dialogs/output/WhenOpen.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Finds the name field by the object name that Qt's own widget dialog gives it. A native system
// dialog has no such child, and findChild would then return null.
QString proposedName(QFileDialog& dialog)
{
    return dialog.findChild<QLineEdit*>("fileNameEdit")->text();
}

TEST(ExportSaveDialog, DefaultExtensions)
{
    ExportSaveDialogState state;
    state.filterText = "Multiple TIFFs (*.tif;*.tiff)|*.tif;*.tiff|Alle|*";
    // Types count from 1 through the name and pattern pairs: 1 takes the first ending of
    // *.tif;*.tiff, 2 is the bare * with no ending to offer, and 0 and 3 lie outside the list.
    struct Case
    {
        unsigned type;
        const char* extension;
    } cases[] = {{0, ""}, {1, "tif"}, {2, ""}, {3, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(state.defaultExtensionForType(c.type), c.extension) << c.type;
}

TEST(ExportSaveDialog, ProposesTheNamePartInTheStateFolder)
{
    QTemporaryDir dir;
    ExportSaveDialogState state;
    state.title = "Bilder in Ebenen speichern...";
    state.filterText = "Adobe Photoshop (*.psd)|*.psd";
    state.folder = dir.path();
    // The folder in this path has to be dropped: only pano.psd is proposed, and the result is
    // joined to state.folder.
    state.path = "C:\\x\\pano.psd";
    state.typeIndex = 1;
    QString proposed;
    // Starts as true so that the false expected below can only come from the callback.
    bool optionsShown = true;
    whenOpen<QFileDialog>([&](QFileDialog& dialog) {
        proposed = proposedName(dialog);
        optionsShown = dialog.findChild<QPushButton*>("optionsButton")->isVisible();
        // QFileDialog makes accept protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(runExportSaveDialog(nullptr, state));
    EXPECT_EQ(proposed, "pano.psd");
    EXPECT_FALSE(optionsShown) << "no format with options";
    EXPECT_EQ(state.path, dir.filePath("pano.psd"));
    EXPECT_EQ(state.typeIndex, 1u);

    // Cancel keeps the proposal.
    state.path = "next.psd";
    whenOpen<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(runExportSaveDialog(nullptr, state));
    EXPECT_EQ(state.path, "next.psd");
    EXPECT_EQ(openDialogCount, 0);
}

// A name typed with another type's ending shows that type in the type box, and the name stays as
// typed (the box's own change of type would give it the type's first ending).
TEST(ExportSaveDialog, ATypedEndingChoosesItsType)
{
    QTemporaryDir dir;
    ExportSaveDialogState state;
    state.filterText = "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|TIFF (*.tiff;*.tif)|*.tiff;*.tif";
    state.folder = dir.path();
    state.path = "pano.jpg";
    state.typeIndex = 1;
    QString shownType, name;
    whenOpen<QFileDialog>([&](QFileDialog& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        edit->clear();
        // Typed key by key because QLineEdit reports textEdited only for user input, not for
        // setText.
        QTest::keyClicks(edit, "pano.tif");
        shownType = dialog.selectedNameFilter();
        name = edit->text();
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(runExportSaveDialog(nullptr, state));
    EXPECT_TRUE(shownType.startsWith("TIFF")) << shownType.toStdString();
    // The TIFF type lists *.tiff first, so a name rewritten by the type box would read pano.tiff
    // here.
    EXPECT_EQ(name, "pano.tif");
    EXPECT_EQ(state.typeIndex, 2u);
    EXPECT_EQ(state.path, dir.filePath("pano.tif"));
}

TEST(ExportSaveDialog, ProjectOpenDialog)
{
    QTemporaryDir dir;
    // The file has to exist before the dialog runs, because an open dialog accepts only existing
    // files.
    QFile project(dir.filePath("tour.qzp"));
    ASSERT_TRUE(project.open(QIODevice::WriteOnly));
    project.close();
    OpenDialogState state = projectOpenDialogState();
    EXPECT_EQ(state.nameFilters(),
              (QStringList{"Panorama Projekt (*.qzp *.pto)", "Hugin-Projekt (*.pto)",
                           "Rundgang anderer Betrachter (*.json *.js *.xml)", "Rundgang des Programms (*.html)",
                           "Alle Dateien (*.*)"}));
    state.folder = dir.path();
    // Preset to a non-empty text, so that an empty result proves the callback read an empty name
    // field.
    QString proposed = "x";
    whenOpen<QFileDialog>([&](QFileDialog& dialog) {
        proposed = proposedName(dialog);
        dialog.selectFile("tour.qzp");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(runProjectOpenDialog(nullptr, state));
    EXPECT_TRUE(proposed.isEmpty());
    EXPECT_EQ(state.chosenFile, dir.filePath("tour.qzp"));

    whenOpen<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(runProjectOpenDialog(nullptr, state));
}

} // namespace
