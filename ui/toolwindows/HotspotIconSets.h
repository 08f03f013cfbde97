#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <string>
#include <vector>

namespace norv {
struct Hotspot;
}

// One entry of the program's built-in hotspot pictures as the hotspot menu offers it.
struct IconSetEntry
{
    QString objectName;
    QString imagePath;   // resource path of the icon or sprite strip
    QString title;       // untranslated menu text (context "ToolboxHotspots")
    QString previewPath; // animations: a still picture; icons: empty
    int anchorX = -1;    // the picture's pixel on the hotspot's position; -1, -1: the centre
    int anchorY = -1;
};

// The 45 built-in icons and the 10 built-in animations, in menu order (a large variant right
// after its normal one).
const std::vector<IconSetEntry>& defaultIconEntries();
const std::vector<IconSetEntry>& defaultAnimationEntries();

// What every hotspot menu entry carries as its data: [path, anchor x, anchor y].
QJsonArray hotspotEntryArray(const QString& path, int anchorX, int anchorY);
// The text a recent-file entry is kept as: the array in the toolkit's indented JSON form (the
// settings file stores it without its line breaks, which readers ignore).
QString hotspotEntryText(const QJsonArray& entry);
// The array of a stored entry text, line breaks ignored; empty when the text is no JSON array.
QJsonArray parseJsonArrayText(QString text);
// Element 0 of the entry text's array, or an empty string value.
QJsonValue firstJsonArrayValue(const QString& text);

// The picture tool tips of the menu entries: the rich-text form for a built-in picture, the
// short form for a file.
QString builtInPictureTooltip(const QString& path);
QString filePictureTooltip(const QString& path);

// The four recent hotspot files (entry 1 first). A hotspot's own picture file enters at the
// front unless it is listed already; built-in pictures (paths beginning with ':') never enter.
void rememberRecentHotspotFile(std::u16string entries[4], const norv::Hotspot* hotspot);
// Empties every entry of the path and closes the list up, keeping the order of the others.
void forgetRecentHotspotFile(std::u16string entries[4], const std::u16string& path);
// The same on the program's settings.
void rememberRecentHotspotFile(const norv::Hotspot* hotspot);
void forgetRecentHotspotFile(const std::u16string& path);
