#include "engine/interchange/LensfunProfile.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/interchange/LensfunLens.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/ExifInfo.h"
#include "engine/image/PixelTypes.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/CameraDatabase.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "platform/files.h"
#include "platform/cformat.h"

#include <QCoreApplication>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <lensfun/lensfun.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace norv {

namespace {

// A lens database larger than this is no file of lensfun's (its largest, slr-nikon.xml, is 0.3 MB).
constexpr std::int64_t maxProfileBytes = std::int64_t(32) << 20;

// lensfun's schema nests four deep (lensdatabase, lens, calibration, a row); a file nested far
// deeper is none of its, and refused before its tree is built or written.
constexpr std::size_t maxProfileDepth = 16;

// lensfun's rules for a calibration set, said with every refusal.
const char* const shootAdvice =
    "shoot three or more frames that overlap by a third, in two rows or a full turn, with long straight lines and "
    "detail into every corner, at one focal length";

// The program's own text (a German source text) in the language it speaks.
QString shown(const char* source)
{
    return QCoreApplication::translate("norv", source);
}

QString u8(const std::string& text);

bool nearlyEqual(double x, double y, double relative = 1e-6)
{
    return std::abs(x - y) <= relative * std::max({1.0, std::abs(x), std::abs(y)});
}

std::string exifText(ExifInfo* exif, int tag)
{
    const ExifTag* found = exif ? exif->findTag(tag) : nullptr;
    return found ? found->text : std::string();
}

// The points of a pair's image beyond 70 % of its half diagonal.
int cornerPointsOf(const ImagePair& pair)
{
    int count = 0;
    const auto beyond = [](double x, double y, const std::int32_t size[2]) {
        const double hx = size[0] * 0.5, hy = size[1] * 0.5;
        return std::hypot(x - hx, y - hy) > 0.7 * std::hypot(hx, hy);
    };
    for (const ControlPoint& p : pair.points) {
        if (beyond(p.xA, p.yA, pair.sizeA)) ++count;
        if (beyond(p.xB, p.yB, pair.sizeB)) ++count;
    }
    return count;
}

// A ptlens lens measured in half short sides of one frame, in those of another frame `scale` times
// as large (in millimetres on the sensor). The same curve in the other unit is r (a s^3 r^3 +
// b s^2 r^2 + c s r + 1 - a - b - c), which no longer holds radius 1 where lensfun's ptlens does:
// divided by its value there, a magnification (the field's, which lensfun's correction never
// applies), it is a ptlens of the other frame of the very same shape.
std::array<double, 3> rescaledPtlens(const std::array<double, 3>& abc, double scale)
{
    const double a = abc[0] * scale * scale * scale, b = abc[1] * scale * scale, c = abc[2] * scale;
    const double magnification = 1.0 - abc[0] - abc[1] - abc[2] + a + b + c;
    return {a / magnification, b / magnification, c / magnification};
}

// The calibration moved onto the entry lensfun ships of its lens: that entry's names, mount and
// sensor, the measured rows converted from this frame's scaling to the entry's.
void takeShippedEntry(LensfunCalibration& c, const LensfunShippedLens& shipped)
{
    constexpr double fullFrameDiagonal = 43.266615305567875;
    const double entryCrop = shipped.cropFactor > 0.0 ? shipped.cropFactor : c.cropFactor;
    const double entryAspect = shipped.aspectRatio >= 1.0 ? shipped.aspectRatio : c.aspectRatio;
    // Half short sides in millimetres, each from its sensor's diagonal and its frame's aspect.
    const double ours = fullFrameDiagonal / c.cropFactor / std::hypot(c.aspectRatio, 1.0);
    const double entry = fullFrameDiagonal / entryCrop / std::hypot(entryAspect, 1.0);
    if (!nearlyEqual(ours, entry, 1e-5)) {
        c.ptlens = rescaledPtlens(c.ptlens, entry / ours);
        // Vignetting's radius is in half diagonals: the entry's diagonal over ours.
        const double t2 = std::pow(c.cropFactor / entryCrop, 2.0);
        c.pa = {c.pa[0] * t2, c.pa[1] * t2 * t2, c.pa[2] * t2 * t2 * t2};
    }
    c.cropFactor = entryCrop;
    c.aspectRatio = entryAspect;
    c.lensMaker = shipped.maker;
    c.lensModel = shipped.models.front().second;
    if (std::find(shipped.mounts.begin(), shipped.mounts.end(), c.mount) == shipped.mounts.end() &&
        !shipped.mounts.empty())
        c.mount = shipped.mounts.front();
    c.shipped = shipped;
}

} // namespace

bool lensCalibrationOfPanorama(const PanoramaMultiRow& pano, LensfunCalibration& out, std::string& problem,
                               std::string* shownProblem)
{
    const auto refuse = [&](const std::string& why, const QString& shownWhy) {
        problem = "no lens calibration: " + why + "; " + shootAdvice;
        if (shownProblem)
            *shownProblem =
                shown(QT_TRANSLATE_NOOP("norv", "keine Objektivkalibrierung: %1; %2"))
                    .arg(shownWhy,
                         shown(QT_TRANSLATE_NOOP(
                             "norv", "nehmen Sie drei oder mehr Bilder auf, die sich um ein Drittel "
                                     "überlappen, in zwei Reihen oder einer vollen Drehung, mit "
                                     "langen geraden Linien und Einzelheiten bis in jede Ecke, bei "
                                     "einer Brennweite")))
                    .toStdString();
        return false;
    };
    const std::vector<ImageEntry*>& placed = pano.placedImages;
    std::vector<const ImageEntry*> images;
    for (const ImageEntry* entry : placed)
        if (entry && entry->loadedImage) images.push_back(entry);
    if (images.size() < 3)
        return refuse(
            platform::formatC("%d image%s placed, and a lens is told apart from the field of view only by "
                              "three or more",
                              int(images.size()), images.size() == 1 ? "" : "s"),
            (images.size() == 1
                 ? shown(QT_TRANSLATE_NOOP("norv",
                                           "1 Bild platziert, und vom Bildwinkel trennen erst drei oder mehr "
                                           "ein Objektiv"))
                 : shown(QT_TRANSLATE_NOOP("norv",
                                           "%1 Bilder platziert, und vom Bildwinkel trennen erst drei oder "
                                           "mehr ein Objektiv"))
                       .arg(images.size())));
    const ImageEntry& first = *images.front();
    ExifInfo* exif = first.metadata.exif.get();
    double focal = 0.0;
    if (!exif || !exif->focalLength(focal) || !(focal > 0.0))
        return refuse(
            "the EXIF gives no focal length, which lensfun files a calibration under",
            shown(QT_TRANSLATE_NOOP(
                "norv",
                "die EXIF-Daten nennen keine Brennweite, unter der lensfun eine Kalibrierung ablegt")));
    if (pano.exifFocalDisproved)
        return refuse(
            platform::formatC("the alignment took the EXIF's focal length (%.1f mm) as wrong, and lensfun "
                              "would file the calibration under it",
                              focal),
            shown(QT_TRANSLATE_NOOP(
                      "norv",
                      "die Ausrichtung hat die Brennweite der EXIF-Daten (%1 mm) als falsch erkannt, und "
                      "lensfun legte die Kalibrierung unter ihr ab"))
                .arg(focal, 0, 'f', 1));
    const int width = first.loadedImage->width(), height = first.loadedImage->height();
    const ImageParams& lens = first.params;
    if (!lens.distortion)
        return refuse(
            "the alignment measured no lens distortion (with the field of view given and no lens lensfun "
            "knows, it fits none)",
            shown(QT_TRANSLATE_NOOP(
                "norv", "die Ausrichtung hat keine Verzeichnung gemessen (bei vorgegebenem Bildwinkel und "
                        "ohne ein Objektiv, das lensfun kennt, bestimmt sie keine)")));
    if (lens.distortion->oldModel || !(lens.distortion->lensMode == 1 || lens.distortion->lensMode == 2))
        return refuse(
            "the lens is no rectilinear one of the polynomial model",
            shown(QT_TRANSLATE_NOOP("norv", "das Objektiv ist kein rektilineares des Polynommodells")));
    for (const ImageEntry* entry : images) {
        ExifInfo* other = entry->metadata.exif.get();
        double f = 0.0;
        if (!other || !other->focalLength(f) || !nearlyEqual(f, focal, 1e-3))
            return refuse(
                platform::formatC("the focal length changed between the images (%.1f mm, then %.1f mm)",
                                  focal, f),
                shown(QT_TRANSLATE_NOOP("norv",
                                        "die Brennweite wechselte zwischen den Bildern (%1 mm, dann %2 mm)"))
                    .arg(focal, 0, 'f', 1)
                    .arg(f, 0, 'f', 1));
        if (entry->loadedImage->width() != width || entry->loadedImage->height() != height)
            return refuse("the images differ in size",
                          shown(QT_TRANSLATE_NOOP("norv", "die Bilder sind verschieden groß")));
        const ImageParams& p = entry->params;
        if (!nearlyEqual(p.hfov, lens.hfov))
            return refuse(
                "the fit gave each image a field of view of its own",
                shown(QT_TRANSLATE_NOOP("norv", "die Ausrichtung gab jedem Bild einen eigenen Bildwinkel")));
        const auto* d = p.distortion.get();
        if (!d || !nearlyEqual(d->a, lens.distortion->a, 1e-9) || !nearlyEqual(d->b, lens.distortion->b, 1e-9) ||
            !nearlyEqual(d->c, lens.distortion->c, 1e-9) || !nearlyEqual(d->d, lens.distortion->d, 1e-9))
            return refuse(
                "the fit gave each image a lens of its own",
                shown(QT_TRANSLATE_NOOP("norv", "die Ausrichtung gab jedem Bild ein eigenes Objektiv")));
        for (const double s : {d->shiftPortrait[0], d->shiftPortrait[1], d->shiftLandscape[0], d->shiftLandscape[1]})
            if (std::abs(s) > 1e-9)
                return refuse(
                    "the fit shifted the lens's centre, which lensfun's model has not",
                    shown(QT_TRANSLATE_NOOP(
                        "norv", "die Ausrichtung verschob die Mitte des Objektivs, die lensfuns Modell nicht "
                                "verschieben kann")));
    }
    // The four polynomial terms; a single row or pair frees the low ones alone.
    if ((pano.lensTermsOfLastFit & 0x0F) != 0x0F) {
        if (pano.lensFromCalibration && pano.lensTermsOfLastFit == 0)
            return refuse(
                "the lens was held at a known calibration, not measured",
                shown(QT_TRANSLATE_NOOP(
                    "norv", "das Objektiv wurde auf einer bekannten Kalibrierung gehalten, nicht gemessen")));
        return refuse(
            "the overlaps could not tell the lens's outer terms (a, c) from the field of view, as a single "
            "row or small overlaps cannot",
            shown(QT_TRANSLATE_NOOP(
                "norv",
                "die Überlappungen konnten die äußeren Terme des Objektivs (a, c) nicht vom Bildwinkel "
                "trennen, wie es eine einzelne Reihe oder kleine Überlappungen nicht können")));
    }
    int corners = 0;
    const auto placedIndex = [&](int index) {
        return index >= 0 && index < int(pano.images.size()) &&
               std::find(placed.begin(), placed.end(), pano.images[std::size_t(index)]) != placed.end();
    };
    for (const auto& pair : pano.matchGraph.pairs)
        if (pair && placedIndex(pair->imageA) && placedIndex(pair->imageB)) corners += cornerPointsOf(*pair);
    if (corners < leastCornerPoints)
        return refuse(
            platform::formatC("%d control points lie beyond 70 %% of the radius, where the lens bends most, "
                              "and a calibration needs %d",
                              corners, leastCornerPoints),
            shown(QT_TRANSLATE_NOOP(
                      "norv",
                      "%1 Passpunkte liegen jenseits von 70 % des Radius, wo das Objektiv am stärksten "
                      "verzeichnet, und eine Kalibrierung braucht %2"))
                .arg(corners)
                .arg(leastCornerPoints));

    out = LensfunCalibration{};
    out.images = int(images.size());
    out.cornerPoints = corners;
    out.focalMm = focal;
    exif->makeAndModel(out.cameraMaker, out.cameraModel);
    if (out.cameraMaker.empty() || out.cameraModel.empty())
        return refuse(
            "the EXIF names no camera, which lensfun finds a lens by",
            shown(QT_TRANSLATE_NOOP(
                "norv", "die EXIF-Daten nennen keine Kamera, über die lensfun ein Objektiv findet")));
    out.lensModel = exif->lensModel();
    out.lensMaker = exifText(exif, 42035);
    if (out.lensMaker.empty()) out.lensMaker = out.cameraMaker;
    out.aspectRatio = double(std::max(width, height)) / std::min(width, height);

    // The camera and its mount as lensfun knows them, else the crop factor the EXIF gives and a
    // mount of the camera's own (a compact's fixed lens, or a body lensfun has not catalogued).
    const lfDatabase* db = lensfunDatabase();
    const lfCamera** cameras = db ? lf_db_find_cameras(db, out.cameraMaker.c_str(), out.cameraModel.c_str()) : nullptr;
    if (db && !cameras) cameras = lf_db_find_cameras_ext(db, out.cameraMaker.c_str(), out.cameraModel.c_str(), 0);
    if (cameras && cameras[0] && cameras[0]->CropFactor > 0.0f) {
        out.cameraKnown = true;
        out.cropFactor = cameras[0]->CropFactor;
        out.mount = cameras[0]->Mount ? cameras[0]->Mount : "";
    }
    if (cameras) lf_free(cameras);
    if (!out.cameraKnown) {
        const CameraFocal camera = cameraFocalFromExif(exif, width, height, false, 0.0);
        if (camera.source == FocalSource::Default || !(camera.focal35 > 0.0))
            return refuse(
                "the EXIF gives the focal length but no sensor size, and lensfun does not know the camera",
                shown(QT_TRANSLATE_NOOP(
                    "norv",
                    "die EXIF-Daten nennen die Brennweite, aber keine Sensorgröße, und lensfun kennt die "
                    "Kamera nicht")));
        out.cropFactor = camera.focal35 / focal;
        out.mount = out.cameraMaker + " " + out.cameraModel;
    }
    // Without a lens name (neither LensModel nor a maker note's): lensfun's one lens of a compact it
    // knows (below), or one of the compact's own name. A body that takes interchangeable lenses has
    // no such one lens, and an entry under its name would be found by no lookup of the real lens;
    // nor may a compact's entry stand beside lensfun's one lens of it, which the next run's lookup,
    // taking the camera's one lens, would then find no more, and the new entry neither.
    const LensfunShippedLens shipped = shippedLensfunLens(out.cameraMaker, out.cameraModel, exifText(exif, 42035),
                                                          out.lensModel, focal);
    const bool onShippedEntry = shipped.found && !shipped.models.empty() &&
                                (shipped.type.empty() || shipped.type == "rectilinear");
    if (out.lensModel.empty() && !onShippedEntry) {
        const std::string& mount = shipped.cameraMount;
        if (!mount.empty() && !std::islower(static_cast<unsigned char>(mount.front())))
            return refuse(
                platform::formatC("the EXIF names no lens (no LensModel, and no lens in a maker note the "
                                  "program reads), and the %s takes interchangeable lenses (lensfun's %s "
                                  "mount), so the calibration would be filed under no lens a lookup finds",
                                  out.cameraModel.c_str(), mount.c_str()),
                shown(QT_TRANSLATE_NOOP(
                          "norv",
                          "die EXIF-Daten nennen kein Objektiv (kein LensModel und kein Objektiv in einer "
                          "Herstellernotiz, die das Programm liest), und die %1 nimmt Wechselobjektive "
                          "(lensfuns Anschluss %2): die Kalibrierung stünde unter keinem Objektiv, das eine "
                          "Suche findet"))
                    .arg(u8(out.cameraModel), u8(mount)));
        if (shipped.lensesOfCamera > 0)
            return refuse(
                platform::formatC("the EXIF names no lens, and of the %d lens%s lensfun ships for the %s "
                                  "none is one rectilinear lens reaching %.1f mm; an entry of the camera's "
                                  "own beside %s would leave the next run's lookup, which takes the "
                                  "camera's one lens, with none",
                                  shipped.lensesOfCamera, shipped.lensesOfCamera == 1 ? "" : "es",
                                  out.cameraModel.c_str(), focal,
                                  shipped.lensesOfCamera == 1 ? "it" : "them"),
                (shipped.lensesOfCamera == 1
                     ? shown(
                           QT_TRANSLATE_NOOP(
                               "norv",
                               "die EXIF-Daten nennen kein Objektiv, und das eine Objektiv, das lensfun für "
                               "die %1 mitbringt, ist kein rektilineares, das %2 mm erreicht; ein eigener "
                               "Eintrag der Kamera daneben ließe die Suche des nächsten Laufs, die das eine "
                               "Objektiv der Kamera nimmt, ohne jedes"))
                           .arg(u8(out.cameraModel))
                           .arg(focal, 0, 'f', 1)
                     : shown(QT_TRANSLATE_NOOP(
                                 "norv",
                                 "die EXIF-Daten nennen kein Objektiv, und unter den %1 Objektiven, die "
                                 "lensfun für die %2 mitbringt, ist keines ein rektilineares, das %3 mm "
                                 "erreicht; ein eigener Eintrag der Kamera daneben ließe die Suche des "
                                 "nächsten "
                                 "Laufs, die das eine Objektiv der Kamera nimmt, ohne jedes"))
                           .arg(shipped.lensesOfCamera)
                           .arg(u8(out.cameraModel))
                           .arg(focal, 0, 'f', 1)));
        out.lensModel = out.cameraModel + " (fixed lens)";
    }

    // lensfun's ptlens model, rd = ru (a ru^3 + b ru^2 + c ru + 1 - a - b - c) (lensfun.h,
    // lfDistortionModel), measures both radii in half short sides of the calibration's frame: of a
    // sensor of its crop factor at its aspect ratio (lensfun's documentation, "Lens calibration":
    // r = 1 is half the shorter side of the calibrated frame). With the entry's crop factor and
    // aspect those of these images, that is this frame's half short side, the unit of the
    // program's own polynomial, and the script's a, b, c are lensfun's unchanged: the program's
    // image-to-ideal polynomial is fitted the other way over the frame's radii to the corner.
    const double span = std::hypot(double(width), double(height)) / std::min(width, height);
    const auto& d = *lens.distortion;
    double residual = 0.0;
    const std::array<double, 3> ptlens = fitScriptLens({d.a, d.b, d.c, d.d}, span, &residual);
    if (!std::all_of(ptlens.begin(), ptlens.end(), [](double x) { return std::isfinite(x); }))
        return refuse(
            "the fitted lens has no form of lensfun's",
            shown(QT_TRANSLATE_NOOP("norv", "das gemessene Objektiv hat keine Form, die lensfun kennt")));
    out.ptlens = ptlens;
    out.programLens = {d.a, d.b, d.c, d.d};
    out.conversionResidualPx = residual * std::min(width, height) * 0.5;

    // lensfun's pa vignetting, Cd = Cs (1 + k1 r^2 + k2 r^4 + k3 r^6) with r in half diagonals
    // (lensfun.h, lfVignettingModel: Pablo d'Angelo's model, as the panorama tools write it), is
    // the program's gain exactly: the conversion of the script's Vb, Vc, Vd.
    const ColourCorrection* colour = lens.colourCorrection.get();
    double fNumber = 0.0;
    std::string unused;
    // Vignetting is filed under one aperture: a set shot at several has none to file it under.
    bool oneAperture = exif->fNumber(fNumber, unused) && fNumber > 0.0;
    for (const ImageEntry* entry : images) {
        double other = 0.0;
        ExifInfo* e = entry->metadata.exif.get();
        oneAperture = oneAperture && e && e->fNumber(other, unused) && nearlyEqual(other, fNumber, 1e-3);
    }
    if (colour && colour->vignettingEnabled && oneAperture) {
        bool shared = true;
        for (const ImageEntry* entry : images) {
            const ColourCorrection* c = entry->params.colourCorrection.get();
            for (int k = 0; k < 3 && shared; ++k)
                shared = c && c->vignettingEnabled && c->vignetting[k] == colour->vignetting[k];
        }
        if (!shared)
            return refuse(
                "the photometric fit gave each image a vignetting of its own",
                shown(QT_TRANSLATE_NOOP(
                    "norv", "der photometrische Abgleich gab jedem Bild eine eigene Vignettierung")));
        out.hasVignetting = true;
        out.programVignetting = {colour->vignetting[0], colour->vignetting[1], colour->vignetting[2]};
        out.aperture = fNumber;
        const auto paOf = [](const std::array<double, 3>& program) {
            double exact = 0.0;
            const std::array<double, 4> script = fitScriptVignetting(program, &exact);
            return std::array<double, 3>{script[1] / script[0], script[2] / script[0], script[3] / script[0]};
        };
        // Pixels of light (floating point, as raw files are read) need no curve; of encoded files,
        // the calibration's own measure of light, else the program's taken through its curve.
        if (isFloatPixelType(first.loadedImage->pixelType()))
            out.pa = paOf(out.programVignetting);
        else if (pano.lightVignettingMeasured)
            out.pa = paOf(pano.lightVignetting);
        else
            out.pa = lightVignettingOfProgram(out.programVignetting, colour->responseWeights);
        // SubjectDistance (metres) where the camera wrote one; a panorama is focused far otherwise.
        const ExifTag* distance = exif->findTag(37382);
        if (distance && distance->values[1] > 0 && distance->values[0] > 0)
            out.distanceM = std::min(1000.0, double(distance->values[0]) / distance->values[1]);
    }
    if (onShippedEntry) takeShippedEntry(out, shipped);
    return true;
}

namespace {

// The file as a tree of elements, enough to add rows to an entry and keep every other entry,
// comment and attribute as it was.
struct XmlNode
{
    QString name; // empty: a comment
    QXmlStreamAttributes attributes;
    QString text;
    std::vector<XmlNode> children;
};

bool parseProfile(const QByteArray& bytes, XmlNode& root, std::string& error, QString& shownError)
{
    QXmlStreamReader reader(bytes);
    std::vector<XmlNode*> stack;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            XmlNode node;
            node.name = reader.name().toString();
            node.attributes = reader.attributes();
            if (stack.empty()) {
                if (rootSeen || node.name != QLatin1String("lensdatabase")) {
                    error = "it is no lensfun database (its root is no <lensdatabase>)";
                    shownError = shown(QT_TRANSLATE_NOOP(
                        "norv", "sie ist keine lensfun-Datenbank (ihre Wurzel ist kein <lensdatabase>)"));
                    return false;
                }
                rootSeen = true;
                root = std::move(node);
                stack.push_back(&root);
            } else {
                if (stack.size() >= maxProfileDepth) {
                    error = platform::formatC("its elements nest more than %d deep (line %lld), where lensfun's "
                                              "database nests four",
                                              int(maxProfileDepth), (long long)reader.lineNumber());
                    shownError =
                        shown(QT_TRANSLATE_NOOP(
                                  "norv",
                                  "ihre Elemente sind tiefer als %1 verschachtelt (Zeile %2), wo lensfuns "
                                  "Datenbank vier tief verschachtelt"))
                            .arg(int(maxProfileDepth))
                            .arg(reader.lineNumber());
                    return false;
                }
                stack.back()->children.push_back(std::move(node));
                stack.push_back(&stack.back()->children.back());
            }
        } else if (reader.isEndElement()) {
            stack.pop_back();
        } else if (reader.isCharacters() && !reader.isWhitespace() && !stack.empty()) {
            stack.back()->text += reader.text();
        } else if (reader.isComment() && !stack.empty()) {
            XmlNode comment;
            comment.text = reader.text().toString();
            stack.back()->children.push_back(std::move(comment));
        }
    }
    if (reader.hasError() || !rootSeen) {
        error = rootSeen ? "its XML is damaged: " + reader.errorString().toStdString() + platform::formatC(" (line %lld)", (long long)reader.lineNumber())
                         : "it is no lensfun database (no <lensdatabase>)";
        shownError =
            rootSeen
                ? shown(QT_TRANSLATE_NOOP("norv", "ihr XML ist beschädigt: %1 (Zeile %2)"))
                      .arg(reader.errorString())
                      .arg(reader.lineNumber())
                : shown(QT_TRANSLATE_NOOP("norv", "sie ist keine lensfun-Datenbank (kein <lensdatabase>)"));
        return false;
    }
    return true;
}

void writeNode(QXmlStreamWriter& writer, const XmlNode& node)
{
    if (node.name.isEmpty()) {
        writer.writeComment(node.text);
        return;
    }
    writer.writeStartElement(node.name);
    writer.writeAttributes(node.attributes);
    if (!node.text.isEmpty()) writer.writeCharacters(node.text);
    for (const XmlNode& child : node.children) writeNode(writer, child);
    writer.writeEndElement();
}

XmlNode element(const char* name, const QString& text = {})
{
    XmlNode node;
    node.name = QLatin1String(name);
    node.text = text;
    return node;
}

// An element of text children, in the order the schema gives them.
XmlNode elementOf(const char* name, std::initializer_list<std::pair<const char*, QString>> children)
{
    XmlNode node = element(name);
    for (const auto& [child, text] : children) node.children.push_back(element(child, text));
    return node;
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString u8(const std::string& text)
{
    return QString::fromStdString(text);
}

// The text of the first child `name` in no particular language (lensfun's names may come in several).
QString childText(const XmlNode& node, const char* name)
{
    for (const XmlNode& child : node.children)
        if (child.name == QLatin1String(name) && !child.attributes.hasAttribute(QLatin1String("lang"))) return child.text;
    return {};
}

bool hasChildText(const XmlNode& node, const char* name, const QString& text)
{
    for (const XmlNode& child : node.children)
        if (child.name == QLatin1String(name) && child.text.trimmed() == text) return true;
    return false;
}

double attributeNumber(const XmlNode& node, const char* name, double fallback)
{
    bool ok = false;
    const double value = node.attributes.value(QLatin1String(name)).toDouble(&ok);
    return ok ? value : fallback;
}

// Replaces the row of the same key (or keeps it, `replace` false), else appends it.
void putRow(XmlNode& calibration, XmlNode row, const std::vector<const char*>& keys, bool replace = true)
{
    for (XmlNode& existing : calibration.children) {
        if (existing.name != row.name) continue;
        bool same = true;
        for (const char* key : keys)
            same = same && nearlyEqual(attributeNumber(existing, key, -1.0), attributeNumber(row, key, -2.0), 1e-4);
        if (same) {
            if (replace) existing = std::move(row);
            return;
        }
    }
    calibration.children.push_back(std::move(row));
}

void addCalibration(XmlNode& root, const LensfunCalibration& c)
{
    if (!c.cameraKnown) {
        bool present = false;
        for (const XmlNode& node : root.children)
            present = present || (node.name == QLatin1String("camera") && childText(node, "maker") == u8(c.cameraMaker) &&
                                  childText(node, "model") == u8(c.cameraModel));
        if (!present) {
            XmlNode camera = elementOf("camera", {{"maker", u8(c.cameraMaker)},
                                                  {"model", u8(c.cameraModel)},
                                                  {"mount", u8(c.mount)},
                                                  {"cropfactor", number(c.cropFactor)}});
            // The schema puts cameras before lenses.
            auto at = std::find_if(root.children.begin(), root.children.end(),
                                   [](const XmlNode& n) { return n.name == QLatin1String("lens"); });
            root.children.insert(at, std::move(camera));
        }
    }
    XmlNode* lens = nullptr;
    for (XmlNode& node : root.children)
        if (node.name == QLatin1String("lens") && childText(node, "model") == u8(c.lensModel) &&
            hasChildText(node, "mount", u8(c.mount)) &&
            nearlyEqual(childText(node, "cropfactor").toDouble(), c.cropFactor, 0.01))
            lens = &node;
    if (!lens && c.shipped.found) {
        const LensfunShippedLens& l = c.shipped;
        XmlNode node = element("lens");
        node.children.push_back(element("maker", u8(l.maker)));
        for (const auto& [lang, name] : l.models) {
            XmlNode model = element("model", u8(name));
            if (!lang.empty()) model.attributes.append(QStringLiteral("lang"), u8(lang));
            node.children.push_back(std::move(model));
        }
        for (const std::string& mount : l.mounts) node.children.push_back(element("mount", u8(mount)));
        if (l.minFocal > 0.0) {
            XmlNode focal = element("focal");
            focal.attributes.append(QStringLiteral("min"), number(l.minFocal));
            focal.attributes.append(QStringLiteral("max"), number(std::max(l.maxFocal, l.minFocal)));
            node.children.push_back(std::move(focal));
        }
        if (l.minAperture > 0.0) {
            XmlNode aperture = element("aperture");
            aperture.attributes.append(QStringLiteral("min"), number(l.minAperture));
            aperture.attributes.append(QStringLiteral("max"), number(std::max(l.maxAperture, l.minAperture)));
            node.children.push_back(std::move(aperture));
        }
        node.children.push_back(element("type", u8(c.type)));
        node.children.push_back(element("cropfactor", number(c.cropFactor)));
        node.children.push_back(element("aspect-ratio", number(c.aspectRatio)));
        if (l.centerX != 0.0 || l.centerY != 0.0) {
            XmlNode center = element("center");
            center.attributes.append(QStringLiteral("x"), number(l.centerX));
            center.attributes.append(QStringLiteral("y"), number(l.centerY));
            node.children.push_back(std::move(center));
        }
        node.children.push_back(element("calibration"));
        root.children.push_back(std::move(node));
        lens = &root.children.back();
    }
    if (!lens) {
        root.children.push_back(elementOf("lens", {{"maker", u8(c.lensMaker)},
                                                   {"model", u8(c.lensModel)},
                                                   {"mount", u8(c.mount)},
                                                   {"type", u8(c.type)},
                                                   {"cropfactor", number(c.cropFactor)},
                                                   {"aspect-ratio", number(c.aspectRatio)},
                                                   {"calibration", QString()}}));
        lens = &root.children.back();
    }
    auto calibration = std::find_if(lens->children.begin(), lens->children.end(),
                                    [](const XmlNode& n) { return n.name == QLatin1String("calibration"); });
    if (calibration == lens->children.end()) {
        lens->children.push_back(element("calibration"));
        calibration = std::prev(lens->children.end());
    }
    // What lensfun ships of the lens and the entry lacks: the measured rows below then replace
    // only their own focal length's (and aperture's).
    for (const LensfunRow& shippedRow : c.shipped.rows) {
        XmlNode row = element(shippedRow.element.c_str());
        for (const auto& [name, value] : shippedRow.attributes) row.attributes.append(u8(name), u8(value));
        std::vector<const char*> keys{"focal"};
        if (shippedRow.element == "vignetting") keys = {"focal", "aperture", "distance"};
        putRow(*calibration, std::move(row), keys, false);
    }
    XmlNode distortion = element("distortion");
    distortion.attributes.append(QStringLiteral("model"), QStringLiteral("ptlens"));
    distortion.attributes.append(QStringLiteral("focal"), number(c.focalMm));
    distortion.attributes.append(QStringLiteral("a"), number(c.ptlens[0]));
    distortion.attributes.append(QStringLiteral("b"), number(c.ptlens[1]));
    distortion.attributes.append(QStringLiteral("c"), number(c.ptlens[2]));
    putRow(*calibration, std::move(distortion), {"focal"});
    if (c.hasVignetting) {
        XmlNode vignetting = element("vignetting");
        vignetting.attributes.append(QStringLiteral("model"), QStringLiteral("pa"));
        vignetting.attributes.append(QStringLiteral("focal"), number(c.focalMm));
        vignetting.attributes.append(QStringLiteral("aperture"), number(c.aperture));
        vignetting.attributes.append(QStringLiteral("distance"), number(c.distanceM));
        vignetting.attributes.append(QStringLiteral("k1"), number(c.pa[0]));
        vignetting.attributes.append(QStringLiteral("k2"), number(c.pa[1]));
        vignetting.attributes.append(QStringLiteral("k3"), number(c.pa[2]));
        putRow(*calibration, std::move(vignetting), {"focal", "aperture", "distance"});
    }
}

} // namespace

namespace {

// Reads the lensfun file at `path` into `root` (left as an empty database when there is no file):
// only a regular file of the user's own, no link (which would write through to its target, a
// system file perhaps), in a folder that is no link either, within lensfun's size and depth.
bool readProfile(const std::string& path, XmlNode& root, std::string& error, QString& shownError)
{
    root = element("lensdatabase");
    root.attributes.append(QStringLiteral("version"), QStringLiteral("1"));
    const std::string folder = path.find('/') == std::string::npos ? std::string(".") : path.substr(0, path.rfind('/'));
    const auto refuse = [&](const std::string& why, const QString& shownWhy) {
        error = why;
        shownError = shownWhy;
        return false;
    };
    struct stat st;
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return refuse(
            "the lens profile's folder " + folder +
                " is a link; the program writes only into a folder of "
                "its own name",
            shown(QT_TRANSLATE_NOOP(
                      "norv",
                      "der Ordner %1 des Objektivprofils ist eine Verknüpfung; das Programm schreibt nur in "
                      "einen Ordner dieses Namens selbst"))
                .arg(u8(folder)));
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode))
        return refuse(
            "the lens profile " + path + " is a link; the program writes only a regular file of the user's",
            shown(
                QT_TRANSLATE_NOOP(
                    "norv",
                    "das Objektivprofil %1 ist eine Verknüpfung; das Programm schreibt nur eine gewöhnliche "
                    "Datei des Benutzers"))
                .arg(u8(path)));
    if (!S_ISREG(st.st_mode))
        return refuse("the lens profile " + path + " is not a regular file",
                      shown(QT_TRANSLATE_NOOP("norv", "das Objektivprofil %1 ist keine gewöhnliche Datei"))
                          .arg(u8(path)));
    if (st.st_uid != ::geteuid())
        return refuse("the lens profile " + path + " belongs to another user",
                      shown(QT_TRANSLATE_NOOP("norv", "das Objektivprofil %1 gehört einem anderen Benutzer"))
                          .arg(u8(path)));
    if (st.st_size > maxProfileBytes)
        return refuse(
            "the lens profile " + path + " is too large for a lensfun database",
            shown(QT_TRANSLATE_NOOP("norv", "das Objektivprofil %1 ist zu groß für eine lensfun-Datenbank"))
                .arg(u8(path)));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return refuse(
            "the lens profile " + path + " could not be read",
            shown(QT_TRANSLATE_NOOP("norv", "das Objektivprofil %1 ließ sich nicht lesen")).arg(u8(path)));
    std::string why;
    QString shownWhy;
    if (!bytes.empty() && !parseProfile(QByteArray::fromStdString(bytes), root, why, shownWhy))
        return refuse("the lens profile " + path + " is kept as it is: " + why,
                      shown(QT_TRANSLATE_NOOP("norv", "das Objektivprofil %1 bleibt, wie es ist: %2"))
                          .arg(u8(path), shownWhy));
    return true;
}

} // namespace

namespace {

QByteArray profileBytes(const XmlNode& root)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writeNode(writer, root);
    writer.writeEndDocument();
    return bytes;
}

// What one calibration adds to a file at the most: a camera, and an entry of a lens lensfun ships
// with every row it has (its largest hold about a hundred, some 15 KB).
constexpr std::int64_t calibrationBytes = std::int64_t(1) << 20;

// What the program could not read back is not written: the file as the rewrite lays it out (one
// element a line, indented, by which a file written without layout grows by half) within the size
// it reads.
bool rewriteFits(const std::string& path, std::int64_t rewrittenBytes, std::string& error,
                 QString& shownError)
{
    if (rewrittenBytes <= maxProfileBytes) return true;
    const int mebibytes = int(maxProfileBytes >> 20);
    error = platform::formatC(
        "the lens profile %s is kept as it is: rewritten with the calibration it would grow "
        "past %d MiB, the largest lensfun database the program reads",
        path.c_str(), mebibytes);
    shownError = shown(QT_TRANSLATE_NOOP(
                           "norv", "das Objektivprofil %1 bleibt, wie es ist: mit der Kalibrierung neu "
                                   "geschrieben würde es größer als %2 MiB, die größte lensfun-Datenbank, "
                                   "die das Programm liest"))
                     .arg(u8(path))
                     .arg(mebibytes);
    return false;
}

} // namespace

bool lensfunProfileIsUsable(const std::string& path, std::string& error, std::string* shownError)
{
    XmlNode root;
    QString shownWhy;
    // A file that would be rewritten past the size read is refused now, not after the alignment.
    const bool usable =
        readProfile(path, root, error, shownWhy) &&
        rewriteFits(path, std::int64_t(profileBytes(root).size()) + calibrationBytes, error, shownWhy);
    if (!usable && shownError) *shownError = shownWhy.toStdString();
    return usable;
}

bool writeLensfunProfile(const std::string& path, const LensfunCalibration& calibration, std::string& error,
                         std::string* shownError)
{
    XmlNode root;
    QString shownWhy;
    if (!readProfile(path, root, error, shownWhy)) {
        if (shownError) *shownError = shownWhy.toStdString();
        return false;
    }
    addCalibration(root, calibration);
    const QByteArray bytes = profileBytes(root);
    if (!rewriteFits(path, bytes.size(), error, shownWhy)) {
        if (shownError) *shownError = shownWhy.toStdString();
        return false;
    }
    if (platform::writeFileAtomically(path, std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                      0644, &error))
        return true;
    // The system's own words for why, without the English around them.
    const std::size_t reason = error.rfind(": ");
    if (shownError)
        *shownError = shown(QT_TRANSLATE_NOOP("norv", "das Objektivprofil %1 ließ sich nicht schreiben (%2)"))
                          .arg(u8(path), u8(reason == std::string::npos ? error : error.substr(reason + 2)))
                          .toStdString();
    return false;
}

std::string userLensfunProfilePath()
{
    const std::string folder = userLensfunFolder();
    return folder.empty() ? folder : folder + "/quillmere-calibrations.xml";
}

} // namespace norv
