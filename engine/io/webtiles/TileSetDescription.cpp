/*
 * Names the files of a tile export and builds the JSON that tells the viewer how to find them. The
 * base name and number padding are fixed once from level 1 and then shared by the file names and
 * the viewer patterns. tileFileName, viewerPattern and isExportFileName spell the same scheme in
 * three ways, so a change to one needs the matching change in the others.
 */
#include "engine/io/webtiles/TileSetDescription.h"

#include "engine/io/PathUtilities.h"

#include <algorithm>

namespace norv::webtiles {

namespace {

std::u16string padded(int value, int digits)
{
    std::u16string text;
    for (const char c : std::to_string(value)) text += char16_t(c);
    // Pads but never cuts: 7 at two digits becomes "07", 123 stays "123", and zero digits leave
    // the number plain.
    if (int(text.size()) < digits) text.insert(0, std::size_t(digits) - text.size(), u'0');
    return text;
}

QString qs(std::u16string_view text)
{
    // The length is passed because a view need not end in a null character.
    return QString::fromUtf16(text.data(), int(text.size()));
}

struct FaceMember
{
    const char* member;
    const char16_t* letter;
};
// The description's face members in the order the viewer reads them.
constexpr FaceMember faceMembers[] = {{"front", u"f"}, {"back", u"b"}, {"left", u"l"},
                                      {"right", u"r"}, {"up", u"u"},   {"down", u"d"}};

} // namespace

TileNames TileNames::forExport(const std::u16string& name, const TileLevel& firstLevel)
{
    TileNames names;
    std::u16string stem = name;
    const std::size_t slash = stem.find_last_of(u"/\\");
    // Everything up to the last separator of either kind goes, so a dot in a folder name cannot be
    // taken for the extension.
    if (slash != std::u16string::npos) stem.erase(0, slash + 1);
    names.base = replaceExtension(stem, u"");
    // Level 1 has the most rows and columns, so a padding that fits it fits every level.
    names.digits = digitsFor(std::max(firstLevel.tilesAcross, firstLevel.tilesDown));
    return names;
}

int TileNames::digitsFor(int m)
{
    // 10 tiles need no padding, 11 to 100 get two digits, 101 to 9999 four, and 10000 or more six.
    if (m >= 10000) return 6;
    if (m > 100) return 4;
    if (m > 10) return 2;
    return 0;
}

std::u16string TileNames::tileFileName(int level, std::u16string_view face, int row, int column) const
{
    // Base "pano", level 2, face "f", row 3, column 12 and two digits give "pano_t_2f_03_12.jpg";
    // the level itself is not padded.
    return base + u"_t_" + padded(level, 0) + std::u16string(face) + u"_" + padded(row, digits) + u"_" +
           padded(column, digits) + u".jpg";
}

namespace {

// Consumes one or more decimal digits at the front of `text`.
bool takeDigits(std::u16string_view& text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= u'0' && text[n] <= u'9') ++n;
    text.remove_prefix(n);
    return n > 0;
}

bool takeText(std::u16string_view& text, std::u16string_view prefix)
{
    // A text shorter than the prefix just compares unequal, and a mismatch leaves `text` as it
    // was.
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

} // namespace

bool TileNames::isExportFileName(std::u16string_view fileName) const
{
    std::u16string_view rest = fileName;
    // An empty base would match at the front of any name, so it is refused.
    if (base.empty() || !takeText(rest, base)) return false;
    for (const std::u16string_view extra :
         {u"_thumb.jpg", u"_preview.jpg", u"_planet.jpg", u"_rect.jpg", u"_rect2.jpg", u"_rect3.jpg"})
        if (rest == extra) return true;
    if (!takeText(rest, u"_t_") || !takeDigits(rest)) return false;
    // The face letter is optional because flat tiles have none.
    if (!rest.empty() && std::u16string_view(u"fblrud").find(rest.front()) != std::u16string_view::npos)
        rest.remove_prefix(1);
    // The number of digits is not compared with `digits`, so tiles of the same base with other
    // padding match too. Nothing may follow ".jpg".
    return takeText(rest, u"_") && takeDigits(rest) && takeText(rest, u"_") && takeDigits(rest) && rest == u".jpg";
}

QString TileNames::viewerPattern(int level, std::u16string_view face) const
{
    // One zero fewer than the digits: two digits give "%0y", four give "%000y" and none give "%y".
    // The lower bound keeps the count from going negative when there is no padding.
    const QString zeros(std::max(digits - 1, 0), QLatin1Char('0'));
    const QString zeroPrefix = digits > 0 ? QStringLiteral("%") + zeros : QStringLiteral("%");
    return qs(base) + QStringLiteral("_t_") + QString::number(level) + qs(face) + QStringLiteral("_") +
           zeroPrefix + QStringLiteral("y_") + zeroPrefix + QStringLiteral("x.jpg");
}

QString projectionName(int tileLayout, bool isCylindrical)
{
    // The layout decides first; isCylindrical matters only for layouts other than 1 and 2.
    if (tileLayout == 1) return QStringLiteral("cubic");
    if (tileLayout == 2) return QStringLiteral("planar");
    // The viewer reads this spelling.
    return isCylindrical ? QStringLiteral("cylindrical") : QStringLiteral("shperical");
}

QJsonObject tileSetHead(int tileLayout, bool isCylindrical, int levelCount)
{
    QJsonObject head;
    head.insert(QStringLiteral("projection"), projectionName(tileLayout, isCylindrical));
    head.insert(QStringLiteral("multilevel"), levelCount >= 2);
    // Matches the tile names, whose rows, columns and levels count from 1.
    head.insert(QStringLiteral("baseindex"), 1);
    return head;
}

QJsonObject previewMember(const QString& urlFolder, const TileNames& names)
{
    return QJsonObject{{QStringLiteral("src"), urlFolder + qs(names.extraFileName(u"_preview.jpg"))}};
}

QJsonArray bitmapEntries(const TileLevelList& levels, const TileNames& names, bool cube,
                         const QString& urlFolder)
{
    QJsonArray entries;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const TileLevel& level = levels[i];
        // The list is largest first, so entry 0 is level 1, the same number the tile files carry.
        const int number = int(i) + 1;
        QJsonObject entry;
        // For a cube the viewer gets the size of one face, not of the level's panorama.
        entry.insert(QStringLiteral("width"), cube ? level.faceSize : level.width);
        entry.insert(QStringLiteral("height"), cube ? level.faceSize : level.height);
        entry.insert(QStringLiteral("tilesize"), level.tileSize);
        if (cube) {
            // A cube entry gets one pattern per face, told apart by the face letter after the
            // level number; a flat entry has a single "src".
            for (const FaceMember& face : faceMembers)
                entry.insert(QLatin1String(face.member),
                             QJsonObject{{QStringLiteral("src"),
                                          urlFolder + names.viewerPattern(number, face.letter)}});
        } else {
            entry.insert(QStringLiteral("src"), urlFolder + names.viewerPattern(number, u""));
        }
        entries.append(entry);
    }
    return entries;
}

} // namespace norv::webtiles
