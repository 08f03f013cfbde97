/*
 * Turns a project's images into the HTML shown in the image manager's cells. collectImageValues
 * reads one image into numbered text slots and row flags, collectGroupValues merges the first
 * sixteen slots over the images of a group, and the HTML functions build their tables from those
 * slots. Colours and the tool tip's thumbnail are left as placeholders enclosed in vertical tabs,
 * to be filled in later. The slot numbers tie the collectors to the builders, so both sides must
 * change together.
 */
#include "ui/imagemanager/ImageCells.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/io/ExifInfo.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "ui/shell/Translations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kindDocument = 1;
constexpr int kindMultiRow = 2;

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageManageWidget", text);
}

// printf formatting, its numbers' decimal points written as the user's locale writes them.
template <class... Args>
QString cFormat(const char* format, Args... args)
{
    return localDecimals(QString::asprintf(format, args...));
}

bool isFloatPixelType(int type)
{
    // Compares whole values, so a type that combines several of these bits counts as integer.
    return type == 0x100000 || type == 0x200000 || type == 0x400000 || type == 0x800000 || type == 0x1000000 ||
           type == 0x4000000;
}

QString lensTypeName(int type)
{
    if (type == 3)
        return tr("Vollbild-Fischauge (fullframe)");
    if (type == 4)
        return tr("Rundbild-Fischauge (circular)");
    return tr("reguläres Objektiv");
}

QString escaped(const std::string& text)
{
    // Text read from the file ends up inside HTML, where < and & would otherwise be taken as
    // markup.
    return QString::fromStdString(text).toHtmlEscaped();
}

// The exposure text: time, then " bei " and the aperture when both are given.
QString exposureText(const ImageValues& v, bool italicF)
{
    // A text shorter than two characters counts as missing, which fits the "-" that
    // collectImageValues puts into empty slots. With both missing the result is that "-".
    const QString& time = v.slots[17];
    QString aperture = v.slots[18];
    // Replaces the first character whatever it is, so it relies on the aperture text starting with
    // its f: "f/8" becomes an italic f followed by "/8".
    if (italicF && aperture.size() >= 2)
        aperture.replace(0, 1, QStringLiteral("<i>f</i>"));
    if (time.size() < 2)
        return aperture;
    if (aperture.size() >= 2)
        return time + tr(" bei ") + aperture;
    return time;
}

QString focalText(const QString& slot)
{
    // Slot 3 is stored in two lines; here "50.00mm\n(33.33mm)" becomes "50.00mm (33.33mm)".
    QString text = slot;
    const int lineBreak = text.indexOf('\n');
    if (lineBreak >= 0)
        text.replace(lineBreak, 1, QStringLiteral(" "));
    return text;
}

// Label and value go in as HTML, so the caller must have escaped any plain text.
QString labelRow(const QString& label, const QString& value)
{
    return "<tr><td align=\"right\"" + leftColourAttribute() + ">" + label + "</td><td" + rightColourAttribute() + ">" +
           value + "</td></tr>";
}

// Seven fixed-pitch blanks. A second table row made of these gives the number columns a minimum
// width whatever their values.
const QString spacerCell = QStringLiteral("<td><tt>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</tt></td>");

bool isPlacedImage(norv::PanoramaBase* panorama, norv::ImageEntry* entry)
{
    // Only a multi-row project keeps a list of placed images, and only then is the cast below
    // valid; in other kinds every image counts as placed.
    if (panorama->projectKind != kindMultiRow)
        return true;
    const auto& placed = static_cast<norv::PanoramaMultiRow*>(panorama)->placedImages;
    return std::find(placed.begin(), placed.end(), entry) != placed.end();
}

} // namespace

// Like its counterpart for the right column, the text starts with a blank so that it can directly
// follow a tag name or another attribute.
QString leftColourAttribute()
{
    return QStringLiteral(" style=\"color: \vlc\v\"");
}

QString rightColourAttribute()
{
    return QStringLiteral(" style=\"color: \vrc\v\"");
}

void collectImageValues(norv::PanoramaBase* panorama, int index, ImageValues& values, ImageRowState& state)
{
    // Both outputs are reset first. A bad index or an image that is not loaded therefore leaves
    // the slots empty, not filled with "-", and only the index set in the state.
    values = ImageValues{};
    state = ImageRowState{};
    state.imageIndex = index;
    if (!panorama || index < 0 || index >= int(panorama->images.size()))
        return;
    norv::ImageEntry* entry = panorama->images[std::size_t(index)];
    norv::PanoImage* image = entry ? entry->loadedImage.get() : nullptr;
    if (!image || !entry->workingImage)
        return;
    state.workingImage = entry->workingImage.get();
    const bool multiRow = panorama->projectKind == kindMultiRow;
    state.isPlaced = isPlacedImage(panorama, entry);
    // Any of the three lowest bits is enough: flags of 4 tick the box, flags of 8 do not.
    state.alignmentChecked = multiRow && (entry->optimizeFlags & 7) != 0;
    state.exposureChecked = multiRow && (entry->optionFlags & 1) != 0;

    auto& s = values.slots;
    // Without a project state the stage counts as 0, which leaves out the values that need a stage
    // above 2.
    const int stage = panorama->state ? panorama->state->stage : 0;
    const norv::PanoramaSettings* settings = panorama->settings;
    s[1] = cFormat("%d x %d", image->width(), image->height());
    // At least one channel is assumed, to avoid dividing by zero. Six bytes per pixel in three
    // channels give 6 * 8 / 3 = 16 bits per channel. The translated text serves as the format, so
    // a translation must keep %d and %s in this order.
    const int channels = std::max(1, image->channels());
    s[2] = QString::asprintf(tr("%d Bit/Kanal (%s)").toUtf8().constData(), image->bytesPerPixel() * 8 / channels,
                             isFloatPixelType(image->pixelType()) ? "float" : "integer");

    norv::ExifInfo* exif = entry->metadata.exif.get();
    norv::ProjectCamera camera;
    camera.readFromImage(entry);
    const double e = camera.focalLength35;
    const double r = camera.focalLength;
    if (e > 0 && r > 0)
        s[3] = cFormat("%.2fmm\n(%.2fmm)", e, r);
    else if (e > 0)
        s[3] = cFormat("%.2fmm\n", e);
    else if (r > 0)
        s[3] = cFormat("??\n(%.2fmm)", r);

    if (stage > 2 && settings && settings->focalLength > 0) {
        s[4] = cFormat("%.2fmm", settings->focalLength);
        s[5] = cFormat("%.2f°", entry->params.hfov);
        s[6] = lensTypeName(settings->lensMode);
    }
    if (const auto* distortion = entry->params.distortion.get()) {
        // Square images take the portrait shift. Slots 7 to 12 follow the order a, b, c, d, x, y
        // announced by the group cell's label.
        const double* shift = image->width() > image->height() ? distortion->shiftLandscape : distortion->shiftPortrait;
        const double numbers[6] = {distortion->a, distortion->b, distortion->c, distortion->d, shift[0], shift[1]};
        for (int i = 0; i < 6; ++i)
            s[std::size_t(7 + i)] = cFormat("%.4f", numbers[i]);
    }
    const norv::ColourCorrection* correction = entry->params.colourCorrection.get();
    // Switched-off vignetting leaves slots 13 to 15 as "-", even if the correction holds numbers.
    if (correction && correction->vignettingEnabled)
        for (int i = 0; i < 3; ++i)
            s[std::size_t(13 + i)] = cFormat("%.3f", double(correction->vignetting[i]));

    s[16] = QFileInfo(QString::fromStdU16String(image->files.source.path)).fileName().toHtmlEscaped();
    if (exif) {
        double number = 0;
        std::string text;
        if (exif->exposureTime(number, text))
            s[17] = escaped(text);
        // The same string receives each field, so it is emptied between the reads.
        text.clear();
        if (exif->fNumber(number, text))
            s[18] = escaped(text);
        text.clear();
        if (exif->isoSpeed(number, text))
            s[19] = cFormat("%d", int(number));
        text.clear();
        if (exif->dateTimeOriginal(text)) {
            const QDateTime taken = QDateTime::fromString(QString::fromStdString(text), "yyyy:MM:dd HH:mm:ss");
            // A date that does not parse, such as one made of zeros, is dropped and shows as "-".
            if (taken.isValid())
                s[20] = QLocale::system().toString(taken, QLocale::ShortFormat).toHtmlEscaped();
        }
    }

    double ev = 0;
    bool haveEv = false;
    if (multiRow) {
        // A multi-row image carries its own exposure value, while the other kinds derive it from
        // the gain computed with the project's exposure settings.
        if (correction) {
            ev = double(correction->exposureEv());
            haveEv = true;
        }
    } else {
        // Everything that is not multi-row is treated as PanoramaSingleRow here, so a new project
        // kind needs its own branch.
        auto* singleRow = static_cast<norv::singlerow::PanoramaSingleRow*>(panorama);
        norv::ExposureImage exposureImage;
        exposureImage.workingImage = entry->workingImage.get();
        exposureImage.correction = entry->params.colourCorrection.get();
        const double gain =
            norv::SingleRowExposure::exposureGainForImage(singleRow->exposureSettings(), exposureImage);
        // The logarithm needs a positive gain. A gain of 0.5 gives +1.00 EV and a gain of 2 gives
        // -1.00 EV; without a usable gain the slot becomes "-".
        if (gain > 0) {
            ev = -std::log2(gain);
            haveEv = true;
        }
    }
    if (haveEv)
        s[21] = ev > 0 ? cFormat("+%.2f EV", ev) : cFormat("%.2f EV", ev);

    // The strip position is given at every stage, the three angles only from a stage above 2.
    s[22] = cFormat("%d", int(entry->workingImage->placement.stripX));
    s[23] = cFormat("%d", int(entry->workingImage->placement.stripY));
    if (stage > 2) {
        s[24] = cFormat("%.2f°", entry->params.yaw);
        s[25] = cFormat("%.2f°", entry->params.pitch);
        s[26] = cFormat("%.2f°", entry->params.roll);
    }

    // Empty slots get a "-", with two exceptions: slot 0 stays empty, and the file name is put
    // back as it was, so a missing name is not shown as "-".
    const QString fileName = s[16];
    for (QString& slot : s)
        if (slot.isEmpty())
            slot = QStringLiteral("-");
    s[0].clear();
    s[16] = fileName;
}

int collectGroupValues(norv::PanoramaBase* panorama, int group, GroupValues& values)
{
    values = GroupValues{};
    if (!panorama)
        return 0;
    int count = 0;
    const QString variable = tr("variabel");
    for (int i = 0; i < int(panorama->images.size()); ++i) {
        norv::ImageEntry* entry = panorama->images[std::size_t(i)];
        // These are the images collectImageValues would leave empty, so each image counted here
        // has its slots filled.
        if (!entry || !entry->workingImage || !entry->loadedImage || entry->group != group)
            continue;
        ++count;
        ImageValues image;
        ImageRowState state;
        collectImageValues(panorama, i, image, state);
        if (panorama->projectKind != kindMultiRow && state.isPlaced && panorama->settings) {
            // Not multi-row: the angle of view follows from the project's focal length.
            const norv::PanoramaSettings& s = *panorama->settings;
            const int lens = s.lensMode == 128 ? 1 : s.lensMode;
            image.slots[5] = cFormat("%.2f°", norv::horizontalFieldOfView(s.focalLength, s.sensorWidth, s.sensorHeight,
                                                                          entry->loadedImage->width(),
                                                                          entry->loadedImage->height(), lens));
        }
        // The slot stays "-" until the computed lens values are available, but the project's lens
        // mode can be named before that.
        if (image.slots[6] == QLatin1String("-") && panorama->settings)
            image.slots[6] = lensTypeName(panorama->settings->lensMode);
        for (int j = 0; j < 16; ++j) {
            const QString& text = image.slots[std::size_t(j)];
            if (text.isEmpty())
                continue;
            // Slots 4, 5 and 7 to 15 describe the alignment: only placed images count there.
            if (!(state.isPlaced || j < 4 || j == 6))
                continue;
            // The first text is taken over and a differing one turns the slot into the word for
            // variable: "16", "16", "8" ends as "variabel". A "-" takes part like any other text,
            // so one image without a value also makes the group variable.
            QString& result = values.slots[std::size_t(j)];
            if (result.isEmpty())
                result = text;
            else if (result != text)
                result = variable;
        }
    }
    // The unit has to be added before the empty slots are filled, or a group without images would
    // show "- Pixel".
    if (values.slots[1] != variable && !values.slots[1].isEmpty())
        values.slots[1] += tr(" Pixel");
    for (QString& slot : values.slots)
        if (slot.isEmpty())
            slot = QStringLiteral("-");
    return count;
}

QString imageToolTipHtml(const ImageValues& v)
{
    // IMTreeItem::data replaces %1 with the width of the picture's cell and the marker between the
    // vertical tabs with the picture, when the row has a thumbnail.
    QString html = QStringLiteral("<table cellspacing=\"6\"><tr><td width=\"%1\" valign=\"middle\">\vth\v"
                                  "</td><td valign=\"top\">");
    const QString end = QStringLiteral("</nobr><br/>");
    html += tr("<nobr>Name: ") + v.slots[16] + end;
    html += tr("<nobr>Brennweite: ") + focalText(v.slots[3]) + end;
    html += tr("<nobr>Belichtung: ") + exposureText(v, false) + end;
    html += tr("<nobr>ISO: ") + v.slots[19] + end;
    html += tr("<nobr>Abmessungen: ") + v.slots[1] + tr(" Pixel ") + end;
    html += tr("<nobr>Farbtiefe: ") + v.slots[2] + end;
    html += tr("<nobr>Aufnahmedatum: ") + v.slots[20] + QStringLiteral("</nobr>");
    html += QStringLiteral("</td></tr></table>");
    return html;
}

QString fileCellHtml(const ImageValues& v)
{
    return "<table>" + labelRow(tr("Name &nbsp;"), v.slots[16]) + labelRow(tr("Aufnahmedatum &nbsp;"), v.slots[20]) +
           "</table>";
}

QString propertiesCellHtml(const ImageValues& v)
{
    return "<table>" + labelRow(tr("Belichtung &nbsp;"), exposureText(v, true)) +
           labelRow(tr("ISO &nbsp;"), v.slots[19]) + "</table>";
}

// Other kinds show the strip position, multi-row projects the three angles. The numbers become
// links only in the aligned view, and the href is the anchor text that a click reports, so whoever
// handles the clicks depends on these words.
QString alignmentCellHtml(const ImageValues& v, const ImageRowState& state, int projectKind, bool alignedView)
{
    const QString R = rightColourAttribute();
    const auto& s = v.slots;
    QString html = QStringLiteral("<table>");
    if (projectKind != kindMultiRow) {
        html += "<tr><td " + R;
        // The image with index 0 gets plain numbers, so its position cannot be clicked.
        if (alignedView && state.imageIndex != 0)
            html += "><a class=\"yaw\" name=\"yaw\" href=\"yaw\">" + s[22] + "</a></td><td" + R +
                    "><a class=\"pitch\" name=\"pitch\" href=\"pitch\">" + s[23] + "</a></td></tr>";
        else
            html += ">" + s[22] + "</td><td" + R + ">" + s[23] + "</td></tr>";
        html += "<tr>" + spacerCell + spacerCell + "</tr>";
    } else if (!alignedView) {
        html += "<tr><td " + R + ">" + s[24] + "</td><td" + R + ">" + s[25] + "</td><td" + R + ">" + s[26] +
                "</td></tr>";
        html += "<tr>" + spacerCell + spacerCell + spacerCell + "</tr>";
    } else if (!state.isPlaced) {
        // An image without a place has no meaningful angles in the aligned view, so a note takes
        // their place and nothing can be clicked.
        html += "<tr><td " + R + ">" + tr("nicht zugeordnet") + "</td></tr>";
        html += "<tr>" + spacerCell + "</tr>";
    } else {
        html += "<tr><td" + R + "><a class=\"yaw\" name=\"yaw\" href=\"yaw\">" + s[24] + "</a></td><td" + R +
                "><a class=\"pitch\" name=\"pitch\" href=\"pitch\">" + s[25] + "</a></td><td" + R +
                "><a class=\"roll\" name=\"roll\" href=\"roll\">" + s[26] + "</a></td></tr>";
        html += "<tr>" + spacerCell + spacerCell + spacerCell + "</tr>";
    }
    return html + "</table>";
}

QString exposureCellHtml(const ImageValues& v, const ImageRowState& state, bool alignedView)
{
    QString html = QStringLiteral("<table>");
    // Outside the aligned view, or for an image without a place, a blank row stands in for the
    // exposure link.
    if (state.isPlaced && alignedView)
        html += "<tr><td align=\"right\"" + leftColourAttribute() + ">" + tr("Belichtung") + "&nbsp;</td><td " +
                rightColourAttribute() + "><a  class=\"exposure\" name=\"exposure\" href=\"exposure\">" +
                v.slots[21] + "</a></td></tr>";
    else
        html += "<tr><td" + rightColourAttribute() + ">&nbsp;</td></tr>";
    return html + "</table>";
}

// Builds up to three blocks side by side, chosen by the bits of categories: 1 for focal length and
// size, 2 for the computed focal length and the lens parameters, 4 for the vignetting. The lens
// parameters and the vignetting share the third block, which needs the aligned view. If no block
// applies, the number of images is shown instead.
QString groupCellHtml(const GroupValues& v, bool lensHover, bool vignHover, int projectKind, int imageCount,
                      int categories, bool alignedView)
{
    const QString L = leftColourAttribute();
    const QString R = rightColourAttribute();
    const QString separator = QStringLiteral("<td bgcolor=\"#686868\" width=\"0\"></td>");
    const bool document = projectKind == kindDocument;
    const auto& s = v.slots;
    bool written = false;
    QString html = QStringLiteral("<table border=\"0\" style=\"margin-top:0px; margin-bottom:0px; margin-left:5px; "
                                  "margin-right:5px;\" cellspacing=\"2\" cellpadding=\"0\"><tr>");
    if (categories & 1) {
        written = true;
        html += "<td><table><tr><td align=\"right\"";
        // The document kind keeps this row blank, so the size stays in the second line as in the
        // other kinds.
        if (document)
            html += L + ">&nbsp;</td><td" + R + ">&nbsp;</td></tr>";
        else
            html += L + "><b>" + tr("Brennweite &nbsp;") + "</b></td><td" + R +
                    "><a class=\"focal1\" name=\"focal1\" href=\"focal1\"><b>" + focalText(s[3]) + "</b>, " + s[6] +
                    "</a></td></tr>";
        html += "<tr><td align=\"right\"" + L + ">" + tr("Abmessungen &nbsp;") + "</td><td" + R + ">" + s[1] + " (" +
                s[2] + ")" + "</td></tr>" + "</table></td>";
        // A separator is written only if another block follows. With categories 5 outside the
        // aligned view bit 4 is set, but its block is not written, so there is no separator
        // either.
        if ((categories & 6) && !document && ((categories & 2) || alignedView))
            html += separator;
    }
    if ((categories & 2) && !document) {
        written = true;
        html += "<td><table><tr><td align=\"right\"" + L + "><b>" + tr("Brennweite (berechnet) &nbsp;") +
                "</b></td><td" + R + "><a class=\"focal2\" name=\"focal2\" href=\"focal2\"><b>" + s[4] +
                "</b></a></td></tr><tr><td align=\"right\"" + L + ">" + tr("HFoV &nbsp;") + "</td><td" + R + ">" +
                s[5] + "</td></tr></table></td>";
        // With bit 2 set, the third block follows exactly when the view is aligned.
        if (alignedView)
            html += separator;
    }
    if ((categories & 6) && !document && alignedView) {
        written = true;
        const bool multiRow = projectKind == kindMultiRow;
        // Only the href tells the project kinds apart; class and name are the same for both.
        const QString lensTarget = multiRow ? QStringLiteral("lens") : QStringLiteral("lens_sr");
        const QString vignTarget = multiRow ? QStringLiteral("vign") : QStringLiteral("vign_sr");
        html += "<td><table><tr>";
        if (categories & 2) {
            // While the mouse is over the link, the values from slots 7 to 12 replace the label;
            // the vignetting link below does the same with slots 13 to 15.
            if (lensHover)
                html += "<td" + R + "><a class=\"lens\" name=\"lens\" href=\"" + lensTarget + "\">...[" + s[7] + ", " +
                        s[8] + ", " + s[9] + ", " + s[10] + ", " + s[11] + ", " + s[12] + "]&nbsp;</a></td>";
            else
                html += "<td align=\"left\"" + L + "><a class=\"lens\" name=\"lens\" href=\"" + lensTarget + "\">" +
                        tr("Objektiv-Parameter [a,b,c,d,x,y]...&nbsp;") + "</a></td>";
        } else {
            // The blank keeps the vignetting in the second line when the lens parameters are left
            // out.
            html += "<td>&nbsp;</td>";
        }
        html += "</tr><tr>";
        if (categories & 4) {
            if (vignHover)
                html += "<td" + R + "><a class=\"vign\" name=\"vign\" href=\"" + vignTarget + "\">...[" + s[13] + ", " +
                        s[14] + ", " + s[15] + "]&nbsp;</a></td>";
            else
                html += "<td align=\"left\"" + L + "><a class=\"vign\" name=\"vign\" href=\"" + vignTarget + "\">" +
                        tr("Vignettierung [v1,v2,v3]...&nbsp;") + "</a></td>";
        }
        html += "</tr></table></td>";
    }
    // Reached with categories 0, with only bit 4 outside the aligned view, or for the document
    // kind without bit 1. The blank cells fill the table up to the two lines of the other blocks.
    if (!written) {
        const QString countText =
            imageCount == 1 ? tr("1 Bild") : QString::asprintf(tr("%d Bilder").toUtf8().constData(), imageCount);
        html += "<td><table><tr><td align=\"right\"" + L + ">" + countText + "</td><td" + R +
                ">&nbsp;</td></tr><tr><td align=\"right\"" + L + ">&nbsp;</td><td" + R +
                ">&nbsp;</td></tr></table></td>";
    }
    return html + "</tr></table>";
}
