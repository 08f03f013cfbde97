// The least parameter and skin file the viewer needs: node with id, view, camera, tile set and
// auto-play, the controls and the skin include. The full writer (hotspots, lens flares, skin
// elements, gallery, data objects) replaces this file.
#include "plugins/tourgen/ViewerParams.h"

#include "plugins/tourgen/ExportPaths.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <filesystem>

namespace tourgen {

namespace {

QString q(const std::u16string& s)
{
    return QString::fromStdU16String(s);
}

// The framing every viewer file shares: a script assignment whose right side is plain JSON.
std::string framedViewerFile(const QJsonObject& root)
{
    // Qt's output carries its own outer braces, and the frame supplies others, so the first and
    // last characters are cut after trimming. An object holding only version leaves just that
    // member line; an empty object leaves nothing, and the frame still closes correctly. In the
    // suffix the first brace ends "quillmereViewer", the second the assigned object.
    QByteArray inner = QJsonDocument(root).toJson(QJsonDocument::Indented).trimmed();
    inner = inner.mid(1, inner.size() - 2).trimmed(); // without the outer braces
    return "QuillmereViewerParams = {\n\"quillmereViewer\": {\n" + inner.toStdString() + "\n}\n}";
}

} // namespace

// The unnamed parameters are ignored: both files go into dataFolder, whatever file folder the
// caller names, and no gallery is written. The node is filled step by step and copied into the
// root near the end, so additions to it belong before that copy.
int buildViewerParams(AppletExportState& state, const std::u16string& tileFolder, const std::u16string&,
                      const std::u16string& dataFolder, const std::u16string& tilesPrefix,
                      const std::u16string& paramName, const std::u16string& skinName, const std::u16string&,
                      const std::u16string&, AppletExportRecord& record)
{
    const AppletSettings& s = state.settings;
    state.panoramaWidth = record.width;
    state.panoramaHeight = record.height;
    // Scale is a percentage and the 0.5 rounds to the nearest pixel: 1999 at 25 is 499.75 and
    // becomes 500.
    const int outputWidth = static_cast<int>(static_cast<float>(record.width) * s.outputScale / 100.0f + 0.5f);
    const int outputHeight = static_cast<int>(static_cast<float>(record.height) * s.outputScale / 100.0f + 0.5f);
    const bool flat = record.isFlatImage != 0 || state.exportType == exportFlatZoom;

    QJsonObject node;
    QJsonObject view;
    if (flat)
        view.insert("mode", "fitInWindow");
    else {
        view.insert("pan", state.view.Pan);
        view.insert("tilt", state.view.Tilt);
        view.insert("hfov", state.view.HFov);
    }
    if (!s.ShortDescription.empty())
        view.insert("shortdescription", q(s.ShortDescription));
    node.insert("view", view);

    // One id serves both the tile callback and the node, so the two must be changed together.
    const std::u16string id = replaceExtension(fileNameOfWidePath(paramName), u"");
    int result = 0;
    // The callback receives the node and can add members to it. A result of 0 does not stop the
    // export here: the files are still written and the 0 is returned at the end.
    if (record.writeTiles)
        result = record.writeTiles(record.image, record.mode, tileFolder.c_str(), tilesPrefix.c_str(), id.c_str(),
                                   &node, outputWidth, outputHeight, record.isSpherical == 0 ? 1 : 0,
                                   flat ? 2 : 1, record.jpegQuality, record.panMax - record.panMin, record.tiltMin,
                                   record.tiltMax, record.isSpherical, record.colourContext, record.postProcessor,
                                   state.planetSize, state.viewWidths, state.viewHeights);
    node.insert("id", q(id));

    QJsonObject camera;
    camera.insert("minpan", record.panMin);
    camera.insert("maxpan", std::min(360.0, record.panMax));
    camera.insert("mintilt", std::max(-90.0, record.tiltMin));
    camera.insert("maxtilt", std::min(90.0, record.tiltMax));
    // Left out at the values 5 and 140, so the file names only limits that differ from these.
    if (state.view.HFovMin != 5)
        camera.insert("minhfov", state.view.HFovMin);
    if (state.view.HFovMax != 140)
        camera.insert("maxhfov", state.view.HFovMax);
    node.insert("camera", camera);

    QJsonObject autoplay;
    autoplay.insert("status", s.AutoPlay ? "on" : "off");
    autoplay.insert("reference", s.Reference ? "screen" : "pano");
    autoplay.insert("returnToLevel", s.ReturnToLevel);
    // Screen reference is tested first and therefore also covers flat pictures. The first two
    // branches divide by 100, so a rate of 300 is written as 3; the last one writes the rate as it
    // is.
    if (s.Reference) {
        autoplay.insert("pan", s.ScreenPanRate / 100);
        autoplay.insert("tilt", s.ScreenTiltRate / 100);
    } else if (flat) {
        autoplay.insert("x", s.PanRate / 100);
        autoplay.insert("y", s.TiltRate / 100);
    } else {
        autoplay.insert("pan", s.PanRate);
        autoplay.insert("tilt", s.TiltRate);
    }
    autoplay.insert("zoom", s.ZoomRate);
    autoplay.insert("restart", s.Restart);
    node.insert("autoplay", autoplay);

    QJsonObject control;
    control.insert("mousemode", s.MouseMode == 0 ? "move" : "drag");
    control.insert("touchmode", s.TouchMode == 0 ? "move" : "drag");
    if (s.ZoomMode != 0)
        control.insert("zoomtocursor", false);

    QJsonObject root;
    root.insert("version", "4.2");
    root.insert("node", node);
    root.insert("control", control);
    // Names the skin without a folder, which works because the skin is written beside the
    // parameter file below.
    root.insert("include", QJsonArray{QJsonObject{{"src", q(skinName)}}});

    std::error_code ec;
    // The error code is not looked at: without the folder the parameter file cannot be written
    // either, and that failure returns 0.
    std::filesystem::create_directories(platform::toPath(dataFolder), ec);

    QJsonObject skin;
    QJsonObject settings{{"safeareamargin", "-8 -8 -8 -8"}};
    // A colour of 0 means none is set, so black is not written. Others are padded to six digits:
    // 0xff gives #0000ff.
    if (s.BackgroundColor != 0)
        settings.insert("backgroundcolor", QString::asprintf("#%06x", s.BackgroundColor));
    skin.insert("settings", settings);
    skin.insert("actions", QJsonArray());
    skin.insert("events", QJsonObject());
    // A skin that cannot be written leaves the viewer without controls, not without a panorama.
    platform::writeFileAtomically(platform::toUtf8(dataFolder + skinName), framedViewerFile(skin), 0644);

    // Only this file decides between failure and the tile result.
    if (!platform::writeFileAtomically(platform::toUtf8(dataFolder + paramName), framedViewerFile(root), 0644))
        return 0;
    return result;
}

} // namespace tourgen
