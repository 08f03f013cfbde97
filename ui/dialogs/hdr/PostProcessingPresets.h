#pragma once

#include "engine/image/PostProcessingSettings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ProfileFile;
}

// The preset files of the post-processing panel ("ppSettings") and the sections "PP", "ToneCurve",
// "Balance" and "Tonemap" they share with the HDR presets. The category bits are PresetCategory's
// (SavePostProcessingDialog.h). Files are edited in memory and saved once, atomically, so a failed
// save never leaves half a preset; keys of categories not chosen keep what the file held.
namespace ppPresets {

inline constexpr int offeredCategories = 108; // light, colour, curves, balance

// "%.3f,%.3f" per point, joined by "|", whatever the locale; empty for no points.
std::string formatCurvePoints(const norv::ToneCurve& points);
// Pieces of exactly two numbers, each clamped to 0..1, in text order; a piece with another count
// of parts or a value that is not a number is dropped. `points` is replaced.
void parseCurvePoints(std::string_view text, norv::ToneCurve& points);
// Pieces up to each delimiter: none for empty text, no empty piece after a final delimiter, an
// empty piece between two delimiters in a row.
std::vector<std::string> splitString(std::string_view text, char delimiter);

// The file name of a typed preset name: "\" and "/" become "_", then ".ini". Nothing for a name
// the folder could not list or hold: empty, NUL, a leading "." (hidden), or over 255 bytes.
std::optional<std::string> presetFileName(std::u16string_view name);

// Tone mapping is on in HDR modes 2 and 6, off in 0; in other modes only for an imported finished
// panorama whose first image has float pixels.
bool isToneMappingActive(int hdrMode, bool importedPanorama, bool firstImageFloat);

// Writes the keys of the chosen categories (order: light, clarity, colour, curves, balance, tone
// mapping; the tone-mapping keys only with `toneMapping`). False when a key cannot be written.
bool writeKeys(platform::ProfileFile& file, const norv::PostProcessingSettings& settings, int categories,
               bool toneMapping);
// Reads every key, a missing one keeping the current value (through its text form), each clamped
// to its range: text that is not a number reads 0, a non-finite value takes the lower bound. The
// tone-mapping keys only with `toneMapping`. A curve with fewer than two points keeps the curve.
void readKeys(const platform::ProfileFile& file, norv::PostProcessingSettings& settings, bool toneMapping);

// The shared pieces of the HDR presets: the number keys of one category bit (1, 4, 8, 16 or 64),
// and every number key of one section read with its clamp.
bool writeCategory(platform::ProfileFile& file, const norv::PostProcessingSettings& settings, int category);
void readSection(const platform::ProfileFile& file, norv::PostProcessingSettings& settings,
                 std::u16string_view section);
// Loads the preset's file in `folder` when it exists (making the folder as savePreset says),
// lets `write` edit it and saves it atomically. False when any step fails, the file untouched.
bool editPresetFile(const std::string& folder, std::u16string_view name,
                    const std::function<bool(platform::ProfileFile&)>& write);
// The preset's file read into `file` (empty when missing); false for a name without a file name.
bool readPresetFile(const std::string& folder, std::u16string_view name, platform::ProfileFile& file);

// The preset's file in `folder` (created with its parents when missing, a plain file of that
// name removed first): loaded when it exists, the keys set, saved atomically.
bool savePreset(const std::string& folder, std::u16string_view name, const norv::PostProcessingSettings& settings,
                int categories, bool toneMapping);
// Reads the preset into `settings`; a missing or unreadable file changes nothing but the
// rounding of the values to their text precision. False only for a name that has no file name.
bool loadPreset(const std::string& folder, std::u16string_view name, norv::PostProcessingSettings& settings,
                bool toneMapping);

} // namespace ppPresets
