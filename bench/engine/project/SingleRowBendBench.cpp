// Bending a single row of views onto the cylinder beside OpenCV's cylindrical warper on the
// same views with the same focal length (bilinear, constant border), in the same run. The
// "LensAndVignetting" pair bends through a lens model and a vignetting correction as well, which
// OpenCV's warper does not do: its ratio is the price of the two against the plain peer.
#include "bench/engine/project/BenchSupport.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/singlerow/RowAligner.h"
#include "engine/registration/LensDistortionFit.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace norv::bench {
namespace {

constexpr int viewCount = 6;

struct Views
{
    int width, height;
    // At 0.9 of the width this is 2700 pixels for a 3000-pixel view, a horizontal field of about
    // 58 degrees, so neighbours 25 degrees apart share more than half of their content.
    double focal; // pixels
    std::vector<std::unique_ptr<PanoImage>> images;
    std::vector<cv::Mat> mats;
};

// Six views with a textured content (no pattern repeats within a view), 25 degrees of yaw apart.
Views makeViews(int width, int height)
{
    Views v{width, height, width * 0.9, {}, {}};
    for (int i = 0; i < viewCount; ++i) {
        auto image = std::make_unique<PanoImage>(width, height, PixelType::Rgba8);
        cv::Mat mat(height, width, CV_8UC4);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = image->rowPointer(y);
            for (int x = 0; x < width; ++x) {
                // The step of 0.436 radians is 25 degrees. Longitude and latitude are those of the
                // ray through the pixel, so a direction seen by two neighbouring views gets the
                // same texture in both.
                const double lon = i * 0.436 + std::atan2(x - width / 2.0, v.focal);
                const double lat = std::atan2(y - height / 2.0, std::hypot(x - width / 2.0, v.focal));
                // The two terms add at most 120 to 127.5, so values stay between 7.5 and 247.5 and
                // the conversion to a byte cannot wrap. Each channel has its own frequencies.
                for (int c = 0; c < 3; ++c)
                    row[4 * x + c] = std::uint8_t(127.5 + 60 * std::sin(lon * (37 + 11 * c)) * std::cos(lat * 29) +
                                                  60 * std::sin(lon * 173 + lat * 151 * (c + 1)));
                row[4 * x + 3] = 0;
            }
            // Copied row by row, so the two images may pad their rows differently; both sides then
            // bend identical bytes.
            std::memcpy(mat.ptr(y), row, std::size_t(width) * 4);
        }
        v.images.push_back(std::move(image));
        v.mats.push_back(mat);
    }
    return v;
}

Views& views(int megapixels)
{
    // Both sizes are built on the first call, whichever is asked for. The callers fetch their
    // views before measure, which keeps this work out of the timed part.
    static Views six = makeViews(3000, 2000), twentyFive = makeViews(6124, 4082);
    return megapixels == 6 ? six : twentyFive;
}

void bendOurs(benchmark::State& state, int megapixels, bool corrected = false)
{
    Views& v = views(megapixels);
    PanoramaSettings settings;
    settings.sensorWidth = 36;
    settings.sensorHeight = 24;
    settings.horizon = 0.5;
    singlerow::SingleRowAlign aligner;
    aligner.configure(false, &settings, false, true);
    // Converts the focal length from pixels to millimetres by the ratio of the diagonals: 2700 *
    // 43.27 / 3605.6 = 32.4 mm for the 3000 x 2000 views.
    const double focalMm = v.focal * std::hypot(36.0, 24.0) / std::hypot(double(v.width), double(v.height));
    const double zero[2] = {0, 0};
    // The lens and the vignetting are prepared once in every case, outside the timed part, but
    // reach warpImage only when corrected is set.
    const auto lens = QMRegistration::makeLensDistortion(0, 0.01, 0, 0, zero, zero, 1, false, v.width, v.height);
    ColourCorrection vignetting;
    vignetting.vignettingEnabled = true;
    vignetting.vignetting[2] = -0.3f;
    vignetting.rebuildTables();
    // The key must equal the one bendOpenCv builds for its peer, here "6", "25" or "6-lens"; a
    // change on one side has to be made on the other.
    const std::string key = std::to_string(megapixels) + (corrected ? "-lens" : "");
    measure(state, key, false, std::int64_t(viewCount) * v.width * v.height, [&] {
        for (const auto& source : v.images) {
            // The views are shared by several benchmarks, so warpImage gets a new image made from
            // the view each time. Making it counts in the measured time.
            PanoImage image(*source);
            aligner.warpImage(image, focalMm, 0, 0, 0, true, false, {}, corrected ? lens.get() : nullptr,
                              corrected ? &vignetting : nullptr);
            benchmark::DoNotOptimize(image.rowPointer(0));
        }
    });
}

void bendOpenCv(benchmark::State& state, int megapixels, const std::string& suffix = "")
{
    Views& v = views(megapixels);
    // The principal point is the centre of the view. K and R have to be 32-bit float, since
    // OpenCV's warpers assert that type.
    cv::Mat K = (cv::Mat_<float>(3, 3) << float(v.focal), 0, float(v.width / 2.0), 0, float(v.focal),
                 float(v.height / 2.0), 0, 0, 1);
    // No rotation: the yaw is only in the texture, and each view is bent about its own axis, as on
    // the other side.
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    // With the focal length as the scale, the cylinder keeps the view's resolution at its centre:
    // 3000 pixels bend to about 2 * 2700 * atan(1500 / 2700) = 2738.
    cv::detail::CylindricalWarper warper(static_cast<float>(v.focal));
    measure(state, std::to_string(megapixels) + suffix, true, std::int64_t(viewCount) * v.width * v.height, [&] {
        for (const cv::Mat& source : v.mats) {
            cv::Mat bent;
            warper.warp(source, K, R, cv::INTER_LINEAR, cv::BORDER_CONSTANT, bent);
            benchmark::DoNotOptimize(bent.data);
        }
    });
}

void BM_BendSixViews6MP_Quillmere(benchmark::State& state) { bendOurs(state, 6); }
void BM_BendSixViews6MP_OpenCV(benchmark::State& state) { bendOpenCv(state, 6); }
void BM_BendSixViews6MP_QuillmereLensAndVignetting(benchmark::State& state) { bendOurs(state, 6, true); }
// The same work as the plain 6-megapixel peer, repeated under the "-lens" key so that the
// corrected run has a partner.
void BM_BendSixViews6MP_OpenCVPlainPeer(benchmark::State& state) { bendOpenCv(state, 6, "-lens"); }
void BM_BendSixViews25MP_Quillmere(benchmark::State& state) { bendOurs(state, 25); }
void BM_BendSixViews25MP_OpenCV(benchmark::State& state) { bendOpenCv(state, 25); }

// Benchmarks run in the order of registration by default, which puts each peer directly after its
// partner. Real time is used because processor time of the calling thread would miss work done on
// other threads.
BENCHMARK(BM_BendSixViews6MP_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BendSixViews6MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BendSixViews6MP_QuillmereLensAndVignetting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BendSixViews6MP_OpenCVPlainPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BendSixViews25MP_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BendSixViews25MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace norv::bench
