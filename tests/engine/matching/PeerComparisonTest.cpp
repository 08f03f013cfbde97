// Comparisons with OpenCV (a test-only peer) and with Debian's packaged test photographs.
#include "engine/matching/AreaFiltration.h"
#include "engine/matching/CornerDetector.h"
#include "engine/matching/MatchGraph.h"
#include "engine/matching/Ransac.h"
#include "MatchingFixtures.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <set>

namespace norv::QMMatching {
namespace {

using namespace testing;

const std::filesystem::path photoFolder = "/usr/share/doc/opencv-doc/examples/data";

cv::Mat toMat(const GreyImage& g)
{
    return cv::Mat(g.height, g.width, CV_8UC1, const_cast<std::uint8_t*>(g.data.data())).clone();
}

TEST(PeerFast, SameCornersAsOpenCvAtAConstantThreshold)
{
    const GreyImage g = texturedScene(260, 200, 61);
    for (int t : {5, 12, 30}) {
        GreyImage map(g.width, g.height);
        std::fill(map.data.begin(), map.data.end(), std::uint8_t(t));
        std::vector<CornerCandidate> ours;
        detectFast(g, map, ours, 3);
        std::vector<cv::KeyPoint> theirs;
        cv::FAST(toMat(g), theirs, t, true, cv::FastFeatureDetector::TYPE_9_16);
        std::set<std::tuple<int, int, int>> a, b;
        for (const CornerCandidate& c : ours)
            a.emplace(int(c.x), int(c.y), int(c.response));
        for (const cv::KeyPoint& k : theirs)
            b.emplace(int(k.pt.x), int(k.pt.y), int(k.response));
        EXPECT_GT(a.size(), 5u) << t;
        EXPECT_EQ(a, b) << "threshold " << t;
    }
}

TEST(PeerBinaryDescriptor, PatternReadsTheSameBitsAsOpenCvOrb)
{
    // Descriptors of the same unrotated keypoints on the same smoothed image: only the sampling
    // pattern decides the bits, so the published table must agree bit for bit.
    const GreyImage g = texturedScene(200, 200, 71);
    cv::Mat mat = toMat(g);
    std::vector<cv::KeyPoint> points;
    for (int y = 50; y <= 150; y += 25)
        for (int x = 50; x <= 150; x += 25)
            points.emplace_back(float(x), float(y), 31.0f, 0.0f, 1.0f, 0);
    cv::Mat blurred;
    cv::GaussianBlur(mat, blurred, cv::Size(7, 7), 2, 2, cv::BORDER_REFLECT_101);
    cv::Mat descriptors;
    auto orb = cv::ORB::create(500, 1.2f, 1, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31);
    orb->compute(mat, points, descriptors);
    ASSERT_EQ(descriptors.rows, int(points.size()));
    const auto& pattern = binaryPattern();
    for (int i = 0; i < descriptors.rows; ++i) {
        const int cx = int(points[std::size_t(i)].pt.x), cy = int(points[std::size_t(i)].pt.y);
        for (int byte = 0; byte < 32; ++byte) {
            int bits = 0;
            for (int j = 0; j < 8; ++j) {
                const auto& p = pattern[std::size_t(16 * byte + 2 * j)];
                const auto& q = pattern[std::size_t(16 * byte + 2 * j + 1)];
                if (blurred.at<std::uint8_t>(cy + p[1], cx + p[0]) < blurred.at<std::uint8_t>(cy + q[1], cx + q[0]))
                    bits |= 1 << j;
            }
            EXPECT_EQ(bits, descriptors.at<std::uint8_t>(i, byte)) << "keypoint " << i << " byte " << byte;
        }
    }
}

TEST(PeerHull, SameCornersAsOpenCv)
{
    engineSrand(5);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<ControlPoint> points;
        std::vector<cv::Point2f> cvPoints;
        const int n = 3 + trial * 5;
        for (int i = 0; i < n; ++i) {
            ControlPoint c;
            c.xA = float(engineRand() % 10000) / 13.0f;
            c.yA = float(engineRand() % 10000) / 17.0f;
            points.push_back(c);
            cvPoints.emplace_back(float(c.xA), float(c.yA));
        }
        AreaFiltration f(points);
        f.computeHull(false);
        std::vector<cv::Point2f> hull;
        cv::convexHull(cvPoints, hull);
        std::set<std::pair<float, float>> a, b;
        for (const auto& h : f.hull())
            a.emplace(float(h.x), float(h.y));
        for (const auto& p : hull)
            b.emplace(p.x, p.y);
        EXPECT_EQ(a, b) << n << " points";
    }
}

TEST(PeerHomography, BestModelAgreesWithOpenCvOnItsInliers)
{
    const double h[9] = {0.95, 0.08, 25, -0.06, 1.02, -14, 0.00012, 0.00007, 1.0};
    engineSrand(77);
    std::vector<ControlPoint> points;
    for (int i = 0; i < 150; ++i) {
        ControlPoint c;
        c.xA = engineRand() % 800;
        c.yA = engineRand() % 600;
        const double w = h[6] * c.xA + h[7] * c.yA + h[8];
        // Up to +-0.5 px of noise, and a quarter wrong.
        c.xB = (h[0] * c.xA + h[1] * c.yA + h[2]) / w + (engineRand() % 101 - 50) / 100.0;
        c.yB = (h[3] * c.xA + h[4] * c.yA + h[5]) / w + (engineRand() % 101 - 50) / 100.0;
        if (i % 4 == 3)
            c.xB += 60 + engineRand() % 200;
        points.push_back(c);
    }
    std::vector<ControlPoint> out(points.size());
    int inliers = 0, inside = 0;
    Ransac r(points.data(), 150, points.data(), 150, out.data(), &inliers, &inside, 800, 600, true);
    r.run(1000, 3.0, 0.5, 1.5, 1.5);
    ASSERT_GE(inliers, 100);
    std::vector<cv::Point2d> src, dst;
    for (int i = 0; i < inliers; ++i) {
        src.emplace_back(out[std::size_t(i)].xA, out[std::size_t(i)].yA);
        dst.emplace_back(out[std::size_t(i)].xB, out[std::size_t(i)].yB);
    }
    const cv::Mat H = cv::findHomography(src, dst, 0);
    const double* m = r.bestModel();
    // Both models put every inlier within the error bound of the other's image.
    for (const auto& p : src) {
        const double w1 = m[6] * p.x + m[7] * p.y + m[8];
        const double w2 = H.at<double>(2, 0) * p.x + H.at<double>(2, 1) * p.y + H.at<double>(2, 2);
        const double u1 = (m[0] * p.x + m[1] * p.y + m[2]) / w1, v1 = (m[3] * p.x + m[4] * p.y + m[5]) / w1;
        const double u2 = (H.at<double>(0, 0) * p.x + H.at<double>(0, 1) * p.y + H.at<double>(0, 2)) / w2;
        const double v2 = (H.at<double>(1, 0) * p.x + H.at<double>(1, 1) * p.y + H.at<double>(1, 2)) / w2;
        EXPECT_LT(std::hypot(u1 - u2, v1 - v2), 3.0);
    }
}

// A packaged photograph as the pipeline sees it: grey with equal weights, scaled so the longer
// side fits the working size.
struct Photo
{
    GreyImage grey;
    double scale = 1.0;
    int width = 0;
    int height = 0;
};

Photo loadPhoto(const std::string& name, int workingSize, GreyWeights weights)
{
    const cv::Mat bgr = cv::imread((photoFolder / name).string(), cv::IMREAD_COLOR);
    Photo p;
    if (bgr.empty())
        return p;
    p.width = bgr.cols;
    p.height = bgr.rows;
    const GreyImage full = greyFromPixels(bgr.data, bgr.cols, bgr.rows, std::ptrdiff_t(bgr.step), 3, 2, 1, 0, -1,
                                          weights);
    p.scale = std::min(1.0, double(workingSize) / std::max(bgr.cols, bgr.rows));
    p.grey = p.scale < 1.0 ? full.resized(int(bgr.cols * p.scale + 0.5), int(bgr.rows * p.scale + 0.5)) : full;
    return p;
}

KeypointList keypointsOf(const Photo& p, bool corners)
{
    KeypointList list;
    if (corners) {
        PyramidCornerDetector(AlignmentPresets{}.cornerFeatureCount).detect(p.grey, list, p.scale);
        return list;
    }
    list = hessianKeypoints(p.grey);
    if (p.scale < 1.0)
        for (auto& k : list.items) {
            k->x = float(k->x / p.scale);
            k->y = float(k->y / p.scale);
        }
    return list;
}

// The inliers of the pair after the whole road: detection, matching, RANSAC, area filter.
std::vector<ControlPoint> pairInliers(const std::string& a, const std::string& b, bool corners)
{
    AlignmentPresets presets;
    const int working = corners ? presets.cornerWorkingSize : presets.hessianWorkingSize;
    const GreyWeights weights = corners ? lumaGreyWeights : equalGreyWeights;
    const Photo pa = loadPhoto(a, working, weights), pb = loadPhoto(b, working, weights);
    if (pa.width == 0 || pb.width == 0)
        return {};
    std::vector<KeypointList> lists;
    lists.push_back(keypointsOf(pa, corners));
    lists.push_back(keypointsOf(pb, corners));
    auto pointers = pointersTo(lists);
    matchImagePairs(presets, pointers, {}, {}, {});
    std::vector<MatchImageInfo> infos(2);
    for (int i = 0; i < 2; ++i) {
        const Photo& p = i == 0 ? pa : pb;
        infos[std::size_t(i)].keypoints = &lists[std::size_t(i)];
        infos[std::size_t(i)].width = p.width;
        infos[std::size_t(i)].height = p.height;
    }
    MatchGraph g;
    g.matchPairs(infos, nullptr, 1000, false, presets, {}, {});
    if (g.pairs.empty())
        return {};
    return g.pairs[0]->points;
}

// Inliers lie within RANSAC's bound (0.015 of the diagonal) of the fitted model, which itself
// differs a little from the truth: the median inlier sits within medianLimit pixels of the
// truth, the given quantile within the bound, every one within largest times the bound.
void expectAgreeWithGroundTruth(const std::vector<ControlPoint>& inliers, const double h[9], double diagonal,
                                std::size_t minimum, double medianLimit, double quantile, double largest)
{
    ASSERT_GE(inliers.size(), minimum);
    std::vector<double> e;
    for (const ControlPoint& c : inliers) {
        const double w = h[6] * c.xA + h[7] * c.yA + h[8];
        const double u = (h[0] * c.xA + h[1] * c.yA + h[2]) / w;
        const double v = (h[3] * c.xA + h[4] * c.yA + h[5]) / w;
        e.push_back(std::hypot(u - c.xB, v - c.yB));
    }
    std::sort(e.begin(), e.end());
    const double bound = 0.015 * diagonal;
    EXPECT_LT(e[e.size() / 2], medianLimit) << "median";
    EXPECT_LT(e[std::size_t(double(e.size() - 1) * quantile)], bound) << "quantile " << quantile;
    EXPECT_LT(e.back(), largest * bound) << "largest";
}

// A reference homography a -> b from OpenCV's SIFT with its own RANSAC, for photographs that
// come without ground truth.
std::vector<double> referenceHomography(const std::string& a, const std::string& b)
{
    const cv::Mat ia = cv::imread((photoFolder / a).string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat ib = cv::imread((photoFolder / b).string(), cv::IMREAD_GRAYSCALE);
    auto sift = cv::SIFT::create(2000);
    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    sift->detectAndCompute(ia, cv::noArray(), ka, da);
    sift->detectAndCompute(ib, cv::noArray(), kb, db);
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(da, db, knn, 2);
    std::vector<cv::Point2f> pa, pb;
    for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < 0.7f * m[1].distance) {
            pa.push_back(ka[std::size_t(m[0].queryIdx)].pt);
            pb.push_back(kb[std::size_t(m[0].trainIdx)].pt);
        }
    const cv::Mat H = cv::findHomography(pa, pb, cv::RANSAC, 1.5);
    std::vector<double> h(9);
    for (int i = 0; i < 9; ++i)
        h[std::size_t(i)] = H.at<double>(i / 3, i % 3) / H.at<double>(2, 2);
    return h;
}

bool havePhotos()
{
    return std::filesystem::exists(photoFolder / "graf1.png") && std::filesystem::exists(photoFolder / "leuvenA.jpg");
}

// The ground truth of graf 1 -> 3 from the packaged H1to3p.xml.
const double graf13[9] = {7.6285898e-01, -2.9922929e-01, 2.2567123e+02, 3.3443473e-01, 1.0143901e+00,
                          -7.6999973e+01, 3.4663091e-04, -1.4364524e-05, 1.0};

TEST(PeerPhotographs, GraffitiInliersFollowTheGroundTruth)
{
    if (!havePhotos())
        NORV_SKIP_WITHOUT_REFERENCE() << "opencv-doc photographs not installed (scripts/setup installs them)";
    for (bool corners : {false, true}) {
        SCOPED_TRACE(corners ? "corner detector" : "Hessian detector");
        expectAgreeWithGroundTruth(pairInliers("graf1.png", "graf3.png", corners), graf13, std::hypot(800, 640), 40,
                                   3.0, 0.9, 2.0);
    }
}

// The packaged Leuven pair is two shots of a turning camera with a near wall (a panorama pair
// with some parallax, not a lighting change): the reference is OpenCV's SIFT homography, which
// the parallax makes approximate, so the limits are wider than for the graffiti.
TEST(PeerPhotographs, LeuvenPanoramaPairFollowsTheReference)
{
    if (!havePhotos())
        NORV_SKIP_WITHOUT_REFERENCE() << "opencv-doc photographs not installed (scripts/setup installs them)";
    const std::vector<double> h = referenceHomography("leuvenA.jpg", "leuvenB.jpg");
    const double diagonal = std::hypot(751, 563);
    expectAgreeWithGroundTruth(pairInliers("leuvenA.jpg", "leuvenB.jpg", false), h.data(), diagonal, 40, 4.0, 0.75, 3.0);
    // The corner matches hold too few inliers for the keep rule (about 80 of 440 inside): the pair
    // is dropped, cleanly.
    const auto corners = pairInliers("leuvenA.jpg", "leuvenB.jpg", true);
    if (!corners.empty())
        expectAgreeWithGroundTruth(corners, h.data(), diagonal, 1, 4.0, 0.75, 3.0);
}

} // namespace
} // namespace norv::QMMatching
