/*
 * Works out where each pixel of an image warped onto a cylinder or sphere comes from in its flat
 * source, and how the colour sampled there is corrected. A build step turns film, lens and horizon
 * settings into constants in pixels and a range of warped columns; toSource and toSourceRow then
 * follow a warped position back to the source by the formula of the kind last built. The
 * correction is set up separately, from the source size, and correct8 and correct16 apply it at
 * the source position they are given. The const methods only read what these steps stored.
 */
#include "engine/project/singlerow/WarpMap.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/image/PixelTypes.h"
#include "engine/photometric/ColourCorrection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace norv::singlerow {

namespace {

// A power of two, so that scaling x by it in tableAcos is exact and only the cut to a whole index
// loses anything.
constexpr int acosSteps = 262144;
// Beyond this angle from the optical axis tan() runs off to infinity: no source position.
constexpr double quarterTurnLimit = std::numbers::pi / 2 - 1e-6;

// Film sizes and focal lengths end up in quotients, so zero, a negative value, NaN or infinity
// gives way to the fallback.
double positiveOr(double value, double fallback)
{
    return std::isfinite(value) && value > 0 ? value : fallback;
}

double clampedHorizon(double horizon)
{
    // NaN is caught first because every comparison in std::clamp is false for it and it would come
    // back unchanged.
    if (std::isnan(horizon)) return 0.5;
    return std::clamp(horizon, 0.0, 1.0);
}

void failed(double& xs, double& ys)
{
    xs = -1.0;
    ys = -1.0;
}

} // namespace

// The index is cut off, not rounded, so the entry is that of the step at or below x and the angle
// errs towards the larger side. For x = 0.5 the index is 131,072 and the result a third of pi.
double tableAcos(double x)
{
    // A function-local static is initialised once even when several threads arrive together, so
    // the table can be made on first use.
    static const std::unique_ptr<double[]> table = [] {
        auto t = std::make_unique<double[]>(acosSteps + 1);
        for (int i = 0; i <= acosSteps; ++i) t[std::size_t(i)] = std::acos(double(i) / acosSteps);
        return t;
    }();
    // Written as a negation so that NaN leaves here too and never becomes an index.
    if (!(x > 0)) return table[0];
    if (x >= 1) return table[acosSteps];
    return table[std::size_t(x * acosSteps)];
}

// Defaulted here and not in the header, where ImageDistortion and ColourCorrection are only
// declared and a unique_ptr could not delete them.
WarpMap::WarpMap() = default;
WarpMap::~WarpMap() = default;

WarpMap::WarpMap(bool wide, int width, int height, double filmWidth, double filmHeight, double focalLength,
                 double horizon, double barrelAmount, const QMRegistration::ImageDistortion* distortion, bool sphere,
                 double strength, double shape, bool sixteenBit, const ColourCorrection* colour)
{
    if (wide)
        buildWideAngle(width, height, filmWidth, filmHeight, focalLength, horizon, barrelAmount, sphere);
    else
        buildRegular(width, height, filmWidth, filmHeight, focalLength, horizon, barrelAmount, sphere, distortion);
    // Works from the source size alone, so it does not depend on which geometry was built before
    // it.
    setUpCorrection(width, height, strength, shape, sixteenBit, colour);
}

// Asks for every column i how far from the source centre it would sample; the columns that land
// inside the source form the range. With width 100, first 10 and last 89, warpedWidth_ is 80 and
// firstColumn_ 9, one column before the first hit. k must be set before the call, since radius
// depends on it.
template <class Distance> void WarpMap::columnRange(int width, int height, Distance distance)
{
    const double half = width / 2.0;
    int first = -1, last = -1;
    for (int i = 0; i < width; ++i) {
        const double d = distance(i - half);
        // Only the monotonic branch counts: past a quarter turn the distance is no position.
        if (!std::isfinite(d)) continue;
        if (first < 0 && half + d >= 0) first = i;
        if (half + d < width) last = i;
    }
    // No column landed inside the source: the full width is kept so that the map still has a size.
    if (first < 0 || last < first) {
        warpedWidth_ = width;
        firstColumn_ = 0;
    } else {
        warpedWidth_ = last - first + 1;
        firstColumn_ = first <= 0 ? 0 : first - 1;
        if (warpedWidth_ > width) {
            warpedWidth_ = width;
            firstColumn_ = 0;
        }
    }
    const double h = height, w = warpedWidth_;
    // The distance at which barrel leaves a point in place: the half diagonal of the warped image
    // for a positive k, half its width otherwise.
    radius = k > 0 ? std::sqrt((h * h + w * w) / 4) : w / 2;
    if (!(radius > 0)) radius = 1;
}

// The order counts: f comes before all that divides by it, the lens model before barrelOn_, and k
// and the tilt before columnRange, whose result the column tables need.
void WarpMap::buildRegular(int width, int height, double filmWidth, double filmHeight, double focalLength,
                           double horizon, double barrelAmount, bool sphere,
                           const QMRegistration::ImageDistortion* distortion)
{
    wideAngle = false;
    spherical = sphere;
    horizon = clampedHorizon(horizon);
    filmSize = std::max(positiveOr(filmWidth, 1.0), 1.0);
    filmHeight = std::max(positiveOr(filmHeight, 1.0), 1.0);
    const double w = width, h = height;
    // Focal length in pixels, by the ratio of the two diagonals: 50 mm on 36 x 24 mm film and 6000
    // x 4000 pixels gives about 8333.
    f = positiveOr(focalLength, 1.0) / std::hypot(filmSize, filmHeight) * std::hypot(w, h);
    if (!(f > 0)) f = 1;
    f2 = f * f;
    inverseF = 1 / f;
    k = std::isfinite(barrelAmount) ? barrelAmount / 750 : 0.0;
    oneMinusK = 1 - k;
    lensModel.reset();
    if (distortion) {
        // The map keeps its own copy, its tables made for this source size (the render's map
        // works on the full-size source, the bend on the working copy).
        lensModel = std::make_unique<QMRegistration::ImageDistortion>(*distortion);
        lensModel->prepare(width, height);
        lensGeometry = FrameGeometry();
        lensGeometry.set(ProjectionKind::Rectilinear, w, h, f, 0.0, 1e8, identityMatrix4(), lensModel.get(), nullptr,
                         0.0, 0.0, 0.0);
    }
    barrelOn_ = k != 0 && !lensModel;
    cx = w / 2;
    centreY = h / 2;
    barrelCentreX = w / 2;
    barrelCentreY = h / 2;
    horizonRow = h * horizon;
    // The tangent of the tilt that brings the horizon to its row. A horizon of 0.25 on 4000 rows
    // with f = 8000 gives (3000 - 2000) / 8000 = 0.125, and 0.5 gives no tilt. The cap at h - 1
    // matters only for a horizon within one row of the top.
    const double t = (std::min((1 - horizon) * h, h - 1) - h / 2) / f;
    u = std::atan(t);
    tanU = std::tan(u);
    tanUOverF = tanU / f;
    tiltOn_ = u != 0;
    // b is the angle phi of toSourceRegular on the horizon row, where sy is 0, so cos(b) / c is
    // the scaling the tilt applies there and the column range is measured along that row.
    const double b = std::atan(tanU / f2);
    const double c = std::cos(b - u);
    columnRange(width, height, [&](double d) {
        if (!(std::fabs(d / f) < quarterTurnLimit)) return std::numeric_limits<double>::quiet_NaN();
        double distance = f * std::tan(d / f);
        if (c != 0) distance *= std::cos(b) / c;
        return distance;
    });
    columnX.clear();
    columnScale.clear();
    // Without tilt and barrel term the source x depends on the column alone, and the source y is a
    // column factor times a row factor, so both column values can be kept. A lens model does not
    // prevent this, because it acts on the finished position.
    if (!tiltOn_ && !barrelOn_) {
        columnX.resize(std::size_t(warpedWidth_));
        columnScale.resize(std::size_t(warpedWidth_));
        for (int x = 0; x < warpedWidth_; ++x) {
            const double across = (x - cx + firstColumn_) / f;
            if (!(std::fabs(across) < quarterTurnLimit)) {
                columnX[std::size_t(x)] = columnScale[std::size_t(x)] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const double sx = f * std::tan(across);
            columnX[std::size_t(x)] = sx + cx;
            columnScale[std::size_t(x)] = std::sqrt(sx * sx + f2);
        }
    }
}

void WarpMap::toSourceRow(int y, int count, double* xs, double* ys) const
{
    // The short cut needs a table entry for every requested column; anything else goes point by
    // point through toSource.
    if (wideAngle || columnX.empty() || count > int(columnX.size())) {
        for (int x = 0; x < count; ++x) toSource(x, y, xs[x], ys[x]);
        return;
    }
    double a = (y - horizonRow) / f;
    bool rowInside = true;
    if (spherical) {
        // The angle is the same along the whole row, so the quarter-turn test and the tangent are
        // done once, and rowInside carries the verdict into the loop.
        rowInside = std::fabs(a) < quarterTurnLimit;
        a = std::tan(a);
    }
    for (int x = 0; x < count; ++x) {
        const double sy = columnScale[std::size_t(x)] * a + centreY;
        if (rowInside && std::isfinite(columnX[std::size_t(x)]) && std::isfinite(sy)) {
            xs[x] = columnX[std::size_t(x)];
            ys[x] = sy;
            if (lensModel && !throughLens(xs[x], ys[x])) xs[x] = ys[x] = -1.0;
        } else {
            xs[x] = ys[x] = -1.0;
        }
    }
}

void WarpMap::buildWideAngle(int width, int height, double filmWidth, double filmHeight, double focalLength,
                             double horizon, double barrelAmount, bool sphere)
{
    wideAngle = true;
    spherical = sphere;
    // A map that was regular before must not keep its lens model or column tables.
    lensModel.reset();
    columnX.clear();
    columnScale.clear();
    horizon = clampedHorizon(horizon);
    const double fw = positiveOr(filmWidth, 1.0), fh = positiveOr(filmHeight, 1.0);
    filmSize = std::max(std::hypot(fw, fh), 1.0);
    filmHeight = fh;
    const double w = width, h = height;
    f = positiveOr(focalLength, 1.0) / filmSize * std::hypot(w, h);
    if (!(f > 0)) f = 1;
    k = std::isfinite(barrelAmount) ? barrelAmount / 750 : 0.0;
    oneMinusK = 1 - k;
    barrelOn_ = k != 0;
    cx = w / 2;
    barrelCentreX = w / 2;
    barrelCentreY = h / 2;
    horizonRow = h * horizon;
    // Change of the focal distance per row away from the horizon, from which toSourceWideAngle
    // makes q. The tilt of this kind lives in this ratio, so tiltOn_ stays false.
    tiltRatio = (std::min(horizon * h, h - 1) - h / 2) / f;
    tiltOn_ = false;
    // The distance toSourceWideAngle gives on the horizon row, where q is f: with f = 1000, a
    // column 750 from the centre samples 750 * 1.25 = 937.5 from it.
    columnRange(width, height, [&](double d) { return d * std::sqrt(1 + (d / f) * (d / f)); });
}

// Scales the distance from the barrel centre by k * rho^2 + 1 - k, which is 1 at rho = 1. With k =
// 0.04 a point halfway out is drawn in by 0.01 + 0.96 = 0.97. The incoming dy is not read: the
// height is taken from y, since the barrel centre and the horizon can be different rows.
void WarpMap::barrel(double& dx, double& dy, double y) const
{
    const double ey = y - barrelCentreY;
    const double g = std::sqrt(dx * dx + ey * ey);
    // At the centre there is no direction to scale along, and g would be a zero divisor.
    if (g == 0) {
        dx = 0;
        dy = barrelCentreY - horizonRow;
        return;
    }
    const double rho = g / radius;
    const double r = (k * rho * rho + oneMinusK) * rho * radius;
    dx = dx / g * r;
    dy = ey / g * r + barrelCentreY - horizonRow;
}

bool WarpMap::toSource(double x, double y, double& xs, double& ys) const
{
    const bool found = wideAngle ? toSourceWideAngle(x, y, xs, ys) : toSourceRegular(x, y, xs, ys);
    // Overflow in either kind ends here as the one answer for no source, so the two methods need
    // to reject only the angles and divisors they know of.
    if (!found || !std::isfinite(xs) || !std::isfinite(ys)) {
        failed(xs, ys);
        return false;
    }
    return true;
}

bool WarpMap::toSourceRegular(double x, double y, double& xs, double& ys) const
{
    double dx = x - cx + firstColumn_;
    double dy = y - horizonRow;
    if (barrelOn_) barrel(dx, dy, y);
    const double across = dx / f;
    if (!(std::fabs(across) < quarterTurnLimit)) return false;
    double sx = f * std::tan(across);
    double a = dy / f;
    if (spherical) {
        if (!(std::fabs(a) < quarterTurnLimit)) return false;
        a = std::tan(a);
    }
    // The sight line to the plane at this column is sqrt(sx^2 + f^2) long, so the same a reaches
    // higher away from the centre column.
    const double sy = std::sqrt(sx * sx + f2) * a;
    if (tiltOn_) {
        const double h = sy + tanUOverF;
        // The table gives angles from 0 to a quarter turn only, so the sign is put back from h
        // afterwards.
        double phi = tableAcos(f / std::sqrt(h * h + f2));
        if ((f < 0) != (h < 0)) phi = -phi;
        const double m = std::cos(phi - u);
        if (m != 0) sx = sx * std::cos(phi) / m;
    }
    // This is f * tan(atan(sy / f) - u) without the trigonometry. On the horizon row sy is 0 and
    // the result -f * tanU: with f = 8000 and tanU = 0.125, 1000 above the centre, which is row
    // 1000 of 4000 and a horizon of 0.25.
    const double denominator = tanU * sy + f;
    double syy = denominator != 0 ? (f * sy - tanU * f2) / denominator : 0.0;
    xs = sx + cx;
    ys = syy + centreY;
    return !lensModel || throughLens(xs, ys);
}

// The model works on offsets from the image centre. A rejected point leaves xs and ys as they
// were, and the callers write the -1 pair.
bool WarpMap::throughLens(double& xs, double& ys) const
{
    const double dx = xs - cx, dy = ys - centreY;
    Vec4 point(dx, dy, 0.0, 0.0);
    lensModel->applyToPoint(point, std::sqrt(dx * dx + dy * dy), lensGeometry);
    if (point.x == QMRegistration::ImageDistortion::invalidCoordinate) return false;
    xs = point.x + cx;
    ys = point.y + centreY;
    return true;
}

bool WarpMap::toSourceWideAngle(double x, double y, double& xs, double& ys) const
{
    // The focal distance for this row, taken from the warped y before barrel changes dy. It
    // divides dx below, so a row where it is 0 has no source.
    const double q = f + (y - horizonRow) * tiltRatio;
    double dx = x - barrelCentreX + firstColumn_;
    double dy = y - horizonRow;
    if (barrelOn_) barrel(dx, dy, y);
    if (q == 0) return false;
    const double sx = (dx * q / f) * std::sqrt(1 + (dx / q) * (dx / q));
    const double p = std::sqrt(sx * sx + q * q);
    double sy;
    if (spherical)
        sy = dy == 0 ? 0.0 : std::sqrt(1 + (dy / p) * (dy / p)) * dy * p / f;
    else
        sy = f / p == 0 ? 0.0 : dy * p / f;
    // Heights count from the horizon row here, not from the image centre as in the regular kind,
    // so a point with dy = 0 keeps its row.
    xs = barrelCentreX + sx;
    ys = horizonRow + sy;
    return true;
}

// Without colour settings, sixteenBit has to match the method called later: only the table of that
// depth is filled, and correct8 and correct16 each read their own.
void WarpMap::setUpCorrection(int width, int height, double strengthValue, double shapeValue, bool sixteenBit,
                              const ColourCorrection* colour)
{
    correctionX = width * 0.5;
    correctionY = double(height / 2);
    correctionRadius = std::sqrt(double(width) * width + double(height) * height) * 0.5;
    if (!(correctionRadius > 0)) correctionRadius = 1;
    strength = std::isfinite(strengthValue) ? strengthValue : 0.0;
    shape = std::isfinite(shapeValue) ? shapeValue : 0.0;
    colour_.reset();
    if (colour) {
        auto own = std::make_unique<ColourCorrection>(*colour);
        // The exposure and its strength, the levels and the white balance are render settings
        // (the colour tables), which change after the bend: the bend and the full-size render
        // both undo the lens alone, so that they agree whatever the settings are when each runs.
        own->exposure = own->brightness = own->globalExposure = own->correctionStrength = 1.0f;
        own->blackPoint = 0;
        own->whitePoint = 255;
        own->whiteBalanceEnabled = false;
        for (int i = 0; i < 3; ++i) own->userWhiteBalance[i] = own->referenceWhiteBalance[i] = 1.0f;
        // Runs after the last setting is changed, so that the tables are made from the settings
        // above.
        own->rebuildTables();
        correctionOn_ = own->vignettingEnabled;
        if (correctionOn_) {
            // Moving the unique_ptr on the next line leaves the object at its address, so any
            // pointer into it stays valid.
            pixelCorrection = QMRenderer::pixelCorrectionOf(*own);
            colour_ = std::move(own);
        }
        return;
    }
    correctionOn_ = strength != 0;
    if (!correctionOn_) return;
    const auto gamma = [](double e, double max) { return std::trunc(std::pow(e / max, 5.0 / 3.0) * max + 0.5); };
    if (sixteenBit) {
        for (int v = 0; v < 65536; ++v) {
            const std::int64_t e = v < 40 ? 0 : v <= 65495 ? (4101LL * (v - 40)) / 4096 : 65535;
            table16_[std::size_t(v)] = std::uint16_t(gamma(double(e), 65535.0));
        }
    } else {
        for (int v = 0; v < 256; ++v) {
            // A level of 128 becomes 95869 * 88 / 65536 = 128 after the cut, and 81 after the 5/3
            // power.
            const std::int64_t e = v < 40 ? 0 : v <= 215 ? (95869LL * (v - 40)) / 65536 : 255;
            table8_[std::size_t(v)] = std::uint8_t(gamma(double(e), 255.0));
        }
    }
}

template <class Channel> void WarpMap::correctPixel(Channel pixel[4], double xs, double ys, double max) const
{
    const double rho = std::hypot(xs - correctionX, ys - correctionY) / correctionRadius;
    // Strength of the correction in percent, growing outwards. With shape 0.5, strength 40 and rho
    // 0.5 it is (0.5 * 0.0625 + 0.25) * 40 = 11.25.
    const double g = std::clamp(((1 - shape) * rho * rho * rho * rho + shape * rho) * strength, -100.0, 100.0);
    // Pixels are B, G, R.
    const double r = pixel[2] / max, gr = pixel[1] / max, b = pixel[0] / max;
    const double hi = std::max({r, gr, b}), lo = std::min({r, gr, b});
    double value = hi;
    double saturation = hi > 0 ? (hi - lo) / hi : 0.0;
    double hue = 0.0;
    if (hi > lo) {
        const double span = hi - lo;
        if (hi == r)
            hue = 60 * std::fmod((gr - b) / span, 6.0);
        else if (hi == gr)
            hue = 60 * ((b - r) / span + 2);
        else
            hue = 60 * ((r - gr) / span + 4);
        if (hue < 0) hue += 360;
    }
    // A positive g moves the pixel towards white, raising value and lowering saturation; a
    // negative one scales value alone, down to black at -100.
    if (g >= 0) {
        saturation = saturation * (100 - g) / 100;
        value = value + (1 - value) * g / 100;
    } else {
        value = value * (g + 100) / 100;
    }
    const double c = value * saturation;
    const double hp = hue / 60;
    const double xx = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double rgb[3] = {0, 0, 0};
    // A tiny negative hue can round up to a full 360 and give 6 here; the remainder sends it back
    // to case 0.
    switch (int(hp) % 6) {
    case 0: rgb[0] = c, rgb[1] = xx; break;
    case 1: rgb[0] = xx, rgb[1] = c; break;
    case 2: rgb[1] = c, rgb[2] = xx; break;
    case 3: rgb[1] = xx, rgb[2] = c; break;
    case 4: rgb[0] = xx, rgb[2] = c; break;
    default: rgb[0] = c, rgb[2] = xx; break;
    }
    const double m = value - c;
    const std::int64_t imax = std::int64_t(max);
    std::int64_t out[3];
    for (int i = 0; i < 3; ++i) out[i] = std::clamp<std::int64_t>(std::int64_t((rgb[i] + m) * max + 0.5), 0, imax);
    if (g >= 0) {
        // The weight of the contrast table on the channel's scale: g = 11.25 gives 28 of 255. The
        // blend needs 64-bit integers, since w * t for words can exceed 32 bits.
        const std::int64_t w = std::min<std::int64_t>(std::int64_t(g * (imax == 255 ? 2.55 : 655.35)), imax);
        for (auto& ch : out) {
            const std::int64_t t = imax == 255 ? table8_[std::size_t(ch)] : table16_[std::size_t(ch)];
            ch = (w * t + ch * (imax - w)) / imax;
        }
    }
    pixel[2] = Channel(out[0]);
    pixel[1] = Channel(out[1]);
    pixel[0] = Channel(out[2]);
}

double WarpMap::correctionRho(double xs, double ys) const
{
    return std::hypot(xs - correctionX, ys - correctionY) / correctionRadius;
}

void WarpMap::correct8(std::uint8_t pixel[4], double xs, double ys) const
{
    if (!correctionOn_ || pixel[3] == 255) return;
    if (!colour_) {
        correctPixel(pixel, xs, ys, 255.0);
        return;
    }
    const ColourCorrection& c = *colour_;
    // The radius is rounded to one of 257 rows: rho 0.5 gives row 128, offset 32,768. Positions
    // beyond the half diagonal use the last row.
    if (c.vignettingEnabled) {
        // Row a of the radius tables holds radius a / 256.
        const std::size_t row = std::size_t(std::clamp(int(correctionRho(xs, ys) * 256 + 0.5), 0, 256)) * 256;
        pixel[0] = c.radiusTableBlue[row + pixel[0]];
        pixel[1] = c.radiusTableGreen[row + pixel[1]];
        pixel[2] = c.radiusTableRed[row + pixel[2]];
    } else {
        pixel[0] = c.levelLutBlue[pixel[0]];
        pixel[1] = c.levelLutGreen[pixel[1]];
        pixel[2] = c.levelLutRed[pixel[2]];
    }
}

void WarpMap::correct16(std::uint16_t pixel[4], double xs, double ys) const
{
    // 65,280 is 255 * 256, so a pixel counts as empty once the high byte of its word is 255.
    if (!correctionOn_ || pixel[3] > 65279) return;
    if (!colour_) {
        correctPixel(pixel, xs, ys, 65535.0);
        return;
    }
    const PixelRgba16 in{pixel[0], pixel[1], pixel[2], pixel[3]};
    PixelRgba16 out = in;
    QMRenderer::correctNormalizedU16ToU16(pixelCorrection, in, out, float(correctionRho(xs, ys)));
    // Only the colours are copied back, so the transparency stays as it came in.
    pixel[0] = out.b;
    pixel[1] = out.g;
    pixel[2] = out.r;
}

} // namespace norv::singlerow
