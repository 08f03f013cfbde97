#include "engine/geometry/Mapper.h"

#include "engine/geometry/ImageDistortion.h"

#include <algorithm>
#include <cmath>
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

void vectorToAngles(double x, double y, double z, double& longitude, double& latitude)
{
    double a;
    if (x == 0.0 && z == 0.0) {
        longitude = halfPi;
        latitude = y <= 0.0 ? -halfPi : halfPi;
        return;
    }
    if (x == 0.0)
        a = z > 0.0 ? halfPi : 3.0 * halfPi;
    else {
        a = std::atan2(z, x);
        if (a < 0.0) a += twoPi;
    }
    latitude = std::atan2(y, std::sqrt(z * z + x * x));
    longitude = halfPi - a;
    if (longitude < 0.0) longitude += twoPi;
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

bool Mapper::mapBackward(SourceCoord& coord) const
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

void Mapper::mapRowBackward(SourceCoord* coords, int x0, int x1, int step, int row) const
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
        mapBackward(c);
    }
}

// The image side of a cylindrical or spherical image for a canvas ray, with the roll's cosine and
// sine given (a row computes them once). Shared by mapBackward and the row path, so that they
// agree bit for bit.
bool Mapper::angularImageFromRay(double X, double Y, double Z, double W, double cr, double sr,
                                 SourceCoord& coord) const
{
    const FrameGeometry& img = backwardTarget_;
    const Vec4 r = transform(img.matrix, Vec4(X, Y, Z, W));
    double lon, lat;
    vectorToAngles(r.x, r.y, r.z, lon, lat);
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
    forTableColumns(longitudeTable(p, x0, x1, step), coords, x0, x1, step,
                    [&](SourceCoord& c, double sinLon, double cosLon) {
                        double X = sinLon * cl, Y = sinLat, Z = cosLon * cl;
                        if (rotated) {
                            const Vec4 r = transform(p.matrix, Vec4(X, Y, Z, 1.0));
                            X = r.x;
                            Y = r.y;
                            Z = r.z;
                        }
                        angularImageFromRay(X, Y, Z, 1.0, cr, sr, c);
                    });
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
