/*
 * Drives the interactive settings panel through the dialog fixture and compares three things: the
 * controls, the preset files under user/appletSettings, and the message boxes the panel raises. A
 * preset travels from the controls through the panel's writePreset into a UTF-16 file, and back
 * through applyPreset or a choice in settingsBox. Files are laid down before the panel is built
 * where a test picks them from the list, because the panel fills that list at the start. Scripted
 * replies (nextName, nextColour, answers) must be set before the click that uses them, and
 * messages collects what was shown.
 */
#include "tests/plugins/tourgen/ui/DialogFixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace dialogtest;
using namespace tourgen;

// Builds the byte-order mark FF FE and then each UTF-16 unit with its low byte first, whatever the
// byte order of the machine. "A" becomes FF FE 41 00. Characters beyond the 16-bit range are
// already two surrogate units here and are written one after the other.
std::string utf16le(const std::string& utf8)
{
    const std::u16string text = QString::fromStdString(utf8).toStdU16String();
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

// Gives back the UTF-8 text of a preset. Bytes without the FF FE mark are returned unchanged, so a
// caller that must know the encoding has to check the mark itself.
std::string textOf(const std::string& bytes)
{
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return bytes;
    // The unit count leaves out the mark: 10 bytes give 10 / 2 - 1 = 4 units. An odd last byte is
    // dropped by the division.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2), int(bytes.size() / 2 - 1))
        .toStdString();
}

// Lays down a preset by hand, bypassing the panel. The bytes are passed on as given, so the caller
// chooses between 8-bit text, UTF-16 and deliberate damage. The folder is created first because no
// panel may have saved anything yet.
void writePreset(Fixture& f, const std::string& name, const std::string& text)
{
    std::filesystem::create_directories(f.dir.file("user/appletSettings"));
    writeBytes(f.presetFile(name), text);
}

// A panel far from the defaults, so every key carries something.
void fillNonDefault(InteractiveSettingsWidget& w, Fixture& f)
{
    w.titleEdit->setText("Blick über den See");
    w.descriptionEdit->setText("Kurz");
    w.infoTextEdit->setPlainText("<p>Zeile 1</p>\n<p>Zeile 2</p>");
    w.autoPlayBox->setChecked(true);
    w.autoReferenceBox->setCurrentIndex(0);
    w.autoPanEdit->setValue(2.5);
    w.restartEditD->setValue(7.25);
    w.designBox->setCurrentIndex(6);
    w.positionBox->setCurrentIndex(3);
    w.hideToolbarBox->setChecked(true);
    w.closeButtonActionBox->setCurrentIndex(1);
    w.closeUrlEdit->setText("https://example.org/zurück");
    w.miCustomItemBox->setChecked(true);
    w.miCaptionEdit->setText("Eintrag");
    w.miActionEdit->setPlainText("alert('x');\nfoo();");
    w.orientationBox->setCurrentIndex(4);
    w.mapTypeBox->setCurrentIndex(3);
    w.gmZoomBox->setValue(11);
    w.scaleBox->setCurrentIndex(3);
    w.jpgQualityBox->setCurrentIndex(2);
    w.slideDurationEdit->setValue(12.5);
    w.hfov->setValue(80);
    w.pan->setValue(33.3);
    // The colour must be waiting before the click, since the click is what fetches it. Red is 255
    // * 65536 = 16711680, the number the file test expects for ShadowColor.
    f.nextColour = QColor(255, 0, 0);
    QTest::mouseClick(w.shadowClrButton, Qt::LeftButton);
}

TEST(Presets, FileHoldsTheKeysInOrderAsUtf16)
{
    Fixture f;
    auto w = f.widget();
    fillNonDefault(*w, f);
    ASSERT_TRUE(w->writePreset("Abend"));
    const std::string bytes = readBytes(f.presetFile("Abend"));
    // textOf would hand back unmarked bytes as they are, so the encoding has to be proved here and
    // not by the text checks that follow.
    ASSERT_EQ(bytes.compare(0, 2, "\xFF\xFE"), 0);
    const std::string text = textOf(bytes);
    // rfind with position 0 can only match at the very start, so this is a "starts with" test. It
    // pins both section headers and shows that Position, TBDesign and PlayButton belong to
    // [Toolbar] while the rest begins under [Applet].
    EXPECT_EQ(text.rfind("[Toolbar]\r\nPosition=3\r\nTBDesign=6\r\nPlayButton=1\r\n[Applet]"
                         "\r\nShowToolbarFullscreen=1\r\n",
                         0),
              0u)
        << text;
    // The title is encoded from its UTF-8 bytes, although the file around it is UTF-16.
    const std::string title64 = QByteArray("Blick über den See").toBase64().toStdString();
    // The line breaks on both sides force a match of the whole line, so "Pan=33.3000" cannot be
    // found inside a longer key or a longer number. The list also shows that some keys hold the
    // value and not the index: index 3 of scaleBox is written as 85 and index 2 of jpgQualityBox
    // as 90.
    for (const std::string& line :
         {"Title64=" + title64, std::string("PanRate=2.5000"), std::string("Restart=7.2500"),
          std::string("TextColor=16777215"), std::string("ShadowColor=16711680"),
          std::string("ShowToolbar=0"), std::string("outputScale=85"), std::string("JpgQuality=90"),
          std::string("TotalHFov=360.0000"), std::string("TotalVFov=180.0000"), std::string("Pan=33.3000"),
          std::string("MapZoom=11")})
        EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    // Key order of the whole file.
    const char* const order[] = {"Position",
                                 "TBDesign",
                                 "PlayButton",
                                 "ShowToolbarFullscreen",
                                 "ShowArrowButtons",
                                 "ShowZoomButtons",
                                 "AddGyro",
                                 "GyroEnabled",
                                 "GyroButton",
                                 "ShowInfoBox",
                                 "AddAudioButton",
                                 "HotspotsButton",
                                 "InfoHTML64",
                                 "InfoGlobal",
                                 "Title64",
                                 "ShortDescription64",
                                 "ShowHotspots",
                                 "ShowWebGLWarning",
                                 "ExtensionJSON",
                                 "MouseMode",
                                 "TouchMode",
                                 "ZoomMode",
                                 "AddToolbar",
                                 "ShowToolbar",
                                 "HideOnInactivity",
                                 "AddCloseButton",
                                 "CloseButtonAction",
                                 "CloseButtonUrl",
                                 "CloseButtonJavaScript",
                                 "AutoPlay",
                                 "Restart",
                                 "Reference",
                                 "PanRate",
                                 "TiltRate",
                                 "ZoomRate",
                                 "LittlePlanetIntro",
                                 "ReturnToLevel",
                                 "LogoImage",
                                 "LogoURL",
                                 "Sound",
                                 "AudioAutoplay",
                                 "AudioLoop",
                                 "AudioGlobal",
                                 "AddContextMenu",
                                 "ContextMenuFullscreen",
                                 "ContextMenuViews",
                                 "ContextMenuGyro",
                                 "ContextMenuAbout",
                                 "ContextMenuCustom",
                                 "ContextMenuCustomCaption",
                                 "ContextMenuCustomAction",
                                 "AddVrMode",
                                 "VrGamepadEnabled",
                                 "VrDisplayType",
                                 "AddGallery",
                                 "GalleryThumbnailVisible",
                                 "GalleryButtons",
                                 "GalleryPosition",
                                 "GallerySlideshow",
                                 "GallerySlideDuration",
                                 "AddOrientation",
                                 "OrientationElement",
                                 "OrientationElementPosition",
                                 "PositionNorth",
                                 "AddMap",
                                 "MapPosition",
                                 "MapType",
                                 "GmAPIKey",
                                 "MapZoom",
                                 "MapVisible",
                                 "MapHideOnMarker",
                                 "MapRadar",
                                 "MapZoomControls",
                                 "MapTypeControls",
                                 "TextColor",
                                 "ShadowColor",
                                 "BackgroundColor",
                                 "outputScale",
                                 "JpgQuality",
                                 "WinX",
                                 "WinY",
                                 "WinXPct",
                                 "WinYPct",
                                 "WinSizeUnit",
                                 "WinAdjust",
                                 "TotalHFov",
                                 "TotalVFov",
                                 "HFovMin",
                                 "HFovMax",
                                 "Pan",
                                 "Tilt",
                                 "HFov"};
    std::vector<std::string> keys;
    std::size_t at = 0;
    // Each round steps past a line break and looks at the line that starts there. The first line
    // is never looked at, which costs nothing because it is the [Toolbar] header. For [Applet] the
    // next '=' lies beyond the end of the line, so eq < end rejects it. Only the first '=' counts,
    // so base64 padding in a value does no harm.
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const std::size_t eq = text.find('=', at), end = text.find("\r\n", at);
        if (eq != std::string::npos && eq < end) keys.push_back(text.substr(at, eq - at));
    }
    // Comparing whole vectors catches a missing, extra, repeated or moved key alike. A new key in
    // the writer therefore needs its place in the list above.
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(order), std::end(order)));
}

// Write, load into another panel, write again: the same bytes.
TEST(Presets, RoundTripIsByteForByte)
{
    Fixture f;
    {
        auto a = f.widget();
        fillNonDefault(*a, f);
        ASSERT_TRUE(a->writePreset("eins"));
        const std::string first = readBytes(f.presetFile("eins"));
        ASSERT_TRUE(a->writePreset("eins")); // rewriting an existing file changes nothing
        EXPECT_EQ(readBytes(f.presetFile("eins")), first);
    }
    // The first panel is already destroyed, so its controls cannot lend this one any values. What
    // b writes comes from the file or from b's own start values, and a key that is written but not
    // read back shows up as a byte difference.
    auto b = f.widget();
    ASSERT_TRUE(b->applyPreset("eins"));
    ASSERT_TRUE(b->writePreset("zwei"));
    EXPECT_EQ(readBytes(f.presetFile("zwei")), readBytes(f.presetFile("eins")));
    EXPECT_EQ(b->titleEdit->text(), "Blick über den See");
    EXPECT_EQ(b->miActionEdit->toPlainText(), "alert('x');\nfoo();");
    EXPECT_EQ(b->shadowColor, 0xFF0000u);
    EXPECT_EQ(b->autoPanEdit->value(), 2.5);
}

TEST(Presets, ReaderClampsAndUnderstandsOlderKeys)
{
    Fixture f;
    writePreset(
        f, "alt",
        "[Toolbar]\r\nPosition=7\r\n[Applet]\r\nMapZoom=25\r\nGallerySlideDuration=0.5\r\nMouseMode=2\r\n"
        "MapType=9\r\nTitle=Alter Titel\r\nInfoHTML=plain\r\nInfoHTML64=" +
            QByteArray("neu").toBase64().toStdString() +
            "\r\nAddGyroButton=TRUE\r\nShowHotspots=true\r\nLogoImage=/no/such/logo.png\r\n"
            "LittlePlanetIntro=1\r\nWinX=-20\r\n");
    auto w = f.widget();
    ASSERT_TRUE(w->applyPreset("alt"));
    EXPECT_EQ(w->gmZoomBox->value(), 20);
    EXPECT_EQ(w->slideDurationEdit->value(), 1);
    EXPECT_EQ(w->mouseModeBox->currentIndex(), 0);
    EXPECT_EQ(w->positionBox->currentIndex(), 0);
    EXPECT_EQ(w->mapTypeBox->currentIndex(), 3);
    EXPECT_EQ(w->titleEdit->text(), "Alter Titel");
    // The plain InfoHTML key wins over InfoHTML64, even though the encoded one with "neu" comes
    // later in the file.
    EXPECT_EQ(w->infoTextEdit->toPlainText(), "plain");
    EXPECT_TRUE(w->addGyro->isChecked());
    EXPECT_FALSE(w->hotspotsBox->isChecked()); // only "TRUE" and "1" are true
    // The path names no existing file, so the field stays empty instead of showing a dead path.
    EXPECT_EQ(w->logoImage->text(), "");
    EXPECT_TRUE(w->littlePlanetIntroBox->isChecked());
    EXPECT_EQ(w->pageWidthPx, 50);
    // The flag must be down again after a load.
    EXPECT_FALSE(w->loading);
}

TEST(Presets, StartViewOnlyForAPanoramaOfTheSameExtent)
{
    for (bool sameExtent : {true, false}) {
        Fixture writer;
        {
            auto w = writer.widget();
            w->hfov->setValue(44);
            w->pan->setValue(200);
            ASSERT_TRUE(w->writePreset("blick"));
        }
        Fixture reader(sameExtent);
        // The preset is copied byte for byte into the second fixture's folder, so the two runs
        // differ only in the panorama the reading panel is opened for.
        writePreset(reader, "blick", readBytes(writer.presetFile("blick")));
        auto w = reader.widget();
        // Remembered before loading, because with another extent the stored 44 must be ignored and
        // the panel's own start value kept. applyPreset still returns true then: skipping the
        // start view is not a failure.
        const double hfovBefore = w->hfov->value();
        ASSERT_TRUE(w->applyPreset("blick"));
        EXPECT_EQ(w->hfov->value(), sameExtent ? 44 : hfovBefore);
        // A partial panorama never gets the little-planet intro, whatever the preset says.
        EXPECT_EQ(w->littlePlanetIntroBox->isEnabled(), sameExtent);
    }
}

// A damaged file is refused whole with a message: the panel stays exactly as it was (a preset
// written before and after the attempt is the same file).
TEST(Presets, DamagedFileIsSkippedWithAMessage)
{
    const std::string good = "[Applet]\r\nTitle64=" + QByteArray("Kaputt").toBase64().toStdString() + "\r\n";
    // Apart from its damage each entry holds a valid title line, so a reader that applied lines as
    // it went would change the title before meeting the bad part. The "cut" case adds a single
    // byte to an even count, and 00 D8 is the unit D800, a high surrogate without its partner.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"binary", std::string("[Applet]\r\nTitle64=QQ==\r\n\0\x01\x02\xff", 28)},
        {"cut UTF-16", utf16le(good) + "x"},
        {"lone surrogate", utf16le(good) + std::string("\x00\xD8", 2)},
        {"garbage line", good + "AutoPlay 1\r\n"},
        {"control characters", good + "AutoPlay=1\x1b[2J\r\n"},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        Fixture f;
        writePreset(f, "kaputt", bytes);
        writePreset(f, "gut", good);
        auto w = f.widget();
        fillNonDefault(*w, f);
        // Records the state of the panel as a file. Comparing it later with "nachher" covers every
        // control that a preset stores without naming them one by one.
        ASSERT_TRUE(w->writePreset("vorher"));
        // Choosing the entry starts the load, which is the way a user gets there. Calling
        // applyPreset directly would not show what happens to the list and the delete button.
        w->settingsBox->setCurrentIndex(w->settingsBox->findText("kaputt"));
        // Has to stop the test on failure, since the next lines index the first message.
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(f.messages[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(f.messages[0].text.contains("kaputt"));
        // The refused preset must not stay selected, or the list would claim settings the panel
        // does not have.
        EXPECT_EQ(w->settingsBox->currentIndex(), -1);
        EXPECT_FALSE(w->deleteSettingButton->isEnabled());
        ASSERT_TRUE(w->writePreset("nachher"));
        EXPECT_EQ(readBytes(f.presetFile("nachher")), readBytes(f.presetFile("vorher")));
        // The same text intact loads.
        w->settingsBox->setCurrentIndex(w->settingsBox->findText("gut"));
        EXPECT_EQ(w->titleEdit->text(), "Kaputt");
        EXPECT_EQ(f.messages.size(), 1u);
    }
}

TEST(Presets, ListSaveAndDelete)
{
    Fixture f;
    writePreset(f, "a", "");
    writePreset(f, "B", "");
    // Written by its full path to get an upper-case extension, which must be listed like the
    // others. The folder x.ini made next must not be listed, although its name fits.
    writeBytes(f.dir.file("user/appletSettings/c.INI"), "");
    std::filesystem::create_directories(f.dir.file("user/appletSettings/x.ini"));
    auto w = f.widget();
    QStringList names;
    for (int i = 0; i < w->settingsBox->count(); ++i) names << w->settingsBox->itemText(i);
    // The order ignores case. Sorting by character code would put "B" before "a".
    EXPECT_EQ(names, (QStringList{"a", "B", "c"}));
    EXPECT_EQ(w->settingsBox->currentIndex(), -1);
    EXPECT_FALSE(w->deleteSettingButton->isEnabled());

    // A new name with separators: written, appended, chosen, not reloaded.
    w->titleEdit->setText("Nacht");
    // Both kinds of slash become underscores, so the name cannot lead into another folder. The
    // cleaned name is used for the file and for the list entry.
    f.nextName = "Tour/Innen\\Nacht";
    QTest::mouseClick(w->saveSettingButton, Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(f.presetFile("Tour_Innen_Nacht")));
    EXPECT_EQ(w->settingsBox->currentText(), "Tour_Innen_Nacht");
    EXPECT_EQ(w->settingsBox->currentIndex(), 3);
    EXPECT_TRUE(w->deleteSettingButton->isEnabled());
    EXPECT_TRUE(f.messages.empty());

    // Typing in the title deselects.
    w->titleEdit->setText("Nacht 2");
    EXPECT_EQ(w->settingsBox->currentIndex(), -1);
    EXPECT_FALSE(w->deleteSettingButton->isEnabled());

    // Overwriting asks; No leaves the file.
    const std::string before = readBytes(f.presetFile("Tour_Innen_Nacht"));
    // nextName still holds the name with slashes, so the question appears only if the cleaned name
    // is the one compared with the existing file. The title was changed to "Nacht 2" above, which
    // is why Yes must alter the bytes and No must not.
    f.answers = {QMessageBox::No};
    QTest::mouseClick(w->saveSettingButton, Qt::LeftButton);
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].text, "Die Einstellung 'Tour_Innen_Nacht' überschreiben?");
    EXPECT_EQ(readBytes(f.presetFile("Tour_Innen_Nacht")), before);
    f.answers = {QMessageBox::Yes};
    QTest::mouseClick(w->saveSettingButton, Qt::LeftButton);
    EXPECT_NE(readBytes(f.presetFile("Tour_Innen_Nacht")), before);
    EXPECT_EQ(w->settingsBox->count(), 4);

    // Names no file can carry fail with the error box; nothing is listed.
    for (const char* bad : {"\x01name", "..", "   "}) {
        f.messages.clear();
        f.nextName = bad;
        QTest::mouseClick(w->saveSettingButton, Qt::LeftButton);
        ASSERT_EQ(f.messages.size(), 1u) << bad;
        EXPECT_EQ(f.messages[0].title, "Fehler");
    }
    // 300 characters are more than common file systems allow in one file name, so here the write
    // itself has to fail. Only the unchanged list is checked.
    f.nextName = QString(300, 'n');
    QTest::mouseClick(w->saveSettingButton, Qt::LeftButton);
    EXPECT_EQ(w->settingsBox->count(), 4);

    // Delete: No keeps, Yes removes the file and the item, leaves the controls.
    w->settingsBox->setCurrentIndex(w->settingsBox->findText("a"));
    // Ticked after the preset was chosen, so the load cannot undo it and the last check can tell
    // whether deleting resets the controls.
    w->autoPlayBox->setChecked(true);
    f.messages.clear();
    f.answers = {QMessageBox::No};
    QTest::mouseClick(w->deleteSettingButton, Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(f.presetFile("a")));
    f.answers = {QMessageBox::Yes};
    QTest::mouseClick(w->deleteSettingButton, Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(f.presetFile("a")));
    // One question for each click, the refused one included, and no further box after the
    // successful delete.
    EXPECT_EQ(f.messages.size(), 2u);
    EXPECT_EQ(w->settingsBox->findText("a"), -1);
    EXPECT_EQ(w->settingsBox->currentIndex(), -1);
    EXPECT_TRUE(w->autoPlayBox->isChecked());
}

TEST(Presets, NothingWithoutAUserDataFolder)
{
    Fixture f;
    // Must be cleared before the panel is built, so that it starts without a folder. Listing,
    // saving and loading then do nothing, and the save click stays silent instead of showing an
    // error.
    f.record.userDataFolder = nullptr;
    auto w = f.widget();
    EXPECT_EQ(w->settingsBox->count(), 0);
    EXPECT_FALSE(w->writePreset("x"));
    EXPECT_FALSE(w->applyPreset("x"));
    f.nextName = "x";
    QTest::mouseClick(w->saveSettingButton, Qt::LeftButton);
    EXPECT_TRUE(f.messages.empty());
}

} // namespace
