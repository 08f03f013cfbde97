#pragma once

#include "engine/host/SettingsFile.h"

// What the window program's start-up hands the settings loader: the working-area colour goes to
// the views as it is read, swap files follow the chosen temporary folder, and an unusable
// temporary folder ends the program once its event loop runs (never in a run that has none,
// `quitting`). GUI thread.
norv::SettingsHooks startupSettingsHooks(bool quitting);
