#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/ImagePicking.h"
#include "RigFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace norv {
namespace {

using test::Rig;

TEST(ImagePicking, SinCosCandidatesPreferConsistentPairs)
{
    double best = 0.0, second = 0.0;
    angleFromSinCosCandidates(0.6, 0.8, 0.8, 0.6, best, second); // (a, c) and (b, d) exact
    EXPECT_NEAR(best, 0.6435, 1e-4);
    EXPECT_NEAR(second, 0.9273, 1e-4);
    angleFromSinCosCandidates(0.6, 0.8, 0.6, 0.8, best, second); // (a, d) and (b, c) exact
    EXPECT_NEAR(best, 0.6435, 1e-4);
    EXPECT_NEAR(second, 0.9273, 1e-4);
}

// The target direction of an image point once the image is turned to (yaw, pitch), roll kept.
Vec4 turnedPoint(const ImageEntry& e, const Vec4& point, double yawDeg, double pitchDeg)
{
    ImageParams turned(e.params);
    turned.yaw = yawDeg;
    turned.pitch = pitchDeg;
    return transform(turned.rotationMatrix({e.workingImage->width(), e.workingImage->height()}, 0.0, true),
                     Vec4(point.x, point.y, point.z, 0.0));
}

TEST(ImagePicking, DragRotationLandsThePointOnTheTarget)
{
    struct Case
    {
        const char* name;
        double yaw, pitch, roll;
        double targetYaw, targetPitch;
    } cases[] = {
        {"plain", 10, 5, 0, 40, 20},
        {"rolled", 10, 5, 15, 200, -35},
        {"across north", 350, 0, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ImageEntry& e = rig.add(400, 300, c.yaw, c.pitch, c.roll, 50);
        const Vec4 point(60.0, -40.0, 430.0, 1.0);
        const Vec4 target = turnedPoint(e, point, c.targetYaw, c.targetPitch);
        Vec4 moved = point;
        double yaw = 0.0, pitch = 0.0;
        solveDragRotation(e, 1, moved, target, yaw, pitch);
        EXPECT_NEAR(yaw, c.targetYaw, 1e-6);
        EXPECT_NEAR(pitch, c.targetPitch, 1e-6);
        EXPECT_EQ(e.params.yaw, c.yaw);
        EXPECT_EQ(e.params.roll, c.roll);
    }

    // Random round trips: wherever the drag goes, the point lands on the target.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> yawDist(0, 360), pitchDist(-80, 80), rollDist(-30, 30), offset(-150, 150);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        Rig rig;
        ImageEntry& e = rig.add(400, 300, yawDist(random), pitchDist(random), rollDist(random), 50);
        const Vec4 point(offset(random), offset(random), 430.0, 1.0);
        const double targetYaw = yawDist(random), targetPitch = pitchDist(random);
        Vec4 target = turnedPoint(e, point, targetYaw, targetPitch);
        Vec4 moved = point;
        double yaw = 0.0, pitch = 0.0;
        solveDragRotation(e, 1, moved, target, yaw, pitch);
        Vec4 landed = turnedPoint(e, point, yaw, pitch);
        landed.normalize3();
        target.normalize3();
        EXPECT_NEAR(landed.x, target.x, 1e-6);
        EXPECT_NEAR(landed.y, target.y, 1e-6);
        EXPECT_NEAR(landed.z, target.z, 1e-6);
        EXPECT_GE(yaw, 0.0);
        EXPECT_LT(yaw, 360.0);
    }
}

TEST(ImagePicking, PicksTheImageWhoseCentreIsNearest)
{
    Camera3D camera;
    camera.set(0, 0, 0, 90);
    Rig rig;
    rig.add(400, 300, 8, 0, 0, 50);  // centre 8 degrees right of the view axis
    rig.add(400, 300, -3, 0, 0, 50); // 3 degrees left: nearer
    rig.add(400, 300, 150, 0, 0, 50);
    double x, y, ux, uy;
    EXPECT_EQ(pickImage(camera, rig.images, 1, 320, 240, x, y, ux, uy, 640, 480), 1);
    EXPECT_GT(x, 200.0); // the view centre lies right of image 1's centre
    EXPECT_NEAR(x, ux, 1e-9); // no lens distortion
    EXPECT_NEAR(y, uy, 1e-9);

    rig.images[0]->selected = true; // a selected image wins where it is hit
    EXPECT_EQ(pickImage(camera, rig.images, 1, 320, 240, x, y, ux, uy, 640, 480), 0);

    camera.set(270, 0, 0, 90); // looking where no image is
    EXPECT_EQ(pickImage(camera, rig.images, 1, 320, 240, x, y, ux, uy, 640, 480), -1);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);
    EXPECT_EQ(ux, 0.0);
    EXPECT_EQ(uy, 0.0);
}

} // namespace
} // namespace norv
