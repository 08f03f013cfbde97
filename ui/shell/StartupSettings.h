#pragma once

#include "engine/host/SettingsFile.h"

// What the window program's start-up hands the settings loader: the working-area colour goes to
// the views as it is read, swap files follow the chosen temporary folder, and an unusable
// temporary folder ends the program once its event loop runs (never in a run that has none,
// `quitting`). With `ownTempFolder` (a batch run's --temp, put into TMPDIR) the temporary folder
// is made there, whatever the settings choose. GUI thread.
norv::SettingsHooks startupSettingsHooks(bool quitting, bool ownTempFolder = false);
