// Stitches views cut from a real photograph, with known angles, exposures and white balance, from
// the command line, and holds the panorama against the photograph: the rig reads the photograph
// as a part of the sphere, so the stitched panorama is a similarity of it.

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/image/StreamImagePixels.h"
#include "tests/ui/shell/ProgramRun.h"
#include "ui/shell/BatchDocumentSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Debian's plasma-workspace-wallpapers, installed by scripts/setup.
const QString forest = QStringLiteral("/usr/share/wallpapers/Path/contents/images/1920x1200.jpg");
const QString ripple = QStringLiteral("/usr/share/wallpapers/ColdRipple/contents/images/1920x1200.jpg");
const QString sampleRig = QStringLiteral(NORV_PROGRAM_DIR "/norv_sample_rig");

struct Rig
{
    QStringList views;
    double focal35 = 0.0;
    double scale = 0.0; // pixels of the photograph per degree
    double hfov = 0.0;
};

// 2 rows of 3 views, 480 x 360, 40 degrees wide, roll within 2 degrees, exposure within a third of
// a stop and white balance within 5 %.
Rig cutRig(const ScratchFolder& home, const QString& photograph, const QString& folderName)
{
    Rig rig;
    const QString folder = QString::fromStdString(home.file(folderName.toStdString()));
    QDir().mkpath(folder);
    QProcess process;
    process.start(sampleRig, {photograph, folder, "2", "3", "480", "360", "40", "7", "2", "0.33", "0.05"});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "the rig could not be cut: " << process.readAllStandardError().toStdString();
        return rig;
    }
    QFile file(folder + "/rig.txt");
    if (!file.open(QIODevice::ReadOnly)) return rig;
    QTextStream in(&file);
    const QStringList head = in.readLine().split(' ');
    rig.scale = head.value(1).toDouble();
    rig.hfov = head.value(3).toDouble();
    rig.focal35 = head.value(5).toDouble();
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty()) rig.views << folder + "/" + line.section(' ', 0, 0);
    }
    return rig;
}

TEST(StitchEndToEnd, PanoramaOfARigIsASimilarityOfThePhotograph)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);

    const ProgramRun run = runProgram(
        home, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", "panorama.jpg", "-x"} + rig.views,
        300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const cv::Mat panorama = cv::imread(home.file("panorama.jpg"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(panorama.empty());
    // The photograph at about the views' own resolution, so both show the same detail.
    const double viewPixelsPerDegree = 240.0 / std::tan(rig.hfov / 2 * M_PI / 180) * M_PI / 180;
    const double reduction = viewPixelsPerDegree / rig.scale;
    cv::Mat photograph;
    cv::resize(cv::imread(forest.toStdString(), cv::IMREAD_GRAYSCALE), photograph, cv::Size(), reduction, reduction,
               cv::INTER_AREA);

    auto sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> kp, kq;
    cv::Mat dp, dq;
    sift->detectAndCompute(panorama, cv::noArray(), kp, dp);
    sift->detectAndCompute(photograph, cv::noArray(), kq, dq);
    std::vector<std::vector<cv::DMatch>> knn;
    cv::BFMatcher(cv::NORM_L2).knnMatch(dp, dq, knn, 2);
    std::vector<cv::Point2f> from, to;
    for (const auto& m : knn) {
        if (m.size() == 2 && m[0].distance < 0.7f * m[1].distance) {
            from.push_back(kp[m[0].queryIdx].pt);
            to.push_back(kq[m[0].trainIdx].pt);
        }
    }
    ASSERT_GE(from.size(), 50u);
    std::vector<unsigned char> inlier;
    const cv::Mat s = cv::estimateAffinePartial2D(from, to, inlier, cv::RANSAC, 2.0);
    ASSERT_FALSE(s.empty());
    std::vector<double> residuals;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!inlier[i]) continue;
        const double x = s.at<double>(0, 0) * from[i].x + s.at<double>(0, 1) * from[i].y + s.at<double>(0, 2);
        const double y = s.at<double>(1, 0) * from[i].x + s.at<double>(1, 1) * from[i].y + s.at<double>(1, 2);
        residuals.push_back(std::hypot(x - to[i].x, y - to[i].y));
    }
    ASSERT_GE(residuals.size(), 50u);
    std::sort(residuals.begin(), residuals.end());
    const double scale = std::hypot(s.at<double>(0, 0), s.at<double>(1, 0));
    const double angle = std::atan2(s.at<double>(1, 0), s.at<double>(0, 0)) * 180.0 / M_PI;
    // Residuals in panorama pixels. The panorama is rendered at the views' resolution, and levelled
    // from the views' own horizons, which the rig turns by up to 2 degrees each.
    EXPECT_LT(residuals[residuals.size() / 2] / scale, 1.0);
    EXPECT_NEAR(scale, 1.0, 0.02);
    EXPECT_LT(std::abs(angle), 2.0);
}

// The render of an aligned rig under a memory budget a quarter of the panorama's size streams its
// images through swap files and gives the same pixels.
TEST(StitchEndToEnd, RendersTheSamePixelsUnderABudgetAQuarterOfThePanorama)
{
    using norv::QMRenderer::StreamImage;
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;

    BatchSteps steps;
    addDocumentSteps(steps);
    BatchDocument document;
    ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
    std::vector<std::u16string> paths;
    for (const QString& view : rig.views) paths.push_back(view.toStdU16String());
    ASSERT_TRUE(document.panorama->loadImages(paths, false, nullptr, 0, true));
    BatchParameters parameters;
    parameters.focalLength = rig.focal35;
    ASSERT_TRUE(steps.align(document, parameters));

    auto renderPixels = [&] {
        document.panorama->resultImage.reset();
        EXPECT_TRUE(steps.render(document, parameters));
        StreamImage* result = document.panorama->resultImage.get();
        if (!result) return std::vector<std::uint64_t>{};
        EXPECT_EQ(norv::bytesPerPixel(result->pixelType()), 8);
        return norv::QMRenderer::readAll<std::uint64_t>(*result);
    };
    // Small blocks, so a small panorama still spreads over many of them.
    StreamImage::setLayoutBlockBytes(64 * 1024);
    const std::vector<std::uint64_t> whole = renderPixels();
    ASSERT_FALSE(whole.empty());
    StreamImage::setMemoryLimit(std::int64_t(whole.size() * sizeof(std::uint64_t) / 4));
    const std::vector<std::uint64_t> streamed = renderPixels();
    StreamImage::setMemoryLimit(0);
    StreamImage::setLayoutBlockBytes(0);
    EXPECT_TRUE(whole == streamed);
    document.panorama.reset();
    norv::imageIoRegistry = previous;
}

TEST(StitchEndToEnd, ImagesThatDoNotOverlapFailAndWriteNothing)
{
    ASSERT_TRUE(QFileInfo::exists(ripple)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig a = cutRig(home, forest, "a");
    const Rig b = cutRig(home, ripple, "b");
    ASSERT_FALSE(a.views.isEmpty());
    ASSERT_FALSE(b.views.isEmpty());
    const ProgramRun run = runProgram(home, {"-a", "-o", "panorama.jpg", "-x", a.views[0], b.views[0]}, 300000);
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(run.err.contains("Error")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("panorama.jpg"))));
}

} // namespace
