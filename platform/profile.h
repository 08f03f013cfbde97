#pragma once

#include "platform/files.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a profile file's bytes are text. Files are written back in the encoding they were read in.
enum class ProfileEncoding
{
    Utf16Le, // byte-order mark FF FE
    Utf16Be, // byte-order mark FE FF
    Utf8Bom, // byte-order mark EF BB BF
    Utf8,    // no mark, valid UTF-8
    Latin1   // no mark and not valid UTF-8: one byte per character, so any bytes survive unchanged
};

// A settings file in the private-profile (INI) layout: "[Section]" lines, then "key=value" lines.
// Section and key names compare case-insensitively, blanks around names and values are ignored,
// the first matching section and key count, and lines starting with ';' are comments. Every line
// is kept as it was read, so comments, unknown sections and keys, the encoding and the line ends
// survive an edit: a write changes only the line of its key, adds a key at the end of its
// section, or adds a section at the end of the file.
//
// A plain value object; not thread-safe. Never throws except std::bad_alloc.
class ProfileFile
{
public:
    // An empty document: UTF-8 without a byte-order mark, CR LF line ends (a file that
    // writeProfileString creates). Set another encoding before the first save to change that.
    ProfileFile() = default;

    // Reads the text from a file's bytes; any bytes are accepted (a truncated or binary file
    // gives whatever lines it holds).
    static ProfileFile fromBytes(std::string_view bytes);
    // The document as file bytes, with its byte-order mark. A Latin-1 document that holds a
    // character above U+00FF is written as UTF-8, since Latin-1 cannot carry it.
    std::string toBytes() const;

    // Largest file load() accepts; a settings file is a few kilobytes.
    static constexpr std::size_t maxFileBytes = 16u << 20;

    // Replaces the document by the file's contents. On anything but Ok the document is empty.
    ReadResult load(const std::string& path);
    // Writes the document atomically (platform/files.h); a new file gets mode 0600, as settings
    // files may hold access keys.
    bool save(const std::string& path, std::string* error = nullptr) const;

    ProfileEncoding encoding() const { return encoding_; }
    void setEncoding(ProfileEncoding encoding)
    {
        encoding_ = encoding;
        latin1Mark_ = false;
    }

    // The value of a key, or nothing when the section or key is missing. One pair of matching
    // surrounding quotes (double or single) is removed.
    std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

    // The value, or `fallback` when the key is missing. An empty value is returned as empty.
    std::u16string readString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view fallback) const;

    // The value as an integer: an optional sign and the leading decimal digits (later characters
    // are ignored; no digits give 0; values beyond the int range saturate). A missing key or an
    // empty value gives `fallback`.
    int readInt(std::u16string_view section, std::u16string_view key, int fallback) const;

    // Sets a key, adding the key or the section when missing; value() returns exactly `value`
    // afterwards (a value with blanks at its ends, or that starts and ends with the same quote,
    // is stored inside double quotes). Returns false, changing nothing,
    // when the names or the value would not read back as written: an empty or blank-edged name,
    // a line break or NUL anywhere, ']' in a section name, '=' in a key name, or a key name that
    // starts with '[' or ';'.
    bool writeString(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Removes the first matching key, or the first matching section with all its lines.
    // Returns whether something was removed.
    bool removeKey(std::u16string_view section, std::u16string_view key);
    bool removeSection(std::u16string_view section);

    // Names in file order, as spelled in the file (first spelling of a repeated name).
    std::vector<std::u16string> sectionNames() const;
    std::vector<std::u16string> keyNames(std::u16string_view section) const;

private:
    struct Line
    {
        std::u16string text;
        std::u16string end; // "\r\n", "\n", or empty for a last line without a line end
    };

    std::size_t findSection(std::u16string_view section) const;
    std::size_t sectionEnd(std::size_t header) const;
    std::size_t findKey(std::size_t header, std::u16string_view key) const;
    std::u16string newLineEnd() const;

    std::vector<Line> lines_;
    ProfileEncoding encoding_ = ProfileEncoding::Utf8;
    bool latin1Mark_ = false; // a Latin-1 document whose file began with the UTF-8 mark
};

// One-call forms, each reading the file anew as the classic profile functions do. A missing or
// unreadable file reads as empty.
std::u16string readProfileString(const std::string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view fallback);
int readProfileInt(const std::string& path, std::u16string_view section, std::u16string_view key,
                   int fallback);
// Loads, sets one key and saves atomically; a missing file is created (UTF-8, mode 0600). Fails
// without touching the file when it exists but cannot be read, or the key cannot be written.
bool writeProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, std::string* error = nullptr);

// Case-insensitive equality as the profile functions compare names (ASCII, Latin-1, Greek and
// Cyrillic letters).
bool profileNamesEqual(std::u16string_view a, std::u16string_view b);

} // namespace platform
