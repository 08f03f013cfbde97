/*
 * Checks the circle detection on painted pictures whose true circle is known. Three tests fill a
 * Rig, run the detection over all its images at once and read the result from each entry's params.
 * There the centre is a fraction of the width and height, and the radius a fraction of half the
 * short side. The last test hands a small mask straight to the cleaning step.
 */
#include "engine/project/FisheyeCircle.h"
#include "RigFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

using test::Rig;

// A bright disc (centre and radius in pixels) on a dark, slightly noisy surround, as a circular
// fisheye records it; transparentRows makes the top rows fully transparent.
void paintDisc(ImageEntry& e, double cx, double cy, double r, int transparentRows = 0)
{
    PanoImage& image = *e.workingImage;
    // The seed is the same on each call, so equal arguments paint equal pixels and a failure can
    // be repeated.
    std::uint32_t state = 3;
    auto noise = [&state](std::uint32_t) { // a cheap fixed sequence of 0..6
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 24) % 7);
    };
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t* p = image.rowPointer(y) + 4 * x;
            const bool lit = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            p[0] = static_cast<std::uint8_t>(lit ? 90 + noise(0) * 10 : noise(0));
            p[1] = static_cast<std::uint8_t>(lit ? 140 : noise(0));
            p[2] = static_cast<std::uint8_t>(lit ? 200 : noise(0));
            // The alpha byte counts transparency: 255 is fully transparent, 0 opaque.
            p[3] = y < transparentRows ? 255 : 0;
        }
}

void paintDark(ImageEntry& e)
{
    // The disc lies far outside the picture, so no pixel is lit and only the noise of 0..6
    // remains.
    paintDisc(e, -1000, -1000, 1);
}

TEST(FisheyeCircle, FindsTheLitDisc)
{
    // The last disc runs 50 pixels past the top (250 - 300 = -50) and as far past the bottom, so
    // only its left and right arcs are visible. Its expected radius is 0.985 * 300 / 250 = 1.182,
    // above 1.
    struct Case
    {
        const char* name;
        int width, height;
        double cx, cy, r;
    } cases[] = {
        {"large landscape", 1200, 900, 610, 440, 400},
        {"reduced to 256 x 192", 2000, 1500, 990, 765, 650},
        {"portrait", 300, 400, 148, 205, 130},
        {"disc cut by the long sides", 800, 500, 400, 250, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        paintDisc(rig.add(c.width, c.height, 0, 0, 0, 180), c.cx, c.cy, c.r);
        detectFisheyeCircles(rig.images);
        const ImageParams& p = rig.images[0]->params;
        EXPECT_NEAR(p.circleCentreX, c.cx / c.width, 0.01);
        EXPECT_NEAR(p.circleCentreY, c.cy / c.height, 0.01);
        // Half short sides; the fit reports 1.97 / 2 of the edge radius by design.
        EXPECT_NEAR(p.circleRadius, 0.985 * c.r / (0.5 * std::min(c.width, c.height)), 0.03);
    }
}

TEST(FisheyeCircle, GroupsBySizeAndKeepsKnownCircles)
{
    Rig rig;
    paintDisc(rig.add(400, 300, 0, 0, 0, 180), 200, 150, 120);
    ImageEntry& known = rig.add(400, 300, 0, 0, 0, 180);
    paintDisc(known, 200, 150, 120, 40); // transparent rows add nothing but count in the mean
    // These values differ from the painted disc (0.5, 0.5 and about 0.79), so a detection that
    // overwrote them would show.
    known.params.circleCentreX = 0.3;
    known.params.circleCentreY = 0.4;
    known.params.circleRadius = 0.5;
    paintDisc(rig.add(300, 400, 0, 0, 0, 180), 150, 200, 100);
    detectFisheyeCircles(rig.images);
    EXPECT_NEAR(rig.images[0]->params.circleCentreX, 0.5, 0.01);
    EXPECT_NEAR(rig.images[0]->params.circleRadius, 0.985 * 120 / 150, 0.03);
    EXPECT_EQ(known.params.circleCentreX, 0.3);
    EXPECT_EQ(known.params.circleRadius, 0.5);
    EXPECT_NEAR(rig.images[2]->params.circleCentreY, 0.5, 0.01);
    EXPECT_NEAR(rig.images[2]->params.circleRadius, 0.985 * 100 / 150, 0.03);
}

TEST(FisheyeCircle, DarkImagesGetTheWholeFrame)
{
    Rig rig;
    paintDark(rig.add(400, 300, 0, 0, 0, 180));
    detectFisheyeCircles(rig.images);
    EXPECT_EQ(rig.images[0]->params.circleCentreX, 0.5);
    EXPECT_EQ(rig.images[0]->params.circleCentreY, 0.5);
    // The whole frame is the circle through the corners: half the diagonal of 400 x 300 is 250 and
    // half the short side 150, which gives 1.667.
    EXPECT_DOUBLE_EQ(rig.images[0]->params.circleRadius, 500.0 / 300.0);

    // Nothing unset: nothing changes.
    rig.images[0]->params.circleRadius = 0.25;
    detectFisheyeCircles(rig.images);
    EXPECT_EQ(rig.images[0]->params.circleRadius, 0.25);
    // Unlike the detection, the reset replaces a circle that is already set.
    resetFisheyeCircles(rig.images);
    EXPECT_DOUBLE_EQ(rig.images[0]->params.circleRadius, 500.0 / 300.0);
}

TEST(FisheyeCircle, MorphologyRemovesSpecksAndFillsHoles)
{
    CircleMask mask;
    mask.width = mask.height = 40;
    mask.bytes.assign(40 * 40, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            mask.bytes[y * 40 + x] = std::hypot(x - 20, y - 20) <= 12 ? 255 : 0;
    mask.bytes[20 * 40 + 20] = 0; // a hole inside the disc
    mask.bytes[2 * 40 + 2] = 255; // a speck outside it
    cleanCircleMask(mask);
    EXPECT_EQ(mask.bytes[20 * 40 + 20], 255);
    EXPECT_EQ(mask.bytes[2 * 40 + 2], 0);
    // Column 10 lies 10 pixels from the centre and column 5 lies 15, on either side of the radius
    // 12, so the cleaning must roughly keep the disc's size.
    EXPECT_EQ(mask.bytes[20 * 40 + 10], 255);
    EXPECT_EQ(mask.bytes[20 * 40 + 5], 0);
}

} // namespace
} // namespace norv
