// The multi-row exposure stage where it has no overlaps to learn from, its sample thinning, its
// choice of the reference image, its automatic levels and what counts as linear input.

#include "engine/image/PixelTypes.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

namespace norv {
namespace {

TEST(MultiRowExposure, SampleThinningKeepsEveryFirstSecondOrFourthSample)
{
    struct Case
    {
        std::vector<int> counts;
        int maxSamples;
        int step;
        long long total;
    };
    const Case cases[] = {
        {{100, 100, 60}, 10000, 1, 260},
        {{100, 100, 60}, 200, 2, 130},   // ceil per pair: 50 + 50 + 30
        {{101, 3, 1}, 60, 2, 54},        // 51 + 2 + 1
        {{100, 100, 60}, 100, 4, 65},    // 25 + 25 + 15
        {{100, 100, 60}, 10, 4, 65},     // never beyond four, whatever the budget
        {{}, 10000, 1, 0},
    };
    for (const Case& c : cases) {
        long long total = -1;
        EXPECT_EQ(exposureSampleStep(c.counts, c.maxSamples, total), c.step) << c.maxSamples;
        EXPECT_EQ(total, c.total) << c.maxSamples;
    }
}

TEST(MultiRowExposure, ReferenceIsTheImageNearestTheMeanExposureValue)
{
    constexpr double none = -1000.0;
    struct Case
    {
        std::vector<double> evs;
        int candidate;
        int reference;
    };
    const Case cases[] = {
        {{10, 11, 13}, 0, 1},            // mean 11.33
        {{13, 11, 10}, 2, 1},
        {{10, 12}, 0, 0},                // both 1 away: the first
        {{none, 12, 14, none}, 3, 1},    // images without a value are skipped
        {{none, 12, none}, 2, 2},        // one value is no mean: the brightness candidate
        {{none, none}, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exposureReferenceImage(c.evs, c.candidate), c.reference) << c.evs.size() << " " << c.candidate;
}

struct Document
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    PanoramaMultiRow panorama{u"exposure", int(::getpid()), &state, &settings, &geo};
};

// An image of 120 x 80 pixels: the left half at grey level `dark`, the right half at `light`,
// turned to `yaw` with a 40 degree field of view.
ImageEntry* halfAndHalf(double yaw, std::uint8_t dark, std::uint8_t light)
{
    auto* image = new PanoImage(120, 80, PixelType::Rgba8);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            std::uint8_t* p = image->rowPointer(y) + 4 * x;
            p[0] = p[1] = p[2] = x < 60 ? dark : light;
            p[3] = 0;
        }
    auto* entry = new ImageEntry(image);
    entry->makeWorkingCopy(1.0, nullptr);
    entry->params.yaw = yaw;
    entry->params.hfov = 40.0;
    return entry;
}

// Images that share no overlap give the stage nothing to equalise: every image gets the neutral
// correction, the levels still come from the copies, the gain has its +0.18 EV only with two or
// more images, and every entry gets its own thumbnail back.
TEST(MultiRowExposure, WithoutOverlapsEveryImageIsNeutral)
{
    struct Case
    {
        std::vector<double> yaws;
        float gain;
    };
    const Case cases[] = {
        {{0.0}, 1.0f},
        {{0.0, 180.0}, float(std::exp2(0.18))},
        {{0.0, 90.0, 180.0, 270.0}, float(std::exp2(0.18))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaws.size());
        Document doc;
        doc.state.stage = 5;
        doc.settings.vignettingMode = 1;
        std::vector<const PanoImage*> thumbnails;
        for (int i = 0; i < int(c.yaws.size()); ++i) {
            ImageEntry* entry = halfAndHalf(c.yaws[std::size_t(i)], 31, 200);
            // A correction left from an earlier run must not survive.
            entry->params.colourCorrection = std::make_unique<ColourCorrection>();
            entry->params.colourCorrection->exposure = 1.7f;
            entry->params.colourCorrection->vignettingEnabled = true;
            insertImageEntry(doc.panorama.images, entry, i);
            doc.panorama.placedImages.push_back(entry);
            thumbnails.push_back(entry->thumbnail.get());
        }
        doc.panorama.matchExposure(true);
        EXPECT_EQ(doc.state.stage, 10);
        for (int i = 0; i < int(c.yaws.size()); ++i) {
            const ImageEntry& entry = *doc.panorama.images[std::size_t(i)];
            EXPECT_EQ(entry.thumbnail.get(), thumbnails[std::size_t(i)]);
            ASSERT_TRUE(entry.params.colourCorrection);
            const ColourCorrection& k = *entry.params.colourCorrection;
            EXPECT_EQ(k.exposure, 1.0f);
            EXPECT_FALSE(k.vignettingEnabled);
            for (int w = 0; w < 5; ++w) EXPECT_EQ(k.responseWeights[w], defaultResponseWeights[w]);
        }
        EXPECT_EQ(float(doc.settings.autoGain), c.gain);
        // Half the pixels at 31, half at 200: the 1 % points are 31 and 200 (the response curve's
        // round trip may move them by a level), and the levels move a twentieth of the way there.
        EXPECT_EQ(doc.settings.autoBlackPoint, 2);
        EXPECT_EQ(doc.settings.autoWhitePoint, 252);
        EXPECT_FALSE(doc.settings.whiteBalanceActive);
    }
}


// An image whose 8-bit codes are `factor` times a smooth pattern, seen straight ahead with a 40
// degree field of view; converted to half floats when `half`.
ImageEntry* texturedView(double factor, bool half)
{
    PanoImage codes(120, 80, PixelType::Rgba8);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const double v = 130.0 + 60.0 * std::sin(x * 0.21) * std::cos(y * 0.17);
            std::uint8_t* p = codes.rowPointer(y) + 4 * x;
            p[0] = p[1] = p[2] = std::uint8_t(std::lround(v * factor));
            p[3] = 0;
        }
    auto* image = half ? new PanoImage(codes, PixelType::RgbaHalf, nullptr) : new PanoImage(codes);
    auto* entry = new ImageEntry(image);
    entry->makeWorkingCopy(1.0, nullptr);
    entry->params.hfov = 40.0;
    return entry;
}

// A half-float first image makes the project linear input: the equalisation then fits no camera
// response and every image keeps the given curve. That holds for the first image's pixel type
// alone: an 8-bit first image leaves the response passes on, whatever the other images hold. The
// two views show one pattern with codes 1.2 stops apart, a spread over which the response is fitted.
TEST(MultiRowExposure, AHalfFloatFirstImageCountsAsLinearInput)
{
    struct Case
    {
        bool firstHalf, secondHalf, linear;
    };
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "half: first " << c.firstHalf << ", second " << c.secondHalf);
        Document doc;
        doc.state.stage = 5;
        doc.settings.vignettingMode = 0;
        ImageEntry* first = texturedView(1.0, c.firstHalf);
        ImageEntry* second = texturedView(0.45, c.secondHalf);
        ASSERT_EQ(isFloatPixelType(first->workingImage->pixelType()), c.firstHalf);
        ASSERT_EQ(isFloatPixelType(second->workingImage->pixelType()), c.secondHalf);
        insertImageEntry(doc.panorama.images, first, 0);
        insertImageEntry(doc.panorama.images, second, 1);
        doc.panorama.placedImages = {first, second};
        doc.panorama.matchExposure(false);
        EXPECT_EQ(doc.state.stage, 10);
        for (const ImageEntry* entry : {first, second}) {
            ASSERT_TRUE(entry->params.colourCorrection);
            const ColourCorrection& k = *entry->params.colourCorrection;
            bool given = true;
            for (int w = 0; w < 5; ++w) given &= k.responseWeights[w] == defaultResponseWeights[w];
            EXPECT_EQ(given, c.linear);
        }
        // The exposures are equalised either way.
        EXPECT_LT(second->params.colourCorrection->exposure, 0.5f * first->params.colourCorrection->exposure);
    }
}

} // namespace
} // namespace norv
