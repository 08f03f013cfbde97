/*
 * Measures a stitched panorama and turns the result into one JSON entry, warning lines on stderr
 * and events for the progress output. The three entry points for a panorama all start from
 * measure(), which gathers everything the formatting helpers need into one Measured.
 * addPanoramaToQualityReport also names the weak pairs and findings, and keeps the JSON text and
 * the raw report in two vectors shared by the whole file. writeQualityReport then drains both: the
 * raw reports become the optional picture of the findings, the texts become the report file.
 * Panoramas therefore have to be added before the write, and they appear in the order they were
 * added. The shared vectors have no lock here.
 */
#include "ui/shell/BatchQualityReport.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "ui/shell/BatchProgressJson.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// Finished JSON objects, one a panorama, filled by addPanoramaToQualityReport and emptied by
// writeQualityReport. Grows in step with `mapped`, so the same position in both means the same
// panorama.
std::vector<std::string> entries;
// Each entry's report, for the map of its findings (--report-map).
std::vector<norv::QualityReport> mapped;

// Formats with a fixed count of decimals, so 0.41234 with 3 gives 0.412. JSON has no NaN or
// infinity, so a value that was not measured comes out as null, without quotes.
std::string number(double value, int decimals)
{
    if (!std::isfinite(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The indices go out as they are, counted from 0, unlike the fallback names in the warnings, which
// count from 1.
std::string indexPair(int a, int b)
{
    return "[" + std::to_string(a) + "," + std::to_string(b) + "]";
}

// The last part of the path only, for warnings and events; the entry itself lists the full paths.
std::string fileName(const std::u16string& path)
{
    return QFileInfo(QString::fromStdU16String(path)).fileName().toStdString();
}

// Everything one panorama's entry and warnings are made from, collected once by measure() so that
// the text on stderr and the JSON agree.
struct Measured
{
    // Stays as constructed for a panorama that is not a PanoramaMultiRow; its entry then carries
    // only what the base class gives.
    norv::QualityReport report;
    std::vector<std::u16string> files;
    std::vector<std::u16string> leftOut; // given, but overlapping nothing placed (--leave-out-unplaced)
    // The first image's field of view, and whether it is a guess the images could not measure.
    double fieldDeg = NAN;
    // True only together with a note: measure() sets both from the same test, and fieldJson writes
    // the note only when this is set.
    bool fieldGuessed = false;
    std::string guessNote;
    norv::QualityVerdict verdict; // as the window's banner and properties give it
};

// Reads the first image's field of view and the source files from any panorama, then adds the
// report, the verdict and the left-out images where the panorama is a PanoramaMultiRow. The
// verdict is made from the report just measured, so that order matters.
Measured measure(norv::PanoramaBase& panorama)
{
    Measured m;
    m.files = panorama.sourceFiles();
    // Without a first image the field stays NaN, and number() writes it as null.
    if (!panorama.images.empty() && panorama.images.front())
        m.fieldDeg = panorama.images.front()->params.hfov;
    if (auto* multiRow = dynamic_cast<norv::PanoramaMultiRow*>(&panorama)) {
        m.report = norv::measureQuality(*multiRow);
        m.verdict = norv::qualityVerdict(*multiRow, m.report);
        m.leftOut = multiRow->leftOutImages;
        // The note is what marks a guess: when it is not empty, the guessed angle replaces the
        // first image's own value set above.
        if (!multiRow->guessedFieldNote.empty()) {
            m.fieldDeg = multiRow->guessedFieldDeg;
            m.fieldGuessed = true;
            m.guessNote = multiRow->guessedFieldNote;
        }
    }
    return m;
}

std::string fieldJson(const Measured& m)
{
    std::string out =
        "{\"degrees\":" + number(m.fieldDeg, 3) + ",\"guessed\":" + (m.fieldGuessed ? "true" : "false");
    if (m.fieldGuessed) out += ",\"note\":" + jsonString(m.guessNote);
    return out + "}";
}

// The fixed keys of the report and the events. nameFindings derives the wording of its warning
// from them too, so changing one changes both outputs.
const char* kindName(norv::QualityFinding::Kind kind)
{
    using Kind = norv::QualityFinding::Kind;
    switch (kind) {
    case Kind::doubledObject: return "doubled_object";
    case Kind::ghostObject: return "half_transparent_object";
    case Kind::cutObject: return "cut_object";
    case Kind::lineStep: return "step_in_a_line";
    case Kind::brightnessSeam: return "brightness_seam";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so a
    // compiler that checks switches can point out a newly added kind.
    return "";
}

// A remedy that is an option of the program is written just as it is typed, dashes included; the
// other two are plain keys.
const char* remedyName(norv::QualityFinding::Remedy remedy)
{
    using Remedy = norv::QualityFinding::Remedy;
    switch (remedy) {
    case Remedy::mask: return "mask";
    case Remedy::removePassersBy: return "--remove-passers-by";
    case Remedy::refineOverlaps: return "--refine-overlaps";
    case Remedy::anotherShot: return "another_shot";
    }
    return "";
}

// What a finding is and what to do, in a sentence for the log and the file.
std::string advice(const norv::QualityFinding& f)
{
    using Kind = norv::QualityFinding::Kind;
    using Remedy = norv::QualityFinding::Remedy;
    // The sentence is put together from two choices: the kind gives the first half, the remedy the
    // second, and some remedies word their half by the kind as well.
    std::string what;
    switch (f.kind) {
    case Kind::doubledObject: what = "something that moved between the shots shows twice"; break;
    case Kind::ghostObject: what = "something in one shot only shows half-transparent"; break;
    case Kind::cutObject: what = "an object is cut by a seam or by the edge of its shot"; break;
    case Kind::lineStep: what = "the shots disagree on where things are: lines step at the seam"; break;
    case Kind::brightnessSeam: what = "one side of the seam is brighter than the other"; break;
    }
    switch (f.remedy) {
    case Remedy::mask:
        // A step in a line or a brightness seam lies between two shots, so the mask includes the
        // place from one of them. A cut object gets an include mask round it to stay whole; a
        // doubled or half-transparent one gets an exclusion mask.
        if (f.kind == Kind::lineStep || f.kind == Kind::brightnessSeam)
            return what + "; an include mask over it in one shot shows it from that shot alone";
        return what + (f.kind == Kind::cutObject
                           ? "; an include mask round it in one shot keeps it whole"
                           : "; an exclusion mask on it in the shot it should not come from shows it once or not at all");
    case Remedy::removePassersBy:
        return what + "; --remove-passers-by leaves out what only a minority of the frames shows";
    case Remedy::refineOverlaps:
        return what + "; --refine-overlaps (with -a) moves each image a little within its overlaps";
    case Remedy::anotherShot:
        // More frames would not even out a difference in brightness, so this kind asks for a
        // locked exposure instead of a majority for the vote.
        if (f.kind == Kind::brightnessSeam) return what + "; shoot the view again with the exposure locked";
        return what + "; more frames of the view, most of them showing the place empty, give the vote a majority";
    }
    return what;
}

// Corners, not a size: left, top, right, bottom. nameFindings takes the differences as width and
// height, so 410,220,530,380 is named as 120 x 160 px.
std::string boxJson(const norv::QualityFinding::Box& b)
{
    return "[" + std::to_string(b.x0) + "," + std::to_string(b.y0) + "," + std::to_string(b.x1) + "," +
           std::to_string(b.y1) + "]";
}

// The findings as "findings":[{"kind":...,"box":[x0,y0,x1,y1],...}] and the panorama's score.
std::string findingsJson(const norv::QualityReport& r)
{
    // Begins with a comma and leaves the outer object open, since entryJson appends it in the
    // middle of an entry. An empty list of findings still gives a valid empty array.
    std::string out = ",\"findings\":[";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        const norv::QualityFinding& f = r.findings[i];
        std::string images, places;
        for (std::size_t k = 0; k < f.images.size(); ++k) images += (k ? "," : "") + std::to_string(f.images[k]);
        for (std::size_t k = 0; k < f.places.size(); ++k) places += (k ? "," : "") + boxJson(f.places[k]);
        // The first piece is wrapped in std::string because two plain character pointers cannot be
        // joined with +. The keys from kindName and remedyName need no escaping; the advice goes
        // through jsonString.
        out += std::string(i ? "," : "") + "{\"kind\":\"" + kindName(f.kind) + "\",\"images\":[" + images +
               "],\"box\":" + boxJson(f.box) + ",\"places\":[" + places + "],\"remedy\":\"" +
               remedyName(f.remedy) + "\",\"advice\":" + jsonString(advice(f)) + "}";
    }
    return out + "],\"output\":[" + std::to_string(r.outputWidth) + "," + std::to_string(r.outputHeight) +
           "],\"score\":" + number(r.score(), 4);
}

// Each finding once on stderr, with its place and what to do, and in the progress JSON.
void nameFindings(const norv::QualityReport& r, const std::vector<std::u16string>& files, const std::u16string& name)
{
    // An index outside the file list falls back to its number counted from 1: with three files,
    // index 2 gives the third file's name and index 7 gives "8".
    const auto file = [&](int i) {
        return i >= 0 && std::size_t(i) < files.size() ? fileName(files[std::size_t(i)]) : std::to_string(i + 1);
    };
    for (const norv::QualityFinding& f : r.findings) {
        std::string images;
        // Joins the names as a reader would: one stands alone, two become "a and b", three become
        // "a, b and c".
        for (std::size_t k = 0; k < f.images.size(); ++k)
            images += (k ? (k + 1 == f.images.size() ? " and " : ", ") : "") + file(f.images[k]);
        std::string kind = kindName(f.kind);
        // Only the warning gets spaces, as in "doubled object"; the event below calls kindName
        // again and keeps the underscores.
        std::replace(kind.begin(), kind.end(), '_', ' ');
        platform::writeStderr("Warning: " + kind + " at " + std::to_string(f.box.x0) + "," + std::to_string(f.box.y0) +
                              " (" + std::to_string(f.box.x1 - f.box.x0) + " x " + std::to_string(f.box.y1 - f.box.y0) +
                              " px) of " + (name.empty() ? std::string("the panorama") : fileName(name)) +
                              (images.empty() ? "" : ", from " + images) + ": " + advice(f) + "\n");
        jsonEvent("{\"event\":\"finding\",\"kind\":\"" + std::string(kindName(f.kind)) + "\",\"box\":" +
                  boxJson(f.box) + ",\"remedy\":\"" + remedyName(f.remedy) + "\"}");
    }
}

// The previews of the entries, one below the other, each finding framed in its kind's colour:
// red doubled, magenta half-transparent, orange cut, yellow a step, blue a brightness seam.
QByteArray mapImage(const std::vector<norv::QualityReport>& reports, const QByteArray& format)
{
    // The picture is as wide as the widest preview and as high as all of them together: 1024 x 512
    // and 800 x 400 give 1024 x 912, with black to the right of the narrower one. Reports without
    // a preview take no room.
    int width = 0, height = 0;
    for (const norv::QualityReport& r : reports)
        if (!r.preview.empty()) width = std::max(width, r.canvasWidth), height += r.canvasHeight;
    // With no preview at all, a single black pixel is encoded, so the map is still a valid image
    // and an empty result can stand for a failed encoding.
    if (width < 1 || height < 1) {
        width = height = 1;
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    int top = 0;
    for (const norv::QualityReport& r : reports) {
        if (r.preview.empty() || r.canvasWidth < 1 || r.canvasHeight < 1) continue;
        for (int y = 0; y < r.canvasHeight; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(top + y));
            for (int x = 0; x < r.canvasWidth; ++x) {
                // The preview holds one grey value a pixel, row after row with no padding, so the
                // canvas width is its stride.
                const int g = r.preview[std::size_t(y) * std::size_t(r.canvasWidth) + std::size_t(x)];
                row[x] = qRgb(g, g, g);
            }
        }
        // Findings are in pixels of the output, the preview is smaller or larger: an output 4096
        // wide on a canvas of 1024 gives 0.25. Without an output size the boxes are taken as
        // canvas pixels.
        const double sx = r.outputWidth > 0 ? double(r.canvasWidth) / r.outputWidth : 1.0;
        const double sy = r.outputHeight > 0 ? double(r.canvasHeight) / r.outputHeight : 1.0;
        const auto frame = [&](const norv::QualityFinding::Box& b, QRgb colour) {
            // The frame is widened a little so that it surrounds the finding instead of covering
            // its edge. At a scale of 0.25, x from 410 to 530 becomes 100 to 134. Clamping to this
            // preview keeps the frame off its neighbours in the picture and the pixel writes
            // within the image.
            const int x0 = std::clamp(int(b.x0 * sx) - 2, 0, r.canvasWidth - 1);
            const int x1 = std::clamp(int(std::ceil(b.x1 * sx)) + 1, 0, r.canvasWidth - 1);
            const int y0 = std::clamp(int(b.y0 * sy) - 2, 0, r.canvasHeight - 1);
            const int y1 = std::clamp(int(std::ceil(b.y1 * sy)) + 1, 0, r.canvasHeight - 1);
            // Draws the frame two pixels thick, the second line inside the first. The min and max
            // against the opposite edge stop a very thin box from being drawn past its own far
            // side.
            for (int t = 0; t < 2; ++t) {
                for (int x = x0; x <= x1; ++x) {
                    image.setPixel(x, top + std::min(y0 + t, y1), colour);
                    image.setPixel(x, top + std::max(y1 - t, y0), colour);
                }
                for (int y = y0; y <= y1; ++y) {
                    image.setPixel(std::min(x0 + t, x1), top + y, colour);
                    image.setPixel(std::max(x1 - t, x0), top + y, colour);
                }
            }
        };
        using Kind = norv::QualityFinding::Kind;
        for (const norv::QualityFinding& f : r.findings) {
            // The last colour is also what a kind without a branch of its own would get.
            const QRgb colour = f.kind == Kind::doubledObject  ? qRgb(255, 0, 0)
                                : f.kind == Kind::ghostObject  ? qRgb(255, 0, 255)
                                : f.kind == Kind::cutObject    ? qRgb(255, 140, 0)
                                : f.kind == Kind::lineStep     ? qRgb(255, 230, 0)
                                                               : qRgb(0, 120, 255);
            // The box that spans a finding is framed only when it has no separate places;
            // otherwise each place gets its own frame, so the two copies of a doubled object are
            // marked one by one.
            if (f.places.empty()) frame(f.box, colour);
            for (const norv::QualityFinding::Box& place : f.places) frame(place, colour);
        }
        // Moves down by the height counted for this preview in the first loop; the two loops have
        // to agree on which reports take room.
        top += r.canvasHeight;
    }
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which is returned once the image is encoded. The
    // caller reads an empty array as an encoding that failed.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format.constData(), 92);
    return bytes;
}

// The verdict the window's banner and properties give too, with what it was made of.
std::string verdictJson(const norv::QualityVerdict& v)
{
    // The deviation is null when the verdict has no component to take it from, so that it cannot
    // be mistaken for a measured zero.
    return std::string("{\"grade\":\"") + norv::QualityVerdict::name(v.grade) + "\",\"deviation_percent\":" +
           (v.hasComponent ? number(v.deviation, 3) : std::string("null")) + ",\"pairs\":" + std::to_string(v.pairs) +
           ",\"weak_pairs\":" + std::to_string(v.weakPairs) + ",\"findings_weight\":" + number(v.findingsWeight, 1) +
           "}";
}

// Builds one entry by appending, each piece closing the array the piece before it opened. The
// position of a path in "images" is the index that pairs, overlaps, seams, weak pairs and findings
// refer to, so that list has to keep the order of m.files.
std::string entryJson(const Measured& m, const std::u16string& name)
{
    const norv::QualityReport& r = m.report;
    std::string out = "{\"name\":" + jsonString(platform::toUtf8(name)) + ",\"images\":[";
    for (std::size_t i = 0; i < m.files.size(); ++i)
        out += (i ? "," : "") + jsonString(platform::toUtf8(m.files[i]));
    if (!m.leftOut.empty()) {
        // Closes "images" and opens an array of its own; the bracket that starts the next piece
        // then closes whichever of the two is open.
        out += "],\"left_out\":[";
        for (std::size_t i = 0; i < m.leftOut.size(); ++i)
            out += (i ? "," : "") + jsonString(platform::toUtf8(m.leftOut[i]));
    }
    out += "],\"pairs\":[";
    for (std::size_t i = 0; i < r.pairs.size(); ++i) {
        const norv::PairQuality& p = r.pairs[i];
        out += std::string(i ? "," : "") + "{\"images\":" + indexPair(p.imageA, p.imageB) +
               ",\"control_points\":" + std::to_string(p.points) + ",\"rms_px\":" + number(p.rms, 3) +
               ",\"largest_px\":" + number(p.largest, 3) + "}";
    }
    out += "],\"overlaps\":[";
    for (std::size_t i = 0; i < r.overlaps.size(); ++i) {
        const norv::OverlapQuality& o = r.overlaps[i];
        out += std::string(i ? "," : "") + "{\"images\":" + indexPair(o.imageA, o.imageB) +
               ",\"pixels\":" + std::to_string(o.pixels) + ",\"ssim\":" + number(o.ssim, 4) +
               ",\"psnr_db\":" + number(o.psnr, 2) + "}";
    }
    // The flag tells an empty list of seams that were measured from one where no measuring took
    // place.
    out += std::string("],\"seams_measured\":") + (r.seamsMeasured ? "true" : "false") + ",\"seams\":[";
    for (std::size_t i = 0; i < r.seams.size(); ++i) {
        const norv::SeamQuality& s = r.seams[i];
        std::string images;
        for (std::size_t k = 0; k < s.images.size(); ++k) images += (k ? "," : "") + std::to_string(s.images[k]);
        out += std::string(i ? "," : "") + "{\"seam\":" + std::to_string(s.seam) + ",\"images\":[" + images +
               "],\"length_px\":" + std::to_string(s.length) + ",\"cost\":" + number(s.cost, 4) +
               ",\"band_pixels\":" + std::to_string(s.bandPixels) + ",\"ghost_share\":" + number(s.ghostShare, 4) +
               ",\"threshold\":" + number(s.threshold, 4) + "}";
    }
    out += "],\"weak_pairs\":[";
    // The same call that nameWeakPairs makes, so the file and the warnings list the same pairs.
    const std::vector<norv::QualityReport::WeakPair> weak = r.weakPairs();
    for (std::size_t i = 0; i < weak.size(); ++i)
        out += std::string(i ? "," : "") + "{\"images\":" + indexPair(weak[i].imageA, weak[i].imageB) +
               ",\"largest_px\":" + number(weak[i].largest, 3) + ",\"ssim\":" + number(weak[i].ssim, 4) + "}";
    // The limits go into the file beside the values, so a reader of the report can judge them
    // without knowing the program's constants.
    out += "],\"limits\":{\"largest_px\":" + number(norv::QualityReport::residualLimit, 1) +
           ",\"ssim\":" + number(norv::QualityReport::similarityLimit, 2) + "},\"canvas\":[" +
           std::to_string(r.canvasWidth) + "," + std::to_string(r.canvasHeight) +
           "],\"measure_seconds\":" + number(r.seconds, 3) + ",\"wait_seconds\":" + number(r.waitSeconds, 3) +
           ",\"field_of_view\":" + fieldJson(m) + findingsJson(r) + ",\"verdict\":" + verdictJson(m.verdict) + "}";
    return out;
}

// Each weak pair once on stderr (a warning line) and in the progress JSON (a weak_pair event).
void nameWeakPairs(const Measured& m)
{
    const auto file = [&](int i) {
        return i >= 0 && std::size_t(i) < m.files.size() ? fileName(m.files[std::size_t(i)]) : std::to_string(i + 1);
    };
    for (const norv::QualityReport::WeakPair& w : m.report.weakPairs()) {
        std::string why;
        // A value that is not finite is left out of the sentence and is null in the event. A pair
        // with a residual of 7.2 and no similarity reads "largest control-point residual 7.2 px"
        // and nothing about the overlap.
        if (std::isfinite(w.largest))
            why += "largest control-point residual " + number(w.largest, 1) + " px (above " +
                   number(norv::QualityReport::residualLimit, 0) + " px)";
        if (std::isfinite(w.ssim))
            why += (why.empty() ? "" : "; ") + std::string("overlap similarity ") + number(w.ssim, 2) + " (below " +
                   number(norv::QualityReport::similarityLimit, 2) + ")";
        platform::writeStderr("Warning: weak pair " + file(w.imageA) + " and " + file(w.imageB) + ": " + why + "\n");
        jsonEvent("{\"event\":\"weak_pair\",\"images\":[" + jsonString(file(w.imageA)) + "," +
                  jsonString(file(w.imageB)) + "],\"largest_px\":" + number(w.largest, 3) +
                  ",\"ssim\":" + number(w.ssim, 4) + "}");
    }
}

} // namespace

// Touches neither shared vector and names nothing on stderr, so a call does not change what
// writeQualityReport later writes.
std::string panoramaQualityJson(norv::PanoramaBase& panorama, const std::u16string& name)
{
    return entryJson(measure(panorama), name);
}

// The report is moved into `mapped` last, because the warnings and the entry's text still read it;
// after that `m.report` must not be used.
void addPanoramaToQualityReport(norv::PanoramaBase& panorama, const std::u16string& name)
{
    Measured m = measure(panorama);
    nameWeakPairs(m);
    nameFindings(m.report, m.files, name);
    entries.push_back(entryJson(m, name));
    mapped.push_back(std::move(m.report));
}

// Measures anew and keeps nothing. Weak pairs are not named here, only findings.
void nameQualityFindings(norv::PanoramaBase& panorama, const std::u16string& name)
{
    const Measured m = measure(panorama);
    nameFindings(m.report, m.files, name);
}

// Compares the ending without regard to case, so MAP.JPG passes. writeQualityReport writes PNG for
// a png ending and JPEG for any other, so names are to be checked here before they reach it.
bool isReportMapName(const std::u16string& path)
{
    const QString suffix = QFileInfo(QString::fromStdU16String(path)).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png");
}

// Writes the map, then the report, and returns at the first failure. A false from `alongside` is
// passed on without a message from here, so the callback has to say itself what went wrong.
bool writeQualityReport(const std::u16string& path, const std::function<bool()>& alongside,
                        const std::u16string& mapPath)
{
    std::string text = "{\"version\":1,\"panoramas\":[";
    // Each entry starts on a line of its own; with no entries the text is still a valid object
    // with an empty array.
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ",\n" : "\n") + entries[i];
    text += "\n]}\n";
    // Both vectors are emptied before anything is written, so the entries are gone after a failure
    // too and a second call does not repeat them.
    entries.clear();
    const std::vector<norv::QualityReport> reports = std::move(mapped);
    mapped.clear();
    std::string error;
    // The map goes first: a report in place names findings its map already shows.
    if (!mapPath.empty()) {
        const std::string map = platform::toUtf8(mapPath);
        const QString suffix = QFileInfo(QString::fromStdU16String(mapPath)).suffix().toLower();
        const QByteArray bytes = mapImage(reports, suffix == QLatin1String("png") ? "PNG" : "JPEG");
        // An empty `error` tells the two failures apart: a failed encoding never reaches the
        // writer, which would fill it.
        if (bytes.isEmpty() || !platform::writeFileAtomically(map, std::string_view(bytes.constData(), std::size_t(bytes.size())), 0644, &error)) {
            platform::writeStderr("Error: the report map " + map + " was not written: " +
                                  (error.empty() ? std::string("the image could not be encoded") : error) + "\n");
            // Leaves before `alongside` has run, so a map that cannot be written also keeps the
            // outputs from being put in place.
            return false;
        }
    }
    const std::string target = platform::toUtf8(path);
    // A FIFO or the run's own output (--report /dev/stdout) is written into as it is, after the
    // outputs; a file is replaced whole, in one bracket with them.
    bool written = false;
    if (platform::isWriteThroughTarget(target)) {
        // Runs before the first byte of the report goes out, since what a pipe or terminal has
        // received cannot be taken back if the outputs then fail.
        if (alongside && !alongside()) return false;
        written = platform::writeThrough(target, text, &error, [](const std::string& fifo) {
            platform::writeStderr("Waiting: the report goes into the FIFO " + fifo + ", which nothing reads yet\n");
        });
    } else {
        // The text goes to a temporary file first; the target is replaced only by commit(), so
        // each return before it leaves an earlier report as it was.
        platform::AtomicFileWriter writer;
        if (writer.open(target, 0644, &error)) {
            std::size_t done = 0;
            while (done < text.size()) {
                // write() may take only part of the text, so the loop goes on from `done`. An
                // interrupted call is repeated; any other error or a zero result ends the loop,
                // and the shortfall is noticed below.
                const ssize_t n = ::write(writer.descriptor(), text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
            }
            if (done != text.size()) {
                error = "cannot write " + writer.temporaryPath() + ": " + std::strerror(errno);
            } else {
                // Has to live across both steps: it is made once the slow writing is over, and
                // covers the placing of the outputs and the commit of the report until the block
                // ends. The outputs go first, so if they fail the report is not committed.
                const platform::FileCreation bracket;
                if (alongside && !alongside()) return false;
                written = writer.commit(&error);
            }
        }
    }
    if (written) return true;
    // Shared by the write-through path and by a failed open, write or commit, each of which leaves
    // its reason in `error`.
    platform::writeStderr("Error: the report " + target + " was not written: " + error + "\n");
    return false;
}
