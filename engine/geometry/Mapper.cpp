#include "engine/geometry/Mapper.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/geometry/OverlapMesh.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace norv::QMRenderer {
namespace {

using QMRegistration::ImageDistortion;

void markUnmapped(SourceCoord& c)
{
    c.x = -1.0;
    c.y = -1.0;
    c.z = -1.0;
}

bool finite3(double x, double y, double z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

} // namespace

void applyForwardLens(const FrameGeometry& f, double& px, double& py)
{
    const ImageDistortion* d = f.distortion;
    if (!d) return;
    const double cx = f.centreX, cy = f.centreY;
    if (d->oldModel) {
        ImageDistortion::undistortOld(px, py, d->a, d->b, d->c, d->d, cx, cy);
        return;
    }
    const double k[4] = {d->a, d->b, d->c, d->d};
    const double shifts[4] = {d->shiftPortrait[0], d->shiftPortrait[1], d->shiftLandscape[0], d->shiftLandscape[1]};
    ImageDistortion::undistortRadialShort(px, py, k, shifts, std::min(cx, cy), cx > cy, 1.0, f.focal, d->lensMode,
                                          false);
}

namespace {

// Image side of a rectilinear image for a camera-space point (X', Y', Z') already multiplied by
// the image matrix. Shared by the general path and every fast path, so that they agree bit for bit.
inline void projectToRectilinearImage(const FrameGeometry& img, double xc, double yc, double zc,
                                      SourceCoord& out)
{
    if (!(zc > 0.0)) {
        markUnmapped(out);
        return;
    }
    const double s = img.focal / zc;
    double x = xc * s, y = yc * s, z;
    const double radius = std::sqrt(xc * xc + yc * yc) * s;
    if (img.distortion) {
        Vec4 p(x, y, 0.0, 0.0);
        img.distortion->applyToPoint(p, radius, img);
        if (!(p.z >= 0.0)) {
            markUnmapped(out);
            return;
        }
        x = p.x;
        y = p.y;
        z = p.z;
    } else {
        z = radius / img.halfDiagonal;
    }
    x += img.centreX;
    y += img.centreY;
    // A negative radius comes from a negative focal length (a field of view of 180 degrees or
    // more, or below 0): no image pixel lies there.
    if (!finite3(x, y, z) || z < 0.0) {
        markUnmapped(out);
        return;
    }
    out.x = x;
    out.y = y;
    out.z = z;
}

inline void rectilinearImageFromRay(const FrameGeometry& img, double X, double Y, double Z, double W,
                                    SourceCoord& out)
{
    const Matrix4& m = img.matrix;
    projectToRectilinearImage(img, m[0] * X + m[1] * Y + m[2] * Z + m[3] * W,
                              m[4] * X + m[5] * Y + m[6] * Z + m[7] * W,
                              m[8] * X + m[9] * Y + m[10] * Z + m[11] * W, out);
}

} // namespace

namespace {

// Two doubles side by side (one SSE2 register): the row path turns rays into angles in pairs.
using Lanes = double __attribute__((vector_size(16)));

template <class T> T splat(double v)
{
    if constexpr (std::is_same_v<T, double>)
        return v;
    else
        return T{v, v};
}

// atan(n / d) for n >= 0 and d >= 0, not both zero, within two units in the last place of the
// library's atan2: the argument reduction and rational approximation of the Cephes library
// (S. L. Moshier, atan.c, whose coefficients these are). Written once for a double and for
// Lanes, with the same operations in the same order, so a row turned into angles in pairs gets the
// bits of one turned ray by ray (no contraction into fused multiply-adds: -ffp-contract=off).
template <class T> T atanOfRatio(T n, T d)
{
    constexpr double tan3PiOver8 = 2.41421356237309504880, moreBits = 6.123233995736765886130e-17;
    constexpr double P0 = -8.750608600031904122785e-1, P1 = -1.615753718733365076637e1,
                     P2 = -7.500855792314704667340e1, P3 = -1.228866684490136173410e2,
                     P4 = -6.485021904942025371773e1;
    constexpr double Q0 = 2.485846490142306297962e1, Q1 = 1.650270098316988542046e2,
                     Q2 = 4.328810604912902668951e2, Q3 = 4.853903996359136964868e2,
                     Q4 = 1.945506571482613964425e2;
    const auto big = n > tan3PiOver8 * d;
    const auto middle = n > 0.66 * d;
    const T zero = splat<T>(0.0);
    const T num = big ? -d : (middle ? n - d : n);
    const T den = big ? n : (middle ? n + d : d);
    const T base = big ? splat<T>(halfPi) : (middle ? splat<T>(halfPi / 2) : zero);
    const T more = big ? splat<T>(moreBits) : (middle ? splat<T>(0.5 * moreBits) : zero);
    const T x = num / den;
    const T z = x * x;
    const T p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
    const T q = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
    return base + ((x * ((z * p) / q) + x) + more);
}

// vectorToAngles for x != 0, given sqrt(z * z + x * x).
template <class T> void anglesOffAxis(T x, T y, T z, T horizontal, T& longitude, T& latitude)
{
    const T ax = x < 0.0 ? -x : x, az = z < 0.0 ? -z : z, ay = y < 0.0 ? -y : y;
    T a = atanOfRatio(az, ax); // atan2(z, x), then into 0..2pi
    a = x < 0.0 ? pi - a : a;
    a = z < 0.0 ? -a : a;
    a = a < 0.0 ? a + twoPi : a;
    const T lat = atanOfRatio(ay, horizontal);
    latitude = y < 0.0 ? -lat : lat;
    const T lon = halfPi - a;
    longitude = lon < 0.0 ? lon + twoPi : lon;
}

// vectorToAngles of four rays, two at a time; a ray with x = 0 goes the scalar way.
void vectorsToAngles(const double* x, const double* y, const double* z, double* longitude, double* latitude)
{
    for (int k = 0; k < 4; k += 2) {
        const Lanes lx = {x[k], x[k + 1]}, ly = {y[k], y[k + 1]}, lz = {z[k], z[k + 1]};
        const Lanes h = {std::sqrt(z[k] * z[k] + x[k] * x[k]), std::sqrt(z[k + 1] * z[k + 1] + x[k + 1] * x[k + 1])};
        Lanes lon, lat;
        anglesOffAxis(lx, ly, lz, h, lon, lat);
        for (int i = 0; i < 2; ++i) {
            if (x[k + i] == 0.0) {
                vectorToAngles(x[k + i], y[k + i], z[k + i], longitude[k + i], latitude[k + i]);
                continue;
            }
            longitude[k + i] = lon[i];
            latitude[k + i] = lat[i];
        }
    }
}

} // namespace

void vectorToAngles(double x, double y, double z, double& longitude, double& latitude)
{
    if (x == 0.0 && z == 0.0) {
        longitude = halfPi;
        latitude = y <= 0.0 ? -halfPi : halfPi;
        return;
    }
    if (x == 0.0) {
        const double a = z > 0.0 ? halfPi : 3.0 * halfPi;
        latitude = atanOfRatio(y < 0.0 ? -y : y, std::sqrt(z * z + x * x));
        if (y < 0.0) latitude = -latitude;
        longitude = halfPi - a;
        if (longitude < 0.0) longitude += twoPi;
        return;
    }
    anglesOffAxis(x, y, z, std::sqrt(z * z + x * x), longitude, latitude);
}

void Mapper::copySourceFrame(const FrameGeometry& frame)
{
    forwardSource_ = frame;
    forwardSource_.updateDerived(true);
}

void Mapper::setForwardTarget(const FrameGeometry& frame)
{
    forwardTarget_ = frame;
    forwardTarget_.updateDerived(false);
}

void Mapper::setBackwardFrames(const FrameGeometry& canvas, const FrameGeometry& image)
{
    backwardSource_ = canvas;
    backwardSource_.updateDerived(false);
    backwardTarget_ = image;
    backwardTarget_.updateDerived(true);
}

bool Mapper::mapForward(Vec4& point) const
{
    const FrameGeometry& s = forwardSource_;
    const FrameGeometry& d = forwardTarget_;
    Vec4 ray;
    switch (s.kind) {
    case ProjectionKind::Rectilinear:
    case ProjectionKind::RectilinearKeystone: {
        double px = point.x - s.centreX, py = point.y - s.centreY;
        applyForwardLens(s, px, py);
        ray = transform(s.matrix, Vec4(px, py, point.z, 1.0));
        break;
    }
    case ProjectionKind::Cylindrical:
    case ProjectionKind::Spherical: {
        const double u = point.x - s.centreX, v = point.y - s.centreY;
        const double cr = std::cos(s.roll), sr = std::sin(s.roll);
        const double ur = cr * u - sr * v, vr = sr * u + cr * v;
        const double lon = ur * s.radPerPixelX + s.offsetA;
        const double lat = s.kind == ProjectionKind::Cylindrical ? std::atan((vr - s.tanOffset) / s.focal)
                                                                 : vr * s.radPerPixelX - s.offsetB;
        const double cl = std::cos(lat);
        ray = transform(s.matrix, Vec4(s.focal * std::sin(lon) * cl, s.focal * std::sin(lat),
                                       s.focal * std::cos(lon) * cl, 1.0));
        break;
    }
    case ProjectionKind::Planar2D:
        ray = transform(s.matrix, Vec4(point.x - s.centreX, point.y - s.centreY, point.z, 1.0));
        ray.x += s.centreX;
        ray.y += s.centreY;
        break;
    default:
        ray = Vec4(point.x, point.y, point.z, 1.0);
        break;
    }

    switch (d.kind) {
    case ProjectionKind::Rectilinear:
    case ProjectionKind::RectilinearKeystone: {
        const Vec4 v = transform(d.matrix, ray);
        const bool inside = d.paramA <= v.z && v.z <= d.paramB;
        double x, y;
        if (v.w != 0.0) {
            x = v.x / v.w * d.centreX;
            y = v.y / v.w * d.centreY;
        } else {
            x = v.x;
            y = v.y;
        }
        double z;
        const double radius = std::sqrt(x * x + y * y);
        if (d.distortion) {
            Vec4 p(x, y, 0.0, 0.0);
            d.distortion->applyToPoint(p, radius, d);
            if (p.z < 0.0) {
                point.x = -1.0;
                return false;
            }
            x = p.x;
            y = p.y;
            z = p.z;
        } else {
            z = radius / d.halfDiagonal;
        }
        point = Vec4(x + d.centreX, y + d.centreY, z, point.w);
        return inside;
    }
    case ProjectionKind::Cylindrical:
    case ProjectionKind::Spherical: {
        double lon, lat;
        vectorToAngles(ray.x, ray.y, ray.z, lon, lat);
        point.x = (lon - d.panMin - d.halfRadPerPixelX) / d.radPerPixelX;
        if (d.kind == ProjectionKind::Cylindrical)
            point.y = std::tan(std::clamp(lat, -tangentAngleLimit, tangentAngleLimit)) * d.pixelsPerRadian +
                      d.tanOffset - 0.5;
        else
            point.y = (lat - d.tiltMin - d.halfRadPerPixelY) / d.radPerPixelY;
        point.z = 0.0;
        return true;
    }
    case ProjectionKind::Planar2D: {
        const Vec4 r = transform(d.matrix, Vec4(ray.x - d.centreX, ray.y - d.centreY, ray.z, ray.w));
        point.x = r.x + d.centreX;
        point.y = r.y + d.centreY;
        point.z = ray.z;
        return true;
    }
    default:
        point.x = ray.x;
        point.y = ray.y;
        point.z = ray.z;
        return true;
    }
}

bool Mapper::mapBackward(Vec4& point) const
{
    SourceCoord c{point.x, point.y, point.z};
    const bool mapped = mapBackward(c);
    point.x = c.x;
    point.y = c.y;
    point.z = c.z;
    return mapped;
}

void Mapper::setOverlapMesh(std::shared_ptr<const OverlapMesh> mesh, ImageSize imageSize)
{
    mesh_ = std::move(mesh);
    meshWidth_ = imageSize.width;
    meshHeight_ = imageSize.height;
}

bool Mapper::mapBackward(SourceCoord& coord) const
{
    const bool mapped = mapBackwardGlobal(coord);
    if (mapped && mesh_) mesh_->displace(coord.x, coord.y, meshWidth_, meshHeight_);
    return mapped;
}

void Mapper::mapRowBackward(SourceCoord* coords, int x0, int x1, int step, int row) const
{
    mapRowBackwardGlobal(coords, x0, x1, step, row);
    if (mesh_) displaceRow(coords, x0, x1, step);
}

void Mapper::mapRowBackwardOnGrid(SourceCoord* coords, int x0, int x1, int row, double tolerance) const
{
    constexpr int step = 8, half = step / 2;
    // A lens's radius table is linear only between its entries, a few tenths of a pixel apart,
    // and its entries are rounded: across a span the mapping bends by up to some hundredths of a
    // pixel where no middle shows it (0.036 px on a compact camera's row of five). Only a
    // mapping without a lens polynomial is smooth enough to interpolate.
    const QMRegistration::ImageDistortion* lens = backwardTarget_.distortion;
    const bool plainLens = !lens || (!lens->oldModel && !lens->isFisheye() && lens->a == 0.0 && lens->b == 0.0 &&
                                     lens->c == 0.0 && lens->d == 0.0 && lens->shiftPortrait[0] == 0.0 &&
                                     lens->shiftPortrait[1] == 0.0 && lens->shiftLandscape[0] == 0.0 &&
                                     lens->shiftLandscape[1] == 0.0);
    if (x1 - x0 <= step || !plainLens) {
        mapRowBackward(coords, x0, x1, 1, row);
        return;
    }
    // The ends and middles of the spans in one row call, whose per-thread table of the columns'
    // longitudes then serves every row of the piece; the pixels of a span mapped whole by the
    // point mapping, which agrees with the row's to the bit.
    const auto exactSpan = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
            SourceCoord& c = coords[x - x0];
            c = SourceCoord{double(x), double(row), 0.0};
            mapBackwardGlobal(c);
        }
    };
    // The grid runs on past the row's last pixel to the end of its last span (the canvas goes on
    // there, or the span is unmapped and so mapped pixel by pixel), so no row ends in a short span.
    const int last = x1 - 1, end = x0 + (last - x0 + step - 1) / step * step;
    mapRowBackwardGlobal(coords, x0, end + 1, half, row);
    const auto fill = [&](int a, int b) {
        const SourceCoord ca = coords[a - x0], cb = coords[b - x0];
        const double n = b - a;
        for (int k = 1; k < b - a; ++k)
            coords[a + k - x0] = SourceCoord{ca.x + (cb.x - ca.x) * k / n, ca.y + (cb.y - ca.y) * k / n,
                                             ca.z + (cb.z - ca.z) * k / n};
    };
    for (int a = x0; a < last; a += step) {
        const int b = a + step, m = a + half;
        const SourceCoord ca = coords[a - x0], cm = coords[m - x0], cb = coords[b - x0];
        const bool smooth = ca.z >= 0.0 && cm.z >= 0.0 && cb.z >= 0.0 &&
                            std::fabs(0.5 * (ca.x + cb.x) - cm.x) <= tolerance &&
                            std::fabs(0.5 * (ca.y + cb.y) - cm.y) <= tolerance;
        if (smooth) {
            fill(a, m);
            fill(m, b);
        } else {
            exactSpan(a + 1, std::min(m, x1));
            exactSpan(m + 1, std::min(b, x1));
        }
    }
    if (mesh_) displaceRow(coords, x0, x1, 1);
}

void Mapper::displaceRow(SourceCoord* coords, int x0, int x1, int step) const
{
    if (step < 1) step = 1;
    for (int x = x0; x < x1; x += step) {
        SourceCoord& c = coords[x - x0];
        // Unmapped pixels keep their mark.
        if (c.x == -1.0 && c.y == -1.0 && c.z == -1.0) continue;
        mesh_->displace(c.x, c.y, meshWidth_, meshHeight_);
    }
}

bool Mapper::mapBackwardGlobal(SourceCoord& coord) const
{
    const FrameGeometry& p = backwardSource_;
    const FrameGeometry& img = backwardTarget_;
    const double x = coord.x, y = coord.y;
    double X, Y, Z, W = 1.0;

    auto anglesInside = [&p](double lon, double lat) {
        return lon >= p.validExtent[0] && lon < p.validExtent[1] && lat >= p.validExtent[2] &&
               lat <= p.validExtent[3];
    };

    switch (p.kind) {
    case ProjectionKind::Rectilinear:
    case ProjectionKind::RectilinearKeystone: {
        double px = x - p.centreX, py = y - p.centreY;
        applyForwardLens(p, px, py);
        const double u = (2.0 * (px + p.centreX) / p.width - 1.0) / p.paramC;
        const double v = (2.0 * (py + p.centreY) / p.height - 1.0) / p.paramD;
        const Vec4 r = transform(p.matrix, Vec4(u, v, 1.0, 1.0));
        X = r.x;
        Y = r.y;
        Z = r.z;
        break;
    }
    case ProjectionKind::Cylindrical:
    case ProjectionKind::Spherical: {
        const double lon = p.halfRadPerPixelX + p.panMin + x * p.radPerPixelX;
        const double lat = p.kind == ProjectionKind::Cylindrical
                               ? std::atan((y - p.tanOffset) / p.pixelsPerRadian)
                               : p.halfRadPerPixelY + p.tiltMin + y * p.radPerPixelY;
        if (!anglesInside(lon, lat)) {
            markUnmapped(coord);
            return false;
        }
        const double cl = std::cos(lat);
        X = std::sin(lon) * cl;
        Y = std::sin(lat);
        Z = std::cos(lon) * cl;
        if (p.kind == ProjectionKind::Spherical && !p.isIdentity) {
            const Vec4 r = transform(p.matrix, Vec4(X, Y, Z, 1.0));
            X = r.x;
            Y = r.y;
            Z = r.z;
        }
        break;
    }
    case ProjectionKind::LittlePlanet: {
        const double s = 1.0 / std::max(p.width, p.height);
        const double e = (y - p.centreY) * s, f = (x - p.centreX) * s;
        const double g = std::sqrt(e * e + f * f);
        const double k = 0.004 * p.paramC + 0.02;
        const double theta = 2.0 * std::atan2(g, 2.0 * k);
        const double beta = p.offsetB;
        const double gm = std::max(g, 1e-7);
        const double st = std::sin(theta), ct = std::cos(theta), sb = std::sin(beta), cb = std::cos(beta);
        const double lat = std::asin(e * st * cb / gm - ct * sb);
        const double a = cb * gm * ct + e * sb * st;
        const double lam = std::atan2(f * st, std::fabs(a) >= 1e-7 ? a : 1e-7);
        double lon = lam + p.offsetA + pi;
        if (lon > pi) lon -= twoPi;
        const double cl = std::cos(lat);
        X = std::sin(lon) * cl;
        Y = std::sin(lat);
        Z = std::cos(lon) * cl;
        break;
    }
    case ProjectionKind::Planar2D: {
        const Vec4 r = transform(p.matrix, Vec4(x - p.centreX, y - p.centreY, 0.0, 1.0));
        X = r.x + p.centreX;
        Y = r.y + p.centreY;
        Z = 0.0;
        break;
    }
    default:
        X = x;
        Y = y;
        Z = coord.z;
        break;
    }

    switch (img.kind) {
    case ProjectionKind::Rectilinear:
    case ProjectionKind::RectilinearKeystone:
        rectilinearImageFromRay(img, X, Y, Z, W, coord);
        return coord.z >= 0.0;
    case ProjectionKind::Cylindrical:
    case ProjectionKind::Spherical:
        return angularImageFromRay(X, Y, Z, W, std::cos(img.roll), std::sin(img.roll), coord);
    case ProjectionKind::Planar2D: {
        const Vec4 r = transform(img.matrix, Vec4(X - img.centreX, Y - img.centreY, Z, W));
        coord.z = std::sqrt(r.x * r.x + r.y * r.y) / img.halfDiagonal;
        coord.x = r.x + img.centreX;
        coord.y = r.y + img.centreY;
        break;
    }
    default:
        coord.x = X;
        coord.y = Y;
        coord.z = Z;
        break;
    }
    if (!finite3(coord.x, coord.y, coord.z)) {
        markUnmapped(coord);
        return false;
    }
    return true;
}

void Mapper::mapRowBackwardGlobal(SourceCoord* coords, int x0, int x1, int step, int row) const
{
    if (x1 <= x0) return;
    if (step < 1) step = 1;
    if (step > 1)
        for (int x = x0; x < x1; ++x) markUnmapped(coords[x - x0]);
    if (backwardTarget_.kind == ProjectionKind::Rectilinear) {
        switch (backwardSource_.kind) {
        case ProjectionKind::Spherical:
            // The fast path leaves out the canvas matrix; a rotated canvas takes the general path.
            if (backwardSource_.isIdentity) {
                mapRowFromSpherical(coords, x0, x1, step, row);
                return;
            }
            break;
        case ProjectionKind::Cylindrical:
            mapRowFromCylindrical(coords, x0, x1, step, row);
            return;
        case ProjectionKind::Rectilinear:
            mapRowFromRectilinear(coords, x0, x1, step, row);
            return;
        default:
            break;
        }
    }
    if ((backwardTarget_.kind == ProjectionKind::Spherical || backwardTarget_.kind == ProjectionKind::Cylindrical) &&
        (backwardSource_.kind == ProjectionKind::Spherical || backwardSource_.kind == ProjectionKind::Cylindrical)) {
        mapRowToAngularImage(coords, x0, x1, step, row);
        return;
    }
    for (int x = x0; x < x1; x += step) {
        SourceCoord& c = coords[x - x0];
        c = SourceCoord{static_cast<double>(x), static_cast<double>(row), 0.0};
        mapBackwardGlobal(c);
    }
}

// The image side of a cylindrical or spherical image for a canvas ray, with the roll's cosine and
// sine given (a row computes them once). Shared by mapBackward and the row path, so that they
// agree bit for bit.
bool Mapper::angularImageFromRay(double X, double Y, double Z, double W, double cr, double sr,
                                 SourceCoord& coord) const
{
    const Vec4 r = transform(backwardTarget_.matrix, Vec4(X, Y, Z, W));
    double lon, lat;
    vectorToAngles(r.x, r.y, r.z, lon, lat);
    return angularImageFromAngles(lon, lat, cr, sr, coord);
}

bool Mapper::angularImageFromAngles(double lon, double lat, double cr, double sr, SourceCoord& coord) const
{
    const FrameGeometry& img = backwardTarget_;
    if (wrapFlag && lon > pi) lon -= twoPi;
    const double u = (lon - img.offsetA) / img.radPerPixelX;
    const double v = img.kind == ProjectionKind::Cylindrical ? std::tan(lat) * img.focal + img.tanOffset
                                                             : (lat + img.offsetB) / img.radPerPixelX;
    double ox = cr * u + sr * v, oy = cr * v - sr * u;
    if (img.distortion) {
        Vec4 q(ox, oy, 0.0, 0.0);
        img.distortion->applyToPoint(q, std::sqrt(ox * ox + oy * oy), img);
        if (!(q.z >= 0.0)) {
            markUnmapped(coord);
            return false;
        }
        ox = q.x;
        oy = q.y;
    }
    coord.x = ox + img.centreX;
    coord.y = oy + img.centreY;
    coord.z = 0.0;
    if (!finite3(coord.x, coord.y, coord.z)) {
        markUnmapped(coord);
        return false;
    }
    return true;
}

namespace {

// Sine and cosine of a canvas row's longitudes, kept per thread: the tiles of one image repeat
// the same columns row after row. Keyed by the values the longitudes derive from, so a changed
// frame never reads an old table.
struct LongitudeTable
{
    double base = 0, perPixel = 0, lonMin = 0, lonMax = 0;
    int x0 = 0, x1 = 0, step = 0;
    bool valid = false;
    std::vector<double> sinLon, cosLon;
    std::vector<unsigned char> inside;
};

const LongitudeTable& longitudeTable(const FrameGeometry& p, int x0, int x1, int step)
{
    thread_local LongitudeTable t;
    const double base = p.halfRadPerPixelX + p.panMin;
    if (t.valid && t.base == base && t.perPixel == p.radPerPixelX && t.lonMin == p.validExtent[0] &&
        t.lonMax == p.validExtent[1] && t.x0 == x0 && t.x1 == x1 && t.step == step)
        return t;
    t.valid = false;
    const std::size_t n = std::size_t(x1 - x0);
    t.sinLon.resize(n);
    t.cosLon.resize(n);
    t.inside.resize(n);
    for (int x = x0; x < x1; x += step) {
        const std::size_t i = std::size_t(x - x0);
        // The same expression as mapBackward's, so the same longitude.
        const double lon = p.halfRadPerPixelX + p.panMin + x * p.radPerPixelX;
        t.inside[i] = lon >= p.validExtent[0] && lon < p.validExtent[1];
        t.sinLon[i] = std::sin(lon);
        t.cosLon[i] = std::cos(lon);
    }
    t.base = base;
    t.perPixel = p.radPerPixelX;
    t.lonMin = p.validExtent[0];
    t.lonMax = p.validExtent[1];
    t.x0 = x0;
    t.x1 = x1;
    t.step = step;
    t.valid = true;
    return t;
}

// Calls f(coord, sin lon, cos lon) for the row's columns inside the canvas's longitudes and marks
// the others unmapped.
template <class F>
void forTableColumns(const LongitudeTable& t, SourceCoord* coords, int x0, int x1, int step, F&& f)
{
    for (int x = x0; x < x1; x += step) {
        const std::size_t i = std::size_t(x - x0);
        if (t.inside[i])
            f(coords[i], t.sinLon[i], t.cosLon[i]);
        else
            markUnmapped(coords[i]);
    }
}

} // namespace

// A cylindrical or spherical canvas over a cylindrical or spherical image: the row's latitude
// terms once, the columns' longitude terms from the table; the rest per pixel as mapBackward does.
void Mapper::mapRowToAngularImage(SourceCoord* coords, int x0, int x1, int step, int row) const
{
    const FrameGeometry& p = backwardSource_;
    const FrameGeometry& img = backwardTarget_;
    const double y = row;
    const double lat = p.kind == ProjectionKind::Cylindrical ? std::atan((y - p.tanOffset) / p.pixelsPerRadian)
                                                             : p.halfRadPerPixelY + p.tiltMin + y * p.radPerPixelY;
    if (!(lat >= p.validExtent[2] && lat <= p.validExtent[3])) {
        for (int x = x0; x < x1; x += step) markUnmapped(coords[x - x0]);
        return;
    }
    const double cl = std::cos(lat), sinLat = std::sin(lat);
    const double cr = std::cos(img.roll), sr = std::sin(img.roll);
    const bool rotated = p.kind == ProjectionKind::Spherical && !p.isIdentity;
    // The image rays of four columns are turned into angles at a time (the same bits as one by
    // one); the rest of each column as mapBackward does it.
    double rx[4], ry[4], rz[4], lons[4], lats[4];
    SourceCoord* pending[4];
    int n = 0;
    auto finish = [&] {
        if (n == 4) {
            vectorsToAngles(rx, ry, rz, lons, lats);
        } else {
            for (int k = 0; k < n; ++k) vectorToAngles(rx[k], ry[k], rz[k], lons[k], lats[k]);
        }
        for (int k = 0; k < n; ++k) angularImageFromAngles(lons[k], lats[k], cr, sr, *pending[k]);
        n = 0;
    };
    forTableColumns(longitudeTable(p, x0, x1, step), coords, x0, x1, step,
                    [&](SourceCoord& c, double sinLon, double cosLon) {
                        double X = sinLon * cl, Y = sinLat, Z = cosLon * cl;
                        if (rotated) {
                            const Vec4 r = transform(p.matrix, Vec4(X, Y, Z, 1.0));
                            X = r.x;
                            Y = r.y;
                            Z = r.z;
                        }
                        const Vec4 r = transform(img.matrix, Vec4(X, Y, Z, 1.0));
                        rx[n] = r.x;
                        ry[n] = r.y;
                        rz[n] = r.z;
                        pending[n] = &c;
                        if (++n == 4) finish();
                    });
    finish();
}

void Mapper::mapRowFromAngles(SourceCoord* coords, int x0, int x1, int step, double lat) const
{
    const FrameGeometry& p = backwardSource_;
    const FrameGeometry& img = backwardTarget_;
    const double sinLat = std::sin(lat), cosLat = std::cos(lat);
    forTableColumns(longitudeTable(p, x0, x1, step), coords, x0, x1, step,
                    [&](SourceCoord& c, double sinLon, double cosLon) {
                        rectilinearImageFromRay(img, sinLon * cosLat, sinLat, cosLon * cosLat, 1.0, c);
                    });
}

void Mapper::mapRowFromSpherical(SourceCoord* coords, int x0, int x1, int step, int row) const
{
    const FrameGeometry& p = backwardSource_;
    const double lat = p.halfRadPerPixelY + p.tiltMin + row * p.radPerPixelY;
    if (!(lat >= p.validExtent[2] && lat <= p.validExtent[3])) {
        for (int x = x0; x < x1; ++x) markUnmapped(coords[x - x0]);
        return;
    }
    mapRowFromAngles(coords, x0, x1, step, lat);
}

void Mapper::mapRowFromCylindrical(SourceCoord* coords, int x0, int x1, int step, int row) const
{
    const FrameGeometry& p = backwardSource_;
    const double lat = std::atan((row - p.tanOffset) / p.pixelsPerRadian);
    if (!(lat >= p.validExtent[2] && lat <= p.validExtent[3])) {
        for (int x = x0; x < x1; ++x) markUnmapped(coords[x - x0]);
        return;
    }
    mapRowFromAngles(coords, x0, x1, step, lat);
}

void Mapper::mapRowFromRectilinear(SourceCoord* coords, int x0, int x1, int step, int row) const
{
    const FrameGeometry& p = backwardSource_;
    const FrameGeometry& img = backwardTarget_;
    const Matrix4 n = img.matrix * p.matrix;
    for (int x = x0; x < x1; x += step) {
        double px = x - p.centreX, py = row - p.centreY;
        applyForwardLens(p, px, py);
        const double u = (2.0 * (px + p.centreX) / p.width - 1.0) / p.paramC;
        const double v = (2.0 * (py + p.centreY) / p.height - 1.0) / p.paramD;
        projectToRectilinearImage(img, n[0] * u + n[1] * v + n[2] + n[3], n[4] * u + n[5] * v + n[6] + n[7],
                                  n[8] * u + n[9] * v + n[10] + n[11], coords[x - x0]);
    }
}

} // namespace norv::QMRenderer
