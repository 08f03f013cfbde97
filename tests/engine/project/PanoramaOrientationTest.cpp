/*
 * Checks how a whole set of images is turned: aligned to its first image, centred in yaw, rolled,
 * levelled, and finally oriented in one go. Apart from the empty-extent check, a test fills a Rig
 * with sizes and angles in degrees and passes its image list to the code, which changes the
 * orientations in place. The early tests pin single steps to known figures. The last one tilts
 * complete rigs and expects orientPanorama to undo the tilt, leaving just the overall heading
 * open.
 */
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/PanoramaOrientation.h"
#include "RigFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace norv {
namespace {

using test::Rig;

// Difference of two angles in degrees, folded into -180..180.
double angleDiff(double a, double b)
{
    // 350 against 10 gives remainder(340, 360) = -20, so two angles on either side of the 0/360
    // seam count as close.
    return std::remainder(a - b, 360.0);
}

// Yaw and roll are compared on the circle, so 330 and -30 match. Pitch is compared as a plain
// number.
void expectOrientation(const ImageEntry& e, double yaw, double pitch, double roll, double tolerance)
{
    EXPECT_NEAR(angleDiff(e.params.yaw, yaw), 0.0, tolerance);
    EXPECT_NEAR(e.params.pitch, pitch, tolerance);
    EXPECT_NEAR(angleDiff(e.params.roll, roll), 0.0, tolerance);
}

TEST(PanoramaOrientation, RotationsMatchHandComputedAngles)
{
    Rig rig;
    rig.add(400, 300, 30, 10, 5, 50);
    rig.add(400, 300, 70, -20, 3, 50);
    rig.add(400, 300, 150, 40, -8, 50);
    alignToFirstImage(rig.images);
    expectOrientation(*rig.images[0], 0, 0, 0, 1e-9);
    expectOrientation(*rig.images[1], 44.6653, -24.043, 351.7631, 1e-3);
    expectOrientation(*rig.images[2], 113.8789, 48.9984, 342.6815, 1e-3);

    Rig yaws;
    for (double yaw : {30.0, 70.0, 150.0})
        yaws.add(400, 300, yaw, 0, 0, 50);
    // The unit vectors at 30 and 150 add up to one at 90; with the one at 70 the sum points to 80.
    // Moving 80 to 180 adds 100 to each yaw. The plain average, 83.3, would give other results.
    centreYaw(yaws.images, 180.0);
    EXPECT_NEAR(yaws.images[0]->params.yaw, 130.0, 1e-9);
    EXPECT_NEAR(yaws.images[1]->params.yaw, 170.0, 1e-9);
    EXPECT_NEAR(yaws.images[2]->params.yaw, 250.0, 1e-9);

    Rig rolled;
    rolled.add(400, 300, 30, 10, 5, 50);
    // Half a turn about the viewing axis mirrors yaw (30 becomes -30, that is 330), negates pitch
    // and adds 180 to roll.
    rollImages(rolled.images, 180.0);
    expectOrientation(*rolled.images[0], 330, -10, 185, 1e-9);
}

TEST(PanoramaOrientation, SingleImageEndsStraightAhead)
{
    Rig rig;
    rig.add(400, 300, 123, -31, 77, 50);
    int groupState = 0;
    orientPanorama(rig.images, false, OrientationGrid{}, 0, true, groupState, nullptr);
    expectOrientation(*rig.images[0], 180, 0, 0, 1e-9);
}

TEST(PanoramaOrientation, LevellingNegatesAnUpVectorAboveTheHorizon)
{
    Rig rig;
    rig.add(400, 300, 0, 0, 0, 50);
    Vec4 up(0.1, -0.9, 0.2, 0.0);
    // The vector is passed by reference and comes back flipped but not normalised: its length
    // stays about 0.93.
    levelImages(rig.images, up);
    EXPECT_DOUBLE_EQ(up.x, -0.1);
    EXPECT_DOUBLE_EQ(up.y, 0.9);
    EXPECT_DOUBLE_EQ(up.z, -0.2);
}

// A unit up vector whose y rounds to just above 1 once made acos return NaN, and every image
// lost its orientation.
TEST(PanoramaOrientation, LevellingSurvivesAComponentRoundedPastOne)
{
    Rig rig;
    rig.add(400, 300, 20, 10, 5, 50);
    Vec4 up(0.0, std::nextafter(1.0, 2.0), 0.0, 0.0);
    levelImages(rig.images, up);
    expectOrientation(*rig.images[0], 20, 10, 5, 1e-9);
}

TEST(PanoramaOrientation, MeanRollIsCircular)
{
    Rig rig;
    rig.add(400, 300, 0, 0, 350, 50);
    rig.add(400, 300, 0, 0, 20, 50);
    EXPECT_NEAR(meanRoll(rig.images, 0.0), 5.0, 1e-9);
    // The second argument is subtracted from the rolls: 350 and 20 become 340 and 10, whose
    // circular mean is -5. A plain average of 350 and 20 would be 185.
    EXPECT_NEAR(meanRoll(rig.images, 10.0), -5.0, 1e-9);
    EXPECT_EQ(meanRoll({}, 0.0), 0.0);
}

TEST(PanoramaOrientation, EmptyExtentWithoutCrop)
{
    PanoExtent e;
    computePanoramaExtent({}, e, 0, nullptr, false);
    // With no images the minimum stays above the maximum, so an empty extent cannot be mistaken
    // for a real range.
    EXPECT_EQ(e.panMin, 360.0);
    EXPECT_EQ(e.panMax, 0.0);
    EXPECT_EQ(e.tiltMin, 90.0);
    EXPECT_EQ(e.tiltMax, -90.0);
}

struct RigCase
{
    const char* name;
    int width, height;
    double hfov;
    std::vector<double> rowPitches;
    int perRow;
    bool upsideDown;
    double rollNoise; // degrees, per image
};

// A rig shot level, then turned as a whole by a random tilt (and maybe upside down), must come
// out level and upright again: each image's pitch and roll back at the shot's, the yaws spaced as
// shot.
TEST(PanoramaOrientation, TiltedRigsComeOutLevelAndUpright)
{
    const RigCase cases[] = {
        {"one row landscape", 600, 400, 60, {0.0}, 8, false, 0.0},
        {"one row portrait", 400, 600, 45, {0.0}, 10, false, 0.0},
        {"two rows", 600, 400, 100, {-20.0, 25.0}, 4, false, 0.0},
        {"two rows upside down", 600, 400, 100, {-20.0, 25.0}, 4, true, 0.0},
        {"one row with roll noise", 600, 400, 60, {0.0}, 8, false, 2.0},
        {"two rows with roll noise", 600, 400, 100, {-15.0, 20.0}, 4, false, 2.0},
    };
    // The fixed seed repeats the same draws on each run. All cases share the generator, so adding
    // or moving a case changes the tilts of those after it.
    std::mt19937 random(7);
    for (const RigCase& c : cases)
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(std::string(c.name) + " trial " + std::to_string(trial));
            Rig rig;
            std::vector<double> pitch, roll, yaw;
            std::uniform_real_distribution<double> noise(-c.rollNoise, c.rollNoise);
            for (double p : c.rowPitches)
                for (int i = 0; i < c.perRow; ++i) {
                    // Rows are offset in yaw by half their pitch: -10 degrees for the row at -20,
                    // 12.5 for the row at 25. Images of different rows therefore do not sit
                    // exactly above each other.
                    yaw.push_back(i * 360.0 / c.perRow + 10.0 * p / 20.0);
                    pitch.push_back(p);
                    roll.push_back(noise(random));
                    rig.add(c.width, c.height, yaw.back(), pitch.back(), roll.back(), c.hfov);
                }
            std::uniform_real_distribution<double> angle(-25.0, 25.0);
            // The first angle spans +-100 degrees and the other two +-25, with 180 added to the
            // last for upside-down rigs.
            const Matrix4 tilt = rotationMatrixYawPitchRoll(Vec4(), angle(random) * degToRad * 4,
                                                            angle(random) * degToRad,
                                                            (angle(random) + (c.upsideDown ? 180 : 0)) * degToRad);
            rotateImages(rig.images, tilt);

            int groupState = 0;
            orientPanorama(rig.images, false, OrientationGrid{}, 0, true, groupState, nullptr);

            // Rolls scattered by +-n degrees tilt the fitted horizon plane by up to about n.
            const double tolerance = c.rollNoise > 0 ? c.rollNoise : 1e-6;
            // Levelling leaves the heading free, so the shift is read from the first image and
            // must then hold for all the others.
            const double yawShift = angleDiff(rig.images[0]->params.yaw, yaw[0]);
            for (std::size_t i = 0; i < rig.images.size(); ++i) {
                SCOPED_TRACE(i);
                expectOrientation(*rig.images[i], yaw[i] + yawShift, pitch[i], roll[i], tolerance);
            }
        }
}

} // namespace
} // namespace norv
