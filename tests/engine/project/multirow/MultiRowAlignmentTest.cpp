// The multi-row alignment end to end on rigs cut by pure rotation from real photographs:
// detection, matching, registration, orientation and exposure through PanoramaMultiRow::align.

#include "engine/host/AppSettings.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/registration/BoundedMinimizer.h"
#include "engine/registration/ExposureEqualisation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "tests/engine/project/multirow/SyntheticRig.h"

#include "tests/ScratchFolder.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace norv {
namespace {

using test::Rig;
using test::Rotation3;

struct Document
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
};

struct RigProject
{
    Document doc;
    // The document id names the cache files: processes running side by side must not share it.
    PanoramaMultiRow panorama{u"rig", int(::getpid()), &doc.state, &doc.settings, &doc.geo};
    Rig rig;

    RigProject(const Rig& r, const test::LinearPhoto& photo) : rig(r)
    {
        doc.state.stage = 1;
        doc.settings.lensMode = 1;
        doc.settings.sensorFormat = 0;
        doc.settings.vignettingMode = 0;
        for (int v = 0; v < int(rig.views.size()); ++v)
            insertImageEntry(panorama.images, test::renderEntry(rig, v, photo), v);
    }

    // Worst error of the rotation between two overlapping (matched) views.
    double worstRelativeRotation()
    {
        double worst = 0.0;
        for (const ImagePair* pair : panorama.largestComponent()->pairs) {
            const std::size_t a = std::size_t(pair->imageA), b = std::size_t(pair->imageB);
                const ImageParams& pa = panorama.images[a]->params;
                const ImageParams& pb = panorama.images[b]->params;
                worst = std::max(worst, Rotation3::relativeAngleDegrees(
                                            Rotation3::fromDegrees(pa.yaw, pa.pitch, pa.roll),
                                            Rotation3::fromDegrees(pb.yaw, pb.pitch, pb.roll), rig.views[a].truth,
                                            rig.views[b].truth));
        }
        return worst;
    }

    // Where the rig puts the pixel (x, y) of the pair's image A in its image B.
    bool truthInB(const ImagePair& pair, double x, double y, double& u, double& v) const
    {
        const double f = rig.focal(), cx = (rig.width - 1) * 0.5, cy = (rig.height - 1) * 0.5;
        const double local[3] = {x - cx, y - cy, f};
        double world[3], inB[3];
        rig.views[std::size_t(pair.imageA)].truth.apply(local, world);
        rig.views[std::size_t(pair.imageB)].truth.applyTransposed(world, inB);
        if (inB[2] <= 0.0) return false;
        u = f * inB[0] / inB[2] + cx;
        v = f * inB[1] / inB[2] + cy;
        return true;
    }

    // Worst error of the exposure factors relative to the first image's, as a fraction.
    double worstGainError() const
    {
        double worst = 0.0;
        const double e0 = panorama.images[0]->params.colourCorrection->exposure;
        for (std::size_t i = 1; i < rig.views.size(); ++i) {
            const double e = panorama.images[i]->params.colourCorrection->exposure / e0;
            const double truth = rig.views[i].gain / rig.views[0].gain;
            worst = std::max(worst, std::fabs(e / truth - 1.0));
        }
        return worst;
    }
};

struct RigCase
{
    const char* photo;
    bool fovGiven;
};

class RigAlignment : public ::testing::TestWithParam<RigCase>
{
};

TEST_P(RigAlignment, RecoversRotationsFieldOfViewAndGains)
{
    const RigCase c = GetParam();
    const auto path = test::wallpaper(c.photo);
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path);
    ASSERT_FALSE(photo.empty());
    const Rig rig = test::makeRig(2, 4, 20.0, 16.0, 2.0, 0.33, 0.05, 11);
    RigProject project(rig, photo);
    PanoramaSettings& s = project.doc.settings;
    if (c.fovGiven) {
        // The focal length from the metadata, free within 10 %.
        const double perMm = std::hypot(rig.width, rig.height) / std::hypot(36.0, 24.0);
        s.focalMode = 1;
        s.focalPercent = 10;
        s.configuredFocalLength = rig.focal() / perMm;
    }
    project.panorama.setAlignmentQuality(1);
    const int result = project.panorama.align(true, true, true, false);
    ASSERT_EQ(result, alignOk) << project.panorama.alignmentMessage;
    EXPECT_EQ(project.doc.state.stage, 10);
    ASSERT_EQ(project.panorama.placedImages.size(), rig.views.size());
    const double rotation = project.worstRelativeRotation();
    const double fov = std::fabs(project.panorama.images[0]->params.hfov - rig.hfov);
    const double gain = project.worstGainError();
    std::printf("%s, fov %s: worst relative rotation %.4f deg, fov error %.4f deg, gain error %.2f %%\n", c.photo,
                c.fovGiven ? "given" : "unknown", rotation, fov, gain * 100.0);
    // What this road achieves today (the goals are 0.01 degrees, 0.1 degrees and 2 %): about
    // 400 control points, unbiased, with 0.08 to 0.2 px of noise (tails to 1 to 2 px on
    // ColdRipple), place the model; the last fit on every match that agrees with it then holds
    // the relative rotations to 0.003 to 0.016 degrees (0.015 to 0.047 on the thinned points
    // alone), with the field of view and the distortion coefficients free beside them. The gains,
    // sampled on 64-pixel copies, come within 0.4 to 4.1 %: they move by a percent with where the
    // samples fall, not with the rotation's accuracy (the dark, finely textured forest of "Path"
    // is the worst; larger copies and more samples still leave it near 1.5 %).
    EXPECT_LT(rotation, 0.025);
    EXPECT_LT(fov, 0.03);
    EXPECT_LT(gain, 0.045);
    for (const ImageEntry* entry : project.panorama.images) {
        EXPECT_GE(entry->params.pitch, -90.0);
        EXPECT_LE(entry->params.pitch, 90.0);
        EXPECT_GE(entry->params.yaw, 0.0);
        EXPECT_LT(entry->params.yaw, 360.0);
    }

    // What is left above is noise, not a convention: the control points scatter about the rig's
    // truth without an offset, and the same points moved onto the truth are fitted exactly (the
    // matches too, since every one that agrees with the model joins the last fit).
    double sumX = 0.0, sumY = 0.0;
    int count = 0;
    for (ImagePair* pair : project.panorama.largestComponent()->pairs) {
        for (ControlPoint& point : pair->points) {
            double x, y;
            ASSERT_TRUE(project.truthInB(*pair, point.xA, point.yA, x, y));
            sumX += point.xB - x, sumY += point.yB - y, ++count;
            point.xB = x, point.yB = y;
        }
        for (ControlPoint& match : pair->matches) {
            double x, y;
            if (project.truthInB(*pair, match.xA, match.yA, x, y)) match.xB = x, match.yB = y;
        }
    }
    ASSERT_GT(count, 100);
    EXPECT_LT(std::hypot(sumX, sumY) / count, 0.05);
    project.panorama.optimize(false, false, true);
    EXPECT_LT(project.worstRelativeRotation(), 1e-3);
    EXPECT_LT(std::fabs(project.panorama.images[0]->params.hfov - rig.hfov), 1e-3);
}

// Keypoints are found in a copy reduced to the analysis size and on coarser levels of the
// detector's pyramid, yet must be stored where their features lie in the loaded image: a
// position carried back as x / scale, or a pyramid level's pixel i taken for the grey image's
// pixel 2^l i, misplaces every point by half a pixel or more of the coarser grid. Bright and dark
// Gaussian spots of several sizes at known sub-pixel centres, in an image twice the analysis
// size, show where the keypoints land.
// The keypoints the real analysis finds on a grey picture (values 0-255).
std::vector<QMMatching::Keypoint> analysedKeypoints(const std::vector<float>& grey, int width, int height,
                                                    int detectorKind)
{
    auto* image = new PanoImage(width, height, PixelType::Rgba8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = image->rowPointer(y);
        for (int x = 0; x < width; ++x) {
            const auto v = std::uint8_t(std::clamp(grey[std::size_t(y) * width + std::size_t(x)] + 0.5f, 0.0f, 255.0f));
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
            out[4 * x + 3] = 0;
        }
    }
    auto* entry = new ImageEntry(image);
    image->files.source.path = u"features.jpg";
    entry->makeWorkingCopy(1.0, nullptr);
    Document doc;
    doc.state.stage = 1;
    PanoramaMultiRow panorama{u"features", int(::getpid()), &doc.state, &doc.settings, &doc.geo};
    insertImageEntry(panorama.images, entry, 0);
    panorama.setAlignmentQuality(1);
    panorama.presets->detectorKind = detectorKind;
    panorama.analyseImages();
    std::vector<QMMatching::Keypoint> out;
    for (const auto& k : entry->keypoints.items) {
        QMMatching::Keypoint copy;
        copy.x = k->x, copy.y = k->y, copy.level = k->level;
        out.push_back(std::move(copy));
    }
    return out;
}

// Hessian keypoints of a copy reduced for the analysis: Gaussian spots of 4 sizes at known
// sub-pixel centres; the mean offset from the nearest centre must be far below the half pixel of
// the reduced copy that a mapping of pixel corners instead of centres puts on every keypoint.
TEST(RigAnalysis, KeypointsOfAReducedCopyLandOnTheirFeatures)
{
    struct Spot
    {
        double x, y, sigma, amplitude;
    };
    const int width = 1200, height = 900, spacing = 80;
    const double sigmas[] = {3.0, 5.0, 8.0, 12.0};
    std::vector<Spot> spots;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-12.0, 12.0);
    for (int row = 1; row * spacing < height; ++row)
        for (int col = 1; col * spacing < width; ++col) {
            const int n = int(spots.size());
            spots.push_back({col * spacing + jitter(rng), row * spacing + jitter(rng), sigmas[n % 4],
                             n % 3 == 0 ? -90.0 : 90.0});
        }
    std::vector<float> grey(std::size_t(width) * height, 128.0f);
    for (const Spot& s : spots) {
        const int r = int(std::ceil(4.0 * s.sigma));
        for (int y = std::max(0, int(s.y) - r); y <= std::min(height - 1, int(s.y) + r); ++y)
            for (int x = std::max(0, int(s.x) - r); x <= std::min(width - 1, int(s.x) + r); ++x) {
                const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                grey[std::size_t(y) * width + std::size_t(x)] += float(s.amplitude * std::exp(-d2 / (2 * s.sigma * s.sigma)));
            }
    }
    ASSERT_LT(AlignmentPresets{}.hessianWorkingSize, width); // the analysis works on a reduced copy
    double sumX = 0.0, sumY = 0.0, sum2 = 0.0;
    int count = 0;
    for (const auto& k : analysedKeypoints(grey, width, height, 0)) {
        const Spot* nearest = nullptr;
        double best = 1e30;
        for (const Spot& s : spots) {
            const double d = std::hypot(k.x - s.x, k.y - s.y);
            if (d < best) best = d, nearest = &s;
        }
        // Saddles between spots answer the detector too; they lie far from every centre.
        if (best > std::max(4.0, nearest->sigma)) continue;
        sumX += k.x - nearest->x, sumY += k.y - nearest->y, sum2 += best * best, ++count;
    }
    ASSERT_GT(count, int(spots.size()) / 2);
    const double rms = std::sqrt(sum2 / count);
    std::printf("%d keypoints on %zu spots: mean offset %+.3f, %+.3f px, rms %.3f px\n", count, spots.size(),
                sumX / count, sumY / count, rms);
    EXPECT_LT(std::fabs(sumX / count), 0.15);
    EXPECT_LT(std::fabs(sumY / count), 0.15);
    EXPECT_LT(rms, 0.6);
}

// Corner keypoints: the corner detector places a corner a little off its true place, by an amount
// that depends on the corner, so the test compares the same scene drawn at the working size and
// at twice it. The analysis reduces the large drawing to the small one, and each keypoint of the
// large one, taken back to the small one's pixels, must land where the small one's keypoint does.
TEST(RigAnalysis, CornerKeypointsOfAReducedCopyLandWhereTheSceneDrawnSmallHasThem)
{
    const int width = AlignmentPresets{}.cornerWorkingSize, height = width * 3 / 4, spacing = 120;
    const double side = 48.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-15.0, 15.0);
    std::vector<std::pair<double, double>> squares; // top left corners in the small drawing's pixels
    for (int row = 1; row * spacing < height; ++row)
        for (int col = 1; col * spacing < width; ++col)
            squares.emplace_back(col * spacing + jitter(rng) - side / 2, row * spacing + jitter(rng) - side / 2);
    // Dark squares on a light ground, each pixel darkened by the exact share of it a square covers.
    const auto draw = [&](int m) {
        const int w = width * m, h = height * m;
        std::vector<float> grey(std::size_t(w) * h, 200.0f);
        const auto cover = [](double a, double b, int pixel) {
            return std::max(0.0, std::min(b, pixel + 0.5) - std::max(a, pixel - 0.5));
        };
        for (const auto& [sx, sy] : squares) {
            const double x0 = (sx + 0.5) * m - 0.5, y0 = (sy + 0.5) * m - 0.5, s = side * m;
            for (int y = int(y0) - 1; y <= int(y0 + s) + 1; ++y)
                for (int x = int(x0) - 1; x <= int(x0 + s) + 1; ++x)
                    grey[std::size_t(y) * w + std::size_t(x)] -= float(150.0 * cover(x0, x0 + s, x) * cover(y0, y0 + s, y));
        }
        return grey;
    };
    const auto small = analysedKeypoints(draw(1), width, height, 1);
    const auto large = analysedKeypoints(draw(2), width * 2, height * 2, 1);
    double sumX = 0.0, sumY = 0.0;
    int count = 0;
    for (const auto& k : large) {
        const double x = (k.x + 0.5) / 2 - 0.5, y = (k.y + 0.5) / 2 - 0.5;
        const QMMatching::Keypoint* nearest = nullptr;
        double best = 1e30;
        for (const auto& s : small) {
            const double d = std::hypot(x - s.x, y - s.y);
            if (s.level == k.level && d < best) best = d, nearest = &s;
        }
        if (!nearest || best > 1.0) continue;
        sumX += x - nearest->x, sumY += y - nearest->y, ++count;
    }
    ASSERT_GT(count, int(small.size()) / 2);
    std::printf("%d of %zu keypoints found in both: mean offset %+.3f, %+.3f px\n", count, small.size(), sumX / count,
                sumY / count);
    EXPECT_LT(std::fabs(sumX / count), 0.08);
    EXPECT_LT(std::fabs(sumY / count), 0.08);
}

// The image manager's two optimise actions on an aligned rig: one step (type 0) and two steps with
// area-based pairs, refinement and re-matching (type 1). Both keep the alignment as good as the
// first run and leave the project exposure-matched.
TEST(RigReoptimisation, OneAndTwoStepsKeepTheAlignment)
{
    const auto path = test::wallpaper("BytheWater");
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path);
    ASSERT_FALSE(photo.empty());
    RigProject project(test::makeRig(2, 4, 20.0, 16.0, 2.0, 0.33, 0.05, 11), photo);
    project.panorama.setAlignmentQuality(1);
    ASSERT_EQ(project.panorama.align(true, true, true, false), alignOk) << project.panorama.alignmentMessage;
    const double first = project.worstRelativeRotation();
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        // The image manager offers these before the exposure stage has run again.
        project.doc.state.stage = 3;
        EXPECT_EQ(project.panorama.reoptimize(type), 1);
        EXPECT_EQ(project.doc.state.stage, 10);
        ASSERT_EQ(project.panorama.placedImages.size(), project.rig.views.size());
        const double rotation = project.worstRelativeRotation();
        std::printf("reoptimise %d: worst relative rotation %.4f deg (first run %.4f)\n", type, rotation, first);
        EXPECT_LT(rotation, std::max(0.05, 1.5 * first));
        EXPECT_LT(project.worstGainError(), 0.035);
    }
}

// Refining a pair merges the points guided matching finds with the old ones and thins the merged
// set; the pair's counts are those of the merged set (the project file keeps them).
TEST(RigRefinement, RefinedPairCountsTheMergedPoints)
{
    const auto path = test::wallpaper("BytheWater");
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path);
    ASSERT_FALSE(photo.empty());
    RigProject project(test::makeRig(1, 3, 20.0, 0.0, 2.0, 0.33, 0.05, 5), photo);
    project.panorama.setAlignmentQuality(1);
    ASSERT_EQ(project.panorama.align(true, true, false, false), alignOk) << project.panorama.alignmentMessage;
    ImagePair& pair = *project.panorama.largestComponent()->pairs.front();
    const int limit = project.panorama.presets->maxPointsPerPair;
    ASSERT_TRUE(project.panorama.refinePair(pair, nullptr, nullptr, {}, 0.018));
    EXPECT_LE(pair.pointCount(), limit);
    EXPECT_GT(pair.initialCount, limit) << "guided matching found too few points to tell the counts apart";
    EXPECT_EQ(pair.insideCount, pair.initialCount);
    EXPECT_EQ(pair.matchedPointCount, pair.initialCount);
    EXPECT_EQ(pair.rmsResidual, -1.0);
}

// Every pass of the exposure equalisation: exposure, response, exposure, response, exposure,
// whatever the spread of the exposures.
void runEveryExposurePass(const std::vector<QMRegistration::ExposureSample>& samples,
                          std::vector<QMRegistration::ImagePhotometry>& records)
{
    QMRegistration::MinimizerOptions options;
    options.maxIterations = 50;
    options.useRobustLoss = true;
    options.robustLossScale = 1.0;
    QMRegistration::BoundedMinimizer minimizer;
    for (const bool responsePass : {false, true, false, true, false}) {
        QMRegistration::MinimizeExposureTask task(int(records.size()), records.data(), samples.data(),
                                                  int(samples.size()), responsePass, false, false, !responsePass);
        const std::vector<const QMRegistration::RowIntervals*> patterns = task.columnPatterns();
        minimizer.minimize(task, options, patterns.data(), task.nonZeroCount);
        task.writeBack();
    }
}

// On the samples the exposure stage draws from a photograph rig (exposures within a third of a
// stop, white balance within 5 %), the response passes hold the response too weakly: fitted, it
// runs into a bound and compresses the exposure ratios, leaving them up to a tenth off; the stage
// leaves those passes out below a stop of spread and keeps the given response.
TEST(RigExposure, CloseExposuresKeepTheGivenResponse)
{
    const auto path = test::wallpaper("Path");
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path);
    ASSERT_FALSE(photo.empty());
    RigProject project(test::makeRig(2, 4, 20.0, 16.0, 2.0, 0.33, 0.05, 11), photo);
    project.panorama.setAlignmentQuality(1);
    ASSERT_EQ(project.panorama.align(true, true, false, false), alignOk) << project.panorama.alignmentMessage;

    // The samples as the stage draws them, from the aligned views.
    std::vector<ImageEntry*>& images = project.panorama.images;
    int shortest = 1 << 30;
    for (const ImageEntry* e : images)
        shortest = std::min({shortest, e->workingImage->width(), e->workingImage->height()});
    std::vector<std::unique_ptr<PanoImage>> saved;
    swapInReducedCopies(images, double(project.panorama.presets->exposureWorkingSize) / shortest, nullptr, saved);
    std::vector<ImagePairIndex> pairs;
    findOverlappingPairs(images, pairs);
    const std::vector<QMRegistration::ExposureSample> samples =
        drawExposureSamples(images, pairs, project.panorama.presets->exposureSamplesPerPair,
                            project.panorama.presets->exposureSampleSpacing, project.panorama.presets->exposureMaxSamples);
    for (std::size_t i = 0; i < images.size(); ++i) images[i]->thumbnail = std::move(saved[i]);
    ASSERT_GT(samples.size(), 200u);

    const auto fresh = [&] {
        std::vector<QMRegistration::ImagePhotometry> records(images.size());
        for (QMRegistration::ImagePhotometry& r : records)
            std::copy(defaultResponseWeights, defaultResponseWeights + 5, r.responseWeights);
        records[0].isReference = true;
        return records;
    };
    const auto worstError = [&](const std::vector<QMRegistration::ImagePhotometry>& records) {
        double worst = 0.0;
        for (std::size_t i = 1; i < records.size(); ++i) {
            const double truth = project.rig.views[i].gain / project.rig.views[0].gain;
            worst = std::max(worst, std::fabs(records[i].exposureFactor / records[0].exposureFactor / truth - 1.0));
        }
        return worst;
    };
    std::vector<QMRegistration::ImagePhotometry> stage = fresh(), everyPass = fresh();
    QMRegistration::equalizeExposure(samples.data(), int(samples.size()), stage.data(), int(stage.size()), false,
                                     false, false);
    runEveryExposurePass(samples, everyPass);
    std::printf("worst exposure ratio error: stage %.4f, with every response pass %.4f\n", worstError(stage),
                worstError(everyPass));
    EXPECT_LT(worstError(stage), 0.035);
    EXPECT_EQ(stage[1].responseWeights[0], defaultResponseWeights[0]);
    EXPECT_GT(worstError(everyPass), 0.05);
}

#ifdef NORV_TEST_PLUGIN_DIR
// A small JPEG at `path` whose XMP packet carries gimbal angles, as a drone writes them.
void writeGimbalJpeg(const std::string& path, double yaw, double pitch, double roll)
{
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(90, 90, 90)), jpeg);
    char packet[400];
    std::snprintf(packet, sizeof packet,
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                  "drone-dji:GimbalYawDegree=\"%+.4f\" drone-dji:GimbalPitchDegree=\"%+.4f\" "
                  "drone-dji:GimbalRollDegree=\"%+.4f\"/></rdf:RDF></x:xmpmeta>",
                  yaw, pitch, roll);
    const std::string body = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    const std::size_t length = body.size() + 2;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), 2); // SOI
    const char marker[4] = {'\xFF', '\xE1', char(length >> 8), char(length & 0xFF)};
    out.write(marker, 4);
    out.write(body.data(), std::streamsize(body.size()));
    out.write(reinterpret_cast<const char*>(jpeg.data()) + 2, std::streamsize(jpeg.size() - 2));
}

// With metadata placement chosen, an image that shares no features with the others (a view of
// another photograph) is placed at its gimbal angles, in the frame the features gave the rest.
TEST(MetadataPlacement, PlacesAnUnmatchedImageAtItsGimbalAngles)
{
    const auto path = test::wallpaper("Path"), other = test::wallpaper("ColdRipple");
    if (!std::filesystem::exists(path) || !std::filesystem::exists(other)) NORV_SKIP_WITHOUT_REFERENCE() << "wallpapers missing";
    const test::LinearPhoto photo(path), stranger(other);
    ASSERT_FALSE(photo.empty());
    ASSERT_FALSE(stranger.empty());
    RigProject project(test::makeRig(2, 2, 20.0, 16.0, 2.0, 0.0, 0.0, 11), photo);
    // The fifth view looks far to the side, where the photograph has nothing in common with it.
    Rig alone = test::makeRig(1, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 1);
    alone.views[0].yaw = 100.0, alone.views[0].pitch = -5.0, alone.views[0].roll = 1.0;
    insertImageEntry(project.panorama.images, test::renderEntry(alone, 0, stranger), 4);
    project.rig.views.push_back(alone.views[0]);
    project.rig.views.back().truth = Rotation3::fromDegrees(100.0, -5.0, 1.0);

    ScratchFolder folder;
    ImageIoRegistry registry(std::string(NORV_TEST_PLUGIN_DIR) + "/");
    ImageIoRegistry* previous = imageIoRegistry;
    imageIoRegistry = &registry;
    for (int i = 0; i < 5; ++i) {
        const test::RigView& v = project.rig.views[std::size_t(i)];
        const std::string file = folder.path + "view" + std::to_string(i) + ".jpg";
        writeGimbalJpeg(file, v.yaw, v.pitch, v.roll);
        project.panorama.images[std::size_t(i)]->loadedImage->files.source.path = utf8ToWide(file);
    }
    project.panorama.gridAlign.setUseMetadata(true);
    project.panorama.setAlignmentQuality(1);
    const int result = project.panorama.align(true, true, true, false);
    imageIoRegistry = previous;
    ASSERT_EQ(result, alignOk) << project.panorama.alignmentMessage;
    EXPECT_TRUE(project.panorama.gridAlign.placedByMetadata);
    ASSERT_EQ(project.panorama.placedImages.size(), 5u);
    const ImageParams& first = project.panorama.images[0]->params;
    const ImageParams& fifth = project.panorama.images[4]->params;
    const double error = Rotation3::relativeAngleDegrees(
        Rotation3::fromDegrees(first.yaw, first.pitch, first.roll),
        Rotation3::fromDegrees(fifth.yaw, fifth.pitch, fifth.roll), project.rig.views[0].truth,
        project.rig.views[4].truth);
    std::printf("placed by metadata: relative rotation error %.4f deg\n", error);
    // The metadata's frame is fitted to the centre rays of the four matched views.
    EXPECT_LT(error, 0.1);
    EXPECT_NEAR(fifth.hfov, first.hfov, 1e-9);
}
#endif

// Rings of views all the way round a full-sphere photograph, through an ordinary lens and both
// kinds of fisheye: the pairs across the seam at +-180 degrees of yaw are found and the ring
// closes. Feature matching connects the fisheye views only to their ring neighbours; for fisheye
// lenses the refinement adds area-based pairs between the other overlapping views.
struct RingCase
{
    const char* name;
    int lens;
    int views;
    double hfov;
    double circleRadius; // pixels, for lens 4
    bool refine;
    int minPairs, maxPairs; // of the largest component
};

class FullTurnRig : public ::testing::TestWithParam<RingCase>
{
};

TEST_P(FullTurnRig, ClosesTheRing)
{
    const RingCase c = GetParam();
    if (!std::filesystem::exists(testsupport::studioLight))
        NORV_SKIP_WITHOUT_REFERENCE() << testsupport::studioLight << " is missing (scripts/setup)";
    const test::LinearPhoto photo = test::LinearPhoto::studioLight();
    ASSERT_FALSE(photo.empty());
    Rig rig = test::makeRig(1, c.views, 360.0 / c.views, 0.0, 2.0, 0.33, 0.05, 23);
    rig.lens = c.lens;
    rig.hfov = c.hfov;
    rig.circleRadius = c.circleRadius;
    RigProject project(rig, photo);
    PanoramaSettings& s = project.doc.settings;
    s.lensMode = c.lens;
    // The focal length from the metadata, free within 10 %.
    const double perMm = std::hypot(rig.width, rig.height) / std::hypot(36.0, 24.0);
    s.focalMode = 1;
    s.focalPercent = 10;
    s.configuredFocalLength = rig.focal() / perMm;
    project.panorama.setAlignmentQuality(1);
    const int result = project.panorama.align(true, true, c.refine, false);
    ASSERT_EQ(result, alignOk) << project.panorama.alignmentMessage;
    ASSERT_EQ(project.panorama.placedImages.size(), rig.views.size());
    const ControlPointSet& set = *project.panorama.largestComponent();
    const int last = c.views - 1;
    bool seam = false;
    for (const ImagePair* pair : set.pairs)
        seam |= (pair->imageA == 0 && pair->imageB == last) || (pair->imageA == last && pair->imageB == 0);
    const double rotation = project.worstRelativeRotation();
    const double fov = std::fabs(project.panorama.images[0]->params.hfov - rig.hfov);
    std::printf("%s: %d pairs, worst relative rotation %.4f deg, fov error %.4f deg, gain error %.2f %%\n", c.name,
                set.pairCount(), rotation, fov, project.worstGainError() * 100.0);
    EXPECT_TRUE(seam) << "no pair across the seam";
    EXPECT_GE(set.pairCount(), c.minPairs);
    EXPECT_LE(set.pairCount(), c.maxPairs);
    // The sphere has 0.35 degrees per pixel, coarser than the views: the limits are what this
    // road reaches on it (0.03 to 0.11 degrees, 0.001 to 0.3 % of the field of view).
    EXPECT_LT(rotation, 0.2);
    EXPECT_LT(fov, 0.005 * rig.hfov);
    if (c.lens == 4)
        for (const ImageEntry* entry : project.panorama.images) {
            // The circle is found on the reduced copies, a few pixels inside the rendered edge.
            const ImageParams& p = entry->params;
            EXPECT_NEAR(p.circleCentreX, 0.5, 0.005);
            EXPECT_NEAR(p.circleCentreY, 0.5, 0.005);
            EXPECT_NEAR(p.circleRadius * rig.height * 0.5, c.circleRadius, 0.05 * c.circleRadius);
        }
}

// Six full-frame fisheye views of 120 degrees overlap in twelve pairs; a ring of 4 circular ones
// of 180 degrees in four. Each case is a whole alignment of 4 to 8 views (about 3 s).
// A handheld row of a compact camera at its wide end: 35 degrees over 95, strong barrel
// distortion, up to 5 degrees of roll, no field of view given. Bent like this, the row also matches as a strip a
// few degrees wide turned on its side; a fit of the free field of view from a start far from the
// truth must neither run there nor leave the panorama turned.
class CompactRow : public ::testing::TestWithParam<double>
{
};

TEST_P(CompactRow, StaysUprightWithAPlausibleFieldOfView)
{
    const auto path = test::wallpaper("Path");
    if (!std::filesystem::exists(path)) NORV_SKIP_WITHOUT_REFERENCE() << path << " is missing (scripts/setup)";
    const test::LinearPhoto photo(path, 130.0);
    ASSERT_FALSE(photo.empty());
    Rig rig = test::makeRig(1, 6, 12.0, 0.0, 5.0, 0.1, 0.02, 7);
    rig.width = 1632;
    rig.height = 1224;
    rig.hfov = 35.0;
    rig.barrel = 0.12;
    RigProject project(rig, photo);
    // The start: the default 35-mm equivalent that gives this multiple of the true field.
    const double start = rig.hfov * GetParam();
    const double startPixels = 0.5 * rig.width / std::tan(start * 0.5 * 0.017453292519943295);
    const double savedDefault = appSettings.defaultFocalLength;
    appSettings.defaultFocalLength = startPixels / std::hypot(rig.width, rig.height) * std::hypot(36.0, 24.0);
    project.panorama.setAlignmentQuality(1);
    const int result = project.panorama.align(true, true, true, false);
    appSettings.defaultFocalLength = savedDefault;
    ASSERT_EQ(result, alignOk) << project.panorama.alignmentMessage;
    ASSERT_EQ(project.panorama.placedImages.size(), rig.views.size());
    // The lens model takes part of the bend, so the field of view is the pinhole's within 15 %.
    const double hfov = project.panorama.images[0]->params.hfov;
    EXPECT_NEAR(hfov / rig.hfov, 1.0, 0.15) << hfov;
    for (const ImageEntry* entry : project.panorama.images) {
        const double roll = std::remainder(entry->params.roll, 360.0);
        EXPECT_LT(std::fabs(roll), 8.0) << "roll " << entry->params.roll;
    }
    EXPECT_LT(project.worstRelativeRotation(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(StartTimesTruth, CompactRow, ::testing::Values(0.5, 0.7, 1.4, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Start" + std::to_string(int(std::lround(info.param * 10))) + "Tenths";
                         });

INSTANTIATE_TEST_SUITE_P(
    Lenses, FullTurnRig,
    ::testing::Values(RingCase{"Rectilinear", 1, 8, 75.0, 0.0, true, 8, 8},
                      RingCase{"FullFrameFisheye", 3, 6, 120.0, 0.0, true, 12, 12},
                      RingCase{"FullFrameFisheyeUnrefined", 3, 6, 120.0, 0.0, false, 6, 11},
                      RingCase{"CircularFisheye", 4, 4, 600.0 / 140.0 * 57.29577951308232, 220.0, true, 4, 4}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Photographs, RigAlignment,
                         ::testing::Values(RigCase{"Path", false}, RigCase{"ColdRipple", true},
                                           RigCase{"BytheWater", false}),
                         [](const ::testing::TestParamInfo<RigCase>& info) {
                             return std::string(info.param.photo) + (info.param.fovGiven ? "FovGiven" : "FovUnknown");
                         });

} // namespace
} // namespace norv
