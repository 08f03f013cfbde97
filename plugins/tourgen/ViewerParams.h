#pragma once

// The viewer parameter file of an export, with the skin and gallery files it includes.

#include "plugins/tourgen/AppletExportState.h"

#include <string>

namespace tourgen {

// Builds the viewer document, has the program write the tiles into it through record.writeTiles,
// writes the skin file (and the gallery file with a gallery or map) and then the parameter file
// dataFolder + paramName. Folders end with '/'; the names have no folder; `unusedText` and
// pageFolder are not read. Sets state.panoramaWidth/Height. Returns what writeTiles returned
// (non-zero: tiles written); 0 without writeTiles or when the parameter file cannot be written.
int buildViewerParams(AppletExportState& state, const std::u16string& tileFolder,
                      const std::u16string& pageFolder, const std::u16string& dataFolder,
                      const std::u16string& tilesPrefix, const std::u16string& paramName,
                      const std::u16string& skinName, const std::u16string& unusedText,
                      const std::u16string& galleryName, AppletExportRecord& record);

} // namespace tourgen
