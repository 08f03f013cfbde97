// The presets of the settings panel: listing, choosing, saving and deleting named presets, and
// the preset file itself (sections "Toolbar" and "Applet", one key per control, written in a fixed
// order, UTF-16LE with a byte-order mark). A preset holds the controls, not the export settings.
#include "plugins/tourgen/ui/InteractiveSettingsWidget.h"

#include "plugins/tourgen/ui/DialogHooks.h"
#include "plugins/tourgen/ui/MainDlg.h"

#include "platform/paths.h"
#include "platform/profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

namespace {

using namespace tourgen;

// Looks a text up in the "QObject" translation context. The German source text is the key, so
// changing a letter of it detaches its translations, and a text without a translation is returned
// as it stands.
QString qtr(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// Longest preset name: file names of 255 bytes, less ".ini".
constexpr int maxPresetNameBytes = 251;

// A file that cannot be a preset: unreadable, binary (NUL or control characters), a UTF-16 text
// cut in the middle of a character, or lines that are neither sections, keys nor comments. Such a
// file is skipped whole, so a damaged preset never leaves the controls half set.
bool presetTextIsIntact(const std::string& bytes)
{
    // An empty file passes: it yields a single blank line. applyPreset then finds no keys and
    // falls back to its defaults.
    QString text;
    // The casts matter because char may be signed: the byte 0xFF would then compare as -1 and the
    // byte-order mark would never be recognised.
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFE) {
        // UTF-16 takes two bytes per unit, so an odd length means that the last unit was cut in
        // half.
        if (bytes.size() % 2 != 0) return false;
        // The mark is left out of the text: a file of 10 bytes has 5 units, of which 4 are
        // characters.
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                                  int(bytes.size() / 2 - 1));
        for (int i = 0; i < text.size(); ++i) {
            // A character beyond the 16-bit range is a high unit followed by a low one. A high
            // unit without its partner, also at the very end, marks a cut text. The extra step
            // over the low unit keeps it from being taken for a stray one in the branch below.
            if (QChar::isHighSurrogate(text.at(i).unicode())) {
                if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode())) return false;
                ++i;
            } else if (QChar::isLowSurrogate(text.at(i).unicode())) {
                return false;
            }
        }
    } else {
        // Without a mark the file is taken as single-byte text. A zero byte then means binary
        // data, or UTF-16 whose mark is gone.
        if (bytes.find('\0') != std::string::npos) return false;
        // Latin-1 gives every byte a character, so decoding cannot fail here and only the line
        // structure is left to judge.
        text = QString::fromLatin1(bytes.data(), int(bytes.size()));
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Exactly one carriage return is removed, the one of a Windows line end. One anywhere else
        // in the line counts as a control character and makes the file fail.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        // Tab is the only character below 0x20 that may occur. In UTF-16 files this is also the
        // test that catches NUL characters, which the byte search above does not cover.
        for (QChar c : line)
            if (c.unicode() < 0x20 && c != QLatin1Char('\t')) return false;
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';'))) continue;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) continue;
        const int eq = t.indexOf(QLatin1Char('='));
        // The sign needs at least one character before it: "Pan=5" passes at position 3, while
        // "=5" at position 0 and a line without a sign at -1 are refused.
        if (eq > 0) continue;
        return false;
    }
    return true;
}

// Reads keys as the profile functions do: bools from their leading text, numbers with defaults,
// texts at most 65535 characters long.
struct PresetReader
{
    // Only a reference, so the reader must not outlive the ProfileFile it was made from.
    const platform::ProfileFile& ini;

    QString text(const char16_t* section, const char16_t* key) const
    {
        std::u16string v = ini.readString(section, key, u"");
        if (v.size() > 65535) v.resize(65535);
        return QString::fromStdU16String(v);
    }
    bool flag(const char16_t* section, const char16_t* key, bool fallback) const
    {
        // The fallback goes in as text and takes the same test as a stored value. Only the
        // beginning counts and case matters: "1", "10" and "TRUE" are true, while "true", "2" and
        // an empty text are false.
        const std::u16string v = ini.readString(section, key, fallback ? u"1" : u"0");
        return v.rfind(u"TRUE", 0) == 0 || v.rfind(u"1", 0) == 0;
    }
    int integer(const char16_t* section, const char16_t* key, int fallback) const
    {
        return ini.readInt(section, key, fallback);
    }
    double real(const char16_t* key, double fallback) const
    {
        // Only a missing or empty key gives the fallback. Text that is no number converts to 0, so
        // "abc" gives 0 and not the fallback, while "nan" and "inf" do parse and are sent to the
        // fallback by the finite test.
        const std::optional<std::u16string> v = ini.value(u"Applet", key);
        if (!v || v->empty()) return fallback;
        const double d = QString::fromStdU16String(*v).trimmed().toDouble();
        return std::isfinite(d) ? d : fallback;
    }
    // Undoes base64Of; a missing key gives an empty text. The length limit of text() applies to
    // the encoded form, and 65535 characters of it hold about 49,000 bytes of UTF-8.
    QString base64(const char16_t* key) const
    {
        return QString::fromUtf8(QByteArray::fromBase64(text(u"Applet", key).toLatin1()));
    }
};

// Encoding keeps line breaks and other special characters out of the preset's lines, so a text of
// several lines fits into one key. "Tour" becomes "VG91cg==".
QString base64Of(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

// An empty result means that there is no user data folder, and the callers then do nothing or
// report failure. Otherwise the result ends with a slash, so a file name can be appended directly:
// "/data" gives "/data/appletSettings/".
QString InteractiveSettingsWidget::presetFolder() const
{
    const AppletExportRecord& r = record();
    if (!r.userDataFolder || !r.userDataFolder[0]) return {};
    QString folder = QString::fromStdU16String(r.userDataFolder);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + QStringLiteral("appletSettings/");
}

// Does not check the name or the folder. With an empty folder the result would be a path relative
// to the working directory, which is why the callers test presetFolder() first, and slashes have
// to be replaced in the name beforehand.
QString InteractiveSettingsWidget::presetPath(const QString& name) const
{
    return presetFolder() + name + QStringLiteral(".ini");
}

// Appends without clearing, so it expects an empty box; a second call would list every preset
// twice. Qt selects the first item added to an empty box and so triggers the index slot, which
// applies that preset unless loading is set.
void InteractiveSettingsWidget::fillPresetList()
{
    const QString folder = presetFolder();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        // Hidden files are included so that a preset name starting with a dot is listed too. The
        // length test drops a file called just ".ini", which would leave an empty name;
        // "Sunset.ini" is listed as "Sunset".
        const QFileInfoList entries = QDir(folder).entryInfoList(
            {QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        // Regular files only: a folder named "x.ini" is no preset and could not be deleted as one.
        for (const QFileInfo& entry : entries)
            if (entry.isFile() && entry.fileName().size() > 4)
                settingsBox->addItem(entry.fileName().chopped(4));
    }
    // Takes back the selection Qt made while filling, so the list starts with no preset chosen.
    settingsBox->setCurrentIndex(-1);
}

// Runs for choices by the user and for changes made by code. The loading flag tells them apart:
// while it is set, the selection may move without a preset overwriting the controls.
void InteractiveSettingsWidget::on_settingsBox_currentIndexChanged(int)
{
    const int index = settingsBox->currentIndex();
    // Done even while loading is set, so the button also follows the selection changes made by
    // saving and deleting.
    deleteSettingButton->setEnabled(index >= 0);
    if (!loading && index >= 0) applyPreset(settingsBox->currentText());
}

void InteractiveSettingsWidget::on_saveSettingButton_clicked()
{
    if (presetFolder().isEmpty()) return;
    // The tabs are added after the translation, so the lookup key remains plain "Bezeichnung:".
    const QString label = qtr("Bezeichnung:") + QString(7, QLatin1Char('\t'));
    // The chosen preset's name is offered as the start value, so overwriting it takes only a
    // confirmation. An empty answer ends the save without a message.
    QString name =
        dialogHooks().textInput(static_cast<QWidget*>(exportDialog), qtr("Einstellungen speichern"), label,
                                settingsBox->currentIndex() >= 0 ? settingsBox->currentText() : QString());
    if (name.isEmpty()) return;
    // Path separators become underscores so that the name stays one file inside the preset folder:
    // "Nord/Süd" is saved as "Nord_Süd". This precedes the checks below, which judge the final
    // name.
    name.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));

    // Shared by the two ways to fail, a refused name and an unsuccessful write. It only reports;
    // list and selection stay as they are.
    auto failed = [this] {
        dialogHooks().message(QMessageBox::Critical, this, qtr("Fehler"),
                              qtr("Einstellung konnte nicht gespeichert werden!\nDie Bezeichnung enthielt "
                                  "möglicherweise ein ungültiges Zeichen."),
                              QMessageBox::Ok, QMessageBox::Ok);
    };
    // Names no file can carry are refused before anything is written.
    bool control = false;
    for (QChar c : name) control = control || c.unicode() < 0x20 || c.unicode() == 0x7F;
    // "." and ".." are refused as directory names. The length is counted in UTF-8 bytes and not in
    // characters: 126 times "ä" makes 252 bytes and is one too many.
    if (control || name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.toUtf8().size() > maxPresetNameBytes) {
        failed();
        return;
    }

    const QString path = presetPath(name);
    // Has to be determined before writing, since afterwards the file exists in either case. It
    // decides on the question below and on whether the list gets a new entry.
    const bool existed = QFileInfo::exists(path);
    // Any answer but yes leaves the file untouched. The placeholder %ls is replaced after the
    // translation, so translated texts have to contain it literally.
    if (existed &&
        dialogHooks().message(QMessageBox::Question, this, qtr("Hinweis"),
                              qtr("Die Einstellung '%ls' überschreiben?").replace(QLatin1String("%ls"), name),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    if (!writePreset(name)) {
        failed();
        return;
    }
    // Only a new name is added; for an overwritten preset the list and the selection stay as they
    // are. The new entry goes to the end and takes its sorted place the next time the list is
    // filled.
    if (!existed) {
        // Selecting the new entry triggers the index slot. The flag keeps it from reading back the
        // preset just written, while the slot still enables the delete button.
        loading = true;
        settingsBox->addItem(name);
        settingsBox->setCurrentIndex(settingsBox->count() - 1);
        loading = false;
    }
}

void InteractiveSettingsWidget::on_deleteSettingButton_clicked()
{
    if (settingsBox->currentIndex() < 0 || presetFolder().isEmpty()) return;
    const QString path = presetPath(settingsBox->currentText());
    // If the file is gone or is not a regular file, nothing happens and the entry stays in the
    // list.
    if (!QFileInfo(path).isFile()) return;
    if (dialogHooks().message(QMessageBox::Question, this, qtr("Hinweis"),
                              qtr("Diese Einstellung wirklich löschen?"), QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Yes) != QMessageBox::Yes)
        return;
    QFile::remove(path);
    // When the current item is removed, Qt selects a neighbour. Without the flag, that neighbour's
    // preset would be applied to the controls as a side effect of deleting.
    loading = true;
    settingsBox->removeItem(settingsBox->currentIndex());
    // Drops the neighbour Qt selected. The index slot then sees -1 and disables the delete button.
    settingsBox->setCurrentIndex(-1);
    loading = false;
}

// Returns false if the folder cannot be made, an existing file cannot be read, a key cannot be set
// or the save fails. The caller shows the message.
bool InteractiveSettingsWidget::writePreset(const QString& name)
{
    const QString folder = presetFolder();
    if (folder.isEmpty()) return false;
    std::error_code error;
    // The error_code overloads report failure without throwing. The folder is tested again after
    // creation because create_directories also returns false when the folder is already there, for
    // instance because another process has just made it.
    const std::filesystem::path dir = platform::toPath(folder.toStdU16String());
    if (!std::filesystem::is_directory(dir, error)) {
        std::filesystem::create_directories(dir, error);
        if (!std::filesystem::is_directory(dir, error)) return false;
    }
    const std::string path = platform::toUtf8(presetPath(name).toStdU16String());

    // One load, every key, one atomic save: keys the file holds and this writer does not write stay.
    platform::ProfileFile ini;
    const platform::ReadResult read = ini.load(path);
    // Missing is the normal case of a new preset. Any other failure stops here, before a file
    // whose contents could not be read is replaced.
    if (read != platform::ReadResult::Ok && read != platform::ReadResult::Missing) return false;
    ini.setEncoding(platform::ProfileEncoding::Utf16Le);
    bool ok = true;
    auto put = [&](const char16_t* section, const char16_t* key, const QString& value) {
        // The write stands before "&& ok" so that it runs even after an earlier key failed. Turned
        // round, the first failure would skip all later keys.
        ok = ini.writeString(section, key, value.toStdU16String()) && ok;
    };
    // Takes the check states too: a bool converts to 1 or 0, the form that PresetReader::flag
    // expects.
    auto putInt = [&](const char16_t* section, const char16_t* key, long long value) {
        put(section, key, QString::number(value));
    };
    auto putReal = [&](const char16_t* key, double value) {
        // Always a decimal point and four decimals, whatever the system language: 72.5 is written
        // as "72.5000", which PresetReader::real can parse on any system.
        put(u"Applet", key, QString::number(value, 'f', 4));
    };
    auto row = [this](int r) { return tbButtonsList->item(r)->checkState() == Qt::Checked ? 1 : 0; };
    const char16_t* A = u"Applet";

    putInt(u"Toolbar", u"Position", positionBox->currentIndex());
    putInt(u"Toolbar", u"TBDesign", designBox->currentIndex());
    // The row numbers do not follow the order of the keys. Each must be the same as in
    // applyPreset, or a saved button state returns on another button.
    putInt(u"Toolbar", u"PlayButton", row(0));
    putInt(A, u"ShowToolbarFullscreen", row(1));
    putInt(A, u"ShowArrowButtons", row(3));
    putInt(A, u"ShowZoomButtons", row(4));
    putInt(A, u"AddGyro", addGyro->isChecked());
    putInt(A, u"GyroEnabled", gyroEnabled->isChecked());
    putInt(A, u"GyroButton", row(6));
    putInt(A, u"ShowInfoBox", row(2));
    putInt(A, u"AddAudioButton", row(5));
    putInt(A, u"HotspotsButton", row(7));
    put(A, u"InfoHTML64", base64Of(infoTextEdit->toPlainText()));
    putInt(A, u"InfoGlobal", infoGlobalBox->isChecked());
    put(A, u"Title64", base64Of(titleEdit->text()));
    put(A, u"ShortDescription64", base64Of(descriptionEdit->text()));
    putInt(A, u"ShowHotspots", hotspotsBox->isChecked());
    putInt(A, u"ShowWebGLWarning", showWebGLWarning->isChecked());
    putInt(A, u"ExtensionJSON", extensionBox->currentIndex() == 1);
    putInt(A, u"MouseMode", mouseModeBox->currentIndex());
    putInt(A, u"TouchMode", touchModeBox->currentIndex());
    putInt(A, u"ZoomMode", zoomToBox->currentIndex());
    putInt(A, u"AddToolbar", addTBBox->isChecked());
    // Stored the other way round from the box, which says "hide" where the key says "show".
    putInt(A, u"ShowToolbar", !hideToolbarBox->isChecked());
    putInt(A, u"HideOnInactivity", hideOnInactivityBox->isChecked());
    putInt(A, u"AddCloseButton", panoCloseButton->isChecked());
    putInt(A, u"CloseButtonAction", closeButtonActionBox->currentIndex());
    put(A, u"CloseButtonUrl", base64Of(closeUrlEdit->text()));
    put(A, u"CloseButtonJavaScript", base64Of(closeJavaScriptEdit->toPlainText()));
    putInt(A, u"AutoPlay", autoPlayBox->isChecked());
    putReal(u"Restart", restartEditD->value());
    putInt(A, u"Reference", autoReferenceBox->currentIndex());
    putReal(u"PanRate", autoPanEdit->value());
    putReal(u"TiltRate", autoTiltEdit->value());
    putReal(u"ZoomRate", autoZoomEdit->value());
    putInt(A, u"LittlePlanetIntro", littlePlanetIntroBox->isChecked());
    putInt(A, u"ReturnToLevel", returnToLevelBox->isChecked());
    put(A, u"LogoImage", logoImage->text());
    put(A, u"LogoURL", logoUrlEdit->text());
    put(A, u"Sound", soundFile->text());
    putInt(A, u"AudioAutoplay", audioAutoPlay->isChecked());
    putInt(A, u"AudioLoop", audioLoop->isChecked());
    putInt(A, u"AudioGlobal", audioGlobalBox->isChecked());
    putInt(A, u"AddContextMenu", contextMenuBox->isChecked());
    putInt(A, u"ContextMenuFullscreen", miFullScreen->isChecked());
    putInt(A, u"ContextMenuViews", miViewItems->isChecked());
    putInt(A, u"ContextMenuGyro", miGyroControl->isChecked());
    putInt(A, u"ContextMenuAbout", miAbout->isChecked());
    putInt(A, u"ContextMenuCustom", miCustomItemBox->isChecked());
    put(A, u"ContextMenuCustomCaption", base64Of(miCaptionEdit->text()));
    put(A, u"ContextMenuCustomAction", base64Of(miActionEdit->toPlainText()));
    putInt(A, u"AddVrMode", vrModeBox->isChecked());
    putInt(A, u"VrGamepadEnabled", vrGamepadBox->isChecked());
    putInt(A, u"VrDisplayType", vrDisplayType->currentIndex());
    putInt(A, u"AddGallery", addGalleryBox->isChecked());
    putInt(A, u"GalleryThumbnailVisible", galleryThumbsVisible->isChecked());
    putInt(A, u"GalleryButtons", galleryNavBox->currentIndex());
    putInt(A, u"GalleryPosition", thumbnailPositionBox->currentIndex());
    putInt(A, u"GallerySlideshow", slideshowBox->isChecked());
    putReal(u"GallerySlideDuration", slideDurationEdit->value());
    putInt(A, u"AddOrientation", addOrientationBox->isChecked());
    putInt(A, u"OrientationElement", orientationBox->currentIndex());
    putInt(A, u"OrientationElementPosition", orientationPositionBox->currentIndex());
    putInt(A, u"PositionNorth", positionNorthBox->isChecked());
    putInt(A, u"AddMap", addMapBox->isChecked());
    putInt(A, u"MapPosition", mapPositionBox->currentIndex());
    putInt(A, u"MapType", mapTypeBox->currentIndex());
    put(A, u"GmAPIKey", base64Of(gmApiKeyBox->currentText()));
    putInt(A, u"MapZoom", gmZoomBox->value());
    putInt(A, u"MapVisible", mapVisibleBox->isChecked());
    putInt(A, u"MapHideOnMarker", mapHideBox->isChecked());
    putInt(A, u"MapRadar", mapRadarBox->isChecked());
    putInt(A, u"MapZoomControls", mapZoomControlBox->isChecked());
    putInt(A, u"MapTypeControls", mapTypeControlBox->isChecked());
    // Only the lower 24 bits are kept, so the file holds a number from 0 to 16777215 and loading
    // applies the same mask.
    putInt(A, u"TextColor", textColor & 0xFFFFFF);
    putInt(A, u"ShadowColor", shadowColor & 0xFFFFFF);
    putInt(A, u"BackgroundColor", backgroundColor & 0xFFFFFF);
    // Item 0 gives 100, item 4 gives 80 and item 18 gives 10. With no item selected, index -1
    // gives 105, which applyPreset treats as item 0.
    putInt(A, u"outputScale", 100 - 5 * scaleBox->currentIndex());
    static const int qualities[3] = {70, 80, 90};
    const int q = jpgQualityBox->currentIndex();
    // Without a valid selection the middle quality of 80 is written, which is also the default on
    // loading.
    putInt(A, u"JpgQuality", q >= 0 && q < 3 ? qualities[q] : 80);
    // Both size pairs are saved whatever the current unit, so switching the unit after loading
    // finds the matching numbers.
    putInt(A, u"WinX", pageWidthPx);
    putInt(A, u"WinY", pageHeightPx);
    putInt(A, u"WinXPct", pageWidthPercent);
    putInt(A, u"WinYPct", pageHeightPercent);
    putInt(A, u"WinSizeUnit", pageSizeUnit->currentIndex());
    putInt(A, u"WinAdjust", pageSizeBox->isChecked());
    const AppletExportRecord& r = record();
    // The total angles serve as a mark of the panorama the view was set on. applyPreset compares
    // them before it takes over the view values that follow.
    putReal(u"TotalHFov", std::fabs(r.panMax - r.panMin));
    putReal(u"TotalVFov", std::fabs(r.tiltMax - r.tiltMin));
    putReal(u"HFovMin", hfovMin->value());
    putReal(u"HFovMax", hfovMax->value());
    putReal(u"Pan", pan->value());
    putReal(u"Tilt", tilt->value());
    putReal(u"HFov", hfov->value());
    // The save stands first, so the file is written even if a key failed; the result is still
    // false then.
    return ini.save(path) && ok;
}

// Returns false only if there is no preset folder. A damaged file also gives true, since the user
// has been told by then. A missing file is handled like an empty one and sets the defaults.
bool InteractiveSettingsWidget::applyPreset(const QString& name)
{
    if (presetFolder().isEmpty()) return false;
    const std::string path = platform::toUtf8(presetPath(name).toStdU16String());

    // The whole file is read and checked before any control changes.
    std::string bytes;
    const platform::ReadResult read =
        platform::readWholeFile(path, platform::ProfileFile::maxFileBytes, bytes);
    if ((read != platform::ReadResult::Ok && read != platform::ReadResult::Missing) ||
        (read == platform::ReadResult::Ok && !presetTextIsIntact(bytes))) {
        // The controls keep their values; only the selection is dropped. The button is disabled
        // explicitly because the index slot does not run if the index was already -1.
        loading = true;
        settingsBox->setCurrentIndex(-1);
        deleteSettingButton->setEnabled(false);
        loading = false;
        dialogHooks().message(QMessageBox::Warning, this, qtr("Hinweis"),
                              qtr("Die Vorgabe '%1' ist beschädigt und wurde nicht geladen.").arg(name),
                              QMessageBox::Ok, QMessageBox::Ok);
        return true;
    }
    // Parses the bytes that were just checked instead of reading the file again, so a change on
    // disk in between cannot bring in unchecked contents.
    const platform::ProfileFile ini = platform::ProfileFile::fromBytes(bytes);
    const PresetReader in{ini};
    const char16_t* A = u"Applet";
    // A number outside the box's items selects the fallback, here item 0: a stored 7 in a box of
    // three items gives 0. The test uses the number of items at the time of the call, so a box has
    // to be filled first.
    auto index = [](QComboBox* box, int value, int fallback = 0) {
        box->setCurrentIndex(value >= 0 && value < box->count() ? value : fallback);
    };
    auto row = [this](int r, bool on) {
        tbButtonsList->item(r)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    // A path whose file no longer exists becomes an empty text, so the logo and sound fields never
    // name a missing file after loading.
    auto existingFile = [](const QString& file) { return QFileInfo(file).isFile() ? file : QString(); };

    // Stays set until the end so that the slots can tell these changes from the user's. It is
    // cleared at the end and not restored, so a caller that had set it finds it false afterwards.
    loading = true;
    index(designBox, in.integer(u"Toolbar", u"TBDesign", 0));
    {
        const int position = in.integer(u"Toolbar", u"Position", 0);
        // Numbers above 3 go to item 0 even if the box has more items; negative ones are caught by
        // index().
        index(positionBox, position > 3 ? 0 : position);
    }
    row(0, in.flag(u"Toolbar", u"PlayButton", true));
    row(1, in.flag(A, u"ShowToolbarFullscreen", true));
    row(3, in.flag(A, u"ShowArrowButtons", true));
    row(4, in.flag(A, u"ShowZoomButtons", true));
    // The older key AddGyroButton is read as the fallback, so it counts only if AddGyro is
    // missing. The next line does the same with GyroButtonEnabled.
    addGyro->setChecked(in.flag(A, u"AddGyro", in.flag(A, u"AddGyroButton", false)));
    gyroEnabled->setChecked(in.flag(A, u"GyroEnabled", in.flag(A, u"GyroButtonEnabled", false)));
    // If the key is missing, the row keeps its present state, unlike the other rows, which have
    // fixed defaults.
    row(6, in.flag(A, u"GyroButton", tbButtonsList->item(6)->checkState() == Qt::Checked));
    row(2, in.flag(A, u"ShowInfoBox", false));
    row(5, in.flag(A, u"AddAudioButton", true));
    row(7, in.flag(A, u"HotspotsButton", false));
    {
        const QString older = in.text(A, u"InfoHTML");
        infoTextEdit->setPlainText(!older.isEmpty() ? older : in.base64(u"InfoHTML64"));
    }
    infoGlobalBox->setChecked(in.flag(A, u"InfoGlobal", false));
    {
        const QString title = in.base64(u"Title64");
        // Title64 wins as soon as it holds any text; the plain Title key is used only otherwise.
        titleEdit->setText(!in.text(A, u"Title64").isEmpty() ? title : in.text(A, u"Title"));
    }
    descriptionEdit->setText(in.base64(u"ShortDescription64"));
    hotspotsBox->setChecked(in.flag(A, u"ShowHotspots", true));
    showWebGLWarning->setChecked(in.flag(A, u"ShowWebGLWarning", false));
    extensionBox->setCurrentIndex(in.flag(A, u"ExtensionJSON", false) ? 1 : 0);
    auto mode = [&](const char16_t* key) {
        const int v = in.integer(A, key, 0);
        return v == 0 || v == 1 ? v : 0;
    };
    mouseModeBox->setCurrentIndex(mode(u"MouseMode"));
    touchModeBox->setCurrentIndex(mode(u"TouchMode"));
    zoomToBox->setCurrentIndex(mode(u"ZoomMode"));
    addTBBox->setChecked(in.flag(A, u"AddToolbar", true));
    hideToolbarBox->setChecked(!in.flag(A, u"ShowToolbar", true));
    hideOnInactivityBox->setChecked(in.flag(A, u"HideOnInactivity", false));
    panoCloseButton->setChecked(in.flag(A, u"AddCloseButton", false));
    index(closeButtonActionBox, in.integer(A, u"CloseButtonAction", 0));
    closeUrlEdit->setText(in.base64(u"CloseButtonUrl"));
    closeJavaScriptEdit->setPlainText(in.base64(u"CloseButtonJavaScript"));
    autoPlayBox->setChecked(in.flag(A, u"AutoPlay", false));
    restartEditD->setValue(in.real(u"Restart", 5));
    index(autoReferenceBox, in.integer(A, u"Reference", 0));
    // The default depends on the reference box, which was set just before: 2 for item 0 and 8 for
    // the others. Swapping the two lines would pick the default by the old selection.
    autoPanEdit->setValue(in.real(u"PanRate", autoReferenceBox->currentIndex() != 0 ? 8 : 2));
    autoTiltEdit->setValue(in.real(u"TiltRate", 0));
    autoZoomEdit->setValue(in.real(u"ZoomRate", 1));
    // The intro needs a full sphere, so on any other panorama the box stays off even if the preset
    // has it on.
    littlePlanetIntroBox->setChecked(in.flag(A, u"LittlePlanetIntro", false) && isSphere());
    returnToLevelBox->setChecked(in.flag(A, u"ReturnToLevel", false));
    logoImage->setText(existingFile(in.text(A, u"LogoImage")));
    logoUrlEdit->setText(in.text(A, u"LogoURL"));
    soundFile->setText(existingFile(in.text(A, u"Sound")));
    audioAutoPlay->setChecked(in.flag(A, u"AudioAutoplay", true));
    audioLoop->setChecked(in.flag(A, u"AudioLoop", true));
    audioGlobalBox->setChecked(in.flag(A, u"AudioGlobal", false));
    contextMenuBox->setChecked(in.flag(A, u"AddContextMenu", true));
    miFullScreen->setChecked(in.flag(A, u"ContextMenuFullscreen", true));
    miViewItems->setChecked(in.flag(A, u"ContextMenuViews", true));
    miGyroControl->setChecked(in.flag(A, u"ContextMenuGyro", true));
    miAbout->setChecked(in.flag(A, u"ContextMenuAbout", true));
    miCustomItemBox->setChecked(in.flag(A, u"ContextMenuCustom", false));
    miCaptionEdit->setText(in.base64(u"ContextMenuCustomCaption"));
    miActionEdit->setPlainText(in.base64(u"ContextMenuCustomAction"));
    vrModeBox->setChecked(in.flag(A, u"AddVrMode", false));
    vrGamepadBox->setChecked(in.flag(A, u"VrGamepadEnabled", true));
    // Numbers that are too large go to the last allowed item and negative ones to item 0: a stored
    // 5 gives 1 and -1 gives 0. The gallery and map boxes below are limited in the same way.
    index(vrDisplayType, std::min(in.integer(A, u"VrDisplayType", 0), 1));
    addGalleryBox->setChecked(in.flag(A, u"AddGallery", false));
    galleryThumbsVisible->setChecked(in.flag(A, u"GalleryThumbnailVisible", false));
    index(galleryNavBox, std::min(in.integer(A, u"GalleryButtons", 0), 2));
    index(thumbnailPositionBox, std::min(in.integer(A, u"GalleryPosition", 0), 1));
    slideshowBox->setChecked(in.flag(A, u"GallerySlideshow", false));
    // Durations are held between 1 and 120, so a stored 0 gives 1; a missing key gives 5.
    slideDurationEdit->setValue(std::clamp(in.real(u"GallerySlideDuration", 5), 1.0, 120.0));
    addOrientationBox->setChecked(in.flag(A, u"AddOrientation", false));
    // Comes after the check box and before the two index() calls, which test their numbers against
    // the items the boxes hold at that moment.
    updateOrientationBox();
    index(orientationBox, in.integer(A, u"OrientationElement", 0));
    index(orientationPositionBox, in.integer(A, u"OrientationElementPosition", 0));
    positionNorthBox->setChecked(in.flag(A, u"PositionNorth", false));
    addMapBox->setChecked(in.flag(A, u"AddMap", false));
    updateMapBox();
    index(mapPositionBox, std::min(in.integer(A, u"MapPosition", 0), 1));
    index(mapTypeBox, std::min(in.integer(A, u"MapType", 0), 3));
    gmApiKeyBox->setCurrentText(in.base64(u"GmAPIKey"));
    gmZoomBox->setValue(std::min(in.integer(A, u"MapZoom", 18), 20));
    mapVisibleBox->setChecked(in.flag(A, u"MapVisible", false));
    mapHideBox->setChecked(in.flag(A, u"MapHideOnMarker", true));
    mapRadarBox->setChecked(in.flag(A, u"MapRadar", true));
    mapZoomControlBox->setChecked(in.flag(A, u"MapZoomControls", true));
    mapTypeControlBox->setChecked(in.flag(A, u"MapTypeControls", true));
    // The defaults are white text (16777215 is 0xFFFFFF) with black shadow and background. The
    // mask also turns a negative number into a valid 24-bit colour.
    textColor = std::uint32_t(in.integer(A, u"TextColor", 16777215)) & 0xFFFFFF;
    shadowColor = std::uint32_t(in.integer(A, u"ShadowColor", 0)) & 0xFFFFFF;
    backgroundColor = std::uint32_t(in.integer(A, u"BackgroundColor", 0)) & 0xFFFFFF;
    // The colours live in plain fields and not in widgets, so the button icons have to be redrawn
    // by hand.
    setColorButtonIcon(txtClrButton, textColor);
    setColorButtonIcon(shadowClrButton, shadowColor);
    setColorButtonIcon(bgClrButton, backgroundColor);
    {
        const int scale = in.integer(A, u"outputScale", 100);
        // Reverses the formula of writePreset. A scale between two steps goes to the next larger
        // one: 83 gives 17 / 5 = 3, which is 85 percent. Values above 100 select item 0, and 10 or
        // less selects item 18.
        scaleBox->setCurrentIndex(scale > 100 ? 0 : scale <= 10 ? 18 : (100 - scale) / 5);
        updateOutputSizeLabel();
        const int quality = in.integer(A, u"JpgQuality", 80);
        // A quality between the steps goes to the middle item, so 75 and 85 both select 80.
        jpgQualityBox->setCurrentIndex(quality <= 70 ? 0 : quality >= 90 ? 2 : 1);
    }
    // Missing sizes keep the panel's current values. Pixels are held between 50 and 4096 and
    // percentages between 10 and 100, so a stored width of 10 pixels becomes 50.
    pageWidthPx = std::clamp(in.integer(A, u"WinX", pageWidthPx), 50, 4096);
    pageHeightPx = std::clamp(in.integer(A, u"WinY", pageHeightPx), 50, 4096);
    pageWidthPercent = std::clamp(in.integer(A, u"WinXPct", pageWidthPercent), 10, 100);
    pageHeightPercent = std::clamp(in.integer(A, u"WinYPct", pageHeightPercent), 10, 100);
    index(pageSizeUnit, in.integer(A, u"WinSizeUnit", pageSizeUnit->currentIndex()));
    {
        // Read from the box and not from the file, so an invalid unit that index() has turned into
        // item 0 is shown with the pixel pair.
        const bool percent = pageSizeUnit->currentIndex() != 0;
        loading = true; // the unit slot clears the guard
        pageWidthEdit->setValue(percent ? pageWidthPercent : pageWidthPx);
        pageHeightEdit->setValue(percent ? pageHeightPercent : pageHeightPx);
    }
    pageSizeBox->setChecked(in.flag(A, u"WinAdjust", pageSizeBox->isChecked()));
    const AppletExportRecord& r = record();
    const double totalH = in.real(u"TotalHFov", 0), totalV = in.real(u"TotalVFov", 0);
    // View angles make sense only on a panorama of the same extent. If the preset was saved on one
    // 360 wide and this one is 120 wide, the difference is 240 and the current view stays. Missing
    // totals read as 0 and so do not match a panorama of ordinary size.
    if (std::fabs(std::fabs(r.panMax - r.panMin) - totalH) < 0.1 &&
        std::fabs(std::fabs(r.tiltMax - r.tiltMin) - totalV) < 0.1) {
        hfovMin->setValue(in.real(u"HFovMin", hfovMin->value()));
        hfovMax->setValue(in.real(u"HFovMax", hfovMax->value()));
        pan->setValue(in.real(u"Pan", pan->value()));
        tilt->setValue(in.real(u"Tilt", tilt->value()));
        hfov->setValue(in.real(u"HFov", hfov->value()));
    }
    // Runs while loading is still set and after all values are in place, so it works from the
    // finished state.
    updatePageOptions();
    loading = false;
    return true;
}
