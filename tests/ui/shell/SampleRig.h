#pragma once

// Rigs of views cut from a real photograph by tools/samplerig, for the tests that stitch them.

#include "tests/ScratchFolder.h"
#include "tests/support/SampleRigRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

// By default 2 rows of 3 views, 480 x 360, 40 degrees wide, roll within 2 degrees, exposure within
// a third of a stop and white balance within 5 % (`layout`: rows, columns, width, height, field of
// view, seed, roll, exposure and white balance as the rig tool takes them).
Rig cutRig(const ScratchFolder& home, const QString& photograph, const QString& folderName,
           const QStringList& layout = {"2", "3", "480", "360", "40", "7", "2", "0.33", "0.05"})
{
    Rig rig;
    const QString folder = QString::fromStdString(home.file(folderName.toStdString()));
    QDir().mkpath(folder);
    const norv::testsupport::CutRigFile file =
        norv::testsupport::runSampleRig(sampleRig, folder, QStringList{photograph, folder} + layout);
    rig.scale = file.head.value(1).toDouble();
    rig.hfov = file.head.value(3).toDouble();
    rig.focal35 = file.head.value(5).toDouble();
    for (const QString& line : file.views) rig.views << folder + "/" + line.section(' ', 0, 0);
    return rig;
}

// The XMP properties of a file as exiftool reads them, one "Name: value" a line.
inline QString xmpOf(const std::string& file)
{
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), {"-s2", "-XMP:All", QString::fromStdString(file)});
    if (!exiftool.waitForFinished(60000)) return QStringLiteral("exiftool did not answer");
    return QString::fromUtf8(exiftool.readAllStandardOutput()).simplified();
}

// A 4:3 view `width` pixels wide from the middle of the forest photograph; empty when the
// photograph is not installed.
inline cv::Mat forestView(int width)
{
    const cv::Mat photo = cv::imread(forest.toStdString(), cv::IMREAD_COLOR);
    cv::Mat view;
    if (!photo.empty())
        cv::resize(photo(cv::Rect(400, 200, 960, 720)), view, cv::Size(width, width * 3 / 4), 0, 0, cv::INTER_AREA);
    return view;
}

// A bracket of three shots of `view` two stops apart, made in linear light, written as
// <stem>-dark.jpg, <stem>-middle.jpg and <stem>-bright.jpg; their paths, darkest first.
inline QStringList writeBracket(const cv::Mat& view, const std::string& stem)
{
    cv::Mat linear;
    view.convertTo(linear, CV_32F, 1.0 / 255);
    cv::pow(linear, 2.2, linear);
    QStringList shots;
    for (const auto& [suffix, factor] : {std::pair{"-dark.jpg", 0.25}, {"-middle.jpg", 1.0}, {"-bright.jpg", 4.0}}) {
        cv::Mat shot;
        cv::pow(cv::min(linear * factor, 1.0), 1.0 / 2.2, shot);
        shot.convertTo(shot, CV_8U, 255);
        const std::string name = stem + suffix;
        if (!cv::imwrite(name, shot)) return {};
        shots << QString::fromStdString(name);
    }
    return shots;
}

// The bracket (writeBracket) of forestView(width); empty when the photograph is not installed.
inline QStringList forestBracket(const std::string& stem, int width)
{
    const cv::Mat view = forestView(width);
    return view.empty() ? QStringList() : writeBracket(view, stem);
}

// Pixels a degree at the centre of a rig's views (480 wide, as cutRig cuts them by default).
inline double viewPixelsPerDegree(const Rig& rig)
{
    return 240.0 / std::tan(rig.hfov / 2 * M_PI / 180) * M_PI / 180;
}

// Holds a panorama stitched from a rig of `forest` against the photograph: SIFT matches between
// the two fit a similarity with a median residual under one panorama pixel, scale 1 and a rotation
// within the views' roll.
inline void expectSimilarityOfPhotograph(const std::string& panoramaPath, const Rig& rig)
{
    const cv::Mat panorama = cv::imread(panoramaPath, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(panorama.empty());
    // The photograph at about the views' own resolution, so both show the same detail.
    const double reduction = viewPixelsPerDegree(rig) / rig.scale;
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

} // namespace
