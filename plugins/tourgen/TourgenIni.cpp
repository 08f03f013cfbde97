/*
 * Reads and writes single settings through the platform's profile layer, turning the UTF-16 path
 * into UTF-8 for it. Nothing is kept between calls: each one opens the file anew, so it sees what
 * was saved before.
 */
#include "plugins/tourgen/TourgenIni.h"

#include "platform/paths.h"
#include "platform/profile.h"

#include <QString>

namespace tourgen {

std::u16string readIniString(std::u16string_view section, std::u16string_view key,
                             std::u16string_view fallback, std::u16string_view file)
{
    std::u16string value = platform::readProfileString(platform::toUtf8(file), section, key, fallback);
    if (value.size() > 65535) value.resize(65535);
    return value;
}

double readAppletIniDouble(std::u16string_view key, double fallback, std::u16string_view file)
{
    platform::ProfileFile ini;
    ini.load(platform::toUtf8(file));
    const std::optional<std::u16string> text = ini.value(u"Applet", key);
    if (!text || text->empty()) return fallback;
    // QString::toDouble reads the "C" locale whatever the user's, and gives 0 for a non-number.
    return QString::fromStdU16String(*text).trimmed().toDouble();
}

bool writeIniString(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                    std::u16string_view file)
{
    const std::string path = platform::toUtf8(file);
    platform::ProfileFile ini;
    const platform::ReadResult read = ini.load(path);
    // A missing file carries on as an empty one, which save() then creates. Any other read failure
    // stops here, before a save could replace content that was never loaded.
    if (read != platform::ReadResult::Ok && read != platform::ReadResult::Missing) return false;
    if (ini.encoding() != platform::ProfileEncoding::Utf16Le)
        ini.setEncoding(platform::ProfileEncoding::Utf16Le);
    // If the key cannot be set, save() is not reached and the file stays as it was.
    return ini.writeString(section, key, value) && ini.save(path);
}

} // namespace tourgen
