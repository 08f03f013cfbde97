#pragma once

#include <QString>

#include <functional>

class QWidget;

// A panel that keeps named presets of its settings in a preset folder of its own under the
// per-user data folder. The tool window's Load and Save buttons act only on such panels.
class ToolPresetPanel
{
public:
    virtual ~ToolPresetPanel() = default;
    // The folder name under the per-user data folder ("focalSettings", ...).
    virtual QString presetFolder() const = 0;
    // Applies the preset of that name to the document and the controls.
    virtual bool loadPreset(const QString& name) = 0;
    // Asks a name and writes the preset (presetSaveSteps).
    virtual void savePreset() = 0;
};

// The preset name as a file name: every '\' and '/' becomes '_' (so no name reaches outside its
// folder), then ".ini".
QString presetFileName(const QString& name);
// The preset folder's path with a trailing '/'; empty while the per-user data folder is unknown.
QString presetFolderPath(const QString& folder);
// The preset file of a name in a folder; empty while the per-user data folder is unknown.
QString presetFilePath(const QString& folder, const QString& name);
// Creates the preset folder with its parents; false when it is not a folder afterwards.
bool makePresetFolder(const QString& folder);

// The common end of every Save: asks before overwriting an existing preset (parent `parent`),
// calls `write` with the name as stored (separators replaced), and reports a failed write.
// Returns whether the preset was written.
bool presetSaveSteps(QWidget* parent, const QString& folder, const QString& name,
                     const std::function<bool(const QString&)>& write);
