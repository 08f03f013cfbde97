/*
 * Assembles one panorama's viewer parameters as a JSON tree and writes them together with the skin
 * and the scene list. Small helpers turn the export settings into the audio, auto-play, control
 * and title members; buildViewerParams joins these with what the callbacks of the export record
 * add, the tiles and the geographic position. Order matters because QJsonObject stores copies: the
 * node must be complete before the root takes it, and the location before the node and the gallery
 * take it. The parameter file is written last, so a failed tile run or an uncreated folder ends
 * the export before it.
 */
#include "plugins/tourgen/ViewerParams.h"

#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/SceneList.h"
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/SkinFile.h"
#include "plugins/tourgen/SkinStrings.h"
#include "plugins/tourgen/ViewerHotspots.h"
#include "plugins/tourgen/ViewerJson.h"

#include <QDir>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tourgen {

namespace {

// The id and the place go together: buildViewerParams puts this object into the root or into the
// node by the same AudioGlobal flag that picks the id here.
QJsonObject audioObject(const AppletSettings& s)
{
    return QJsonObject{{"id", s.AudioGlobal ? "gAudio" : "lAudio"},
                       {"src", qs(s.soundFileName)},
                       {"loop", s.AudioLoop},
                       {"autoplay", s.AudioAutoplay}};
}

// The speed members depend on the reference, and the screen reference wins over a flat picture.
// Screen and flat speeds are divided by 100 (a ScreenPanRate of 200 is written as 2), while the
// panorama reference takes PanRate and TiltRate unscaled.
QJsonObject autoplayObject(const AppletSettings& s, bool flat)
{
    QJsonObject a{{"status", s.AutoPlay ? "on" : "off"},
                  {"reference", s.Reference ? "screen" : "pano"},
                  {"returnToLevel", s.ReturnToLevel},
                  {"zoom", s.ZoomRate},
                  {"restart", s.Restart}};
    if (s.Reference) {
        a.insert("pan", s.ScreenPanRate / 100);
        a.insert("tilt", s.ScreenTiltRate / 100);
    } else if (flat) {
        a.insert("x", s.PanRate / 100);
        a.insert("y", s.TiltRate / 100);
    } else {
        a.insert("pan", s.PanRate);
        a.insert("tilt", s.TiltRate);
    }
    return a;
}

QJsonObject controlObject(const AppletSettings& s, bool fullSphere3D)
{
    QJsonObject c{{"mousemode", s.MouseMode == 0 ? "move" : "drag"},
                  {"touchmode", s.TouchMode == 0 ? "move" : "drag"}};
    // Written only to switch the behaviour off; with ZoomMode 0 the member is absent and the
    // viewer's default applies.
    if (s.ZoomMode != 0) c.insert("zoomtocursor", false);
    // How far the viewer may magnify past the finest tiles: looking closer than the pixels is
    // what visitors of a panorama expect to be able to do.
    c.insert("maxzoom", viewerMaxZoom);
    // The VR members need a whole sphere in an interactive 3D export; for other exports AddVrMode
    // has no effect here.
    if (s.AddVrMode && fullSphere3D) {
        c.insert("enablevrcontroller", s.VrGamepadEnabled);
        c.insert("vrdisplay", s.VrDisplayType == 1 ? "splitscreen" : "auto");
    }
    // Handlers are stored as strings that begin with "function(", the form unquoteFunctionValues
    // turns into bare JavaScript for the script variant. The member names matter too, since that
    // step touches only names starting with "on" and a few others, restoreControls among them.
    if (s.HideOnInactivity) {
        c.insert("onmove", QStringLiteral("function() { this.restoreControls(); }"));
        c.insert("ondown", QStringLiteral("function() { this.restoreControls(); }"));
        // Both handlers above call this member. The placeholder becomes the variable whose
        // allowClick is tested: st, the button, for design 0 and tb, the toolbar, for the other
        // designs.
        c.insert("restoreControls",
                 QStringLiteral(
                     "function() { var v = this.viewer; var tb = v.get('toolbar'); if "
                     "(tb.hiddenByInactivity) { var st = this.get('showTbButton'); if (%1.allowClick) { "
                     "st.onclick(); v.showCursor(); tb.hiddenByInactivity = false; } } }")
                     .arg(clampDesign(s.TBDesign) == 0 ? QStringLiteral("st") : QStringLiteral("tb")));
    }
    return c;
}

QString titleStyle(const AppletSettings& s)
{
    const QString text = QString::fromStdString(hexColour(s.TextColor));
    const QString shadow = QString::fromStdString(hexColour(s.ShadowColor));
    // The shadow colour is used three times with shrinking blur radii, and arg() fills each %2
    // with the same value. hexColour pads to six digits, so 0xff becomes #0000ff.
    return QStringLiteral(
               " color:#%1; font-family: Arial,Helvetica,sans-serif; text-shadow: 0px 0px 3.8px #%2, 0px "
               "0px 2.5px #%2, 0px 0px 1.7px #%2; font-size: 12px; font-weight: bold; text-align:center;")
        .arg(text, shadow);
}

} // namespace

int buildViewerParams(AppletExportState& state, const std::u16string& tileFolder,
                      const std::u16string& fileFolder, const std::u16string& dataFolder,
                      const std::u16string& tilesPrefix, const std::u16string& paramFileName,
                      const std::u16string& skinFileName, const std::u16string& /*unusedText*/,
                      const std::u16string& galleryFileName, AppletExportRecord& record)
{
    AppletSettings& s = state.settings;
    const AppletView& view = state.view;
    // Numbers are formatted without the process locale throughout, so nothing is switched here.
    QJsonObject root{{"version", "4.2"}};
    state.panoramaWidth = record.width;
    state.panoramaHeight = record.height;
    const float scaledWidth = float(record.width) * float(s.outputScale);
    const float scaledHeight = float(record.height) * float(s.outputScale);
    // Adding 0.5 before the cut rounds halves up: a width of 1001 at a scale of 50 is 500.5 and
    // gives 501.
    const int outputWidth = int(double(scaledWidth) / 100.0 + 0.5);
    const int outputHeight = int(double(scaledHeight) / 100.0 + 0.5);
    // Either the picture itself or the export type makes the output flat; flat then replaces
    // angles by a fitted view, and drops the heading.
    const bool flat = record.isFlatImage != 0 || state.exportType == exportFlatZoom;

    QJsonObject node;
    QJsonObject viewObject;
    if (flat) {
        viewObject.insert("mode", QStringLiteral("fitInWindow"));
    } else {
        viewObject.insert("pan", view.Pan);
        viewObject.insert("tilt", view.Tilt);
        viewObject.insert("hfov", view.HFov);
    }
    if (!s.ShortDescription.empty()) viewObject.insert("shortdescription", qs(s.ShortDescription));
    node.insert("view", viewObject);

    // The same stem names the node and is handed to writeTiles, so the tiles and the node agree on
    // it: "hall.js" gives "hall".
    const QString nodeId = stemOfFileName(qs(paramFileName));
    int result = 0;
    if (record.writeTiles) {
        const std::u16string id = nodeId.toStdU16String();
        result =
            record.writeTiles(record.image, record.mode, tileFolder.c_str(), tilesPrefix.c_str(), id.c_str(),
                              state.tileVersion.c_str(), &node, outputWidth, outputHeight, record.isSpherical == 0 ? 1 : 0, flat ? 2 : 1,
                              record.jpegQuality, record.panMax - record.panMin, record.tiltMin,
                              record.tiltMax, record.isSpherical, record.colourContext, record.postProcessor,
                              state.planetSize, state.viewWidths, state.viewHeights);
        // Without its tiles the tour shows nothing: no viewer file is written for it.
        if (result == 0) return 0;
    }
    node.insert("id", nodeId);

    // Limits are cut to what a sphere has: a panMax of 400 becomes 360, a tiltMin of -95 becomes
    // -90. minpan passes unchanged.
    QJsonObject camera{{"minpan", record.panMin},
                       {"maxpan", std::min(360.0, record.panMax)},
                       {"mintilt", std::max(-90.0, record.tiltMin)},
                       {"maxtilt", std::min(90.0, record.tiltMax)}};
    // Zoom limits are written only when they differ from 5 and 140 degrees; both are exact as
    // doubles, so the plain comparison holds.
    if (view.HFovMin != 5.0) camera.insert("minhfov", view.HFovMin);
    if (view.HFovMax != 140.0) camera.insert("maxhfov", view.HFovMax);
    node.insert("camera", camera);

    // The 0.01 degree of slack lets a span such as 359.995 count as a full turn despite rounding.
    const bool fullSphere =
        record.panMax - record.panMin >= 359.99 && std::fabs(record.tiltMax - record.tiltMin) >= 179.99;
    const auto* list = static_cast<const AppletHotspotList*>(record.hotspotList);
    // This switch depends on the program's own list, whereas the "hotspot" array below depends on
    // what buildHotspots made of it, so one can be present without the other.
    if (list && list->begin && list->end > list->begin)
        node.insert("hotspots", QJsonObject{{"visible", s.ShowHotspots}});
    QJsonArray hotspots, lensFlares;
    buildHotspots(hotspots, lensFlares, record, dataFolder, outputWidth, flat, clampDesign(s.TBDesign));
    if (!hotspots.isEmpty()) node.insert("hotspot", hotspots);
    if (!lensFlares.isEmpty()) node.insert("lensflare", lensFlares);
    const bool fullSphere3D =
        record.isFlatImage == 0 && state.exportType == exportInteractive3D && fullSphere;

    node.insert("autoplay", autoplayObject(s, flat));

    QJsonObject globalData, localData;
    if (!s.InfoHTML.empty()) {
        QJsonObject box;
        makeMessageBox(box, clampDesign(s.TBDesign), qs(s.InfoHTML), QStringLiteral("infobox"));
        (s.InfoGlobal ? globalData : localData).insert("infoTextBox", box);
    }
    // Tests the unclamped design, so a value outside 0 to 7 gets no style, while the box above is
    // built with the clamped one. A style alone is enough to create the global data object.
    if (s.TBDesign >= 0 && s.TBDesign <= 7) globalData.insert("messageBoxStyle", messageBoxStyle(s.TBDesign));
    if (!globalData.isEmpty()) {
        // The id goes in after the emptiness test; set earlier, it would make the object non-empty
        // and an export without data would still get one.
        globalData.insert("id", QStringLiteral("globalData"));
        root.insert("data", globalData);
    }
    if (!localData.isEmpty()) {
        localData.insert("id", QStringLiteral("localData"));
        node.insert("data", localData);
    }

    if (!s.Title.empty())
        node.insert("textbox",
                    QJsonArray{QJsonObject{
                        {"text", qs(s.Title)}, {"align", "top"}, {"yoff", "4px"}, {"style", titleStyle(s)}}});
    if (!s.logoFileName.empty())
        root.insert("logo", QJsonObject{{"src", qs(s.logoFileName)},
                                        {"href", qs(s.LogoURL)},
                                        {"target", "_blank"},
                                        {"style", "max-width: 80%;"}});
    if (!s.soundFileName.empty()) (s.AudioGlobal ? root : node).insert("audio", audioObject(s));

    QJsonObject location;
    if (s.AddMap || s.AddOrientation) {
        if (record.geoJson) {
            // A flat picture has no heading. Otherwise orientation asks for it, or a map that
            // shows the radar; a plain map needs the position alone.
            const bool withHeading = !flat && (s.AddOrientation || (s.AddMap && s.MapRadar));
            record.geoJson(record.document, &location, s.AddMap, withHeading);
        }
        node.insert("location", location);
    }

    root.insert("control", controlObject(s, fullSphere3D));
    root.insert("node", node);

    const bool script = !s.ExtensionJSON;
    const std::u16string& files = fileFolder.empty() ? dataFolder : fileFolder;
    // The folder is made before the skin and gallery files, which would otherwise be lost.
    const bool folderMade = QDir().mkpath(qs(dataFolder)) && QDir().mkpath(qs(files));
    QJsonArray actions;
    // Building this array already writes the skin file; its object comes first, ahead of the
    // gallery's.
    QJsonArray include{
        writeSkinFile(dataFolder, skinFileName, flat, fullSphere3D, actions, s, &record, script, files)};
    // The folder's list of scenes is written with every export: the viewer opens a scene that an
    // address names only when this list holds it, and offers the scenes of a tour without a
    // gallery from it. The parameters name it only when the gallery or the map shows it.
    const QJsonObject gallery =
        writeGalleryFile(dataFolder, galleryFileName,
                         tourSceneFiles(dataFolder, paramFileName, record.tourPages, script ? u".js" : u".json"),
                         qs(s.ShortDescription), location, files);
    if (s.AddGallery || s.AddMap) include.append(gallery);
    root.insert("include", include);

    if (!folderMade) return 0;
    if (!writeViewerFile(files + paramFileName, root, script)) return 0;
    return result;
}

} // namespace tourgen
