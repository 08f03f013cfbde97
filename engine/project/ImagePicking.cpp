#include "engine/project/ImagePicking.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

ImageSize chosenSize(const ImageEntry& entry, int imageChoice)
{
    const PanoImage* image = entry.image(imageChoice == 2 || imageChoice == 1 ? imageChoice : 0);
    return image ? ImageSize{image->width(), image->height()} : ImageSize{};
}

// The two roots of v t^2 + b t + c = 0, each clamped to -1..1. Without two real roots the first
// is the vertex and the second `fallback` (clamped); a vanishing v gives (1, 1).
void clampedRoots(double v, double b, double c, double fallback, double& first, double& second)
{
    if (std::abs(v) < 1e-5) {
        first = second = 1.0;
        return;
    }
    const double d = b * b - 4.0 * v * c;
    if (d > 0.0) {
        const double root = std::sqrt(d);
        first = (-b + root) / (2.0 * v);
        second = (-b - root) / (2.0 * v);
    } else {
        first = -b / (2.0 * v);
        second = fallback;
    }
    first = std::clamp(first, -1.0, 1.0);
    second = std::clamp(second, -1.0, 1.0);
}

// Angle candidates of s x + c y = target over a unit (x, y) solution: x sin + y cos form as the
// pitch and yaw stages write them, solved for sine and cosine separately.
void sinCosAngles(double sineB, double sineC, double cosB, double cosC, double v, double& best, double& second)
{
    double s1, s2, c1, c2;
    if (std::abs(v) < 1e-5) {
        s1 = s2 = c1 = c2 = 1.0;
    } else {
        clampedRoots(v, sineB, sineC, -10.0, s1, s2);
        clampedRoots(v, cosB, cosC, s2, c1, c2);
    }
    angleFromSinCosCandidates(s1, s2, c1, c2, best, second);
}

// Where Ry(theta) Rx(phi) carries the unit point, and its distance from the unit target.
double landingDistance(double theta, double phi, const Vec4& p, const Vec4& t)
{
    const Vec4 q = transform(rotationMatrixYawPitchRoll(Vec4(), theta, phi, 0.0), Vec4(p.x, p.y, p.z, 0.0));
    return std::sqrt((q.x - t.x) * (q.x - t.x) + (q.y - t.y) * (q.y - t.y) + (q.z - t.z) * (q.z - t.z));
}

} // namespace

void angleFromSinCosCandidates(double a, double b, double c, double d, double& best, double& second)
{
    const double pairs[4][2] = {{a, d}, {b, c}, {a, c}, {b, d}};
    int order[4] = {0, 1, 2, 3};
    auto residual = [&](int i) { return std::abs(pairs[i][0] * pairs[i][0] + pairs[i][1] * pairs[i][1] - 1.0); };
    std::stable_sort(order, order + 4, [&](int i, int j) { return residual(i) < residual(j); });
    best = std::atan2(pairs[order[0]][0], pairs[order[0]][1]);
    second = std::atan2(pairs[order[1]][0], pairs[order[1]][1]);
}

int pickImage(const Camera3D& camera, const std::vector<ImageEntry*>& images, int imageChoice, int screenX,
              int screenY, double& x, double& y, double& undistortedX, double& undistortedY, int viewWidth,
              int viewHeight)
{
    FrameGeometry rays;
    camera.makeRayFrame(rays, viewWidth, viewHeight);
    int candidate = -1;
    double bestZ = 1000.0;
    double found[4] = {-1.0, -1.0, 0.0, 0.0};
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ImageEntry& entry = *images[i];
        const ImageSize size = chosenSize(entry, imageChoice);
        QMRenderer::Mapper mapper;
        mapper.setBackwardFrames(rays, entry.params.targetFrame(size, true));
        Vec4 p(screenX, screenY, 0.0, 0.0);
        if (!mapper.mapBackward(p) || p.x < 0.0 || p.x >= size.width || p.y < 0.0 || p.y >= size.height || p.z < 0.0)
            continue;
        mapper.setBackwardFrames(rays, entry.params.targetFrame(size, false));
        Vec4 u(screenX, screenY, 0.0, 0.0);
        mapper.mapBackward(u);
        if (entry.selected) {
            x = p.x;
            y = p.y;
            undistortedX = u.x;
            undistortedY = u.y;
            return static_cast<int>(i);
        }
        if (p.z < bestZ) {
            bestZ = p.z;
            candidate = static_cast<int>(i);
            found[0] = p.x;
            found[1] = p.y;
            found[2] = u.x;
            found[3] = u.y;
        }
    }
    x = found[0];
    y = found[1];
    undistortedX = found[2];
    undistortedY = found[3];
    return candidate;
}

void solveDragRotation(const ImageEntry& entry, int imageChoice, Vec4& imagePoint, const Vec4& target,
                       double& yawDeg, double& pitchDeg)
{
    {
        ImageParams level(entry.params);
        level.yaw = 0.0;
        level.pitch = 0.0;
        const Matrix4 m = level.rotationMatrix(chosenSize(entry, imageChoice), 0.0, true);
        const double w = imagePoint.w;
        imagePoint = transform(m, Vec4(imagePoint.x, imagePoint.y, imagePoint.z, 0.0));
        imagePoint.w = w;
    }
    Vec4 p(imagePoint.x, imagePoint.y, imagePoint.z, 0.0);
    p.normalize3();
    Vec4 t(target.x, target.y, target.z, 0.0);
    t.normalize3();
    const double P = p.x, Q = p.y, R = p.z, S = t.x, U = t.y;

    // Pitch: the turned point's height must be the target's, Q cos phi - R sin phi = U.
    const double v = Q * Q + R * R;
    double phi[2];
    sinCosAngles(2.0 * U * R, U * U - Q * Q, -2.0 * U * Q, U * U - R * R, v, phi[0], phi[1]);
    for (double& a : phi)
        a = std::clamp(a, -halfPi, halfPi);

    // Yaw for each pitch: P cos theta + h sin theta = S with h the turned point's depth.
    double theta[2][2];
    for (int i = 0; i < 2; ++i) {
        const double h = Q * std::sin(phi[i]) + R * std::cos(phi[i]);
        const double g = h * h + P * P;
        sinCosAngles(-2.0 * S * h, S * S - P * P, -2.0 * S * P, S * S - h * h, g, theta[i][0], theta[i][1]);
    }
    const double e11 = landingDistance(theta[0][0], phi[0], p, t);
    const double e12 = landingDistance(theta[0][1], phi[0], p, t);
    const double e21 = landingDistance(theta[1][0], phi[1], p, t);
    const double e22 = landingDistance(theta[1][1], phi[1], p, t);

    const double yaw0 = entry.params.yaw * degToRad;
    const double pitch0 = entry.params.pitch * degToRad;
    double chosenTheta, chosenPhi, chosenDistance;
    const double d1 = e11 * e11 >= 1.0 ? 1.0 : e11;
    if (e21 >= std::min(e12, d1)) {
        if (e12 < d1) {
            chosenTheta = theta[0][1];
            chosenPhi = phi[0];
        } else if (e11 * e11 >= 1.0) {
            chosenTheta = yaw0;
            chosenPhi = pitch0;
        } else {
            chosenTheta = theta[0][0];
            chosenPhi = phi[0];
        }
        chosenDistance = std::min(e12, d1);
    } else {
        chosenTheta = theta[1][0];
        chosenPhi = phi[1];
        chosenDistance = e21;
    }
    if (e22 < chosenDistance) {
        chosenTheta = theta[1][1];
        chosenPhi = phi[1];
    }

    // Among exact solutions, the one nearest the current orientation.
    const struct
    {
        double theta, phi, distance;
    } exact[4] = {{theta[0][0], phi[0], e11}, {theta[0][1], phi[0], e12}, {theta[1][0], phi[1], e21},
                  {theta[1][1], phi[1], e22}};
    double cost = 360.0;
    for (const auto& c : exact) {
        const double change = std::abs(c.theta * radToDeg - entry.params.yaw) + std::abs(c.phi * radToDeg - entry.params.pitch);
        if (c.distance < 1e-4 && change < cost) {
            chosenTheta = c.theta;
            chosenPhi = c.phi;
            cost = change;
        }
    }

    if (chosenTheta < 0.0)
        chosenTheta += twoPi;
    else if (chosenTheta >= twoPi)
        chosenTheta -= twoPi;
    yawDeg = chosenTheta * radToDeg;
    pitchDeg = std::clamp(chosenPhi, -halfPi, halfPi) * radToDeg;
}

} // namespace norv
