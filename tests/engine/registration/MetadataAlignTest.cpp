/*
 * Tests placing images by the angles in their metadata, from the cached check that the angles are
 * usable to the alignment that writes orientation, field of view and lens into the image
 * parameters. makeScene supplies matching images, paths and angles, and a counting callback feeds
 * the angles to the code under test. The results are read from the same parameter objects the
 * images point to. The alignment tests start from a fresh state, because the state remembers an
 * earlier answer. A last test covers the focal length texts.
 */
#include "engine/geometry/ImageParams.h"
#include "engine/registration/MetadataAlign.h"
#include "tests/engine/registration/SyntheticPanorama.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv::QMRegistration {
namespace {

using synthetic::Rotation3;

// The vectors run in parallel: index i is the same image in all of them. The parameters sit behind
// unique_ptr so that the raw pointers in images stay valid when params grows or the scene is
// moved.
struct Scene
{
    std::vector<std::unique_ptr<ImageParams>> params;
    std::vector<RegistrationImage> images;
    std::vector<std::u16string> paths;
    std::vector<double> yaw, pitch, roll; // the metadata
    int calls = 0;
    // The callback captures this, so the scene must stay alive and in place while the callback is
    // in use. It counts its calls, which is how a test sees whether the angles were read again.
    GimbalAngles angles()
    {
        return [this](int i, double& y, double& p, double& r) {
            ++calls;
            y = yaw[std::size_t(i)];
            p = pitch[std::size_t(i)];
            r = roll[std::size_t(i)];
            return true;
        };
    }
};

// The values differ per image so that a mix-up shows: image 2 gets yaw 65, pitch -16, roll 2 and a
// field of view of 42. The file name takes one character from '0' + i, so n must not exceed 10 to
// keep it a digit.
Scene makeScene(int n)
{
    Scene s;
    for (int i = 0; i < n; ++i) {
        s.params.push_back(std::make_unique<ImageParams>());
        s.params.back()->hfov = 40.0 + i;
        s.images.push_back({1200, 800, 7, 0, s.params.back().get()});
        s.paths.push_back(u"/photos/dji_" + std::u16string(1, char16_t(u'0' + i)) + u".jpg");
        s.yaw.push_back(30.0 * i + 5.0);
        s.pitch.push_back(-10.0 - 3.0 * i);
        s.roll.push_back(i == 2 ? 2.0 : 0.0);
    }
    return s;
}

TEST(MetadataAlign, CheckIsCachedByThePaths)
{
    MetadataAlignState state;
    Scene s = makeScene(3);
    EXPECT_EQ(hashImagePaths({}), 0x84222325u);
    EXPECT_TRUE(canAlignByMetadata(state, s.paths, s.angles()));
    const int calls = s.calls;
    EXPECT_TRUE(canAlignByMetadata(state, s.paths, s.angles()));
    // An unchanged count proves that the second answer came from the state. Adding a path below
    // changes the key and forces a new check.
    EXPECT_EQ(s.calls, calls);
    // An angle that is not finite counts as none.
    s.paths.push_back(u"/photos/other.jpg");
    s.yaw.push_back(std::nan(""));
    s.pitch.push_back(0);
    s.roll.push_back(0);
    EXPECT_FALSE(canAlignByMetadata(state, s.paths, s.angles()));
}

// Three images placed by features in their own frame: the fit turns them into the metadata's frame
// (the turn is recovered exactly), the others take their metadata angles and the first placed
// image's field of view and lens.
TEST(MetadataAlign, TurnsThePlacedBlockAndPlacesTheRest)
{
    Scene s = makeScene(5);
    const Rotation3 turn = Rotation3::fromDegrees(12.0, -7.0, 4.0);
    for (int i = 0; i < 3; ++i) {
        // Features found the metadata orientation seen from a turned frame: own = turn^T x metadata.
        const Rotation3 m = Rotation3::fromDegrees(s.yaw[std::size_t(i)], s.pitch[std::size_t(i)], s.roll[std::size_t(i)]);
        double own[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                own[3 * r + c] = turn.m[r] * m.m[c] + turn.m[3 + r] * m.m[3 + c] + turn.m[6 + r] * m.m[6 + c];
        ImageParams& p = *s.params[std::size_t(i)];
        // Entry 5 of the row-major matrix holds minus the sine of the pitch. The yaw and roll
        // pairs share the factor cos(pitch), which atan2 cancels as long as the pitch stays clear
        // of 90 degrees.
        p.pitch = std::asin(-own[5]) * 57.29577951308232;
        p.yaw = std::atan2(own[2], own[8]) * 57.29577951308232;
        p.roll = std::atan2(own[3], own[4]) * 57.29577951308232;
    }
    s.params[0]->distortion = std::make_unique<ImageDistortion>();
    s.params[0]->distortion->b = 0.02;
    MetadataAlignState state;
    std::vector<int> placed = {0, 1, 2};
    ASSERT_TRUE(alignByMetadata(state, s.paths, s.images, s.angles(), placed));
    EXPECT_TRUE(state.placedByMetadata);
    EXPECT_EQ(placed, (std::vector<int>{0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; ++i) {
        const ImageParams& p = *s.params[std::size_t(i)];
        const double e = Rotation3::relativeAngleDegrees(
            Rotation3::fromDegrees(0, 0, 0), Rotation3::fromDegrees(p.yaw, p.pitch, p.roll), Rotation3::fromDegrees(0, 0, 0),
            Rotation3::fromDegrees(s.yaw[std::size_t(i)], s.pitch[std::size_t(i)], s.roll[std::size_t(i)]));
        EXPECT_LT(e, 1e-3) << i;
    }
    // Image 4 started at 44 and had no distortion, so both values must have come from image 0.
    EXPECT_EQ(s.params[4]->hfov, 40.0);
    ASSERT_TRUE(s.params[4]->distortion);
    EXPECT_EQ(s.params[4]->distortion->b, 0.02);
}

// One placed image is too few for a fit: image 0 keeps yaw 100 although its metadata says 5, and
// image 2 takes its metadata yaw of 65 without any turn. It still takes the field of view of the
// placed image, 40 instead of its own 42.
TEST(MetadataAlign, FewerThanThreePlacedKeepTheirAngles)
{
    Scene s = makeScene(4);
    s.params[0]->yaw = 100.0;
    MetadataAlignState state;
    std::vector<int> placed = {0};
    ASSERT_TRUE(alignByMetadata(state, s.paths, s.images, s.angles(), placed));
    EXPECT_EQ(s.params[0]->yaw, 100.0);
    EXPECT_DOUBLE_EQ(s.params[2]->yaw, 65.0);
    EXPECT_DOUBLE_EQ(s.params[2]->hfov, 40.0);
    // Nothing placed: every image at its angles with its own field of view.
    Scene t = makeScene(2);
    std::vector<int> none;
    MetadataAlignState fresh;
    ASSERT_TRUE(alignByMetadata(fresh, t.paths, t.images, t.angles(), none));
    EXPECT_EQ(t.params[1]->hfov, 41.0);
    EXPECT_DOUBLE_EQ(t.params[1]->pitch, -13.0);
}

TEST(MetadataAlign, FocalLengthTexts)
{
    EXPECT_EQ(focalLengthText(4.5, 24.0), "24.00mm\n(4.50mm)");
    EXPECT_EQ(focalLengthText(0.0, 24.0), "24.00mm\n");
    EXPECT_EQ(focalLengthText(4.5, 0.0), "??\n(4.50mm)");
    EXPECT_EQ(focalLengthText(0.0, 0.0), "");
    double f = 7.0, f35 = 1.0;
    EXPECT_FALSE(exifFocalLengths(f, f35, nullptr, {}));
}

} // namespace
} // namespace norv::QMRegistration
