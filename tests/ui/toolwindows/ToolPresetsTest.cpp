/*
 * Checks how tool presets are stored as INI files and how they are chosen, saved and deleted
 * through the tool windows. The fixture redirects the global user data folder into a temporary
 * folder, so the path helpers, the save steps and the list dialog work on real files there. The
 * last test joins these parts: a small panel saves its number through the Save button, and the
 * Load button brings it back through the modal list. A message box blocks the code that opens it,
 * so its answer is set up before the call.
 */
#include "engine/host/Folders.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/toolwindows/ToolPresetPanel.h"
#include "ui/toolwindows/ToolSettingsDialog.h"
#include "ui/toolwindows/ToolboxBase.h"
#include "ui/toolwindows/ToolboxDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Points the per-user data folder at a fresh temporary folder for one test.
class PresetFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        saved_ = norv::userDataFolder;
        // The path ends in a slash because the preset folder's name follows it directly: "/data/"
        // and "focalSettings/" give "/data/focalSettings/".
        norv::userDataFolder = (temp_.path() + QStringLiteral("/data/")).toStdU16String();
    }
    // The folder is a process-wide global; left as it is, it would point later tests at a deleted
    // temporary folder.
    void TearDown() override { norv::userDataFolder = saved_; }

    static void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir temp_;
    std::u16string saved_;
};

TEST_F(PresetFolderTest, SeparatorsInANameNeverLeaveThePresetFolder)
{
    const QString folder = presetFolderPath(QStringLiteral("focalSettings"));
    EXPECT_EQ(folder, temp_.path() + QStringLiteral("/data/focalSettings/"));
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = {{"Tele 200", "Tele 200.ini"},
                 {"a/b\\c", "a_b_c.ini"},
                 {"../../etc/x", ".._.._etc_x.ini"},
                 {"..\\up", ".._up.ini"},
                 {"/", "_.ini"}};
    // Dots stay and separators turn into underscores: "../../etc/x" has three slashes and becomes
    // ".._.._etc_x", which is one plain file name.
    for (const auto& c : cases)
    {
        const QString path = presetFilePath(QStringLiteral("focalSettings"), QString::fromUtf8(c.name));
        EXPECT_EQ(path, folder + QString::fromUtf8(c.file)) << c.name;
        // absolutePath() returns the folder without a final slash, so one is added before
        // comparing.
        EXPECT_EQ(QFileInfo(path).absolutePath() + '/', folder) << c.name;
    }
    // With no data folder there is no preset path either, and the result is empty rather than a
    // relative path.
    norv::userDataFolder.clear();
    EXPECT_TRUE(presetFilePath(QStringLiteral("focalSettings"), QStringLiteral("x")).isEmpty());
}

TEST_F(PresetFolderTest, SavingAsksBeforeOverwritingAndReportsAFailedWrite)
{
    const QString folder = QStringLiteral("ppSettings");
    QStringList written;
    // The name is recorded before anything can fail, so the list counts calls of the writer, not
    // successful writes. Making the folder is the writer's job.
    const auto write = [&](const QString& name) {
        written << name;
        if (!makePresetFolder(folder))
            return false;
        QFile file(presetFilePath(folder, name));
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    // A new name is written at once, its separators replaced.
    EXPECT_TRUE(presetSaveSteps(nullptr, folder, QStringLiteral("a/b\\c"), write));
    EXPECT_EQ(written, QStringList{"a_b_c"});
    EXPECT_TRUE(QFileInfo::exists(presetFolderPath(folder) + "a_b_c.ini"));

    // The same name again: No leaves it alone, Yes writes it.
    {
        auto answer = ModalAnswer::clicking(QMessageBox::No);
        // This name differs from the first one typed but maps to the same a_b_c.ini, so the
        // question depends on the stored file and not on the typed text.
        EXPECT_FALSE(presetSaveSteps(nullptr, folder, QStringLiteral("a_b/c"), write));
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.title, "Hinweis");
        EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
        EXPECT_EQ(written.size(), 1);
    }
    {
        auto answer = ModalAnswer::clicking(QMessageBox::Yes);
        EXPECT_TRUE(presetSaveSteps(nullptr, folder, QStringLiteral("a_b_c"), write));
        EXPECT_EQ(written.size(), 2);
    }
    // A write that fails is reported.
    {
        auto answer = ModalAnswer::clicking(QMessageBox::Ok);
        // No new.ini exists, so no overwrite question is due and the box seen here is the failure
        // message.
        EXPECT_FALSE(presetSaveSteps(nullptr, folder, QStringLiteral("new"), [](const QString&) { return false; }));
        EXPECT_EQ(answer.title, "Fehler");
        EXPECT_EQ(answer.icon, QMessageBox::Critical);
    }
    // An empty name does nothing.
    EXPECT_FALSE(presetSaveSteps(nullptr, folder, QString(), write));
    EXPECT_EQ(written.size(), 2);
}

TEST_F(PresetFolderTest, TheListShowsIniFilesAndDeletesAfterAQuestion)
{
    const QString folder = QStringLiteral("hdrSettings");
    ToolSettingsDialog empty(nullptr, folder);
    empty.fillList(); // a missing folder gives an empty list
    EXPECT_EQ(empty.settings->count(), 0);

    ASSERT_TRUE(makePresetFolder(folder));
    const QString path = presetFolderPath(folder);
    // The suffix counts in either case, so A.INI is listed. The file named just ".ini" has an
    // empty base name and appears as an empty entry.
    for (const char* name : {"b.ini", "A.INI", "c.txt", ".ini"})
        touch(path + name);
    // A folder with the right suffix must stay out of the list.
    ASSERT_TRUE(QDir(path).mkdir("dir.ini"));

    ToolSettingsDialog dialog(nullptr, folder);
    dialog.fillList();
    QStringList names;
    for (int i = 0; i < dialog.settings->count(); ++i)
        names << dialog.settings->item(i)->text();
    EXPECT_EQ(names, (QStringList{"", "A", "b"}));
    QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog.deleteButton->isEnabled());
    // Row 2 is "b". Filling the list selects nothing, which is why both buttons were disabled
    // until now.
    dialog.settings->setCurrentRow(2);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(dialog.deleteButton->isEnabled());

    {
        auto answer = ModalAnswer::clicking(QMessageBox::No);
        dialog.deleteButton->click();
        EXPECT_EQ(answer.text, QString::fromUtf8("Möchten Sie \"b\" wirklich löschen?"));
        EXPECT_TRUE(QFileInfo::exists(path + "b.ini"));
    }
    {
        auto answer = ModalAnswer::clicking(QMessageBox::Yes);
        dialog.deleteButton->click();
        EXPECT_FALSE(QFileInfo::exists(path + "b.ini"));
        // The list is down from three entries to two, and with the selected row gone there is
        // nothing left to delete.
        EXPECT_EQ(dialog.settings->count(), 2);
        EXPECT_FALSE(dialog.deleteButton->isEnabled());
    }
}

// A panel with one number as its preset, written to and read from its INI file.
class NumberPresetPanel : public ToolboxBase, public ToolPresetPanel
{
public:
    // Both bases are constructed before content_, so the initializer may already call the
    // inherited createContentWidget().
    explicit NumberPresetPanel(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget()) {}
    QWidget* widget() override { return content_; }
    QString presetFolder() const override { return QStringLiteral("focalSettings"); }
    bool loadPreset(const QString& name) override
    {
        QFile file(presetFilePath(presetFolder(), name));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // toInt() gives 0 for text that is no number; a file that can't be opened returns earlier
        // and leaves value alone.
        value = file.readAll().toInt();
        return true;
    }
    void savePreset() override
    {
        // nameToSave takes the place of a typed name. The lambda receives the name with its
        // separators already replaced.
        presetSaveSteps(content_, presetFolder(), nameToSave, [this](const QString& name) {
            if (!makePresetFolder(presetFolder()))
                return false;
            QFile file(presetFilePath(presetFolder(), name));
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(value)) > 0;
        });
    }
    int value = 0;
    QString nameToSave;

private:
    QWidget* content_;
};

TEST_F(PresetFolderTest, PresetsRoundTripThroughTheToolWindowsLoadAndSaveButtons)
{
    ToolboxDialog dialog(nullptr);
    // The dialog has to cope without a document window here, since presets need none.
    dialog.activeWindow = [] { return nullptr; };
    auto* panel = new NumberPresetPanel(&dialog);
    dialog.focal = panel;
    dialog.setActivePanel(panel);
    dialog.updateButtonLayout();
    EXPECT_FALSE(dialog.LoadButton->isHidden());
    EXPECT_FALSE(dialog.SaveButton->isHidden());

    panel->value = 42;
    panel->nameToSave = QStringLiteral("wide/angle\\24");
    dialog.SaveButton->click();
    // A different number makes sure that the 42 expected below can come from the file alone.
    panel->value = 7;

    // Choose the only preset in the list as a user would (a double click accepts at once).
    QString listed;
    // The timer is queued first because the click on Load blocks in the list's own event loop,
    // which then runs this lambda.
    QTimer::singleShot(0, [&] {
        auto* list = qobject_cast<ToolSettingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->settings->count(), 1);
        listed = list->settings->item(0)->text();
        list->settings->setCurrentRow(0);
        list->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    dialog.LoadButton->click();
    EXPECT_EQ(listed, "wide_angle_24");
    EXPECT_EQ(panel->value, 42);
}

} // namespace
