/*
 * Tests the settings panel of the tour export by setting its controls in code, saving, and
 * comparing the stored state with what a newly built panel shows. Each test makes a Fixture,
 * adjusts its state or record, and only then calls widget(), because a panel takes its values and
 * enabled options from them while it is built. storeToSettings() carries the control values back
 * into the settings, the view and the record. Two tables drive the broad tests: bindings() feeds
 * the round trip through the packed settings blob, and the OptionCase list feeds the checks on
 * enabled, hidden and unchecked controls. The remaining tests cover clamping, mutual exclusions,
 * menu order, page size units, labels, choosers, warnings and images.
 */
#include "plugins/tourgen/AppletSettingsBlob.h"
#include "tests/plugins/tourgen/ui/DialogFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace dialogtest;
using namespace tourgen;
using W = InteractiveSettingsWidget;

// The row has to exist, because QListWidget::item returns null for an index outside the list and
// the result is dereferenced at once. The same holds for setRow.
bool rowChecked(W& w, int row)
{
    return w.tbButtonsList->item(row)->checkState() == Qt::Checked;
}

// Changing the check state through the item makes the list emit itemChanged, as a click on the box
// would, so anything the panel connects to that signal runs as well.
void setRow(W& w, int row, bool on)
{
    w.tbButtonsList->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// One control (or a group that only works together): what the user sets, where Save puts it, and
// what a panel built again from the stored state shows. Settings travel through the settings
// blob the project keeps; view and page fields stay in the state and the record.
struct Binding
{
    // Only a label for the failure trace. It is never used to look up a widget, so it may name
    // several controls or carry a remark such as "(screen)".
    const char* control;
    // Printed in the trace beside the control and not looked up in the blob, which is why one
    // entry can list several keys in one string.
    const char* stored; // blob key, or "view"/"record"
    // Runs on the first panel, built from an unchanged Fixture. The Fixture is passed along for
    // entries that must prepare a chooser's answer before clicking, as the colour entry does.
    std::function<void(W&, Fixture&)> set;
    // Receives the settings decoded from the blob, not the ones Save wrote, plus the live state
    // for the view and page fields that the blob does not carry.
    std::function<bool(const AppletSettings&, const AppletExportState&)> storedOk;
    // Runs on the second panel, so it proves that loading works and not merely that the first
    // panel still holds what was typed.
    std::function<bool(W&)> shownOk;
};

// The table is built on the first call and then reused. Its functions keep no widget or fixture
// but get both as arguments, so no entry depends on another. A new entry should use a value that
// differs from the fixture's default; otherwise it passes even if the control is never stored.
const std::vector<Binding>& bindings()
{
    static const std::vector<Binding> table = {
        {"titleEdit", "Title", [](W& w, Fixture&) { w.titleEdit->setText("Blick über den See"); },
         [](const AppletSettings& s, auto&) { return s.Title == u"Blick über den See"; },
         [](W& w) { return w.titleEdit->text() == "Blick über den See"; }},
        {"descriptionEdit", "ShortDescription", [](W& w, Fixture&) { w.descriptionEdit->setText("Ufer"); },
         [](const AppletSettings& s, auto&) { return s.ShortDescription == u"Ufer"; },
         [](W& w) { return w.descriptionEdit->text() == "Ufer"; }},
        {"hotspotsBox", "ShowHotspots", [](W& w, Fixture&) { w.hotspotsBox->setChecked(false); },
         [](const AppletSettings& s, auto&) { return !s.ShowHotspots; },
         [](W& w) { return !w.hotspotsBox->isChecked(); }},
        {"showWebGLWarning", "ShowWebGLWarning", [](W& w, Fixture&) { w.showWebGLWarning->setChecked(true); },
         [](const AppletSettings& s, auto&) { return s.ShowWebGLWarning; },
         [](W& w) { return w.showWebGLWarning->isChecked(); }},
        {"extensionBox", "ExtensionJSON", [](W& w, Fixture&) { w.extensionBox->setCurrentIndex(1); },
         [](const AppletSettings& s, auto&) { return s.ExtensionJSON; },
         [](W& w) { return w.extensionBox->currentIndex() == 1; }},
        {"scaleBox", "outputScale", [](W& w, Fixture&) { w.scaleBox->setCurrentIndex(5); },
         [](const AppletSettings& s, auto&) { return s.outputScale == 75; },
         [](W& w) { return w.scaleBox->currentText() == "75%"; }},
        {"jpgQualityBox", "record", [](W& w, Fixture&) { w.jpgQualityBox->setCurrentIndex(2); },
         [](auto&, const AppletExportState& st) { return st.record->jpegQuality == 90; },
         [](W& w) { return w.jpgQualityBox->currentIndex() == 2; }},
        {"pageSizeUnit+pageWidthEdit", "record",
         [](W& w, Fixture&) {
             // The unit has to change first, because pageWidthEdit serves both pixels and percent.
             // With the unit at index 1 the 55 becomes the percentage; entered before the switch,
             // it would go to the pixel width.
             w.pageSizeUnit->setCurrentIndex(1);
             w.pageWidthEdit->setValue(55);
         },
         [](auto&, const AppletExportState& st) {
             // The pixel width still has the fixture's 1024, which shows that typing 55 under the
             // percent unit did not overwrite the other half of the pair.
             return st.record->pageRelativeSize == 1 && st.record->pageWidthPercent == 55 &&
                    st.record->pageWidthPx == 1024;
         },
         [](W& w) { return w.pageSizeUnit->currentIndex() == 1 && w.pageWidthEdit->value() == 55; }},
        {"pageHeightEdit", "record", [](W& w, Fixture&) { w.pageHeightEdit->setValue(700); },
         [](auto&, const AppletExportState& st) { return st.record->pageHeightPx == 700; },
         [](W& w) { return w.pageHeightEdit->value() == 700; }},
        {"pageSizeBox", "record", [](W& w, Fixture&) { w.pageSizeBox->setChecked(false); },
         [](auto&, const AppletExportState& st) { return st.record->pageFullWindow == 0; },
         [](W& w) { return !w.pageSizeBox->isChecked(); }},
        {"mouseModeBox", "MouseMode", [](W& w, Fixture&) { w.mouseModeBox->setCurrentIndex(0); },
         [](const AppletSettings& s, auto&) { return s.MouseMode == 0; },
         [](W& w) { return w.mouseModeBox->currentIndex() == 0; }},
        {"touchModeBox", "TouchMode", [](W& w, Fixture&) { w.touchModeBox->setCurrentIndex(0); },
         [](const AppletSettings& s, auto&) { return s.TouchMode == 0; },
         [](W& w) { return w.touchModeBox->currentIndex() == 0; }},
        {"zoomToBox", "ZoomMode", [](W& w, Fixture&) { w.zoomToBox->setCurrentIndex(1); },
         [](const AppletSettings& s, auto&) { return s.ZoomMode == 1; },
         [](W& w) { return w.zoomToBox->currentIndex() == 1; }},
        {"addTBBox", "AddToolbar", [](W& w, Fixture&) { w.addTBBox->setChecked(false); },
         [](const AppletSettings& s, auto&) { return !s.AddToolbar; },
         [](W& w) { return !w.addTBBox->isChecked(); }},
        {"hideToolbarBox", "ShowToolbar", [](W& w, Fixture&) { w.hideToolbarBox->setChecked(true); },
         [](const AppletSettings& s, auto&) { return !s.ShowToolbar; },
         [](W& w) { return w.hideToolbarBox->isChecked(); }},
        {"hideOnInactivityBox", "HideOnInactivity",
         [](W& w, Fixture&) { w.hideOnInactivityBox->setChecked(true); },
         [](const AppletSettings& s, auto&) { return s.HideOnInactivity; },
         [](W& w) { return w.hideOnInactivityBox->isChecked(); }},
        {"panoCloseButton+closeButtonActionBox+closeJavaScriptEdit", "AddCloseButton, CloseButtonAction",
         [](W& w, Fixture&) {
             // Action 2 is the one that brings up the script field. The script contains a line
             // break so that the round trip also covers multi-line text.
             w.panoCloseButton->setChecked(true);
             w.closeButtonActionBox->setCurrentIndex(2);
             w.closeJavaScriptEdit->setPlainText("history.go(-2);\nclose();");
         },
         [](const AppletSettings& s, auto&) {
             return s.AddCloseButton && s.CloseButtonAction == 2 &&
                    s.CloseButtonJavaScript == u"history.go(-2);\nclose();";
         },
         [](W& w) {
             // isHidden reports whether the field itself was hidden, independent of whether its
             // page or the panel is on screen. After a reload with action 2 the script field must
             // be available and the URL field must not.
             return w.panoCloseButton->isChecked() && w.closeButtonActionBox->currentIndex() == 2 &&
                    w.closeJavaScriptEdit->toPlainText() == "history.go(-2);\nclose();" &&
                    !w.closeJavaScriptEdit->isHidden() && w.closeUrlEdit->isHidden();
         }},
        {"closeUrlEdit", "CloseButtonUrl",
         [](W& w, Fixture&) { w.closeUrlEdit->setText("https://example.org/a?b=1"); },
         [](const AppletSettings& s, auto&) { return s.CloseButtonUrl == u"https://example.org/a?b=1"; },
         [](W& w) { return w.closeUrlEdit->text() == "https://example.org/a?b=1"; }},
        {"autoPlayBox", "AutoPlay", [](W& w, Fixture&) { w.autoPlayBox->setChecked(true); },
         [](const AppletSettings& s, auto&) { return s.AutoPlay; },
         [](W& w) { return w.autoPlayBox->isChecked(); }},
        {"restartEditD", "Restart", [](W& w, Fixture&) { w.restartEditD->setValue(12.5); },
         [](const AppletSettings& s, auto&) { return s.Restart == 12.5; },
         [](W& w) { return w.restartEditD->value() == 12.5; }},
        {"autoReferenceBox+autoPanEdit+autoTiltEdit (panorama)", "Reference, PanRate, TiltRate",
         [](W& w, Fixture&) {
             // The reference is chosen first because the pan and tilt fields are shared by two
             // pairs of rates. Index 0 directs 3.5 and -1.25 to PanRate and TiltRate; entered
             // before the switch, they would belong to the screen pair.
             w.autoReferenceBox->setCurrentIndex(0);
             w.autoPanEdit->setValue(3.5);
             w.autoTiltEdit->setValue(-1.25);
         },
         [](const AppletSettings& s, auto&) {
             // ScreenPanRate keeps its default of 8, so the edit reached only the panorama pair.
             // Comparing doubles with == works here because 3.5 and -1.25 have exact binary forms;
             // a value such as 0.1 would make the check depend on rounding.
             return !s.Reference && s.PanRate == 3.5 && s.TiltRate == -1.25 && s.ScreenPanRate == 8;
         },
         [](W& w) {
             return w.autoReferenceBox->currentIndex() == 0 && w.autoPanEdit->value() == 3.5 &&
                    w.autoTiltEdit->value() == -1.25;
         }},
        {"autoPanEdit (screen)", "ScreenPanRate", [](W& w, Fixture&) { w.autoPanEdit->setValue(12); },
         [](const AppletSettings& s, auto&) {
             // The counterpart of the panorama entry: the reference box is left alone, Reference
             // is on by default, and 12 therefore lands in ScreenPanRate while PanRate stays at 2.
             return s.Reference && s.ScreenPanRate == 12 && s.PanRate == 2;
         },
         [](W& w) { return w.autoReferenceBox->currentIndex() == 1 && w.autoPanEdit->value() == 12; }},
        {"autoZoomEdit", "ZoomRate", [](W& w, Fixture&) { w.autoZoomEdit->setValue(1.5); },
         [](const AppletSettings& s, auto&) { return s.ZoomRate == 1.5; },
         [](W& w) { return w.autoZoomEdit->value() == 1.5; }},
        {"returnToLevelBox", "ReturnToLevel", [](W& w, Fixture&) { w.returnToLevelBox->setChecked(false); },
         [](const AppletSettings& s, auto&) { return !s.ReturnToLevel; },
         [](W& w) { return !w.returnToLevelBox->isChecked(); }},
        {"littlePlanetIntroBox", "LittlePlanetIntro",
         [](W& w, Fixture&) { w.littlePlanetIntroBox->setChecked(true); },
         [](const AppletSettings& s, auto&) { return s.LittlePlanetIntro; },
         [](W& w) { return w.littlePlanetIntroBox->isChecked(); }},
        {"logoImage+logoUrlEdit", "LogoImage, LogoURL",
         [](W& w, Fixture&) {
             w.logoImage->setText("/srv/logo.png");
             w.logoUrlEdit->setText("https://example.org");
         },
         [](const AppletSettings& s, auto&) {
             return s.LogoImage == u"/srv/logo.png" && s.LogoURL == u"https://example.org";
         },
         [](W& w) {
             return w.logoImage->text() == "/srv/logo.png" && w.logoUrlEdit->text() == "https://example.org";
         }},
        {"soundFile+audio boxes+row 5", "Sound, AudioAutoplay, AudioLoop, AudioGlobal, AddAudioButton",
         [](W& w, Fixture&) {
             // The sound file belongs to this group because row 5 loads unchecked when no sound is
             // set. Without it the final check on row 5 would pass whether or not AddAudioButton
             // was stored.
             w.soundFile->setText("/srv/wind.mp3");
             w.audioAutoPlay->setChecked(false);
             w.audioLoop->setChecked(false);
             w.audioGlobalBox->setChecked(true);
             setRow(w, 5, false);
         },
         [](const AppletSettings& s, auto&) {
             return s.Sound == u"/srv/wind.mp3" && !s.AudioAutoplay && !s.AudioLoop && s.AudioGlobal &&
                    !s.AddAudioButton;
         },
         [](W& w) {
             return w.soundFile->text() == "/srv/wind.mp3" && !w.audioAutoPlay->isChecked() &&
                    !w.audioLoop->isChecked() && w.audioGlobalBox->isChecked() && !rowChecked(w, 5);
         }},
        {"txtClrButton, shadowClrButton, bgClrButton", "TextColor, ShadowColor, BackgroundColor",
         [](W& w, Fixture& f) {
             // The answer must be in place before each click, since the click opens the colour
             // chooser and the chooser's result is taken from nextColour.
             f.nextColour = QColor(255, 0, 0);
             QTest::mouseClick(w.txtClrButton, Qt::LeftButton);
             f.nextColour = QColor(0x12, 0x34, 0x56);
             QTest::mouseClick(w.shadowClrButton, Qt::LeftButton);
             f.nextColour = QColor(); // cancelled: the background keeps its colour
             QTest::mouseClick(w.bgClrButton, Qt::LeftButton);
         },
         [](const AppletSettings& s, auto&) {
             // Colours are packed with red in the high byte: QColor(0x12, 0x34, 0x56) becomes
             // 0x123456, and a swap of red and blue would give 0x563412. The background stays at 0
             // because an invalid colour must not be stored.
             return s.TextColor == 0xFF0000 && s.ShadowColor == 0x123456 && s.BackgroundColor == 0;
         },
         [](W& w) {
             // Besides the stored number, the swatch on the button is checked. Pixel (10, 7) is
             // the centre of the 21 by 15 icon, well away from a frame around its edge.
             return w.textColor == 0xFF0000 && w.shadowColor == 0x123456 &&
                    w.txtClrButton->icon().pixmap(21, 15).toImage().pixelColor(10, 7) == QColor(255, 0, 0);
         }},
        {"designBox+positionBox", "TBDesign, Position",
         [](W& w, Fixture&) {
             w.designBox->setCurrentIndex(3);
             w.positionBox->setCurrentIndex(2);
         },
         [](const AppletSettings& s, auto&) { return s.TBDesign == 3 && s.Position == 2; },
         [](W& w) { return w.designBox->currentIndex() == 3 && w.positionBox->currentIndex() == 2; }},
        {"tbButtonsList rows 0 1 3 4 7",
         "PlayButton, ShowToolbarFullscreen, ShowArrowButtons, ShowZoomButtons, HotspotsButton",
         [](W& w, Fixture&) {
             // Rows 2, 5 and 6 are left out here because they depend on the info text, the sound
             // and the gyroscope; the entries for those controls cover them. The four rows turned
             // off and the one turned on are each the opposite of their default.
             for (int row : {0, 1, 3, 4}) setRow(w, row, false);
             setRow(w, 7, true);
         },
         [](const AppletSettings& s, auto&) {
             return !s.PlayButton && !s.ShowToolbarFullscreen && !s.ShowArrowButtons && !s.ShowZoomButtons &&
                    s.HotspotsButton;
         },
         [](W& w) {
             return !rowChecked(w, 0) && !rowChecked(w, 1) && !rowChecked(w, 3) && !rowChecked(w, 4) &&
                    rowChecked(w, 7);
         }},
        {"infoTextEdit+infoGlobalBox+row 2", "InfoHTML, InfoGlobal, ShowInfoBox",
         [](W& w, Fixture&) {
             // setPlainText keeps the tags as literal characters, so the markup comes back from
             // toPlainText unchanged. The umlaut and the line break test the encoding of the blob
             // too.
             w.infoTextEdit->setPlainText("<b>Hütte</b>\n<p>2000 m</p>");
             w.infoGlobalBox->setChecked(true);
             // The info row is checked after the text is set, since the toolbar page offers that
             // row only when there is some info text.
             setRow(w, 2, true);
         },
         [](const AppletSettings& s, auto&) {
             return s.InfoHTML == u"<b>Hütte</b>\n<p>2000 m</p>" && s.InfoGlobal && s.ShowInfoBox;
         },
         [](W& w) {
             return w.infoTextEdit->toPlainText() == "<b>Hütte</b>\n<p>2000 m</p>" &&
                    w.infoGlobalBox->isChecked() && rowChecked(w, 2);
         }},
        {"addGyro", "AddGyro", [](W& w, Fixture&) { w.addGyro->setChecked(false); },
         [](const AppletSettings& s, auto&) { return !s.AddGyro; },
         [](W& w) { return !w.addGyro->isChecked() && !w.gyroEnabled->isEnabled(); }},
        {"gyroEnabled+row 6", "GyroEnabled, GyroButton",
         [](W& w, Fixture&) {
             w.gyroEnabled->setChecked(true);
             setRow(w, 6, false);
         },
         [](const AppletSettings& s, auto&) { return s.GyroEnabled && !s.GyroButton; },
         [](W& w) { return w.gyroEnabled->isChecked() && !rowChecked(w, 6); }},
        {"contextMenuBox", "AddContextMenu", [](W& w, Fixture&) { w.contextMenuBox->setChecked(false); },
         [](const AppletSettings& s, auto&) { return !s.AddContextMenu; },
         [](W& w) { return !w.contextMenuBox->isChecked(); }},
        {"miCustomItemBox+miCaptionEdit+miActionEdit+miGyroControl", "contextMenu",
         [](W& w, Fixture&) {
             // Only the custom item is added and the gyroscope item removed; the full screen, view
             // and about items stay as the fixture has them. The expected list below therefore
             // depends on those defaults.
             w.miCustomItemBox->setChecked(true);
             w.miCaptionEdit->setText("Karte");
             w.miActionEdit->setPlainText("openMap();");
             w.miGyroControl->setChecked(false);
         },
         [](const AppletSettings& s, auto&) {
             // Type 0 separates groups. Full screen gives 1, the views give 2 and 3, the custom
             // item gives 7 with its caption and action, and about gives 5. The unchecked
             // gyroscope item, type 4, disappears together with its separator, so no two zeros
             // stand side by side.
             const std::vector<CustomMenuItem> expected = {{1, u"", u""}, {0, u"", u""},
                                                           {2, u"", u""}, {3, u"", u""},
                                                           {0, u"", u""}, {7, u"Karte", u"openMap();"},
                                                           {0, u"", u""}, {5, u"", u""}};
             return s.contextMenu == expected;
         },
         [](W& w) {
             // The panel has to work out these boxes from the item types in the stored list, so a
             // checked box here means that its type was found again.
             return w.miFullScreen->isChecked() && w.miViewItems->isChecked() &&
                    !w.miGyroControl->isChecked() && w.miAbout->isChecked() &&
                    w.miCustomItemBox->isChecked() && w.miCaptionEdit->text() == "Karte" &&
                    w.miActionEdit->toPlainText() == "openMap();";
         }},
        {"vrModeBox+vrGamepadBox+vrDisplayType", "AddVrMode, VrGamepadEnabled, VrDisplayType",
         [](W& w, Fixture&) {
             w.vrModeBox->setChecked(true);
             w.vrGamepadBox->setChecked(false);
             w.vrDisplayType->setCurrentIndex(1);
         },
         [](const AppletSettings& s, auto&) {
             return s.AddVrMode && !s.VrGamepadEnabled && s.VrDisplayType == 1;
         },
         [](W& w) {
             return w.vrModeBox->isChecked() && !w.vrGamepadBox->isChecked() &&
                    w.vrDisplayType->currentIndex() == 1;
         }},
        {"gallery controls",
         "AddGallery, GalleryButtons, GalleryPosition, GalleryThumbnailVisible, GallerySlideshow, "
         "GallerySlideDuration",
         [](W& w, Fixture&) {
             w.addGalleryBox->setChecked(true);
             w.galleryNavBox->setCurrentIndex(2);
             w.thumbnailPositionBox->setCurrentIndex(1);
             // Checking this box clears mapVisibleBox and the other way round, so the gallery and
             // map groups cannot be merged into one entry that turns both on.
             w.galleryThumbsVisible->setChecked(true);
             w.slideshowBox->setChecked(true);
             w.slideDurationEdit->setValue(7.5);
         },
         [](const AppletSettings& s, auto&) {
             return s.AddGallery && s.GalleryButtons == 2 && s.GalleryPosition == 1 &&
                    s.GalleryThumbnailVisible && s.GallerySlideshow && s.GallerySlideDuration == 7.5;
         },
         [](W& w) {
             return w.addGalleryBox->isChecked() && w.galleryNavBox->currentIndex() == 2 &&
                    w.thumbnailPositionBox->currentIndex() == 1 && w.galleryThumbsVisible->isChecked() &&
                    w.slideshowBox->isChecked() && w.slideDurationEdit->value() == 7.5;
         }},
        {"orientation controls",
         "AddOrientation, PositionNorth, OrientationElement, OrientationElementPosition",
         [](W& w, Fixture&) {
             w.addOrientationBox->setChecked(true);
             w.positionNorthBox->setChecked(true);
             // Index 7 is a design that has a position of its own. With some designs, index 10 for
             // one, the position box is hidden, and the pair would not be a sensible thing to test
             // together.
             w.orientationBox->setCurrentIndex(7);
             w.orientationPositionBox->setCurrentIndex(2);
         },
         [](const AppletSettings& s, auto&) {
             return s.AddOrientation && s.PositionNorth && s.OrientationElement == 7 &&
                    s.OrientationElementPosition == 2;
         },
         [](W& w) {
             return w.addOrientationBox->isChecked() && w.positionNorthBox->isChecked() &&
                    w.orientationBox->currentIndex() == 7 && w.orientationPositionBox->currentIndex() == 2;
         }},
        {"map controls",
         "AddMap, MapPosition, MapType, GmAPIKey, MapZoom, MapVisible, MapHideOnMarker, MapRadar, "
         "MapZoomControls, MapTypeControls",
         [](W& w, Fixture&) {
             w.addMapBox->setChecked(true);
             w.mapPositionBox->setCurrentIndex(1);
             // Type 2 keeps the map type control available; type 3 hides mapTypeControlBox, which
             // this entry also sets.
             w.mapTypeBox->setCurrentIndex(2);
             // The key is entered as text and not picked from the list, so the combo box must stay
             // editable: on a fixed list setCurrentText ignores text that matches no item.
             w.gmApiKeyBox->setCurrentText("AIza-test-key-0123");
             w.gmZoomBox->setValue(12);
             w.mapVisibleBox->setChecked(true);
             for (QCheckBox* b : {w.mapHideBox, w.mapRadarBox, w.mapZoomControlBox, w.mapTypeControlBox})
                 b->setChecked(false);
         },
         [](const AppletSettings& s, auto&) {
             return s.AddMap && s.MapPosition == 1 && s.MapType == 2 && s.GmAPIKey == u"AIza-test-key-0123" &&
                    s.MapZoom == 12 && s.MapVisible && !s.MapHideOnMarker && !s.MapRadar &&
                    !s.MapZoomControls && !s.MapTypeControls;
         },
         [](W& w) {
             return w.addMapBox->isChecked() && w.mapPositionBox->currentIndex() == 1 &&
                    w.mapTypeBox->currentIndex() == 2 &&
                    w.gmApiKeyBox->currentText() == "AIza-test-key-0123" && w.gmZoomBox->value() == 12 &&
                    w.mapVisibleBox->isChecked() && !w.mapHideBox->isChecked() &&
                    !w.mapRadarBox->isChecked() && !w.mapZoomControlBox->isChecked() &&
                    !w.mapTypeControlBox->isChecked();
         }},
        {"hfovMin hfov hfovMax pan tilt", "view",
         [](W& w, Fixture&) {
             w.hfovMin->setValue(10);
             w.hfov->setValue(75);
             w.hfovMax->setValue(120);
             w.pan->setValue(45);
             w.tilt->setValue(-12.5);
         },
         [](auto&, const AppletExportState& st) {
             // The view is not part of the settings blob, so the first argument is ignored and the
             // values are read from the state, where Save must have written them directly.
             return st.view.HFovMin == 10 && st.view.HFov == 75 && st.view.HFovMax == 120 &&
                    st.view.Pan == 45 && st.view.Tilt == -12.5;
         },
         [](W& w) {
             return w.hfovMin->value() == 10 && w.hfov->value() == 75 && w.hfovMax->value() == 120 &&
                    w.pan->value() == 45 && w.tilt->value() == -12.5;
         }},
    };
    return table;
}

// Every control: set it, Save, carry the settings through the project's blob, build the panel
// again from what came back, and find the control showing the value.
TEST(SettingsWidget, EveryControlTravelsThroughTheSettingsBlobAndBack)
{
    for (const Binding& b : bindings()) {
        SCOPED_TRACE(std::string(b.control) + " -> " + b.stored);
        // A fresh fixture for each entry keeps one control's change from hiding or causing a
        // failure in the next.
        Fixture f;
        {
            // The first panel is used only inside this block. Everything after it works from
            // f.state, so a value that Save failed to write cannot be picked up from a live
            // control.
            auto w = f.widget();
            b.set(*w, f);
            w->storeToSettings();
        }
        const std::vector<std::uint8_t> blob = packAppletSettings(f.state.settings);
        AppletSettings back;
        std::string error;
        // The bytes are viewed as text without a copy, so blob must stay alive during the call. A
        // failed unpacking ends the whole test, because back would then say nothing about the
        // entry; the later entries do not run in that case.
        ASSERT_TRUE(
            unpackAppletSettings(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()),
                                 &f.record, back, &error))
            << error;
        // EXPECT and not ASSERT, so a wrong stored value still lets the reload check run, and the
        // trace shows whether one or both halves of the trip failed.
        EXPECT_TRUE(b.storedOk(back, f.state));
        // Without this assignment the second panel would load the settings Save wrote and the blob
        // would go untested on the way back. View and record fields stay as Save left them.
        f.state.settings = back;
        auto again = f.widget();
        EXPECT_TRUE(b.shownOk(*again));
    }
}

// Loading and saving without any user action must change nothing. It catches a control that fails
// to load its value, because Save would then write that control's initial value over the stored
// one.
TEST(SettingsWidget, UntouchedPanelStoresTheSettingsItWasGiven)
{
    Fixture f;
    AppletSettings& s = f.state.settings;
    s.Title = u"Gipfel";
    s.AutoPlay = true;
    s.TBDesign = 5;
    // The items are in the order the panel itself builds for a custom item and about: 7, 0, 5.
    // Another order could not survive a rebuild on Save and would fail the comparison.
    s.contextMenu = {{7, u"A", u"a();"}, {0, u"", u""}, {5, u"", u""}};
    s.ScreenTiltRate = 3;
    s.Sound = u"/srv/a.mp3"; // without a sound the audio button row loads unchecked
    // s refers to the very settings that Save writes, so a copy is needed before the panel is
    // built. Comparing without it would compare the settings with themselves.
    const AppletSettings before = s;
    const AppletView view = f.state.view;
    auto w = f.widget();
    w->storeToSettings();
    EXPECT_EQ(s, before) << packAppletSettings(s).size();
    // The packed bytes are compared in addition to the structs, so the test also covers the form
    // in which the project keeps the settings.
    EXPECT_EQ(packAppletSettings(s), packAppletSettings(before));
    EXPECT_EQ(f.state.view.HFov, view.HFov);
    EXPECT_EQ(f.state.view.Pan, view.Pan);
}

// Stored values the boxes cannot show are brought into range on load, so Save never stores an
// index of -1 or a scale of 105 %.
TEST(SettingsWidget, OutOfRangeValuesLoadClamped)
{
    // The stored scale is mapped to an entry of the list: 73 goes to 75%, while 5 and 130 lie
    // beyond the ends and go to 10% and 100%. The exact values 100 and 10 must stay as they are.
    struct Case
    {
        int scale;
        const char* shown;
    } cases[] = {{100, "100%"}, {73, "75%"}, {5, "10%"}, {10, "10%"}, {130, "100%"}};
    for (const Case& c : cases) {
        Fixture f;
        f.state.settings.outputScale = c.scale;
        // Choice fields past the end of their list fall back to the first entry and not to the
        // last: both 5 here and 9 for the map type are stored as 0.
        f.state.settings.CloseButtonAction = 5;
        f.state.settings.MapType = 9;
        // 89 selects index 1, which is stored as 80, although index 2 stands for 90. Quality is
        // thus rounded down to the entry below and not to the nearest one.
        f.record.jpegQuality = 89;
        // Both widths are out of range at once, and both must be corrected on Save, to 50 pixels
        // and 100 percent, although the panel shows just one of them at a time.
        f.record.pageWidthPx = -3;
        f.record.pageWidthPercent = 120;
        auto w = f.widget();
        EXPECT_EQ(w->scaleBox->currentText(), c.shown) << c.scale;
        EXPECT_EQ(w->jpgQualityBox->currentIndex(), 1);
        w->storeToSettings();
        EXPECT_EQ(f.state.settings.CloseButtonAction, 0);
        EXPECT_EQ(f.state.settings.MapType, 0);
        EXPECT_EQ(f.record.jpegQuality, 80);
        EXPECT_EQ(f.record.pageWidthPx, 50);
        EXPECT_EQ(f.record.pageWidthPercent, 100);
    }
}

// What a panel shows enabled, disabled or hidden, by the settings and the panorama it opens on.
struct OptionCase
{
    const char* name;
    // Prepares the state, the record or the location flags before the panel is built; an empty
    // function means the fixture's defaults.
    std::function<void(Fixture&)> before;
    // Plays the user's steps on the finished panel. Empty when the rule must already hold right
    // after loading.
    std::function<void(W&)> act;
    // Checked in order after act. "rowN" means a page in catList, "tbrowN" a row in tbButtonsList,
    // and other names are Qt object names. A control may appear twice when two of its states
    // matter, and "unchecked" is accepted as a state too.
    std::vector<std::pair<const char*, const char*>> expect; // object → "on" / "off" / "hidden" / "shown"
};

TEST(SettingsWidget, OptionRules)
{
    // Returns a step that opens a page of the panel. The row is captured by value because the
    // returned function is stored in the table and runs long after this call. Cases that change
    // something on one page and look at another call it last.
    const auto page = [](int row) { return [row](W& w) { w.catList->setCurrentRow(row); }; };
    const auto autoPlay = [](Fixture& f) { f.state.settings.AutoPlay = true; };
    const std::vector<OptionCase> cases = {
        {"full sphere",
         {},
         {},
         {{"row2", "on"},
          {"row10", "on"},
          {"row13", "on"},
          {"littlePlanetIntroBox", "on"},
          {"vrModeBox", "on"},
          {"miViewItems", "on"},
          {"addGyro", "shown"},
          {"mapRadarBox", "shown"}}},
        {"partial panorama",
         [](Fixture& f) {
             // 359.98 already counts as partial, while 359.995 in the next case still counts as
             // complete, so the tolerance lies between the two. The stored little planet option is
             // on to show that it does not keep the box enabled.
             f.record.panMax = 359.98;
             f.state.settings.LittlePlanetIntro = true;
         },
         {},
         {{"littlePlanetIntroBox", "off"}, {"vrModeBox", "off"}, {"miViewItems", "off"}, {"row13", "on"}}},
        {"just a sphere",
         [](Fixture& f) {
             // The tilt limits span 179.995 degrees, which is 0.005 short of 180. Small gaps like
             // this must still count as a full sphere, or rounding in the limits would switch off
             // the VR and little planet options.
             f.record.panMax = 359.995;
             f.record.tiltMin = -89.9975;
             f.record.tiltMax = 89.9975;
         },
         {},
         {{"vrModeBox", "on"}, {"littlePlanetIntroBox", "on"}}},
        {"reversed pan limits",
         [](Fixture& f) {
             // The span is 0 - 360 = -360. Its size equals a full turn, but the sign must not be
             // dropped, so the panorama is not treated as a sphere.
             f.record.panMin = 360;
             f.record.panMax = 0;
         },
         {},
         {{"vrModeBox", "off"}}},
        {"flat document",
         [](Fixture& f) { f.record.isFlatImage = 1; },
         {},
         {{"row2", "off"},
          {"row10", "off"},
          {"row13", "off"},
          {"addGyro", "hidden"},
          {"gyroEnabled", "hidden"},
          {"littlePlanetIntroBox", "hidden"},
          {"returnToLevelBox", "hidden"},
          {"mapRadarBox", "hidden"},
          {"miViewItems", "hidden"},
          {"tbrow6", "off"}}},
        {"no geotag",
         [](Fixture& f) {
             // The flags are not members of f, since a lambda without captures can reach them, so
             // the change outlasts this function. AddMap is on to show that a stored choice does
             // not enable the map without a position.
             geoPosition = geoHeading = false;
             f.state.settings.AddMap = true;
         },
         {},
         {{"addOrientationBox", "off"}, {"addMapBox", "off"}}},
        {"location added in the program's dialog",
         [](Fixture& f) {
             // The dialog supplies only a heading. That is enough to enable the orientation box
             // but not the map box, which needs a position. The orientation box comes back
             // unchecked although AddOrientation was stored as true, because it was unavailable
             // when the panel loaded.
             geoPosition = geoHeading = false;
             f.state.settings.AddOrientation = true;
             f.record.geotagDialog = [](void*, void*) { geoHeading = true; };
         },
         [](W& w) { QTest::mouseClick(w.editLocationButton, Qt::LeftButton); },
         {{"addOrientationBox", "on"}, {"addOrientationBox", "unchecked"}, {"addMapBox", "off"}}},
        {"toolbar off",
         {},
         [&](W& w) {
             w.addTBBox->setChecked(false);
             page(3)(w);
         },
         {{"designBox", "off"}, {"positionBox", "off"}, {"hideToolbarBox", "off"}, {"tbButtonsBox", "off"}}},
        {"toolbar page without info text or sound",
         {},
         page(3),
         {{"tbrow2", "off"}, {"tbrow5", "off"}, {"tbrow6", "on"}}},
        {"toolbar page with info text and sound",
         {},
         [&](W& w) {
             // With a text and a sound present, rows 2 and 5 become available; the case before
             // this one has neither and expects both to be off.
             w.infoTextEdit->setPlainText("x");
             w.soundFile->setText("/a.mp3");
             page(3)(w);
         },
         {{"tbrow2", "on"}, {"tbrow5", "on"}}},
        {"gyroscope off",
         {},
         [&](W& w) {
             w.addGyro->setChecked(false);
             page(3)(w);
         },
         {{"gyroEnabled", "off"}, {"tbrow6", "off"}}},
        {"gyroscope off, context menu page",
         {},
         [&](W& w) {
             w.addGyro->setChecked(false);
             page(8)(w);
         },
         {{"miGyroControl", "off"}}},
        {"no sound file", {}, page(4), {{"audioAutoPlay", "off"}, {"audioLoop", "off"}}},
        {"sound file typed",
         {},
         [](W& w) { w.soundFile->setText("/a.mp3"); },
         {{"audioAutoPlay", "on"}, {"audioLoop", "on"}}},
        {"hidden toolbar, gallery page",
         {},
         [&](W& w) {
             // The thumbnails are checked before the toolbar is hidden, so the case proves that an
             // existing choice is cleared and not merely greyed out.
             w.galleryThumbsVisible->setChecked(true);
             w.hideToolbarBox->setChecked(true);
             page(9)(w);
         },
         {{"galleryThumbsVisible", "off"}, {"galleryThumbsVisible", "unchecked"}}},
        {"hidden toolbar, map page",
         [](Fixture& f) { f.state.settings.AddMap = true; },
         [&](W& w) {
             // The next case opens the same page with the same stored map but leaves the toolbar
             // shown and expects the box to be on, so the hidden toolbar alone accounts for the
             // difference.
             w.hideToolbarBox->setChecked(true);
             page(11)(w);
         },
         {{"mapVisibleBox", "off"}}},
        {"map page, toolbar shown",
         [](Fixture& f) { f.state.settings.AddMap = true; },
         page(11),
         {{"mapVisibleBox", "on"}}},
        {"tilt rate", autoPlay, [](W& w) { w.autoTiltEdit->setValue(0.5); }, {{"returnToLevelBox", "off"}}},
        {"tilt rate back to 0",
         autoPlay,
         [](W& w) {
             // Going through 0.5 guarantees a real change back to 0, since a spin box emits no
             // signal when it is set to the value it already has.
             w.autoTiltEdit->setValue(0.5);
             w.autoTiltEdit->setValue(0);
         },
         {{"returnToLevelBox", "on"}}},
        {"full window",
         {},
         [](W& w) {
             // Unchecking first makes the second call a real change. setChecked emits toggled only
             // when the state differs, so a box that is already checked would not run the rule.
             w.pageSizeBox->setChecked(false);
             w.pageSizeBox->setChecked(true);
         },
         {{"pageWidthEdit", "off"},
          {"pageHeightEdit", "off"},
          {"pageSizeUnit", "off"},
          {"widthLabel", "off"}}},
        {"fixed size",
         {},
         [](W& w) { w.pageSizeBox->setChecked(false); },
         {{"pageWidthEdit", "on"}, {"pageSizeUnit", "on"}}},
        {"context menu on",
         [](Fixture& f) { f.state.settings.AddContextMenu = false; },
         [](W& w) { w.contextMenuBox->setChecked(true); },
         {{"contextMenuEntriesBox", "on"}, {"miCustomItemBox", "on"}, {"miCaptionEdit", "on"}}},
        {"designs inside the controls",
         {},
         [](W& w) { w.orientationBox->setCurrentIndex(10); },
         {{"orientationPositionBox", "hidden"}, {"orientationPositionLabel", "hidden"}}},
        {"OpenStreetMap",
         {},
         [](W& w) { w.mapTypeBox->setCurrentIndex(3); },
         {{"mapTypeControlBox", "hidden"}}},
        {"close action URL",
         {},
         [](W& w) { w.closeButtonActionBox->setCurrentIndex(1); },
         {{"closeUrlEdit", "shown"}, {"closeJavaScriptEdit", "hidden"}, {"historyCloseLabel", "hidden"}}},
        {"close action back",
         {},
         {},
         {{"closeUrlEdit", "hidden"}, {"closeJavaScriptEdit", "hidden"}, {"historyCloseLabel", "shown"}}},
        {"no hotspots", [](Fixture& f) { f.hotspots[1] = f.hotspots[0]; }, {}, {{"hotspotsBox", "off"}}},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.before) c.before(f);
        auto w = f.widget();
        if (c.act) c.act(*w);
        for (const auto& [object, state] : c.expect) {
            const std::string name = object;
            const std::string want = state;
            // List rows fill in only enabled, so for them "on" and "off" are the only meaningful
            // states; the other two flags stay false.
            bool enabled = false, hidden = false, checked = false;
            // The number after the prefix is the row: "tbrow6" gives 6 here and "row10" gives 10
            // in the branch below. Widgets whose object names begin with these prefixes cannot be
            // addressed by name.
            if (name.rfind("tbrow", 0) == 0) {
                const QListWidgetItem* item = w->tbButtonsList->item(std::stoi(name.substr(5)));
                enabled = item->flags() & Qt::ItemIsEnabled;
            } else if (name.rfind("row", 0) == 0) {
                // These are the same numbers that page() takes, so a disabled row here is a page
                // the user cannot open.
                enabled = w->catList->item(std::stoi(name.substr(3)))->flags() & Qt::ItemIsEnabled;
            } else {
                // Searches all descendants by object name, so renaming an object in the panel
                // breaks the table. The assertion reports the missing name and ends the whole
                // test, not just this case.
                auto* widget = w->findChild<QWidget*>(QString::fromStdString(name));
                ASSERT_NE(widget, nullptr) << name;
                // isEnabled is also false when a parent is disabled, so a control inside a
                // switched-off group reads as "off". isHidden is different: it reports the
                // widget's own state and ignores a hidden page around it.
                enabled = widget->isEnabled();
                hidden = widget->isHidden();
                if (auto* box = qobject_cast<QAbstractButton*>(widget)) checked = box->isChecked();
                // A group box has a check mark of its own but is not a QAbstractButton, so the
                // cast above misses it and it needs this second one.
                if (auto* group = qobject_cast<QGroupBox*>(widget)) checked = group->isChecked();
            }
            // The last branch stands for "unchecked", but any unknown word ends up there too, so a
            // new state needs its own branch.
            const bool ok = want == "on"       ? enabled
                            : want == "off"    ? !enabled
                            : want == "hidden" ? hidden
                            : want == "shown"  ? !hidden
                                               : !checked;
            EXPECT_TRUE(ok) << name << " should be " << want;
        }
    }
}

// Thumbnails and map cannot both start visible. Checking one clears the other, while unchecking
// one must not switch the other back on.
TEST(SettingsWidget, ExclusionsActOnlyOnChecking)
{
    Fixture f;
    // The map has to be part of the export, or its controls would not be available for the
    // exchange tested here.
    f.state.settings.AddMap = true;
    auto w = f.widget();
    w->galleryThumbsVisible->setChecked(true);
    w->mapVisibleBox->setChecked(true);
    EXPECT_FALSE(w->galleryThumbsVisible->isChecked());
    w->galleryThumbsVisible->setChecked(true);
    EXPECT_FALSE(w->mapVisibleBox->isChecked());
    // At this point the thumbnails are on and the map is off. Turning the thumbnails off must
    // leave both off, since having neither visible is allowed.
    w->galleryThumbsVisible->setChecked(false);
    EXPECT_FALSE(w->mapVisibleBox->isChecked());
    EXPECT_FALSE(w->galleryThumbsVisible->isChecked());
}

// The menu list is rebuilt from five check boxes. The order is full screen, views, custom,
// gyroscope, about, no matter in which order the boxes were changed.
TEST(SettingsWidget, ContextMenuRebuildKeepsTheFixedOrder)
{
    Fixture f;
    auto w = f.widget();
    struct Case
    {
        // One flag for each menu box, followed by the item types expected after Save. Separators,
        // type 0, stand only between groups: nothing checked gives an empty list, the views alone
        // give 2, 3 without a separator, and custom with about gives 7, 0, 5.
        bool full, views, custom, gyro, about;
        std::vector<int> types;
    } cases[] = {{true, true, true, true, true, {1, 0, 2, 3, 0, 7, 0, 4, 0, 5}},
                 {false, false, false, false, false, {}},
                 {false, false, true, false, true, {7, 0, 5}},
                 {false, true, false, false, false, {2, 3}}};
    // One panel serves all cases. That works because each case sets all five boxes, so nothing is
    // left over from the case before.
    for (const Case& c : cases) {
        w->miFullScreen->setChecked(c.full);
        w->miViewItems->setChecked(c.views);
        w->miCustomItemBox->setChecked(c.custom);
        w->miGyroControl->setChecked(c.gyro);
        w->miAbout->setChecked(c.about);
        w->storeToSettings();
        std::vector<int> types;
        for (const CustomMenuItem& item : f.state.settings.contextMenu) types.push_back(item.type);
        EXPECT_EQ(types, c.types);
    }
}

TEST(SettingsWidget, PageSizeUnitKeepsBothPairs)
{
    Fixture f;
    f.record.pageWidthPercent = 90;
    auto w = f.widget();
    // One field edits two stored widths. After the switch it must show the stored percentage, 90,
    // and allow no more than 100.
    w->pageSizeUnit->setCurrentIndex(1);
    EXPECT_EQ(w->pageWidthEdit->value(), 90);
    EXPECT_EQ(w->pageWidthEdit->maximum(), 100);
    w->pageWidthEdit->setValue(60);
    w->pageSizeUnit->setCurrentIndex(0);
    // The pixel limit has to be restored before the value. A spin box clamps to its current
    // maximum, so with the limit still at 100 the 1024 would be cut to 100.
    EXPECT_EQ(w->pageWidthEdit->value(), 1024);
    // The 60 typed under the percent unit is kept in the panel while pixels are shown, so
    // switching back and forth loses neither number.
    EXPECT_EQ(w->pageWidthPercent, 60);
    // The switch changes the field from code, and the loading flag must be down again afterwards.
    EXPECT_FALSE(w->loading);
}

TEST(SettingsWidget, OutputSizeLabelAndScaledHeights)
{
    Fixture f;
    // A scale of 1.5 makes the height checks below run on a panel laid out for an enlarged
    // display. The function returns a constant and captures nothing.
    f.record.dpiScale = [] { return 1.5; };
    auto w = f.widget();
    w->scaleBox->setCurrentIndex(4);
    // 8000 x 4000 is 32,000,000 pixels, shown as 32.00 with two decimals. fromUtf8 is needed for
    // the sign before the number, which is not ASCII.
    EXPECT_EQ(w->pixelSizeLabel->text(), QString::fromUtf8("8000x4000 Pixel ≈ 32.00 Megapixel"));
    // The size is changed under the open panel, and the label must use it at the next change of
    // scale. Index 0 is the full size, and 12345 x 6789 = 83,810,205 pixels gives 83.81.
    f.state.panoramaWidth = 12345;
    f.state.panoramaHeight = 6789;
    w->scaleBox->setCurrentIndex(0);
    EXPECT_EQ(w->pixelSizeLabel->text(), QString::fromUtf8("12345x6789 Pixel ≈ 83.81 Megapixel"));

    // The advanced box folds to its title when unchecked and opens with its rows again.
    w->advancedBox->setChecked(true);
    // The open height is measured first, as the reference for the folded one. Hiding the rows is
    // not enough: the size hint has to shrink as well, or an empty frame would remain.
    const int open = w->advancedBox->sizeHint().height();
    EXPECT_FALSE(w->showWebGLWarning->isHidden());
    w->advancedBox->setChecked(false);
    EXPECT_TRUE(w->showWebGLWarning->isHidden());
    EXPECT_LT(w->advancedBox->sizeHint().height(), open);
}

TEST(SettingsWidget, ChoosersAndStartView)
{
    Fixture f;
    f.record.image = &f;
    // Static because the dialog function has no captures and can still reach a static local, but
    // not an ordinary one.
    static double lastMin = 0;
    // Stands in for the program's view dialog. A return value of 1 means accepted, with pan, tilt
    // and field of view written through the pointers; 0 means no result.
    f.record.fieldOfViewDialog = [](AppletExportRecord*, double* pan, double* tilt, double* hfov, int w,
                                    int h, double minHfov, double, void*, void*) {
        lastMin = minHfov;
        // Also checks the size the panel passes in: anything but 1600 by 900 returns 0 without
        // writing a view, and the comparisons after the click then fail.
        if (w != 1600 || h != 900) return 0;
        *pan = 90;
        *tilt = 10;
        *hfov = 60;
        return 1;
    };
    auto w = f.widget();
    // The minimum is changed in the panel without saving, so a lastMin of 7 proves that the dialog
    // receives the value on screen and not the stored one.
    w->hfovMin->setValue(7);
    QTest::mouseClick(w->previewButton, Qt::LeftButton);
    EXPECT_EQ(w->pan->value(), 90);
    EXPECT_EQ(w->tilt->value(), 10);
    EXPECT_EQ(w->hfov->value(), 60);
    EXPECT_EQ(lastMin, 7);

    f.nextFileName = "/music/wind.mp3";
    QTest::mouseClick(w->soundFileButton, Qt::LeftButton);
    EXPECT_EQ(w->soundFile->text(), "/music/wind.mp3");
    // With no file name from the chooser the logo field must stay empty, and the sound path chosen
    // just before must not turn up in it.
    f.nextFileName.clear();
    QTest::mouseClick(w->logoImageButton, Qt::LeftButton);
    EXPECT_EQ(w->logoImage->text(), "");
}

TEST(SettingsWidget, LeavingTheMapPageWithoutKeyWarnsOnce)
{
    // The key counts as missing below ten characters: nine give one warning, ten give none. With
    // the map switched off, even an empty key is accepted.
    struct Case
    {
        bool map;
        const char* key;
        std::size_t warnings;
    } cases[] = {{true, "123456789", 1}, {true, "1234567890", 0}, {false, "", 0}};
    for (const Case& c : cases) {
        Fixture f;
        f.state.settings.AddMap = c.map;
        auto w = f.widget();
        w->gmApiKeyBox->setCurrentText(c.key);
        // The warning belongs to leaving the map page, so page 11 has to be opened before moving
        // to page 0. The exact count also catches a warning that appears twice.
        w->catList->setCurrentRow(11);
        w->catList->setCurrentRow(0);
        EXPECT_EQ(f.messages.size(), c.warnings) << c.key;
        // The title is read only where a message is expected, because the list is empty in the
        // other cases.
        if (c.warnings) {
            EXPECT_EQ(f.messages[0].title, "Warnung");
        }
    }
}

// The library's own images are reachable once a panel exists (they are built into the library).
TEST(SettingsWidget, ImagesAreBuiltIn)
{
    Fixture f;
    auto w = f.widget();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(w->designBox->itemIcon(i).isNull()) << i;
    // A non-null icon can still refer to a file that does not exist, so the orientation icons are
    // also rendered. A missing image gives a null pixmap.
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(w->orientationBox->itemIcon(i).pixmap(50, 50).isNull()) << i;
    // The ":/" prefix addresses Qt's built-in resources, not the disk. Loading them through QImage
    // also proves that the data decodes, and the panel above has to exist first.
    for (const char* file : {":/icons/BMPS/hidpi/info_24.png", ":/treeBranch/BMPS/png/branchOpen.png",
                             ":/treeBranch/BMPS/png/branchClosedHover.png"})
        EXPECT_FALSE(QImage(file).isNull()) << file;
}

TEST(SettingsWidget, StoredMapKeyIsOffered)
{
    Fixture f;
    // The file must be written before the panel is built, because the key is expected in the box
    // right after construction, with no further step.
    writeBytes(f.dir.file("user/Quillmere.INI"), "[Maps]\r\nGAPIKey=AIza-from-settings\r\n");
    f.state.settings.GmAPIKey = u"from-project";
    auto w = f.widget();
    // The key from the user's settings file takes precedence over the one stored in the project.
    // With none in the file, the project's key is shown, as the map entry in bindings() relies on.
    EXPECT_EQ(w->gmApiKeyBox->currentText(), "AIza-from-settings");
}

} // namespace
