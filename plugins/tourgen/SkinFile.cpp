/*
 * Builds the viewer's skin as a JSON object and writes viewer files through a temporary file.
 * writeSkinFile clamps the design, opens the output, has buildSkin assemble the object, then
 * frames and commits the text. buildSkin calls buildToolbar for the bar and sets the free-standing
 * buttons, orientation elements, context menu, message actions and settings around it. One
 * `actions` array is passed by reference along the way and copied into the skin near the end, so a
 * step that adds to it has to run before that copy.
 */
#include "plugins/tourgen/SkinFile.h"

#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinStrings.h"
#include "plugins/tourgen/ViewerJson.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdio>

namespace tourgen {

// Returns the height the design takes up, which buildSkin hands to orientation elements placed
// outside the bar. The order of the button calls is their order in the output. Pass `design`
// clamped: for 9, toolbarDesign would pick design 7's row while the comparison with 7 here fails,
// giving 48px instead of 44px.
int buildToolbar(QJsonObject& skin, QJsonArray& actions, int design, bool flat, bool fullSphere,
                 const AppletSettings& s, const AppletExportRecord* record, const std::u16string& dataFolder)
{
    const ToolbarDesign& d = toolbarDesign(design);
    QJsonObject tb;
    tb.insert("id", QStringLiteral("toolbar"));
    tb.insert("width", s.Position == 1 ? QStringLiteral("100%") : QLatin1String(d.width));
    tb.insert("height", design == 7 ? QStringLiteral("44px") : QStringLiteral("48px"));
    tb.insert("buttonwidth", d.buttonWidth);
    tb.insert("buttonheight", d.buttonHeight);
    tb.insert("spacing", d.spacing);
    tb.insert("align", s.Position == 2   ? QStringLiteral("leftbottom")
                       : s.Position == 3 ? QStringLiteral("rightbottom")
                                         : QStringLiteral("bottom"));
    tb.insert("yoff", s.ShowToolbar ? d.yoffShown : d.yoffHidden);
    tb.insert("hidestyle", QString(""));
    tb.insert("buttonstyle", QLatin1String(d.buttonStyle));
    if (d.buttonStyleHover) tb.insert("buttonstylehover", QLatin1String(d.buttonStyleHover));
    if (d.buttonStyleActive) tb.insert("buttonstyleactive", QLatin1String(d.buttonStyleActive));
    // At position 1 the bar is already 100% wide. Elsewhere its width is fixed, from 500px to
    // 580px, and max-width lets it shrink in a narrower viewer.
    const QString prefix = s.Position == 1 ? QString()
                           : design == 7   ? QStringLiteral("max-width: 99%;")
                                           : QStringLiteral("max-width: 100%;");
    // Design 0 has offset 0 both shown and hidden, so a separate style expresses its hidden state
    // and `visible` stays true. The other designs keep one style and change the offset instead,
    // design 1 from 2 to -52.
    const char* bar = design == 0 && !s.ShowToolbar ? toolbarDesign0HiddenBarStyle : d.barStyle;
    tb.insert("style", prefix + QLatin1String(bar));
    tb.insert("visible", s.ShowToolbar || design == 0);

    QJsonArray buttons;
    // The button is filled before it is appended because the array stores a copy; later changes to
    // `b` would be lost.
    auto add = [&](auto make) {
        QJsonObject b;
        make(b);
        buttons.append(b);
    };
    const bool navInBar = s.AddGallery && s.GalleryButtons == 1;
    // The previous and next buttons bracket the bar, so this one goes in first and its partner
    // last. With GalleryButtons at 0, buildSkin puts them outside the bar instead.
    if (navInBar)
        add([&](QJsonObject& b) { makeGalleryNavButton(b, design, GalleryDirection::Previous, 0); });
    add([&](QJsonObject& b) { makeHideToolbarButton(b, design, s); });
    if (s.AddGallery) add([&](QJsonObject& b) { makeGalleryButton(b, design); });
    if (s.AddMap) add([&](QJsonObject& b) { makeMapButton(b, design); });
    // Elements 10 and 11 sit inside the bar. buildSkin tests for the opposite, so no element is
    // placed twice.
    if (!flat && s.AddOrientation && (s.OrientationElement == 10 || s.OrientationElement == 11))
        addOrientationElements(buttons, actions, design, d.occupiedHeight, s);
    add([&](QJsonObject& b) { makeInfoButton(b, design, s); });
    if (s.HotspotsButton) add([&](QJsonObject& b) { makeHotspotsButton(b, design); });
    if (s.ShowArrowButtons) addArrowButtons(buttons, design);
    if (s.ShowZoomButtons) addZoomButtons(buttons, design);
    if (s.PlayButton) add([&](QJsonObject& b) { makePlayButton(b, design); });
    if (s.AddVrMode && fullSphere) add([&](QJsonObject& b) { makeVrButton(b, design); });
    if (s.GyroButton && s.AddGyro && !flat) add([&](QJsonObject& b) { makeGyroButton(b, design, actions); });
    if (s.AddAudioButton) add([&](QJsonObject& b) { makeAudioButton(b, design); });
    if (s.ShowToolbarFullscreen) add([&](QJsonObject& b) { makeFullscreenButton(b, design); });
    if (navInBar) add([&](QJsonObject& b) { makeGalleryNavButton(b, design, GalleryDirection::Next, 15); });
    tb.insert("button", buttons);

    if (s.AddGallery) {
        QJsonObject gallery;
        buildGalleryElement(gallery, actions, design, s);
        tb.insert("galleryElement", gallery);
    }
    if (s.AddMap) {
        QJsonObject map;
        buildMapElement(map, actions, design, s, record, dataFolder);
        tb.insert("mapElement", map);
    }
    tb.insert("onresize", QStringLiteral("function() { var cmp = this.viewer.get('compass'); if (!!cmp) "
                                         "cmp.onresize(); }"));
    if (design != 0) tb.insert("oninit", QStringLiteral("function(){ this.allowClick = true; }"));
    skin.insert("buttonBox", QJsonArray{tb});
    return d.occupiedHeight;
}

// `flat` switches off gyro and orientation, and VR needs `fullSphere`: a flat image with AddGyro
// and GyroEnabled set still passes false for both to addMainEvents.
QJsonObject buildSkin(bool flat, bool fullSphere, QJsonArray& actions, const AppletSettings& s,
                      const AppletExportRecord* record, const std::u16string& dataFolder)
{
    const int design = clampDesign(s.TBDesign);
    QJsonObject skin;
    addMainEvents(skin, actions, design, s.AddGyro && !flat, s.GyroEnabled && !flat, s.LittlePlanetIntro,
                  s.AddVrMode && fullSphere, s.GallerySlideshow, s.GallerySlideDuration, s.HideOnInactivity,
                  s);
    // Stays 0 without a toolbar, telling addOrientationElements that no bar takes up room.
    int toolbarHeight = 0;
    QJsonArray buttons;
    if (s.AddToolbar) {
        toolbarHeight = buildToolbar(skin, actions, design, flat, fullSphere, s, record, dataFolder);
        addShowToolbarButton(buttons, design, s);
        if (s.AddVrMode && fullSphere) addStereoButtons(buttons, design);
        if (s.AddGallery && s.GalleryButtons == 0) addGalleryEdgeButtons(buttons, design, s);
    }
    // Script a project carries runs in every tour made from it: a batch run, where nobody sees
    // the settings, publishes it only when asked to and names what it left out.
    const bool keepScripts = !record || !record->silent || record->keepScriptActions;
    // False needs a silent record without keepScriptActions; a null record or a run that is not
    // silent keeps the scripts. scriptActionsOf repeats the tests of the filters below, so change
    // them together or the message will name the wrong items.
    if (!keepScripts)
        for (const QString& action : scriptActionsOf(s))
            std::fprintf(stderr, "tourgen: script action left out: %s\n", action.toUtf8().constData());
    // A close button with a script action is dropped whole, while one with another action stays
    // even in a silent run.
    if (s.AddCloseButton && (keepScripts || s.CloseButtonAction != closeButtonScript))
        addCloseButton(buttons, s.CloseButtonAction, s.CloseButtonUrl, s.CloseButtonJavaScript);
    if (!buttons.isEmpty()) skin.insert("button", buttons);

    if (s.AddOrientation && !flat && s.OrientationElement != 10 && s.OrientationElement != 11) {
        QJsonArray orientation;
        addOrientationElements(orientation, actions, design, toolbarHeight, s);
        if (!orientation.isEmpty()) skin.insert("orientation", orientation);
    }
    QJsonObject captions;
    // A copy, because the project's own list must keep its script items. Of two items, one of them
    // menuCustom, a filtered run passes on one; if none is left, no menu is added.
    std::vector<CustomMenuItem> menu = s.contextMenu;
    if (!keepScripts)
        menu.erase(std::remove_if(menu.begin(), menu.end(),
                                  [](const CustomMenuItem& item) { return item.type == menuCustom; }),
                   menu.end());
    if (s.AddContextMenu && !menu.empty()) addContextMenu(skin, actions, captions, menu, s.AddGyro && !flat);

    // currentMBId holds the id of the open message. With "a" open, showing "b" hides "a", adds "b"
    // and records its id, while showing "a" again does nothing. In VR mode the old box still
    // closes, but no new one is added and currentMBId stays null.
    actions.append(QJsonObject{
        {"id", "showMessage"},
        {"func", "function(a){ var id = this.viewer.currentMBId; if "
                 "(!!id&&(a.id!=id)){this.viewer.action('hideMessage');} "
                 "if (a.id!=id){ var s=this.viewer.get('globalData'); if (s&&s.messageBoxStyle){ a.style = "
                 "s.messageBoxStyle; }this.viewer.currentMBId=null; if (!this.viewer.isVRModeEnabled()){ "
                 "this.viewer.add('textbox',a); this.viewer.currentMBId=a.id; } } }"}});
    actions.append(QJsonObject{
        {"id", "hideMessage"},
        {"func", "function(){ if (this.viewer.currentMBId) this.viewer.remove(this.viewer.currentMBId); "
                 "this.viewer.currentMBId=null; }"}});
    actions.append(QJsonObject{{"id", "toggleMessage"},
                               {"func", "function(a){ var id = this.viewer.currentMBId; if (a.id!=id){ "
                                        "this.viewer.action('showMessage',a); } "
                                        "else { this.viewer.action('hideMessage'); } }"}});
    // Stored by value: an action appended after this would reach the caller's array but not the
    // skin.
    skin.insert("actions", actions);
    if (!captions.isEmpty()) skin.insert("translate", QJsonObject{{"de", captions}});

    QJsonObject settings;
    if (s.BackgroundColor != 0)
        settings.insert("backgroundcolor",
                        QStringLiteral("#") + QString::fromStdString(hexColour(s.BackgroundColor)));
    settings.insert("safeareamargin", QStringLiteral("-8 -8 -8 -8"));
    skin.insert("settings", settings);
    return skin;
}

// Features that are switched off are skipped: a menuCustom item counts only while AddContextMenu
// is set.
QStringList scriptActionsOf(const AppletSettings& s)
{
    QStringList actions;
    if (s.AddCloseButton && s.CloseButtonAction == closeButtonScript) actions << QStringLiteral("close button");
    if (s.AddContextMenu)
        for (const CustomMenuItem& item : s.contextMenu)
            if (item.type == menuCustom) actions << QStringLiteral("context-menu item \"%1\"").arg(qs(item.label));
    return actions;
}

namespace {

QByteArray framedMembers(const QJsonObject& root, bool scriptVariant)
{
    QByteArray text = viewerFilePrefix;
    writeJsonMembers(text, sortedMemberNames(root), root, false, scriptVariant);
    text += viewerFileSuffix;
    return text;
}

// Through the program's atomic writer, whose link rule keeps a link planted where the file goes
// from redirecting the write. The writer is opened first, so a folder that takes no file is known
// before anything else is built for it.
bool writeAndCommit(platform::AtomicFileWriter& writer, const QByteArray& text)
{
    std::FILE* stream = writer.openStream();
    if (!stream) return false;
    const bool written = std::fwrite(text.constData(), 1, std::size_t(text.size()), stream) == std::size_t(text.size());
    // fclose comes first in the condition so that the stream is closed even after a short write.
    // Its result counts too, since buffered bytes may reach the disk only now and a full disk can
    // show up here.
    if (std::fclose(stream) != 0 || !written) {
        writer.discard();
        return false;
    }
    return writer.commit();
}

} // namespace

bool writeViewerFile(const std::u16string& path, const QJsonObject& root, bool scriptVariant)
{
    platform::AtomicFileWriter file;
    if (!file.open(platform::toUtf8(path), 0644)) return false;
    return writeAndCommit(file, framedMembers(root, scriptVariant));
}

QJsonObject writeSkinFile(const std::u16string& dataFolder, const std::u16string& skinFileName, bool flat,
                          bool fullSphere, QJsonArray& actions, AppletSettings& settings,
                          const AppletExportRecord* record, bool scriptVariant, const std::u16string& fileFolder)
{
    settings.TBDesign = clampDesign(settings.TBDesign);
    const QJsonObject include{{"src", qs(skinFileName)}};
    // Nothing is built (no marker images written) when the skin cannot be written at all.
    platform::AtomicFileWriter file;
    // Folder and name are joined as they stand, so the folder must end with its separator. On this
    // early return `actions` is still as the caller passed it.
    if (!file.open(platform::toUtf8((fileFolder.empty() ? dataFolder : fileFolder) + skinFileName), 0644))
        return include;
    const QJsonObject skin = buildSkin(flat, fullSphere, actions, settings, record, dataFolder);
    // A failure here makes no difference to the returned entry, but by now `actions` has been
    // filled.
    writeAndCommit(file, framedMembers(skin, scriptVariant));
    return include;
}

} // namespace tourgen
