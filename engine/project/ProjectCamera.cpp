#include "engine/project/ProjectCamera.h"

#include "engine/io/ExifInfo.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/CameraDatabase.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norv {

void ProjectCamera::readFromExif(ExifInfo* exif)
{
    maker.clear();
    model.clear();
    exifMake.clear();
    exifModel.clear();
    focalLength = 0.0;
    focalLength35 = 0.0;
    if (!exif) return;
    exif->makeAndModel(exifMake, exifModel);
    double mm = 0.0;
    if (exif->focalLength(mm)) focalLength = mm;
    double exif35 = 0.0;
    const bool hasExif35 = exif->focalLength35mm(exif35);
    double found35 = 0.0;
    double x = 0.0;
    if (lookupCameraFocal(exifMake, exifModel, focalLength, found35, exif35))
        x = found35;
    else if (hasExif35)
        x = exif35;
    if (x == 0.0) return;
    focalLength35 = x;
    if (focalLength != 0.0) lookupCameraNames(exifMake, exifModel, maker, model);
}

void ProjectCamera::readFromImage(const ImageEntry* entry)
{
    ExifInfo* exif = entry ? entry->metadata.exif.get() : nullptr;
    readFromExif(exif);
    const PanoImage* image = entry ? (entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get()) : nullptr;
    if (!exif || !image || image->width() <= 0 || image->height() <= 0) return;
    int code = 0;
    const bool turned = exif->orientation(code) && code >= 5 && code <= 8;
    const CameraFocal found = cameraFocalFromExif(exif, image->width(), image->height(), turned, 0.0);
    if (found.source == FocalSource::Default || !(found.focal35 > 0.0)) return;
    focalLength35 = found.focal35;
    if (focalLength != 0.0 && maker.empty()) lookupCameraNames(exifMake, exifModel, maker, model);
}

namespace {

constexpr double fullFrameDiagonal = 43.266615305567875; // mm, 36 x 24

// A focal length in pixels is plausible for a rectilinear view between 1 and 175 degrees wide.
bool plausible(double pixels, double width)
{
    if (!(pixels > 0.0) || !std::isfinite(pixels)) return false;
    const double hfov = 2.0 * std::atan(0.5 * width / pixels) * 57.29577951308232;
    return hfov >= 1.0 && hfov <= 175.0;
}

std::string formatted(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

} // namespace

CameraFocal cameraFocalFromExif(ExifInfo* exif, int width, int height, bool turned, double default35)
{
    CameraFocal out;
    const double w = std::max(width, 1), h = std::max(height, 1);
    // The stored pixels: EXIF's dimensions and the focal plane's x and y are theirs.
    const double storedW = turned ? h : w, storedH = turned ? w : h;
    double frameDiagonal = std::hypot(w, h);
    const auto finish = [&](double pixels, FocalSource source, std::string text) {
        out.pixels = pixels;
        out.focal35 = pixels / std::hypot(w, h) * fullFrameDiagonal;
        out.source = source;
        out.precision = source == FocalSource::Default ? 0.0
                        : source == FocalSource::Exif35mm ? 0.5 / std::max(out.focal35, 1.0) : 0.0;
        out.explanation = std::move(text) + formatted(", a view %.2f degrees across",
                                                      2.0 * std::atan(0.5 * w / pixels) * 57.29577951308232);
        return out;
    };
    if (exif) {
        std::string make, model;
        exif->makeAndModel(make, model);
        double focal = 0.0, zoom = 1.0;
        exif->focalLength(focal);
        exif->digitalZoomRatio(zoom);
        // What the camera wrote as the frame's size: the file is that frame reduced (same aspect)
        // or cut from it (another aspect).
        int originalW = 0, originalH = 0;
        double reduction = 1.0;
        if (exif->pixelDimensions(originalW, originalH) && (originalW > storedW + 0.5 || originalH > storedH + 0.5)) {
            const double aspect = storedW / storedH, originalAspect = double(originalW) / originalH;
            if (std::fabs(aspect / originalAspect - 1.0) < 0.01)
                reduction = storedW / originalW;
            else if (originalW >= storedW && originalH >= storedH)
                frameDiagonal = std::hypot(double(originalW), double(originalH));
        }
        const std::string zoomText = zoom > 1.0 ? formatted(", digital zoom %.2fx", zoom) : std::string();

        // The camera's crop factor, from the program's database or else lensfun's.
        double crop = 0.0;
        std::string lensfunName;
        FocalSource cropSource = FocalSource::Default;
        if (lookupCameraCropFactor(make, model, crop))
            cropSource = FocalSource::CameraDatabase;
        else if (lensfunCropFactor(make, model, crop, lensfunName))
            cropSource = FocalSource::Lensfun;
        const auto cropName = [&] {
            return cropSource == FocalSource::CameraDatabase ? std::string("the camera database")
                                                             : "lensfun (" + lensfunName + ")";
        };

        double exif35 = 0.0;
        if (exif->focalLength35mm(exif35) && exif35 > 0.0) {
            const double pixels = exif35 / fullFrameDiagonal * frameDiagonal;
            // The tag holds whole millimetres: the focal length times the camera's crop factor
            // that rounds to it tells the same field to a few hundredths of a per cent, where the
            // tag alone leaves it a per cent open, and a turn of the fit with it.
            // lensfun's crop factors have the digits for it (as floats: a hair of slack); the camera
            // database's often not.
            double fine = 0.0;
            std::string fineName;
            const double precise =
                focal > 0.0 && lensfunCropFactor(make, model, fine, fineName) ? focal * fine * zoom : 0.0;
            if (precise > 0.0 && std::fabs(precise - exif35) <= 0.5005 && plausible(pixels, w))
                return finish(precise / fullFrameDiagonal * frameDiagonal, FocalSource::Lensfun,
                              formatted("focal length from EXIF: %.2f mm, crop factor %.3f from lensfun (", focal,
                                        fine) +
                                  fineName + formatted("), the 35-mm equivalent in EXIF %.0f mm", exif35) + zoomText);
            if (plausible(pixels, w))
                return finish(pixels, FocalSource::Exif35mm,
                              formatted("focal length from the 35-mm equivalent in EXIF: %.1f mm", exif35));
        }
        std::string makerField;
        if (exif->makerNoteFocalLength35(exif35, makerField)) {
            const double pixels = exif35 / fullFrameDiagonal * frameDiagonal;
            if (plausible(pixels, w))
                return finish(pixels, FocalSource::Exif35mm,
                              formatted("focal length from the 35-mm equivalent in EXIF: %.1f mm", exif35) +
                                  " (" + makerField + ")");
        }


        double xPerMm = 0.0, yPerMm = 0.0;
        std::string planeField;
        if (focal > 0.0 && exif->focalPlaneResolution(xPerMm, yPerMm, &planeField)) {
            double pitchScale = reduction;
            // The sensor this pitch makes of the file; a camera known to have a larger one took a
            // larger picture, which was reduced with its tags left as they were.
            const double sensor = std::hypot(storedW / reduction / xPerMm, storedH / reduction / yPerMm);
            const bool reducedUnsaid = crop > 0.0 && sensor < 0.8 * fullFrameDiagonal / crop;
            if (!reducedUnsaid) {
                const double pixels = focal * xPerMm * pitchScale * zoom;
                if (plausible(pixels, w))
                    return finish(pixels, FocalSource::FocalPlane,
                                  formatted("focal length from EXIF: %.2f mm on a sensor %.2f mm wide (",
                                            focal, storedW / reduction / xPerMm) +
                                      planeField + formatted(": %.1f pixels/mm)", xPerMm) + zoomText);
            } else {
                logPrintf(
                    "EXIF %s makes a sensor of %.2f mm diagonal, the camera's is %.2f mm: the image was "
                    "reduced from a larger original",
                    planeField.c_str(), sensor, fullFrameDiagonal / crop);
            }
        }
        // A sensor's size in millimetres holds for any number of pixels the camera wrote; a file
        // cut from the frame keeps the frame's diagonal in PixelX/YDimension.
        double diagonalMm = 0.0;
        bool zoomed = false;
        if (focal > 0.0 && exif->makerNoteSensorDiagonal(diagonalMm, zoomed, makerField)) {
            const double pixels = focal / diagonalMm * frameDiagonal * (zoomed ? 1.0 : zoom);
            if (plausible(pixels, w))
                return finish(pixels, FocalSource::FocalPlane,
                              formatted("focal length from EXIF: %.2f mm on a sensor of %.2f mm diagonal (",
                                        focal, diagonalMm) +
                                  makerField + ")" + (zoomed ? std::string() : zoomText));
        }
        if (focal > 0.0 && crop > 0.0) {
            const double pixels = focal * crop / fullFrameDiagonal * frameDiagonal * zoom;
            if (plausible(pixels, w)) {
                return finish(pixels, cropSource,
                              formatted("focal length from EXIF: %.2f mm, crop factor %.2f from ", focal, crop) +
                                  cropName() + zoomText);
            }
        }
        // A fixed-lens camera of the program's database gives its focal length without EXIF's.
        double fixed = 0.0, fixed35 = 0.0;
        if (focal <= 0.0 && lookupCameraFocal(make, model, fixed, fixed35, 0.0) && fixed35 > 0.0) {
            const double pixels = fixed35 / fullFrameDiagonal * frameDiagonal * zoom;
            if (plausible(pixels, w))
                return finish(pixels, FocalSource::CameraDatabase,
                              formatted("focal length from the camera database: %.1f mm (35-mm equivalent)", fixed35) +
                                  zoomText);
        }
    }
    const double pixels = default35 / fullFrameDiagonal * std::hypot(w, h);
    double focal = 0.0;
    if (exif && exif->focalLength(focal) && focal > 0.0)
        return finish(pixels, FocalSource::Default,
                      formatted("focal length %.1f mm in EXIF, sensor size unknown: guessed %.1f mm (35-mm equivalent)",
                                focal, default35));
    return finish(pixels, FocalSource::Default,
                  formatted("focal length unknown (no usable EXIF data): guessed %.1f mm (35-mm equivalent)", default35));
}

double horizontalFieldOfView(double focal, double sensorWidth, double sensorHeight, double width,
                             double height, int lensType)
{
    const double sensorDiagonal = std::sqrt(sensorWidth * sensorWidth + sensorHeight * sensorHeight);
    double pixels = focal / std::max(sensorDiagonal, 1.0) * std::sqrt(width * width + height * height);
    if (pixels == 0.0 || std::isnan(pixels)) pixels = 1.0;
    if (lensType == 3 || lensType == 4) return width / pixels * 57.29577951308232;
    return std::atan(0.5 / pixels * width) * 114.59155902616465;
}

} // namespace norv
