/*
 * Fills the settings dialog's pages from the export state, keeps dependent controls in step while
 * the user edits, and writes the result back. The constructor builds the form and calls
 * loadFromSettings; storeToSettings is the reverse path and copies the controls into the same
 * state. A row chosen in catList switches tabWidget to the page of the same index, and that change
 * runs updatePageOptions for the page now showing. Page sizes and colours live in members, because
 * their controls show only one unit or just an icon. The loading flag tells several slots that a
 * change comes from code and not from the user.
 */
#include "plugins/tourgen/ui/InteractiveSettingsWidget.h"

#include "plugins/tourgen/TourgenIni.h"
#include "plugins/tourgen/ui/ButtonIcons.h"
#include "plugins/tourgen/ui/DialogHooks.h"
#include "plugins/tourgen/ui/MainDlg.h"
#include "plugins/tourgen/ui/SliderPopupLabel.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

// Resources compiled into the static library need an explicit start.
static void initTourgenResources()
{
    // The static initialiser runs once, however many widgets are built. The function stays outside
    // the anonymous namespace because Q_INIT_RESOURCE declares an external function and does not
    // work inside a namespace.
    static const bool done = [] {
        Q_INIT_RESOURCE(tourgen);
        return true;
    }();
    (void)done;
}

namespace {

using namespace tourgen;

QString qtr(const char* text)
{
    // The German source text is itself the lookup key, under the context "QObject". A literal that
    // is changed here no longer finds its translation and is shown as it stands.
    return QCoreApplication::translate("QObject", text);
}

QString qs(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

const AppletExportRecord& emptyRecord()
{
    // One shared, constant record stands in when there is none, so callers of record() can read
    // fields without a null check of their own.
    static const AppletExportRecord record{};
    return record;
}

// Selects `index` when the box has it, else `fallback` (a stored index outside the items must
// never leave the box without a current item: Save would store -1).
void setIndex(QComboBox* box, int index, int fallback = 0)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : fallback);
}

int scaleIndex(int percent)
{
    // Turns a percentage into an item of scaleBox, in steps of 5 from 100 down to 10. 85 gives
    // (100 - 85) / 5 = 3, which storeToSettings turns back into 85. Values between the steps round
    // up: 83 gives 17 / 5 = 3 and is stored as 85. Both ends are held, so 120 gives item 0 and 4
    // gives item 18.
    if (percent > 100) return 0;
    if (percent <= 10) return 18;
    return (100 - percent) / 5;
}

int qualityIndex(int quality)
{
    // Three items stand for the whole quality range, and storeToSettings writes 70, 80 or 90 for
    // them. A stored 75 therefore shows as item 1 and is saved as 80, and 95 is saved as 90.
    return quality <= 70 ? 0 : quality >= 90 ? 2 : 1;
}

bool rowChecked(const QListWidget* list, int row)
{
    // The row must exist: item() returns null outside the list, and the pointer is used unchecked
    // here and in the two helpers below.
    return list->item(row)->checkState() == Qt::Checked;
}

void setRowChecked(QListWidget* list, int row, bool checked)
{
    list->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void setRowEnabled(QListWidget* list, int row, bool enabled)
{
    QListWidgetItem* item = list->item(row);
    // Only the enabled bit changes. The check mark stays as it was, so a greyed row can still read
    // as checked.
    item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
}

QString infoLabelText(const QString& title, const QString& body)
{
    // Both texts go in as HTML, so special characters must already be escaped by the caller, as
    // with the &quot; in the VR title. The two-argument arg() fills both places in one pass, and
    // the "100%" is left alone because no digit follows its percent sign.
    return QStringLiteral(
               "<table width=\"100%\"><tr><td width=\"24\" valign=\"middle\"><img "
               "src=\":/icons/BMPS/hidpi/info_24.png\" width=\"24\"></td><td valign=\"middle\"><b>%1</b>"
               "</td></tr><tr><td colspan=\"2\">%2</td></tr></table>")
        .arg(title, body);
}

// The pictures of the compass and radar designs, by item of orientationBox (the form shows the
// same files as the items' icons).
const char* const compassIcons[12] = {"compass60.png",     "compass96.png",      "compass48.png",
                                      "compact32.png",     "compassDial60.png",  "compassDial96.png",
                                      "compassDial48.png", "radar60.png",        "radar96.png",
                                      "radar48.png",       "compassToolbar.png", "radarToolbar.png"};

// Every page's sides keep the style's margins of a window, as wide as around a dialog's content
// and growing with the DPI; a form can hold only fixed numbers.
void useWindowSideMargins(QStackedWidget* pages, const QStyle* style)
{
    // The window state in the option makes the style answer with the margins of a top-level window
    // instead of those of a nested widget.
    QStyleOption window;
    window.state |= QStyle::State_Window;
    const int left = style->pixelMetric(QStyle::PM_LayoutLeftMargin, &window);
    const int right = style->pixelMetric(QStyle::PM_LayoutRightMargin, &window);
    for (int i = 0; i < pages->count(); ++i) {
        // Every page must have a layout, as the pointer is used without a check. Top and bottom
        // margins stay as the form sets them.
        QLayout* layout = pages->widget(i)->layout();
        const QMargins m = layout->contentsMargins();
        layout->setContentsMargins(left, m.top(), right, m.bottom());
    }
}

QString hex6(const QColor& colour)
{
    // Gives six upper-case digits without alpha and without the "#", which the style sheet adds.
    // The zero padding matters: red 0, green 120, blue 215 gives 0078D7, where an unpadded number
    // would come out as only four digits.
    return QStringLiteral("%1").arg(colour.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Paints a swatch of the button's icon size, filled with the colour and framed in dark grey so
// that light colours still stand out from the button. The colour is 0xRRGGBB; higher bits are
// ignored.
void setColorButtonIcon(QPushButton* button, std::uint32_t colour)
{
    const QSize size = button->iconSize();
    QPixmap pixmap(size);
    // The top byte is set to make the swatch opaque: 0x244B73 becomes 0xFF244B73. Left at zero it
    // would mean a fully transparent colour.
    pixmap.fill(QColor(QRgb(0xFF000000u | (colour & 0xFFFFFF))));
    QPainter painter(&pixmap);
    painter.setPen(QColor(48, 48, 48, 255));
    const int w = size.width(), h = size.height();
    // The frame runs to w - 1 and h - 1, the last pixels inside the pixmap; lines at w or h would
    // fall outside it.
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
    painter.drawLine(w - 1, h - 1, 0, h - 1);
    painter.drawLine(0, h - 1, 0, 0);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    button->setIcon(QIcon(pixmap));
}

// Takes a state that must not be null, since loadFromSettings uses it directly; only the record
// inside it may be missing. The widget keeps the pointer and does not own the state, so the state
// has to outlive it.
InteractiveSettingsWidget::InteractiveSettingsWidget(MainDlg* dialog, QWidget* parent,
                                                     AppletExportState* state)
    : QWidget(parent), exportDialog(dialog), runState(state)
{
    // The resources come first so that the form can find its pictures. setupUi then connects the
    // on_..._... slots by name, so from that point on a control changed in code also runs its
    // slot.
    initTourgenResources();
    setupUi(this);
    const QStyle* style = QApplication::style();
    logoImageButton->setIcon(themeOrProgramIcon(QStringLiteral("open"), QStyle::SP_DialogOpenButton, style));
    soundFileButton->setIcon(themeOrProgramIcon(QStringLiteral("open"), QStyle::SP_DialogOpenButton, style));
    gmApiKeyInfoButton->setIcon(
        themeOrProgramIcon(QStringLiteral("help2"), QStyle::SP_MessageBoxQuestion, style));
    useWindowSideMargins(tabWidget, style);
    applyAppearance();
    slideDurationLabel->init(slideDurationEdit,
                             QCoreApplication::translate("InteractiveSettingsWidget", "Anzeige-Dauer:"), 1,
                             120, 1, qtr(" sek"));
    loadFromSettings();

    // Filling the list and choosing the first row below are not user edits, so the slots that test
    // the flag must stay quiet until it is cleared at the end.
    loading = true;
    fillPresetList();
    if (record().userDataFolder) {
        // The folder is joined to the file name as it stands, so it must already end in a
        // separator. A key found there becomes one of the choices offered in the box.
        const std::u16string key = readIniString(u"Maps", u"GAPIKey", u"",
                                                 std::u16string(record().userDataFolder) + u"Quillmere.INI");
        if (!key.empty()) gmApiKeyBox->addItem(qs(key));
    }

    const QPalette palette = this->palette();
    // The first arg() fills %1 and %2 with the highlight colours, the second fills %3 with a row
    // height of one and a half times the font height, for example 16 * 3 / 2 = 24 pixels. The
    // :!active rule keeps the chosen row highlighted when the window loses focus.
    catList->setStyleSheet(
        QStringLiteral("QListWidget::item { background-color: transparent; height: %3px; } "
                       "QListWidget::item:selected, QListWidget::item:selected:!active { color: #%2; "
                       "background-color: #%1; } QListWidget::item {selection-background-color: #%1; "
                       "selection-color: #%2; }")
            .arg(hex6(palette.color(QPalette::Highlight)), hex6(palette.color(QPalette::HighlightedText)))
            .arg(catList->fontMetrics().height() * 3 / 2));
    updateHeaderColors();

    floorplanPage->hide();
    // The row is hidden and not removed because row numbers double as page indices: without row
    // 12, the row now at 13 would move up and open the wrong page.
    catList->setRowHidden(12, true);

    // The category list is as wide as its longest name in the list's own (bold) font.
    catList->ensurePolished();
    // Frame and scroll bar are added to the text width so that a vertical bar takes no room from
    // the names. This is what allows the horizontal bar to be switched off below.
    catList->setMinimumWidth(catList->sizeHintForColumn(0) + 2 * catList->frameWidth() +
                             catList->verticalScrollBar()->sizeHint().width());
    catList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // A wrapped panel's height depends on its width, which the page stack does not pass on: each
    // info panel keeps the lines it needs at the narrowest the pages get, so the boxes above it
    // keep their room.
    const int narrowest = tabWidget->minimumSizeHint().width();
    // The height depends on text, font and style sheet, so applyAppearance has to run before this
    // loop and each label is polished before it is measured.
    for (QLabel* label : {galleryInfoLabel, infoBoxInfoLabel, vrInfoLabel, mapInfoLabel, fovInfoLabel}) {
        label->ensurePolished();
        label->setMinimumHeight(label->heightForWidth(narrowest));
    }

    // The explicit page index below covers the case where the row or the page was already 0 and no
    // signal came.
    catList->setCurrentRow(0);
    tabWidget->setCurrentIndex(0);
    const bool flat = isFlat();
    // These three pages make no sense for a flat picture, so their rows cannot be chosen then.
    for (int row : {2, 10, 13}) setPageEnabled(row, !flat);
    loading = false;
}

InteractiveSettingsWidget::~InteractiveSettingsWidget() = default;

const AppletExportRecord& InteractiveSettingsWidget::record() const
{
    // Falls back to the shared empty record when the state or its record is null. The result is
    // constant; storeToSettings writes through runState->record instead and so cannot touch the
    // shared one.
    return runState && runState->record ? *runState->record : emptyRecord();
}

double InteractiveSettingsWidget::dpiScale() const
{
    // The scale comes from a callback in the record; without one, sizes count as unscaled.
    return record().dpiScale ? record().dpiScale() : 1.0;
}

bool InteractiveSettingsWidget::isFlat() const
{
    // Either sign is enough: the flag in the record or the chosen export type. The second is
    // tested only with a state present, so this also works without one.
    return record().isFlatImage != 0 || (runState && runState->exportType == exportFlatZoom);
}

bool InteractiveSettingsWidget::isSphere() const
{
    const AppletExportRecord& r = record();
    // The limits allow for rounding by a hundredth of a degree: pan -180 to 180 and tilt -90 to 90
    // give 360 and 180 and pass, a pan range of 350 does not. The tilt range counts in either
    // direction, the pan range must run upwards.
    return !isFlat() && r.panMax - r.panMin >= 359.99 && std::fabs(r.tiltMax - r.tiltMin) >= 179.99;
}

void InteractiveSettingsWidget::applyAppearance()
{
    // Mark and title a pixel down: the style would start the title a pixel above the box at
    // some font sizes.
    const QString branch = QStringLiteral(
        "QGroupBox::indicator { width: 16px; height: 16px; margin-top: 1px; } QGroupBox::title { padding-top: 1px; } "
        "QGroupBox::indicator:unchecked { image: url(:/treeBranch/BMPS/png/branchClosed.png); } "
        "QGroupBox::indicator:unchecked:hover { image: url(:/treeBranch/BMPS/png/branchClosedHover.png); } "
        "QGroupBox::indicator:checked { image: url(:/treeBranch/BMPS/png/branchOpen.png); } "
        "QGroupBox::indicator:checked:hover { image: url(:/treeBranch/BMPS/png/branchOpenHover.png); }");
    // Both boxes use their check box as a fold handle, so the branch pictures show checked as open
    // and unchecked as closed. The folding itself is done by foldToTitle.
    miCustomItemBox->setStyleSheet(branch);
    advancedBox->setStyleSheet(branch);
    advancedBox->setChecked(false);

    const QString infoStyle = QStringLiteral("QLabel { border-radius: 3px; border-width: 1px; border-style: "
                                             "solid; border-color: #96c8fd; margin: 4px; "
                                             "padding: 4px; background-color: #c1dfff; color: #244b73;  }");
    galleryInfoLabel->setText(infoLabelText(
        qtr("Fügt Vorschaubilder und Navigation für den Wechsel zwischen verschiedenen Panoramen hinzu."),
        qtr("<p><hr>Beim Speichern erfasst Quillmere alle weiteren Panoramen im gleichen Ausgabe-Ordner und "
            "erstellt "
            "daraus eine Galerie aller Panoramen in diesem Ordner.</p><p>Es werden Navigationsschaltflächen "
            "für den "
            "Wechsel in das vorherige/nächste Panorama sowie Vorschaubilder aller interaktiven Panoramen im "
            "Ausgabe-Ordner erstellt und zum Panorama hinzugefügt.</p>")));
    infoBoxInfoLabel->setText(infoLabelText(
        qtr("Optionales Feld für Hinweise, Informationen mit Text und Bildern."),
        qtr("<p><hr>Die Informations-Box wird optional beim Start oder beim Klick auf die Info-Schaltfläche "
            "eingeblendet.</p><p>Das Feld kann beliebigen HTML-formatierten Text und Bilder "
            "enthalten.</p>")));
    vrInfoLabel->setText(infoLabelText(
        qtr("Fügt einen &quot;Virtual Reality&quot;-Modus für 360x180°-Panoramen hinzu."),
        qtr("<p><hr>Bietet einen VR-Modus an, so dass Panoramen mit Mobilgeräten und VR-Headsets wie etwa "
            "Google "
            "Cardboard, GearVR oder Stand-Alone VR-Headsets wie Oculus Go betrachtet werden "
            "können.</p><p>Nutzt "
            "WebXR, wenn vom Browser unterstützt, ansonsten erfolgt die VR-Darstellung durch eine Emulation "
            "mittels "
            "Split-Screen, etwa für Smartphones, die mit Google Cardboard genutzt werden.</p>")));
    mapInfoLabel->setText(
        infoLabelText(qtr("Fügt eine Karte hinzu."),
                      qtr("<p><hr>Beim Speichern erfasst Quillmere alle weiteren Panoramen im gleichen "
                          "Ausgabe-Ordner und zeigt "
                          "deren Position in einer Karte an, wenn diese Ortsinformation enthalten.</p>")));
    fovInfoLabel->setText(infoLabelText(
        qtr("Sichtfeld und Blickrichtung einstellen."),
        qtr("<p><hr>Die Blickrichtung zu Beginn kann mittels 'Pan' und 'Tilt' eingestellt werden.</p><p>Das "
            "Sichtfeld zu Beginn sowie die minimalen und maximalen Werte für das Ein- und Auszoomen können "
            "über die "
            "Felder in der Zeile 'HFov' eingestellt werden.</p>")));
    for (QLabel* label : {galleryInfoLabel, infoBoxInfoLabel, vrInfoLabel, mapInfoLabel, fovInfoLabel})
        label->setStyleSheet(infoStyle);

    // name() writes the colour into the style sheet as a fixed value, so the titles keep the
    // palette colour that was current at this call.
    const QString disabledTitle =
        QStringLiteral("QGroupBox::title:disabled { color: %1 }")
            .arg(QApplication::palette().color(QPalette::Disabled, QPalette::Text).name());
    for (QGroupBox* box : {contextMenuBox, galleryNavGroup, thumbnailGroup, vrModeBox})
        box->setStyleSheet(disabledTitle);
}

// Copies settings, view and record into the controls, in numbered steps whose order matters: some
// later steps read controls set earlier, such as the sound file name. A control signals only when
// its value really changes, so the effects of several slots are also applied here by hand.
void InteractiveSettingsWidget::loadFromSettings()
{
    const AppletSettings& s = runState->settings;
    const AppletView& v = runState->view;
    const AppletExportRecord& r = record();

    // 1
    titleEdit->setText(qs(s.Title));
    descriptionEdit->setText(qs(s.ShortDescription));
    // The hidden box still carries ShowHotspots, so storeToSettings writes the loaded value back
    // unchanged.
    hotspotsBox->hide();
    hotspotsBox->setChecked(s.ShowHotspots);
    showWebGLWarning->setChecked(s.ShowWebGLWarning);
    extensionBox->setCurrentIndex(s.ExtensionJSON ? 1 : 0);
    // 2
    scaleBox->setCurrentIndex(scaleIndex(s.outputScale));
    // Called directly because scaleBox sends no signal when the stored scale is the item already
    // showing.
    updateOutputSizeLabel();
    jpgQualityBox->setCurrentIndex(qualityIndex(r.jpegQuality));
    // 3: out-of-range page sizes would be shown clamped but stored unclamped
    pageWidthPx = std::clamp(r.pageWidthPx, 50, 4096);
    pageHeightPx = std::clamp(r.pageHeightPx, 50, 4096);
    pageWidthPercent = std::clamp(r.pageWidthPercent, 10, 100);
    pageHeightPercent = std::clamp(r.pageHeightVh, 10, 100);
    // The four size members must be set before this line: a change of unit runs the slot, which
    // sets the ranges of the edits and fills them from those members. The edits are filled again
    // below for the case where the unit stays the same.
    pageSizeUnit->setCurrentIndex(r.pageRelativeSize ? 1 : 0);
    const bool percent = pageSizeUnit->currentIndex() != 0;
    pageWidthEdit->setValue(percent ? pageWidthPercent : pageWidthPx);
    pageHeightEdit->setValue(percent ? pageHeightPercent : pageHeightPx);
    // A ticked box means the full window, and its slot then greys the size fields.
    pageSizeBox->setChecked(r.pageFullWindow != 0);
    // 4
    setIndex(mouseModeBox, s.MouseMode);
    setIndex(touchModeBox, s.TouchMode);
    setIndex(zoomToBox, s.ZoomMode);
    addTBBox->setChecked(s.AddToolbar);
    // The box says "hide" while the setting says "show", so the value is inverted here and again
    // when stored.
    hideToolbarBox->setChecked(!s.ShowToolbar);
    hideOnInactivityBox->setChecked(s.HideOnInactivity);
    panoCloseButton->setChecked(s.AddCloseButton);
    setIndex(closeButtonActionBox, s.CloseButtonAction);
    closeJavaScriptEdit->setPlainText(qs(s.CloseButtonJavaScript));
    closeUrlEdit->setText(qs(s.CloseButtonUrl));
    // Called by hand because an unchanged index sends no signal, and the URL, script and hint
    // fields would keep the visibility the form gave them.
    on_closeButtonActionBox_currentIndexChanged(closeButtonActionBox->currentIndex());
    // 5
    autoPlayBox->setChecked(s.AutoPlay);
    const bool flat = isFlat(), sphere = isSphere();
    restartEditD->setValue(s.Restart);
    // Fills the rate boxes even if the reference box below does not change. If it does change, its
    // slot loads the same stored rates once more.
    updateAutoPlayRates(flat, s.Reference);
    autoReferenceBox->setCurrentIndex(s.Reference ? 1 : 0);
    autoZoomEdit->setValue(s.ZoomRate);
    returnToLevelBox->setChecked(s.ReturnToLevel);
    // 6
    littlePlanetIntroBox->setEnabled(sphere);
    littlePlanetIntroBox->setToolTip(sphere ? qtr("Ein Kugelpanorama zu Beginn von einer LittlePlanet - "
                                                  "Ansicht auf das eingestellte Sichtfeld "
                                                  "schwenken.")
                                            : qtr("Nur für 360x180°-Kugelpanoramen verfügbar."));
    // For anything but a full sphere the tick is dropped, not just greyed, so the next store
    // writes false.
    littlePlanetIntroBox->setChecked(s.LittlePlanetIntro && sphere);
    // 7
    logoImage->setText(qs(s.LogoImage));
    logoUrlEdit->setText(qs(s.LogoURL));
    soundFile->setText(qs(s.Sound));
    audioAutoPlay->setChecked(s.AudioAutoplay);
    audioLoop->setChecked(s.AudioLoop);
    audioGlobalBox->setChecked(s.AudioGlobal);
    if (!loading) {
        // While loading is set, this block and the slot of soundFile both stay out;
        // updatePageOptions then sets the two boxes when page 4 is opened.
        audioAutoPlay->setEnabled(!soundFile->text().isEmpty());
        audioLoop->setEnabled(!soundFile->text().isEmpty());
    }
    // 8
    textColor = s.TextColor & 0xFFFFFF;
    // The members hold plain 0xRRGGBB values. They are the real store of the colours; the buttons
    // only show them as icons.
    shadowColor = s.ShadowColor & 0xFFFFFF;
    backgroundColor = s.BackgroundColor & 0xFFFFFF;
    setColorButtonIcon(txtClrButton, textColor);
    setColorButtonIcon(shadowClrButton, shadowColor);
    setColorButtonIcon(bgClrButton, backgroundColor);
    // 9
    const auto* hotspots = static_cast<void* const*>(r.hotspotList);
    // The list is read as a pair of pointers to its begin and end, which are equal when it is
    // empty. hotspotList must therefore point to an object that starts with those two pointers.
    hotspotsBox->setEnabled(hotspots && hotspots[0] != hotspots[1]);
    // 10
    setIndex(designBox, s.TBDesign);
    setIndex(positionBox, s.Position);
    // The row numbers of tbButtonsList are fixed: 0 play, 1 full screen, 2 info, 3 arrows, 4 zoom,
    // 5 audio, 6 gyroscope, 7 hotspots. storeToSettings and updatePageOptions use the same
    // numbers, so a row inserted in the form must be followed in all three.
    setRowChecked(tbButtonsList, 0, s.PlayButton);
    setRowChecked(tbButtonsList, 1, s.ShowToolbarFullscreen);
    setRowChecked(tbButtonsList, 3, s.ShowArrowButtons);
    setRowChecked(tbButtonsList, 4, s.ShowZoomButtons);
    addGyro->setChecked(s.AddGyro);
    gyroEnabled->setChecked(s.GyroEnabled);
    setRowChecked(tbButtonsList, 6, s.GyroButton);
    if (addGyro->isEnabled()) gyroEnabled->setEnabled(addGyro->isChecked());
    // 11
    applyFlatImageMode(flat);
    miViewItems->setEnabled(sphere);
    // 12
    const bool hasInfo = !s.InfoHTML.empty();
    // Without an info text the row is both greyed and unticked; the same goes for the audio row
    // without a sound file. Greying alone would leave a tick that storeToSettings still reads.
    setRowEnabled(tbButtonsList, 2, hasInfo);
    setRowChecked(tbButtonsList, 2, hasInfo && s.ShowInfoBox);
    const bool hasSound = !soundFile->text().isEmpty();
    setRowEnabled(tbButtonsList, 5, hasSound);
    setRowChecked(tbButtonsList, 5, hasSound && s.AddAudioButton);
    setRowChecked(tbButtonsList, 7, s.HotspotsButton);
    // 13
    infoTextEdit->setPlainText(qs(s.InfoHTML));
    infoGlobalBox->setChecked(s.InfoGlobal);
    contextMenuBox->setChecked(s.AddContextMenu);
    contextMenuEntriesBox->setEnabled(s.AddContextMenu);
    // 14
    for (QCheckBox* box : {miAbout, miFullScreen, miGyroControl, miViewItems}) box->setChecked(false);
    // Everything is cleared first because the loop below only switches entries on, and a second
    // load would otherwise keep ticks from the one before.
    miCustomItemBox->setChecked(false);
    miCaptionEdit->clear();
    miActionEdit->clear();
    on_miCustomItemBox_toggled(false);
    // Reduces the stored list to check boxes. The two view entries share one box, separators fall
    // through to the default case because rebuildCustomMenu creates them anew, and of several
    // custom entries the last one fills the two edits.
    for (const CustomMenuItem& item : s.contextMenu) {
        switch (item.type) {
        case menuFullScreen:
            miFullScreen->setChecked(true);
            break;
        case menuViewEntry1:
        case menuViewEntry2:
            miViewItems->setChecked(true);
            break;
        case menuGyroscope:
            miGyroControl->setChecked(true);
            break;
        case menuAbout:
            miAbout->setChecked(true);
            break;
        case menuCustom:
            miCustomItemBox->setChecked(true);
            miCaptionEdit->setText(qs(item.label));
            miActionEdit->setPlainText(qs(item.target));
            break;
        default:
            break;
        }
    }
    // 15
    vrModeBox->setEnabled(sphere);
    vrModeBox->setToolTip(sphere ? qtr("Darstellung für VR-Headsets anbieten.")
                                 : qtr("Nur für 360x180°-Kugelpanoramen verfügbar."));
    // Unlike the little planet box above, this one keeps its stored tick while disabled, so
    // AddVrMode is written back unchanged for a picture that is not a full sphere.
    vrModeBox->setChecked(s.AddVrMode);
    vrGamepadBox->setChecked(s.VrGamepadEnabled);
    setIndex(vrDisplayType, s.VrDisplayType);
    // 16
    addGalleryBox->setChecked(s.AddGallery);
    setIndex(galleryNavBox, s.GalleryButtons);
    setIndex(thumbnailPositionBox, s.GalleryPosition);
    slideshowBox->setChecked(s.GallerySlideshow);
    slideDurationEdit->setValue(s.GallerySlideDuration);
    // 17
    addOrientationBox->setChecked(s.AddOrientation);
    // Has to follow the line above: it takes the tick away again when the panorama has no heading
    // data. updateMapBox does the same for the map when there is no position.
    updateOrientationBox();
    positionNorthBox->setChecked(s.PositionNorth);
    setIndex(orientationBox, s.OrientationElement);
    setIndex(orientationPositionBox, s.OrientationElementPosition);
    // Items 10 and 11 are the toolbar designs of compass and radar. They sit among the controls
    // and have no position of their own, so the position box is hidden for them.
    const bool inControls = orientationBox->currentIndex() == 10 || orientationBox->currentIndex() == 11;
    orientationPositionBox->setVisible(!inControls);
    orientationPositionLabel->setVisible(!inControls);
    // 18
    addMapBox->setChecked(s.AddMap);
    setIndex(mapPositionBox, s.MapPosition);
    setIndex(mapTypeBox, s.MapType);
    gmApiKeyBox->setCurrentText(qs(s.GmAPIKey));
    gmZoomBox->setValue(s.MapZoom);
    mapVisibleBox->setChecked(s.MapVisible);
    mapHideBox->setChecked(s.MapHideOnMarker);
    mapRadarBox->setChecked(s.MapRadar);
    mapZoomControlBox->setChecked(s.MapZoomControls);
    mapTypeControlBox->setChecked(s.MapTypeControls);
    updateMapBox();
    // 19
    for (int j = 0; j < orientationBox->count(); ++j) {
        // compassIcons has 12 names, so an item from index 12 on gets an empty path instead of
        // reading past the array.
        const QString source =
            j < 12 ? QStringLiteral(":/compass/BMPS/compassDesigns/%1").arg(QLatin1String(compassIcons[j]))
                   : QString();
        QTextDocument doc;
        doc.setDefaultFont(QFont(QStringLiteral("MS Shell Dlg 2"), 8));
        doc.setHtml(QStringLiteral("<p style=\"margin-top:12px; margin-bottom:12px;\"><img src=\"%1\"></p>")
                        .arg(source));
        orientationBox->setItemData(j, doc.toHtml(), Qt::ToolTipRole);
    }
    // 20
    galleryThumbsVisible->setChecked(s.GalleryThumbnailVisible);
    updateOrientationBox();
    updateMapBox();
    // 21
    panMin->setValue(r.panMin);
    // The pan and tilt limits are for display: storeToSettings writes none of the four back, only
    // the view's field of view, pan and tilt.
    panMax->setValue(r.panMax);
    tiltMin->setValue(r.tiltMin);
    tiltMax->setValue(r.tiltMax);
    hfovMin->setValue(v.HFovMin);
    hfovMax->setValue(v.HFovMax);
    pan->setValue(v.Pan);
    tilt->setValue(v.Tilt);
    hfov->setValue(v.HFov);
}

// Builds the menu in a fixed order: full screen, view entries, custom entry, gyroscope, about.
// Each group asks for a separator just before it adds itself, and an empty list gets none, so no
// separator comes first, last or twice in a row. With view items and about ticked, the result is
// entry 1, entry 2, separator, about.
void InteractiveSettingsWidget::rebuildCustomMenu(std::vector<CustomMenuItem>& items) const
{
    items.clear();
    auto separator = [&items] {
        if (!items.empty()) items.push_back({menuSeparator, {}, {}});
    };
    if (miFullScreen->isChecked()) items.push_back({menuFullScreen, {}, {}});
    if (miViewItems->isChecked()) {
        separator();
        items.push_back({menuViewEntry1, {}, {}});
        items.push_back({menuViewEntry2, {}, {}});
    }
    if (miCustomItemBox->isChecked()) {
        separator();
        items.push_back({menuCustom, u16(miCaptionEdit->text()), u16(miActionEdit->toPlainText())});
    }
    if (miGyroControl->isChecked()) {
        separator();
        items.push_back({menuGyroscope, {}, {}});
    }
    if (miAbout->isChecked()) {
        separator();
        items.push_back({menuAbout, {}, {}});
    }
}

// Writes all controls back into the state, which must not be null; the record may be, and then
// page size and JPEG quality are skipped. Box indices are stored as they are, so every box needs a
// current item by now, which is what setIndex sees to on loading.
void InteractiveSettingsWidget::storeToSettings()
{
    AppletSettings& s = runState->settings;
    AppletView& v = runState->view;
    AppletExportRecord* r = runState->record;

    s.TBDesign = designBox->currentIndex();
    s.Position = positionBox->currentIndex();
    s.PlayButton = rowChecked(tbButtonsList, 0);
    s.ShowToolbarFullscreen = rowChecked(tbButtonsList, 1);
    s.ShowInfoBox = rowChecked(tbButtonsList, 2);
    s.ShowArrowButtons = rowChecked(tbButtonsList, 3);
    s.ShowZoomButtons = rowChecked(tbButtonsList, 4);
    s.AddAudioButton = rowChecked(tbButtonsList, 5);
    // The enabled flag counts as well, because a greyed row keeps its tick, for example after the
    // gyroscope control was switched off.
    s.GyroButton = rowChecked(tbButtonsList, 6) && (tbButtonsList->item(6)->flags() & Qt::ItemIsEnabled);
    s.HotspotsButton = rowChecked(tbButtonsList, 7);
    // A disabled box keeps its tick too, so both gyroscope values need the box enabled and
    // checked. Unticking addGyro disables gyroEnabled through its slot, and both are then stored
    // as false.
    s.AddGyro = addGyro->isChecked() && addGyro->isEnabled();
    s.GyroEnabled = gyroEnabled->isChecked() && gyroEnabled->isEnabled();
    s.InfoHTML = u16(infoTextEdit->toPlainText());
    s.InfoGlobal = infoGlobalBox->isChecked();
    s.Title = u16(titleEdit->text());
    s.ShortDescription = u16(descriptionEdit->text());
    s.ShowHotspots = hotspotsBox->isChecked();
    s.ShowWebGLWarning = showWebGLWarning->isChecked();
    s.ExtensionJSON = extensionBox->currentIndex() == 1;
    s.MouseMode = mouseModeBox->currentIndex();
    s.TouchMode = touchModeBox->currentIndex();
    s.ZoomMode = zoomToBox->currentIndex();
    // The inverse of scaleIndex: item 0 gives 100, item 3 gives 85, item 18 gives 10.
    s.outputScale = 100 - 5 * scaleBox->currentIndex();
    if (r) {
        static const int qualities[3] = {70, 80, 90};
        const int q = jpgQualityBox->currentIndex();
        // An index outside the three items, such as -1 for no selection, falls back to 80 and does
        // not read outside the array.
        r->jpegQuality = q >= 0 && q < 3 ? qualities[q] : 80;
        r->pageRelativeSize = pageSizeUnit->currentIndex() != 0 ? 1 : 0;
        // Taken from the members and not from the edits, which show only the current unit. Pixel
        // and percent sizes are thus both kept, whichever one is showing.
        r->pageWidthPx = pageWidthPx;
        r->pageHeightPx = pageHeightPx;
        r->pageWidthPercent = pageWidthPercent;
        r->pageHeightVh = pageHeightPercent;
        r->pageFullWindow = pageSizeBox->isChecked() ? 1 : 0;
    }
    s.AddToolbar = addTBBox->isChecked();
    s.ShowToolbar = !hideToolbarBox->isChecked();
    s.HideOnInactivity = hideOnInactivityBox->isChecked();
    s.AddCloseButton = panoCloseButton->isChecked();
    s.CloseButtonAction = closeButtonActionBox->currentIndex();
    s.CloseButtonUrl = u16(closeUrlEdit->text());
    s.CloseButtonJavaScript = u16(closeJavaScriptEdit->toPlainText());
    s.AutoPlay = autoPlayBox->isChecked();
    s.Restart = restartEditD->value();
    s.Reference = autoReferenceBox->currentIndex() == 1;
    // The two edits serve two pairs of rates. Only the pair for the chosen reference is written;
    // the other keeps its stored values.
    if (s.Reference) {
        s.ScreenPanRate = autoPanEdit->value();
        s.ScreenTiltRate = autoTiltEdit->value();
    } else {
        s.PanRate = autoPanEdit->value();
        s.TiltRate = autoTiltEdit->value();
    }
    s.ZoomRate = autoZoomEdit->value();
    s.LittlePlanetIntro = littlePlanetIntroBox->isChecked();
    s.ReturnToLevel = returnToLevelBox->isChecked();
    s.LogoImage = u16(logoImage->text());
    s.LogoURL = u16(logoUrlEdit->text());
    s.Sound = u16(soundFile->text());
    s.AudioAutoplay = audioAutoPlay->isChecked();
    s.AudioLoop = audioLoop->isChecked();
    s.AudioGlobal = audioGlobalBox->isChecked();
    s.TextColor = textColor;
    s.ShadowColor = shadowColor;
    s.BackgroundColor = backgroundColor;
    s.AddContextMenu = contextMenuBox->isChecked();
    // The settings' own list is cleared and refilled in place, so entries without a control on the
    // page do not survive a store.
    rebuildCustomMenu(s.contextMenu);
    s.AddVrMode = vrModeBox->isChecked();
    s.VrGamepadEnabled = vrGamepadBox->isChecked();
    s.VrDisplayType = vrDisplayType->currentIndex();
    s.AddGallery = addGalleryBox->isChecked();
    s.GalleryButtons = galleryNavBox->currentIndex();
    s.GalleryPosition = thumbnailPositionBox->currentIndex();
    s.GalleryThumbnailVisible = galleryThumbsVisible->isChecked();
    s.GallerySlideshow = slideshowBox->isChecked();
    s.GallerySlideDuration = slideDurationEdit->value();
    s.AddOrientation = addOrientationBox->isChecked();
    s.PositionNorth = positionNorthBox->isChecked();
    s.OrientationElement = orientationBox->currentIndex();
    s.OrientationElementPosition = orientationPositionBox->currentIndex();
    s.AddMap = addMapBox->isChecked();
    s.MapPosition = mapPositionBox->currentIndex();
    s.MapType = mapTypeBox->currentIndex();
    s.GmAPIKey = u16(gmApiKeyBox->currentText());
    s.MapZoom = gmZoomBox->value();
    s.MapVisible = mapVisibleBox->isChecked();
    s.MapHideOnMarker = mapHideBox->isChecked();
    s.MapRadar = mapRadarBox->isChecked();
    s.MapZoomControls = mapZoomControlBox->isChecked();
    s.MapTypeControls = mapTypeControlBox->isChecked();
    v.HFovMin = hfovMin->value();
    v.HFovMax = hfovMax->value();
    v.HFov = hfov->value();
    v.Pan = pan->value();
    v.Tilt = tilt->value();
}

void InteractiveSettingsWidget::setPageEnabled(int row, bool enabled)
{
    QListWidgetItem* item = catList->item(row);
    // A row missing from the form is passed over without an error.
    if (!item) return;
    item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    // The tooltip gives a flat picture as the reason, so this method suits no other cause for
    // disabling a page.
    item->setToolTip(enabled ? QString() : qtr("nicht verfügbar bei einem 2D-Zoom-Bild"));
}

// Some options depend on fields of other pages, so they are worked out again when their page opens
// instead of at every edit elsewhere. Only the page now showing is handled.
void InteractiveSettingsWidget::updatePageOptions()
{
    const bool flat = isFlat();
    const QString gyroOn = qtr("Steuerung mittels Bewegungssensor ein/aus");
    const QString gyroOff = qtr("Unter \"Steuerung\" zunächst die Gyroskop-Steuerung aktivieren");
    // The numbers are page indices and equal the rows of catList; moving a page in the form means
    // changing them here too.
    switch (tabWidget->currentIndex()) {
    case 3: {
        // Only the availability of the row follows the text. A tick removed on loading does not
        // come back by itself when a text is entered.
        setRowEnabled(tbButtonsList, 2, !infoTextEdit->toPlainText().isEmpty());
        setRowEnabled(tbButtonsList, 5, !soundFile->text().isEmpty());
        const bool c = addTBBox->isChecked();
        for (QWidget* w : std::initializer_list<QWidget*>{designLabel, positionLabel, designBox, positionBox,
                                                          hideToolbarBox, hideOnInactivityBox, tbButtonsBox})
            w->setEnabled(c);
        // For a flat picture row 6 must stay greyed as applyFlatImageMode left it, whatever the
        // hidden gyroscope box says.
        if (!flat) {
            setRowEnabled(tbButtonsList, 6, addGyro->isChecked());
            tbButtonsList->item(6)->setToolTip(addGyro->isChecked() ? gyroOn : gyroOff);
        }
        break;
    }
    case 4:
        audioAutoPlay->setEnabled(!soundFile->text().isEmpty());
        audioLoop->setEnabled(!soundFile->text().isEmpty());
        break;
    case 8:
        miGyroControl->setEnabled(addGyro->isChecked() && !flat);
        miGyroControl->setToolTip(flat ? QString() : addGyro->isChecked() ? gyroOn : gyroOff);
        break;
    case 9:
        // Thumbnails cannot be open at the start while the toolbar is hidden; the same holds for
        // the map on page 11.
        galleryThumbsVisible->setEnabled(!hideToolbarBox->isChecked());
        break;
    case 11:
        mapVisibleBox->setEnabled(addMapBox->isChecked() && !hideToolbarBox->isChecked());
        break;
    default:
        break;
    }
}

void InteractiveSettingsWidget::applyFlatImageMode(bool flat)
{
    // Hiding does not change a tick or the enabled state, so storeToSettings goes on reading these
    // boxes for flat pictures.
    for (QWidget* w : std::initializer_list<QWidget*>{addGyro, gyroEnabled, miViewItems, miGyroControl,
                                                      littlePlanetIntroBox, returnToLevelBox, mapRadarBox})
        w->setVisible(!flat);
    // The gyroscope button is a row in a list and not a widget, so it is greyed where the others
    // are hidden.
    setRowEnabled(tbButtonsList, 6, !flat);
}

void InteractiveSettingsWidget::updateAutoPlayRates(bool flat, bool screenReference)
{
    const AppletSettings& s = runState->settings;
    // setValue clamps to the current range, so the range must be set first or a negative rate such
    // as -12.5 could be cut off.
    for (QDoubleSpinBox* box : {autoPanEdit, autoTiltEdit}) box->setRange(-100, 100);
    autoPanEdit->setValue(screenReference ? s.ScreenPanRate : s.PanRate);
    autoTiltEdit->setValue(screenReference ? s.ScreenTiltRate : s.TiltRate);
    // A flat picture decides only the captions. The values above still follow screenReference.
    if (flat) {
        autoPanLabel->setText(qtr("Horizontal scrollen (%/sek):"));
        autoTiltLabel->setText(qtr("Vertikal scrollen (%/sek):"));
    } else if (screenReference) {
        autoPanLabel->setText(qtr("Pan-Rate (%/sek):"));
        autoTiltLabel->setText(qtr("Tilt-Rate (%/sek):"));
    } else {
        autoPanLabel->setText(qtr("Pan-Rate (°/sek):"));
        autoTiltLabel->setText(qtr("Tilt-Rate (°/sek):"));
    }
}

void InteractiveSettingsWidget::updateOrientationBox()
{
    // Both flags start as false, so a record without the geoFlags callback counts as a panorama
    // without location data.
    bool hasPosition = false, hasHeading = false;
    if (record().geoFlags) record().geoFlags(record().document, &hasPosition, &hasHeading);
    // The tick goes before the box is disabled, as storeToSettings reads it without asking whether
    // the box is enabled.
    if (!hasHeading) addOrientationBox->setChecked(false);
    addOrientationBox->setTitle(hasHeading ? qtr("Orientierung ausgeben")
                                           : qtr("Orientierung ausgeben (keine Daten vorhanden)"));
    addOrientationBox->setEnabled(hasHeading);
}

void InteractiveSettingsWidget::updateMapBox()
{
    bool hasPosition = false, hasHeading = false;
    if (record().geoFlags) record().geoFlags(record().document, &hasPosition, &hasHeading);
    // Without a position no map can be shown, so the tick is removed and AddMap is stored as
    // false.
    if (!hasPosition) addMapBox->setChecked(false);
    addMapBox->setTitle(hasPosition ? qtr("Standort in Karte anzeigen")
                                    : qtr("Standort in Karte anzeigen (keine Daten vorhanden)"));
    addMapBox->setEnabled(hasPosition);
    // Item 3 of the map types offers no type control, so the option for it is hidden.
    mapTypeControlBox->setVisible(mapTypeBox->currentIndex() != 3);
}

void InteractiveSettingsWidget::checkMapApiKey()
{
    // Any entry of fewer than 10 characters counts as no key. This only warns: the map stays
    // ticked, and a longer text is not examined further.
    if (addMapBox->isChecked() && gmApiKeyBox->currentText().size() < 10)
        dialogHooks().message(
            QMessageBox::Warning, this, qtr("Warnung"),
            qtr("Google Maps kann nur im Viewer dargestellt werden, wenn ein Google Maps API-Key "
                "eingetragen ist!"),
            QMessageBox::Ok, QMessageBox::Ok);
}

// Adding 0.5 before the cut to int rounds to the nearest pixel. Item 10 means 50 percent: a
// panorama of 8001x4000 gives 4000.5 + 0.5 = 4001 by 2000, shown as 8.00 megapixels.
void InteractiveSettingsWidget::updateOutputSizeLabel()
{
    const int k = scaleBox->currentIndex();
    const float s = float(100 - 5 * k);
    const int W = runState->panoramaWidth, H = runState->panoramaHeight;
    const int w = int(double(float(W) * s) / 100 + 0.5);
    const int h = int(double(float(H) * s) / 100 + 0.5);
    const double megapixels = double(w) * double(h) / 1000000.0;
    // The translated text serves as the format string, so each translation must keep %d, %d and
    // %.2f in this order. The UTF-8 conversion is needed because asprintf expects its format in
    // that encoding.
    pixelSizeLabel->setText(
        QString::asprintf(qtr("%dx%d Pixel ≈ %.2f Megapixel").toUtf8().constData(), w, h, megapixels));
}

void InteractiveSettingsWidget::updateHeaderColors()
{
    const QColor base = QApplication::palette().color(QPalette::Base);
    // 384 is three times 128, so a base colour with a mean channel value below 128 counts as dark:
    // 45, 45, 45 adds up to 135 and is dark, white adds up to 765 and is not.
    const bool dark = base.red() + base.green() + base.blue() < 384;
    const QString style =
        dark ? QStringLiteral("QLabel { color: #AAAAAA; }") : QStringLiteral("QLabel { color: #555555; }");
    for (QLabel* label :
         {headerLabelCommon, headerLabelFov, headerLabelControls, headerLabelAudio, headerLabelInfoBox,
          headerLabelAutoPlay, headerLabelControl, headerLabelMenu, headerLabelGallery, headerLabelCompass,
          headerLabelMap, headerLabelFloorplan, headerLabelVR, headerLabelSize})
        label->setStyleSheet(style);
    // The colour is part of the label's stored rich text, so it is swapped there. Replacing in
    // both directions lets the theme change back and forth any number of times.
    QString& text = slideDurationLabel->enabledText;
    if (dark)
        text.replace(QStringLiteral("#303030"), QStringLiteral("#d0d0d0"));
    else
        text.replace(QStringLiteral("#d0d0d0"), QStringLiteral("#303030"));
    slideDurationLabel->setText(slideDurationLabel->isEnabled() ? slideDurationLabel->enabledText
                                                                : slideDurationLabel->disabledText);
}

void InteractiveSettingsWidget::on_tabWidget_currentChanged(int)
{
    updatePageOptions();
}

void InteractiveSettingsWidget::on_catList_currentRowChanged(int currentRow)
{
    int r = catList->currentRow();
    // With no row selected the first one is chosen. That call enters this slot again and switches
    // the page, so the page read below is already the first one and the key warning cannot appear
    // twice.
    if (r < 0) {
        catList->setCurrentRow(0);
        r = 0;
    }
    QWidget* current = tabWidget->currentWidget();
    // The map page is still showing while the new row is another one, which means the user is
    // leaving it. The test must therefore come before the page is switched.
    if (currentRow != 11 && current && current->objectName() == QLatin1String("mapPage")) checkMapApiKey();
    tabWidget->setCurrentIndex(r);
}

void InteractiveSettingsWidget::on_titleEdit_textChanged(const QString&)
{
    // A title edited by hand clears the choice in settingsBox. While loading is set, a title
    // filled in by code leaves the choice alone.
    if (!loading && settingsBox->currentIndex() >= 0) settingsBox->setCurrentIndex(-1);
}

namespace {

// Unchecked, a box folds to its title: its rows hide and the layout closes the gap, but never
// below the title and its check box as the style draws them.
void foldToTitle(QGroupBox* box)
{
    // Only direct children are switched; anything nested deeper goes with its parent and keeps its
    // own state.
    for (QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setVisible(box->isChecked());
    // The option is filled by hand because QGroupBox keeps its initStyleOption protected. Title,
    // check box and flat look all affect the rectangles the style returns.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxCheckBox;
    if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
    const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box) |
                        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    // bottom() is the last row inside the rectangle, so + 2 leaves one pixel spare: a title from 0
    // with a height of 18 has its bottom at 17 and gives a minimum of 19.
    box->setMinimumHeight(title.bottom() + 2);
    box->adjustSize();
}

} // namespace

void InteractiveSettingsWidget::on_advancedBox_toggled(bool) { foldToTitle(advancedBox); }

void InteractiveSettingsWidget::on_miCustomItemBox_toggled(bool) { foldToTitle(miCustomItemBox); }

void InteractiveSettingsWidget::chooseFile(QLineEdit* target, const QString& caption, const QString& filter)
{
    // The dialog starts in the folder of the output file; with no output path it gets an empty
    // start folder.
    const QString output = record().outputPath ? qs(record().outputPath) : QString();
    const QString start = QFileInfo(output).path();
    const QString chosen =
        dialogHooks().openFileName(this, caption, output.isEmpty() ? QString() : start, filter);
    // An empty result means the user cancelled, and the old path stays. A new sound file also runs
    // the slot of soundFile, which enables the audio options.
    if (!chosen.isEmpty()) target->setText(chosen);
}

void InteractiveSettingsWidget::on_soundFileButton_clicked()
{
    chooseFile(soundFile, qtr("Audiodatei einfügen"), qtr("Audiodateien (*.mp3);;Alle Dateien (*)"));
}

void InteractiveSettingsWidget::on_logoImageButton_clicked()
{
    chooseFile(logoImage, qtr("Bilddatei einfügen"),
               qtr("Bilddateien (*.jpg *.gif *.png *.webp);;Alle Dateien (*)"));
}

// Changes the referenced member in place and repaints its button, so the two must belong together.
// The new colour reaches the settings only through storeToSettings.
void InteractiveSettingsWidget::chooseColour(std::uint32_t& member, QPushButton* button)
{
    const QColor chosen = dialogHooks().colour(QColor(QRgb(0xFF000000u | member)), this, qtr("Farbauswahl"));
    // Cancelling gives an invalid colour, which would otherwise be stored as black.
    if (!chosen.isValid()) return;
    // Packs the channels as 0xRRGGBB and drops alpha: 36, 75, 115 becomes 0x244B73.
    member = std::uint32_t(chosen.red()) * 65536 + std::uint32_t(chosen.green()) * 256 +
             std::uint32_t(chosen.blue());
    setColorButtonIcon(button, member);
}

void InteractiveSettingsWidget::on_shadowClrButton_clicked()
{
    chooseColour(shadowColor, shadowClrButton);
}

void InteractiveSettingsWidget::on_txtClrButton_clicked()
{
    chooseColour(textColor, txtClrButton);
}

void InteractiveSettingsWidget::on_bgClrButton_clicked()
{
    chooseColour(backgroundColor, bgClrButton);
}

void InteractiveSettingsWidget::on_soundFile_textChanged(const QString& text)
{
    if (loading) return;
    audioAutoPlay->setEnabled(!text.isEmpty());
    audioLoop->setEnabled(!text.isEmpty());
}

void InteractiveSettingsWidget::on_addTBBox_toggled(bool)
{
    // Acts only if the toolbar page is showing. A tick set from code while another page is open
    // takes effect when page 3 is opened.
    updatePageOptions();
}

void InteractiveSettingsWidget::on_hideToolbarBox_stateChanged(int)
{
    // Hiding the toolbar clears both options that need it; showing it again does not bring the
    // ticks back.
    if (!hideToolbarBox->isChecked()) return;
    galleryThumbsVisible->setChecked(false);
    mapVisibleBox->setChecked(false);
}

void InteractiveSettingsWidget::on_tbButtonsList_itemClicked(QListWidgetItem* item)
{
    if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
    // A click anywhere on the row flips the mark here. This relies on the items not being
    // user-checkable: the view would otherwise flip the mark as well, and a click on it would
    // cancel itself out.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void InteractiveSettingsWidget::on_closeButtonActionBox_currentIndexChanged(int)
{
    // Only the visibility changes. URL and script keep their texts and are both stored, whichever
    // action is chosen.
    switch (closeButtonActionBox->currentIndex()) {
    case 0:
        closeJavaScriptEdit->hide();
        closeUrlEdit->hide();
        historyCloseLabel->show();
        break;
    case 1:
        closeUrlEdit->show();
        closeJavaScriptEdit->hide();
        historyCloseLabel->hide();
        break;
    case 2:
        closeJavaScriptEdit->show();
        closeUrlEdit->hide();
        historyCloseLabel->hide();
        break;
    default:
        break;
    }
}

void InteractiveSettingsWidget::on_addGyro_stateChanged(int)
{
    gyroEnabled->setEnabled(addGyro->isChecked());
}

void InteractiveSettingsWidget::on_autoReferenceBox_currentIndexChanged(int)
{
    // The rate boxes are refilled from the settings, so rates typed in but not yet stored give way
    // to the stored pair of the new reference.
    updateAutoPlayRates(isFlat(), autoReferenceBox->currentIndex() == 1);
}

void InteractiveSettingsWidget::on_editLocationButton_clicked()
{
    if (record().geotagDialog) record().geotagDialog(record().document, static_cast<QWidget*>(this));
    // The dialog may have added or removed position and heading, so both boxes ask for the flags
    // again. A box that becomes available this way still has to be ticked by the user.
    updateOrientationBox();
    updateMapBox();
}

void InteractiveSettingsWidget::on_editLocationButton_2_clicked()
{
    on_editLocationButton_clicked();
}

void InteractiveSettingsWidget::on_orientationBox_currentIndexChanged(int)
{
    const int index = orientationBox->currentIndex();
    const bool inControls = index == 10 || index == 11;
    orientationPositionBox->setVisible(!inControls);
    orientationPositionLabel->setVisible(!inControls);
}

void InteractiveSettingsWidget::on_addMapBox_toggled(bool)
{
    // Only ticking is handled here. After unticking, mapVisibleBox is greyed when
    // updatePageOptions next runs for the map page.
    if (!addMapBox->isChecked()) return;
    gmApiKeyBox->setFocus();
    mapVisibleBox->setEnabled(!hideToolbarBox->isChecked());
}

void InteractiveSettingsWidget::on_gmApiKeyInfoButton_clicked()
{
    const QString address =
        QStringLiteral("https://developers.google.com/maps/documentation/javascript/get-api-key");
    const QString text = qtr("<p>Um Google Maps im Viewer zu zeigen, ist eine Authentifizierung bei Google "
                             "nötig. Dazu benötigen Sie "
                             "einen API-Schlüssel, den Sie kostenfrei bei Google erhalten können.</p>") +
                         QStringLiteral("<p>%1<br><a href=\"%2\">%2</a></p>")
                             .arg(qtr("Informationen und Schlüssel können Sie hier erhalten:"), address);
    dialogHooks().message(QMessageBox::Information, this, qtr("Google Maps API Key"), text, QMessageBox::Ok,
                          QMessageBox::Ok);
}

void InteractiveSettingsWidget::on_contextMenuBox_toggled(bool)
{
    const bool on = contextMenuBox->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{contextMenuEntriesBox, miCustomItemBox, miActionEdit, miCaptionEdit})
        w->setEnabled(on);
}

void InteractiveSettingsWidget::on_galleryThumbsVisible_stateChanged(int)
{
    // Thumbnails and map cannot both be open at the start, so ticking one unticks the other. The
    // two slots do not call each other endlessly, because an unticked box does nothing in its
    // slot.
    if (galleryThumbsVisible->isChecked()) mapVisibleBox->setChecked(false);
}

void InteractiveSettingsWidget::on_mapVisibleBox_stateChanged(int)
{
    if (mapVisibleBox->isChecked()) galleryThumbsVisible->setChecked(false);
}

void InteractiveSettingsWidget::on_mapTypeBox_currentIndexChanged(int)
{
    mapTypeControlBox->setVisible(mapTypeBox->currentIndex() != 3);
}

void InteractiveSettingsWidget::on_scaleBox_currentIndexChanged(int)
{
    updateOutputSizeLabel();
}

void InteractiveSettingsWidget::on_pageSizeBox_stateChanged(int)
{
    // The size fields matter only when the page does not fill the window.
    const bool on = !pageSizeBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{pageWidthEdit, pageHeightEdit, widthLabel, heightLabel,
                                                      pageSizeUnit})
        w->setEnabled(on);
}

void InteractiveSettingsWidget::on_pageSizeUnit_currentIndexChanged(int)
{
    // setRange clamps the old value and sends valueChanged while the box already shows the new
    // unit. Without the flag, a change from 800 pixels to percent would clamp to 100 and overwrite
    // the remembered percentage before it is shown.
    loading = true;
    const bool percent = pageSizeUnit->currentIndex() != 0;
    for (QSpinBox* box : {pageWidthEdit, pageHeightEdit})
        box->setRange(percent ? 10 : 50, percent ? 100 : 4096);
    pageWidthEdit->setValue(percent ? pageWidthPercent : pageWidthPx);
    pageHeightEdit->setValue(percent ? pageHeightPercent : pageHeightPx);
    loading = false;
}

void InteractiveSettingsWidget::on_pageWidthEdit_valueChanged(int value)
{
    // User input goes to the member of the current unit only, so the size in the other unit is
    // still there when the user switches back.
    if (loading) return;
    (pageSizeUnit->currentIndex() != 0 ? pageWidthPercent : pageWidthPx) = value;
}

void InteractiveSettingsWidget::on_pageHeightEdit_valueChanged(int value)
{
    if (loading) return;
    (pageSizeUnit->currentIndex() != 0 ? pageHeightPercent : pageHeightPx) = value;
}

void InteractiveSettingsWidget::on_autoTiltEdit_valueChanged(double value)
{
    // Returning to level makes sense only when auto play does not tilt. The exact comparison works
    // because the spin box rounds its value to its own decimals.
    returnToLevelBox->setEnabled(value == 0);
}

void InteractiveSettingsWidget::on_previewButton_clicked()
{
    const double minHfov = hfovMin->value(), maxHfov = hfovMax->value();
    // The dialog writes into these copies, so a cancelled dialog leaves the three edits as they
    // were.
    double p = pan->value(), t = tilt->value(), h = hfov->value();
    // A page that fills the window or is sized in percent has no fixed pixel size, so the preview
    // takes 1600x900 for it.
    const bool full = pageSizeBox->isChecked() || pageSizeUnit->currentIndex() != 0;
    const int width = full ? 1600 : pageWidthPx, height = full ? 900 : pageHeightPx;
    AppletExportRecord* r = runState->record;
    if (!r || !r->fieldOfViewDialog) return;
    if (r->fieldOfViewDialog(r, &p, &t, &h, width, height, minHfov, maxHfov, r->colourContext,
                             r->postProcessor)) {
        // The results go into the edits only and reach the view when storeToSettings runs.
        pan->setValue(p);
        tilt->setValue(t);
        hfov->setValue(h);
    }
}

void InteractiveSettingsWidget::showEvent(QShowEvent* event)
{
    // The toggled signal comes only on a change, and the title height depends on the style and
    // font in use, so both boxes are folded afresh each time the widget is shown.
    on_advancedBox_toggled(advancedBox->isChecked());
    on_miCustomItemBox_toggled(miCustomItemBox->isChecked());
    QWidget::showEvent(event);
}

void InteractiveSettingsWidget::changeEvent(QEvent* event)
{
    // updateHeaderColors sets style sheets on child labels. Those changes are reported to the
    // labels and not to this widget, so the call does not trigger itself again.
    if (event->type() == QEvent::StyleChange) updateHeaderColors();
    QWidget::changeEvent(event);
}
