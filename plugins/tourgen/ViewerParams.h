#pragma once

#include "plugins/tourgen/AppletExportState.h"

#include <QJsonObject>

#include <string>

namespace tourgen {

// CSS pixels a texel of the finest tiles may cover at the viewer's closest look (root
// "control" "maxzoom").
inline constexpr double viewerMaxZoom = 2.0;

// Builds the viewer parameter document of one export, lets the program write the tiles into it
// (record.writeTiles inserts the node's "image"), writes the skin and gallery files and then the
// parameter file `fileFolder` + `paramFileName` (the skin and gallery files beside it; an empty
// `fileFolder` is `dataFolder`, where the pictures go). Folders end with '/'; the names have no
// folder. `unusedText` is not read. Returns writeTiles' result (non-zero: tiles written);
// 0 without a writeTiles callback or when the parameter file cannot be written. Writes
// state.panoramaWidth/Height and clamps state.settings.TBDesign. GUI thread.
int buildViewerParams(AppletExportState& state, const std::u16string& tileFolder,
                      const std::u16string& fileFolder, const std::u16string& dataFolder,
                      const std::u16string& tilesPrefix, const std::u16string& paramFileName,
                      const std::u16string& skinFileName, const std::u16string& unusedText,
                      const std::u16string& galleryFileName, AppletExportRecord& record);

} // namespace tourgen
