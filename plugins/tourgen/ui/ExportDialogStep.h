#pragma once

// The interactive part of the export's dialog step: shows the export dialog over the program's
// window and returns the chosen page. Never shows anything without a widget application or
// without a parent window (batch runs, headless runs): that counts as cancelled.

#include "plugins/tourgen/AppletExportState.h"

#include <string>

namespace tourgen {

// True with `chosenPath` set when the user saved; false when cancelled or nothing could be shown.
bool runExportDialog(AppletExportState& state, AppletExportRecord& record, std::u16string& chosenPath);

} // namespace tourgen
