#pragma once

// A test export of the viewer files into a scratch folder, with a fake tile writer.

#include "plugins/tourgen/AppletExportState.h"
#include "plugins/tourgen/ViewerHotspots.h"
#include "plugins/tourgen/ViewerParams.h"

#include "tests/ScratchFolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace viewertest {

struct TileCall
{
    int count = 0;
    std::u16string name;
    int outputWidth = 0;
    int outputHeight = 0;
    int isCylindrical = -1;
    int tileLayout = -1;
    double panSpan = 0;
    bool sawView = false;
};
inline TileCall lastTileCall;

inline int fakeWriteTiles(void*, int, const char16_t*, const char16_t*, const char16_t* name,
                          const char16_t*, QJsonObject* node, int outputWidth, int outputHeight, int isCylindrical,
                          int tileLayout, int, double panSpan, double, double, int, void*, void*, int, int*,
                          int*)
{
    lastTileCall.count++;
    lastTileCall.name = name;
    lastTileCall.outputWidth = outputWidth;
    lastTileCall.outputHeight = outputHeight;
    lastTileCall.isCylindrical = isCylindrical;
    lastTileCall.tileLayout = tileLayout;
    lastTileCall.panSpan = panSpan;
    lastTileCall.sawView = node->contains("view");
    node->insert("image", QJsonObject{{"projection", "cubic"}, {"baseindex", 1}});
    return 1;
}

// Converts a built-in picture (":...") or a file whose bytes begin with "picture"; writes what
// it converted into the target.
inline std::vector<std::u16string> convertedTargets;
inline bool fakeConvert(const char16_t* source, const char16_t* target)
{
    const std::string from = QString::fromStdU16String(source).toStdString();
    std::string bytes = from;
    if (from.front() != ':') {
        std::ifstream in(from, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.rfind("picture", 0) != 0) return false;
    }
    convertedTargets.push_back(target);
    writeBytes(QString::fromStdU16String(target).toStdString(), "converted " + bytes);
    return true;
}

// A full-sphere record with the fake callbacks.
inline AppletExportRecord sphereRecord()
{
    AppletExportRecord r{};
    r.width = 8000;
    r.height = 4000;
    r.panMin = 0;
    r.panMax = 360;
    r.tiltMin = -90;
    r.tiltMax = 90;
    r.isSpherical = 1;
    r.jpegQuality = 80;
    r.writeTiles = fakeWriteTiles;
    r.convertImageFile = fakeConvert;
    return r;
}

inline std::u16string u16(const std::string& s)
{
    return QString::fromStdString(s).toStdU16String();
}

// Exports "<stem>.js" or ".json" with its skin file (and the gallery file) into `folder`.
inline int exportInto(const ScratchFolder& folder, tourgen::AppletExportState& state,
                      AppletExportRecord& record, const std::string& stem = "tour")
{
    const std::string ext = state.settings.ExtensionJSON ? ".json" : ".js";
    const std::u16string dir = u16(folder.path);
    return tourgen::buildViewerParams(state, dir, dir, dir, u"", u16(stem + ext),
                                      u16(stem + "_controls" + ext), u"", u16("quilloViewerGallery" + ext),
                                      record);
}

// The viewer object of a data-variant file, or an empty object when it does not parse.
inline QJsonObject readDataFile(const std::string& path)
{
    const std::string text = readBytes(path);
    const std::string prefix = "QuillmereViewerParams = ";
    if (text.compare(0, prefix.size(), prefix) != 0) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(prefix.size())));
    return doc.object().value("quillmereViewer").toObject();
}

} // namespace viewertest
