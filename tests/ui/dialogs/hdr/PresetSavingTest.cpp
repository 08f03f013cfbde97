/*
 * Tests the dialogue around saving a preset: ask for a name, ask again if that file exists, then
 * call the writer. These dialogs are modal and block the call under test, so helpers set up
 * beforehand answer them from inside its event loop. The writer is a lambda that records its
 * arguments and returns a chosen result, which lets a failed write be played through without
 * touching the disk.
 */
#include "ui/dialogs/hdr/PresetSaving.h"

#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/dialogs/hdr/SavePostProcessingDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

// Answers the next preset-name dialog: types `name` and clicks OK, or cancels when empty.
class NameAnswer
{
public:
    // Must be created before the call that opens the dialog and must outlive it, because the timer
    // callback uses this object.
    explicit NameAnswer(QString name) : name_(std::move(name))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<SavePostProcessingDialog*>(QApplication::activeModalWidget());
            // No name dialog is up yet, so the timer keeps running and looks again at the next
            // tick.
            if (!dialog)
                return;
            timer_.stop();
            // Noted before either button is clicked, so a cancelled dialog reports its mask too.
            // It stays -1 if no dialog ever came up.
            offered = dialog->offeredMask();
            if (name_.isEmpty()) {
                dialog->buttonBox->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            dialog->nameEdit->setText(name_);
            dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        timer_.start(1);
    }
    int offered = -1;

private:
    QString name_;
    QTimer timer_;
};

TEST(PresetSaving, NameOverwriteQuestionAndFailure)
{
    struct Case
    {
        const char* name;
        QString typed;
        bool exists;
        std::optional<QMessageBox::StandardButton> overwrite; // the answer, when asked
        bool writeWorks;
        bool result;
        int writes;
        QString boxTitle;
    };
    // The boxTitle column also says whether a message box is expected at all: an empty title means
    // none.
    const Case cases[] = {
        {"new name, cleaned", "x/y\\z", false, std::nullopt, true, true, 1, ""},
        {"cancelled", "", false, std::nullopt, true, false, 0, ""},
        {"existing, No keeps the file", "old", true, QMessageBox::No, true, false, 0, "Hinweis"},
        {"existing, Yes overwrites", "old", true, QMessageBox::Yes, true, true, 1, "Hinweis"},
        {"the write fails", "x/y\\z", false, std::nullopt, false, false, 1, "Fehler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder home;
        if (c.exists)
            std::ofstream(home.path + "old.ini") << "[PP]\n";
        QWidget parent;
        NameAnswer name(c.typed);
        // Armed in every case, even where no box is expected, so that an unexpected one is counted
        // and closed instead of blocking the test.
        ModalAnswer box = c.overwrite ? ModalAnswer::clicking(*c.overwrite) : ModalAnswer::clicking(QMessageBox::Ok);
        int writes = 0;
        std::u16string written;
        int categories = 0;
        const bool result = savePresetWithQuestions(&parent, home.path, 30, [&](const std::u16string& n, int mask) {
            ++writes;
            written = n;
            categories = mask;
            return c.writeWorks;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(name.offered, 30);
        EXPECT_EQ(writes, c.writes);
        if (writes) {
            // The writer receives the cleaned name and not the typed one: x/y\z arrives as x_y_z.
            EXPECT_EQ(QString::fromStdU16String(written), QString(c.typed).replace('/', '_').replace('\\', '_'));
            EXPECT_EQ(categories, 30);
        }
        EXPECT_EQ(box.count, c.boxTitle.isEmpty() ? 0 : 1);
        EXPECT_EQ(box.title, c.boxTitle);
        if (box.count) {
            // The box has to belong to the window that was passed in.
            EXPECT_EQ(box.parent, &parent);
        }
    }
}

} // namespace
