/*
 * Formats text with the user's decimal separator and takes '/'-separated paths apart. Both
 * printf-style functions feed formatLocalized, which passes one conversion at a time to snprintf
 * and collects the pieces in a string; the wide one turns its format into UTF-8 first and the
 * result back into UTF-16. The path helpers are plain string searches, except that sameFileAmong
 * and deleteFile ask the file system. The suffix functions build on fileSuffixOf, while
 * replaceExtension has its own, stricter idea of an extension.
 */
#include "engine/io/PathUtilities.h"

#include "platform/paths.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <string>

namespace norv {

namespace {

// The user's decimal separator from the environment's locale; '.' when it cannot be had.
char userDecimalPoint()
{
    try {
        // The empty name selects the environment's locale and throws when that is not available.
        // This builds a local object and leaves the global locale alone.
        const std::locale user("");
        return std::use_facet<std::numpunct<char>>(user).decimal_point();
    } catch (const std::exception&) {
        return '.';
    }
}

// vsnprintf in the C conventions, with the decimal point of every floating-point conversion
// (and only those) replaced by the user's. The process numeric locale stays "C".
bool formatLocalized(std::string& out, const char* format, va_list args)
{
    // Working piece by piece keeps the separator out of literal text and string arguments: with a
    // decimal comma, "v1.0 %.1f" and 2.5 give "v1.0 2,5".
    const char point = userDecimalPoint();
    out.clear();
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // One conversion: flags, width, precision, length, conversion character.
        const char* start = p++;
        while (*p && std::string_view("-+ #0'").find(*p) != std::string_view::npos) ++p;
        // A star takes an int from the argument list, so it has to be remembered until the
        // arguments are read.
        bool starWidth = false, starPrecision = false;
        if (*p == '*') starWidth = true, ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') starPrecision = true, ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        std::string length;
        while (*p && std::string_view("hlLqjzt").find(*p) != std::string_view::npos) length += *p++;
        const char conversion = *p;
        if (!conversion) return false;
        ++p;
        // Runs from the percent sign to the conversion character, so snprintf sees a format with a
        // single conversion.
        const std::string conversionText(start, p);
        char piece[512];
        int n = -1;
        // The arguments must be read in the order printf defines: width, precision, then the
        // value. Separate statements guarantee that.
        int width = starWidth ? va_arg(args, int) : 0;
        int precision = starPrecision ? va_arg(args, int) : 0;
        const auto emit = [&](auto value) {
            if (starWidth && starPrecision)
                return std::snprintf(piece, sizeof piece, conversionText.c_str(), width, precision, value);
            if (starWidth) return std::snprintf(piece, sizeof piece, conversionText.c_str(), width, value);
            if (starPrecision)
                return std::snprintf(piece, sizeof piece, conversionText.c_str(), precision, value);
            return std::snprintf(piece, sizeof piece, conversionText.c_str(), value);
        };
        switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
            // Types shorter than int arrive promoted to int, so "h" and "hh" fall into the last
            // branch. The modifiers read as long long rely on their types being 64 bits wide.
            if (length == "l")
                n = emit(va_arg(args, long));
            else if (length == "ll" || length == "j" || length == "z" || length == "t" || length == "q")
                n = emit(va_arg(args, long long));
            else
                n = emit(va_arg(args, int));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // A float argument arrives as a double, so plain and "l" conversions are read alike.
            n = length == "L" ? emit(va_arg(args, long double)) : emit(va_arg(args, double));
            // The bound keeps the loop inside piece; a result that failed or was cut short is
            // rejected after the switch.
            if (n >= 0 && n < int(sizeof piece))
                for (int i = 0; i < n; ++i)
                    if (piece[i] == '.') piece[i] = point;
            break;
        case 's':
            if (length == "l") {
                // A wide (UTF-16) argument, taken whole.
                const char16_t* wide = va_arg(args, const char16_t*);
                // Appended directly, so the size limit of piece does not apply here. A null
                // pointer gives empty text.
                out += platform::toUtf8(wide ? std::u16string_view(wide) : std::u16string_view());
                continue;
            }
            n = emit(va_arg(args, const char*));
            break;
        case 'p':
            n = emit(va_arg(args, void*));
            break;
        default:
            // Without knowing the argument's type, the ones after it could not be read either.
            return false;
        }
        // snprintf returns the length it wanted to write, so 511 characters is the longest piece
        // that fits beside the NUL.
        if (n < 0 || n >= int(sizeof piece)) return false;
        out.append(piece, std::size_t(n));
    }
    return true;
}

} // namespace

int sprintfLocalized(char* buffer, std::size_t capacity, const char* format, ...)
{
    if (!buffer || capacity == 0 || !format) return -1;
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = formatLocalized(text, format, args);
    va_end(args);
    // Five characters need a capacity of 6. On failure the buffer holds an empty string rather
    // than a truncated number.
    if (!ok || text.size() + 1 > capacity) {
        buffer[0] = '\0';
        return -1;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return int(text.size());
}

int swprintfLocalized(char16_t* buffer, std::size_t capacity, const char16_t* format, ...)
{
    if (!buffer || capacity == 0 || !format) return -1;
    const std::string narrowFormat = platform::toUtf8(format);
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = formatLocalized(text, narrowFormat.c_str(), args);
    va_end(args);
    const std::u16string wideText = platform::fromUtf8(text);
    // Size and capacity count UTF-16 units here, so a character outside the basic plane takes two.
    if (!ok || wideText.size() + 1 > capacity) {
        buffer[0] = u'\0';
        return -1;
    }
    wideText.copy(buffer, wideText.size());
    buffer[wideText.size()] = u'\0';
    return int(wideText.size());
}

std::u16string sameFileAmong(const std::u16string& path, const std::vector<std::u16string>& files)
{
    if (path.empty()) return {};
    const std::filesystem::path output = platform::toPath(path);
    for (const std::u16string& file : files) {
        std::error_code ec;
        // With an error code, equivalent returns false instead of throwing, so an output that does
        // not exist yet matches nothing.
        if (!file.empty() && std::filesystem::equivalent(output, platform::toPath(file), ec)) return file;
    }
    return {};
}

bool deleteFile(const std::u16string& path)
{
    std::error_code ec;
    // remove returns false without an error when there was nothing to delete, so a missing file
    // gives false.
    return std::filesystem::remove(platform::toPath(path), ec) && !ec;
}

std::u16string fileNameOfPath(const std::u16string& path)
{
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || slash == 0) return path;
    return path.substr(slash + 1);
}

std::u16string replaceExtension(const std::u16string& path, const std::u16string& extension)
{
    const std::size_t slash = path.rfind(u'/');
    const std::size_t dot = path.rfind(u'.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    const bool inName = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
    // At most five characters may follow the dot. "x.abcde" has its dot at 1 and size 7, and 1 + 6
    // >= 7, so it is cut; "x.abcdef" has size 8 and just gets the new extension appended.
    if (inName && dot + 6 >= path.size()) return path.substr(0, dot) + extension;
    return path + extension;
}

std::u16string fileSuffixOf(const std::u16string& path)
{
    // The folder part is cut off first so that a dot in it cannot pass for the suffix.
    const std::u16string name =
        path.substr(path.rfind(u'/') == std::u16string::npos ? 0 : path.rfind(u'/') + 1);
    const std::size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

std::string lowerCaseSuffixLatin1(const std::u16string& path)
{
    std::string out;
    for (char16_t c : fileSuffixOf(path)) {
        // Works on UTF-16 units, so a surrogate pair yields two question marks.
        if (c > 0xFF) {
            out += '?';
            continue;
        }
        // Latin-1 upper case: A-Z and U+00C0..U+00DE except the multiplication sign.
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = char16_t(c + 0x20);
        out += char(static_cast<unsigned char>(c));
    }
    return out;
}

std::u16string replaceFileSuffix(const std::u16string& path, const std::u16string& newSuffix)
{
    const std::u16string suffix = fileSuffixOf(path);
    // An empty suffix means either no dot or a trailing one. "a" is just appended to, while "a."
    // goes on to lose its dot. For "photo.jpeg", 10 - 4 - 1 leaves the five characters of "photo".
    if (suffix.empty() && (path.empty() || path.back() != u'.')) return path + newSuffix;
    return path.substr(0, path.size() - suffix.size() - 1) + newSuffix;
}

std::u16string directoryOfPath(const std::u16string& path)
{
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return {};
    // For "/a.tif" this gives "/", but fileNameOfPath returns the whole path, so the two do not
    // join back into the original there.
    return path.substr(0, slash + 1);
}

std::string wideToUtf8(std::u16string_view text)
{
    return platform::toUtf8(text);
}

std::u16string utf8ToWide(std::string_view text)
{
    return platform::fromUtf8(text);
}

} // namespace norv
