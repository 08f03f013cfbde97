/*
 * Runs one main window through two checks of the temporary folder. The first, with the usual
 * folder, has to pass silently; the second follows a failed setup and has to show one critical
 * box. That failure outlives the changed environment, so the second check still reports the folder
 * that failed.
 */
#include "ui/QuillmereQT.h"

#include "engine/host/Folders.h"
#include "platform/paths.h"
#include "tests/EnvironmentOverride.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(CheckTempFolderAccess, ReportsAnUnusableFolderAndOffersThePreferences)
{
    QuillmereQT window;
    window.show();

    {
        ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
        window.checkTempFolderAccess(true);
        EXPECT_TRUE(window.tempFolderCheckDone);
        EXPECT_EQ(none.count, 0); // the usual folder works
    }

    // A temporary folder that cannot exist: below a file.
    ScratchFolder dir;
    // TMPDIR will name this plain file, so no directory can be made below it, whatever rights the
    // user running the test has.
    writeBytes(dir.file("a-file"), "x");
    {
        EnvironmentOverride env;
        env.set("TMPDIR", dir.file("a-file"));
        EXPECT_FALSE(norv::setupTempFolder(true, u"", nullptr));
    }
    QSignalSpy offered(&window, &QuillmereQT::temporaryFolderPreferencesRequested);
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::Ok);
    window.checkTempFolderAccess(true);
    norv::setupTempFolder(true, u"", nullptr);

    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.icon, QMessageBox::Critical);
    EXPECT_EQ(answer.title, QString("Fehler!"));
    EXPECT_EQ(answer.parent, &window);
    // For user id 1000 the expected path ends in "a-file/pano_temp-1000/".
    const QString folder = QString::fromStdString(dir.file("a-file/")) + "pano_temp-" + QString::number(::getuid()) + "/";
    EXPECT_EQ(answer.text, "Lesen/Schreiben in den temporären Ordner\n " + folder +
                               " nicht möglich!\n Bitte prüfen oder anderen Ordner auswählen!");
    EXPECT_EQ(offered.count(), 0); // queued: once the event loop runs
    EXPECT_TRUE(offered.wait(1000));
}

} // namespace
