/*
 * Turns the hotspot entries of an export record into viewer JSON objects and puts the pictures and
 * videos they refer to into the data folder. buildHotspots walks the same entry list twice: first
 * for hotspots, whose files are exported before the object that names them is appended, then for
 * lens flares, which need no files. Both passes place an entry through hotspotAngles, except on a
 * flat image, where positions stay normalised and flares are left out. An entry that cannot be
 * shown is skipped without stopping the export, and one WrittenFiles object is shared by the
 * exports of a call.
 */
#include "plugins/tourgen/ViewerHotspots.h"

#include "plugins/tourgen/ExportPaths.h"
#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/ViewerJson.h"

#include "platform/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tourgen {

namespace {

constexpr double degToRad = 3.14159265358979323846 / 180.0;

// Copies the pointers, not the hotspots, so the record's list must outlive the result. A missing
// list, a null start or an end before the start gives an empty vector; single null pointers are
// passed on, and both loops in buildHotspots test for them.
std::vector<const AppletHotspot*> entriesOf(const AppletExportRecord& record)
{
    std::vector<const AppletHotspot*> entries;
    const auto* list = static_cast<const AppletHotspotList*>(record.hotspotList);
    if (!list || !list->begin || list->end < list->begin) return entries;
    entries.assign(list->begin, list->end);
    return entries;
}

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// The file name of an image path (after its last separator); empty when it is no plain name.
std::u16string plainFileName(const std::u16string& path)
{
    // Both separators count on every platform: "C:\pics/door.png" gives "door.png", while "pics/"
    // leaves an empty name, which is refused below.
    const std::size_t cut = path.find_last_of(u"/\\");
    std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == u"." || name == u"..") return {};
    return name;
}

// Exports the hotspot picture; returns its name in the data folder, or empty when the path names
// no picture. The program's built-in pictures go out with a prefix of their own.
std::u16string exportImage(const AppletHotspot& h, const AppletExportRecord& record,
                           const std::u16string& dataFolder, WrittenFiles& written)
{
    std::u16string name = plainFileName(h.bitmapPath);
    if (name.empty()) return {};
    // A non-empty name implies a non-empty path, so reading the first character is in range. A
    // leading colon marks a Qt resource: ":/icons/arrow.png" asks for "qzp_arrow.png" and so does
    // not compete with a user's own "arrow.png".
    if (h.bitmapPath[0] == u':') name = u"qzp_" + name;
    return exportPicture(h.bitmapPath, name, record.convertImageFile, dataFolder, written, false);
}

// Transparency is a percentage and the viewer gets opacity, hence 100 minus the value. The normal
// state stands before the semicolon and hover after it: transparencies 25 and 0 give "0.75;1.00".
QString opacityText(const AppletHotspot& h)
{
    const double normal = double(float(100 - h.transparency)) / 100.0;
    const double hover = double(float(100 - h.hoverTransparency)) / 100.0;
    return QString::fromStdString(formatFixed(normal, 2) + ";" + formatFixed(hover, 2));
}

} // namespace

HotspotAngles hotspotAngles(double x, double y, bool spherical, double panSpan, double lowestTilt,
                            double highestTilt, int /*outputWidth*/)
{
    const double t0 = std::max(-90.0, lowestTilt);
    const double t1 = std::min(90.0, highestTilt);
    // Pan is counted from the left edge, so the start of the pan range is not added: x = 0.25 over
    // a span of 360 gives 90.
    HotspotAngles a{panSpan * x, 0.0};
    if (spherical) {
        // y = 0 is the lowest tilt and y = 1 the highest; with limits -45 and 45, y = 0.75 gives
        // 22.5.
        a.tilt = t0 + y * (t1 - t0);
    } else {
        // Rows of a cylinder are linear in tan(tilt); the cylinder radius cancels out.
        const double lo = std::tan(t0 * degToRad);
        const double hi = std::tan(t1 * degToRad);
        // With limits -45 and 45 the tangents are -1 and 1, so y = 0.75 lands on tangent 0.5,
        // about 26.57 degrees.
        a.tilt = std::atan(lo + y * (hi - lo)) / degToRad;
    }
    return a;
}

void buildHotspots(QJsonArray& hotspots, QJsonArray& lensFlares, const AppletExportRecord& record,
                   const std::u16string& dataFolder, int outputWidth, bool flat, int design)
{
    const std::vector<const AppletHotspot*> entries = entriesOf(record);
    const double panSpan = record.panMax - record.panMin;
    const bool spherical = record.isSpherical != 0;
    WrittenFiles written;
    int n = -1; // counts every non-null entry, so message ids stay stable whatever is left out
    for (const AppletHotspot* entry : entries) {
        if (!entry) continue;
        // Entries hotspot, flare, null, hotspot count as 0, 1, none, 2, so a message box of the
        // second hotspot is "hsinfo2".
        ++n;
        const AppletHotspot& h = *entry;
        // Types up to 6 and type 14 become hotspots; 7 to 13 are the flares of the second loop,
        // and anything above 14 is used by neither. These tests stand before exportImage so that
        // an entry they reject leaves no file in the data folder.
        if (h.type != 14 && h.type > 6) continue;
        if (h.polygon || h.bitmapPath.empty()) continue;
        // A position that is not a number would reach the viewer as "nan".
        if (!std::isfinite(h.x) || !std::isfinite(h.y)) continue;
        const std::u16string image = exportImage(h, record, dataFolder, written);
        if (image.empty()) {
            // A picture too large to publish, or no picture at all: the hotspot is left out, and a
            // batch run says so.
            if (record.silent)
                std::fprintf(stderr, "tourgen: hotspot picture %s left out (not a picture, or larger than a page "
                                     "may show)\n",
                             platform::toUtf8(h.bitmapPath).c_str());
            continue;
        }

        QJsonObject o;
        o.insert("bitmap", qs(image));
        if (!h.embedded) {
            o.insert("bitmapscale", h.type == 14 ? QStringLiteral("1.0") : QStringLiteral("1.0;1.1"));
            // The anchor counts only when both coordinates are non-negative; otherwise the member
            // is omitted altogether.
            if (h.anchorX >= 0 && h.anchorY >= 0)
                o.insert("anchor", QStringLiteral("%1,%2").arg(h.anchorX).arg(h.anchorY));
        } else {
            // The width of an embedded picture is a share of the panorama's: 0.1 over a span of
            // 360 degrees becomes 36, while a flat image keeps the 0.1, in step with the unit
            // chosen for the position below.
            o.insert("embeddedwidth", flat ? double(h.embeddedWidth) : panSpan * double(h.embeddedWidth));
            o.insert("rotate", double(h.rotation));
        }
        o.insert("opacity", opacityText(h));
        o.insert("bitmaptype", h.embedded ? QStringLiteral("embedded") : QStringLiteral("floating"));
        if (flat) {
            o.insert("position", QString::fromStdString(formatFixed(h.x, 4) + "," + formatFixed(h.y, 4)));
            o.insert("unit", QStringLiteral("norm"));
        } else {
            const HotspotAngles a =
                hotspotAngles(h.x, h.y, spherical, panSpan, record.tiltMin, record.tiltMax, outputWidth);
            o.insert("position",
                     QString::fromStdString(formatFixed(a.pan, 4) + "," + formatFixed(a.tilt, 4)));
            o.insert("unit", QStringLiteral("deg"));
        }
        if (h.action == 0) {
            // Bit 1 asks for blend and bit 2 for zoomin, so the test for both must come before the
            // single ones. Flags 3 give both effects, 5 gives blend, and 0 gives an explicit empty
            // string.
            const int t = h.transitionFlags;
            if (t == 0)
                o.insert("transition", QString(""));
            else if ((t & 3) == 3)
                o.insert("transition", QStringLiteral("zoomin,2;blend,2"));
            else if (t & 1)
                o.insert("transition", QStringLiteral("blend,2"));
            else if (t & 2)
                o.insert("transition", QStringLiteral("zoomin,2"));
            o.insert("href", utf8(h.linkUrl));
            o.insert("target", utf8(h.linkTarget));
        } else if (h.action == 1) {
            // The link itself leads nowhere; the click is handled by the onclick source, which is
            // added below only when there is text or media to show.
            o.insert("href", QStringLiteral("javascript:"));
            // The box's picture and video go out beside the page: a picture re-encoded, a video
            // only when it is one; the viewer shows them with the browser's own elements.
            QJsonObject media;
            if (!h.infoPicturePath.empty()) {
                const std::u16string picture = exportPicture(h.infoPicturePath, plainFileName(h.infoPicturePath),
                                                             record.convertImageFile, dataFolder, written, false);
                if (!picture.empty()) media.insert("picture", qs(picture));
            }
            if (!h.infoVideoPath.empty()) {
                const std::u16string video = exportVideo(h.infoVideoPath, dataFolder, written);
                if (!video.empty()) media.insert("video", qs(video));
            }
            // A path that was given but has no member in media means its export failed. That costs
            // only this part of the box: the text and the other medium are still shown.
            if ((!h.infoPicturePath.empty() && !media.contains("picture")) ||
                (!h.infoVideoPath.empty() && !media.contains("video")))
                if (record.silent)
                    std::fprintf(stderr, "tourgen: a picture or video of an info hotspot left out (not one, or unreadable)\n");
            if (!h.infoText.empty() || !media.isEmpty()) {
                // The name starts with "on" and the value with "function(", which is what
                // unquoteFunctionValues needs to write it as bare source. The source reads
                // this.hsinfo, so the key of the box inserted below must keep that name.
                o.insert("onclick",
                         QStringLiteral("function(){ this.viewer.action('toggleMessage',this.hsinfo); }"));
                QJsonObject box;
                makeMessageBox(box, design, utf8(h.infoText), QStringLiteral("hsinfo%1").arg(n));
                if (!media.isEmpty()) box.insert("media", media);
                o.insert("hsinfo", box);
            }
        }
        if (!h.label.empty())
            o.insert("textbox",
                     QJsonObject{{"text", utf8(h.label)},
                                 {"align", "top"},
                                 {"style", "color:#ffffff; font-family: Arial, Helvetica, sans-serif; "
                                           "font-size: 12px; font-weight: normal; text-align:center; "
                                           "display: inline;"}});
        // Type 14 with a single frame stays a still hotspot without an animation member.
        if (h.type == 14 && h.frameCount > 1) {
            QJsonObject anim{{"width", h.frameWidth},
                             {"height", h.frameHeight},
                             {"frames", h.frameCount},
                             {"duration", h.duration}};
            // The frame offset belongs to the mouse-over kind, delay and iterations to the other;
            // values of zero or less are left out.
            if (h.mouseOver) {
                anim.insert("mouseover", true);
                if (h.frameOffset > 0) anim.insert("frameOffset", h.frameOffset);
            } else {
                if (h.delay > 0) anim.insert("delay", h.delay);
                if (h.iterations > 0) anim.insert("iterations", h.iterations);
            }
            o.insert("animation", anim);
        }
        hotspots.append(o);
    }

    // Flares are written in pan and tilt degrees, which a flat image does not use, so lensFlares
    // stays as it was passed in.
    if (flat) return;
    for (const AppletHotspot* entry : entries) {
        if (!entry || entry->type < 7 || entry->type > 13) continue;
        if (!std::isfinite(entry->x) || !std::isfinite(entry->y)) continue;
        const HotspotAngles a = hotspotAngles(entry->x, entry->y, spherical, panSpan, record.tiltMin,
                                              record.tiltMax, outputWidth);
        // Types 7 to 13 become viewer types 0 to 6, so 9 turns into 2. The angles go out as plain
        // numbers, not as the rounded text used for hotspot positions.
        lensFlares.append(QJsonObject{
            {"pan", a.pan}, {"tilt", a.tilt}, {"type", entry->type - 7}, {"brightening", 1}, {"scale", 1}});
    }
}

} // namespace tourgen
