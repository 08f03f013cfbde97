#pragma once

#include <functional>
#include <string>

class QWidget;

// The Save button of the HDR and post-processing panels: asks for the name and categories among
// `offered`, cleans the name ("\" and "/" become "_"), asks before overwriting the preset of that
// name in `folder`, then calls `write` with the name and the chosen categories; a failed write is
// reported in an error box. Returns whether the preset was written. GUI thread.
bool savePresetWithQuestions(QWidget* parent, const std::string& folder, int offered,
                             const std::function<bool(const std::u16string& name, int categories)>& write);
