#pragma once

// Synthetic panoramas with known orientations, focal length and lens distortion: control points
// are world directions seen by two views, projected through the known camera and lens, with
// Gaussian noise. Shared by the registration tests and benchmarks.

#include "engine/geometry/ImageDistortion.h"
#include "engine/geometry/ImageParams.h"
#include "engine/matching/MatchGraph.h"
#include "engine/registration/MinimizePanoFeaturesTask.h"
#include "engine/registration/RegistrationInputs.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <random>
#include <vector>

namespace norv::QMRegistration::synthetic {

struct Rotation3
{
    double m[9];
    // Ry(yaw) Rx(pitch) Rz(roll), degrees: the registration's convention.
    static Rotation3 fromDegrees(double yaw, double pitch, double roll)
    {
        const double k = 0.017453292519943295;
        const double cy = std::cos(yaw * k), sy = std::sin(yaw * k), cp = std::cos(pitch * k),
                     sp = std::sin(pitch * k), cr = std::cos(roll * k), sr = std::sin(roll * k);
        const double a[9] = {cy, sy * sp, sy * cp, 0.0, cp, -sp, -sy, cy * sp, cy * cp};
        Rotation3 r;
        for (int i = 0; i < 3; ++i) {
            r.m[3 * i + 0] = a[3 * i + 0] * cr + a[3 * i + 1] * sr;
            r.m[3 * i + 1] = -a[3 * i + 0] * sr + a[3 * i + 1] * cr;
            r.m[3 * i + 2] = a[3 * i + 2];
        }
        return r;
    }
    void apply(const double v[3], double out[3]) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    }
    void applyTransposed(const double v[3], double out[3]) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2];
    }
    // Angle in degrees of the rotation taking this one's relative pose to other's.
    static double relativeAngleDegrees(const Rotation3& a1, const Rotation3& b1, const Rotation3& a2,
                                       const Rotation3& b2)
    {
        // trace of (A1^T B1)(A2^T B2)^T = trace(A1^T B1 B2^T A2)
        double r1[9], r2[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                r1[3 * i + j] = r2[3 * i + j] = 0.0;
                for (int k = 0; k < 3; ++k) {
                    r1[3 * i + j] += a1.m[3 * k + i] * b1.m[3 * k + j];
                    r2[3 * i + j] += a2.m[3 * k + i] * b2.m[3 * k + j];
                }
            }
        double trace = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                trace += r1[3 * i + k] * r2[3 * i + k];
        return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    }
};

struct Lens
{
    int mode = 1;
    double k[4] = {0, 0, 0, 0}; // a, b, c, d
};

struct Panorama
{
    int width = 1200;
    int height = 800;
    double hfov = 50.0;
    Lens lens;
    std::vector<Rotation3> truth;
    std::vector<double> yaw, pitch, roll;
    std::vector<std::unique_ptr<ImageParams>> params;
    std::vector<RegistrationImage> images;
    MatchGraph graph;
    ControlPointSet set;

    double focal() const { return focalFromFieldOfView(width, hfov, lens.mode); }

    // Image -> ideal of the known lens for a centre-relative point.
    void undistort(double& x, double& y) const
    {
        const double shifts[4] = {0, 0, 0, 0};
        ImageDistortion::undistortRadial(x, y, lens.k, shifts, width * 0.5, height * 0.5, 1.0, focal(), lens.mode,
                                         false);
    }

    // Pixel of view v that sees world direction d, or false when it is outside the image.
    bool project(int v, const double d[3], double& px, double& py) const
    {
        double local[3];
        truth[std::size_t(v)].applyTransposed(d, local);
        if (local[2] <= 1e-6)
            return false;
        const double f = focal();
        double ix, iy;
        if (lens.mode == 3 || lens.mode == 4) {
            const double theta = std::atan2(std::hypot(local[0], local[1]), local[2]);
            if (theta > 1.5)
                return false;
            const double s = std::tan(theta) * f / std::max(std::hypot(local[0], local[1]), 1e-300);
            ix = local[0] * s;
            iy = local[1] * s;
        } else {
            ix = f * local[0] / local[2];
            iy = f * local[1] / local[2];
        }
        // Invert the closed-form lens by fixed-point steps (it is close to the identity).
        double x = ix, y = iy;
        for (int it = 0; it < 60; ++it) {
            double ux = x, uy = y;
            undistort(ux, uy);
            x += ix - ux;
            y += iy - uy;
        }
        px = x + (width - 1) * 0.5;
        py = y + (height - 1) * 0.5;
        return px >= 0 && py >= 0 && px <= width - 1 && py <= height - 1;
    }
};

// rows x columns views around the horizon, columns spread over yawSpan degrees, random rolls of
// up to 3 degrees; pairs between views whose axes lie within 0.8 hfov, up to pointsPerPair
// points each with Gaussian noise of noise pixels.
inline std::unique_ptr<Panorama> makePanorama(int views, double hfov, Lens lens, double noise, int pointsPerPair,
                                              unsigned seed, int rows = 0, double yawSpan = 0.0)
{
    auto p = std::make_unique<Panorama>();
    p->hfov = hfov;
    p->lens = lens;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::normal_distribution<double> gauss(0.0, noise);
    if (rows <= 0)
        rows = views <= 8 ? 1 : views <= 24 ? 2 : 3;
    const int columns = (views + rows - 1) / rows;
    const double yawStep = yawSpan > 0.0 ? yawSpan / columns : 0.6 * hfov;
    const double vfov = 2.0 * std::atan(std::tan(hfov * 0.008726646259971648) * p->height / p->width) * 57.29577951308232;
    const double pitchStep = 0.6 * vfov;
    for (int v = 0; v < views; ++v) {
        const int row = v / columns, column = v % columns;
        const double yaw = column * yawStep + (row % 2) * 0.5 * yawStep;
        const double pitch = (row - (rows - 1) * 0.5) * pitchStep;
        const double roll = 3.0 * uni(rng);
        p->yaw.push_back(yaw);
        p->pitch.push_back(pitch);
        p->roll.push_back(roll);
        p->truth.push_back(Rotation3::fromDegrees(yaw, pitch, roll));
        p->params.push_back(std::make_unique<ImageParams>());
        RegistrationImage image;
        image.width = p->width;
        image.height = p->height;
        image.params = p->params.back().get();
        p->images.push_back(image);
    }
    for (int i = 0; i < views; ++i)
        for (int j = i + 1; j < views; ++j) {
            double ai[3], aj[3];
            const double z[3] = {0, 0, 1};
            p->truth[std::size_t(i)].apply(z, ai);
            p->truth[std::size_t(j)].apply(z, aj);
            const double angle =
                std::acos(std::clamp(ai[0] * aj[0] + ai[1] * aj[1] + ai[2] * aj[2], -1.0, 1.0)) * 57.29577951308232;
            if (angle > 0.8 * hfov)
                continue;
            auto pair = std::make_unique<ImagePair>();
            pair->imageA = i;
            pair->imageB = j;
            pair->sizeA[0] = pair->sizeB[0] = p->width;
            pair->sizeA[1] = pair->sizeB[1] = p->height;
            double mid[3] = {ai[0] + aj[0], ai[1] + aj[1], ai[2] + aj[2]};
            for (int attempt = 0; attempt < pointsPerPair * 40 && pair->pointCount() < pointsPerPair; ++attempt) {
                double d[3] = {mid[0] + 0.6 * uni(rng), mid[1] + 0.6 * uni(rng), mid[2] + 0.6 * uni(rng)};
                double xa, ya, xb, yb;
                if (!p->project(i, d, xa, ya) || !p->project(j, d, xb, yb))
                    continue;
                ControlPoint c;
                c.xA = xa + gauss(rng);
                c.yA = ya + gauss(rng);
                c.xB = xb + gauss(rng);
                c.yB = yb + gauss(rng);
                pair->points.push_back(c);
            }
            if (pair->pointCount() < 8)
                continue;
            pair->matchedPointCount = pair->pointCount();
            p->set.pairs.push_back(pair.get());
            p->graph.pairs.push_back(std::move(pair));
        }
    return p;
}

struct Orientation
{
    double yaw = 0, pitch = 0, roll = 0, hfov = 0;
};

// RMS control-point error in pixels (the registration's own error) of the given orientations,
// with the true lens.
inline double rmsPixelsAt(Panorama& p, const std::vector<Orientation>& at)
{
    std::vector<std::unique_ptr<ImageParams>> own(p.images.size());
    std::vector<RegistrationImage> images = p.images;
    for (std::size_t i = 0; i < images.size(); ++i) {
        own[i] = std::make_unique<ImageParams>();
        own[i]->yaw = at[i].yaw;
        own[i]->pitch = at[i].pitch;
        own[i]->roll = at[i].roll;
        own[i]->hfov = at[i].hfov;
        images[i].params = own[i].get();
    }
    std::vector<LensGroup> lenses(1);
    lenses[0].lensMode = p.lens.mode;
    std::vector<int> list(images.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i] = int(i);
    MinimizePanoFeaturesTask task(images, p.set.pairs, int(list.size()), list.data(), true, lenses, nullptr,
                                  AlignmentPresets{});
    const auto& g = task.groupStates()[0];
    if (g.coefficientIndex >= 0)
        for (int j = 0; j < 4; ++j) {
            task.parameters[std::size_t(g.coefficientIndex + j)] = 1000.0 * p.lens.k[j];
            task.parameters[std::size_t(g.shiftIndex + j)] = 0.0;
        }
    task.computePointErrors();
    double sum = 0.0;
    for (double e : task.errors)
        sum += e * e;
    return task.errors.empty() ? 0.0 : std::sqrt(sum / double(task.errors.size()));
}

// The floor the noise sets: the RMS of the true cameras and lens.
inline double truthRmsPixels(Panorama& p)
{
    std::vector<Orientation> at;
    for (std::size_t i = 0; i < p.images.size(); ++i)
        at.push_back({p.yaw[i], p.pitch[i], p.roll[i], p.hfov});
    return rmsPixelsAt(p, at);
}

// Largest relative-rotation error of the given orientations over the pairs of the set, degrees.
inline double worstRelativeRotationError(const Panorama& p, const std::vector<Orientation>& at)
{
    double worst = 0.0;
    for (const ImagePair* pair : p.set.pairs) {
        const Orientation& a = at[std::size_t(pair->imageA)];
        const Orientation& b = at[std::size_t(pair->imageB)];
        worst = std::max(worst, Rotation3::relativeAngleDegrees(
                                    Rotation3::fromDegrees(a.yaw, a.pitch, a.roll),
                                    Rotation3::fromDegrees(b.yaw, b.pitch, b.roll), p.truth[std::size_t(pair->imageA)],
                                    p.truth[std::size_t(pair->imageB)]));
    }
    return worst;
}

inline std::vector<Orientation> orientationsOf(const Panorama& p)
{
    std::vector<Orientation> out;
    for (const auto& params : p.params)
        out.push_back({params->yaw, params->pitch, params->roll, params->hfov});
    return out;
}

// The same for the panorama's own current orientations.
inline double worstRelativeRotationError(const Panorama& p)
{
    return worstRelativeRotationError(p, orientationsOf(p));
}

// The panorama's control points as a project of the peer optimiser (test and benchmark only):
// every image with the start field of view, the field of view shared and free, yaw, pitch and
// roll free except for image 0's.
inline void writePeerProject(const Panorama& p, double startHfov, const std::string& path)
{
    std::ofstream out(path);
    out << "p f2 w3600 h1800 v360 n\"TIFF_m\"\nm i0\n";
    for (std::size_t i = 0; i < p.images.size(); ++i) {
        out << "i w" << p.width << " h" << p.height << " f0 ";
        if (i == 0)
            out << "v" << startHfov;
        else
            out << "v=0";
        out << " Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r0 p0 y0 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 a0 b0 c0 d0 e0 g0 t0 "
               "Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"view"
            << i << ".tif\"\n";
    }
    out << "v v0\n";
    for (std::size_t i = 1; i < p.images.size(); ++i)
        out << "v y" << i << " p" << i << " r" << i << "\n";
    out << "v\n";
    char line[256];
    for (const ImagePair* pair : p.set.pairs)
        for (const ControlPoint& c : pair->points) {
            std::snprintf(line, sizeof line, "c n%d N%d x%.6f y%.6f X%.6f Y%.6f t0\n", pair->imageA, pair->imageB, c.xA,
                          c.yA, c.xB, c.yB);
            out << line;
        }
}

// The images of a project the peer optimiser wrote (its "i" lines, field of view links resolved).
inline std::vector<Orientation> readPeerProject(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Orientation> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != 'i' || line[1] != ' ')
            continue;
        Orientation image;
        std::istringstream words(line.substr(2));
        std::string w;
        while (words >> w) {
            if (w.size() < 2 || w[1] == '=')
                continue;
            const char key = w[0];
            if (key != 'y' && key != 'p' && key != 'r' && key != 'v')
                continue;
            double value = 0.0;
            try {
                value = std::stod(w.substr(1));
            } catch (...) {
                continue;
            }
            (key == 'y' ? image.yaw : key == 'p' ? image.pitch : key == 'r' ? image.roll : image.hfov) = value;
        }
        if (image.hfov == 0.0 && !out.empty())
            image.hfov = out.front().hfov;
        out.push_back(image);
    }
    return out;
}

} // namespace norv::QMRegistration::synthetic
