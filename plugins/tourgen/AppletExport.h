#pragma once

// The commands of export_applet: the dialog step that fixes the output path, the export step that
// writes every file of the export, and the blobs that carry the settings and the view to the
// project. GUI thread only; not reentrant.

#include "plugins/tourgen/AppletExportState.h"

#include <cstdint>
#include <string>

namespace tourgen {

// Command 0. Applies the default settings and view unless blobs were restored, then fixes the
// page path: with `silent` the record's outputPath; otherwise the export dialog's choice (shown
// over the record's parentWidget; without one, or without a widget application, the step answers
// as for a cancelled dialog). Clears outputPath[0] in every case and writes the chosen path to
// resultPath. Returns 0.
int runAppletDialog(AppletExportState& state, AppletExportRecord& record);

// Command 1: 0 done (or nothing to do), 1 page not writable, 2 a file failed, 5 viewer missing.
int runAppletExport(AppletExportState& state, AppletExportRecord& record);

// Writes the files (viewer script, logo and sound copies, parameter, skin and gallery files with
// the tiles, then the page, which is written only when everything before it was); 0 or 2. With a
// `stageFolder`, the tour's own files and its tiles go there (to be swapped in afterwards), the
// logo and sound to the data folder.
int runExportPipeline(AppletExportState& state, AppletExportRecord& record, const std::u16string& pageName,
                      const std::u16string& paramName, const std::u16string& skinName,
                      const std::u16string& paramReference, const std::u16string& stageFolder = {});

// The file list of the question shown after an export (folder ends with '/'): every file the
// export wrote beside the page, the skin file and (with a gallery or a map) the gallery file
// included.
std::u16string exportReport(const AppletExportState& state, const std::u16string& folder,
                            const std::u16string& pageName, const std::u16string& paramName,
                            const std::u16string& skinName);

// export_applet on a given state (the module passes appletState()).
std::int64_t exportApplet(AppletExportState& state, int command, AppletExportRecord* record, void** io);

} // namespace tourgen
