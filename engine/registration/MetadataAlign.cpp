/*
 * Orients images by the gimbal angles from their metadata and reads focal lengths from EXIF.
 * alignByMetadata first asks canAlignByMetadata, whose answer is cached in the state under a hash
 * of the paths. With three or more placed images it then fits one rotation that turns their centre
 * rays onto the metadata rays and applies it to the whole block. The remaining images take their
 * metadata angles directly, plus the lens of the first placed image.
 */
#include "engine/registration/MetadataAlign.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/io/ExifInfo.h"
#include "engine/registration/BoundedMinimizer.h"
#include "engine/registration/LensDistortionFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norv::QMRegistration {
namespace {

constexpr double degree = 0.017453292519943295;

// Centre ray of an image at these angles (degrees): the third column of its rotation.
void centreRay(double yaw, double pitch, double roll, double* out)
{
    // The matrix is row-major, so entries 2, 5 and 8 are its product with the camera axis (0, 0,
    // 1).
    double m[9];
    yawPitchRollMatrix3(yaw * degree, pitch * degree, roll * degree, m);
    out[0] = m[2];
    out[1] = m[5];
    out[2] = m[8];
}

bool anglesOf(const GimbalAngles& angles, int image, double& y, double& p, double& r)
{
    // The order matters: an empty function is not called, and the angles are read only after the
    // call has reported success, so callers may pass uninitialised variables.
    return angles && angles(image, y, p, r) && std::isfinite(y) && std::isfinite(p) && std::isfinite(r);
}

} // namespace

std::uint32_t hashImagePaths(const std::vector<std::u16string>& paths)
{
    // This is the FNV-1a offset basis. Its low half is not zero, so an empty path list does not
    // match the zero hash of a fresh state.
    std::uint64_t h = 14695981039346656037ull;
    for (const std::u16string& path : paths)
        for (char16_t unit : path)
            for (unsigned char byte : {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)}) {
                h ^= byte;
                // Unsigned overflow wraps modulo 2^64, which the hash relies on.
                h *= 1099511628211ull;
            }
    return std::uint32_t(h);
}

bool canAlignByMetadata(MetadataAlignState& state, const std::vector<std::u16string>& paths,
                        const GimbalAngles& angles)
{
    const std::uint32_t hash = hashImagePaths(paths);
    if (hash == state.pathHash)
        return state.canAlignCached;
    state.pathHash = hash;
    // An empty list stays true, since no image lacks angles.
    state.canAlignCached = true;
    for (int i = 0; i < int(paths.size()); ++i) {
        double y, p, r;
        if (!anglesOf(angles, i, y, p, r)) {
            state.canAlignCached = false;
            break;
        }
    }
    return state.canAlignCached;
}

// Both vectors are kept as references, so they must outlive the task and keep their size while it
// runs.
MinimizeMetadataAlign::MinimizeMetadataAlign(const std::vector<double>& r, const std::vector<double>& t)
    : rays(r), targets(t)
{
    parameterCount = 3;
    parameters.assign(3, 0.1);
    residualCount = int(rays.size() / 3);
}

void MinimizeMetadataAlign::evaluate(const double* x, double* residuals, int, int, const RowIntervals*)
{
    double m[9];
    yawPitchRollMatrix3(x[0] * degree, x[1] * degree, x[2] * degree, m);
    for (int i = 0; i < residualCount; ++i) {
        const double* v0 = &rays[std::size_t(i) * 3];
        const double* t = &targets[std::size_t(i) * 3];
        const double v[3] = {m[0] * v0[0] + m[1] * v0[1] + m[2] * v0[2], m[3] * v0[0] + m[4] * v0[1] + m[5] * v0[2],
                             m[6] * v0[0] + m[7] * v0[1] + m[8] * v0[2]};
        const double dot = v[0] * t[0] + v[1] * t[1] + v[2] * t[2];
        // Dividing by both lengths makes only the directions count.
        const double n = std::sqrt((v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * (t[0] * t[0] + t[1] * t[1] + t[2] * t[2]));
        // Rounding can push the cosine of parallel rays just above 1, where acos returns NaN; the
        // clamp turns that into an angle of 0. The residual is in radians.
        residuals[i] = std::acos(std::clamp(dot / n, -1.0, 1.0));
    }
}

bool alignByMetadata(MetadataAlignState& state, const std::vector<std::u16string>& paths,
                     std::vector<RegistrationImage>& images, const GimbalAngles& angles, std::vector<int>& placed)
{
    if (!canAlignByMetadata(state, paths, angles))
        return false;
    // Taken before images are appended below; -1 records that there was no placed image to copy a
    // lens from.
    const int first = placed.empty() ? -1 : placed.front();
    // With one or two placed images the block keeps its orientation, and the others are still
    // placed at their metadata angles.
    if (placed.size() >= 3) {
        std::vector<double> rays, targets;
        for (int i : placed) {
            const ImageParams& p = *images[std::size_t(i)].params;
            double ray[3], target[3];
            centreRay(p.yaw, p.pitch, p.roll, ray);
            double y, pt, r;
            // The check may have been answered from the cache, so angles can still be missing
            // here. Such an image gets its own ray as target, which pulls the fit towards no
            // rotation.
            if (anglesOf(angles, i, y, pt, r))
                centreRay(y, pt, r, target);
            else
                std::copy(ray, ray + 3, target);
            rays.insert(rays.end(), ray, ray + 3);
            targets.insert(targets.end(), target, target + 3);
        }
        MinimizeMetadataAlign task(rays, targets);
        MinimizerOptions options;
        options.maxIterations = 50;
        options.useRobustLoss = false;
        options.robustLossScale = 1.0;
        BoundedMinimizer minimizer;
        minimizer.minimize(task, options, nullptr, std::int64_t(3) * task.residualCount);
        double rotation[9];
        yawPitchRollMatrix3(task.parameters[0] * degree, task.parameters[1] * degree, task.parameters[2] * degree, rotation);
        // Every placed image turns with the block: its new orientation is rotation x its own.
        for (int i : placed) {
            ImageParams& p = *images[std::size_t(i)].params;
            double own[9], m[9];
            yawPitchRollMatrix3(p.yaw * degree, p.pitch * degree, p.roll * degree, own);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[3 * r + c] = rotation[3 * r] * own[c] + rotation[3 * r + 1] * own[3 + c] +
                                   rotation[3 * r + 2] * own[6 + c];
            // These read the angles back out of the layout yawPitchRollMatrix3 writes: m[5] is
            // -sin(pitch), m[2] and m[8] are sin and cos of yaw times cos(pitch), m[3] and m[4]
            // the same for roll. An m[5] of -0.5 gives a pitch of 30 degrees. The clamp guards
            // asin against rounding in the product.
            p.pitch = std::asin(std::clamp(-m[5], -1.0, 1.0)) / degree;
            p.yaw = std::atan2(m[2], m[8]) / degree;
            p.roll = std::atan2(m[3], m[4]) / degree;
            normalizeOrientationDegrees(p.yaw, p.pitch, p.roll);
        }
    }
    std::vector<char> isPlaced(images.size(), 0);
    for (int i : placed)
        isPlaced[std::size_t(i)] = 1;
    for (int i = 0; i < int(images.size()); ++i) {
        if (isPlaced[std::size_t(i)])
            continue;
        double y, p, r;
        if (!anglesOf(angles, i, y, p, r)) {
            // Corrects the cache, so the next check with the same paths fails at once. Images
            // placed earlier in this loop stay placed.
            state.canAlignCached = false;
            break;
        }
        ImageParams& params = *images[std::size_t(i)].params;
        normalizeOrientationDegrees(y, p, r);
        params.yaw = y;
        params.pitch = p;
        params.roll = r;
        if (first >= 0) {
            const RegistrationImage& from = images[std::size_t(first)];
            params.hfov = from.params->hfov;
            const ImageDistortion* d = from.params->distortion.get();
            // The model is rebuilt instead of shared because it is prepared for the pixel size of
            // this image.
            if (d)
                params.distortion = makeLensDistortion(d->a, d->b, d->c, d->d, d->shiftPortrait, d->shiftLandscape,
                                                       d->lensMode, d->oldModel, images[std::size_t(i)].width,
                                                       images[std::size_t(i)].height);
            else
                params.distortion.reset();
        }
        placed.push_back(i);
    }
    state.placedByMetadata = true;
    return true;
}

bool exifFocalLengths(double& focal, double& focal35, ExifInfo* exif, const CameraFocalLookup& lookup)
{
    if (!exif)
        return false;
    std::string make, model;
    exif->makeAndModel(make, model);
    double mm = 0.0;
    if (exif->focalLength(mm))
        focal = mm;
    double exif35 = 0.0;
    // A failed read counts as zero, whatever the call left in the variable.
    if (!exif->focalLength35mm(exif35))
        exif35 = 0.0;
    double value35 = exif35;
    if (focal > 0.0 && lookup) {
        // The lookup gets a copy, so a focal length it changes does not reach the caller. When
        // EXIF has no focal length, the value the caller passed in is used.
        double f = focal, known35 = 0.0;
        if (lookup(make, model, f, known35, exif35))
            value35 = known35;
    }
    focal35 = value35;
    return true;
}

std::string focalLengthText(double focal, double focal35)
{
    // Starts zeroed, so the text is empty when neither value is positive. Values of 50 and 33.3
    // give "50.00mm", a line break and "(33.30mm)".
    char text[96] = {};
    // snprintf formats with the C locale's decimal point: the engine never switches the locale.
    if (focal35 > 0.0 && focal > 0.0)
        std::snprintf(text, sizeof text, "%.2fmm\n(%.2fmm)", focal35, focal);
    else if (focal35 > 0.0)
        std::snprintf(text, sizeof text, "%.2fmm\n", focal35);
    else if (focal > 0.0)
        std::snprintf(text, sizeof text, "??\n(%.2fmm)", focal);
    return text;
}

} // namespace norv::QMRegistration
