// Hugin projects (.pto) through the program's batch mode, held against the peer's own tools:
// pano_trafo (its transform), nona (its renderer), pto_gen + cpfind + autooptimiser (its
// alignment).

#include "engine/interchange/PtoFile.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a peer tool in `folder`; its exit code (-1 when it did not run or finish).
int runPeer(const QString& folder, const QString& tool, const QStringList& arguments, QString* out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(tool, arguments);
    if (!p.waitForFinished(600000)) return -1;
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool havePeers()
{
    for (const char* tool : {"pto_gen", "cpfind", "autooptimiser", "nona", "pano_trafo"})
        if (QProcess::execute(QStringLiteral("sh"), {"-c", QStringLiteral("command -v %1 >/dev/null").arg(tool)}) != 0)
            return false;
    return true;
}

// The peer's own alignment of the images `names` in `folder` (pto_gen from the field of view
// `hfov`, cpfind, autooptimiser) written as `output`, its steps beside it; false when a tool failed.
bool peerAlignment(const QString& folder, const QStringList& names, double hfov, const QString& output)
{
    const QString stem = QFileInfo(output).completeBaseName();
    return runPeer(folder, "pto_gen", QStringList{"-f", QString::number(hfov), "-o", stem + "-gen.pto"} + names) == 0 &&
           runPeer(folder, "cpfind", {"--multirow", "-o", stem + "-cp.pto", stem + "-gen.pto"}) == 0 &&
           runPeer(folder, "autooptimiser", {"-a", "-l", "-s", "-o", output, stem + "-cp.pto"}) == 0;
}

// Panorama positions of points of one image of a script, by the peer's transform.
std::vector<std::array<double, 2>> peerPositions(const std::string& script, int image,
                                                 const std::vector<std::array<double, 2>>& points)
{
    QProcess p;
    p.start(QStringLiteral("pano_trafo"), {QString::fromStdString(script), QString::number(image)});
    if (!p.waitForStarted(30000)) return {};
    std::ostringstream in;
    in.precision(17);
    for (const auto& pt : points) in << pt[0] << " " << pt[1] << "\n";
    p.write(QByteArray::fromStdString(in.str()));
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) return {};
    std::istringstream out(p.readAllStandardOutput().toStdString());
    std::vector<std::array<double, 2>> result;
    double x, y;
    while (out >> x >> y) result.push_back({x, y});
    return result;
}

// The distances in degrees at which the peer's transform of the script's cameras puts the two
// ends of each of `points` (control points, in the script's own images). The script's own
// panorama may be of any projection, whose pixels are not the same angle everywhere (the peer's
// optimiser leaves a rectilinear one, whose pixels at the centre are 0.8 of its width over its
// field of view): the cameras are measured on a full equirectangular turn of 0.01 degrees a pixel.
std::vector<double> controlPointErrorsDeg(const std::string& script, const std::vector<norv::PtoControlPoint>& points)
{
    std::string text = readText(script);
    const std::size_t line = text.rfind("p ", 0) == 0 ? 0 : text.find("\np ") + 1;
    if (line == std::string::npos + 1) return {};
    const std::size_t end = text.find('\n', line);
    text.replace(line, end - line, "p f2 w36000 h18000 v360 E0 R0 n\"TIFF_m\"");
    const std::string sphere = script + ".sphere.pto";
    std::ofstream(sphere) << text;
    norv::PtoProject p;
    if (!norv::parsePtoText(text, p) || p.width <= 0) return {};
    const double degPerPixel = p.hfov / p.width;
    // One run of the transform per image, for all the points it has.
    const int count = int(p.images.size());
    std::vector<std::vector<std::array<double, 2>>> in{std::size_t(count)}, out{std::size_t(count)};
    std::vector<std::pair<std::size_t, std::size_t>> where; // (index in image A's list, in B's)
    for (const norv::PtoControlPoint& c : points) {
        if (c.imageA >= count || c.imageB >= count) return {};
        where.emplace_back(in[std::size_t(c.imageA)].size(), in[std::size_t(c.imageB)].size() +
                                                                  (c.imageA == c.imageB ? 1 : 0));
        in[std::size_t(c.imageA)].push_back({c.xA, c.yA});
        in[std::size_t(c.imageB)].push_back({c.xB, c.yB});
    }
    for (int i = 0; i < count; ++i) {
        if (in[std::size_t(i)].empty()) continue;
        out[std::size_t(i)] = peerPositions(sphere, i, in[std::size_t(i)]);
        if (out[std::size_t(i)].size() != in[std::size_t(i)].size()) return {};
    }
    std::vector<double> errors;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto& a = out[std::size_t(points[k].imageA)][where[k].first];
        const auto& b = out[std::size_t(points[k].imageB)][where[k].second];
        double dx = std::fabs(a[0] - b[0]);
        if (p.projection != 0) dx = std::min(dx, p.width - dx); // across the seam of a full turn
        errors.push_back(std::hypot(dx, a[1] - b[1]) * degPerPixel);
    }
    return errors;
}

// A render of the rig spans the rig: at the views' resolution no wider than the photograph it was
// cut from, where a rig put at the seam of a full turn renders as the turn with its halves at
// either end.
void expectSpansTheRig(const std::string& panoramaPath, const Rig& rig)
{
    const cv::Mat panorama = cv::imread(panoramaPath, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(panorama.empty());
    const cv::Mat photograph = cv::imread(forest.toStdString(), cv::IMREAD_GRAYSCALE);
    EXPECT_LE(panorama.cols, photograph.cols * viewPixelsPerDegree(rig) / rig.scale * 1.05) << panoramaPath;
}

double rms(const std::vector<double>& v)
{
    double s = 0.0;
    for (double x : v) s += x * x;
    return v.empty() ? 1e9 : std::sqrt(s / double(v.size()));
}

// How far the picture of `b` lies from that of `a` (pixels, by phase correlation over the part both
// images span from their top left corners).
cv::Point2d pictureShift(const cv::Mat& a, const cv::Mat& b)
{
    const cv::Rect common(0, 0, std::min(a.cols, b.cols), std::min(a.rows, b.rows));
    cv::Mat greyA, greyB;
    cv::cvtColor(a(common), greyA, a.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    cv::cvtColor(b(common), greyB, b.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    greyA.convertTo(greyA, CV_32F);
    greyB.convertTo(greyB, CV_32F);
    return cv::phaseCorrelate(greyA, greyB);
}

class PtoPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        home = new ScratchFolder;
        rig = new Rig(cutRig(*home, forest, "rig"));
    }
    static void TearDownTestSuite()
    {
        delete rig;
        delete home;
    }
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
        ASSERT_EQ(rig->views.size(), 6);
        if (!havePeers()) GTEST_SKIP() << "scripts/setup installs hugin-tools";
    }
    static QString folder() { return QString::fromStdString(home->file("rig")); }

    static inline ScratchFolder* home = nullptr;
    static inline Rig* rig = nullptr;
};

// Our alignment saved as a script: the peer's transform makes our control points meet, the
// peer's renderer renders it, and the script opens and renders again here.
TEST_F(PtoPeer, OurAlignmentTravelsToThePeersTools)
{
    const std::string script = home->file("rig/ours.pto");
    const ProgramRun run = runProgram(
        *home, QStringList{"-a", "-f", QString::number(rig->focal35), "-o", QString::fromStdString(script), "-x"} +
                   rig->views,
        600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_FALSE(fs::exists(home->file("rig/ours.jpg")));
    norv::PtoProject p;
    std::string error;
    ASSERT_TRUE(norv::parsePtoText(readText(script), p, &error)) << error;
    ASSERT_EQ(p.images.size(), 6u);
    for (const auto& image : p.images) EXPECT_EQ(image.path.find('/'), std::string::npos) << image.path;
    ASSERT_GE(p.controlPoints.size(), 20u);
    // Our own points, mapped by the peer's transform of our saved cameras: as close as our
    // alignment put them (well within a pixel of the views at ~12 px per degree).
    const std::vector<double> errors = controlPointErrorsDeg(script, p.controlPoints);
    ASSERT_EQ(errors.size(), p.controlPoints.size());
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    const double pixelDeg = rig->hfov / 480.0;
    EXPECT_LT(sorted[sorted.size() / 2], pixelDeg) << "median control point error in degrees";
    EXPECT_LT(rms(errors), 2.0 * pixelDeg);

    // The peer's renderer of our saved project: a full turn at the views' resolution, which must
    // be the photograph's geometry as our own render is (below).
    // One camera, one lens: the peer's tools count one.
    QString summary;
    runPeer(folder(), "checkpto", {"ours.pto"}, &summary);
    EXPECT_TRUE(summary.contains(QStringLiteral("\n1 lenses"))) << summary.toStdString();

    ASSERT_EQ(runPeer(folder(), "nona", {"-m", "TIFF", "-o", "nona", "ours.pto"}), 0);
    expectSimilarityOfPhotograph(home->file("rig/nona.tif"), *rig);
    // The saved canvas and crop are those of our own render of the alignment: its size in whole
    // pixels, placed within the half pixel a crop of whole pixels can move it. Our render of the
    // script is that render in size and place; the peer's is in size, and in place within the
    // fraction of a pixel its own placing of pixel centres on the turn adds (about 0.6 across).
    const ProgramRun render = runProgram(
        *home, QStringList{"-a", "-f", QString::number(rig->focal35), "-o", "rig/ours-render.tif", "-x"} + rig->views,
        600000);
    ASSERT_EQ(render.code, 0) << render.err.toStdString();
    const cv::Mat direct = cv::imread(home->file("rig/ours-render.tif"), cv::IMREAD_COLOR);
    ASSERT_FALSE(direct.empty());
    const ProgramRun reopened = runProgram(*home, {QString::fromStdString(script), "-o", "rig/again.tif", "-x"}, 600000);
    ASSERT_EQ(reopened.code, 0) << reopened.err.toStdString();
    // And as bright: the render's gain is the script's E, its black and white points a comment
    // line of ours; our render of the script within a level of the render it was saved beside,
    // the peer's, which knows only E, within two.
    std::printf("saved script: E %.4f, levels %d..%d\n", p.exposure, p.blackPoint, p.whitePoint);
    for (const auto& [other, tolerance, levels] :
         {std::tuple{"rig/again.tif", 0.6, 1.0}, std::tuple{"rig/nona.tif", 1.5, 2.0}}) {
        SCOPED_TRACE(other);
        const cv::Mat rendered = cv::imread(home->file(other), cv::IMREAD_COLOR);
        ASSERT_FALSE(rendered.empty());
        EXPECT_EQ(rendered.cols, direct.cols);
        EXPECT_EQ(rendered.rows, direct.rows);
        const cv::Point2d shift = pictureShift(direct, rendered);
        EXPECT_LT(std::fabs(shift.x), tolerance);
        EXPECT_LT(std::fabs(shift.y), tolerance);
        if (rendered.size() != direct.size()) continue;
        // Over the pixels both cover.
        cv::Mat both = cv::Mat::zeros(direct.size(), CV_8U);
        for (int y = 0; y < direct.rows; ++y)
            for (int x = 0; x < direct.cols; ++x)
                both.at<std::uint8_t>(y, x) =
                    direct.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0) && rendered.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0)
                        ? 255
                        : 0;
        const cv::Scalar a = cv::mean(direct, both), b = cv::mean(rendered, both);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], levels) << "channel " << c;
    }

    const ProgramRun again = runProgram(*home, {QString::fromStdString(script), "-o", "again.jpg", "-x"}, 600000);
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    expectSimilarityOfPhotograph(home->file("again.jpg"), *rig);
    expectSpansTheRig(home->file("again.jpg"), *rig);
}

// Views large enough that the program aligns reduced copies of them, saved as a script named
// relative to the working folder: the images are named from the script's folder, and the control
// points are in the files' pixels, inside the images and meeting under the peer's transform.
TEST_F(PtoPeer, LargeViewsTravelWithTheirPointsInTheFilesPixels)
{
    const Rig large = cutRig(*home, forest, "large", {"1", "3", "1600", "1200", "40", "3", "1", "0", "0"});
    ASSERT_EQ(large.views.size(), 3);
    const ProgramRun run = runProgram(
        *home, QStringList{"-a", "-f", QString::number(large.focal35), "-o", "large.pto", "-x"} + large.views, 600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const std::string script = home->file("large.pto");
    norv::PtoProject p;
    std::string error;
    ASSERT_TRUE(norv::parsePtoText(readText(script), p, &error)) << error;
    ASSERT_EQ(p.images.size(), 3u);
    for (const auto& image : p.images) EXPECT_EQ(image.path.rfind("large/view-", 0), 0u) << image.path;
    ASSERT_GE(p.controlPoints.size(), 20u);
    for (const norv::PtoControlPoint& c : p.controlPoints) {
        EXPECT_TRUE(c.xA >= 0 && c.xA < 1600 && c.yA >= 0 && c.yA < 1200 && c.xB >= 0 && c.xB < 1600 && c.yB >= 0 &&
                    c.yB < 1200)
            << c.xA << "," << c.yA << " " << c.xB << "," << c.yB;
    }
    std::vector<double> sorted = controlPointErrorsDeg(script, p.controlPoints);
    ASSERT_EQ(sorted.size(), p.controlPoints.size());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[sorted.size() / 2], large.hfov / 1600.0) << "median control point error in degrees";
}

// The peer's alignment opened here renders the photograph's geometry; -a aligns it again from the
// images themselves (its own matches, not the script's points), starting from the script's field
// of view, about as well as the peer's optimiser by the peer's own control points.
TEST_F(PtoPeer, ThePeersAlignmentOpensAndAlignsAgain)
{
    const QString f = folder();
    QStringList names;
    for (const QString& v : rig->views) names << QFileInfo(v).fileName();
    ASSERT_TRUE(peerAlignment(f, names, rig->hfov, "peer.pto"));
    const std::string peer = home->file("rig/peer.pto");
    norv::PtoProject p;
    ASSERT_TRUE(norv::parsePtoText(readText(peer), p));
    ASSERT_GE(p.controlPoints.size(), 20u);

    const ProgramRun run = runProgram(*home, {QString::fromStdString(peer), "-o", "peer.jpg", "-x"}, 600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    expectSimilarityOfPhotograph(home->file("peer.jpg"), *rig);
    expectSpansTheRig(home->file("peer.jpg"), *rig);

    // The peer's renderer of its own alignment, on a full turn at the views' resolution.
    const double focal = 240.0 / std::tan(rig->hfov / 2.0 * M_PI / 180.0);
    const int width = int(std::lround(2.0 * M_PI * focal));
    ASSERT_EQ(runPeer(f, "pano_modify", {"-o", "peer-full.pto", "--projection=2", "--fov=360x180",
                                         QStringLiteral("--canvas=%1x%2").arg(width).arg(width / 2), "peer.pto"}),
              0);
    ASSERT_EQ(runPeer(f, "nona", {"-m", "TIFF", "-o", "peer-nona", "peer-full.pto"}), 0);
    expectSimilarityOfPhotograph(home->file("rig/peer-nona.tif"), *rig);

    const std::string ours = home->file("rig/realigned.pto");
    // Without -f: the script's field of view is where the alignment starts.
    const ProgramRun realign =
        runProgram(*home, {QString::fromStdString(peer), "-a", "-o", QString::fromStdString(ours), "-x"}, 600000);
    ASSERT_EQ(realign.code, 0) << realign.err.toStdString();
    // Aligned anew: the saved points are the program's own matches, not the script's.
    norv::PtoProject realigned;
    ASSERT_TRUE(norv::parsePtoText(readText(ours), realigned));
    ASSERT_FALSE(realigned.controlPoints.empty());
    const auto samePoint = [&](const norv::PtoControlPoint& c) {
        return std::any_of(p.controlPoints.begin(), p.controlPoints.end(), [&](const norv::PtoControlPoint& d) {
            return c.imageA == d.imageA && c.imageB == d.imageB && std::hypot(c.xA - d.xA, c.yA - d.yA) < 1e-3 &&
                   std::hypot(c.xB - d.xB, c.yB - d.yB) < 1e-3;
        });
    };
    EXPECT_LT(std::count_if(realigned.controlPoints.begin(), realigned.controlPoints.end(), samePoint),
              std::ptrdiff_t(realigned.controlPoints.size() / 2));
    const std::vector<double> peerErrors = controlPointErrorsDeg(peer, p.controlPoints);
    const std::vector<double> ourErrors = controlPointErrorsDeg(ours, p.controlPoints);
    ASSERT_EQ(ourErrors.size(), p.controlPoints.size());
    std::printf("control point residual by the peer's points: ours %.5f deg, peer's optimiser %.5f deg (rms)\n",
                rms(ourErrors), rms(peerErrors));
    // Both measured on the same sphere. The peer's optimiser minimises exactly this sum over
    // these points, ours its own matches, so on the peer's points ours can at best equal it:
    // within 2 % (a thousandth of a degree here, a hundredth of a view pixel).
    EXPECT_LE(rms(ourErrors), rms(peerErrors) * 1.02)
        << "ours " << rms(ourErrors) << " deg, peer " << rms(peerErrors) << " deg";
}

// -a on a script starts from the script's lens, as it would from the lens lensfun knows for the
// camera (the log says which start it took), and only starts there: the views of the rig have no
// distortion, and the fit leaves the script's barrel behind.
TEST_F(PtoPeer, AlignedAgainAScriptStartsFromItsLens)
{
    const QString f = folder();
    std::string script = "p f2 w1000 h500 v360 E0 R0\n";
    for (int i = 0; i < int(rig->views.size()); ++i) {
        const std::string name = QFileInfo(rig->views[i]).fileName().toStdString();
        script += i == 0 ? "i w480 h360 f0 v" + std::to_string(rig->hfov) + " a0 b-0.03 c0 d4 e-3"
                         : std::string("i w480 h360 f0 v=0 a=0 b=0 c=0 d=0 e=0");
        script += " y" + std::to_string(20 * i) + " p0 r0 Eev0 n\"" + name + "\"\n";
    }
    std::ofstream(f.toStdString() + "/lens.pto") << script;
    const ProgramRun run = runProgram(*home, {f + "/lens.pto", "-a", "-o", f + "/lens-again.pto", "-x"}, 600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("lens from the script: a 0, b -0.03, c 0, d 4, e -3 (the start of the fit)")))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("lensfun"))) << run.err.toStdString();
    norv::PtoProject again;
    ASSERT_TRUE(norv::parsePtoText(readText(f.toStdString() + "/lens-again.pto"), again));
    ASSERT_FALSE(again.images.empty());
    EXPECT_LT(std::fabs(again.images[0].value("b")), 0.01);
}

// The peer's alignment given a canvas and a crop by the peer's own tool, the crop then narrowed
// as a user narrows it: rendered here without -a it is the picture the peer's renderer makes of
// the script, of its size and with its content in the same places (the crop taken off more at
// one side than the other, so a crop turned upside down shows), not a crop of our own choosing.
// With -a the program crops what its own alignment covers.
TEST_F(PtoPeer, AScriptsCanvasAndCropRenderAsThePeersRendererRendersThem)
{
    const QString f = folder();
    QStringList names;
    for (const QString& v : rig->views) names << QFileInfo(v).fileName();
    ASSERT_TRUE(peerAlignment(f, names, rig->hfov, "crop-aligned.pto"));
    // On the sphere and on the cylinder, whose rows count along the tangent of the tilt.
    for (const char* projection : {"2", "1"}) {
        SCOPED_TRACE(projection);
        ASSERT_EQ(runPeer(f, "pano_modify",
                          {"-o", "crop-auto.pto", QStringLiteral("--projection=%1").arg(projection),
                           "--fov=AUTO", "--canvas=AUTO", "--crop=AUTO", "crop-aligned.pto"}),
                  0);
        norv::PtoProject automatic;
        ASSERT_TRUE(norv::parsePtoText(readText(home->file("rig/crop-auto.pto")), automatic));
        ASSERT_TRUE(automatic.hasCrop);
        // A quarter of the width and a fifth of the height off, more on the left and at the top.
        const auto& c = automatic.crop;
        const int left = int(c[0] + (c[1] - c[0]) * 0.15), right = int(c[1] - (c[1] - c[0]) * 0.10);
        const int top = int(c[2] + (c[3] - c[2]) * 0.12), bottom = int(c[3] - (c[3] - c[2]) * 0.08);
        ASSERT_EQ(runPeer(f, "pano_modify",
                          {"-o", "crop.pto",
                           QStringLiteral("--crop=%1,%2,%3,%4").arg(left).arg(right).arg(top).arg(bottom),
                           "crop-auto.pto"}),
                  0);
        ASSERT_EQ(runPeer(f, "nona", {"-m", "TIFF", "-o", "crop-nona", "crop.pto"}), 0);
        const cv::Mat peer = cv::imread(home->file("rig/crop-nona.tif"), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(peer.empty());
        ASSERT_EQ(peer.channels(), 4);
        EXPECT_EQ(peer.cols, right - left);
        EXPECT_EQ(peer.rows, bottom - top);

        const ProgramRun run = runProgram(*home, {f + "/crop.pto", "-o", f + "/crop-ours.tif", "-x"}, 600000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const cv::Mat ours = cv::imread(home->file("rig/crop-ours.tif"), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(ours.channels(), 4);
        // Whole pixels of the render, each edge rounded outwards.
        EXPECT_NEAR(ours.cols, peer.cols, 2);
        EXPECT_NEAR(ours.rows, peer.rows, 2);
        // The same picture in the same places: where both cover, the grey levels differ by a few
        // levels on the average (the two blends differ at the seams), and both cover nearly the same.
        const cv::Rect common(0, 0, std::min(ours.cols, peer.cols), std::min(ours.rows, peer.rows));
        cv::Mat oursGrey, peerGrey, oursAlpha, peerAlpha;
        cv::cvtColor(ours(common), oursGrey, cv::COLOR_BGRA2GRAY);
        cv::cvtColor(peer(common), peerGrey, cv::COLOR_BGRA2GRAY);
        cv::extractChannel(ours(common), oursAlpha, 3);
        cv::extractChannel(peer(common), peerAlpha, 3);
        const cv::Mat both = (oursAlpha == 255) & (peerAlpha == 255);
        ASSERT_GT(cv::countNonZero(both), common.area() / 2);
        cv::Mat difference;
        cv::absdiff(oursGrey, peerGrey, difference);
        const double meanDifference = cv::mean(difference, both)[0];
        const cv::Point2d shift = pictureShift(ours, peer);
        std::printf("script's crop: ours %dx%d, peer's %dx%d, mean grey difference %.2f, shift %.2f %.2f\n",
                    ours.cols, ours.rows, peer.cols, peer.rows, meanDifference, shift.x, shift.y);
        // Within the rounding of the crop's edges to whole pixels.
        EXPECT_LT(std::fabs(shift.x), 0.75);
        EXPECT_LT(std::fabs(shift.y), 0.75);
        EXPECT_LT(meanDifference, 4.0);
        EXPECT_LT(cv::countNonZero((oursAlpha == 255) != (peerAlpha == 255)), common.area() / 50);

        // Aligned anew, the program crops what its own alignment covers.
        const ProgramRun realigned =
            runProgram(*home, {f + "/crop.pto", "-a", "-o", f + "/crop-again.tif", "-x"}, 600000);
        ASSERT_EQ(realigned.code, 0) << realigned.err.toStdString();
        const cv::Mat again = cv::imread(home->file("rig/crop-again.tif"), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(again.empty());
        EXPECT_GT(again.cols, ours.cols * 1.1);
    }
}

// The alpha of the peer renderer's image of one view of a script rendered onto the view itself
// (a rectilinear panorama of the view's size and field of view): 0 where a mask leaves it out.
cv::Mat peerAlpha(const QString& folder, const std::string& scriptText, const std::string& name, double hfov)
{
    std::string text = scriptText;
    const std::size_t p = text.find("\np ") + 1, end = text.find('\n', p);
    text.replace(p, end - p, "p f0 w480 h360 v" + std::to_string(hfov) + " E0 R0 n\"TIFF_m c:NONE\"");
    std::ofstream(folder.toStdString() + "/" + name + ".pto") << text;
    if (runPeer(folder, "nona", {"-m", "TIFF_m", "-o", QString::fromStdString(name), QString::fromStdString(name + ".pto")}) != 0)
        return {};
    const cv::Mat image = cv::imread(folder.toStdString() + "/" + name + "0000.tif", cv::IMREAD_UNCHANGED);
    if (image.empty() || image.channels() != 4) return {};
    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    return alpha;
}

// Masks travel: a script's masks opened here and saved again leave out of the peer's render the
// very pixels the original script's masks leave out.
TEST_F(PtoPeer, MasksSavedHereLeaveOutWhatThePeersRendererLeftOut)
{
    const QString f = folder();
    const std::string name = QFileInfo(rig->views[0]).fileName().toStdString();
    const std::string v = std::to_string(rig->hfov);
    const std::string original =
        "p f2 w1000 h500 v360\n"
        "i w480 h360 f0 v" + v + " y0 p0 r0 Eev0 n\"" + name + "\"\n"
        // A slanted triangle, a rectangle with corners on pixel centres, a polygon past the edge.
        "k i0 t0 p\"40.3 30.8 210.6 60.2 90.1 250.7\"\n"
        "k i0 t0 p\"300 40 420 40 420 120 300 120\"\n"
        "k i0 t0 p\"380 300 520 280 500 400 400 380\"\n";
    std::ofstream(f.toStdString() + "/masked.pto") << original;
    const ProgramRun run = runProgram(*home, {f + "/masked.pto", "-o", f + "/masked-again.pto", "-x"}, 600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const std::string again = readText(f.toStdString() + "/masked-again.pto");
    EXPECT_NE(again.find("\nk i0 t0 p\""), std::string::npos) << again;

    const cv::Mat before = peerAlpha(f, original, "mask-before", rig->hfov);
    const cv::Mat after = peerAlpha(f, again, "mask-after", rig->hfov);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(before.size(), after.size());
    // The masks leave out a good part of the view, and the very same pixels both times.
    EXPECT_GT(cv::countNonZero(before == 0), 20000);
    EXPECT_EQ(cv::countNonZero((before == 0) != (after == 0)), 0);
}

// The levels of the picture in an 8-bit render: per channel (B, G, R) the brightest and the
// darkest level of its pixels, 3 pixels in from the picture's edge (where a renderer blends it
// with the background) and by percentiles, so that single pixels do not decide.
std::array<std::array<double, 2>, 3> pictureLevels(const cv::Mat& render)
{
    cv::Mat bgr = render;
    if (render.channels() == 4) cv::cvtColor(render, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat covered;
    cv::inRange(bgr, cv::Scalar(1, 1, 1), cv::Scalar(255, 255, 255), covered);
    if (render.channels() == 4) {
        cv::Mat alpha;
        cv::extractChannel(render, alpha, 3);
        covered &= alpha == 255;
    }
    cv::erode(covered, covered, cv::Mat::ones(7, 7, CV_8U));
    std::array<std::array<double, 2>, 3> levels{};
    for (int c = 0; c < 3; ++c) {
        std::vector<int> values;
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x)
                if (covered.at<uchar>(y, x)) values.push_back(bgr.at<cv::Vec3b>(y, x)[c]);
        if (values.size() < 1000) return {};
        std::sort(values.begin(), values.end());
        levels[std::size_t(c)] = {double(values[values.size() * 999 / 1000]), double(values[values.size() / 1000])};
    }
    return levels;
}

// The photometric model of a script rendered by the peer's renderer and by this program: a flat
// grey picture, one stop darker than the panorama's exposure, with a red and blue balance and a
// strong vignetting, comes out at the same levels in both. The picture's centre (its darkest part
// once the vignetting is taken out) and its corners (its brightest) do not depend on the
// projection, so the two renders can be held against each other without mapping one onto the
// other. The script's mean response (Ra–Re 0) is a curve of the forward basis; the program's
// curves are fitted to it, so a picture doubled in linear light comes out where the peer's does
// (it came out 9 levels brighter with the program's own mean curve).
TEST_F(PtoPeer, ExposureWhiteBalanceAndVignettingRenderAsThePeersRendererDoes)
{
    const QString f = folder();
    const cv::Mat grey(360, 480, CV_8UC3, cv::Scalar(110, 110, 110));
    ASSERT_TRUE(cv::imwrite(f.toStdString() + "/grey.png", grey));
    const std::string image = "i w480 h360 f0 v40 y0 p0 r0 Ra0 Rb0 Rc0 Rd0 Re0 Eev1 Er1.25 Eb0.8 Va1 Vb-0.2 Vc-0.1 Vd0 "
                              "Vx0 Vy0 Vm5 n\"grey.png\"\n";
    std::ofstream(f.toStdString() + "/grey.pto") << "p f2 w1000 h500 v360 E0 R0\n" + image;
    const ProgramRun run = runProgram(*home, {f + "/grey.pto", "-o", f + "/grey-ours.tif", "-x"}, 600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const cv::Mat ours = cv::imread(f.toStdString() + "/grey-ours.tif", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(ours.empty());
    std::ofstream(f.toStdString() + "/grey-peer.pto") << "p f0 w480 h360 v40 E0 R0 n\"TIFF_m c:NONE\"\n" + image;
    ASSERT_EQ(runPeer(f, "nona", {"-m", "TIFF_m", "-o", "grey-peer", "grey-peer.pto"}), 0);
    const cv::Mat peer = cv::imread(f.toStdString() + "/grey-peer0000.tif", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(peer.empty());
    const auto ourLevels = pictureLevels(ours), peerLevels = pictureLevels(peer);
    const char* const channel[] = {"blue", "green", "red"};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(channel[c]);
        std::printf("%s: corners ours %.0f, peer's %.0f; centre ours %.0f, peer's %.0f\n", channel[c],
                    ourLevels[std::size_t(c)][0], peerLevels[std::size_t(c)][0], ourLevels[std::size_t(c)][1],
                    peerLevels[std::size_t(c)][1]);
        // The vignetting taken out brightens the corners well above the centre.
        EXPECT_GT(peerLevels[std::size_t(c)][0] - peerLevels[std::size_t(c)][1], 20.0);
        // Each render rounds to whole levels once; the percentiles and the resampling of a flat
        // picture add no more than a level: 2 levels in all.
        EXPECT_NEAR(ourLevels[std::size_t(c)][0], peerLevels[std::size_t(c)][0], 2.0);
        EXPECT_NEAR(ourLevels[std::size_t(c)][1], peerLevels[std::size_t(c)][1], 2.0);
    }
}

// A script's white balance shows in the render as in the peer's renderer: a flat grey picture with
// red divided by 1.25 and blue by 0.8 comes out with red below the grey and blue above it, each
// channel within a few levels of the peer's (the two renderers' response curves differ a little).
TEST_F(PtoPeer, TheScriptsWhiteBalanceRendersAsThePeersRendererDoes)
{
    const QString f = folder();
    ASSERT_TRUE(cv::imwrite(f.toStdString() + "/grey-wb.png", cv::Mat(360, 480, CV_8UC3, cv::Scalar(110, 110, 110))));
    const std::string image = "i w480 h360 f0 v40 y0 p0 r0 Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1.25 Eb0.8 Va1 Vb0 Vc0 Vd0 "
                              "Vx0 Vy0 Vm5 n\"grey-wb.png\"\n";
    std::ofstream(f.toStdString() + "/grey-wb.pto") << "p f2 w1000 h500 v360 E0 R0\n" + image;
    const ProgramRun run = runProgram(*home, {f + "/grey-wb.pto", "-o", f + "/grey-wb-ours.tif", "-x"}, 600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    std::ofstream(f.toStdString() + "/grey-wb-peer.pto") << "p f0 w480 h360 v40 E0 R0 n\"TIFF_m c:NONE\"\n" + image;
    ASSERT_EQ(runPeer(f, "nona", {"-m", "TIFF_m", "-o", "grey-wb-peer", "grey-wb-peer.pto"}), 0);
    const auto ours = pictureLevels(cv::imread(f.toStdString() + "/grey-wb-ours.tif", cv::IMREAD_UNCHANGED));
    const auto peer = pictureLevels(cv::imread(f.toStdString() + "/grey-wb-peer0000.tif", cv::IMREAD_UNCHANGED));
    // Blue, green, red; the picture is flat, so its lowest level stands for it.
    for (const auto* levels : {&ours, &peer}) {
        EXPECT_GT((*levels)[0][1], (*levels)[1][1] + 10) << "blue";
        EXPECT_LT((*levels)[2][1], (*levels)[1][1] - 10) << "red";
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours[std::size_t(c)][1], peer[std::size_t(c)][1], 5.0) << "channel " << c;
}

// The part of the turn a script's equirectangular canvas and crop show, in degrees: yaw from,
// to, tilt from the top, to the bottom.
std::array<double, 4> cropDegrees(const norv::PtoProject& p)
{
    const double ppd = p.width / p.hfov;
    const std::array<double, 4> c = p.hasCrop ? p.crop : std::array<double, 4>{0.0, double(p.width), 0.0, double(p.height)};
    return {-p.hfov / 2 + c[0] / ppd, -p.hfov / 2 + c[1] / ppd, (p.height / 2.0 - c[2]) / ppd, (p.height / 2.0 - c[3]) / ppd};
}

// The image each link of `image`'s `key` leads to at the end of its chain; -1 without a link.
int linkRoot(const norv::PtoProject& p, std::size_t image, const std::string& key)
{
    int root = -1;
    for (std::size_t at = image, steps = 0; steps <= p.images.size(); ++steps) {
        const auto link = p.images[at].links.find(key);
        if (link == p.images[at].links.end()) break;
        root = link->second;
        at = std::size_t(root);
    }
    return root;
}

// The peer's own scripts, opened here, saved and opened again (a table): made by pto_gen in a work
// folder with the images in another one, aligned by the peer, given an equirectangular canvas with
// a crop, masks of both kinds and a stack. They open and save (no folder rule), the images named
// by absolute paths as the peer names them (by relative ones where they lie below the script),
// and what is saved keeps the links (one lens, as checkpto counts it), the optimisation variables,
// the masks, the stacks, the canvas and the crop, also saved a second time.
TEST_F(PtoPeer, ThePeersScriptsOpenAndSaveKeepingWhatTheyHold)
{
    const QString work = QString::fromStdString(home->file("work"));
    QDir().mkpath(work);
    QStringList names;
    for (const QString& v : rig->views) names << QStringLiteral("../rig/") + QFileInfo(v).fileName();
    ASSERT_TRUE(peerAlignment(work, names, rig->hfov, "aligned.pto"));
    ASSERT_EQ(runPeer(work, "pano_modify", {"-o", "peer.pto", "--projection=2", "--fov=AUTO", "--canvas=AUTO",
                                            "--crop=AUTO", "aligned.pto"}),
              0);
    std::string peer = readText(home->file("work/peer.pto"));
    ASSERT_NE(peer.find(" S"), std::string::npos) << peer;
    // The same with masks of both kinds, and the first two images a stack.
    std::istringstream lines(peer);
    std::string masked, line;
    int image = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("i ", 0) == 0) {
            // The first two images one stack: the second in the first one's place, its stack number.
            std::istringstream words(line);
            std::string word, kept;
            while (words >> word) {
                const bool place = image == 1 && word.size() > 1 && std::string("ypr").find(word[0]) != std::string::npos &&
                                   (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '-');
                const bool stack = word.size() > 1 && word[0] == 'j' && std::isdigit(static_cast<unsigned char>(word[1]));
                if (place) kept += std::string(" ") + word[0] + "=0";
                else if (!stack) kept += (kept.empty() ? "" : " ") + word;
            }
            kept.insert(kept.find(" n\""), " j" + std::to_string(std::max(0, image - 1)));
            line = kept;
            ++image;
        }
        masked += line + "\n";
    }
    masked += "k i0 t0 p\"10 10 200 10 200 150 10 150\"\nk i1 t1 p\"50 50 300 60 250 300\"\n"
              "k i2 t4 p\"20 200 120 200 120 340 20 340\"\n";
    std::ofstream(home->file("work/masked.pto")) << masked;

    for (const char* script : {"peer", "masked"}) {
        SCOPED_TRACE(script);
        const QString original = QStringLiteral("work/%1.pto").arg(script);
        const QString again = QStringLiteral("work/%1-again.pto").arg(script);
        const QString twice = QStringLiteral("work/%1-twice.pto").arg(script);
        const ProgramRun run = runProgram(*home, {original, "-o", again, "-x"}, 300000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const ProgramRun run2 = runProgram(*home, {again, "-o", twice, "-x"}, 300000);
        ASSERT_EQ(run2.code, 0) << run2.err.toStdString();
        norv::PtoProject o, a, t;
        std::string error;
        ASSERT_TRUE(norv::parsePtoText(readText(home->file(original.toStdString())), o, &error)) << error;
        for (auto* saved : {&a, &t}) {
            const std::string path = home->file((saved == &a ? again : twice).toStdString());
            ASSERT_TRUE(norv::parsePtoText(readText(path), *saved, &error)) << error;
            ASSERT_EQ(saved->images.size(), o.images.size());
            for (std::size_t i = 0; i < o.images.size(); ++i) {
                EXPECT_EQ(saved->images[i].path.front(), '/') << saved->images[i].path;
                EXPECT_TRUE(fs::exists(saved->images[i].path)) << saved->images[i].path;
                for (const auto& [key, target] : o.images[i].links)
                    EXPECT_EQ(linkRoot(*saved, i, key), linkRoot(o, i, key)) << i << " " << key;
                EXPECT_EQ(saved->images[i].links.size(), o.images[i].links.size()) << i;
                EXPECT_EQ(saved->images[i].value("j"), o.images[i].value("j")) << i;
            }
            EXPECT_EQ(saved->optimise, o.optimise);
            const auto kind = [](const norv::PtoProject& p, int type) {
                return std::count_if(p.masks.begin(), p.masks.end(), [&](const norv::PtoMask& k) { return k.type == type; });
            };
            EXPECT_EQ(kind(*saved, 0) > 0, kind(o, 0) > 0);
            EXPECT_EQ(kind(*saved, 1), kind(o, 1));
            // A lens mask stays one, on its own image.
            EXPECT_EQ(kind(*saved, 4), kind(o, 4));
            for (const norv::PtoMask& k : saved->masks) EXPECT_TRUE(k.type != 4 || k.image == 2) << k.image;
            const auto before = cropDegrees(o), after = cropDegrees(*saved);
            const double pixel = o.hfov / o.width;
            // Whole pixels of the render, each edge rounded outwards.
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(after[std::size_t(k)], before[std::size_t(k)], 2.5 * pixel) << k;
            EXPECT_NEAR(saved->width / saved->hfov, o.width / o.hfov, 0.01 * o.width / o.hfov);
            QString summary;
            runPeer(QString::fromStdString(home->path), "checkpto", {QString::fromStdString(path)}, &summary);
            EXPECT_TRUE(summary.contains(QStringLiteral("\n1 lenses"))) << summary.toStdString();
        }
    }
    // Saved beside its images, a script names them by their bare names.
    ASSERT_EQ(runProgram(*home, {"work/peer.pto", "-o", "rig/beside.pto", "-x"}, 300000).code, 0);
    norv::PtoProject beside;
    ASSERT_TRUE(norv::parsePtoText(readText(home->file("rig/beside.pto")), beside));
    for (const auto& image : beside.images) EXPECT_EQ(image.path.find('/'), std::string::npos) << image.path;
}

// The peer's stacks as its own tool makes them (pto_gen --stacklength=2 --linkstacks: each stack's
// second image linked to its first in place and stack number) come back from a round trip as the
// same stacks: every link leads where it led, and the peer's checker counts and groups them as
// before.
TEST_F(PtoPeer, ThePeersStacksComeBackAsTheSameStacks)
{
    QStringList names;
    for (const QString& v : rig->views) names << QFileInfo(v).fileName();
    ASSERT_EQ(runPeer(folder(), "pto_gen", QStringList{"--stacklength=2", "--linkstacks", "-f", QString::number(rig->hfov),
                                                       "-o", "stacks.pto"} + names),
              0);
    const ProgramRun run = runProgram(*home, {"rig/stacks.pto", "-o", "rig/stacks-again.pto", "-x"}, 300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    norv::PtoProject before, after;
    ASSERT_TRUE(norv::parsePtoText(readText(home->file("rig/stacks.pto")), before));
    ASSERT_TRUE(norv::parsePtoText(readText(home->file("rig/stacks-again.pto")), after));
    ASSERT_EQ(after.images.size(), before.images.size());
    for (std::size_t i = 0; i < before.images.size(); ++i)
        for (const char* key : {"y", "p", "r", "j"}) {
            SCOPED_TRACE(std::to_string(i) + " " + key);
            EXPECT_EQ(linkRoot(after, i, key), linkRoot(before, i, key));
            EXPECT_EQ(after.images[i].value(key), before.images[i].value(key));
        }
    QString peerSays, oursSays;
    runPeer(folder(), "checkpto", {"stacks.pto"}, &peerSays);
    runPeer(folder(), "checkpto", {"stacks-again.pto"}, &oursSays);
    const auto stacksAndGroups = [](const QString& summary) {
        const int at = summary.indexOf(QStringLiteral(" stacks"));
        return at < 0 ? QString() : summary.mid(summary.lastIndexOf(QLatin1Char('\n'), at) + 1);
    };
    EXPECT_TRUE(peerSays.contains(QStringLiteral("\n3 stacks"))) << peerSays.toStdString();
    EXPECT_EQ(stacksAndGroups(oursSays).remove(QStringLiteral("stacks-again.pto")),
              stacksAndGroups(peerSays).remove(QStringLiteral("stacks.pto")))
        << oursSays.toStdString();
}

// Comment lines of a script, about `bytes` in all.
std::string comments(std::size_t bytes)
{
    const std::string line = "# " + std::string(97, '-') + "\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    return text;
}

// Hostile scripts end with a clear error and write nothing, the same however the script's name is
// spelt: images that name no image file (a device, a file of the system's own, a folder, a pipe),
// links in a ring, missing images, impossible sizes and numbers that are none.
TEST_F(PtoPeer, HostileScriptsAreRefusedAndWriteNothing)
{
    const std::string name = "rig/" + QFileInfo(rig->views[0]).fileName().toStdString();
    fs::create_directories(home->file("rig/folder.jpg"));
    if (!fs::exists(home->file("rig/pipe.jpg"))) {
        ASSERT_EQ(::mkfifo(home->file("rig/pipe.jpg").c_str(), 0600), 0);
    }
    struct Case
    {
        const char* file;
        std::string text;
        const char* says;
    };
    const std::string p = "p f2 w100 h50 v360\n";
    const Case cases[] = {
        {"device.pto", p + "i w480 h360 f0 v40 n\"/dev/zero\"\n",
         "\"/dev/zero\" ist keine lesbare Bilddatei (ein Gerät)"},
        {"proc.pto", p + "i w480 h360 f0 v40 n\"/proc/self/environ\"\n",
         "ist keine lesbare Bilddatei (eine Datei des Systems)"},
        {"folder.pto", p + "i w480 h360 f0 v40 n\"rig/folder.jpg\"\n",
         "ist keine lesbare Bilddatei (ein Ordner)"},
        {"pipe.pto", p + "i w480 h360 f0 v40 n\"rig/pipe.jpg\"\n", "ist keine lesbare Bilddatei (eine Pipe)"},
        {"loop.pto", p + "i w480 h360 f0 v=1 n\"" + name + "\"\ni w480 h360 f0 v=0 n\"" + name + "\"\n",
         "Ring"},
        {"missing.pto", p + "i w480 h360 f0 v40 n\"gone.jpg\"\n", "gone.jpg"},
        {"huge.pto", p + "i w900000 h900000 f0 v40 n\"" + name + "\"\n", "zu groß"},
        {"nan.pto", p + "i w480 h360 f0 v40 ynan n\"" + name + "\"\n", "\"ynan\" ist keine Zahl"},
        {"exposure.pto", "p f2 w100 h50 v360 E1e300\ni w480 h360 f0 v40 n\"" + name + "\"\n",
         "die Panoramabelichtung 1e+300 EV ist unmöglich"},
        {"narrow.pto", "p f2 w100 h50 v1e-300\ni w480 h360 f0 v40 n\"" + name + "\"\n",
         "das Panoramablickfeld v1e-300 ist unmöglich"},
        // Past the reader's 64 MiB: said as what it is, not as a file that is none.
        {"large.pto", p + "i w480 h360 f0 v40 n\"" + name + "\"\n" + std::string(80 << 20, '#'),
         "zu groß für ein Hugin-Projekt"},
        // The same with the comments first, where the head the kind of a file is told by holds none
        // of the script's lines.
        {"large-comments-first.pto", comments(70 << 20) + p + "i w480 h360 f0 v40 n\"" + name + "\"\n",
         "zu groß für ein Hugin-Projekt"},
    };
    for (const Case& c : cases) {
        std::ofstream(home->file(c.file)) << c.text;
        for (const QString& spelling :
             {QString::fromLatin1(c.file), QStringLiteral("./") + c.file, QString::fromStdString(home->file(c.file))}) {
            SCOPED_TRACE(spelling.toStdString());
            const ProgramRun run = runProgram(*home, {spelling, "-o", "bad.jpg", "-x"});
            EXPECT_EQ(run.code, 2) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
            EXPECT_FALSE(fs::exists(home->file("bad.jpg")));
        }
    }
}

// A template past the reader's size bound is said to be too large, wherever its bulk is, not to be
// no regular file or no project.
TEST_F(PtoPeer, ATemplateTooLargeIsSaidToBeSo)
{
    std::string lines = "p f2 w1000 h500 v360\n";
    for (int i = 0; i < 2; ++i)
        lines += "i w480 h360 f0 v40 y" + std::to_string(i * 30) + " n\"rig/" +
                 QFileInfo(rig->views[i]).fileName().toStdString() + "\"\n";
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "comments first" : "comments last");
        const std::string file = home->file("large-template.pto");
        std::ofstream(file) << (first ? comments(70 << 20) + lines : lines + comments(70 << 20));
        const ProgramRun run = runProgram(*home, {"--template", QString::fromStdString(file), "-o", "t.jpg",
                                                  "-x", rig->views[0], rig->views[1]});
        EXPECT_NE(run.code, 0);
        EXPECT_TRUE(run.err.contains(QStringLiteral("zu groß für ein Hugin-Projekt")))
            << run.err.toStdString();
        EXPECT_FALSE(fs::exists(home->file("t.jpg")));
    }
    fs::remove(home->file("large-template.pto"));
}

// A crop that holds nothing of the canvas (left past right) or reaches past it is not taken, and
// the run says so: the whole canvas is rendered.
TEST_F(PtoPeer, ACropOutsideTheCanvasIsSaidAndLeftOut)
{
    const std::string name = "rig/" + QFileInfo(rig->views[0]).fileName().toStdString();
    for (const char* crop : {"S60,20,0,50", "S0,100,0,80"}) {
        SCOPED_TRACE(crop);
        std::ofstream(home->file("crop.pto")) << "p f2 w100 h50 v360 " << crop << "\ni w480 h360 f0 v40 n\"" << name
                                              << "\"\n";
        const ProgramRun run = runProgram(*home, {"crop.pto", "-o", "crop.tif", "-x"});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("Ausschnitt außerhalb der Panoramafläche"))) << run.err.toStdString();
    }
}

// The least address space (KiB, to 16 MiB) in which the program, on one thread, opens a script of
// one absent image and says that it is missing: what a run needs before any image is there.
qint64 baselineAddressSpaceKiB(const ScratchFolder& home)
{
    std::ofstream(home.file("one-absent.pto")) << "p f2 w100 h50 v360\ni w480 h360 f0 v40 n\"absent.jpg\"\n";
    qint64 low = 16 * 1024, high = 16 * 1024 * 1024;
    while (high - low > 16 * 1024) {
        const qint64 mid = (low + high) / 2;
        const ProgramRun run =
            runProgram(home, {"one-absent.pto", "--threads", "1", "-o", "bad.jpg", "-x"}, 60000, {}, {}, mid);
        (run.code == 2 && run.err.contains(QStringLiteral("absent.jpg")) ? high : low) = mid;
    }
    return high;
}

// Masks are made only for image files that are there, at their own sizes: a script of absent
// images whose lines claim 196 megapixels each, with a mask on each, asks for no memory of them.
// A chain of links through ten thousand images is followed once per link.
TEST_F(PtoPeer, MasksAndLinksOfAHugeScriptCostNothingBeforeTheImagesAreThere)
{
    std::string masked = "p f2 w100 h50 v360\n";
    for (int i = 0; i < 40; ++i) masked += "i w14000 h14000 f0 v40 n\"absent-" + std::to_string(i) + ".jpg\"\n";
    for (int i = 0; i < 40; ++i) masked += "k i" + std::to_string(i) + " t0 p\"0 0 14000 0 14000 14000 0 14000\"\n";
    std::ofstream(home->file("masked-absent.pto")) << masked;
    // Bounded to half of what the masks of the image lines would take (40 x 24.5 MB).
    const ProgramRun run = runProgram(*home, {"masked-absent.pto", "--threads", "1", "-o", "bad.jpg", "-x"}, 60000,
                                      {}, {}, baselineAddressSpaceKiB(*home) + 500 * 1024);
    EXPECT_EQ(run.code, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("absent-0.jpg"))) << run.err.toStdString();

    std::string chain = "p f2 w100 h50 v360\n";
    for (int i = 0; i < norv::maxPtoImages; ++i) {
        chain += "i w480 h360 f0";
        for (const char* key : {"v", "a", "b", "c", "d", "e", "g", "t", "Va", "Vb", "Vc", "Vd", "Vx", "Vy", "Ra", "Rb",
                                "Rc", "Rd", "Re", "Eev", "Er", "Eb", "r", "p", "y", "TrX", "TrY", "TrZ", "Tpy", "Tpp"})
            chain += std::string(" ") + key +
                     (i + 1 < norv::maxPtoImages ? "=" + std::to_string(i + 1) : std::string(key[0] == 'v' ? "40" : "0"));
        chain += " n\"chained-absent.jpg\"\n";
    }
    std::ofstream(home->file("chain.pto")) << chain;
    const ProgramRun chained = runProgram(*home, {"chain.pto", "-o", "bad.jpg", "-x"}, 60000);
    EXPECT_EQ(chained.code, 2) << chained.err.toStdString();
    EXPECT_TRUE(chained.err.contains(QStringLiteral("chained-absent.jpg"))) << chained.err.toStdString();
}

} // namespace
