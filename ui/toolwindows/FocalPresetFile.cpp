/*
 * Carries focal preset values between a FocalPresetValues and the "Settings" section of a profile
 * file, with numbers as C-locale text. Writing loads the target first, sets its keys in that
 * loaded copy and saves it last. Reading takes one key after another, puts a default in place of a
 * missing one and brings most values into their range. The single-row lens type passes through a
 * pair of opposite mappings, so both must change together.
 */
#include "ui/toolwindows/FocalPresetFile.h"

#include "platform/cformat.h"
#include "platform/profile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr char16_t section[] = u"Settings";

// Rounds to four decimals with a point as separator, so 36 becomes "36.0000"; readNumber passes
// its default through here as well.
std::u16string fixed4(double v)
{
    return QString::fromStdString(platform::formatC("%.4f", v)).toStdU16String();
}

// The leading number of a text as the C library reads it in the "C" locale; 0 without one.
double leadingNumber(const std::string& text)
{
    // std::from_chars takes neither leading blanks nor a plus sign, so both are stepped over
    // first.
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+')
        ++p;
    double v = 0.0;
    const auto [end, error] = std::from_chars(p, text.c_str() + text.size(), v);
    // Text after the number is ignored: "36.5mm" gives 36.5 and "36,5" gives 36. A number too
    // large for a double reports an error and gives 0.
    return error == std::errc() && end != p ? v : 0.0;
}

std::u16string integer(int v) { return QString::number(v).toStdU16String(); }

// A number as text read in the C locale: empty gives the default, anything else its leading
// number (0 when there is none).
double readNumber(const platform::ProfileFile& file, std::u16string_view key, double fallback)
{
    const std::u16string text = file.readString(section, key, fixed4(fallback));
    if (text.empty())
        return fallback;
    const double v = leadingNumber(QString::fromStdU16String(text).toStdString());
    // std::from_chars also accepts "inf" and "nan"; they become 0 here, as a NaN would slip
    // through the later clamps.
    return std::isfinite(v) ? v : 0.0;
}

bool readFlag(const platform::ProfileFile& file, std::u16string_view key)
{
    return focalPresetFlag(QString::fromStdU16String(file.readString(section, key, u"0")).left(1024));
}

} // namespace

bool focalPresetFlag(const QString& text)
{
    // The comparison is case-sensitive and looks at the beginning only: "true" is false, "10" is
    // true.
    return text.startsWith(QLatin1String("TRUE")) || text.startsWith(QLatin1Char('1'));
}

// Modes 2, 3, 4 are stored as 3, 4, 5, which frees 2 for 128; 0 and 1 stay. Decoding reverses
// this, so a stored 3 gives 2 again.
int encodeSingleRowBarrelMode(int mode) { return mode == 128 ? 2 : mode >= 2 ? mode + 1 : mode; }
int decodeSingleRowBarrelMode(int stored) { return stored == 2 ? 128 : stored >= 3 ? stored - 1 : stored; }

bool writeFocalPresetFile(const QString& path, const FocalPresetValues& v)
{
    platform::ProfileFile file;
    const std::string target = path.toStdString();
    const platform::ReadResult read = file.load(target);
    // A missing file is fine, as saving creates it. After any other failure nothing is saved,
    // which would replace content that could not be read.
    if (read != platform::ReadResult::Ok && read != platform::ReadResult::Missing)
        return false;
    const std::pair<const char16_t*, std::u16string> keys[] = {
        {u"UseExif", integer(v.useExif ? 1 : 0)},
        {u"Search", integer(v.search)},
        {u"FocalLength", fixed4(v.focalLength)},
        {u"Range", integer(v.range)},
        {u"Type", integer(v.type)},
        {u"FilmWidth", fixed4(v.filmWidth)},
        {u"FilmHeight", fixed4(v.filmHeight)},
        {u"UseConverter", integer(v.useConverter ? 1 : 0)},
        {u"ConverterFactor", fixed4(v.converterFactor)},
        {u"Spherical", integer(v.spherical ? 1 : 0)},
        {u"BarrelDistortion", fixed4(v.barrelDistortion)},
        {u"SRBarrelMode", integer(encodeSingleRowBarrelMode(v.srBarrelMode))},
        {u"MRBarrelMode", integer(v.mrBarrelMode)},
        {u"SRFalloffMode", integer(v.srFalloffMode)},
        {u"MRFalloffMode", integer(v.mrFalloffMode)},
    };
    for (const auto& [key, value] : keys)
        if (!file.writeString(section, key, value))
            return false;
    return file.save(target);
}

FocalPresetValues readFocalPresetFile(const QString& path)
{
    platform::ProfileFile file;
    file.load(path.toStdString());
    FocalPresetValues v;
    v.useExif = readFlag(file, u"UseExif");
    v.search = file.readInt(section, u"Search", 0);
    if (v.search < 0 || v.search > 2)
        v.search = 0;
    const double focal = readNumber(file, u"FocalLength", 40.0);
    // Text without a number reads as 0 and so ends at 1, not at the 40 of a missing key.
    v.focalLength = !(focal >= 1.0) ? 1.0 : std::min(focal, 4000.0);
    v.range = std::clamp(file.readInt(section, u"Range", 30), 0, 100);
    v.type = file.readInt(section, u"Type", 0);
    if (v.type < 0 || v.type > 5)
        v.type = 0;
    v.filmWidth = std::clamp(readNumber(file, u"FilmWidth", 36.0), 1.0, 100.0);
    v.filmHeight = std::clamp(readNumber(file, u"FilmHeight", 24.0), 1.0, 100.0);
    v.useConverter = readFlag(file, u"UseConverter");
    // Cut to a whole number before the check, and set back to 1000 when out of range instead of
    // clamped: 1400.7 gives 1400, 4.9 gives 1000.
    const double factor = std::trunc(readNumber(file, u"ConverterFactor", 1000.0));
    v.converterFactor = factor < 5.0 || factor > 10000.0 ? 1000 : int(factor);
    v.spherical = readFlag(file, u"Spherical");
    // Clamped while still a double, since converting an oversized double to int is undefined;
    // -12.7 becomes -12.
    v.barrelDistortion = int(std::clamp(std::trunc(readNumber(file, u"BarrelDistortion", 0.0)), -100.0, 100.0));
    v.srBarrelMode = decodeSingleRowBarrelMode(file.readInt(section, u"SRBarrelMode", 1));
    v.mrBarrelMode = file.readInt(section, u"MRBarrelMode", 1);
    v.srFalloffMode = file.readInt(section, u"SRFalloffMode", 1);
    if (v.srFalloffMode == 2)
        v.srFalloffMode = 1;
    v.mrFalloffMode = file.readInt(section, u"MRFalloffMode", 1);
    return v;
}
