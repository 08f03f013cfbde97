#pragma once

// tourgen's settings files: the export presets and the map key in the program's settings file.
// Through the platform's profile layer; files tourgen writes are UTF-16LE with a byte-order mark,
// so any character of a value survives. GUI thread only.

#include <string>
#include <string_view>

namespace tourgen {

// The value of key in section of `file`, or `fallback` when the file, section or key is missing.
// At most 65535 characters are returned.
std::u16string readIniString(std::u16string_view section, std::u16string_view key,
                             std::u16string_view fallback, std::u16string_view file);

// A number from section "Applet": `fallback` when the key is missing or empty, 0 for a text that is
// not a number ("C" locale, leading and trailing blanks allowed).
double readAppletIniDouble(std::u16string_view key, double fallback, std::u16string_view file);

// Sets key in section, creating the file when it is missing. A file in another encoding is
// converted to UTF-16LE first, keeping every line. The file is replaced atomically; false when it
// exists but cannot be read, or cannot be written.
bool writeIniString(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                    std::u16string_view file);

} // namespace tourgen
