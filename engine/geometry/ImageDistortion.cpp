/*
 * Models lens distortion as a polynomial in the radius and maps points both ways. The undistort
 * functions evaluate the polynomial directly, from image position to corrected position.
 * applyToPoint goes back from corrected to image position, through a radius table for the current
 * model or a fitted quartic for the old one. Both depend on prepare, which must run again after
 * the coefficients, the model or the image size change.
 */
#include "engine/geometry/ImageDistortion.h"

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/ImageParams.h"

#include <algorithm>
#include <cmath>

namespace norv::QMRegistration {
namespace {

// Real entries are radii of 0 or more, so the sign alone tells whether an entry was reached.
constexpr double unreachedEntry = -100000.0;
// 0.999 pi/2: the fisheye step is capped just below the pole, where the tangent has no value.
constexpr double fisheyeAngleLimit = 1.5692255304681018;

// Shared by all objects. While it is null, prepare leaves the old model's inverse neutral: zero
// coefficients and a norm of 1 give a factor of 1.
OldModelInverseFit installedOldFit = nullptr;

void markInvalid(Vec4& p)
{
    p.x = ImageDistortion::invalidCoordinate;
    p.y = ImageDistortion::invalidCoordinate;
    p.z = ImageDistortion::invalidCoordinate;
}

} // namespace

// Affects only later calls of prepare; objects already prepared keep their present inverse.
void installOldModelInverseFit(OldModelInverseFit fit)
{
    installedOldFit = fit;
}

ImageDistortion::ImageDistortion(const ImageDistortion& other)
{
    *this = other;
}

ImageDistortion& ImageDistortion::operator=(const ImageDistortion& other)
{
    // Needed for correctness, not just speed: on self-assignment the new table would replace the
    // old one before it was copied, and its contents would be lost.
    if (this == &other) return *this;
    a = other.a;
    b = other.b;
    c = other.c;
    d = other.d;
    std::copy(std::begin(other.shiftPortrait), std::end(other.shiftPortrait), shiftPortrait);
    std::copy(std::begin(other.shiftLandscape), std::end(other.shiftLandscape), shiftLandscape);
    if (other.radiusTable) {
        radiusTable = std::make_unique<double[]>(radiusTableSize);
        std::copy(other.radiusTable.get(), other.radiusTable.get() + radiusTableSize, radiusTable.get());
    } else {
        radiusTable.reset();
    }
    validRadius = other.validRadius;
    lensMode = other.lensMode;
    oldModel = other.oldModel;
    std::copy(std::begin(other.inverse), std::end(other.inverse), inverse);
    inverseNorm = other.inverseNorm;
    return *this;
}

// The lens mode and the choice of model survive. With zero coefficients the polynomial leaves
// radii unchanged whatever the size, so 1 x 1 serves here.
void ImageDistortion::reset()
{
    a = b = c = d = 0.0;
    shiftPortrait[0] = shiftPortrait[1] = 0.0;
    shiftLandscape[0] = shiftLandscape[1] = 0.0;
    prepare(1, 1);
}

void ImageDistortion::prepare(int width, int height)
{
    // Stops an empty image from leading to divisions by a zero half side or half diagonal.
    if (width <= 0 || height <= 0)
        width = height = 1;
    if (oldModel) {
        radiusTable.reset();
        std::fill(std::begin(inverse), std::end(inverse), 0.0);
        inverseNorm = 1.0;
        if (installedOldFit)
            installedOldFit(*this, lensMode, double(width), double(height));
    } else {
        buildRadiusTable(width, height);
    }
    findValidRadius(width, height);
}

bool ImageDistortion::isSane() const
{
    const double values[] = {a, b, c, d, shiftPortrait[0], shiftPortrait[1], shiftLandscape[0], shiftLandscape[1],
                             inverse[0], inverse[1], inverse[2], inverse[3], inverseNorm};
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return lensMode >= 0 && lensMode <= 4;
}

// Turns an equidistant fisheye radius f * angle into f * tan(angle): with a focal length of 1000,
// radius 785.4 is 45 degrees and becomes 1000. Beyond the angle limit the scale stays constant, so
// the result remains finite.
void ImageDistortion::fisheyeToRectilinear(double& x, double& y, double focal)
{
    const double r = std::sqrt(x * x + y * y);
    if (r == 0.0 || !(focal > 0.0))
        return;
    const double rc = std::min(r, fisheyeAngleLimit * focal);
    const double k = std::tan(rc / focal) * focal / rc;
    x *= k;
    y *= k;
}

void ImageDistortion::undistortRadialShort(double& x, double& y, const double* k, const double* shifts,
                                           double hs, bool landscape, double s, double focal, int mode,
                                           bool skipPolynomial)
{
    if (!skipPolynomial && hs > 0.0) {
        // The first pair belongs to portrait and square images, the second to landscape ones, in
        // units of half the short side. applyToPoint chooses with the same strict comparison, so a
        // square image uses the same pair in both directions.
        const double* shift = landscape ? shifts + 2 : shifts;
        const double qx = x + s * shift[0] * hs, qy = y + s * shift[1] * hs;
        const double rho = std::sqrt(qx * qx + qy * qy) / hs;
        const double rho2 = rho * rho, rho3 = rho2 * rho;
        // This order of terms is the renderer's too (applyForwardLens), so both agree bit for bit.
        const double factor = 1.0 - s * (k[0] + k[1] + k[2] + k[3]) + s * k[3] * rho2 + s * k[2] * rho3 +
                              s * k[1] * rho3 * rho + s * k[0] * rho3 * rho2;
        x = qx * factor;
        y = qy * factor;
    }
    // Comes after the polynomial, which works on fisheye radii. applyToPoint undoes the steps in
    // reverse order: arc tangent, table, then shift.
    if (mode == 3 || mode == 4)
        fisheyeToRectilinear(x, y, focal);
}

void ImageDistortion::undistortRadial(double& x, double& y, const double* k, const double* shifts, double halfWidth,
                                      double halfHeight, double s, double focal, int mode, bool skipPolynomial)
{
    undistortRadialShort(x, y, k, shifts, std::min(halfWidth, halfHeight), halfWidth > halfHeight, s, focal, mode,
                         skipPolynomial);
}

void ImageDistortion::undistortOld(double& x, double& y, double a, double b, double c, double d, double halfWidth,
                                   double halfHeight)
{
    const double s = 1.0 / std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
    const double rho = std::sqrt(x * x + y * y) * s;
    const double rho0 = std::min(halfWidth, halfHeight) * s;
    auto poly = [&](double t) { return (((a * t + b) * t + c) * t + d) * t + 1.0; };
    // Dividing by the value at half the short side keeps that radius fixed. For 800 x 600 with
    // only d = 0.1, rho0 is 0.6 and the norm 1.06, so a corner moves out by 1.1 / 1.06 = 1.038. A
    // norm that is not positive and finite leaves the point unchanged.
    const double norm = poly(rho0);
    if (!(norm > 0.0) || !std::isfinite(norm))
        return;
    const double k = poly(rho) / norm;
    x *= k;
    y *= k;
}

void ImageDistortion::undistortPixel(double& x, double& y, double focal, const int size[2]) const
{
    const double hw = size[0] * 0.5, hh = size[1] * 0.5;
    // The model functions expect coordinates relative to the image centre, so the origin moves
    // there and back again afterwards.
    x -= hw;
    y -= hh;
    if (oldModel) {
        undistortOld(x, y, a, b, c, d, hw, hh);
    } else {
        const double k[4] = {a, b, c, d};
        const double shifts[4] = {shiftPortrait[0], shiftPortrait[1], shiftLandscape[0], shiftLandscape[1]};
        undistortRadial(x, y, k, shifts, hw, hh, 1.0, focal, lensMode, false);
    }
    x += hw;
    y += hh;
}

// Inverts the polynomial by sampling: entry i receives the first image radius whose corrected
// radius reaches i, both in 1/1024 of the half diagonal. Entries 0 to 2048 may be written, so
// radiusTableSize must be at least 2049.
void ImageDistortion::buildRadiusTable(int width, int height)
{
    radiusTable = std::make_unique<double[]>(radiusTableSize);
    std::fill(radiusTable.get(), radiusTable.get() + radiusTableSize, unreachedEntry);
    const double hs = std::min(width, height) * 0.5;
    const double hd = std::sqrt(double(width) * width + double(height) * height) * 0.5;
    // The polynomial counts radii in half short sides, the table in half diagonals. For 800 x 600
    // this is 614.4 units, where t = 1 and the radius stays fixed.
    const double shortSideUnits = 1024.0 * hs / hd;
    const double k = 1.0 - (a + b + c + d);
    radiusTable[0] = 0.0;
    int i = 0;
    double runningMax = 0.0;
    // The image radius g steps through 0..2048 units in tenths; k * 0.1 keeps the steps exact
    // where a running sum would drift.
    for (int step = 0; step < 20480 && i <= 2048; ++step) {
        const double g = step * 0.1;
        const double t = g / shortSideUnits;
        const double t2 = t * t, t3 = t2 * t;
        const double v = g * (k + d * t2 + c * t3 + b * t3 * t + a * t3 * t2);
        // Where the polynomial turns back, the maximum stands still and no entry is written, so
        // the table never decreases.
        runningMax = std::max(runningMax, v);
        if (runningMax >= i) {
            radiusTable[i] = g;
            ++i;
        }
    }
}

// Finds the largest corrected radius, in half short sides, that the polynomial reaches before it
// goes negative, sampling out to twice the half diagonal. A result of -1 means it was still
// growing at the last sample, so there is no limit. For 800 x 600 with only d = -0.1 the peak lies
// near rho = 1.915 and the result is about 1.404.
void ImageDistortion::findValidRadius(int width, int height)
{
    const double hs = std::min(width, height) * 0.5;
    const double hd = std::sqrt(double(width) * width + double(height) * height) * 0.5;
    const double step = 2.0 * hd / hs / 2048.0;
    const double k = 1.0 - (a + b + c + d);
    double m = -1.0;
    bool folded = false;
    bool lastRaised = false;
    for (int i = 0; i <= 2048; ++i) {
        const double rho = i * step;
        const double r2 = rho * rho, r3 = r2 * rho;
        const double v = rho * (k + d * r2 + c * r3 + b * r3 * rho + a * r3 * r2);
        lastRaised = false;
        if (v < 0.0) folded = true;
        if (!folded && v > m) {
            m = v;
            lastRaised = true;
        }
    }
    validRadius = lastRaised ? -1.0 : m;
}

// Takes a corrected point relative to the centre, with radius as its length, and leaves the image
// offset in x and y and the normalised image radius in z. A point the lens model cannot reach gets
// the invalid coordinate in all three.
void ImageDistortion::applyToPoint(Vec4& point, double radius, const FrameGeometry& frame) const
{
    if (oldModel) {
        applyToPointOld(point, radius, frame);
        return;
    }
    if (!radiusTable) {
        markInvalid(point);
        return;
    }
    double x = point.x, y = point.y, r = radius;
    const double f = frame.focal, hd = frame.halfDiagonal, hs = frame.halfShortSide;
    if (isFisheye()) {
        // Written as a negation so that NaN is refused as well.
        if (!(r <= 500000.0)) {
            markInvalid(point);
            return;
        }
        if (r > 0.0) {
            // The inverse of fisheyeToRectilinear: with a focal length of 1000, a radius of 1000
            // shrinks to 785.4. r is scaled along with the point because the table lookup needs
            // the fisheye radius.
            const double k = f * std::atan(r / f) / r;
            x *= k;
            y *= k;
            r *= k;
        }
    }
    const double u = r / hd;
    // The table ends at two half diagonals. The test also keeps NaN and huge values away from the
    // integer conversion below.
    if (!(u <= 2.0) || !(u >= 0.0)) {
        markInvalid(point);
        return;
    }
    const double t = 1024.0 * u;
    const int i = static_cast<int>(t);
    // At u = 2 exactly, i is the last covered entry and has no successor, so j is held inside the
    // table.
    const int j = std::min(i + 1, radiusTableSize - 1);
    const double phi = t - i;
    const double e0 = radiusTable[i], e1 = radiusTable[j];
    double units;
    // Interpolates between two reached entries, or takes the one that was reached. Without
    // distortion the samples stop at 2047.9, so entry 2048 stays unreached and radii just below it
    // use e0.
    if (e0 >= 0.0 && e1 >= 0.0)
        units = e0 + (e1 - e0) * phi;
    else if (e0 >= 0.0)
        units = e0;
    else if (e1 >= 0.0)
        units = e1;
    else {
        markInvalid(point);
        return;
    }
    const double imageRadius = units * hd / 1024.0;
    // Within a pixel of the centre the ratio would rest on a tiny divisor, so the offset is kept
    // as it is.
    if (r >= 1.0) {
        x *= imageRadius / r;
        y *= imageRadius / r;
    }
    const double* shift = frame.centreX > frame.centreY ? shiftLandscape : shiftPortrait;
    x -= hs * shift[0];
    y -= hs * shift[1];
    // Mode 4 also cuts off everything outside the lens circle. Its centre is a fraction of the
    // width and height, its radius a fraction of half the short side: 0.9 on a 3000 x 2000 image
    // is 900 pixels.
    if (lensMode == 4 && frame.params && frame.params->circleRadius > 0.0) {
        const double dx = frame.centreX + x - frame.params->circleCentreX * frame.width;
        const double dy = frame.centreY + y - frame.params->circleCentreY * frame.height;
        if (std::sqrt(dx * dx + dy * dy) > frame.params->circleRadius * hs) {
            markInvalid(point);
            return;
        }
    }
    point.x = x;
    point.y = y;
    point.z = imageRadius / hd;
}

void ImageDistortion::applyToPointOld(Vec4& point, double radius, const FrameGeometry& frame) const
{
    // The quartic is applied only to points that start within the image's half extents; the
    // negated tests also catch NaN.
    if (!(std::fabs(point.x) <= frame.centreX) || !(std::fabs(point.y) <= frame.centreY)) {
        markInvalid(point);
        return;
    }
    const double rho = radius / frame.halfDiagonal;
    // The coefficients run from the highest power down: inverse[0] belongs to rho to the fourth,
    // inverse[3] to rho itself.
    const double q = 1.0 + inverse[3] * rho + inverse[2] * rho * rho + inverse[1] * rho * rho * rho +
                     inverse[0] * rho * rho * rho * rho;
    const double factor = q / inverseNorm;
    point.x *= factor;
    point.y *= factor;
    point.z = rho * factor;
}

} // namespace norv::QMRegistration
