/*
 * Drives the export dialog through its real widgets and checks what it shows, asks and stores,
 * then runs the same dialog through exportApplet. The direct tests set up a Fixture, build a
 * MainDlg on its state, click or type, and compare chosenPath, the state and the recorded
 * messages. The last two use EntryHarness, where a runModal hook plays the user: the dialog
 * command leaves the accepted path in the record's buffers, and the export command that follows
 * works from the same record and state. Changes to record or state that the dialog should show
 * must be made before it is built.
 */
#include "plugins/tourgen/AppletExport.h"
#include "plugins/tourgen/TourgenIni.h"
#include "plugins/tourgen/ui/MainDlg.h"
#include "tests/plugins/tourgen/ui/DialogFixture.h"
#include "tests/ui/ModalAnswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using namespace dialogtest;
using namespace tourgen;

// Null if the dialog has no such button, so a test that clicks the result relies on the button
// being there.
QPushButton* button(MainDlg& d, QDialogButtonBox::StandardButton which)
{
    return d.buttonBox->button(which);
}

// The ending is compared with its dot and its case: "pano.HTML" and "html" both get ".html"
// appended, while ".html" already ends in it and stays. The suggestion is only shown; chosenPath
// remains empty until Save is accepted.
TEST(ExportDialog, SuggestedPathEndsInHtml)
{
    struct Case
    {
        const char* suggested;
        const char* shown;
    } cases[] = {{"/web/pano", "/web/pano.html"}, {"pano.html", "pano.html"}, {"pano.HTML", "pano.HTML.html"},
                 {"html", "html.html"},           {".html", ".html"},         {"", ".html"}};
    for (const Case& c : cases) {
        Fixture f;
        MainDlg d(nullptr, c.suggested, &f.state);
        EXPECT_EQ(d.filenameEdit->text(), c.shown) << c.suggested;
        EXPECT_TRUE(d.chosenPath.isEmpty());
    }
}

// Records every text the dialog asks to translate, with its context.
class RecordingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // The null string returned below counts as no translation, so Qt falls back to the source
        // text and the dialog keeps its German wording while its requests are recorded.
        seen.insert({context, QString::fromUtf8(source)});
        return {};
    }
    // A QTranslator with no catalogue loaded reports itself empty; answering false makes Qt treat
    // this one as a real translation.
    bool isEmpty() const override { return false; }
    // Mutable because translate() is const in Qt's interface. A set, so a text asked for
    // repeatedly is kept once per context.
    mutable std::set<std::pair<std::string, QString>> seen;
};

// Globals, because Qt's message handler is a plain function pointer. A null warnings list means
// nothing is being collected.
QtMessageHandler previousHandler = nullptr;
QStringList* warnings = nullptr;
// Keeps warnings and anything graver, leaves out debug and info messages, and passes every message
// on so that the log stays complete.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (warnings && type != QtDebugMsg && type != QtInfoMsg) warnings->append(text);
    previousHandler(type, context, text);
}

// Form texts translate in the form's context, the code's own texts in "QObject", and the slider
// label's plain text in "InteractiveSettingsWidget"; building the dialog warns about nothing (a
// slot whose name matches no signal would).
TEST(ExportDialog, TextsUseTheirTranslationContexts)
{
    Fixture f;
    // Installed before the dialog is built, since the constructor already asks for most of the
    // texts checked here.
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QStringList collected;
    warnings = &collected;
    previousHandler = qInstallMessageHandler(collectWarnings);
    {
        MainDlg d(nullptr, "/a/b", &f.state);
        // Switching to the flat zoom image brings out the texts that only this type uses, such as
        // "Horizontal scrollen (%/sek):". The dialog then dies at the end of the block, while
        // handler and translator are still installed, so warnings from its destruction are
        // collected too.
        d.typeBox->setCurrentIndex(1);
    }
    qInstallMessageHandler(previousHandler);
    warnings = nullptr;
    QCoreApplication::removeTranslator(&translator);
    EXPECT_TRUE(collected.isEmpty()) << collected.join("\n").toStdString();
    // Each pair must have been requested exactly so. "Anzeige-Dauer:" appears twice on purpose:
    // inside link markup in the form's context, and plain in the context of the class.
    const std::pair<std::string, const char*> expected[] = {
        {"MainDlg", "Dateiname:"},
        {"MainDlg", "Interaktives HTML5-Panorama/Zoom-Bild speichern..."},
        {"QObject", "Interaktives 3D-Panorama"},
        {"QObject", "Flaches 2D-Zoom-Bild"},
        {"interactivesettingswidget", "Größe und Qualität"},
        {"interactivesettingswidget", "Zeige \"Karten-Typ\"-Bedienelemente"},
        {"interactivesettingswidget", "<a style=\"color: #303030;\" href=\"#vpyaw\">Anzeige-Dauer:</a>"},
        {"InteractiveSettingsWidget", "Anzeige-Dauer:"},
        {"QObject", " sek"},
        {"QObject", "nicht verfügbar bei einem 2D-Zoom-Bild"},
        {"QObject", "Horizontal scrollen (%/sek):"},
        {"QObject", "%dx%d Pixel ≈ %.2f Megapixel"},
        {"QObject", "Fügt eine Karte hinzu."},
    };
    for (const auto& [context, text] : expected)
        EXPECT_EQ(translator.seen.count({context, QString::fromUtf8(text)}), 1u) << context << ": " << text;
    // The reverse check: no text may turn up in an unexpected context. A context such as
    // "QDialogButtonBox" starts with Q and is skipped; "QObject" also starts with Q but carries
    // the dialog's own texts, so it is let back in.
    for (const auto& [context, text] : translator.seen)
        if (context.rfind("Q", 0) != 0 || context == "QObject") { // the toolkit's own contexts aside
            EXPECT_TRUE(context == "MainDlg" || context == "interactivesettingswidget" ||
                        context == "QObject" ||
                        (context == "InteractiveSettingsWidget" && text == "Anzeige-Dauer:"))
                << context << ": " << text.toStdString();
        }
}

TEST(ExportDialog, FlatDocumentOffersOnlyTheZoomImage)
{
    Fixture f;
    f.record.isFlatImage = 1;
    MainDlg d(nullptr, "/a/b", &f.state);
    ASSERT_EQ(d.typeBox->count(), 1);
    EXPECT_EQ(d.typeBox->itemText(0), "Flaches 2D-Zoom-Bild");
    // The export type stays exportInteractive3D although the box offers only the flat image; here
    // the record's isFlatImage marks the document as flat.
    EXPECT_EQ(f.state.exportType, exportInteractive3D);
    for (int row : {2, 10, 13})
        EXPECT_FALSE(d.settingsWidget->catList->item(row)->flags() & Qt::ItemIsEnabled) << row;
    EXPECT_FALSE(d.settingsWidget->fovPage->isEnabled());
    EXPECT_TRUE(d.settingsWidget->previewButton->isHidden()); // no image in the record
}

TEST(ExportDialog, TypeBoxSwitchesTheThreeDimensionalPages)
{
    Fixture f;
    // Both modes start at 0 so that the move to 1 on switching to the flat type can be seen.
    f.state.settings.MouseMode = 0;
    f.state.settings.TouchMode = 0;
    MainDlg d(nullptr, "/a/b", &f.state);
    InteractiveSettingsWidget& w = *d.settingsWidget;
    // Row 10 is one of the three rows the flat type disables, so the selection has to leave it;
    // the test expects it on row 9, the enabled row just above.
    w.catList->setCurrentRow(10);
    d.typeBox->setCurrentIndex(1);
    EXPECT_EQ(f.state.exportType, exportFlatZoom);
    EXPECT_EQ(w.catList->currentRow(), 9);
    for (int row : {2, 10, 13}) EXPECT_FALSE(w.catList->item(row)->flags() & Qt::ItemIsEnabled) << row;
    EXPECT_EQ(w.catList->item(2)->toolTip(), "nicht verfügbar bei einem 2D-Zoom-Bild");
    EXPECT_TRUE(w.addGyro->isHidden());
    EXPECT_EQ(w.autoPanLabel->text(), "Horizontal scrollen (%/sek):");
    EXPECT_EQ(f.state.settings.MouseMode, 1);
    EXPECT_EQ(f.state.settings.TouchMode, 1);

    d.typeBox->setCurrentIndex(0);
    EXPECT_EQ(f.state.exportType, exportInteractive3D);
    for (int row : {2, 10, 13}) EXPECT_TRUE(w.catList->item(row)->flags() & Qt::ItemIsEnabled) << row;
    // Switching back enables the rows again but does not bring back the former mouse mode: 0
    // became 1 and stays 1.
    EXPECT_EQ(f.state.settings.MouseMode, 1);
    EXPECT_FALSE(w.addGyro->isHidden());
}

TEST(ExportDialog, SaveAsksBeforeReplacingUnlessTheChooserDid)
{
    Fixture f;
    const std::string existing = f.dir.file("tour.html");
    writeBytes(existing, "<html></html>");
    {
        MainDlg d(nullptr, QString::fromStdString(existing), &f.state);
        d.settingsWidget->titleEdit->setText("Gespeichert");
        // After No the dialog stays usable: nothing is accepted and chosenPath is empty, so the
        // second click on the same dialog asks again and takes the Yes.
        f.answers = {QMessageBox::No};
        button(d, QDialogButtonBox::Save)->click();
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(f.messages[0].title, "Hinweis");
        EXPECT_EQ(f.messages[0].text, QString::fromStdString(existing) +
                                          QString::fromUtf8(" besteht bereits.\nMöchten Sie sie ersetzen?"));
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.chosenPath.isEmpty());
        EXPECT_EQ(f.state.settings.Title, u"Gespeichert"); // stored before the question

        f.answers = {QMessageBox::Yes};
        button(d, QDialogButtonBox::Save)->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.chosenPath.toStdString(), existing);
    }
    {
        // The fixture outlives both dialogs, so the questions of the first must be cleared for the
        // empty list at the end to prove that the second asked nothing.
        f.messages.clear();
        MainDlg d(nullptr, "/elsewhere/x", &f.state);
        // Filled before the click into the field, so that a chooser opened by that click would
        // change the text and fail the next check.
        f.nextFileName = QString::fromStdString(existing);
        // A click in the field places the caret; the chooser is the button's.
        QTest::mouseClick(d.filenameEdit, Qt::LeftButton);
        EXPECT_EQ(d.filenameEdit->text(), "/elsewhere/x.html");
        QTest::mouseClick(d.saveFileButton, Qt::LeftButton);
        EXPECT_EQ(d.filenameEdit->text().toStdString(), existing);
        EXPECT_TRUE(d.pathFromChooser);
        f.nextFileName.clear(); // a cancelled chooser keeps the path
        QTest::mouseClick(d.saveFileButton, Qt::LeftButton);
        EXPECT_EQ(d.filenameEdit->text().toStdString(), existing);
        // The file exists, yet no question comes: the path was picked in the chooser, and the
        // cancelled second visit did not undo that.
        button(d, QDialogButtonBox::Save)->click();
        EXPECT_TRUE(f.messages.empty());
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
}

// Finished by the keyboard alone: the name typed into its field (where the dialog opens with the
// focus) and Return save it, asking before a file typed over; "Speichern" has its own letter.
TEST(ExportDialog, FinishedByTheKeyboardAlone)
{
    Fixture f;
    const std::string existing = f.dir.file("alt.html");
    writeBytes(existing, "<html></html>");
    const std::string typed = f.dir.file("neu.html");
    {
        MainDlg d(nullptr, "/elsewhere/x", &f.state);
        d.show();
        d.activateWindow();
        // Qt reports a focus widget only for the active window, so the focus check and the keys
        // have to wait for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        EXPECT_EQ(QApplication::focusWidget(), d.filenameEdit);
        // Selects the suggested path, so that the typed one replaces it instead of being added to
        // it.
        QTest::keyClick(d.filenameEdit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(d.filenameEdit, QString::fromStdString(typed));
        QTest::keyClick(d.filenameEdit, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.chosenPath.toStdString(), typed);
        // neu.html was never created, so there is nothing to replace and no question to ask.
        EXPECT_TRUE(f.messages.empty());
    }
    {
        MainDlg d(nullptr, "/elsewhere/x", &f.state);
        d.show();
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        QPushButton* save = button(d, QDialogButtonBox::Save);
        // The underlined letter as a key sequence, for instance Alt+S for "&Speichern"; it is
        // empty if the text marks no letter.
        const QKeySequence mnemonic = QKeySequence::mnemonic(save->text());
        EXPECT_EQ(save->text().remove(QLatin1Char('&')), QStringLiteral("Speichern"));
        ASSERT_FALSE(mnemonic.isEmpty()) << "no underlined letter";
        // Two visible buttons with the same letter would make the shortcut ambiguous, and Qt would
        // then move the focus instead of pressing Save. Hidden buttons do not compete for it.
        for (const QAbstractButton* other : d.findChildren<QAbstractButton*>()) {
            if (other == save || !other->isVisible()) continue;
            EXPECT_NE(QKeySequence::mnemonic(other->text()), mnemonic) << other->objectName().toStdString();
        }
        // A name typed over an existing file is asked about, as one from the chooser is not.
        QTest::keyClick(d.filenameEdit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(d.filenameEdit, QString::fromStdString(existing));
        f.answers = {QMessageBox::Yes};
        QTest::keyClick(d.filenameEdit, Qt::Key_S, Qt::AltModifier);
        // A mnemonic presses its button as a click shown on the screen, a moment later.
        for (int i = 0; i < 100 && f.messages.empty(); ++i) QTest::qWait(10);
        // The message hook runs inside the click's handler, and qWait returns only after that
        // handler has finished. Once the loop has seen the message, the answer is therefore
        // already worked into the result.
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.chosenPath.toStdString(), existing);
    }
}

// The boxes of the other viewers show the formats asked for last and store the ones ticked; a
// flat zoom image, which those viewers cannot show, asks for none.
TEST(ExportDialog, OtherViewersFormatsAreAskedForAndStored)
{
    Fixture f;
    f.state.tourFormats = {"krpano"};
    {
        MainDlg d(nullptr, QString::fromStdString(f.dir.file("rundgang")), &f.state);
        EXPECT_FALSE(d.pannellumBox->isChecked());
        EXPECT_FALSE(d.marzipanoBox->isChecked());
        EXPECT_TRUE(d.krpanoBox->isChecked());
        QTest::mouseClick(d.pannellumBox, Qt::LeftButton);
        button(d, QDialogButtonBox::Save)->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // pannellum comes first although it was ticked last: the stored list does not follow the
        // order of the clicks.
        EXPECT_EQ(f.state.tourFormats, (std::vector<std::string>{"pannellum", "krpano"}));
    }
    {
        MainDlg d(nullptr, QString::fromStdString(f.dir.file("rundgang")), &f.state);
        d.typeBox->setCurrentIndex(1);
        EXPECT_FALSE(d.tourFormatsWidget->isEnabled());
        button(d, QDialogButtonBox::Save)->click();
        // Saving a flat image replaces the two formats stored by the first dialog with an empty
        // list, not merely ignoring them.
        EXPECT_TRUE(f.state.tourFormats.empty());
    }
}

// Ten characters is the shortest key that is stored. With "123456789" (nine) the entry is missing
// or empty and the read gives its default "", while "1234567890" comes back whole. A fresh fixture
// for each key keeps the first run's settings file out of the second.
TEST(ExportDialog, MapKeyOfTenCharactersIsKept)
{
    for (const char* key : {"123456789", "1234567890"}) {
        Fixture f;
        MainDlg d(nullptr, QString::fromStdString(f.dir.file("new")), &f.state);
        d.settingsWidget->gmApiKeyBox->setCurrentText(key);
        button(d, QDialogButtonBox::Save)->click();
        const std::u16string stored = readIniString(u"Maps", u"GAPIKey", u"", f.userData + u"Quillmere.INI");
        EXPECT_EQ(QString::fromStdU16String(stored), std::strlen(key) >= 10 ? key : "") << key;
    }
}

TEST(ExportDialog, ResetRestoresDefaultsButKeepsPathAndType)
{
    Fixture f;
    // Width, full window, quality and title start away from the values expected after Reset, so an
    // untouched field would show up.
    f.record.pageWidthPx = 640;
    f.record.pageFullWindow = 0;
    f.record.jpegQuality = 90;
    f.state.settings.Title = u"alt";
    MainDlg d(nullptr, "/a/tour.html", &f.state);
    d.typeBox->setCurrentIndex(1);
    button(d, QDialogButtonBox::Reset)->click();
    InteractiveSettingsWidget& w = *d.settingsWidget;
    EXPECT_EQ(w.pageWidthEdit->value(), 1024);
    EXPECT_EQ(w.pageHeightEdit->value(), 540);
    EXPECT_TRUE(w.pageSizeBox->isChecked());
    EXPECT_EQ(w.jpgQualityBox->currentIndex(), 1);
    EXPECT_EQ(w.titleEdit->text(), "");
    // Reset reaches past the widgets into the record, where the quality goes from 90 back to 80.
    EXPECT_EQ(f.record.jpegQuality, 80);
    EXPECT_EQ(d.filenameEdit->text(), "/a/tour.html");
    EXPECT_EQ(d.typeBox->currentIndex(), 1);
    EXPECT_EQ(f.state.exportType, exportFlatZoom);
}

// The program's side, as the export command drives tourgen: a record with its buffers and a
// program folder holding the viewer, and a tile writer that writes nothing.
int tileOutputWidth = 0;
// Stands in for the program's tile writer behind the record's function pointer. It notes the
// requested width, gives the node a minimal image entry and returns 1, with which the export runs
// through to appletExportDone.
int fakeWriteTiles(void*, int, const char16_t*, const char16_t*, const char16_t*, const char16_t*, QJsonObject* node,
                   int outputWidth, int, int, int, int, double, double, double, int, void*, void*, int, int*,
                   int*)
{
    tileOutputWidth = outputWidth;
    node->insert("image", QJsonObject{{"projection", "spherical"}});
    return 1;
}

// The record points into programFolder and window, so both are members and live as long as the
// record's users. dialogs is counted by the runModal hook of each test, not here.
struct EntryHarness : Fixture
{
    std::u16string programFolder;
    QWidget window;
    int dialogs = 0;

    // Fixture's constructor has already filled the record; this one only adds or replaces what
    // exportApplet needs, including the folder the page is written to.
    EntryHarness()
    {
        programFolder = platform::fromUtf8(dir.file("program/"));
        std::filesystem::create_directories(dir.file("program/QuillmereViewer"));
        writeBytes(dir.file("program/QuillmereViewer/quilloViewer.js"), "var quilloViewer = {};\n");
        std::filesystem::create_directories(dir.file("out"));
        record.programFolder = programFolder.c_str();
        record.writeTiles = fakeWriteTiles;
        record.parentWidget = &window;
        record.hotspotList = nullptr; // the fixture's stand-in list is only good for counting
    }
    // Drops the status that exportApplet puts into io. Tests that check the status call
    // exportApplet themselves.
    void command(int c)
    {
        void* io = nullptr;
        exportApplet(state, c, &record, &io);
    }
};

// Decoding through QString drops a leading byte order mark, so a comparison at position 0 meets
// the text itself.
std::string fileText(const std::string& path)
{
    return QString::fromUtf8(QByteArray::fromStdString(readBytes(path))).toStdString();
}

// Title, toolbar design and auto-play set in the dialog reach the written tour.
TEST(ExportDialog, ExportThroughTheDialogCarriesItsSettings)
{
    EntryHarness h;
    h.setOutput(h.dir.file("out/tour"));
    // Takes the place of the blocking modal loop: open() shows the dialog and returns at once, so
    // the lines after it can act as the user and hand back the result. The cast holds because only
    // the export dialog is run through this hook here.
    dialogHooks().runModal = [&h](QDialog& dialog) {
        ++h.dialogs;
        auto& d = static_cast<MainDlg&>(dialog);
        dialog.open();
        InteractiveSettingsWidget& w = *d.settingsWidget;
        // The category row is chosen before the controls of its page are used, as a user would
        // have to do.
        w.catList->setCurrentRow(0);
        QTest::keyClicks(w.titleEdit, "Blick ");
        w.titleEdit->insert(QString::fromUtf8("über den See")); // QTest types ASCII only
        w.catList->setCurrentRow(3);
        w.designBox->setCurrentIndex(4);
        w.positionBox->setCurrentIndex(1);
        w.catList->setCurrentRow(6);
        w.autoPlayBox->setChecked(true);
        w.restartEditD->setValue(9);
        w.autoPanEdit->setValue(15);
        w.catList->setCurrentRow(2);
        w.hfov->setValue(70);
        w.pan->setValue(100);
        w.catList->setCurrentRow(1);
        w.pageSizeBox->setChecked(false);
        w.pageWidthEdit->setValue(800);
        w.pageHeightEdit->setValue(600);
        w.scaleBox->setCurrentIndex(10); // 50 %
        d.buttonBox->button(QDialogButtonBox::Save)->click();
        return dialog.result();
    };
    h.command(appletCommandDialog);
    EXPECT_EQ(h.dialogs, 1);
    // The accepted path comes back in result with ".html" added, and the output buffer is emptied.
    // The export command below still writes to that path.
    EXPECT_EQ(platform::toUtf8(h.result), h.dir.file("out/tour.html"));
    EXPECT_EQ(h.output[0], 0);
    // The question whether to open the written page is answered No.
    ModalAnswer openPage = ModalAnswer::clicking(QMessageBox::No);
    void* io = nullptr;
    exportApplet(h.state, appletCommandExport, &h.record, &io);
    // The status travels as an integer inside the pointer, so it is cast back and never
    // dereferenced.
    ASSERT_EQ(reinterpret_cast<std::int64_t>(io), appletExportDone);
    EXPECT_EQ(openPage.count, 1);

    const std::string params = fileText(h.dir.file("out/tour.js"));
    const std::string skin = fileText(h.dir.file("out/tour_controls.js"));
    const std::string page = fileText(h.dir.file("out/tour.html"));
    // tour.js is an assignment in front of a JSON object. Only the prefix is cut off, so the rest
    // must be pure JSON: even a trailing semicolon would fail the parse and leave viewer empty.
    const std::string prefix = "QuillmereViewerParams = ";
    ASSERT_EQ(params.rfind(prefix, 0), 0u);
    const QJsonObject viewer =
        QJsonDocument::fromJson(QByteArray::fromStdString(params.substr(prefix.size())))
            .object()["quillmereViewer"]
            .toObject();
    const QJsonObject node = viewer["node"].toObject();
    EXPECT_EQ(node["textbox"].toArray()[0].toObject()["text"].toString(),
              QString::fromUtf8("Blick über den See"));
    const QJsonObject autoplay = node["autoplay"].toObject();
    EXPECT_EQ(autoplay["status"].toString(), "on");
    EXPECT_EQ(autoplay["restart"].toDouble(), 9);
    EXPECT_DOUBLE_EQ(autoplay["pan"].toDouble(), 0.15); // screen reference: percent per second
    EXPECT_EQ(node["view"].toObject()["hfov"].toDouble(), 70);
    EXPECT_EQ(node["view"].toObject()["pan"].toDouble(), 100);
    // Half of the record's width of 10000, from the 50 % entry of the scale box.
    EXPECT_EQ(tileOutputWidth, 5000);
    // The pixel size counts because the full window box was unticked in the dialog.
    EXPECT_NE(page.find("width: 800px; height: 600px"), std::string::npos) << page;
    EXPECT_NE(skin.find("buttonBox"), std::string::npos);
    EXPECT_NE(page.find("Blick über den See"), std::string::npos);
    // The state Save stored is what the export used.
    EXPECT_EQ(h.state.settings.TBDesign, 4);
    EXPECT_EQ(h.state.settings.Position, 1);
}

TEST(ExportDialog, CancelAndNoWindowAnswerCancelled)
{
    EntryHarness h;
    h.setOutput(h.dir.file("out/tour"));
    dialogHooks().runModal = [&h](QDialog& dialog) {
        ++h.dialogs;
        dialog.open();
        static_cast<MainDlg&>(dialog).buttonBox->button(QDialogButtonBox::Cancel)->click();
        return dialog.result();
    };
    h.command(appletCommandDialog);
    EXPECT_EQ(h.dialogs, 1);
    // Cancel empties both buffers, so the caller finds no path in either; output therefore has to
    // be filled again for the next round.
    EXPECT_EQ(h.output[0], 0);
    EXPECT_EQ(h.result[0], 0);

    h.setOutput(h.dir.file("out/tour"));
    h.record.parentWidget = nullptr;
    h.command(appletCommandDialog);
    EXPECT_EQ(h.dialogs, 1); // nothing shown without a window
    EXPECT_EQ(h.output[0], 0);
    void* io = nullptr;
    exportApplet(h.state, appletCommandExport, &h.record, &io);
    // With no path left by the refused dialog, the export still reports that it is done but writes
    // no page.
    EXPECT_EQ(reinterpret_cast<std::int64_t>(io), appletExportDone);
    EXPECT_FALSE(std::filesystem::exists(h.dir.file("out/tour.html")));
}

} // namespace
