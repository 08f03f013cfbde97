#include "engine/interchange/LensfunLens.h"

#include "engine/interchange/PtoFile.h"
#include "engine/io/ExifInfo.h"
#include "engine/photometric/ResponseCurves.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/CameraDatabase.h"

#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace norv {

namespace {

// lensfun's match scores count how much of the name matched; below this a lens shares no more
// than a focal length or a word with the EXIF name (measured on lensfun 0.3.3: its own names
// as cameras write them score 52 to 95, "18mm" against the lenses of a mount 36).
constexpr int leastLensScore = 45;

std::string formatted(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

double calibrationImageRadius(const LensCalibration& lens, double x)
{
    const double* t = lens.terms;
    switch (lens.distortionModel) {
    case 1: return x * (1.0 - t[0] + t[0] * x * x);
    case 2: return x * (1.0 + t[0] * x * x + t[1] * x * x * x * x);
    case 3: return x * (((t[0] * x + t[1]) * x + t[2]) * x + 1.0 - t[0] - t[1] - t[2]);
    default: return x;
    }
}

// lensfun's names come in several languages, and lf_mlstr_get picks the one of the locale ("fixed
// lens", "festes Objektiv"); the plain one, first, is the name its entries are known by, in the
// user's file as in lensfun's own (<model> without a language).
std::string plainName(lfMLstr text)
{
    return text ? std::string(text) : std::string();
}

std::string lensName(const lfLens* lens)
{
    const std::string maker = plainName(lens->Maker);
    const std::string model = plainName(lens->Model);
    // Many of lensfun's models begin with their maker's name already.
    if (maker.empty() || model.compare(0, maker.size(), maker) == 0) return model.empty() ? maker : model;
    return model.empty() ? maker : maker + " " + model;
}

// The file of the user's lensfun folder that holds an entry of this lens model, or empty: a lens
// calibrated from the user's own photographs is said as such. lensfun's entries there override
// its shipped ones of the same name, so a name found there is the entry lensfun used.
std::string userFileOfLens(const lfLens* lens)
{
    const std::string model = plainName(lens->Model);
    const std::string folder = userLensfunFolder();
    if (model.empty() || folder.empty()) return {};
    // As the program writes the name (its XML writer escapes quotation marks too), and as a hand
    // may have written it.
    std::string escaped, quoted;
    for (const char* p = model.c_str(); *p; ++p) {
        const std::string c = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : std::string(1, *p);
        escaped += c;
        quoted += *p == '"' ? std::string("&quot;") : c;
    }
    const std::string wanted = "<model>" + escaped + "</model>", wantedQuoted = "<model>" + quoted + "</model>";
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code sizeError;
        if (item.path().extension() != ".xml" || !item.is_regular_file(sizeError) ||
            item.file_size(sizeError) > (std::uintmax_t(32) << 20))
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(wanted) != std::string::npos || text.find(wantedQuoted) != std::string::npos)
            return item.path().string();
    }
    return {};
}

// The best of lensfun's matches when it clearly is one: no other scores as well, and it matches
// more than a focal length or a word.
const lfLens* clearlyBestLens(const lfLens** lenses)
{
    if (lenses && lenses[0] && lenses[0]->Score >= leastLensScore && !(lenses[1] && lenses[1]->Score >= lenses[0]->Score))
        return lenses[0];
    return nullptr;
}

bool reachesFocal(const lfLens* lens, double focal)
{
    return !(lens->MinFocal > 0.0f) ||
           (focal >= 0.95 * lens->MinFocal && focal <= 1.05 * std::max(lens->MaxFocal, lens->MinFocal));
}

// lensfun's database as shipped: the system's data (or its updates, whichever lensfun takes),
// without the user's own folder, whose entries override shipped ones of the same name. Loaded on
// first use, kept to the end; null when lensfun's data are missing.
const lfDatabase* shippedLensfunDatabase()
{
    static const lfDatabase* const database = [] {
        lfDatabase* db = lf_db_new();
        if (!db) return db;
        // lensfun reads its user folder from this field; an empty name is no folder. The field is
        // lensfun's own string again before anything frees it.
        static char noFolder[] = "";
        char* home = db->HomeDataDir;
        db->HomeDataDir = noFolder;
        const lfError loaded = lf_db_load(db);
        db->HomeDataDir = home;
        if (loaded != LF_NO_ERROR) {
            lf_db_destroy(db);
            db = nullptr;
        }
        return db;
    }();
    return database;
}

// A float of lensfun's as the shortest text that reads back as the same float.
std::string floatText(float value)
{
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

const char* lensTypeName(lfLensType type)
{
    switch (type) {
    case LF_RECTILINEAR: return "rectilinear";
    case LF_FISHEYE: return "fisheye";
    case LF_PANORAMIC: return "panoramic";
    case LF_EQUIRECTANGULAR: return "equirectangular";
    case LF_FISHEYE_ORTHOGRAPHIC: return "orthographic";
    case LF_FISHEYE_STEREOGRAPHIC: return "stereographic";
    case LF_FISHEYE_EQUISOLID: return "equisolid";
    case LF_FISHEYE_THOBY: return "fisheye_thoby";
    default: return "";
    }
}

// The rows of a lens's calibration, in lensfun's XML names and the order of its schema.
std::vector<LensfunRow> rowsOfLens(const lfLens* lens)
{
    std::vector<LensfunRow> rows;
    for (lfLensCalibDistortion** d = lens->CalibDistortion; d && *d; ++d) {
        LensfunRow row{"distortion", {}};
        static const char* const names[][3] = {{"k1", nullptr, nullptr}, {"k1", "k2", nullptr}, {"a", "b", "c"}};
        const int model = (*d)->Model == LF_DIST_MODEL_POLY3 ? 0 : (*d)->Model == LF_DIST_MODEL_POLY5 ? 1
                          : (*d)->Model == LF_DIST_MODEL_PTLENS                                      ? 2
                                                                                                      : -1;
        if (model < 0) continue;
        row.attributes.push_back({"model", model == 0 ? "poly3" : model == 1 ? "poly5" : "ptlens"});
        row.attributes.push_back({"focal", floatText((*d)->Focal)});
        for (int i = 0; i < 3 && names[model][i]; ++i) row.attributes.push_back({names[model][i], floatText((*d)->Terms[i])});
        rows.push_back(std::move(row));
    }
    for (lfLensCalibTCA** t = lens->CalibTCA; t && *t; ++t) {
        LensfunRow row{"tca", {}};
        if ((*t)->Model == LF_TCA_MODEL_LINEAR) {
            row.attributes = {{"model", "linear"}, {"focal", floatText((*t)->Focal)},
                              {"kr", floatText((*t)->Terms[0])}, {"kb", floatText((*t)->Terms[1])}};
        } else if ((*t)->Model == LF_TCA_MODEL_POLY3) {
            static const char* const names[] = {"vr", "vb", "cr", "cb", "br", "bb"};
            row.attributes = {{"model", "poly3"}, {"focal", floatText((*t)->Focal)}};
            for (int i = 0; i < 6; ++i) row.attributes.push_back({names[i], floatText((*t)->Terms[i])});
        } else {
            continue;
        }
        rows.push_back(std::move(row));
    }
    for (lfLensCalibVignetting** v = lens->CalibVignetting; v && *v; ++v) {
        if ((*v)->Model != LF_VIGNETTING_MODEL_PA) continue;
        rows.push_back({"vignetting",
                        {{"model", "pa"},
                         {"focal", floatText((*v)->Focal)},
                         {"aperture", floatText((*v)->Aperture)},
                         {"distance", floatText((*v)->Distance)},
                         {"k1", floatText((*v)->Terms[0])},
                         {"k2", floatText((*v)->Terms[1])},
                         {"k3", floatText((*v)->Terms[2])}}});
    }
    for (lfLensCalibCrop** c = lens->CalibCrop; c && *c; ++c) {
        if ((*c)->CropMode != LF_CROP_RECTANGLE && (*c)->CropMode != LF_CROP_CIRCLE) continue;
        rows.push_back({"crop",
                        {{"focal", floatText((*c)->Focal)},
                         {"mode", (*c)->CropMode == LF_CROP_RECTANGLE ? "crop_rectangle" : "crop_circle"},
                         {"left", floatText((*c)->Crop[0])},
                         {"right", floatText((*c)->Crop[1])},
                         {"top", floatText((*c)->Crop[2])},
                         {"bottom", floatText((*c)->Crop[3])}}});
    }
    // lensfun keeps a distortion row's real focal length apart and writes it so itself.
    for (lfLensCalibRealFocal** r = lens->CalibRealFocal; r && *r; ++r)
        rows.push_back({"real-focal-length", {{"focal", floatText((*r)->Focal)}, {"real-focal", floatText((*r)->RealFocal)}}});
    for (lfLensCalibFov** f = lens->CalibFov; f && *f; ++f)
        rows.push_back({"field_of_view", {{"focal", floatText((*f)->Focal)}, {"fov", floatText((*f)->FieldOfView)}}});
    return rows;
}

// A name of lensfun's in all its languages: the plain one first, then language and name pairs
// (lensfun keeps them as one block of texts, each ended by a zero, the block by an empty one).
std::vector<std::pair<std::string, std::string>> namesOf(lfMLstr text)
{
    std::vector<std::pair<std::string, std::string>> names;
    if (!text) return names;
    const char* p = text;
    names.emplace_back(std::string(), std::string(p));
    p += std::strlen(p) + 1;
    while (*p) {
        const char* lang = p;
        p += std::strlen(p) + 1;
        names.emplace_back(lang, p);
        p += std::strlen(p) + 1;
    }
    return names;
}

// The cubic in x through the points (x, gain - 1) by least squares: its x, x^2, x^3 terms.
std::array<double, 3> cubicOfGains(const std::function<double(double)>& gain)
{
    double m[3][3] = {}, v[3] = {};
    constexpr int samples = 40;
    for (int i = 1; i <= samples; ++i) {
        const double x = double(i) / samples;
        const double row[3] = {x, x * x, x * x * x}, rhs = gain(x) - 1.0;
        for (int j = 0; j < 3; ++j) {
            v[j] += row[j] * rhs;
            for (int k = 0; k < 3; ++k) m[j][k] += row[j] * row[k];
        }
    }
    const auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    std::array<double, 3> k{};
    const double d = det(m);
    for (int j = 0; j < 3; ++j) {
        double mj[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) mj[r][c] = c == j ? v[r] : m[r][c];
        k[std::size_t(j)] = det(mj) / d;
    }
    return k;
}

} // namespace

double responseGainOfLight(double light, const double weights[5])
{
    float curve[curveSamples];
    buildLinearizationCurve(curve, weights);
    const auto linearised = [&](double v) {
        const double p = std::clamp(v, 0.0, 1.0) * (curveSamples - 1);
        const int k = std::min(int(p), curveSamples - 2);
        return double(curve[k]) + (double(curve[k + 1]) - double(curve[k])) * (p - k);
    };
    const auto srgb = [](double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; };
    static const double levels[] = {0.064, 0.09, 0.127, 0.18, 0.255, 0.36, 0.51};
    double sum = 0.0;
    for (double l : levels) sum += linearised(srgb(light * l)) / std::max(linearised(srgb(l)), 1e-9);
    return sum / double(std::size(levels));
}

std::array<double, 3> programVignettingOfLight(const std::array<double, 3>& pa, const double weights[5])
{
    const std::array<double, 3> k = cubicOfGains([&](double x) {
        return responseGainOfLight(1.0 + pa[0] * x + pa[1] * x * x + pa[2] * x * x * x, weights);
    });
    return {k[2], k[1], k[0]};
}

std::array<double, 3> lightVignettingOfProgram(const std::array<double, 3>& program, const double weights[5])
{
    return cubicOfGains([&](double x) {
        const double seen = 1.0 + program[2] * x + program[1] * x * x + program[0] * x * x * x;
        // The gain seen grows with the light's: bisection.
        double lo = 0.01, hi = 2.0;
        for (int it = 0; it < 60; ++it) {
            const double mid = 0.5 * (lo + hi);
            (responseGainOfLight(mid, weights) < seen ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    });
}

LensfunShippedLens shippedLensfunLens(const std::string& cameraMaker, const std::string& cameraModel,
                                      const std::string& lensMaker, const std::string& lensModel, double focalMm)
{
    LensfunShippedLens out;
    const lfDatabase* db = shippedLensfunDatabase();
    if (!db) return out;
    const lfCamera** cameras = nullptr;
    if (!cameraMaker.empty() && !cameraModel.empty()) {
        cameras = lf_db_find_cameras(db, cameraMaker.c_str(), cameraModel.c_str());
        if (!cameras) cameras = lf_db_find_cameras_ext(db, cameraMaker.c_str(), cameraModel.c_str(), 0);
    }
    if (cameras && cameras[0] && cameras[0]->Mount) out.cameraMount = cameras[0]->Mount;
    const lfLens** lenses = nullptr;
    const lfLens* lens = nullptr;
    if (!lensModel.empty()) {
        lenses = lf_db_find_lenses_hd(db, cameras ? cameras[0] : nullptr, lensMaker.empty() ? nullptr : lensMaker.c_str(),
                                      lensModel.c_str(), 0);
        lens = clearlyBestLens(lenses);
    } else if (cameras && cameras[0]) {
        lenses = lf_db_find_lenses_hd(db, cameras[0], nullptr, nullptr, 0);
        while (lenses && lenses[out.lensesOfCamera]) ++out.lensesOfCamera;
        if (out.lensesOfCamera == 1) lens = lenses[0];
    }
    if (lens && reachesFocal(lens, focalMm) && lens->Model) {
        out.found = true;
        const auto maker = namesOf(lens->Maker);
        out.maker = maker.empty() ? lensMaker : maker.front().second;
        out.models = namesOf(lens->Model);
        for (char** m = lens->Mounts; m && *m; ++m) out.mounts.emplace_back(*m);
        out.type = lensTypeName(lens->Type);
        out.minFocal = lens->MinFocal;
        out.maxFocal = lens->MaxFocal;
        out.minAperture = lens->MinAperture;
        out.maxAperture = lens->MaxAperture;
        out.cropFactor = lens->CropFactor;
        out.aspectRatio = lens->AspectRatio;
        out.centerX = lens->CenterX;
        out.centerY = lens->CenterY;
        out.rows = rowsOfLens(lens);
    }
    if (lenses) lf_free(lenses);
    if (cameras) lf_free(cameras);
    return out;
}

std::string userLensfunFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::string(data) + "/lensfun";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/share/lensfun";
    return {};
}

LensStart lensStartOfCalibration(const LensCalibration& lens, double cameraCrop, int width, int height)
{
    LensStart start;
    start.found = true;
    const double w = std::max(width, 1), h = std::max(height, 1);
    const double calibrationCrop = lens.cropFactor > 0.0 ? lens.cropFactor : cameraCrop;
    const double crop = cameraCrop > 0.0 ? cameraCrop : calibrationCrop;
    const double ratio = crop > 0.0 && calibrationCrop > 0.0 ? calibrationCrop / crop : 1.0;
    const double aspect = lens.aspectRatio >= 1.0 ? lens.aspectRatio : 1.5;
    // The image's half short side in the calibration's: both in millimetres from the sensors'
    // diagonals (the crop factors) and the images' aspects.
    const double k = ratio * std::min(w, h) / std::hypot(w, h) * std::hypot(aspect, 1.0);
    if (lens.distortionModel >= 1 && lens.distortionModel <= 3) {
        const double span = std::hypot(w, h) / std::min(w, h);
        double residual = 0.0;
        const std::array<double, 4> fitted = fitProgramLensToCurve(
            [&](double r) { return calibrationImageRadius(lens, k * r) / k; }, span, &residual);
        const bool zero = std::all_of(fitted.begin(), fitted.end(), [](double x) { return x == 0.0; });
        if (!zero && std::all_of(fitted.begin(), fitted.end(), [](double x) { return std::isfinite(x); })) {
            start.hasDistortion = true;
            start.distortion = fitted;
            start.residualPixels = residual * std::min(w, h) * 0.5;
        }
    }
    if (lens.hasVignetting) {
        // Radii in half diagonals: the calibration's diagonal over the camera's is `ratio`. lensfun's
        // gain is of light, the program's of its response curve's values.
        const double s2 = ratio * ratio;
        const std::array<double, 3> v = programVignettingOfLight(
            {lens.vignetting[0] * s2, lens.vignetting[1] * s2 * s2, lens.vignetting[2] * s2 * s2 * s2},
            defaultResponseWeights);
        if (std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }) &&
            std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; })) {
            start.hasVignetting = true;
            start.vignetting = v;
        }
    }
    return start;
}

LensStart lensfunLensStart(ExifInfo* exif, int width, int height)
{
    LensStart none;
    const lfDatabase* db = lensfunDatabase();
    none.explanation = !db ? "no lens looked up: lensfun's database is missing"
                           : "no lens looked up in lensfun: no EXIF data";
    if (!exif || !db) return none;
    std::string make, model;
    exif->makeAndModel(make, model);
    const std::string lensModel = exif->lensModel();
    const ExifTag* lensMakeTag = exif->findTag(42035);
    const std::string lensMake = lensMakeTag ? lensMakeTag->text : std::string();
    double focal = 0.0;
    none.explanation = "no lens looked up in lensfun: no focal length in EXIF";
    if (!exif->focalLength(focal) || !(focal > 0.0)) return none;

    const lfCamera* camera = nullptr;
    const lfCamera** cameras = nullptr;
    if (!make.empty() && !model.empty()) {
        cameras = lf_db_find_cameras(db, make.c_str(), model.c_str());
        if (!cameras) cameras = lf_db_find_cameras_ext(db, make.c_str(), model.c_str(), 0);
        if (cameras) camera = cameras[0];
    }
    const lfLens** lenses = nullptr;
    const lfLens* lens = nullptr;
    if (!lensModel.empty()) {
        // Among the lenses of the camera's mount when lensfun knows the camera; the best match,
        // when no other matches as well.
        lenses = lf_db_find_lenses_hd(db, camera, lensMake.empty() ? nullptr : lensMake.c_str(), lensModel.c_str(), 0);
        lens = clearlyBestLens(lenses);
        none.explanation = "lens \"" + lensModel + "\" not found in lensfun";
    } else if (camera) {
        // No lens named: a camera with exactly one lens in lensfun has it built in.
        lenses = lf_db_find_lenses_hd(db, camera, nullptr, nullptr, 0);
        if (lenses && lenses[0] && !lenses[1]) lens = lenses[0];
        none.explanation = "no lens named in EXIF, and lensfun knows no fixed lens of the camera";
    } else {
        none.explanation = "no lens named in EXIF, and lensfun does not know the camera";
    }
    // A focal length the lens does not reach: not this lens.
    if (lens && !reachesFocal(lens, focal)) {
        none.explanation = lensName(lens) + " in lensfun does not reach the focal length " + formatted("%.1f mm", focal);
        lens = nullptr;
    }
    LensStart start = none;
    if (lens) {
        LensCalibration calibration;
        calibration.cropFactor = lens->CropFactor;
        calibration.aspectRatio = lens->AspectRatio;
        lfLensCalibDistortion d{};
        if (lf_lens_interpolate_distortion(lens, float(focal), &d)) {
            calibration.distortionModel = d.Model == LF_DIST_MODEL_POLY3    ? 1
                                          : d.Model == LF_DIST_MODEL_POLY5  ? 2
                                          : d.Model == LF_DIST_MODEL_PTLENS ? 3
                                                                            : 0;
            for (int i = 0; i < 3; ++i) calibration.terms[i] = d.Terms[i];
        }
        double fNumber = 0.0;
        std::string unused;
        lfLensCalibVignetting v{};
        // Vignetting changes with the aperture: without the f-number it stays unknown. The focus
        // distance is not in EXIF as cameras write it; a far one is the usual panorama's.
        if (exif->fNumber(fNumber, unused) && fNumber > 0.0 &&
            lf_lens_interpolate_vignetting(lens, float(focal), float(fNumber), 1000.0f, &v) &&
            v.Model == LF_VIGNETTING_MODEL_PA) {
            calibration.hasVignetting = true;
            for (int i = 0; i < 3; ++i) calibration.vignetting[i] = v.Terms[i];
        }
        start = lensStartOfCalibration(calibration, camera ? camera->CropFactor : 0.0, width, height);
        const char* models[] = {"none", "poly3", "poly5", "ptlens"};
        std::string text = "lens from lensfun: " + lensName(lens) + formatted(" at %.1f mm", focal);
        const std::string own = userFileOfLens(lens);
        if (!own.empty()) text += " (your own calibration, " + own + ")";
        if (start.hasDistortion)
            text += std::string(", distortion (") + models[calibration.distortionModel] +
                    formatted(" %.5g %.5g %.5g) fitted, largest residual %.3f px", calibration.terms[0],
                              calibration.terms[1], calibration.terms[2], start.residualPixels);
        else
            text += ", no distortion data";
        if (start.hasVignetting)
            text += formatted(", vignetting (%.4g %.4g %.4g) at f/%.1f", calibration.vignetting[0],
                              calibration.vignetting[1], calibration.vignetting[2], fNumber);
        else
            text += ", no vignetting data";
        start.explanation = text;
    }
    if (lenses) lf_free(lenses);
    if (cameras) lf_free(cameras);
    return start;
}

} // namespace norv
