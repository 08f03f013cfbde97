/*
 * Drives the lens database dialog through its widgets and compares the outcome with the file on
 * disk, the visible list and chosen(). A Fixture writes the starting file into its own temporary
 * folder before the dialog is built on that path, and onDisk() reads the file afresh at each call.
 * Where a click is expected to raise a question, a ModalAnswer is set up before it.
 */
#include "ui/dialogs/settings/LensDatabaseDialog.h"

#include "tests/ui/ModalAnswer.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an empty
// string, just as an empty file does.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

LensRecord lens(const char16_t* name, double focal)
{
    LensRecord r;
    r.name = name;
    r.focal = focal;
    r.a = 0.0125;
    r.v1 = -0.5;
    return r;
}

struct Fixture
{
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order of declaration, and this path is
    // built from the folder.
    std::string path = dir.filePath(QStringLiteral("lensdb.dat")).toStdString();
    Fixture(std::vector<LensRecord> start) { LensDatabase::write(path, start); }
    std::vector<LensRecord> onDisk() const
    {
        std::vector<LensRecord> r;
        LensDatabase::read(path, r);
        return r;
    }
};

std::vector<std::u16string> names(const std::vector<LensRecord>& records)
{
    std::vector<std::u16string> n;
    for (const LensRecord& r : records) n.push_back(r.name);
    return n;
}

// setText() does not emit textEdited, so the slot a keystroke would reach is called by hand. It
// has to run before click(), which does nothing on a disabled button, and the save button is
// disabled after opening.
void saveAs(LensDatabaseDialog& d, const QString& name)
{
    d.settingName->setText(name);
    d.on_settingName_textEdited(name);
    d.saveButton->click();
}

} // namespace

TEST(LensDatabaseDialog, SavingAddsSortedAndAsksBeforeOverwriting)
{
    Fixture f({lens(u"Zeiss", 21), lens(u"\u00D6ko", 10)}); // a hand-edited order is shown as it is
    LensDatabaseDialog d(lens(u"ignored", 35), f.path);
    d.open();
    EXPECT_EQ(d.settingsList->count(), 2);
    EXPECT_EQ(d.settingsList->item(0)->text(), QStringLiteral("Zeiss"));
    EXPECT_FALSE(d.saveButton->isEnabled());
    // The name of the record passed in is not taken over, so the label shows its text for an
    // unnamed one, with the angle brackets escaped.
    EXPECT_TRUE(d.parametersLabel->text().contains(QStringLiteral("&lt;unbenannt&gt;")));

    saveAs(d, QStringLiteral("a"));
    // The new entry goes in front of Zeiss and the selection follows it to row 0. Its focal length
    // of 35 comes from the record given to the constructor.
    EXPECT_EQ(names(f.onDisk()), (std::vector<std::u16string>{u"a", u"Zeiss", u"\u00D6ko"}));
    EXPECT_EQ(d.selectedIndex, 0);
    EXPECT_EQ(f.onDisk()[0].focal, 35.0);
    EXPECT_TRUE(d.parametersLabel->text().contains(QStringLiteral("35.000")));

    saveAs(d, QStringLiteral("zeiss")); // the duplicate test is case-sensitive
    EXPECT_EQ(f.onDisk().size(), 4u);

    const std::string before = fileBytes(f.path);
    {
        ModalAnswer no = ModalAnswer::clicking(QMessageBox::No);
        // The stored Zeiss has a focal length of 21, so a 99 in the file can only come from
        // overwriting it.
        d.currentRecord.focal = 99;
        saveAs(d, QStringLiteral("Zeiss"));
        EXPECT_EQ(no.title, QStringLiteral("Eintrag vorhanden"));
    }
    EXPECT_EQ(fileBytes(f.path), before);
    {
        ModalAnswer yes = ModalAnswer::clicking(QMessageBox::Yes);
        saveAs(d, QStringLiteral("Zeiss"));
    }
    const auto after = f.onDisk();
    EXPECT_EQ(after.size(), 4u);
    // Looked up through selectedIndex because zeiss and Zeiss rank equal in nameLess(), so the
    // name order alone does not tell which of them comes first.
    EXPECT_EQ(after[std::size_t(d.selectedIndex)].name, u"Zeiss");
    EXPECT_EQ(after[std::size_t(d.selectedIndex)].focal, 99.0);
}

TEST(LensDatabaseDialog, DeletingTheOnlyEntryWritesAnEmptyFile)
{
    Fixture f({lens(u"only", 21)});
    LensDatabaseDialog d(lens(u"", 35), f.path);
    d.open();
    d.settingsList->setCurrentRow(0);
    d.settingsList->setFocus(); // as a click into the list would, so focus does not return to the name field
    EXPECT_TRUE(d.deleteButton->isEnabled());
    {
        ModalAnswer no = ModalAnswer::clicking(QMessageBox::No);
        d.deleteButton->click();
    }
    EXPECT_EQ(f.onDisk().size(), 1u);
    {
        ModalAnswer yes = ModalAnswer::clicking(QMessageBox::Yes);
        d.deleteButton->click();
        EXPECT_EQ(yes.text, QStringLiteral("Möchten Sie diesen Eintrag wirklich löschen?"));
    }
    EXPECT_EQ(fileBytes(f.path), "");
    EXPECT_EQ(d.selectedIndex, -1);
    EXPECT_EQ(d.settingsList->count(), 0);
}

TEST(LensDatabaseDialog, LoadHandsOverTheChosenEntryAndCloseNothing)
{
    // Placed in row 1, so that handing over the first entry regardless of the selection would fail
    // the comparison.
    LensRecord kept = lens(u"kept", 17);
    kept.reserved1 = 5;
    kept.reserved2 = -9;
    Fixture f({lens(u"first", 10), kept});
    {
        LensDatabaseDialog d(lens(u"", 35), f.path);
        d.open();
        d.settingsList->setCurrentRow(1);
        d.loadButton->click();
        // ASSERT leaves the test here on null, before the next line dereferences the pointer.
        ASSERT_NE(d.chosen(), nullptr);
        EXPECT_EQ(*d.chosen(), kept);
    }
    {
        LensDatabaseDialog d(lens(u"", 35), f.path);
        d.open();
        d.settingsList->setCurrentRow(1);
        d.closeButton->click();
        // The selected row alone is no choice: closing yields null although row 1 is current.
        EXPECT_EQ(d.chosen(), nullptr);
    }
    {
        LensDatabaseDialog d(lens(u"", 35), f.path);
        d.open();
        d.on_settingsList_itemDoubleClicked(d.settingsList->item(0));
        ASSERT_NE(d.chosen(), nullptr);
        EXPECT_EQ(d.chosen()->name, u"first");
    }
}

TEST(LensDatabaseDialog, AFailedSaveIsReportedAndTheListKept)
{
    QTemporaryDir dir;
    // The folder "missing" is never created, so the file cannot be opened for writing. The new
    // entry must then show up neither in records nor in the list.
    const std::string path = dir.filePath(QStringLiteral("missing/lensdb.dat")).toStdString();
    LensDatabaseDialog d(lens(u"", 35), path);
    d.open();
    ModalAnswer ok = ModalAnswer::clicking(QMessageBox::Ok);
    saveAs(d, QStringLiteral("new"));
    EXPECT_EQ(ok.count, 1);
    EXPECT_EQ(ok.icon, QMessageBox::Critical);
    EXPECT_TRUE(d.records.empty());
    EXPECT_EQ(d.settingsList->count(), 0);
}
