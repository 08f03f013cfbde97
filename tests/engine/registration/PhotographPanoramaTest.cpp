// End-to-end verification on a real photograph: views with known orientations, focal length and
// lens distortion are cut by pure rotation from a full-sphere photograph (Debian's blender-data
// studio lights, CC0), then go the whole road: detection, matching, RANSAC, the match graph and
// the feature registration. The fixture converts the packaged EXR into a 16-bit TIFF at test time
// (OpenCV, test only) in the build folder.

#include "engine/geometry/ImageParams.h"
#include "engine/matching/MatchGraph.h"
#include "engine/matching/PairMatching.h"
#include "engine/registration/FeatureRegistration.h"
#include "tests/engine/matching/MatchingFixtures.h"
#include "tests/engine/registration/SyntheticPanorama.h"
#include "tests/support/StudioLight.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace norv::QMRegistration {
namespace {

using namespace synthetic;

using testsupport::studioLight;

// The fixture: the tone-mapped EXR as a 16-bit TIFF.
std::filesystem::path studioLightTiff()
{
    const std::filesystem::path out = std::filesystem::current_path() / "courtyard-16bit.tif";
    if (std::filesystem::exists(out))
        return out;
    const cv::Mat tone = testsupport::toneMappedStudioLight();
    if (tone.empty())
        return {};
    cv::Mat deep;
    tone.convertTo(deep, CV_16UC3, 65535.0);
    const std::filesystem::path temporary = std::filesystem::current_path() / "courtyard-16bit.part.tif";
    if (!cv::imwrite(temporary.string(), deep))
        return {};
    std::filesystem::rename(temporary, out);
    return out;
}

struct Sphere
{
    cv::Mat grey; // CV_32F, 0..1
    float sample(double lon, double lat) const
    {
        const double u = (lon / (2.0 * 3.141592653589793) + 0.5) * grey.cols - 0.5;
        const double v = (0.5 - lat / 3.141592653589793) * grey.rows - 0.5;
        const int x0 = int(std::floor(u)), y0 = std::clamp(int(std::floor(v)), 0, grey.rows - 2);
        const double fx = u - x0, fy = std::clamp(v - y0, 0.0, 1.0);
        auto at = [&](int x, int y) { return grey.at<float>(y, ((x % grey.cols) + grey.cols) % grey.cols); };
        return float((at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                     (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy);
    }
};

// View v of the panorama rendered from the sphere through the known camera and lens.
QMMatching::GreyImage renderView(const Panorama& p, int v, const Sphere& sphere)
{
    QMMatching::GreyImage out(p.width, p.height);
    const double f = p.focal();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double ix = x - (p.width - 1) * 0.5, iy = y - (p.height - 1) * 0.5;
            p.undistort(ix, iy);
            const double local[3] = {ix, iy, f};
            double ray[3];
            p.truth[std::size_t(v)].apply(local, ray);
            const double n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
            const double lon = std::atan2(ray[0], ray[2]), lat = -std::asin(ray[1] / n);
            out.row(y)[x] = std::uint8_t(std::clamp(sphere.sample(lon, lat) * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    return out;
}

// Several seconds: ten rendered views through detection, matching and registration are the point.
TEST(PhotographPanorama, RecoversCamerasCutFromARealPhotograph)
{
    if (!std::filesystem::exists(studioLight))
        NORV_SKIP_WITHOUT_REFERENCE() << "blender-data is not installed (scripts/setup)";
    const std::filesystem::path tiff = studioLightTiff();
    ASSERT_FALSE(tiff.empty()) << "the fixture could not convert " << studioLight;
    cv::Mat deep = cv::imread(tiff.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(deep.type(), CV_16UC3);
    Sphere sphere;
    cv::Mat colour;
    deep.convertTo(colour, CV_32FC3, 1.0 / 65535.0);
    std::vector<cv::Mat> channels;
    cv::split(colour, channels);
    sphere.grey = (channels[0] + channels[1] + channels[2]) / 3.0;

    // Ten views: a ring of eight, alternately 12 degrees up and down, and two steeper ones.
    auto p = std::make_unique<Panorama>();
    p->width = 600;
    p->height = 450;
    p->hfov = 75.0;
    p->lens.mode = 1;
    p->lens.k[1] = 0.005;
    p->lens.k[3] = -0.02;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> roll(-3.0, 3.0);
    for (int v = 0; v < 10; ++v) {
        const double yaw = v < 8 ? 45.0 * v : 22.5 + 90.0 * (v - 8);
        const double pitch = v < 8 ? (v % 2 ? 12.0 : -12.0) : (v == 8 ? 45.0 : -45.0);
        p->yaw.push_back(yaw);
        p->pitch.push_back(pitch);
        p->roll.push_back(roll(rng));
        p->truth.push_back(Rotation3::fromDegrees(yaw, pitch, p->roll.back()));
        p->params.push_back(std::make_unique<ImageParams>());
        p->images.push_back({p->width, p->height, 7, 0, p->params.back().get()});
    }
    std::vector<QMMatching::KeypointList> lists;
    for (int v = 0; v < 10; ++v)
        lists.push_back(QMMatching::testing::hessianKeypoints(renderView(*p, v, sphere)));
    auto pointers = QMMatching::testing::pointersTo(lists);
    const AlignmentPresets presets;
    QMMatching::matchImagePairs(presets, pointers, {}, {}, {});
    std::vector<MatchImageInfo> infos(10);
    for (int v = 0; v < 10; ++v) {
        infos[std::size_t(v)].keypoints = &lists[std::size_t(v)];
        infos[std::size_t(v)].width = p->width;
        infos[std::size_t(v)].height = p->height;
        infos[std::size_t(v)].hfov = p->hfov;
    }
    p->graph.matchPairs(infos, nullptr, presets.maxPointsPerPair, false, presets, {}, {});
    ASSERT_FALSE(p->graph.components.empty());
    p->set = p->graph.components.front();
    ASSERT_EQ(MatchGraph::imageCountOf(&p->set), 10);

    std::vector<LensGroup> lenses(1);
    lenses[0].lensMode = 1;
    lenses[0].focalPixels = p->focal() * 1.1;
    lenses[0].minFocalPixels = p->focal() * 0.5;
    lenses[0].maxFocalPixels = p->focal() * 2.0;
    FeatureRegistration reg(p->images, lenses, nullptr, presets);
    reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, true);

    const double rotation = worstRelativeRotationError(*p);
    const double fovError = std::fabs(p->params[0]->hfov - p->hfov);
    const double rms = p->set.rms * p->width * 0.015;
    int points = 0;
    for (const ImagePair* pair : p->set.pairs)
        points += pair->pointCount();
    std::printf("%d pairs, %d points: worst relative rotation %.3f deg, hfov error %.3f deg, RMS %.3f px "
                "(true cameras %.3f px)\n",
                p->set.pairCount(), points, rotation, fovError, rms, truthRmsPixels(*p));
    // Keypoints are found to a fraction of a pixel on the upsampled photograph; the limits state
    // the recovery this road achieves.
    EXPECT_LT(rotation, 0.15);
    EXPECT_LT(fovError, 0.3);
    EXPECT_LT(rms, 1.0);
}

} // namespace
} // namespace norv::QMRegistration
