/*
 * Builds the menu entries of the built-in hotspot pictures from two constant tables, and converts
 * a picture path with its anchor to and from JSON text. The recent-file functions work on four
 * such texts and tell them apart only by the path in element 0. The versions without an array
 * argument run the same steps on the program settings. An unused place holds an array with an
 * empty path, which is what closing up the list looks for.
 */
#include "ui/toolwindows/HotspotIconSets.h"

#include "engine/host/SettingsFile.h"
#include "engine/project/Hotspot.h"

#include <QJsonDocument>

namespace {

// One picture in up to two sizes. Each size has its own number, which ends up in the entry's
// object name, and its own anchor in pixels of that size.
struct IconRow
{
    const char* title;
    const char* stem;
    int normal, nx, ny;
    int large, lx, ly; // large 0: none
};

// -1: the picture's centre.
constexpr int C = -1;

// The row order is the menu order, while the numbers only name the entries: the second row yields
// actionDefaultIcon_2 followed by actionDefaultIcon_27.
const IconRow iconRows[] = {
    {"Pfeil", "arrow1", 1, 45, 7, 0, 0, 0},
    {"Pfeil, hoch", "arrow_3d_up", 2, 48, 8, 27, 96, 16},
    {"Pfeil, links", "arrow_3d_left", 3, 11, 22, 25, 23, 45},
    {"Pfeil, rechts", "arrow_3d_right", 4, 84, 22, 26, 167, 45},
    {"Pfeil, runter", "arrow_3d_down", 5, 47, 56, 24, 95, 110},
    {"Pfeil, kreisförmig", "circle", 6, C, C, 28, C, C},
    {"Pfeil, hoch, kreisförmig", "circle_up", 7, 48, 15, 32, 95, 32},
    {"Pfeil, links, kreisförmig", "circle_left", 8, 34, 23, 30, 68, 46},
    {"Pfeil, rechts, kreisförmig", "circle_right", 9, 62, 23, 31, 124, 46},
    {"Pfeil, runter, kreisförmig", "circle_down", 10, 47, 31, 29, 95, 62},
    {"Information, weiß", "info_white", 11, C, C, 34, C, C},
    {"Information, blau", "info_blue", 12, C, C, 33, C, C},
    {"Marker, weiß", "marker_white", 13, 20, 57, 38, 40, 114},
    {"Marker, weiß mit Schatten", "marker_white_shadow", 14, 30, 51, 39, 61, 102},
    {"Marker, rot", "marker_red", 15, 20, 57, 37, 40, 114},
    {"Marker, grün", "marker_green", 16, 20, 57, 36, 40, 114},
    {"Marker, blau", "marker_blue", 17, 20, 57, 35, 40, 114},
    {"Marker, gelb", "marker_yellow", 18, 20, 57, 40, 40, 114},
    {"Ziel, weiß", "spot_white", 19, C, C, 44, C, C},
    {"Ziel, rot", "spot_red", 20, C, C, 43, C, C},
    {"Ziel, grün", "spot_green", 21, C, C, 42, C, C},
    {"Ziel, blau", "spot_blue", 22, C, C, 41, C, C},
    {"Ziel, gelb", "spot_yellow", 23, C, C, 45, C, C},
};

// One row makes one entry; a large variant is a row of its own, with an anchor for its larger
// frame.
struct AnimationRow
{
    const char* title;
    const char* sheet; // folder and file
    int ax, ay;
};

const AnimationRow animationRows[] = {
    {"Kreis", "1x/circles.png", C, C},
    {"Kreis, groß", "2x/circles_2x.png", C, C},
    {"Ring", "1x/rings.png", C, C},
    {"Ring, groß", "2x/rings_2x.png", C, C},
    {"Pfeil, vorwärts", "1x/perspectiveArrow.png", 51, 7},
    {"Pfeil, vorwärts, groß", "2x/perspectiveArrow2x.png", 102, 14},
    {"Pfeil, links", "1x/runningArrowLeft.png", 1, 16},
    {"Pfeil, links, groß", "2x/runningArrowLeft2x.png", 2, 32},
    {"Pfeil, rechts", "1x/runningArrowRight.png", 71, 16},
    {"Pfeil, rechts, groß", "2x/runningArrowRight2x.png", 142, 32},
};

} // namespace

const std::vector<IconSetEntry>& defaultIconEntries()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<IconSetEntry> entries = [] {
        std::vector<IconSetEntry> out;
        for (const IconRow& r : iconRows)
        {
            const QString stem = QString::fromUtf8(r.stem);
            const QString title = QString::fromUtf8(r.title);
            // The picture numbered 1 lies directly in the hotspots folder; the others are found in
            // "1x" under their stem, such as "1x/circle_up.png".
            const QString normalPath = r.normal == 1
                                           ? QStringLiteral(":/hotspots/BMPS/hotspots/arrow1.png")
                                           : QStringLiteral(":/hotspots/BMPS/hotspots/1x/") + stem + ".png";
            out.push_back({QStringLiteral("actionDefaultIcon_%1").arg(r.normal), normalPath, title, QString(), r.nx,
                           r.ny});
            // Of the 23 rows only the first has no large picture, which makes 23 + 22 = 45
            // entries.
            if (r.large)
                out.push_back({QStringLiteral("actionDefaultIcon_%1").arg(r.large),
                               QStringLiteral(":/hotspots/BMPS/hotspots/2x/") + stem + "_2x.png",
                               title + QStringLiteral(", groß"), QString(), r.lx, r.ly});
        }
        return out;
    }();
    return entries;
}

const std::vector<IconSetEntry>& defaultAnimationEntries()
{
    static const std::vector<IconSetEntry> entries = [] {
        std::vector<IconSetEntry> out;
        // Counted by position, so a row inserted in the middle changes the object names of all
        // rows after it.
        int number = 1;
        for (const AnimationRow& r : animationRows)
        {
            const QString sheet = QStringLiteral(":/anims/BMPS/animations/") + QString::fromUtf8(r.sheet);
            QString preview = sheet;
            // "1x/circles.png" gets the still picture "1x/circles-preview.png", which has to exist
            // beside the sheet in the resources.
            preview.replace(QStringLiteral(".png"), QStringLiteral("-preview.png"));
            out.push_back({QStringLiteral("actionDefaultAnimation_%1").arg(number++), sheet,
                           QString::fromUtf8(r.title), preview, r.ax, r.ay});
        }
        return out;
    }();
    return entries;
}

QJsonArray hotspotEntryArray(const QString& path, int anchorX, int anchorY)
{
    return QJsonArray{path, anchorX, anchorY};
}

QString hotspotEntryText(const QJsonArray& entry)
{
    return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Indented));
}

QJsonArray parseJsonArrayText(QString text)
{
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Text that does not parse gives a null document, which is no array either, so damaged entries
    // end up as an empty array.
    return document.isArray() ? document.array() : QJsonArray();
}

QJsonValue firstJsonArrayValue(const QString& text)
{
    const QJsonArray array = parseJsonArrayText(text);
    return array.isEmpty() ? QJsonValue(QString()) : array.at(0);
}

QString builtInPictureTooltip(const QString& path)
{
    // Escaping the path keeps an ampersand or a quotation mark in it from breaking the src
    // attribute.
    return QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
               "p, li{ white-space: pre-wrap; }\n"
               "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8pt; font-weight:400; "
               "font-style:normal;\">\n"
               "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
               "-qt-block-indent:0; text-indent:0px;\"><img src=\"%1\" /></p></body></html>")
        .arg(path.toHtmlEscaped());
}

QString filePictureTooltip(const QString& path)
{
    return QStringLiteral("<html><head/><body><p><img src=\"file:///%1\"/></p></body></html>").arg(path.toHtmlEscaped());
}

namespace {

// Empty or damaged text gives an empty path, so such an entry counts as a free place.
QString firstPath(const std::u16string& entry)
{
    return firstJsonArrayValue(QString::fromStdU16String(entry)).toString();
}

// A free place is written as a complete array with an empty path and a centred anchor, not as
// empty text.
std::u16string emptyEntry() { return hotspotEntryText(hotspotEntryArray(QString(), -1, -1)).toStdU16String(); }

} // namespace

void rememberRecentHotspotFile(std::u16string entries[4], const norv::Hotspot* hotspot)
{
    // The test for an empty path must come before the look at its first character.
    if (!hotspot || !hotspot->hasPicture() || hotspot->picturePath.empty() || hotspot->picturePath[0] == u':')
        return;
    const QString path = QString::fromStdU16String(hotspot->picturePath);
    // A path already listed leaves everything as it is: it does not move to the front, and its
    // stored anchor is not renewed.
    for (int i = 0; i < 4; ++i)
        if (firstPath(entries[i]) == path)
            return;
    // Runs from the back so that each entry is copied before it is overwritten; the fourth one
    // drops out.
    for (int i = 3; i > 0; --i)
        entries[i] = entries[i - 1];
    entries[0] = hotspotEntryText(hotspotEntryArray(path, hotspot->anchorX, hotspot->anchorY)).toStdU16String();
}

void forgetRecentHotspotFile(std::u16string entries[4], const std::u16string& path)
{
    const QString p = QString::fromStdU16String(path);
    for (int i = 0; i < 4; ++i)
        if (firstPath(entries[i]) == p)
            entries[i] = emptyEntry();
    // A pass moves a lone last entry forward by one place only, so four places need up to three
    // passes: from (-, -, -, D) to (-, -, D, -), (-, D, -, -) and (D, -, -, -). Swapping
    // neighbours only when the front one is empty keeps the order of the rest.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 3; ++i)
            if (firstPath(entries[i]).isEmpty())
            {
                entries[i] = entries[i + 1];
                entries[i + 1] = emptyEntry();
            }
}

void rememberRecentHotspotFile(const norv::Hotspot* hotspot)
{
    rememberRecentHotspotFile(norv::programSettings.applet.hotspotsLastUsedData, hotspot);
}

void forgetRecentHotspotFile(const std::u16string& path)
{
    forgetRecentHotspotFile(norv::programSettings.applet.hotspotsLastUsedData, path);
}
