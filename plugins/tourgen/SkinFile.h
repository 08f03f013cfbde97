#pragma once

#include "plugins/tourgen/AppletExportState.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>

namespace tourgen {

// Writes the skin file `fileFolder` (empty: `dataFolder`, where its pictures go) + `skinFileName`
// (the viewer's controls, events and actions)
// and returns its include entry {"src": skinFileName}. Clamps settings.TBDesign into 0..7 first,
// for every later reader. A file that cannot be written is skipped: the entry is returned all the
// same. `actions` receives the named actions of the skin.
QJsonObject writeSkinFile(const std::u16string& dataFolder, const std::u16string& skinFileName, bool flat,
                          bool fullSphere, QJsonArray& actions, AppletSettings& settings,
                          const AppletExportRecord* record, bool scriptVariant,
                          const std::u16string& fileFolder = {});

// The skin object itself, as writeSkinFile writes it (the design must already be clamped).
QJsonObject buildSkin(bool flat, bool fullSphere, QJsonArray& actions, const AppletSettings& settings,
                      const AppletExportRecord* record, const std::u16string& dataFolder);

// Writes `root`'s members framed as a viewer file (prefix, members ascending, suffix) to `path`
// through a temporary file renamed into place. False when it cannot be written.
bool writeViewerFile(const std::u16string& path, const QJsonObject& root, bool scriptVariant);

} // namespace tourgen
