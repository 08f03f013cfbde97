#include "engine/interchange/PtoFile.h"

#include "engine/geometry/GeometryTypes.h"
#include "engine/photometric/EmorBasis.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectPaths.h"
#include "engine/project/ProjectSettingsRecords.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QString>

#include <map>
#include <numbers>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norv {

namespace {

bool fail(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

// One of the reader's texts as shown: `source` is marked with QT_TRANSLATE_NOOP("norv", …), and its
// %1, %2 … are filled with `values` in one pass.
template <class... Values> std::string said(const char* source, const Values&... values)
{
    const QString text = QCoreApplication::translate("norv", source);
    if constexpr (sizeof...(values) == 0)
        return text.toStdString();
    else
        return text.arg(QString::fromStdString(values)...).toStdString();
}

std::string lineText(std::size_t line)
{
    return said(QT_TRANSLATE_NOOP("norv", "Zeile %1: "), std::to_string(line));
}

bool parseNumber(std::string_view s, double& out)
{
    if (s.empty()) return false;
    if (s.front() == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

bool parseInt(std::string_view s, long long& out)
{
    double d = 0;
    if (!parseNumber(s, d) || d != std::floor(d) || std::fabs(d) > 1e15) return false;
    out = static_cast<long long>(d);
    return true;
}

// One key of a line: its letters, then either a quoted text or the characters up to the next blank.
struct Token
{
    std::string key;
    std::string value;
    bool quoted = false;
};

// Splits the rest of a line after its kind letter. False on an unterminated quote.
bool tokenize(std::string_view rest, std::vector<Token>& out)
{
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
        if (i >= rest.size()) break;
        Token t;
        while (i < rest.size() && std::isalpha(static_cast<unsigned char>(rest[i]))) t.key += rest[i++];
        if (i < rest.size() && rest[i] == '"') {
            const std::size_t close = rest.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            t.value = std::string(rest.substr(i + 1, close - i - 1));
            t.quoted = true;
            i = close + 1;
        } else {
            while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r') t.value += rest[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

bool parseCrop(const std::string& v, std::array<double, 4>& crop)
{
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t comma = k < 3 ? v.find(',', start) : v.size();
        if (comma == std::string::npos) return false;
        if (!parseNumber(std::string_view(v).substr(start, comma - start), crop[std::size_t(k)])) return false;
        start = comma + 1;
    }
    return start == v.size() + 1;
}

// The image values this reader takes (each may be a link "=N").
const std::set<std::string>& imageValueKeys()
{
    static const std::set<std::string> keys = {"v",  "y",  "p",  "r",  "a",  "b",  "c",  "d",   "e",   "g",
                                               "t",  "Eev", "Er", "Eb", "Ra", "Rb", "Rc", "Rd",  "Re",  "Va",
                                               "Vb", "Vc", "Vd", "Vx", "Vy", "Vm", "TrX", "TrY", "TrZ", "Tpy",
                                               "Tpp", "j"};
    return keys;
}

void noteOnce(std::vector<std::string>& list, const std::string& text)
{
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

std::string formatNumber(double v)
{
    if (v == 0.0) return "0";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

} // namespace

double PtoImage::value(const std::string& name, double fallback) const
{
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// The comment that carries the output's levels, which the panorama's E cannot: Hugin's tools skip
// every comment line, so only this program reads them back.
constexpr const char* levelsCommentStart = "#-quillmere";

void readLevelsComment(std::string_view line, PtoProject& project)
{
    const std::string_view start = levelsCommentStart;
    if (line.substr(0, start.size()) != start || (line.size() > start.size() && line[start.size()] != ' ')) return;
    int black = -1, white = -1;
    for (std::string_view rest = line.substr(start.size()); !rest.empty();) {
        const std::size_t at = rest.find_first_not_of(' ');
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos) continue;
        long long n = 0;
        if (!parseInt(word.substr(eq + 1), n) || n < 0 || n > 255) continue;
        if (word.substr(0, eq) == "blackpoint") black = int(n);
        if (word.substr(0, eq) == "whitepoint") white = int(n);
    }
    if (black >= 0 && white > black) {
        project.hasLevels = true;
        project.blackPoint = black;
        project.whitePoint = white;
    }
}

bool parsePtoText(std::string_view text, PtoProject& result, std::string* error)
{
    if (text.size() > maxPtoFileBytes)
        return fail(error, said(QT_TRANSLATE_NOOP("norv", "Die Datei ist zu groß für ein Hugin-Projekt.")));
    PtoProject project;
    bool havePanorama = false;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    std::size_t maskPoints = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (line.size() > maxPtoLineBytes)
            return fail(error,
                        lineText(lineNumber) + said(QT_TRANSLATE_NOOP("norv", "die Zeile ist zu lang.")));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') {
            readLevelsComment(line, project);
            if (line.substr(0, 7) == "#hugin_") project.peerSettings.emplace_back(line);
            continue;
        }
        if (line.empty()) continue;
        if (line.find('\0') != std::string_view::npos)
            return fail(error, lineText(lineNumber) +
                                   said(QT_TRANSLATE_NOOP("norv", "die Datei ist keine Textdatei.")));
        const char kind = line.front();
        if (line.size() > 1 && line[1] != ' ' && line[1] != '\t') {
            noteOnce(project.notRead, said(QT_TRANSLATE_NOOP("norv", "Zeilen der Art \"%1\""),
                                           std::string(line.substr(0, 1))));
            continue;
        }
        std::vector<Token> tokens;
        if (!tokenize(line.substr(1), tokens))
            return fail(error,
                        lineText(lineNumber) +
                            said(QT_TRANSLATE_NOOP("norv", "ein Text in Anführungszeichen endet nicht.")));
        // "ynan" or "vinf" reads as a key of letters without a value: a number that is none.
        for (const Token& t : tokens) {
            if (t.quoted || !t.value.empty() || t.key.size() < 4) continue;
            std::string lower = t.key;
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            for (const std::string_view none : {"nan", "inf", "infinity"})
                if (lower.size() > none.size() && lower.compare(lower.size() - none.size(), none.size(), none) == 0)
                    return fail(error, lineText(lineNumber) +
                                           said(QT_TRANSLATE_NOOP("norv", "\"%1\" ist keine Zahl."), t.key));
        }
        auto number = [&](const Token& t, double& out) {
            if (parseNumber(t.value, out)) return true;
            return fail(error,
                        lineText(lineNumber) +
                            said(QT_TRANSLATE_NOOP("norv", "\"%1\" ist keine Zahl."), t.key + t.value));
        };
        auto integer = [&](const Token& t, long long& out) {
            if (parseInt(t.value, out)) return true;
            return fail(error,
                        lineText(lineNumber) +
                            said(QT_TRANSLATE_NOOP("norv", "\"%1\" ist keine ganze Zahl."), t.key + t.value));
        };
        switch (kind) {
        case 'p': {
            if (havePanorama)
                return fail(error, lineText(lineNumber) +
                                       said(QT_TRANSLATE_NOOP("norv", "die Datei hat zwei Panoramazeilen.")));
            havePanorama = true;
            for (const Token& t : tokens) {
                long long n = 0;
                double d = 0;
                if (t.key == "f") {
                    if (!integer(t, n)) return false;
                    project.projection = int(std::clamp<long long>(n, -1, 1000));
                } else if (t.key == "w" || t.key == "h") {
                    if (!integer(t, n)) return false;
                    if (n < 0 || n > maxPtoSide)
                        return fail(error,
                                    lineText(lineNumber) +
                                        said(QT_TRANSLATE_NOOP("norv", "die Panoramagröße %1 ist unmöglich."),
                                             std::to_string(n)));
                    (t.key == "w" ? project.width : project.height) = int(n);
                } else if (t.key == "v") {
                    if (!number(t, d)) return false;
                    project.hfov = d;
                } else if (t.key == "E") {
                    if (!number(t, d)) return false;
                    project.exposure = d;
                    project.hasExposure = true;
                } else if (t.key == "R") {
                    if (!integer(t, n)) return false;
                    project.outputKind = n == 1 ? 1 : 0;
                } else if (t.key == "S" || t.key == "C") {
                    if (!parseCrop(t.value, project.crop))
                        return fail(error,
                                    lineText(lineNumber) +
                                        said(QT_TRANSLATE_NOOP("norv", "der Ausschnitt \"%1\" ist unlesbar."),
                                             t.value));
                    project.hasCrop = true;
                } else if (t.key == "n" || t.key == "k" || t.key == "T" || t.key == "b") {
                    // Output file kind, colour reference image, bit depth, blend options: the
                    // program's own output settings decide these.
                } else {
                    noteOnce(project.notRead, said(QT_TRANSLATE_NOOP("norv", "Panoramawert \"%1\""), t.key));
                }
            }
            // The canvas's field of view sets its pixels per degree: a thousandth of a degree is
            // already a million pixels a degree on a canvas of a thousand.
            if (!(project.hfov >= 1e-3 && project.hfov <= 360.0))
                return fail(error, lineText(lineNumber) +
                                       said(QT_TRANSLATE_NOOP("norv", "das Panoramablickfeld v%1 ist unmöglich."),
                                            formatNumber(project.hfov)));
            // The panorama's exposure is what every image's is measured against.
            if (project.hasExposure && !(std::fabs(project.exposure) <= 64.0))
                return fail(error, lineText(lineNumber) +
                                       said(QT_TRANSLATE_NOOP("norv", "die Panoramabelichtung %1 EV ist unmöglich."),
                                            formatNumber(project.exposure)));
            // A crop that holds nothing of the canvas, or reaches past it, is no crop of it: the
            // whole canvas is rendered, and the user is told.
            if (project.hasCrop) {
                const auto& c = project.crop;
                if (!(c[0] >= 0 && c[0] < c[1] && c[1] <= project.width && c[2] >= 0 && c[2] < c[3] &&
                      c[3] <= project.height)) {
                    noteOnce(project.notRead,
                             said(QT_TRANSLATE_NOOP("norv", "Ausschnitt außerhalb der Panoramafläche (S)")));
                    project.hasCrop = false;
                }
            }
            break;
        }
        case 'i': {
            if (int(project.images.size()) >= maxPtoImages)
                return fail(error, said(QT_TRANSLATE_NOOP("norv", "Die Datei hat mehr als %1 Bilder."),
                                        std::to_string(maxPtoImages)));
            PtoImage image;
            bool haveName = false;
            for (const Token& t : tokens) {
                long long n = 0;
                double d = 0;
                if (t.key == "n" && t.quoted) {
                    image.path = t.value;
                    haveName = true;
                } else if (t.key == "w" || t.key == "h") {
                    if (!integer(t, n)) return false;
                    if (n <= 0 || n > maxPtoSide)
                        return fail(error,
                                    lineText(lineNumber) +
                                        said(QT_TRANSLATE_NOOP("norv", "die Bildgröße %1 ist unmöglich."),
                                             std::to_string(n)));
                    (t.key == "w" ? image.width : image.height) = int(n);
                } else if (t.key == "f") {
                    if (!integer(t, n)) return false;
                    image.projection = int(std::clamp<long long>(n, -1, 1000));
                } else if (t.key == "S" || t.key == "C") {
                    if (!parseCrop(t.value, image.crop))
                        return fail(error,
                                    lineText(lineNumber) +
                                        said(QT_TRANSLATE_NOOP("norv", "der Ausschnitt \"%1\" ist unlesbar."),
                                             t.value));
                    image.hasCrop = true;
                    image.cropIsC = t.key == "C";
                } else if (imageValueKeys().count(t.key)) {
                    if (!t.value.empty() && t.value.front() == '=') {
                        if (!parseInt(std::string_view(t.value).substr(1), n) || n < 0)
                            return fail(error, lineText(lineNumber) +
                                                   said(QT_TRANSLATE_NOOP(
                                                            "norv", "die Verknüpfung \"%1\" ist unlesbar."),
                                                        t.key + t.value));
                        image.links[t.key] = int(std::min<long long>(n, maxPtoImages + 1));
                    } else {
                        if (!number(t, d)) return false;
                        image.values[t.key] = d;
                    }
                } else if (t.key == "Vf" || t.key == "K" || t.key == "u" || t.key == "m" || t.key == "o") {
                    noteOnce(project.notRead, said(QT_TRANSLATE_NOOP("norv", "Bildwert \"%1\""), t.key));
                } else {
                    noteOnce(project.notRead, said(QT_TRANSLATE_NOOP("norv", "Bildwert \"%1\""), t.key));
                }
            }
            if (!haveName || image.path.empty())
                return fail(error, lineText(lineNumber) +
                                       said(QT_TRANSLATE_NOOP("norv", "das Bild hat keinen Dateinamen.")));
            if (image.width <= 0 || image.height <= 0)
                return fail(error, lineText(lineNumber) +
                                       said(QT_TRANSLATE_NOOP("norv", "das Bild hat keine Größe.")));
            if (double(image.width) * double(image.height) > maxPtoImagePixels)
                return fail(error,
                            lineText(lineNumber) +
                                said(QT_TRANSLATE_NOOP("norv", "das Bild ist mit %1 × %2 Pixeln zu groß."),
                                     std::to_string(image.width), std::to_string(image.height)));
            project.images.push_back(std::move(image));
            break;
        }
        case 'c': {
            if (project.controlPoints.size() >= maxPtoControlPoints)
                return fail(error, said(QT_TRANSLATE_NOOP("norv", "Die Datei hat zu viele Kontrollpunkte.")));
            PtoControlPoint c;
            for (const Token& t : tokens) {
                long long n = 0;
                if (t.key == "n" || t.key == "N" || t.key == "t") {
                    if (!integer(t, n)) return false;
                    if (n < 0 || n > maxPtoImages)
                        return fail(error, lineText(lineNumber) +
                                               said(QT_TRANSLATE_NOOP("norv", "\"%1\" ist unmöglich."),
                                                    t.key + t.value));
                    (t.key == "n" ? c.imageA : t.key == "N" ? c.imageB : c.type) = int(n);
                } else if (t.key == "x" || t.key == "y" || t.key == "X" || t.key == "Y") {
                    double& target = t.key == "x" ? c.xA : t.key == "y" ? c.yA : t.key == "X" ? c.xB : c.yB;
                    if (!number(t, target)) return false;
                }
            }
            project.controlPoints.push_back(c);
            break;
        }
        case 'k': {
            PtoMask mask;
            for (const Token& t : tokens) {
                long long n = 0;
                if (t.key == "i" || t.key == "t") {
                    if (!integer(t, n)) return false;
                    if (n < 0 || n > maxPtoImages)
                        return fail(error, lineText(lineNumber) +
                                               said(QT_TRANSLATE_NOOP("norv", "\"%1\" ist unmöglich."),
                                                    t.key + t.value));
                    (t.key == "i" ? mask.image : mask.type) = int(n);
                } else if (t.key == "p") {
                    std::vector<Token> numbers;
                    if (!tokenize(t.value, numbers)) return false;
                    if (numbers.size() % 2 != 0 || maskPoints + numbers.size() / 2 > maxPtoMaskPoints)
                        return fail(error, lineText(lineNumber) +
                                               said(QT_TRANSLATE_NOOP(
                                                   "norv", "die Maske hat eine unmögliche Punktliste.")));
                    for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
                        std::array<double, 2> pt{};
                        if (!numbers[k].key.empty() || !numbers[k + 1].key.empty() ||
                            !parseNumber(numbers[k].value, pt[0]) || !parseNumber(numbers[k + 1].value, pt[1]))
                            return fail(error, lineText(lineNumber) +
                                                   said(QT_TRANSLATE_NOOP(
                                                       "norv", "die Maske hat eine unlesbare Punktliste.")));
                        mask.points.push_back(pt);
                    }
                    maskPoints += numbers.size() / 2;
                }
            }
            project.masks.push_back(std::move(mask));
            break;
        }
        case 'v': {
            for (const Token& t : tokens) {
                long long n = 0;
                if (t.key.empty()) continue;
                if (!t.value.empty() && !parseInt(t.value, n))
                    return fail(error,
                                lineText(lineNumber) +
                                    said(QT_TRANSLATE_NOOP("norv", "\"%1\" ist unlesbar."), t.key + t.value));
                if (project.optimise.size() >= std::size_t(maxPtoImages) * 40)
                    return fail(error, said(QT_TRANSLATE_NOOP(
                                           "norv", "Die Datei hat zu viele Optimierungsvariablen.")));
                project.optimise.emplace_back(t.key, int(std::clamp<long long>(n, 0, maxPtoImages + 1)));
            }
            break;
        }
        case 'm':
            for (const Token& t : tokens)
                if (t.key != "i" && t.key != "g")
                    noteOnce(project.notRead,
                             said(QT_TRANSLATE_NOOP("norv", "Option \"%1\" der m-Zeile"), t.key));
            break;
        default:
            noteOnce(project.notRead,
                     said(QT_TRANSLATE_NOOP("norv", "Zeilen der Art \"%1\""), std::string(1, kind)));
            break;
        }
    }
    if (!havePanorama || project.images.empty())
        return fail(error,
                    said(QT_TRANSLATE_NOOP(
                        "norv", "Die Datei ist kein Hugin-Projekt (keine Panorama- oder Bildzeile).")));
    const int count = int(project.images.size());
    // Links: each image's link leads along a chain to an image that holds the value itself. Every
    // link is followed once: the images passed on the way take the value found at its end, so a
    // chain through all images costs no more than its length (a chain followed anew from every
    // image would be quadratic). A chain that comes back to an image on it is a ring.
    std::vector<int> state(std::size_t(count), 0); // 0 not yet, 1 on the chain followed now, 2 done
    std::vector<int> chain;
    for (const std::string& key : imageValueKeys()) {
        bool anyLink = false;
        for (const PtoImage& image : project.images) anyLink = anyLink || image.links.count(key) != 0;
        if (!anyLink) continue;
        std::fill(state.begin(), state.end(), 0);
        for (int i = 0; i < count; ++i) {
            if (state[std::size_t(i)] == 2) continue;
            chain.clear();
            int at = i;
            bool found = false;
            double value = 0.0;
            for (;;) {
                PtoImage& image = project.images[std::size_t(at)];
                if (state[std::size_t(at)] == 2) {
                    const auto v = image.values.find(key);
                    found = v != image.values.end();
                    if (found) value = v->second;
                    break;
                }
                if (state[std::size_t(at)] == 1) {
                    std::string ring;
                    for (std::size_t k = 0; k < chain.size() && ring.size() < 200; ++k)
                        ring += (k ? " → " : "") + std::to_string(chain[k]);
                    return fail(error,
                                said(QT_TRANSLATE_NOOP(
                                         "norv", "Die Verknüpfungen von \"%1\" bilden einen Ring (Bild %2)."),
                                     std::string(key), ring));
                }
                const auto link = image.links.find(key);
                if (link == image.links.end()) {
                    const auto v = image.values.find(key);
                    found = v != image.values.end();
                    if (found) value = v->second;
                    state[std::size_t(at)] = 2;
                    break;
                }
                if (link->second >= count)
                    return fail(error,
                                said(QT_TRANSLATE_NOOP(
                                         "norv", "Bild %1 verknüpft \"%2\" mit Bild %3, das es nicht gibt."),
                                     std::to_string(at), std::string(key), std::to_string(link->second)));
                state[std::size_t(at)] = 1;
                chain.push_back(at);
                at = link->second;
            }
            for (const int k : chain) {
                state[std::size_t(k)] = 2;
                if (found) project.images[std::size_t(k)].values[key] = value;
                else project.images[std::size_t(k)].values.erase(key);
            }
        }
    }
    for (std::size_t i = 0; i < project.controlPoints.size(); ++i) {
        const PtoControlPoint& c = project.controlPoints[i];
        if (c.imageA >= count || c.imageB >= count)
            return fail(error,
                        said(QT_TRANSLATE_NOOP("norv", "Kontrollpunkt %1 nennt ein Bild, das es nicht gibt."),
                             std::to_string(i + 1)));
    }
    for (const PtoMask& m : project.masks)
        if (m.image >= count)
            return fail(error,
                        said(QT_TRANSLATE_NOOP("norv", "Eine Maske nennt ein Bild, das es nicht gibt.")));
    for (const auto& [key, image] : project.optimise)
        if (image >= count)
            return fail(error, said(QT_TRANSLATE_NOOP(
                                   "norv", "Eine Optimierungsvariable nennt ein Bild, das es nicht gibt.")));
    result = std::move(project);
    return true;
}

std::string writePtoText(const PtoProject& project)
{
    std::string out = "# PanoTools script, written by Quillmere\n";
    out += "p f" + std::to_string(project.projection) + " w" + std::to_string(project.width) + " h" +
           std::to_string(project.height) + " v" + formatNumber(project.hfov);
    if (project.hasExposure) out += " E" + formatNumber(project.exposure);
    out += " R" + std::to_string(project.outputKind);
    if (project.hasCrop)
        out += " S" + formatNumber(project.crop[0]) + "," + formatNumber(project.crop[1]) + "," +
               formatNumber(project.crop[2]) + "," + formatNumber(project.crop[3]);
    out += " n\"TIFF_m c:LZW\"\n";
    if (project.hasLevels)
        out += std::string(levelsCommentStart) + " blackpoint=" + std::to_string(project.blackPoint) +
               " whitepoint=" + std::to_string(project.whitePoint) + "\n";
    out += "m i0\n\n";
    static const char* const order[] = {"v",  "Ra", "Rb", "Rc", "Rd", "Re", "Eev", "Er", "Eb", "r",   "p",
                                        "y",  "TrX", "TrY", "TrZ", "Tpy", "Tpp", "j", "a", "b", "c", "d",
                                        "e",  "g",  "t",  "Va", "Vb", "Vc", "Vd", "Vx", "Vy", "Vm"};
    for (const PtoImage& image : project.images) {
        out += "i w" + std::to_string(image.width) + " h" + std::to_string(image.height) + " f" +
               std::to_string(image.projection);
        for (const char* key : order) {
            const auto link = image.links.find(key);
            const auto it = image.values.find(key);
            if (link != image.links.end()) out += std::string(" ") + key + "=" + std::to_string(link->second);
            else if (it != image.values.end()) out += std::string(" ") + key + formatNumber(it->second);
        }
        if (image.hasCrop)
            out += std::string(image.cropIsC ? " C" : " S") + formatNumber(image.crop[0]) + "," +
                   formatNumber(image.crop[1]) + "," + formatNumber(image.crop[2]) + "," + formatNumber(image.crop[3]);
        out += " n\"" + image.path + "\"\n";
    }
    out += "\n";
    for (const auto& [key, image] : project.optimise) out += "v " + key + std::to_string(image) + "\n";
    out += "v\n\n";
    for (const PtoControlPoint& c : project.controlPoints)
        out += "c n" + std::to_string(c.imageA) + " N" + std::to_string(c.imageB) + " x" + formatNumber(c.xA) + " y" +
               formatNumber(c.yA) + " X" + formatNumber(c.xB) + " Y" + formatNumber(c.yB) + " t" +
               std::to_string(c.type) + "\n";
    for (const PtoMask& m : project.masks) {
        out += "k i" + std::to_string(m.image) + " t" + std::to_string(m.type) + " p\"";
        for (std::size_t k = 0; k < m.points.size(); ++k)
            out += (k ? " " : "") + formatNumber(m.points[k][0]) + " " + formatNumber(m.points[k][1]);
        out += "\"\n";
    }
    if (!project.peerSettings.empty()) {
        out += "\n";
        for (const std::string& line : project.peerSettings) out += line + "\n";
    }
    return out;
}

// ---- Model conversions ----

namespace {

// Solves the normal equations of a small least-squares problem (n <= 4) by Gaussian elimination
// with partial pivoting; false when they are singular.
template <std::size_t N>
bool solveLeastSquares(const std::vector<std::array<double, N>>& rows, const std::vector<double>& rhs,
                       std::array<double, N>& x)
{
    double m[N][N + 1] = {};
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t j = 0; j < N; ++j) m[i][j] += rows[k][i] * rows[k][j];
            m[i][N] += rows[k][i] * rhs[k];
        }
    for (std::size_t c = 0; c < N; ++c) {
        std::size_t best = c;
        for (std::size_t r = c + 1; r < N; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[best][c])) best = r;
        if (std::fabs(m[best][c]) < 1e-300) return false;
        if (best != c)
            for (std::size_t j = 0; j <= N; ++j) std::swap(m[c][j], m[best][j]);
        for (std::size_t r = 0; r < N; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (std::size_t j = c; j <= N; ++j) m[r][j] -= f * m[c][j];
        }
    }
    for (std::size_t i = 0; i < N; ++i) x[i] = m[i][N] / m[i][i];
    return true;
}

constexpr int fitSamples = 200;

double scriptImageRadius(double a, double b, double c, double r)
{
    return r * (((a * r + b) * r + c) * r + 1.0 - a - b - c);
}

double programIdealRadius(const std::array<double, 4>& k, double q)
{
    const double q2 = q * q, q3 = q2 * q;
    return q * (1.0 - (k[0] + k[1] + k[2] + k[3]) + k[3] * q2 + k[2] * q3 + k[1] * q3 * q + k[0] * q3 * q2);
}

} // namespace

std::array<double, 4> fitProgramLens(double a, double b, double c, double maxRadius, double* residual)
{
    if (residual) *residual = 0.0;
    if (a == 0.0 && b == 0.0 && c == 0.0) return {};
    return fitProgramLensToCurve([&](double r) { return scriptImageRadius(a, b, c, r); }, maxRadius, residual);
}

std::array<double, 4> fitProgramLensToCurve(const std::function<double(double)>& imageRadius, double maxRadius,
                                            double* residual)
{
    std::array<double, 4> k{};
    if (residual) *residual = 0.0;
    // The program's lens keeps radius 1 where it is: a curve that moves it (a lens whose
    // polynomial is not fixed there, or one scaled to another sensor) is a focal length r1 times
    // longer, and the ideal radii are taken in its units.
    double lo = 0.0, hi = std::max(2.0 * maxRadius, 2.0);
    if (!(imageRadius(hi) > 1.0)) return k;
    for (int it = 0; it < 80; ++it) {
        const double mid = 0.5 * (lo + hi);
        (imageRadius(mid) < 1.0 ? lo : hi) = mid;
    }
    const double r1 = std::fabs(imageRadius(1.0) - 1.0) < 1e-12 ? 1.0 : 0.5 * (lo + hi);
    // ideal r -> image q by the curve; the program's lens must give r back from q:
    // r - q = q (a'(q^5 - 1)... ) is linear in the program's four coefficients.
    std::vector<std::array<double, 4>> rows;
    std::vector<double> rhs;
    std::vector<std::pair<double, double>> samples;
    for (int i = 1; i <= fitSamples; ++i) {
        const double r = maxRadius * i / fitSamples;
        const double q = imageRadius(r * r1);
        if (!(q > 0.0) || !std::isfinite(q)) continue;
        const double q2 = q * q, q3 = q2 * q;
        rows.push_back({q * (q3 * q2 - 1.0), q * (q3 * q - 1.0), q * (q3 - 1.0), q * (q2 - 1.0)});
        rhs.push_back(r - q);
        samples.emplace_back(q, r);
    }
    if (rows.size() < 4 || !solveLeastSquares(rows, rhs, k)) return {};
    double worst = 0.0;
    for (const auto& [q, r] : samples) worst = std::max(worst, std::fabs(programIdealRadius(k, q) - r));
    if (residual) *residual = worst;
    return k;
}

std::array<double, 3> fitScriptLens(const std::array<double, 4>& k, double maxRadius, double* residual)
{
    std::array<double, 3> abc{};
    if (residual) *residual = 0.0;
    if (k[0] == 0.0 && k[1] == 0.0 && k[2] == 0.0 && k[3] == 0.0) return abc;
    std::vector<std::array<double, 3>> rows;
    std::vector<double> rhs;
    std::vector<std::pair<double, double>> samples;
    for (int i = 1; i <= fitSamples; ++i) {
        const double q = maxRadius * i / fitSamples;
        const double r = programIdealRadius(k, q);
        if (!(r > 0.0) || !std::isfinite(r)) continue;
        rows.push_back({r * (r * r * r - 1.0), r * (r * r - 1.0), r * (r - 1.0)});
        rhs.push_back(q - r);
        samples.emplace_back(q, r);
    }
    if (rows.size() < 3 || !solveLeastSquares(rows, rhs, abc)) return {};
    // The residual in the ideal radius, as the other direction reports it: the script's lens
    // inverted by bisection at each image radius.
    double worst = 0.0;
    for (const auto& [q, r] : samples) {
        double lo = 0.0, hi = 2.0 * maxRadius + 1.0;
        for (int it = 0; it < 80; ++it) {
            const double mid = 0.5 * (lo + hi);
            (scriptImageRadius(abc[0], abc[1], abc[2], mid) < q ? lo : hi) = mid;
        }
        worst = std::max(worst, std::fabs(0.5 * (lo + hi) - r));
    }
    if (residual) *residual = worst;
    return abc;
}

std::array<double, 3> fitProgramVignetting(const std::array<double, 4>& v, double* residual)
{
    // Both divide the linear value by a polynomial in the squared radius, the program's fixed at
    // 1 in the centre: the same curve once the script's is divided by Va.
    if (residual) *residual = 0.0;
    const double va = v[0] != 0.0 ? v[0] : 1.0;
    return {v[3] / va, v[2] / va, v[1] / va};
}

std::array<double, 4> fitScriptVignetting(const std::array<double, 3>& c, double* residual)
{
    if (residual) *residual = 0.0;
    return {1.0, c[2], c[1], c[0]};
}

namespace {

int lensTypeOfProjection(int f)
{
    switch (f) {
    case 2: return 4; // circular fisheye
    case 3: return 3; // full-frame fisheye
    // Orthographic, stereographic, Thoby and equisolid fisheyes: the equidistant one is nearest.
    case 8: case 10: case 20: case 21: return 3;
    default: return 1;
    }
}

int projectionOfLensType(int lensType) { return lensType == 4 ? 2 : lensType == 3 ? 3 : 0; }

// The yaw a panorama looks at: 0 in a script, 180 here. Results wrap to the half-open turn each
// side keeps its yaws in, so a yaw read and written again comes back as it was.
double programYawOfScript(double yaw)
{
    double y = std::fmod(yaw + 180.0, 360.0);
    if (y < 0.0) y += 360.0;
    return y;
}

double scriptYawOfProgram(double yaw)
{
    double y = std::fmod(yaw - 180.0, 360.0);
    if (y >= 180.0) y -= 360.0;
    if (y < -180.0) y += 360.0;
    return y;
}

// The half short side and the largest image radius in half short sides.
double imageRadiusSpan(int width, int height)
{
    const double hs = std::min(width, height) * 0.5;
    return std::sqrt(double(width) * width + double(height) * height) * 0.5 / hs;
}

// Whether a pixel centre is inside the polygon, by the even-odd rule: the crossings of the row's
// centre line with the edges, sorted, pair up into runs. The script's masks have the pixel centres
// at whole numbers (pixel x spans x - 0.5 .. x + 0.5), as the peer's renderer applies them.
void polygonRuns(const std::vector<std::array<double, 2>>& polygon, double rowCentre, std::vector<double>& crossings)
{
    crossings.clear();
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = polygon[i];
        const auto& b = polygon[(i + 1) % n];
        if ((a[1] <= rowCentre) == (b[1] <= rowCentre)) continue;
        const double x = a[0] + (rowCentre - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        crossings.push_back(std::isnan(x) ? -1.0 : x);
    }
    std::sort(crossings.begin(), crossings.end());
}

// A rectilinear image of a script as its camera: the ray of a pixel and the pixel of a ray, in
// Hugin's conventions (camera axes x right, y down, z forward; yaw turns right, pitch up, roll
// clockwise; the radial polynomial a, b, c of the ideal radius in half short sides gives the
// image's radius; d, e shift the centre). Pixels in the script's own size, centres at whole numbers.
class ScriptCamera
{
public:
    explicit ScriptCamera(const PtoImage& image)
        : w(image.width), h(image.height), a(image.value("a")), b(image.value("b")), c(image.value("c"))
    {
        const double v = image.value("v", 50.0) * pi / 180.0;
        valid = image.projection == 0 && w > 0 && h > 0 && v > 0 && v < pi;
        focal = valid ? w / 2.0 / std::tan(v / 2) : 1.0;
        half = std::min(w, h) / 2.0;
        cx = w / 2.0 - 0.5 + image.value("d"), cy = h / 2.0 - 0.5 + image.value("e");
        const double yaw = image.value("y") * pi / 180.0, pitch = image.value("p") * pi / 180.0,
                     roll = image.value("r") * pi / 180.0;
        const double cy_ = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch),
                     cr = std::cos(roll), sr = std::sin(roll);
        // yaw * pitch * roll
        const double Y[9] = {cy_, 0, sy, 0, 1, 0, -sy, 0, cy_}, P[9] = {1, 0, 0, 0, cp, -sp, 0, sp, cp},
                     R[9] = {cr, -sr, 0, sr, cr, 0, 0, 0, 1};
        double YP[9] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) YP[i * 3 + j] += Y[i * 3 + k] * P[k * 3 + j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) m[i * 3 + j] += YP[i * 3 + k] * R[k * 3 + j];
    }

    bool valid = false;

    std::array<double, 3> ray(double x, double y) const
    {
        const double dx = x - cx, dy = y - cy;
        const double rd = std::hypot(dx, dy) / half;
        // The ideal radius whose image radius is rd (Newton from rd itself).
        double r = rd;
        for (int i = 0; i < 20 && rd > 0; ++i) {
            const double f = imageRadius(r) - rd;
            const double slope = ((4 * a * r + 3 * b) * r + 2 * c) * r + (1 - a - b - c);
            if (std::abs(slope) < 1e-12) break;
            r -= f / slope;
            if (std::abs(f) < 1e-12) break;
        }
        const double k = rd > 0 ? r / rd : 1.0;
        const double q[3] = {dx * k / focal, dy * k / focal, 1.0};
        return {m[0] * q[0] + m[1] * q[1] + m[2] * q[2], m[3] * q[0] + m[4] * q[1] + m[5] * q[2],
                m[6] * q[0] + m[7] * q[1] + m[8] * q[2]};
    }

    // False when the ray does not meet the image.
    bool pixel(const std::array<double, 3>& d, double& x, double& y) const
    {
        const double q[3] = {m[0] * d[0] + m[3] * d[1] + m[6] * d[2], m[1] * d[0] + m[4] * d[1] + m[7] * d[2],
                             m[2] * d[0] + m[5] * d[1] + m[8] * d[2]};
        if (q[2] <= 1e-9) return false;
        const double ux = q[0] / q[2] * focal, uy = q[1] / q[2] * focal;
        const double ru = std::hypot(ux, uy) / half;
        const double s = ru > 0 ? imageRadius(ru) / ru : 1.0;
        x = cx + ux * s, y = cy + uy * s;
        return x >= -0.5 && y >= -0.5 && x <= w - 0.5 && y <= h - 0.5;
    }

private:
    double imageRadius(double r) const { return ((a * r + b) * r + c) * r * r + (1 - a - b - c) * r; }

    static constexpr double pi = 3.14159265358979323846;
    int w, h;
    double a, b, c, focal = 1, half = 1, cx = 0, cy = 0;
    double m[9] = {};
};

bool insidePolygon(const std::vector<std::array<double, 2>>& polygon, double x, double y)
{
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto& p = polygon[i];
        const auto& q = polygon[j];
        if ((p[1] > y) != (q[1] > y) && x < (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1]) + p[0]) inside = !inside;
    }
    return inside;
}

} // namespace

// The script's masks as the images' bit masks (a set bit: the pixel does not contribute):
// exclusions (types 0 and 4) set the pixels inside. An inclusion (1) means in the script that
// this image stays whole inside it and the others give way there: it sets the pixels of every
// other image that show the same place (below). The lens kind (4) holds here for its own image only, and says so; the
// stack kinds are named. Masks are made at the sizes the image files really have, after they are
// loaded, and their pixels are bounded in all: a mask beyond the bounds is named instead.
bool rasterisePtoMasks(const PtoProject& pto, const std::vector<std::array<int, 2>>& sizes, ProjectFileModel& m,
                       std::vector<std::string>& notTaken)
{
    constexpr double maxMaskPixels = 200e6;
    constexpr double maxMaskWork = 2e8; // rows x polygon points of one image
    double pixelsLeft = maxPtoMaskPixelsInAll;
    const std::size_t count = std::min({pto.images.size(), sizes.size(), m.images.size()});
    std::vector<std::vector<const PtoMask*>> ofImage(count);
    std::vector<const PtoMask*> including;
    for (const PtoMask& mask : pto.masks) {
        // The stack kinds (2, 3) reach images the program cannot group that way.
        if (mask.type == 2 || mask.type == 3 || mask.type > 4) {
            noteOnce(notTaken, said(QT_TRANSLATE_NOOP("norv", "Maske vom Typ %1 nicht übernommen"),
                                    std::to_string(mask.type)));
            continue;
        }
        if (mask.points.size() < 3 || mask.image < 0 || std::size_t(mask.image) >= count) continue;
        if (mask.type == 1) {
            including.push_back(&mask);
            continue;
        }
        if (mask.type == 4)
            noteOnce(notTaken,
                     said(QT_TRANSLATE_NOOP("norv", "Maske vom Typ 4 gilt nur für ihr eigenes Bild")));
        ofImage[std::size_t(mask.image)].push_back(&mask);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<const PtoMask*>& excluding = ofImage[i];
        if (excluding.empty()) continue;
        double points = 0.0;
        for (const PtoMask* mask : excluding) points += double(mask->points.size());
        // The script's polygons are in the pixels its image line gives; the file's may differ.
        const int w = sizes[i][0], h = sizes[i][1];
        if (w <= 0 || h <= 0) continue;
        const double sx = pto.images[i].width > 0 ? double(w) / pto.images[i].width : 1.0;
        const double sy = pto.images[i].height > 0 ? double(h) / pto.images[i].height : 1.0;
        if (double(w) * h > maxMaskPixels || points * h > maxMaskWork || double(w) * h > pixelsLeft) {
            noteOnce(notTaken, said(QT_TRANSLATE_NOOP("norv", "Bild %1: Masken (zu groß) nicht übernommen"),
                                    std::to_string(i)));
            continue;
        }
        pixelsLeft -= double(w) * h;
        std::vector<PtoMask> scaled;
        for (const PtoMask* polygon : excluding) {
            PtoMask copy = *polygon;
            if (sx != 1.0 || sy != 1.0)
                for (auto& pt : copy.points) pt = {(pt[0] + 0.5) * sx - 0.5, (pt[1] + 0.5) * sy - 0.5};
            scaled.push_back(std::move(copy));
        }
        ProjectMask& mask = m.images[i].mask.emplace();
        mask.width = w;
        mask.height = h;
        const std::size_t bytesPerRow = (std::size_t(w) + 7) / 8;
        try {
            mask.bits.assign(bytesPerRow * std::size_t(h), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        auto fillRuns = [&](const PtoMask& polygon, int y, bool set, std::vector<double>& crossings) {
            polygonRuns(polygon.points, y, crossings);
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                // Pixels whose centres x lie in (c0, c1]: a centre on a polygon's left edge is
                // outside, on its right edge inside, as the peer's renderer has it.
                const double c0 = std::clamp(crossings[k], -1.0, double(w));
                const double c1 = std::clamp(crossings[k + 1], -1.0, double(w));
                for (int x = std::max(0, int(std::floor(c0)) + 1); x < w && x <= c1; ++x) {
                    std::uint8_t& byte = mask.bits[std::size_t(y) * bytesPerRow + std::size_t(x >> 3)];
                    const auto bit = std::uint8_t(0x80 >> (x & 7));
                    byte = set ? std::uint8_t(byte | bit) : std::uint8_t(byte & ~bit);
                }
            }
        };
        std::vector<double> crossings;
        for (int y = 0; y < h; ++y)
            for (const PtoMask& polygon : scaled) fillRuns(polygon, y, true, crossings);
        // Bits past the width in each row's last byte stay clear, as the program's masks keep them.
        if (w % 8 != 0)
            for (int y = 0; y < h; ++y)
                mask.bits[std::size_t(y) * bytesPerRow + bytesPerRow - 1] &= std::uint8_t(0xFF << (8 - w % 8));
    }
    // An inclusion keeps its image whole inside it: every other image gives way there, as if
    // the user had drawn the same place as an exclusion on each of them. Each pixel of another
    // image is followed to its ray and into the including image; rectilinear images only. The
    // work (pixels followed times the polygons' points) is bounded in all, as the masks' pixels are.
    double includeWorkLeft = 10 * maxMaskWork;
    for (const PtoMask* include : including) {
        const std::size_t i = std::size_t(include->image);
        const ScriptCamera holder(pto.images[i]);
        if (!holder.valid) {
            noteOnce(notTaken,
                     said(QT_TRANSLATE_NOOP(
                         "norv",
                         "Einschlussmasken von Bildern, die keine Rechtecklinsen haben, nicht übernommen")));
            continue;
        }
        for (std::size_t j = 0; j < count; ++j) {
            if (j == i) continue;
            const ScriptCamera other(pto.images[j]);
            const int w = sizes[j][0], h = sizes[j][1];
            if (!other.valid || w <= 0 || h <= 0) continue;
            const double work = double(w) * h * double(include->points.size() + 8);
            if (double(w) * h > maxMaskPixels || work > includeWorkLeft ||
                (!m.images[j].mask && double(w) * h > pixelsLeft)) {
                noteOnce(notTaken, said(QT_TRANSLATE_NOOP(
                                            "norv", "Bild %1: Einschlussmaske (zu groß) nicht übernommen"),
                                        std::to_string(j)));
                continue;
            }
            includeWorkLeft -= work;
            const std::size_t bytesPerRow = (std::size_t(w) + 7) / 8;
            if (!m.images[j].mask) {
                pixelsLeft -= double(w) * h;
                ProjectMask& fresh = m.images[j].mask.emplace();
                fresh.width = w;
                fresh.height = h;
                try {
                    fresh.bits.assign(bytesPerRow * std::size_t(h), 0);
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            ProjectMask& mask = *m.images[j].mask;
            if (mask.width != w || mask.height != h) continue;
            // Drawn into as rows: a mask held as its file packs it is unpacked (its size is the image's).
            if (mask.bits.empty() && !mask.packed.empty()) {
                mask.bits = mask.rows();
                mask.packed.clear();
            }
            // The file's pixels in the script's: the script may give the image another size.
            const double sx = pto.images[j].width > 0 ? double(w) / pto.images[j].width : 1.0;
            const double sy = pto.images[j].height > 0 ? double(h) / pto.images[j].height : 1.0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double hx = 0, hy = 0;
                    if (!holder.pixel(other.ray((x + 0.5) / sx - 0.5, (y + 0.5) / sy - 0.5), hx, hy)) continue;
                    if (!insidePolygon(include->points, hx, hy)) continue;
                    mask.bits[std::size_t(y) * bytesPerRow + std::size_t(x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
                }
        }
    }
    return true;
}

namespace {

// The pixels of a mask for which `inMask` holds, as closed outlines along the pixels' edges: each
// outline the corners (whole numbers, the corner before pixel x is x) where it turns. Outer outlines
// run clockwise on the screen, the outlines of holes the other way; where two pixels touch at a
// corner only, they have outlines of their own. False when the corners would pass `budget`.
template <typename InMask>
bool maskOutlines(int w, int h, const InMask& inMask, std::size_t budget,
                  std::vector<std::vector<std::array<int, 2>>>& outlines)
{
    auto in = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && inMask(x, y); };
    // Every outline has a top edge of a pixel (walked east); each is walked once.
    std::vector<bool> walked(std::size_t(w) * std::size_t(h), false);
    constexpr int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1}; // east, south, west, north
    std::size_t corners = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!in(x, y) || in(x, y - 1) || walked[std::size_t(y) * std::size_t(w) + std::size_t(x)]) continue;
            std::vector<std::array<int, 2>> outline;
            int cx = x, cy = y, dir = 0;
            do {
                if (dir == 0) walked[std::size_t(cy) * std::size_t(w) + std::size_t(cx)] = true;
                cx += dx[dir];
                cy += dy[dir];
                const bool out[4] = {in(cx, cy) && !in(cx, cy - 1), in(cx - 1, cy) && !in(cx, cy),
                                     in(cx - 1, cy - 1) && !in(cx - 1, cy), in(cx, cy - 1) && !in(cx - 1, cy - 1)};
                // Where two edges leave (pixels touching at a corner), the right turn keeps to the
                // pixel the outline came along.
                const int next = out[(dir + 1) % 4] ? (dir + 1) % 4 : out[dir] ? dir : (dir + 3) % 4;
                if (next != dir) {
                    outline.push_back({cx, cy});
                    if (++corners > budget) return false;
                }
                dir = next;
            } while (cx != x || cy != y || dir != 0);
            outlines.push_back(std::move(outline));
        }
    return true;
}

// An image's bit mask as script masks, in the image's pixels (`scale` is the image's side over the
// mask's): the set pixels as exclusions. Outlines without holes are a mask each; where there are holes, all outlines go into
// one mask, joined by bridges along the pixels' edges walked there and back, so that the even-odd
// and the non-zero rule both fill exactly the pixels. No edge passes through a pixel centre. False
// when the corners would pass `budget` (which is lowered by those written).
bool maskPolygons(const ProjectMask& mask, int image, double scaleX, double scaleY, std::size_t& budget,
                  std::vector<PtoMask>& masks)
{
    const int w = mask.width, h = mask.height;
    const std::size_t bytesPerRow = (std::size_t(std::max(w, 0)) + 7) / 8;
    const std::vector<std::uint8_t> bits = mask.rows();
    if (w <= 0 || h <= 0 || bits.size() < bytesPerRow * std::size_t(h)) return true;
    auto isSet = [&](int x, int y) {
        return (bits[std::size_t(y) * bytesPerRow + std::size_t(x >> 3)] & (0x80 >> (x & 7))) != 0;
    };
    std::size_t setCount = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setCount += isSet(x, y) ? 1 : 0;
    if (setCount == 0) return true;
    // Always the pixels left out, as exclusions: a script's inclusion means something else (its
    // image stays whole there and the others give way).
    std::vector<std::vector<std::array<int, 2>>> outlines;
    if (!maskOutlines(w, h, isSet, budget, outlines)) return false;
    auto point = [&](const std::array<int, 2>& c) {
        return std::array<double, 2>{c[0] * scaleX - 0.5, c[1] * scaleY - 0.5};
    };
    bool holes = false;
    for (const auto& outline : outlines) {
        long long area = 0;
        for (std::size_t k = 0; k < outline.size(); ++k) {
            const auto& a = outline[k];
            const auto& b = outline[(k + 1) % outline.size()];
            area += (long long)a[0] * b[1] - (long long)b[0] * a[1];
        }
        holes = holes || area < 0;
    }
    std::size_t added = 0;
    if (!holes) {
        for (const auto& outline : outlines) {
            PtoMask m{image, 0, {}};
            for (const auto& c : outline) m.points.push_back(point(c));
            added += m.points.size();
            masks.push_back(std::move(m));
        }
    } else {
        // Each outline from its last corner round to it again, then a bridge (along a row edge,
        // then a column edge) to the next one's; after the last, the bridges back.
        std::vector<std::array<int, 2>> ring, back;
        for (std::size_t i = 0; i < outlines.size(); ++i) {
            ring.push_back(outlines[i].back());
            ring.insert(ring.end(), outlines[i].begin(), outlines[i].end());
            if (i + 1 == outlines.size()) break;
            const std::array<int, 2> from = outlines[i].back(), to = outlines[i + 1].back();
            ring.push_back({to[0], from[1]});
            back.push_back(from);
            back.push_back({to[0], from[1]});
        }
        ring.insert(ring.end(), back.rbegin(), back.rend());
        PtoMask m{image, 0, {}};
        for (std::size_t k = 0; k < ring.size(); ++k)
            if (ring[k] != ring[(k + 1) % ring.size()]) m.points.push_back(point(ring[k]));
        if (m.points.size() > budget) return false;
        added = m.points.size();
        masks.push_back(std::move(m));
    }
    budget -= std::min(budget, added);
    return true;
}

// An image's bit mask split into the pixels the script's lens masks (kind 4) of that image cover
// and the others, by the pixel centres as the reader filled them. Both empty when the script has
// no lens mask over a set pixel of the image.
std::pair<ProjectMask, ProjectMask> splitLensMaskPixels(const ProjectMask& mask, const PtoProject& script,
                                                        int image)
{
    const int w = mask.width, h = mask.height;
    const std::size_t bytesPerRow = (std::size_t(std::max(w, 0)) + 7) / 8;
    const std::vector<std::uint8_t> bits = mask.rows();
    if (w <= 0 || h <= 0 || bits.size() < bytesPerRow * std::size_t(h) ||
        std::size_t(image) >= script.images.size())
        return {};
    const PtoImage& line = script.images[std::size_t(image)];
    const double sx = line.width > 0 ? double(w) / line.width : 1.0,
                 sy = line.height > 0 ? double(h) / line.height : 1.0;
    std::vector<std::vector<std::array<double, 2>>> lensPolygons;
    for (const PtoMask& k : script.masks) {
        if (k.type != 4 || k.image != image || k.points.size() < 3) continue;
        auto& scaled = lensPolygons.emplace_back(k.points);
        for (auto& pt : scaled) pt = {(pt[0] + 0.5) * sx - 0.5, (pt[1] + 0.5) * sy - 0.5};
    }
    if (lensPolygons.empty()) return {};
    ProjectMask plain{mask.width, mask.height, bits, {}}, lens = plain;
    std::fill(lens.bits.begin(), lens.bits.end(), std::uint8_t(0));
    bool any = false;
    std::vector<double> crossings;
    for (int y = 0; y < h; ++y)
        for (const auto& polygon : lensPolygons) {
            polygonRuns(polygon, y, crossings);
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                // Centres in (c0, c1], as the reader fills a polygon.
                const double c0 = std::clamp(crossings[k], -1.0, double(w));
                const double c1 = std::clamp(crossings[k + 1], -1.0, double(w));
                for (int x = std::max(0, int(std::floor(c0)) + 1); x < w && x <= c1; ++x) {
                    const std::size_t at = std::size_t(y) * bytesPerRow + std::size_t(x >> 3);
                    const auto bit = std::uint8_t(0x80 >> (x & 7));
                    if (!(bits[at] & bit)) continue;
                    lens.bits[at] |= bit;
                    plain.bits[at] &= std::uint8_t(~bit);
                    any = true;
                }
            }
        }
    if (!any) return {};
    return {std::move(plain), std::move(lens)};
}

} // namespace

bool programLensOfScriptImage(const PtoImage& image, std::array<double, 8>& values, double* residualPixels)
{
    const double span = imageRadiusSpan(image.width, image.height);
    double residual = 0.0;
    const std::array<double, 4> k = fitProgramLens(image.value("a"), image.value("b"), image.value("c"), span, &residual);
    const double hs = std::min(image.width, image.height) * 0.5;
    if (residualPixels) *residualPixels = residual * hs;
    // The script shifts the image against the lens centre by d, e pixels; the program shifts the
    // point before its polynomial, in half short sides.
    const double sx = -image.value("d") / hs, sy = -image.value("e") / hs;
    values = {k[0], k[1], k[2], k[3], sx, sy, sx, sy};
    return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); }) &&
           residual * hs <= 5.0;
}

bool ptoToProjectModel(const PtoProject& pto, const std::string& ptoPath, ProjectFileModel& model,
                       std::vector<std::string>& notTaken, std::vector<std::string>& fitLog, std::string* error)
{
    (void)ptoPath;
    const int count = int(pto.images.size());
    if (count == 0)
        return fail(error, said(QT_TRANSLATE_NOOP("norv", "Das Hugin-Projekt hat keine Bilder.")));
    for (const std::string& n : pto.notRead) noteOnce(notTaken, n);

    PanoramaSettings settings;
    GeoLocation geotag;
    ProjectState state;
    ProjectDocumentFacts facts;
    settings.multiRowCylindrical = pto.projection == 1 ? 1 : 0;
    if (pto.projection != 1 && pto.projection != 2)
        noteOnce(notTaken, said(QT_TRANSLATE_NOOP("norv", "Panorama-Projektion %1 (kugelförmig verwendet)"),
                                std::to_string(pto.projection)));
    settings.lensMode = lensTypeOfProjection(pto.images[0].projection);
    settings.geometryValid = true;
    settings.focalMode = 2;
    // An alignment made anew (-a) starts from the script's field of view, as it would from the
    // images' camera data: the first image's focal length on the 36 x 24 mm frame the alignment
    // measures it in, searched within the usual range around it.
    {
        const PtoImage& first = pto.images[0];
        const double v = first.value("v", 0.0) * std::numbers::pi / 180.0;
        const bool fisheye = settings.lensMode >= 3;
        const double pixels = fisheye ? first.width / v : first.width * 0.5 / std::tan(v * 0.5);
        const double focal35 = pixels * std::hypot(36.0, 24.0) / std::hypot(double(first.width), double(first.height));
        if (v > 0.0 && std::isfinite(focal35) && focal35 >= 3.7 && focal35 <= 2500.0) {
            settings.sensorFormat = 0;
            settings.focalLength = settings.configuredFocalLength = focal35;
            settings.savedFocalMode = 1;
        }
    }
    if (pto.outputKind == 1) noteOnce(notTaken, said(QT_TRANSLATE_NOOP("norv", "HDR-Ausgabe (R1)")));
    // The program's white balance is the panorama's, given to every image as it is corrected; a
    // script's is each image's. One both share carries over exactly; differing ones become their
    // (geometric) mean, which the opening names.
    auto balanceOf = [](const PtoImage& image, const char* key) {
        const double v = image.value(key, 1.0);
        return v >= 1e-3 && v <= 1e3 ? v : 1.0;
    };
    std::array<double, 2> balance{1.0, 1.0};
    bool balancesDiffer = false;
    for (int c = 0; c < 2; ++c) {
        const char* key = c == 0 ? "Er" : "Eb";
        double logSum = 0.0;
        for (const PtoImage& image : pto.images) {
            logSum += std::log(balanceOf(image, key));
            balancesDiffer = balancesDiffer || balanceOf(image, key) != balanceOf(pto.images[0], key);
        }
        balance[std::size_t(c)] = balancesDiffer ? std::exp(logSum / count) : balanceOf(pto.images[0], key);
    }
    if (balancesDiffer)
        noteOnce(notTaken,
                 said(QT_TRANSLATE_NOOP("norv", "Weißabgleich je Bild (Er, Eb; ihr Mittel wird verwendet)")));
    // The panorama's factors multiply red and blue; the script's divide them.
    settings.whiteBalance[0] = 1.0 / balance[0];
    settings.whiteBalance[2] = 1.0 / balance[1];
    // The output's levels of the program that wrote the script: the render's, as they were.
    if (pto.hasLevels) {
        settings.autoBlackPoint = pto.blackPoint;
        settings.autoWhitePoint = pto.whitePoint;
    }
    ProjectFileModel m;
    storeSettingsSections(settings, geotag, state, facts, true, m);
    m.flags2 |= 8;
    m.contentLevel = 2;

    // The panorama's exposure: the script's, else the images' mean, as its stitcher takes it.
    double panoExposure = 0.0;
    if (pto.hasExposure) {
        panoExposure = pto.exposure;
    } else {
        for (const PtoImage& image : pto.images) panoExposure += image.value("Eev");
        panoExposure /= count;
    }

    // The images of one camera share its response: each curve is fitted once.
    std::map<std::array<double, 5>, std::pair<std::array<double, 5>, double>> responseFits;
    for (int i = 0; i < count; ++i) {
        const PtoImage& src = pto.images[std::size_t(i)];
        const std::string label = said(QT_TRANSLATE_NOOP("norv", "Bild %1"), std::to_string(i));
        ProjectImage image;
        image.path = src.path;
        std::replace(image.path.begin(), image.path.end(), '\\', '/');
        image.width = src.width;
        image.height = src.height;
        m.images.push_back(image);

        const double hfov = src.value("v", 50.0);
        const int lensType = lensTypeOfProjection(src.projection);
        if (src.projection != 0 && src.projection != 2 && src.projection != 3)
            noteOnce(
                notTaken,
                label +
                    (lensType == 1
                         ? said(QT_TRANSLATE_NOOP(
                                    "norv", ": Bildprojektion %1 (als gewöhnliches Objektiv verwendet)"),
                                std::to_string(src.projection))
                         : said(QT_TRANSLATE_NOOP("norv", ": Bildprojektion %1 (als Fischauge verwendet)"),
                                std::to_string(src.projection))));
        const double maxFov = lensType == 1 ? 179.0 : 360.0;
        if (!(hfov > 0.0 && hfov <= maxFov))
            return fail(error,
                        label + said(QT_TRANSLATE_NOOP(
                                         "norv", ": das Blickfeld %1° ist für dieses Objektiv unmöglich."),
                                     formatNumber(hfov)));
        // The program's fisheye passes through the rectilinear plane, so it reaches 90 degrees from
        // the lens axis and no further.
        if (lensType != 1 &&
            std::sqrt(double(src.width) * src.width + double(src.height) * src.height) * 0.5 * hfov / src.width >
                90.0)
            noteOnce(notTaken,
                     label +
                         said(QT_TRANSLATE_NOOP(
                             "norv", ": Fischauge über 90° vom Bildmittelpunkt (die äußeren Ecken fehlen)")));
        ProjectEntryState entry;
        ProjectImageGeometry& g = entry.geometry.emplace();
        // Both describe a camera by the same angles: yaw to the right, pitch up, roll about the
        // view, each turning the same way. Only the yaw the panorama centres on differs: a
        // script's panorama looks at yaw 0 and has its seam behind, the program's looks at 180
        // and cuts its full turn at 0. Taken over unturned, a rig around the script's front lands
        // on the program's seam and renders as a full turn with its halves at either end.
        g.angles = {hfov, programYawOfScript(src.value("y")), src.value("p"), src.value("r")};
        ProjectDistortion& d = g.distortion.emplace();
        double residual = 0.0;
        const bool lensTaken = programLensOfScriptImage(src, d.values, &residual);
        if (residual > 0.0)
            fitLog.push_back(label + ": lens polynomial fitted, largest residual " + formatNumber(residual) + " px");
        if (!lensTaken)
            return fail(error, label + said(QT_TRANSLATE_NOOP("norv", ": das Objektiv lässt sich nicht übernehmen.")));
        d.lensType = lensType;
        if (src.value("g") != 0.0 || src.value("t") != 0.0)
            noteOnce(notTaken, label + said(QT_TRANSLATE_NOOP("norv", ": Scherung (g, t)")));
        if (src.value("TrX") != 0.0 || src.value("TrY") != 0.0 || src.value("TrZ") != 0.0)
            noteOnce(notTaken,
                     label + said(QT_TRANSLATE_NOOP("norv", ": Verschiebung der Kamera (TrX, TrY, TrZ)")));
        if (src.hasCrop)
            noteOnce(notTaken, label + said(QT_TRANSLATE_NOOP("norv", ": Bildausschnitt (S, C)")));

        ProjectColourBlock& colour = entry.colour.emplace();
        const double ev = src.value("Eev") - panoExposure;
        if (!(std::fabs(ev) <= 64.0))
            return fail(error,
                        label + said(QT_TRANSLATE_NOOP("norv", ": die Belichtung %1 EV ist unmöglich."),
                                     formatNumber(src.value("Eev"))));
        // A higher Eev is a darker picture; the program's factor is the picture's brightness
        // relative to the panorama, by which it divides. Va, the script's vignetting in the
        // centre, is part of that brightness.
        colour.exposure = std::exp2(-ev);
        if (pto.hasLevels) {
            colour.blackPoint = pto.blackPoint;
            colour.whitePoint = pto.whitePoint;
        }
        const double er = src.value("Er", 1.0), eb = src.value("Eb", 1.0);
        if (!(er >= 1e-3 && er <= 1e3 && eb >= 1e-3 && eb <= 1e3))
            noteOnce(notTaken, label + said(QT_TRANSLATE_NOOP("norv", ": Weißabgleich (Er, Eb)")));
        // Both divide the red and blue values by these factors; the image's are the panorama's.
        colour.whiteBalance[3] = balance[0];
        colour.whiteBalance[5] = balance[1];
        // The script's response is a curve of the forward basis, the program's weights are of the
        // inverse one: the weights are fitted to the script's curve inverted (all 0 is the mean
        // curve in both, but not the same curve).
        const std::array<double, 5> response{src.value("Ra"), src.value("Rb"), src.value("Rc"), src.value("Rd"),
                                             src.value("Re")};
        auto fitted = responseFits.find(response);
        if (fitted == responseFits.end()) {
            double residual = 0.0;
            const std::array<double, 5> w = inverseWeightsOfResponse(response, &residual);
            fitted = responseFits.emplace(response, std::make_pair(w, residual)).first;
            // Said once for each curve, at the first image that has it.
            if (std::isfinite(residual))
                fitLog.push_back(label + ": response curve fitted, largest residual " +
                                 formatNumber(residual * 255.0) + " levels");
        }
        const auto& [weights, responseResidual] = fitted->second;
        if (std::all_of(weights.begin(), weights.end(), [](double x) { return std::isfinite(x); }) &&
            std::isfinite(responseResidual)) {
            for (int w = 0; w < 5; ++w) colour.weights[std::size_t(w)] = weights[std::size_t(w)];
        } else {
            for (int w = 0; w < 5; ++w) colour.weights[std::size_t(w)] = 0.0;
            noteOnce(notTaken,
                     label + said(QT_TRANSLATE_NOOP("norv", ": Kamerakurve (Ra–Re; die mittlere Kurve wird verwendet)")));
        }
        std::array<double, 4> v{src.value("Va", 1.0), src.value("Vb"), src.value("Vc"), src.value("Vd")};
        // Va is the picture's brightness in its centre: at or below 0 the picture is black, and
        // past the exposure's 64 EV either way it is no brightness a photograph has. Such a
        // vignetting is no curve of this image: none is taken, and the user is told.
        if (!(v[0] >= std::exp2(-64.0) && v[0] <= std::exp2(64.0))) {
            noteOnce(notTaken,
                     label + said(QT_TRANSLATE_NOOP("norv",
                                                    ": Vignettierung (Va%1 ist unmöglich; keine verwendet)"),
                                  formatNumber(v[0])));
            v = {1.0, 0.0, 0.0, 0.0};
        }
        colour.exposure *= v[0];
        double vres = 0.0;
        std::array<double, 3> vc = fitProgramVignetting(v, &vres);
        if (!std::all_of(vc.begin(), vc.end(), [](double x) { return std::isfinite(x); }) || !std::isfinite(vres)) {
            noteOnce(notTaken, label + said(QT_TRANSLATE_NOOP("norv", ": Vignettierung (Va–Vd)")));
            vc = {0.0, 0.0, 0.0};
            vres = 0.0;
        }
        colour.vignettingEnabled = (vc[0] != 0.0 || vc[1] != 0.0 || vc[2] != 0.0) ? 1 : 0;
        colour.vignetting = vc;
        if (vres > 0.0)
            fitLog.push_back(label + ": vignetting fitted, largest residual " + formatNumber(vres * 255.0) + " levels");
        if (src.value("Vx") != 0.0 || src.value("Vy") != 0.0)
            noteOnce(notTaken, label + said(QT_TRANSLATE_NOOP("norv", ": Vignettierungsmitte (Vx, Vy)")));
        const int vm = int(src.value("Vm", 5.0));
        if (vm & 8)
            noteOnce(notTaken, label + said(QT_TRANSLATE_NOOP("norv", ": Flatfield-Vignettierung (Vm)")));
        m.entries.push_back(std::move(entry));
        m.placedImages.push_back(i);
    }

    // Stacks (images of one view at several exposures) share their place by links.
    const bool stacked = std::any_of(pto.images.begin(), pto.images.end(), [](const PtoImage& image) {
        return image.links.count("y") || image.links.count("p") || image.links.count("r");
    });
    if (stacked)
        noteOnce(notTaken, said(QT_TRANSLATE_NOOP(
                               "norv", "Stapel (verknüpfte Lage; ihre Bilder werden einzeln verwendet, beim "
                                       "Speichern bleiben sie)")));

    // Control points: one pair per image pair, points in the loaded images' pixels.
    std::map<std::pair<int, int>, std::size_t> pairOf;
    for (const PtoControlPoint& c : pto.controlPoints) {
        if (c.type != 0) {
            noteOnce(notTaken,
                     said(QT_TRANSLATE_NOOP("norv", "Linien-Kontrollpunkte (t%1)"), std::to_string(c.type)));
            continue;
        }
        if (c.imageA == c.imageB) {
            noteOnce(notTaken, said(QT_TRANSLATE_NOOP("norv", "Kontrollpunkte innerhalb eines Bildes")));
            continue;
        }
        const bool swap = c.imageA > c.imageB;
        const int a = swap ? c.imageB : c.imageA, b = swap ? c.imageA : c.imageB;
        auto [it, added] = pairOf.emplace(std::make_pair(a, b), m.pairs.size());
        if (added) {
            ProjectPair pair;
            pair.a = a;
            pair.b = b;
            const PtoImage& ia = pto.images[std::size_t(a)];
            const PtoImage& ib = pto.images[std::size_t(b)];
            pair.sizes = {ia.width, ia.height, ib.width, ib.height};
            m.pairs.push_back(std::move(pair));
        }
        ProjectPair& pair = m.pairs[it->second];
        ProjectControlPoint p;
        p.values = {swap ? c.xB : c.xA, swap ? c.yB : c.yA, swap ? c.xA : c.xB, swap ? c.yA : c.yB, 0.0, 0.0, -1.0};
        p.flagWord = 2; // entered by hand: the program did not match it
        pair.points.push_back(p);
    }
    for (ProjectPair& pair : m.pairs) {
        pair.insideCount = int(pair.points.size());
        pair.initialCount = int(pair.points.size());
    }
    model = std::move(m);
    return true;
}

namespace {

// The values a lens gives all images taken through it, as the peer's tools link them.
constexpr const char* lensKeys[] = {"v",  "a",  "b",  "c",  "d",  "e",  "g",  "t",  "Ra", "Rb",
                                    "Rc", "Rd", "Re", "Va", "Vb", "Vc", "Vd", "Vx", "Vy"};

// Writes a lens value that equals an earlier image's as a link to that image, so that one lens
// stays one lens for the peer's optimiser. With the script the project was opened from, the links
// it had are kept where the values are still equal; without one, images of one size and kind of
// lens share a lens value when it is equal.
// The values a stack's images share in the peer's tools: one place for all of its exposures, and
// the stack number itself (j), which the peer's tools link as they link the place.
constexpr const char* stackKeys[] = {"y", "p", "r", "TrX", "TrY", "TrZ", "Tpy", "Tpp", "j"};

void linkSharedLenses(PtoProject& out, const PtoProject* opened)
{
    const int count = int(out.images.size());
    std::vector<const char*> keys(std::begin(lensKeys), std::end(lensKeys));
    // A stack is only known from the script's own links.
    if (opened) keys.insert(keys.end(), std::begin(stackKeys), std::end(stackKeys));
    for (const char* key : keys) {
        std::map<std::tuple<int, int, int, double>, int> firstWith;
        for (int i = 0; i < count; ++i) {
            PtoImage& image = out.images[std::size_t(i)];
            const auto own = image.values.find(key);
            if (own == image.values.end()) continue;
            int target = -1;
            if (opened) {
                // The image that holds the value at the chain's end (rings are refused on reading).
                // Each step looks in the links of the image it reached, and ends at their end.
                const PtoImage* at = &opened->images[std::size_t(i)];
                for (int steps = 0; steps <= count; ++steps) {
                    const auto link = at->links.find(key);
                    if (link == at->links.end()) break;
                    target = link->second;
                    if (target < 0 || target >= count) {
                        target = -1;
                        break;
                    }
                    at = &opened->images[std::size_t(target)];
                }
            } else {
                const auto [at, added] =
                    firstWith.emplace(std::make_tuple(image.width, image.height, image.projection, own->second), i);
                if (!added) target = at->second;
            }
            if (target < 0 || target == i) continue;
            const PtoImage& root = out.images[std::size_t(target)];
            const auto value = root.values.find(key);
            if (root.links.count(key) || value == root.values.end() || value->second != own->second) continue;
            image.links[key] = target;
        }
    }
}

} // namespace

bool projectModelToPto(const ProjectFileModel& m, PtoProject& pto, std::vector<std::string>& fitLog,
                       std::string* error, const PtoProject* opened, const PtoCanvas* canvas,
                       const std::vector<int>* stacks)
{
    if (m.images.empty()) return fail(error, "the project has no images");
    PtoProject out;
    out.projection = (m.outputCode & 2) ? 1 : 2;
    const int count = int(m.images.size());
    // The script the project came from, where it still has the same images.
    if (opened && int(opened->images.size()) != count) opened = nullptr;
    for (int i = 0; opened && i < count; ++i)
        if (opened->images[std::size_t(i)].width != m.images[std::size_t(i)].width ||
            opened->images[std::size_t(i)].height != m.images[std::size_t(i)].height)
            opened = nullptr;
    double firstFocal = 0.0;
    // The images of one camera share its response: each curve is fitted once, either way.
    std::map<std::array<double, 5>, std::array<double, 5>> responseFits, readFits;
    for (int i = 0; i < count; ++i) {
        const ProjectImage& image = m.images[std::size_t(i)];
        const PtoImage* was = opened ? &opened->images[std::size_t(i)] : nullptr;
        PtoImage p;
        p.path = image.path;
        p.width = image.width;
        p.height = image.height;
        const std::string label = "image " + std::to_string(i);
        const ProjectEntryState* entry = std::size_t(i) < m.entries.size() ? &m.entries[std::size_t(i)] : nullptr;
        const ProjectImageGeometry* g = entry && entry->geometry ? &*entry->geometry : nullptr;
        const double hfov = g ? g->angles[0] : 50.0;
        p.values["v"] = hfov;
        p.values["y"] = g ? scriptYawOfProgram(g->angles[1]) : 0.0;
        p.values["p"] = g ? g->angles[2] : 0.0;
        // Rolls here run 0 .. 360, a script's about 0.
        p.values["r"] = g ? std::remainder(g->angles[3], 360.0) : 0.0;
        int lensType = 1;
        std::array<double, 3> abc{};
        double sx = 0.0, sy = 0.0;
        const double hs = std::min(image.width, image.height) * 0.5;
        if (g && g->distortion) {
            const ProjectDistortion& d = *g->distortion;
            lensType = d.lensType >= 1 && d.lensType <= 4 ? d.lensType : 1;
            const double span = imageRadiusSpan(image.width, image.height);
            // A lens still the one read from the script keeps the script's own coefficients: fitted
            // there and back it would drift a little with every save.
            const bool unchanged =
                was && lensTypeOfProjection(was->projection) == lensType &&
                fitProgramLens(was->value("a"), was->value("b"), was->value("c"), span, nullptr) ==
                    std::array<double, 4>{d.values[0], d.values[1], d.values[2], d.values[3]};
            if (unchanged) {
                abc = {was->value("a"), was->value("b"), was->value("c")};
            } else {
                double residual = 0.0;
                abc = fitScriptLens({d.values[0], d.values[1], d.values[2], d.values[3]}, span, &residual);
                if (residual > 0.0)
                    fitLog.push_back(label + ": lens polynomial fitted, largest residual " +
                                     formatNumber(residual * hs) + " px");
            }
            const bool landscape = image.width > image.height;
            sx = landscape ? d.values[6] : d.values[4];
            sy = landscape ? d.values[7] : d.values[5];
        }
        p.projection = projectionOfLensType(lensType);
        if (i == 0) firstFocal = lensType >= 3 ? image.width / (hfov * std::numbers::pi / 180.0)
                                               : image.width * 0.5 / std::tan(hfov * std::numbers::pi / 360.0);
        p.values["a"] = abc[0];
        p.values["b"] = abc[1];
        p.values["c"] = abc[2];
        p.values["d"] = was && -was->value("d") / hs == sx ? was->value("d") : -sx * hs;
        p.values["e"] = was && -was->value("e") / hs == sy ? was->value("e") : -sy * hs;
        // The program renders a stack's images as any others; the script keeps its stacks.
        if (was && was->values.count("j")) p.values["j"] = was->value("j");
        p.values["g"] = 0.0;
        p.values["t"] = 0.0;
        const ProjectColourBlock colour = entry && entry->colour ? *entry->colour : ProjectColourBlock();
        p.values["Eev"] = colour.exposure > 0.0 ? -std::log2(colour.exposure) : 0.0;
        p.values["Er"] = colour.whiteBalance[3] > 0.0 ? colour.whiteBalance[3] : 1.0;
        p.values["Eb"] = colour.whiteBalance[5] > 0.0 ? colour.whiteBalance[5] : 1.0;
        // The script's response is a curve of the forward basis: fitted to the program's curve,
        // except where the weights are still those read from the script, whose own coefficients
        // stay (fitted there and back they would drift with every save).
        static const char* const responseKeys[] = {"Ra", "Rb", "Rc", "Rd", "Re"};
        std::array<double, 5> response{};
        if (was)
            for (int k = 0; k < 5; ++k) response[std::size_t(k)] = was->value(responseKeys[k]);
        auto read = readFits.find(response);
        if (was && read == readFits.end())
            read = readFits.emplace(response, inverseWeightsOfResponse(response, nullptr)).first;
        if (!was || read->second != colour.weights) {
            auto fitted = responseFits.find(colour.weights);
            if (fitted == responseFits.end()) {
                double residual = 0.0;
                fitted = responseFits.emplace(colour.weights, responseOfInverseWeights(colour.weights, &residual)).first;
                fitLog.push_back(label + ": response curve fitted, largest residual " +
                                 formatNumber(residual * 255.0) + " levels");
            }
            response = fitted->second;
        }
        for (int k = 0; k < 5; ++k) p.values[responseKeys[k]] = response[std::size_t(k)];
        double vres = 0.0;
        const std::array<double, 4> v =
            colour.vignettingEnabled ? fitScriptVignetting(colour.vignetting, &vres) : std::array<double, 4>{1, 0, 0, 0};
        if (vres > 0.0)
            fitLog.push_back(label + ": vignetting fitted, largest residual " + formatNumber(vres * 255.0) + " levels");
        p.values["Va"] = v[0];
        p.values["Vb"] = v[1];
        p.values["Vc"] = v[2];
        p.values["Vd"] = v[3];
        p.values["Vx"] = 0.0;
        p.values["Vy"] = 0.0;
        p.values["Vm"] = 5.0;
        for (auto& [key, value] : p.values)
            if (!std::isfinite(value)) {
                fitLog.push_back(label + ": value " + key + " is no number and was written as 0");
                value = 0.0;
            }
        out.images.push_back(std::move(p));
        if (!opened && i > 0)
            for (const char* key : {"y", "p", "r"}) out.optimise.emplace_back(key, i);
    }
    if (opened) out.optimise = opened->optimise;
    if (opened) out.peerSettings = opened->peerSettings;
    else out.optimise.emplace_back("v", 0);
    linkSharedLenses(out, opened);
    // The program's own stacks, where the script had none: the peer's tools know a stack by its
    // images' linked stack number, and keep one place for it where the links say so.
    const bool scriptStacks =
        opened && std::any_of(opened->images.begin(), opened->images.end(),
                              [](const PtoImage& image) { return image.values.count("j") > 0; });
    if (stacks && int(stacks->size()) == count && !scriptStacks) {
        // Numbered 0, 1, ... as their first images come.
        std::map<int, int> firstOf;
        for (int i = 0; i < count; ++i) {
            PtoImage& image = out.images[std::size_t(i)];
            const auto [first, added] = firstOf.emplace((*stacks)[std::size_t(i)], i);
            image.values["j"] =
                added ? double(firstOf.size() - 1) : out.images[std::size_t(first->second)].value("j");
            if (added) continue;
            const PtoImage& root = out.images[std::size_t(first->second)];
            for (const char* key : {"j", "y", "p", "r"})
                if (!root.links.count(key) && root.value(key) == image.value(key))
                    image.links[key] = first->second;
        }
    }
    std::size_t maskBudget = maxPtoMaskPoints;
    for (int i = 0; i < count; ++i) {
        const ProjectImage& image = m.images[std::size_t(i)];
        if (!image.mask || image.mask->width <= 0 || image.mask->height <= 0) continue;
        const ProjectMask& mask = *image.mask;
        const std::size_t before = out.masks.size();
        // The pixels the script left out by a lens mask (kind 4) go back as one, the others as
        // plain exclusions: the kind says the peer's tools how far the mask reaches.
        const auto [plain, lens] =
            opened ? splitLensMaskPixels(mask, *opened, i) : std::pair<ProjectMask, ProjectMask>{};
        const bool split = !lens.bits.empty();
        const double sx = double(image.width) / mask.width, sy = double(image.height) / mask.height;
        bool written = split ? maskPolygons(plain, i, sx, sy, maskBudget, out.masks)
                             : maskPolygons(mask, i, sx, sy, maskBudget, out.masks);
        const std::size_t lensFrom = out.masks.size();
        if (written && split) {
            written = maskPolygons(lens, i, sx, sy, maskBudget, out.masks);
            for (std::size_t k = lensFrom; k < out.masks.size(); ++k) out.masks[k].type = 4;
        }
        if (!written) {
            out.masks.resize(before);
            fitLog.push_back("image " + std::to_string(i) + ": mask not written, its outline has too many corners");
        }
    }
    // The masks of kinds the images cannot hold (inclusions, stacks') as the script had them.
    if (opened)
        for (const PtoMask& k : opened->masks)
            if (k.type != 0 && k.type != 4) out.masks.push_back(k);
    // Equal angles per pixel as the first image has at its centre.
    out.hfov = 360.0;
    double fullCircle = 2.0 * std::numbers::pi * std::max(firstFocal, 1.0);
    if (!(fullCircle <= maxPtoSide)) fullCircle = maxPtoSide;
    out.width = int(std::lround(fullCircle));
    out.height = out.projection == 1 ? out.width / 3 : out.width / 2;
    if (canvas && canvas->pixelsPerDegree > 0.0 && 360.0 * canvas->pixelsPerDegree <= maxPtoSide &&
        canvas->panMin < canvas->panMax && canvas->tiltMin < canvas->tiltMax) {
        // The script's x is the program's pan times the pixels per degree (its yaw 0, the program's
        // 180, at the middle); its y runs down from the top, through the middle at tilt 0.
        const double ppd = canvas->pixelsPerDegree;
        out.width = std::max(2, int(std::lround(360.0 * ppd)));
        // The render's tilt grows downwards (its least tilt is its top row); the script's upwards.
        const double upper = -std::clamp(canvas->tiltMin, -90.0, 90.0), lower = -std::clamp(canvas->tiltMax, -90.0, 90.0);
        // The script's own pixels per degree, as its reader takes them (a whole width over the turn).
        const double scriptPpd = out.width / 360.0;
        // The turn of the script the project was opened from, at the same resolution and projection.
        const bool sameTurn = opened && opened->projection == out.projection && opened->width == out.width &&
                              opened->hfov == 360.0 && opened->height >= 1 && opened->height <= maxPtoSide;
        double top = 0.0, bottom = 0.0;
        if (out.projection == 1) {
            // A cylinder's height is the tangent of the tilt, in radii of the turn.
            const double radius = out.width / (2.0 * std::numbers::pi);
            const double up = radius * std::tan(std::clamp(upper, -85.0, 85.0) * std::numbers::pi / 180.0);
            const double down = radius * std::tan(std::clamp(lower, -85.0, 85.0) * std::numbers::pi / 180.0);
            out.height = std::min(maxPtoSide, 2 * int(std::ceil(std::max({std::fabs(up), std::fabs(down), 1.0}))));
            // The script's own canvas where it holds the render: one fitted to the crop anew would
            // move the crop's rows on every save.
            if (sameTurn && opened->height >= out.height) out.height = opened->height;
            // The render's rows lie half a row above the script renderer's of the same extent (it
            // takes a row at its top edge's tangent, the script's renderer at its centre).
            top = out.height * 0.5 - up - 0.5;
            bottom = out.height * 0.5 - down - 0.5;
        } else {
            out.height = std::max(1, int(std::lround(180.0 * ppd)));
            // The script's own half turn, odd perhaps, whose middle row the crop's rows count from.
            if (sameTurn && std::abs(opened->height - out.height) <= 1) out.height = opened->height;
            top = out.height * 0.5 - upper * scriptPpd;
            bottom = out.height * 0.5 - lower * scriptPpd;
        }
        const double left = std::clamp(canvas->panMin, 0.0, 360.0) * scriptPpd,
                     right = std::clamp(canvas->panMax, 0.0, 360.0) * scriptPpd;
        // A crop's edges are whole pixels. With the render's size known, the crop is that size,
        // centred where the render is (within half a pixel): opening the script renders as many
        // pixels as this render made. Without it, the edges are rounded outwards.
        const auto span = [](double from, double to, int pixels, int side) {
            if (pixels <= 0) return std::array<double, 2>{std::clamp(std::floor(from), 0.0, double(side)),
                                                          std::clamp(std::ceil(to), 0.0, double(side))};
            const int n = std::min(pixels, side);
            const double start = std::clamp(std::round((from + to - n) * 0.5), 0.0, double(side - n));
            return std::array<double, 2>{start, start + n};
        };
        const auto across = span(left, right, canvas->width, out.width);
        const auto down = span(top, bottom, canvas->height, out.height);
        out.crop = {across[0], across[1], down[0], down[1]};
        out.hasCrop = out.crop[1] > out.crop[0] && out.crop[3] > out.crop[2] &&
                      !(out.crop[0] == 0 && out.crop[1] == out.width && out.crop[2] == 0 && out.crop[3] == out.height);
    }
    // The render's gain over every image (the overall brightness and the automatic correction's
    // gain, which divide the images' values as their exposures do) is the output's exposure, E,
    // as Hugin's renderer takes it: a script reopened here or rendered there is as bright as the
    // render it was saved beside. The black and white points have no such value: a comment line.
    out.hasExposure = true;
    out.exposure = 0.0;
    for (const ProjectEntryState& entry : m.entries) {
        if (!entry.colour) continue;
        const double gain = entry.colour->brightness * entry.colour->globalExposure;
        if (gain > 0.0 && std::isfinite(gain) && std::fabs(std::log2(gain)) <= 64.0) out.exposure = std::log2(gain);
        const int black = std::clamp(entry.colour->blackPoint, 0, 254), white = std::clamp(entry.colour->whitePoint, 1, 255);
        if ((black != 0 || white != 255) && black < white) {
            out.hasLevels = true;
            out.blackPoint = black;
            out.whitePoint = white;
        }
        break;
    }
    for (const ProjectPair& pair : m.pairs) {
        if (pair.a < 0 || pair.b < 0 || pair.a >= count || pair.b >= count) continue;
        // A pair's points are in the pixels of the images it was matched on, whose sizes it keeps;
        // the script's are the files' pixels.
        const auto toFile = [&](int image, int side) {
            const ProjectImage& file = m.images[std::size_t(image)];
            const int w = pair.sizes[std::size_t(2 * side)], h = pair.sizes[std::size_t(2 * side + 1)];
            return std::array<double, 2>{w > 0 ? double(file.width) / w : 1.0, h > 0 ? double(file.height) / h : 1.0};
        };
        const std::array<double, 2> sa = toFile(pair.a, 0), sb = toFile(pair.b, 1);
        for (const ProjectControlPoint& c : pair.points) {
            PtoControlPoint p;
            p.imageA = pair.a;
            p.imageB = pair.b;
            p.xA = c.values[0] * sa[0];
            p.yA = c.values[1] * sa[1];
            p.xB = c.values[2] * sb[0];
            p.yB = c.values[3] * sb[1];
            out.controlPoints.push_back(p);
        }
    }
    pto = std::move(out);
    return true;
}

ProjectOpenResult readPtoFile(const std::string& path, ProjectFileModel& model, std::vector<std::string>& notTaken,
                              std::vector<std::string>& fitLog, std::string* error, PtoProject* script)
{
    // Opened without blocking and checked to be a regular file on the same descriptor: a FIFO or
    // a device named like a script never holds the thread up.
    std::string text;
    switch (platform::readWholeFile(path, maxPtoFileBytes, text)) {
    case platform::ReadResult::Ok: break;
    case platform::ReadResult::TooLarge:
        if (error) *error = said(QT_TRANSLATE_NOOP("norv", "Die Datei ist zu groß für ein Hugin-Projekt."));
        return ProjectOpenResult::CannotOpen;
    default:
        if (error) *error = notAReadableProjectFileText().toStdString();
        return ProjectOpenResult::CannotOpen;
    }
    PtoProject project;
    if (!parsePtoText(text, project, error))
        return text.find("\np ") == std::string::npos && text.rfind("p ", 0) != 0 ? ProjectOpenResult::NotAProject
                                                                                 : ProjectOpenResult::Damaged;
    if (!ptoToProjectModel(project, path, model, notTaken, fitLog, error)) return ProjectOpenResult::Damaged;
    if (script) *script = std::move(project);
    return ProjectOpenResult::Ok;
}

bool savePtoFile(const std::string& path, const ProjectFileModel& model, std::vector<std::string>& fitLog,
                 std::string* error, const PtoProject* opened, const PtoCanvas* canvas,
                 const std::vector<int>* stacks)
{
    // Images at or below the script's folder are named relative to it, so the folder can move as a
    // whole; any other image by its absolute path, as the peer's tools write it. A script named
    // relative to the working folder is in that folder, however its name is spelt.
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path script = fs::absolute(fs::path(path), failed).lexically_normal();
    if (failed) return fail(error, "the folder of " + path + " cannot be found: " + failed.message());
    const fs::path folder = script.parent_path();
    ProjectFileModel written = model;
    for (ProjectImage& image : written.images) {
        std::replace(image.path.begin(), image.path.end(), '\\', '/');
        // The script's names are quoted and end with their line.
        if (image.path.find_first_of("\"\n\r") != std::string::npos)
            return fail(error, "the image name " + image.path +
                                   " holds a quotation mark or a line break, which a Hugin project cannot hold");
        if (image.path.empty()) continue;
        // A bare name is the image beside the project (as the model stores it); any other
        // relative name is the working folder's, as the images were loaded by it.
        fs::path file = image.path.find('/') == std::string::npos ? folder / image.path
                                                                   : fs::absolute(fs::path(image.path), failed);
        if (failed) return fail(error, "the image " + image.path + " cannot be found: " + failed.message());
        file = file.lexically_normal();
        const fs::path below = file.lexically_relative(folder);
        const bool inside = !below.empty() && *below.begin() != ".." && below != ".";
        image.path = inside ? below.generic_string() : file.generic_string();
    }
    PtoProject project;
    if (!projectModelToPto(written, project, fitLog, error, opened, canvas, stacks)) return false;
    return platform::writeFileAtomically(path, writePtoText(project), 0666, error);
}

std::string ptoImageFileProblem(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::string what;
    if (S_ISDIR(st.st_mode))
        what = said(QT_TRANSLATE_NOOP("norv", "ein Ordner"));
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        what = said(QT_TRANSLATE_NOOP("norv", "eine Pipe"));
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        what = said(QT_TRANSLATE_NOOP("norv", "ein Gerät"));
    else if (!S_ISREG(st.st_mode))
        what = said(QT_TRANSLATE_NOOP("norv", "keine gewöhnliche Datei"));
    else {
        // The system's own files look regular but are made as they are read.
        std::error_code failed;
        const std::string real = std::filesystem::canonical(path, failed).string();
        const bool system = !failed && (real.rfind("/proc/", 0) == 0 || real.rfind("/sys/", 0) == 0 ||
                                        real.rfind("/dev/", 0) == 0);
        if (system)
            what = said(QT_TRANSLATE_NOOP("norv", "eine Datei des Systems"));
        else if (st.st_size == 0)
            what = said(QT_TRANSLATE_NOOP("norv", "leer"));
        else if (!platform::isReadableRegularFile(path))
            what = said(QT_TRANSLATE_NOOP("norv", "nicht lesbar"));
    }
    if (what.empty()) return {};
    return said(QT_TRANSLATE_NOOP("norv", "Das Bild \"%1\" ist keine lesbare Bilddatei (%2)."), path, what);
}

bool hasPtoEnding(std::string_view path)
{
    if (path.size() < 4) return false;
    std::string end(path.substr(path.size() - 4));
    for (char& ch : end) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return end == ".pto";
}

bool isPtoFile(const std::string& path)
{
    // Without blocking, and only a regular file: this runs on the window's thread when a project
    // is chosen, where a FIFO opened plainly would hang it for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Past the reader's bound, a script's head may be all comments: it is taken as the script its
    // name says, and the reader says it is too large, not that it is no project.
    if (std::uint64_t(st.st_size) > maxPtoFileBytes) {
        ::close(fd);
        return true;
    }
    std::string head(65536, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    head.resize(got);
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find('\n', pos);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        return line.size() >= 2 && std::string_view("pimvck").find(line.front()) != std::string_view::npos &&
               (line[1] == ' ' || line[1] == '\t');
    }
    return false;
}

} // namespace norv
