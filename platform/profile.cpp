/*
 * Reads, edits and writes text files of sections and key=value lines, leaving the lines an edit
 * does not touch as they were. Loading decodes the bytes, remembers their encoding and splits the
 * text into lines that each keep their own line end; saving joins the lines and encodes them the
 * same way where it can. Lookups scan the lines afresh on each call, so there is no index to keep
 * in step with edits. Inside the class, an index equal to the number of lines means "not found".
 * The free functions at the end load the file anew for each call.
 */
#include "platform/profile.h"

#include "platform/paths.h"

#include <climits>

namespace platform {
namespace {

// Folds by fixed offsets, independent of the locale: ASCII, Latin-1, and the basic Greek and
// Cyrillic capitals; other characters must match exactly. 0xD7 is the multiplication sign and
// 0x3A2 is unassigned, so both are left out of their ranges. The Cyrillic capitals from 0x400 lie
// 0x50 below their small letters: 0x401 becomes 0x451.
char16_t foldCase(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return char16_t(c + 0x20);
    if (c >= 0x400 && c <= 0x40F)
        return char16_t(c + 0x50);
    return c;
}

// No line feed here, because the text has already been split at line feeds. A carriage return that
// is not part of a line end stays in the line's text and is trimmed as a blank.
bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The name of a "[Section]" line, or nothing for any other line.
std::optional<std::u16string_view> sectionHeader(std::u16string_view line)
{
    line = trim(line);
    if (line.empty() || line.front() != u'[')
        return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find(u']');
    // Without a closing bracket, close is npos and substr takes the rest of the line, so "[Main"
    // still names Main. Text behind the first closing bracket is ignored.
    return trim(line.substr(0, close));
}

// Both views point into the line handed to keyLine, so they hold only while that line's text is
// neither changed nor removed.
struct KeyLine
{
    std::u16string_view key;
    std::u16string_view value;
};

std::optional<KeyLine> keyLine(std::u16string_view line)
{
    const std::u16string_view t = trim(line);
    if (t.empty() || t.front() == u';' || t.front() == u'[')
        return std::nullopt;
    // The first equals sign divides the line: "a=b=c" has the key "a" and the value "b=c". A line
    // without one is no key line and is passed over by lookups, yet it is still written back.
    const std::size_t eq = t.find(u'=');
    if (eq == std::u16string_view::npos)
        return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// Applies the same limits as fromUtf8 but refuses where that one substitutes, because decode needs
// a clear answer to choose between UTF-8 and Latin-1.
bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int extra;
        char32_t c;
        char32_t min;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The last byte of the sequence must lie inside the text, so the loop below can index
        // without checking: a two-byte lead at the final position gives i + 1 == size and is
        // refused.
        if (i + std::size_t(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((n & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (n & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

// Tries the most certain evidence first: a UTF-16 mark, then a UTF-8 mark with valid text behind
// it, then valid UTF-8 without a mark. Empty and pure ASCII files therefore count as UTF-8.
// Latin-1 comes last because it accepts any bytes, each becoming the character of the same number.
// toBytes relies on both output values to write the file back in its form.
std::u16string decode(std::string_view bytes, ProfileEncoding& encoding, bool& utf8Mark)
{
    utf8Mark = false;
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    std::u16string text;
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        encoding = little ? ProfileEncoding::Utf16Le : ProfileEncoding::Utf16Be;
        bytes.remove_prefix(2);
        text.reserve(bytes.size() / 2);
        // A trailing odd byte is half a character of a truncated file: it is dropped.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const unsigned lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
            const unsigned hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
            text += char16_t(lo | (hi << 8));
        }
        return text;
    }
    if (starts("\xEF\xBB\xBF") && isValidUtf8(bytes.substr(3))) {
        encoding = ProfileEncoding::Utf8Bom;
        return fromUtf8(bytes.substr(3));
    }
    if (isValidUtf8(bytes)) {
        encoding = ProfileEncoding::Utf8;
        return fromUtf8(bytes);
    }
    encoding = ProfileEncoding::Latin1;
    // A UTF-8 mark before bytes that are not UTF-8 stays a mark, so the first section is found.
    if (starts("\xEF\xBB\xBF")) {
        utf8Mark = true;
        bytes.remove_prefix(3);
    }
    text.reserve(bytes.size());
    for (char b : bytes)
        text += char16_t(static_cast<unsigned char>(b));
    return text;
}

bool hasLineBreakOrNul(std::u16string_view s)
{
    // The explicit length keeps the NUL in the set of characters searched for; built from the bare
    // literal, the view would end before it.
    return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

// A value that reading would change (blanks at its ends are trimmed, one pair of surrounding
// quotes is removed) is stored inside a pair of double quotes, which reading removes again.
std::u16string storedValue(std::u16string_view value)
{
    // Surrounding quotes need a further pair, since reading takes one off: 'abc' is stored as
    // "'abc'" and comes back with its single quotes. A value that is one lone quote character is
    // stored bare, as reading removes only pairs.
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front();
    if (quoted || trim(value).size() != value.size())
        return u"\"" + std::u16string(value) + u"\"";
    return std::u16string(value);
}

// Names are trimmed as lines are parsed, so a name with blanks at its ends would never match the
// line written for it.
bool validName(std::u16string_view name)
{
    return !name.empty() && trim(name).size() == name.size() && !hasLineBreakOrNul(name);
}

} // namespace

// Comparing sizes first is sound because foldCase turns one unit into exactly one unit.
bool profileNamesEqual(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

// Joining each line's text and end gives back the decoded text exactly. A last line without a line
// feed gets an empty end, and a file that ends with a line feed gets no extra empty line.
ProfileFile ProfileFile::fromBytes(std::string_view bytes)
{
    ProfileFile file;
    const std::u16string text = decode(bytes, file.encoding_, file.latin1Mark_);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find(u'\n', start);
        if (nl == std::u16string::npos) {
            file.lines_.push_back({text.substr(start), {}});
            break;
        }
        std::size_t stop = nl;
        if (stop > start && text[stop - 1] == u'\r')
            --stop;
        // For "a\r\n", nl is 2 and stop is 1: the text is "a" and the end takes nl + 1 - stop = 2
        // characters, "\r\n".
        file.lines_.push_back({text.substr(start, stop - start), text.substr(stop, nl + 1 - stop)});
        start = nl + 1;
    }
    return file;
}

std::string ProfileFile::toBytes() const
{
    std::u16string text;
    for (const Line& line : lines_) {
        text += line.text;
        text += line.end;
    }
    std::string bytes;
    switch (encoding_) {
    case ProfileEncoding::Utf16Le:
    case ProfileEncoding::Utf16Be: {
        const bool little = encoding_ == ProfileEncoding::Utf16Le;
        bytes.reserve(2 + text.size() * 2);
        bytes += little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
            const char lo = char(c & 0xFF), hi = char(c >> 8);
            bytes += little ? lo : hi;
            bytes += little ? hi : lo;
        }
        return bytes;
    }
    // Latin-1 holds only characters up to 0xFF. Once an edit brings in a higher one, the whole
    // text is written as UTF-8 instead, and the next load recognises it as such. A mark found on
    // loading goes in front either way.
    case ProfileEncoding::Latin1: {
        bool fits = true;
        for (char16_t c : text)
            fits = fits && c <= 0xFF;
        if (latin1Mark_)
            bytes = "\xEF\xBB\xBF";
        if (fits) {
            bytes.reserve(bytes.size() + text.size());
            for (char16_t c : text)
                bytes += char(c);
            return bytes;
        }
        return bytes + toUtf8(text);
    }
    case ProfileEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + toUtf8(text);
    case ProfileEncoding::Utf8:
        break;
    }
    return toUtf8(text);
}

// The former contents are replaced whatever the outcome: after a failed read the profile is empty,
// so a caller that means to save must look at the result first.
ReadResult ProfileFile::load(const std::string& path)
{
    std::string bytes;
    const ReadResult result = readWholeFile(path, maxFileBytes, bytes);
    *this = result == ReadResult::Ok ? fromBytes(bytes) : ProfileFile();
    return result;
}

bool ProfileFile::save(const std::string& path, std::string* error) const
{
    return writeFileAtomically(path, toBytes(), 0600, error);
}

// The first matching header wins; a later section of the same name is not reached by lookups or
// edits. The name is compared as given, so callers trim it or check it with validName beforehand.
std::size_t ProfileFile::findSection(std::u16string_view section) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = sectionHeader(lines_[i].text);
        if (name && profileNamesEqual(*name, section))
            return i;
    }
    return lines_.size();
}

// One past the section's last line: the index of the next header, or the number of lines for the
// last section. Blank and comment lines before the next header belong to this section.
std::size_t ProfileFile::sectionEnd(std::size_t header) const
{
    std::size_t i = header + 1;
    while (i < lines_.size() && !sectionHeader(lines_[i].text))
        ++i;
    return i;
}

// The first matching key wins. A miss returns the number of lines, not the section's end, so
// callers compare with lines_.size().
std::size_t ProfileFile::findKey(std::size_t header, std::u16string_view key) const
{
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto kv = keyLine(lines_[i].text);
        if (kv && profileNamesEqual(kv->key, key))
            return i;
    }
    return lines_.size();
}

std::optional<std::u16string> ProfileFile::value(std::u16string_view section, std::u16string_view key) const
{
    const std::size_t header = findSection(trim(section));
    if (header == lines_.size())
        return std::nullopt;
    const std::size_t at = findKey(header, trim(key));
    if (at == lines_.size())
        return std::nullopt;
    // The result of keyLine can be used unchecked, since findKey returns only lines that parse as
    // keys. The quotes removed next are the pair storedValue adds, or one written by hand.
    std::u16string_view v = keyLine(lines_[at].text)->value;
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::u16string(v);
}

std::u16string ProfileFile::readString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view fallback) const
{
    auto v = value(section, key);
    return v ? std::move(*v) : std::u16string(fallback);
}

// The fallback serves only a missing or empty value. Otherwise the leading digits count and the
// rest is ignored: "12px" gives 12, and "abc" gives 0.
int ProfileFile::readInt(std::u16string_view section, std::u16string_view key, int fallback) const
{
    const auto v = value(section, key);
    if (!v || v->empty())
        return fallback;
    std::size_t i = 0;
    bool negative = false;
    if ((*v)[0] == u'-' || (*v)[0] == u'+')
        negative = (*v)[i++] == u'-';
    // Digits are no longer added once n exceeds INT_MAX, so n cannot overflow however long the
    // number is, yet stays large enough to be clamped. With a 32-bit int, "99999999999" stops at
    // 9999999999 and returns INT_MAX.
    long long n = 0;
    for (; i < v->size() && (*v)[i] >= u'0' && (*v)[i] <= u'9'; ++i)
        if (n <= INT_MAX)
            n = n * 10 + ((*v)[i] - u'0');
    if (negative)
        n = -n;
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

// Added lines take the first line end found in the file; a profile without any gets "\r\n".
std::u16string ProfileFile::newLineEnd() const
{
    for (const Line& line : lines_)
        if (!line.end.empty())
            return line.end;
    return u"\r\n";
}

// Refuses what would read back differently: a "]" would cut the section name short, a "=" the key,
// and a leading "[" or ";" would make the key line a header or a comment. validName comes before
// key.front() because it rules out an empty key. The checks precede every change, so false leaves
// the profile as it was.
bool ProfileFile::writeString(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    if (!validName(section) || section.find(u']') != std::u16string_view::npos || !validName(key) ||
        key.find(u'=') != std::u16string_view::npos || key.front() == u'[' || key.front() == u';' ||
        hasLineBreakOrNul(value))
        return false;

    const std::u16string lineEnd = newLineEnd();
    const std::size_t header = findSection(section);
    if (header == lines_.size()) {
        // A last line without a line end gets one first; otherwise the new header would run on
        // from it and be lost as a section.
        if (!lines_.empty() && lines_.back().end.empty())
            lines_.back().end = lineEnd;
        lines_.push_back({u"[" + std::u16string(section) + u"]", lineEnd});
        lines_.push_back({std::u16string(key) + u"=" + storedValue(value), lineEnd});
        return true;
    }
    const std::size_t at = findKey(header, key);
    if (at != lines_.size()) {
        // The key keeps the spelling it has in the file.
        const std::u16string name(keyLine(lines_[at].text)->key);
        lines_[at].text = name + u"=" + storedValue(value);
        return true;
    }
    // After the section's last non-blank line, so blank lines before the next section stay there.
    std::size_t last = header;
    const std::size_t end = sectionEnd(header);
    // With the lines "[A]", "x=1", a blank one and "[B]", end is 3 and last becomes 1, so the new
    // key goes in at index 2. In a section without content it follows the header directly.
    for (std::size_t i = header + 1; i < end; ++i)
        if (!trim(lines_[i].text).empty())
            last = i;
    if (lines_[last].end.empty())
        lines_[last].end = lineEnd;
    lines_.insert(lines_.begin() + std::ptrdiff_t(last + 1),
                  Line{std::u16string(key) + u"=" + storedValue(value), lineEnd});
    return true;
}

// Removes the first matching line only. If the section repeats the key further down, that later
// line is what value finds from then on.
bool ProfileFile::removeKey(std::u16string_view section, std::u16string_view key)
{
    const std::size_t header = findSection(trim(section));
    if (header == lines_.size())
        return false;
    const std::size_t at = findKey(header, trim(key));
    if (at == lines_.size())
        return false;
    lines_.erase(lines_.begin() + std::ptrdiff_t(at));
    return true;
}

// Takes the header and everything up to the next header, including comments and blank lines. Only
// the first section of that name goes.
bool ProfileFile::removeSection(std::u16string_view section)
{
    const std::size_t header = findSection(trim(section));
    if (header == lines_.size())
        return false;
    lines_.erase(lines_.begin() + std::ptrdiff_t(header), lines_.begin() + std::ptrdiff_t(sectionEnd(header)));
    return true;
}

// Names come in file order, each in the spelling of its first appearance. Those differing only in
// case are listed once, in line with findSection, which treats them as equal.
std::vector<std::u16string> ProfileFile::sectionNames() const
{
    std::vector<std::u16string> names;
    for (const Line& line : lines_) {
        const auto name = sectionHeader(line.text);
        if (!name)
            continue;
        bool seen = false;
        for (const std::u16string& n : names)
            seen = seen || profileNamesEqual(n, *name);
        if (!seen)
            names.emplace_back(*name);
    }
    return names;
}

// Lists the first section of that name only, the one value reads from. A missing section gives an
// empty list, the same as a section without keys.
std::vector<std::u16string> ProfileFile::keyNames(std::u16string_view section) const
{
    std::vector<std::u16string> names;
    const std::size_t header = findSection(trim(section));
    if (header == lines_.size())
        return names;
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto kv = keyLine(lines_[i].text);
        if (!kv)
            continue;
        bool seen = false;
        for (const std::u16string& n : names)
            seen = seen || profileNamesEqual(n, kv->key);
        if (!seen)
            names.emplace_back(kv->key);
    }
    return names;
}

std::u16string readProfileString(const std::string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view fallback)
{
    ProfileFile file;
    // The result is not needed: a file that is missing or cannot be read leaves the profile empty,
    // and the lookup then returns the fallback.
    file.load(path);
    return file.readString(section, key, fallback);
}

int readProfileInt(const std::string& path, std::u16string_view section, std::u16string_view key, int fallback)
{
    ProfileFile file;
    file.load(path);
    return file.readInt(section, key, fallback);
}

bool writeProfileString(const std::string& path, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, std::string* error)
{
    ProfileFile file;
    const ReadResult read = file.load(path);
    // A missing file is a normal start: the profile is empty and save creates the file. Any other
    // failure has to stop here, because load has emptied the profile and saving it would replace
    // the existing contents with this one key.
    if (read != ReadResult::Ok && read != ReadResult::Missing) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    if (!file.writeString(section, key, value)) {
        if (error)
            *error = "a section name, key name or value that the file cannot hold";
        return false;
    }
    return file.save(path, error);
}

} // namespace platform
