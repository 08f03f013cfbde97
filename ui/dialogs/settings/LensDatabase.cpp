/*
 * Converts the lens database between its tab-separated text and records, and does the file access
 * around it. read hands the whole file to parse, and write passes the text made by format to an
 * atomic replacement. Both sides fix the same column order, so a change to the conversions in
 * format needs the matching field indexes in parse.
 */
#include "ui/dialogs/settings/LensDatabase.h"

#include "engine/host/Folders.h"
#include "platform/cformat.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

constexpr std::size_t maxFileBytes = 16u << 20;

// atoi without its undefined overflow: false for a number outside the int range.
bool readInt(const std::string& field, std::int32_t& out)
{
    // strtoll reports overflow through errno but never resets it, so an old ERANGE would reject a
    // good field.
    errno = 0;
    const long long v = std::strtoll(field.c_str(), nullptr, 10);
    // The limits catch numbers that fit long long but not int, such as 3000000000.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = std::int32_t(v);
    return true;
}

// atof in the C locale, whatever the process's locale; false for NaN and infinities.
bool readDouble(const std::string& field, double& out)
{
    // Made on the first call and kept for the rest of the run, so it is never freed.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    out = strtod_l(field.c_str(), nullptr, c);
    return std::isfinite(out);
}

// Empty fields are kept, so n tabs give n + 1 fields: "a", tab, tab, "b" yields three, the middle
// one empty.
std::vector<std::string> splitTabs(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.emplace_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

} // namespace

namespace LensDatabase {

std::string path()
{
    return QString::fromStdU16String(norv::userDataFolder + u"lensdb.dat").toStdString();
}

std::vector<LensRecord> parse(std::string_view text)
{
    // A UTF-8 byte order mark would otherwise become part of the first name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<LensRecord> records;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // Steps over one line-end character. With CR LF the LF then yields an empty line, which
        // the next test drops, so CR, LF and CR LF are all accepted.
        pos = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> f = splitTabs(line);
        if (f.size() != 14) continue;
        // Removes quotes anywhere in the name, not just the pair that format puts around it.
        std::erase(f[0], '"');
        LensRecord r;
        r.name = QString::fromUtf8(f[0].data(), int(f[0].size())).toStdU16String();
        if (r.name.empty()) continue;
        // The first rejected field ends the chain, and the half-filled record is dropped.
        const bool ok = readInt(f[1], r.lensType) && readDouble(f[2], r.focal) &&
                        readInt(f[3], r.reserved1) && readDouble(f[4], r.a) && readDouble(f[5], r.b) &&
                        readDouble(f[6], r.c) && readDouble(f[7], r.d) && readInt(f[8], r.reserved2) &&
                        readDouble(f[9], r.v1) && readDouble(f[10], r.v2) && readDouble(f[11], r.v3) &&
                        readDouble(f[12], r.xShift) && readDouble(f[13], r.yShift);
        if (ok) records.push_back(std::move(r));
    }
    return records;
}

std::string format(const std::vector<LensRecord>& records)
{
    std::string text;
    for (const LensRecord& r : records) {
        std::u16string name = r.name;
        std::replace_if(
            name.begin(), name.end(), [](char16_t ch) { return ch == u'\t' || ch == u'\r' || ch == u'\n'; },
            u' ');
        text += '"';
        text += QString::fromStdU16String(name).toStdString();
        text += "\"\t";
        // Twelve decimals keep a value to within about 5e-13 when it is read back.
        std::string fields = platform::formatC(
            "%d\t%.12f\t%d\t%.12f\t%.12f\t%.12f\t%.12f\t%d\t%.12f\t%.12f\t%.12f\t%.12f\t%.12f", r.lensType,
            r.focal, r.reserved1, r.a, r.b, r.c, r.d, r.reserved2, r.v1, r.v2, r.v3, r.xShift, r.yShift);
        text += fields;
        text += "\r\n";
    }
    return text;
}

bool read(const std::string& file, std::vector<LensRecord>& records)
{
    std::string bytes;
    // On failure the caller's records stay as they were.
    if (platform::readWholeFile(file, maxFileBytes, bytes) != platform::ReadResult::Ok) return false;
    records = parse(bytes);
    return true;
}

bool write(const std::string& file, const std::vector<LensRecord>& records, std::string* error)
{
    return platform::writeFileAtomically(file, format(records), 0644, error);
}

bool nameLess(std::u16string_view a, std::u16string_view b)
{
    // Folding covers ASCII letters alone, so a name starting with "Ä" sorts after one starting
    // with "z".
    const auto lower = [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? char16_t(ch - u'A' + u'a') : ch; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

} // namespace LensDatabase
