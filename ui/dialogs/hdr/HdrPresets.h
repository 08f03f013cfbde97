#pragma once

#include "engine/image/PostProcessingSettings.h"

#include <string>
#include <string_view>

namespace platform {
class ProfileFile;
}

// The preset files of the HDR panel ("hdrSettings"): the HDR mode always, then the fusion,
// light, clarity, colour and tone-mapping values of the chosen categories (PresetCategory bits
// 2, 4, 16, 8, 1), the last three in the post-processing presets' sections and text forms.
namespace hdrPresets {

// 28 (light, colour, clarity), or 12 for an imported panorama; plus exposure fusion in HDR modes
// 1, 3 and 4, or plus tone mapping in modes 2 and 6.
int offeredCategories(int hdrMode, bool importedPanorama);

// The mode a stored one loads as: 1 and 3 become 1 with brackets and 3 without, 2 stays, anything
// else (a missing key too) is 0.
int loadedHdrMode(int stored, int bracketCount);

bool writeKeys(platform::ProfileFile& file, const norv::PostProcessingSettings& settings, int hdrMode,
               int categories);
// Every key present overwrites its field after its clamp, a missing one keeps the field; the
// fusion weights follow the values read. Returns the HDR mode to set.
int readKeys(const platform::ProfileFile& file, norv::PostProcessingSettings& settings, int bracketCount);

bool savePreset(const std::string& folder, std::u16string_view name, const norv::PostProcessingSettings& settings,
                int hdrMode, int categories);
// A missing file sets HDR off and keeps every value. False only for a name without a file name.
bool loadPreset(const std::string& folder, std::u16string_view name, norv::PostProcessingSettings& settings,
                int& hdrMode, int bracketCount);

} // namespace hdrPresets
