// A robotic head's long-lens grid through the real program: the saved script held against the
// rig's own layout (where the head pointed every view).

#include "tests/ScratchFolder.h"
#include "tests/support/SampleRigRun.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/RigGeometry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// Debian's plasma-workspace-wallpapers: a painting no other test cuts views from.
const QString landing = QStringLiteral("/usr/share/wallpapers/SafeLanding/contents/images/5120x2880.jpg");
const QString sampleRig = QStringLiteral(NORV_PROGRAM_DIR "/norv_sample_rig");

// A long lens resolves more than the photograph holds: a part of it enlarged to the size again,
// with a fine grain the enlargement does not have, as a real scene has at any scale. Seeded.
bool writeTexturedPhotograph(const std::string& path)
{
    const cv::Mat photo = cv::imread(landing.toStdString(), cv::IMREAD_COLOR);
    if (photo.empty()) return false;
    cv::Mat enlarged;
    cv::resize(photo(cv::Rect(1800, 1000, 1420, 800)), enlarged, cv::Size(5120, 2884), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(enlarged.size(), CV_32FC3);
    cv::RNG random(136);
    random.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(28));
    cv::GaussianBlur(grain, grain, cv::Size(0, 0), 0.8);
    cv::Mat textured;
    enlarged.convertTo(textured, CV_32FC3);
    textured += grain;
    textured.convertTo(enlarged, CV_8UC3);
    return cv::imwrite(path, enlarged, {cv::IMWRITE_JPEG_QUALITY, 95});
}

struct ScriptView
{
    double yaw = 0, pitch = 0, roll = 0, hfov = 0;
};

struct SavedScript
{
    double width = 0; // the "p" line's, over its field
    double field = 0;
    double cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    std::vector<ScriptView> views;
};

SavedScript readSavedScript(const QString& path)
{
    SavedScript s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return s;
    QTextStream in(&file);
    const QRegularExpression word(QStringLiteral("^([A-Za-z])(-?[0-9.eE+-]+)$"));
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.startsWith(QLatin1String("p ")) && !line.startsWith(QLatin1String("i "))) continue;
        std::map<QString, double> v;
        for (const QString& w : line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (w.startsWith(QLatin1Char('S'))) {
                const QStringList crop = w.mid(1).split(QLatin1Char(','));
                if (crop.size() == 4) {
                    s.cropLeft = crop[0].toDouble(), s.cropRight = crop[1].toDouble();
                    s.cropTop = crop[2].toDouble(), s.cropBottom = crop[3].toDouble();
                }
                continue;
            }
            const QRegularExpressionMatch m = word.match(w);
            if (m.hasMatch()) v[m.captured(1)] = m.captured(2).toDouble();
        }
        if (line.startsWith(QLatin1String("p "))) {
            s.width = v["w"];
            s.field = v["v"];
        } else {
            ScriptView view{v["y"], v["p"], v["r"],
                            v.count("v")      ? v["v"]
                            : s.views.empty() ? 0
                                              : s.views[0].hfov};
            s.views.push_back(view);
        }
    }
    return s;
}

struct RigView
{
    double yaw, pitch, roll;
};

// The part of the sphere the rig covers, in degrees of longitude and latitude (latitude growing
// downwards, as the photograph's rows): every view's border through its true rotation, the outer
// box of them all and the box every point of which some view covers (the innermost points of the
// outer rows' and columns' edges).
struct RigExtent
{
    double outerWidth = 0, outerHeight = 0, innerWidth = 0, innerHeight = 0;
};

RigExtent extentOf(const std::vector<RigView>& views, int rows, int columns, int width, int height,
                   double hfov)
{
    using namespace norv::camerashots;
    const double focal = width / 2.0 / std::tan(hfov / 2 * toRadians);
    double outerL = 1e9, outerR = -1e9, outerT = 1e9, outerB = -1e9;
    double innerL = -1e9, innerR = 1e9, innerT = -1e9, innerB = 1e9;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const RigView& a = views[std::size_t(r * columns + c)];
            const Matrix m = rotation(a.yaw * toRadians, a.pitch * toRadians, a.roll * toRadians);
            const auto at = [&](double u, double v, double& lon, double& lat) {
                const double x = (u - width / 2.0) / focal, y = (v - height / 2.0) / focal;
                const double dx = m[0] * x + m[1] * y + m[2], dy = m[3] * x + m[4] * y + m[5],
                             dz = m[6] * x + m[7] * y + m[8];
                lon = std::atan2(dx, dz) / toRadians;
                lat = std::atan2(dy, std::hypot(dx, dz)) / toRadians;
            };
            double leftMost = -1e9, rightMost = 1e9, topMost = -1e9, bottomMost = 1e9, lon, lat;
            for (int v = 0; v <= height; v += 8) {
                at(0, v, lon, lat), outerL = std::min(outerL, lon), leftMost = std::max(leftMost, lon);
                at(width, v, lon, lat), outerR = std::max(outerR, lon), rightMost = std::min(rightMost, lon);
            }
            for (int u = 0; u <= width; u += 8) {
                at(u, 0, lon, lat), outerT = std::min(outerT, lat), topMost = std::max(topMost, lat);
                at(u, height, lon, lat), outerB = std::max(outerB, lat),
                                         bottomMost = std::min(bottomMost, lat);
            }
            if (c == 0) innerL = std::max(innerL, leftMost);
            if (c == columns - 1) innerR = std::min(innerR, rightMost);
            if (r == 0) innerT = std::max(innerT, topMost);
            if (r == rows - 1) innerB = std::min(innerB, bottomMost);
        }
    return {outerR - outerL, outerB - outerT, innerR - innerL, innerB - innerT};
}

// 5 x 8 views of 640 x 480, 1.92 degrees across, at 28 % overlap (a common robotic-head
// setting), the head level (no roll): stitched with the grid given and without it, the canvas is
// the rig's extent, upright, and every view stands where the head pointed it, up to one turn of
// the whole about the vertical.
TEST(GridRig, ALongLensGridAtTwentyEightPercentStandsWhereTheHeadPointed)
{
    ScratchFolder home;
    const std::string photograph = home.file("landing-textured.jpg");
    ASSERT_TRUE(writeTexturedPhotograph(photograph)) << "the photograph is not installed";
    constexpr int rows = 5, columns = 8, width = 640, height = 480;
    const QString folder = QString::fromStdString(home.file("grid"));
    QDir().mkpath(folder);
    const norv::testsupport::CutRigFile file =
        norv::testsupport::runSampleRig(sampleRig, folder,
                                        {"--overlap=0.28", QString::fromStdString(photograph), folder, "5",
                                         "8", "640", "480", "1.923", "7", "0", "0", "0"});
    ASSERT_EQ(file.views.size(), rows * columns);
    const double hfov = file.head.value(3).toDouble();
    const QString focal35 = QString::number(file.head.value(5).toDouble(), 'f', 4);
    QStringList views;
    std::vector<RigView> truth;
    for (const QString& line : file.views) {
        const QStringList f = line.split(' ');
        views << folder + "/" + f[0];
        truth.push_back({f[1].toDouble(), f[2].toDouble(), f[3].toDouble()});
    }
    const RigExtent rig = extentOf(truth, rows, columns, width, height, hfov);

    for (const bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "with --grid 5x8" : "without --grid");
        const QString script =
            QStringLiteral("%1/plan-%2.pto").arg(QString::fromStdString(home.path)).arg(grid);
        const QStringList gridOption = grid ? QStringList{"--grid", "5x8"} : QStringList{};
        const ProgramRun run = runProgram(
            home, gridOption + QStringList{"-a", "-f", focal35, "-x", "-o", script} + views, 600000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("do not stand where the grid")))
            << run.err.toStdString();
        const SavedScript s = readSavedScript(script);
        ASSERT_EQ(s.views.size(), truth.size());
        ASSERT_GT(s.width, 0.0);
        const double perDegree = s.width / s.field;
        const double canvasWidth = (s.cropRight - s.cropLeft) / perDegree;
        const double canvasHeight = (s.cropBottom - s.cropTop) / perDegree;
        std::printf("%s: canvas %.3f x %.3f degrees, the rig's %.3f x %.3f covered (%.3f x %.3f outer)\n",
                    grid ? "grid" : "no grid", canvasWidth, canvasHeight, rig.innerWidth, rig.innerHeight,
                    rig.outerWidth, rig.outerHeight);
        // The crop keeps a few pixels off the covered edges (2 % of this grid's height at most).
        EXPECT_GT(canvasWidth, 0.975 * rig.innerWidth);
        EXPECT_LT(canvasWidth, 1.02 * rig.outerWidth);
        EXPECT_GT(canvasHeight, 0.975 * rig.innerHeight);
        EXPECT_LT(canvasHeight, 1.02 * rig.outerHeight);
        // The whole may stand turned about the vertical (the panorama's centre is the program's
        // choice); nothing else: every view's pitch and roll are the head's, its yaw the head's
        // plus that one turn.
        std::vector<double> turns;
        for (std::size_t i = 0; i < truth.size(); ++i)
            turns.push_back(std::remainder(s.views[i].yaw - truth[i].yaw, 360.0));
        std::nth_element(turns.begin(), turns.begin() + std::ptrdiff_t(turns.size() / 2), turns.end());
        const double turn = turns[turns.size() / 2];
        double worst = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            const ScriptView& v = s.views[i];
            const double off = std::hypot(std::remainder(v.yaw - truth[i].yaw - turn, 360.0) *
                                              std::cos(truth[i].pitch * norv::camerashots::toRadians),
                                          v.pitch - truth[i].pitch);
            worst = std::max(worst, off);
            EXPECT_LT(off, 0.05 * hfov) << "view " << i << " at yaw " << v.yaw << " pitch " << v.pitch;
            EXPECT_LT(std::abs(std::remainder(v.roll - truth[i].roll, 360.0)), 0.5) << "view " << i;
        }
        std::printf("%s: worst view %.4f degrees from where the head pointed it\n", grid ? "grid" : "no grid",
                    worst);
    }
}

} // namespace
