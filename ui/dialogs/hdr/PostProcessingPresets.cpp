/*
 * Converts post-processing settings to and from ini text and manages the preset files that hold
 * it. Two tables drive the work: one row per number with its section, key, member, range and
 * category, and one row per tone curve. savePreset passes writeKeys as a callback to
 * editPresetFile, which loads an existing file, lets the callback change it in memory and saves
 * last; loadPreset uses readPresetFile and then readKeys. Writing selects rows by category bit,
 * whereas reading selects them by section and ignores categories. presetFileName turns the typed
 * name into a file name for both directions.
 */
#include "ui/dialogs/hdr/PostProcessingPresets.h"

#include "engine/host/SettingsFile.h"
#include "platform/cformat.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <locale.h>

namespace ppPresets {
namespace {

// One number of a preset. The category bit selects it for writing, the section for reading, and
// low and high limit what is read, not what is written.
struct NumberKey
{
    const char16_t* section;
    const char16_t* key;
    float norv::PostProcessingSettings::*field;
    double low, high;
    int category;
};

using S = norv::PostProcessingSettings;

// In the order keys are written; reading follows the same table.
const NumberKey numberKeys[] = {
    {u"PP", u"Contrast", &S::contrast, -1, 1, 4},
    {u"PP", u"Midtones", &S::midtones, -100, 100, 4},
    {u"PP", u"Shadows", &S::shadows, -100, 100, 4},
    {u"PP", u"Lights", &S::lights, -100, 100, 4},
    {u"PP", u"Clarity", &S::clarity, -0.5, 0.5, 16},
    {u"PP", u"Saturation", &S::saturation, 0, 2, 8},
    {u"PP", u"Vibrance", &S::vibrance, 0, 2, 8},
    {u"PP", u"Temperature", &S::temperature, -100, 100, 8},
    {u"PP", u"Tint", &S::tint, -100, 100, 8},
    {u"Balance", u"LightsR", &S::lightsR, -100, 100, 64},
    {u"Balance", u"LightsG", &S::lightsG, -100, 100, 64},
    {u"Balance", u"LightsB", &S::lightsB, -100, 100, 64},
    {u"Balance", u"MidtonesR", &S::midtonesR, -100, 100, 64},
    {u"Balance", u"MidtonesG", &S::midtonesG, -100, 100, 64},
    {u"Balance", u"MidtonesB", &S::midtonesB, -100, 100, 64},
    {u"Balance", u"ShadowsR", &S::shadowsR, -100, 100, 64},
    {u"Balance", u"ShadowsG", &S::shadowsG, -100, 100, 64},
    {u"Balance", u"ShadowsB", &S::shadowsB, -100, 100, 64},
    // The black and white points load over the whole range the HDR panel stores, so a preset
    // reads back what was saved.
    {u"Tonemap", u"Exposure", &S::exposure, -5, 5, 1},
    {u"Tonemap", u"Compression", &S::compression, -1, 1, 1},
    {u"Tonemap", u"Blackpoint", &S::blackpoint, -1, 1, 1},
    {u"Tonemap", u"Whitepoint", &S::whitepoint, -100, 100, 1},
};

// A tone curve has any number of points, so it is stored as one text per channel instead of a row
// in numberKeys.
struct CurveKey
{
    const char16_t* key;
    norv::ToneCurve norv::PostProcessingSettings::*field;
};

const CurveKey curveKeys[] = {
    {u"Red", &S::curveRed}, {u"Green", &S::curveGreen}, {u"Blue", &S::curveBlue}, {u"RGB", &S::curveRgb}};

constexpr int curveCategory = 32;

double cNumber(const std::string& text)
{
    // Created once and kept for the life of the program. It makes "." the decimal separator even
    // where the user's locale expects a comma, which here separates x from y.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    // Takes the leading number and ignores the rest: "0.5abc" gives 0.5, text without a number
    // gives 0.
    return strtod_l(text.c_str(), nullptr, c);
}

double clampValue(double v, double low, double high)
{
    // Needed before std::clamp, which would pass a NaN through since it compares false with both
    // bounds. Infinities need no such case: they end at a bound.
    if (std::isnan(v))
        return low; // NaN
    return std::clamp(v, low, high);
}

} // namespace

// The points (0, 0) and (1, 1) become "0.000,0.000|1.000,1.000". Three decimals are kept, so
// reading the text back rounds each coordinate.
std::string formatCurvePoints(const norv::ToneCurve& points)
{
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i)
            text += '|';
        text += platform::formatC("%.3f,%.3f", double(points[i].x), double(points[i].y));
    }
    return text;
}

std::vector<std::string> splitString(std::string_view text, char delimiter)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // "a||b|" gives "a", "" and "b": after the last delimiter start equals the size and the loop
    // ends without an empty piece.
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void parseCurvePoints(std::string_view text, norv::ToneCurve& points)
{
    points.clear();
    for (const std::string& piece : splitString(text, '|')) {
        const std::vector<std::string> parts = splitString(piece, ',');
        // "0.1,,0.2" has three parts and is skipped, while "0.1,0.2," still has two because a
        // final comma adds no part.
        if (parts.size() != 2)
            continue;
        const float x = float(cNumber(parts[0]));
        const float y = float(cNumber(parts[1]));
        // Catches text that parses as NaN. Text without any number has already become 0, so
        // "x,0.5" yields the point (0, 0.5).
        if (std::isnan(x) || std::isnan(y))
            continue;
        // Out-of-range coordinates are kept at the border: "1.5,-2" becomes (1, 0). The order of
        // the points is left as found, without sorting by x.
        points.push_back({std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f)});
    }
}

std::optional<std::string> presetFileName(std::u16string_view name)
{
    // The empty test must come first, since front() needs at least one character.
    if (name.empty() || name.front() == u'.' || name.find(u'\0') != std::u16string_view::npos)
        return std::nullopt;
    std::u16string clean(name);
    // Without separators the name stays a single path component: "a/b" becomes "a_b.ini" in the
    // preset folder and not a file in a subfolder. Names that differ only in these characters
    // therefore share one file.
    std::replace(clean.begin(), clean.end(), u'\\', u'_');
    std::replace(clean.begin(), clean.end(), u'/', u'_');
    std::string file = platform::toUtf8(clean) + ".ini";
    // Counts UTF-8 bytes including ".ini", which leaves 251 bytes for the name; a letter such as
    // "ä" takes two of them.
    if (file.size() > 255)
        return std::nullopt;
    return file;
}

bool isToneMappingActive(int hdrMode, bool importedPanorama, bool firstImageFloat)
{
    if (hdrMode == 2 || hdrMode == 6)
        return true;
    if (hdrMode == 0)
        return false;
    return importedPanorama && firstImageFloat;
}

// Stops at the first key that fails, with earlier keys already set in the file object. That does
// no harm on disk, as editPresetFile skips the save. A category without rows writes nothing and
// returns true.
bool writeCategory(platform::ProfileFile& file, const norv::PostProcessingSettings& settings, int category)
{
    for (const NumberKey& k : numberKeys)
        if (k.category == category &&
            !file.writeString(k.section, k.key, platform::fromUtf8(platform::formatC("%.4f", double(settings.*k.field)))))
            return false;
    return true;
}

void readSection(const platform::ProfileFile& file, norv::PostProcessingSettings& settings,
                 std::u16string_view section)
{
    for (const NumberKey& k : numberKeys) {
        if (section != k.section)
            continue;
        // The current value is the fallback, so a missing key keeps it, but the clamp below
        // applies to it as well.
        const double v = norv::iniReadDouble(file, k.section, k.key, double(settings.*k.field));
        settings.*k.field = float(clampValue(v, k.low, k.high));
    }
}

// Bit 2, exposure fusion, has no branch here; the HDR presets write it themselves.
bool writeKeys(platform::ProfileFile& file, const norv::PostProcessingSettings& settings, int categories,
               bool toneMapping)
{
    for (int category : {4, 16, 8}) {
        if ((categories & category) && !writeCategory(file, settings, category))
            return false;
    }
    if (categories & curveCategory) {
        for (const CurveKey& k : curveKeys)
            if (!file.writeString(u"ToneCurve", k.key, platform::fromUtf8(formatCurvePoints(settings.*k.field))))
                return false;
    }
    if ((categories & 64) && !writeCategory(file, settings, 64))
        return false;
    // Both conditions are needed: a chosen tone-mapping category is skipped without an error while
    // tone mapping is off.
    if ((categories & 1) && toneMapping && !writeCategory(file, settings, 1))
        return false;
    return true;
}

void readKeys(const platform::ProfileFile& file, norv::PostProcessingSettings& settings, bool toneMapping)
{
    readSection(file, settings, u"PP");
    readSection(file, settings, u"Balance");
    if (toneMapping)
        readSection(file, settings, u"Tonemap");
    for (const CurveKey& k : curveKeys) {
        // The current curve takes the same way through text as a stored one, so a missing key
        // leaves it with coordinates rounded to three decimals and limited to 0..1.
        const std::u16string fallback = platform::fromUtf8(formatCurvePoints(settings.*k.field));
        std::u16string text = file.readString(u"ToneCurve", k.key, fallback);
        // A point takes 11 characters plus the "|", so 85 points need 85 * 12 - 1 = 1019 and fit.
        // With 86 points three characters of the last one remain, a single part that
        // parseCurvePoints drops.
        if (text.size() > 1023)
            text.resize(1023);
        norv::ToneCurve points;
        parseCurvePoints(platform::toUtf8(text), points);
        // The curve editor and the lookup tables need two points at least.
        if (points.size() >= 2)
            settings.*k.field = std::move(points);
    }
}

// Order matters: name and folder are checked first, then the folder is made, an existing file
// loaded, the callback run and the file saved last. Each failure returns before the save.
bool editPresetFile(const std::string& folder, std::u16string_view name,
                    const std::function<bool(platform::ProfileFile&)>& write)
{
    const std::optional<std::string> fileName = presetFileName(name);
    if (!fileName || folder.empty())
        return false;
    namespace fs = std::filesystem;
    std::error_code error;
    // Follows symbolic links, so a link to a folder is accepted as the preset folder. The
    // error_code overloads report failure through the result instead of throwing.
    if (!fs::is_directory(folder, error)) {
        // Something else under the folder's name is the user's (or another program's) and is
        // never deleted to make room: the preset is not saved.
        if (fs::exists(fs::symlink_status(folder, error)))
            return false;
        fs::create_directories(folder, error);
        // Asks for the state again instead of judging create_directories by its return value,
        // which is false also when nothing had to be created.
        if (!fs::is_directory(folder, error))
            return false;
    }
    const std::string path = (fs::path(folder) / *fileName).string();
    platform::ProfileFile file;
    // A file that does not exist skips the load, and the preset starts from an empty ProfileFile.
    if (fs::exists(path, error) && file.load(path) != platform::ReadResult::Ok)
        return false; // never replace a preset that could not be read
    // The short circuit keeps a half-edited file in memory: save runs only after write returned
    // true.
    return write(file) && file.save(path);
}

bool readPresetFile(const std::string& folder, std::u16string_view name, platform::ProfileFile& file)
{
    const std::optional<std::string> fileName = presetFileName(name);
    if (!fileName || folder.empty())
        return false;
    // The load result is not passed on, so true means that the name was usable, not that a file
    // was found. The readers then use their fallbacks key by key.
    file.load((std::filesystem::path(folder) / *fileName).string());
    return true;
}

bool savePreset(const std::string& folder, std::u16string_view name, const norv::PostProcessingSettings& settings,
                int categories, bool toneMapping)
{
    // Capturing by reference is fine because editPresetFile calls the function before it returns
    // and does not keep it.
    return editPresetFile(folder, name, [&](platform::ProfileFile& file) {
        return writeKeys(file, settings, categories, toneMapping);
    });
}

bool loadPreset(const std::string& folder, std::u16string_view name, norv::PostProcessingSettings& settings,
                bool toneMapping)
{
    platform::ProfileFile file;
    if (!readPresetFile(folder, name, file))
        return false;
    readKeys(file, settings, toneMapping);
    return true;
}

} // namespace ppPresets
