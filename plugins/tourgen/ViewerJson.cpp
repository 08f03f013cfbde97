/*
 * Converts between strict JSON and the viewer's JavaScript form of it, in which event handlers
 * stand as bare function sources, and holds small formatters for text, numbers and colours. On the
 * way out, writeJsonMembers prints members one at a time in the given order and can pass each
 * through unquoteFunctionValues. On the way in, viewerObjectOfFile strips the assignment and, when
 * strict parsing fails, has requoteFunctionValues turn the sources back into strings. Both
 * directions ask holdsBehaviour about the member name, so they treat the same set of names as
 * functions.
 */
#include "plugins/tourgen/ViewerJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tourgen {

namespace {

// Members whose values the builders write as JavaScript function sources.
bool holdsBehaviour(const QByteArray& name)
{
    // The name test keeps ordinary text intact: a "text" member whose content starts with
    // "function(" stays a string. A new member that holds a function source must be covered here,
    // or it stays quoted in the output.
    return name.startsWith("on") || name == "func" || name == "restoreControls" || name == "radarcontext";
}

// One past the closing brace of the function whose source begins at `start`, or -1 when its end
// cannot be told (strings and comments are skipped; the builders' sources hold no other braces
// that are not code).
int endOfFunction(const QByteArray& text, int start)
{
    // Reaching depth zero ends the function. For "function(){ if(a){ b(); } }," the depth goes 1,
    // 2, 1, 0 and the index of the comma is returned.
    int depth = 0;
    for (int i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'' || c == '`') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string; a string that never closes gives -1.
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\') ++i;
            if (i >= text.size()) return -1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            if ((i = text.indexOf('\n', i)) < 0) return -1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            // The search begins past the opening mark, so its star cannot double as the star of
            // the closing one. The extra step then leaves i on the closing slash.
            if ((i = text.indexOf("*/", i + 2)) < 0) return -1;
            ++i;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return i + 1;
            // A closing brace before any opening one belongs to the enclosing object, so no
            // function body was found.
            if (depth < 0) return -1;
        }
    }
    return -1;
}

// The sequence length follows the size of the code point: U+00E9 becomes C3 A9 and U+1F600 becomes
// F0 9F 98 80.
void appendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads \uXXXX at text[i] (i at the backslash); -1 when it is not one.
long readU16Escape(const QByteArray& text, int i)
{
    // The bound is the whole text, not the string body, so decodeJsonStringBody checks its own end
    // as well. Returning long leaves room for -1 beside the full range 0 to FFFF.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long v = 0;
    for (int k = 2; k < 6; ++k) {
        const int d = hexDigit(text[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Decodes the JSON string body text[begin, end) (escapes as the JSON library writes them).
QByteArray decodeJsonStringBody(const QByteArray& text, int begin, int end)
{
    QByteArray out;
    out.reserve(end - begin);
    for (int i = begin; i < end; ++i) {
        const char c = text[i];
        // A backslash that is the last character of the range has nothing to escape and is copied
        // as it stands.
        if (c != '\\' || i + 1 >= end) {
            out.append(c);
            continue;
        }
        const char e = text[i + 1];
        switch (e) {
        case '"':
            out.append('"');
            ++i;
            break;
        case '\\':
            out.append('\\');
            ++i;
            break;
        case '/':
            out.append('/');
            ++i;
            break;
        case 'b':
            out.append('\b');
            ++i;
            break;
        case 'f':
            out.append('\f');
            ++i;
            break;
        case 'n':
            out.append('\n');
            ++i;
            break;
        case 'r':
            out.append('\r');
            ++i;
            break;
        case 't':
            out.append('\t');
            ++i;
            break;
        case 'u': {
            long hi = readU16Escape(text, i);
            // For a malformed escape only the backslash is copied and i does not jump, so the
            // following rounds copy the rest unchanged. Unknown escapes in the default case are
            // kept the same way.
            if (hi < 0 || i + 6 > end) {
                out.append(c);
                break;
            }
            i += 5; // now at the escape's last digit
            char32_t cp = char32_t(hi);
            // Characters beyond U+FFFF arrive as two escapes. The second one fills i + 1 to i + 6,
            // hence the bound of i + 7. In hexadecimal, D83D and DE00 give 10000 + F400 + 200 =
            // 1F600.
            if (hi >= 0xD800 && hi < 0xDC00 && i + 7 <= end) {
                const long lo = readU16Escape(text, i + 1);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((char32_t(hi) - 0xD800) << 10) + (char32_t(lo) - 0xDC00);
                    i += 6;
                }
            }
            appendUtf8(out, cp);
            break;
        }
        default:
            out.append(c);
            break;
        }
    }
    return out;
}

} // namespace

QStringList sortedMemberNames(const QJsonObject& object)
{
    QStringList names = object.keys();
    // Comparison is by UTF-16 code unit and ignores the locale, so the order is the same on every
    // machine and ASCII capitals come before small letters.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    return names;
}

// Prints the members without enclosing braces, which are left to the caller; the last one ends
// without a comma. Each name must exist in the object: inserting an undefined value leaves the
// one-member object empty, and only the separator would be written.
void writeJsonMembers(QByteArray& out, const QStringList& names, const QJsonObject& object, bool indent,
                      bool unquote)
{
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const bool last = i + 1 == names.size();
        // The node is opened by hand and recursed into, so that its members come out sorted, one
        // tab in and through the same unquoting.
        if (name == QLatin1String("node")) {
            out += "\"node\": {\n";
            const QJsonObject node = object.value(name).toObject();
            writeJsonMembers(out, sortedMemberNames(node), node, true, unquote);
            out += last ? "}\n" : "},\n";
            continue;
        }
        QJsonObject single;
        single.insert(name, object.value(name));
        // Compact output has no blank after the colon, so the marker of unquoteFunctionValues
        // cannot match and values inside the image member stay quoted.
        const bool compact = name == QLatin1String("image");
        QByteArray text =
            QJsonDocument(single).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
        if (unquote) text = unquoteFunctionValues(text);
        // Serialising a one-member object and cutting off its outer braces leaves the name and
        // value with the library's own escaping. The first and last brace are always that outer
        // pair, since the member lies between them.
        const int open = text.indexOf('{');
        const int close = text.lastIndexOf('}');
        const int from = open < 0 ? 0 : open + 1;
        const int to = close < 0 ? text.size() : close;
        text = text.mid(from, std::max(0, to - from)).trimmed();
        if (indent) {
            // This runs after unquoting, so line breaks inside function sources gain the tab too.
            text.replace("\n", "\n\t");
            out += '\t';
        }
        out += text;
        out += last ? "\n" : ",\n";
    }
}

// The member name that ends at the quote at match: it runs back to the quote that opens it; names
// never hold escaped quotes.
static QByteArray memberNameBefore(const QByteArray& text, int match)
{
    const int nameOpen = match > 0 ? text.lastIndexOf('"', match - 1) : -1;
    return nameOpen < 0 ? QByteArray() : text.mid(nameOpen + 1, match - nameOpen - 1);
}

// Makes each bare function source a JSON string so that the strict parser accepts the text. A
// match under another name, or one whose end cannot be told, is stepped over and left unchanged.
QByteArray requoteFunctionValues(QByteArray text)
{
    static const QByteArray marker("\": function");
    int from = 0;
    while (true) {
        const int match = text.indexOf(marker, from);
        if (match < 0) break;
        const QByteArray name = memberNameBefore(text, match);
        // Three characters on, past the quote, the colon and the blank, stands the first letter of
        // the source.
        const int start = match + 3;
        int end = holdsBehaviour(name) ? endOfFunction(text, start) : -1;
        if (end < 0) {
            from = match + 1;
            continue;
        }
        // Blanks after the closing brace are the source's own: unquoting puts the value right
        // before its comma or line end.
        int blanks = end;
        while (blanks < text.size() && (text[blanks] == ' ' || text[blanks] == '\t')) ++blanks;
        if (blanks < text.size() && (text[blanks] == ',' || text[blanks] == '\n' || text[blanks] == '\r')) end = blanks;
        // The JSON library's own string form: ["..."] without its brackets.
        const QByteArray quoted =
            QJsonDocument(QJsonArray{QString::fromUtf8(text.mid(start, end - start))}).toJson(QJsonDocument::Compact);
        const QByteArray value = quoted.mid(1, quoted.size() - 2);
        text.replace(start, end - start, value);
        // Going on behind the new string keeps its content from being matched again.
        from = start + value.size();
    }
    return text;
}

// The viewer object is assigned only on success, so the caller's value survives a false return.
// The text must start with the exact assignment once outer blanks are trimmed.
bool viewerObjectOfFile(QByteArray bytes, QJsonObject& viewer)
{
    static const QByteArray assignment("QuillmereViewerParams = ");
    bytes = bytes.trimmed();
    if (!bytes.startsWith(assignment)) return false;
    bytes.remove(0, assignment.size());
    QJsonParseError parse{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // Strict JSON is tried first, so such a file is never rewritten. The second attempt overwrites
    // the parse result, and the check below judges whichever ran last.
    if (parse.error != QJsonParseError::NoError) doc = QJsonDocument::fromJson(requoteFunctionValues(bytes), &parse);
    const QJsonValue value = doc.object().value(QStringLiteral("quillmereViewer"));
    if (parse.error != QJsonParseError::NoError || !value.isObject()) return false;
    viewer = value.toObject();
    return true;
}

// Expects the JSON library's indented output. There a quote inside a string carries a backslash,
// so the marker fits only where a member name ends and its value begins.
QByteArray unquoteFunctionValues(QByteArray text)
{
    static const QByteArray marker("\": \"function(");
    int from = 0;
    while (true) {
        const int match = text.indexOf(marker, from);
        if (match < 0) break;
        const QByteArray name = memberNameBefore(text, match);
        const int p = match + 3; // the quote that opens the value
        // The closing quote: the first one not preceded by an odd run of backslashes.
        int q = p + 1;
        for (; q < text.size(); ++q) {
            if (text[q] != '"') continue;
            // For a\" the run is 1 and the search goes on; for a\\" it is 2, an escaped backslash,
            // and the string ends there.
            int run = 0;
            while (q - 1 - run > p && text[q - 1 - run] == '\\') ++run;
            if (run % 2 == 0) break;
        }
        if (q >= text.size() || !holdsBehaviour(name)) {
            from = match + 1;
            continue;
        }
        const QByteArray source = decodeJsonStringBody(text, p + 1, q);
        text.replace(p, q - p + 1, source);
        // The decoded source has lost its backslashes and could now contain the marker itself, so
        // the scan resumes behind it.
        from = p + source.size();
    }
    return text;
}

// The result carries no surrounding quotes; the caller supplies them.
std::u16string jsSingleQuoted(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'\'':
            out += u"\\'";
            break;
        case u'"':
            out += u"\\\"";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        // JavaScript before ES2019 treats these two separators as line ends, which may not stand
        // raw in a string literal.
        case 0x2028:
            out += u"\\u2028";
            break;
        case 0x2029:
            out += u"\\u2029";
            break;
        case u'/':
            // Only a slash right after a less-than sign is escaped, so that a closing script tag
            // in the text cannot end the script element around it. JavaScript reads the escaped
            // slash as a plain one.
            out += (i > 0 && text[i - 1] == u'<') ? u"\\/" : u"/";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

QString jsSingleQuoted(const QString& text)
{
    const std::u16string escaped =
        jsSingleQuoted(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
    return QString::fromUtf16(escaped.data(), int(escaped.size()));
}

std::string formatFixed(double value, int digits)
{
    // The longest double has 309 digits before the point, which leaves room for a sign, the point
    // and 89 decimals. A result that does not fit becomes "0". to_chars ignores the locale, so the
    // decimal separator is a point.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

std::string hexColour(unsigned colour)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(6, '0');
    // Fills from the right, lowest four bits first, and stops after six digits, so bits above the
    // lower 24 are dropped: 0xFF1A2B3C gives "1a2b3c".
    for (int i = 5; i >= 0; --i) {
        out[std::size_t(i)] = digits[colour & 0xF];
        colour >>= 4;
    }
    return out;
}

QString stemOfFileName(const QString& fileName)
{
    QString name = fileName;
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash > 0) name = name.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // An ending counts as an extension only up to five characters after the dot: "pano.jpeg"
    // becomes "pano", "tour.version2" stays whole, and "a.tar.gz" loses just its last part.
    if (dot >= 0 && name.size() - dot <= 6) name.truncate(dot);
    return name;
}

} // namespace tourgen
