/*
 * Translates the HDR mode and the processing values to and from a preset file. Saving runs from
 * savePreset through ppPresets::editPresetFile, which calls writeKeys on the file in memory before
 * storing it; loading runs from loadPreset through ppPresets::readPresetFile to readKeys. The
 * fusion keys come from a table here, while the other values are left to the number table in
 * ppPresets, so both kinds of preset share their sections.
 */
#include "ui/dialogs/hdr/HdrPresets.h"

#include "engine/host/SettingsFile.h"
#include "platform/cformat.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "ui/dialogs/hdr/PostProcessingPresets.h"

#include <algorithm>
#include <cmath>

namespace hdrPresets {
namespace {

// One value of the "Fusion" section: its key, the settings member it fills and the range applied
// on reading. Writing stores the member unclamped.
struct FusionKey
{
    const char16_t* key;
    float norv::PostProcessingSettings::*field;
    double low, high;
};

using S = norv::PostProcessingSettings;

const FusionKey fusionKeys[] = {
    {u"Sigma", &S::sigma, 0.01, 1},
    {u"Shadows", &S::fusionShadows, 0, 1},
    {u"Lights", &S::fusionLights, 0, 1},
    {u"Brightness", &S::fusionBrightness, 0, 1},
};

} // namespace

int offeredCategories(int hdrMode, bool importedPanorama)
{
    // 28 is 4 + 8 + 16 and 12 is 4 + 8, so an import loses clarity. An imported panorama in mode 2
    // gives 12 | 1 = 13.
    int mask = importedPanorama ? 12 : 28;
    if (hdrMode == 1 || hdrMode == 3 || hdrMode == 4)
        mask |= 2;
    else if (hdrMode == 2 || hdrMode == 6)
        mask |= 1;
    return mask;
}

int loadedHdrMode(int stored, int bracketCount)
{
    // Stored 1 without brackets loads as 3, and stored 3 with brackets as 1. A stored 6 falls
    // through to 0.
    if (stored == 1 || stored == 3)
        return bracketCount > 0 ? 1 : 3;
    return stored == 2 ? 2 : 0;
}

bool writeKeys(platform::ProfileFile& file, const norv::PostProcessingSettings& settings, int hdrMode,
               int categories)
{
    if (!file.writeString(u"Settings", u"HdrMode", platform::fromUtf8(platform::formatC("%d", hdrMode))))
        return false;
    if (categories & 2) {
        for (const FusionKey& k : fusionKeys)
            if (!file.writeString(u"Fusion", k.key,
                                  platform::fromUtf8(platform::formatC("%.4f", double(settings.*k.field)))))
                return false;
    }
    // Bits 32 and 64 have no branch here, so curves and balance are not written to an HDR preset.
    for (int category : {4, 16, 8, 1})
        if ((categories & category) && !ppPresets::writeCategory(file, settings, category))
            return false;
    return true;
}

int readKeys(const platform::ProfileFile& file, norv::PostProcessingSettings& settings, int bracketCount)
{
    const int mode = loadedHdrMode(file.readInt(u"Settings", u"HdrMode", 0), bracketCount);
    for (const FusionKey& k : fusionKeys) {
        const double v = norv::iniReadDouble(file, u"Fusion", k.key, double(settings.*k.field));
        // std::clamp would return a NaN unchanged because its comparisons are false, hence the
        // separate test. A value kept for a missing key is clamped too.
        settings.*k.field = float(std::isnan(v) ? k.low : std::clamp(v, k.low, k.high));
    }
    // Comes after the loop so that it works from all four new values.
    settings.updateFusionWeights();
    ppPresets::readSection(file, settings, u"PP");
    // Read whatever the mode is, so tone-mapping values in the file are taken over even when the
    // mode loads as 0.
    ppPresets::readSection(file, settings, u"Tonemap");
    return mode;
}

bool savePreset(const std::string& folder, std::u16string_view name, const norv::PostProcessingSettings& settings,
                int hdrMode, int categories)
{
    return ppPresets::editPresetFile(folder, name, [&](platform::ProfileFile& file) {
        return writeKeys(file, settings, hdrMode, categories);
    });
}

bool loadPreset(const std::string& folder, std::u16string_view name, norv::PostProcessingSettings& settings,
                int& hdrMode, int bracketCount)
{
    platform::ProfileFile file;
    if (!ppPresets::readPresetFile(folder, name, file))
        return false;
    // Reached only with a usable name; on the early return both hdrMode and settings stay as the
    // caller had them.
    hdrMode = readKeys(file, settings, bracketCount);
    return true;
}

} // namespace hdrPresets
