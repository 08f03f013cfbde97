// --refine-overlaps through the real program on hand-held rigs (tools/camerashots): where the
// camera centre moved in front of a near wall the overlaps come out closer only with every
// straight edge kept straight (else the global alignment is rendered and the bend named), where
// it only turned the result is the very same picture as without the option.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/CameraShots.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace norv;

struct Row
{
    const char* rig;
    bool moved; // the camera centre moved between the shots
};

QByteArray fileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RefineOverlaps, ClaimsAGainOnlyWithStraightEdgesAndChangesNothingWhereTheCameraTurned)
{
    const Row rows[] = {{"parallax-wall-1.5m", true}, {"canon-barrel-row", false}};
    const std::vector<camerashots::RigPlan> rigs = camerashots::handheldRigs();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rig);
        const auto plan = std::find_if(rigs.begin(), rigs.end(), [&](const auto& p) { return p.name == row.rig; });
        ASSERT_NE(plan, rigs.end());
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(plan->photograph)))
            << "scripts/setup installs plasma-workspace-wallpapers";
        ScratchFolder home;
        const camerashots::Take take = camerashots::shoot(*plan, home.path);
        ASSERT_EQ(take.error, "");
        QStringList images;
        for (const camerashots::Shot& s : take.shots) images << QString::fromStdString(home.file(s.file));

        const ProgramRun plain = runProgram(home, QStringList{"-a", "-o", "plain.png", "-x"} + images, 120000);
        ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
        const ProgramRun refined =
            runProgram(home, QStringList{"-a", "-o", "refined.png", "-x", "--refine-overlaps"} + images, 120000);
        ASSERT_EQ(refined.code, 0) << refined.err.toStdString();
        const QByteArray before = fileBytes(home.file("plain.png")), after = fileBytes(home.file("refined.png"));
        ASSERT_FALSE(before.isEmpty());
        ASSERT_FALSE(after.isEmpty());

        if (!row.moved) {
            EXPECT_TRUE(refined.err.contains("Overlaps refined: no pair needed it")) << refined.err.toStdString();
            EXPECT_TRUE(before == after) << "a turn about the lens's centre renders differently when refined";
            continue;
        }
        const QRegularExpression said(
            QStringLiteral("Overlaps refined: (\\d+) pairs, (\\d+) images; overlap PSNR ([0-9.]+) dB aligned, "
                           "([0-9.]+) dB refined; structure \\(SSIM\\) ([0-9.]+) aligned, ([0-9.]+) refined; "
                           "straight edges (\\d+) held, largest bend ([0-9.]+) px"));
        const QRegularExpressionMatch m = said.match(refined.err);
        ASSERT_TRUE(m.hasMatch()) << refined.err.toStdString();
        EXPECT_GE(m.captured(1).toInt(), 2);
        EXPECT_GT(m.captured(3).toDouble(), 15.0) << "the overlaps were not measured";
        EXPECT_GT(m.captured(7).toInt(), 0) << "no straight edge was held";
        // A gain is claimed only with every straight edge kept straight; otherwise the render is
        // the global alignment's, and the run names the bend.
        if (refined.err.contains("the global alignment is kept")) {
            EXPECT_TRUE(before == after) << refined.err.toStdString();
        } else {
            EXPECT_LE(m.captured(8).toDouble(), 1.0);
            EXPECT_GT(m.captured(6).toDouble(), m.captured(5).toDouble());
            EXPECT_FALSE(before == after) << refined.err.toStdString();
        }
        // Without the option nothing is refined or said.
        EXPECT_FALSE(plain.err.contains("Overlaps refined")) << plain.err.toStdString();
    }
}

// The luminance of an output pixel, 0..255; -1 where the panorama is empty.
double lum(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return qAlpha(p) < 255 ? -1.0 : 0.3 * qRed(p) + 0.59 * qGreen(p) + 0.11 * qBlue(p);
}

// How far the upright lines of a near wall's grid stray from straight in a panorama whose
// columns are directions (upright lines stay upright in it): each line is followed down the
// wall from its brightest column near where it was a row above, and its columns are fitted by a
// straight line.
struct UprightLine
{
    double x = 0.0;   // where it starts
    double off = 0.0; // the largest distance of its columns from their straight fit
};

std::vector<UprightLine> uprightLines(const QImage& image, int top, int bottom)
{
    std::vector<UprightLine> result;
    const int w = image.width();
    for (int start = 4; start + 4 < w; ++start) {
        // A line starts at a column brighter than both of its neighbours four pixels away.
        const double here = lum(image, start, top), left = lum(image, start - 4, top),
                     right = lum(image, start + 4, top);
        if (here < 0 || left < 0 || right < 0 || !(here > left + 40 && here > right + 40)) continue;
        if (lum(image, start - 1, top) > here || lum(image, start + 1, top) >= here) continue;
        std::vector<double> xs{double(start)};
        for (int y = top + 1; y < bottom; ++y) {
            const int x0 = int(std::lround(xs.back()));
            int best = std::max(x0 - 2, 1);
            for (int x = best; x <= std::min(x0 + 2, w - 2); ++x)
                if (lum(image, x, y) > lum(image, best, y)) best = x;
            // The centre of the line: the brightest column and its neighbours, weighted.
            const double a = std::max(lum(image, best - 1, y), 0.0), b = std::max(lum(image, best, y), 0.0),
                         c = std::max(lum(image, best + 1, y), 0.0);
            xs.push_back(best + (c - a) / std::max(a + b + c, 1.0));
        }
        const int n = int(xs.size());
        double sy = 0, sx = 0, syy = 0, sxy = 0;
        for (int k = 0; k < n; ++k)
            sy += k, sx += xs[std::size_t(k)], syy += double(k) * k, sxy += k * xs[std::size_t(k)];
        const double slope = (n * sxy - sy * sx) / (n * syy - sy * sy), offset = (sx - slope * sy) / n;
        double worst = 0;
        for (int k = 0; k < n; ++k)
            worst = std::max(worst, std::fabs(xs[std::size_t(k)] - (offset + slope * k)));
        // A line that wandered off onto another bright stroke is no line of the grid.
        if (worst > 6.0) continue;
        result.push_back({double(start), worst});
        start += 3;
    }
    return result;
}

// A near wall with a grid of bright upright and level lines on its photograph, shot as the camera
// centre moves: the refinement pulls the wall's overlaps together and must move each line of it
// as a whole. Before lines were kept, the matches beside a line bent it into a curve.
TEST(RefineOverlaps, KeepsTheLinesOfANearWallStraight)
{
    const std::vector<camerashots::RigPlan> rigs = camerashots::handheldRigs();
    const auto found =
        std::find_if(rigs.begin(), rigs.end(), [](const auto& p) { return p.name == "parallax-wall-1.5m"; });
    ASSERT_NE(found, rigs.end());
    camerashots::RigPlan plan = *found;
    // The wall's top at the eye's height: it fills the lower half of the panorama.
    plan.nearTop = 0.0;
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(plan.nearPhotograph)))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    QImage wall(QString::fromStdString(plan.nearPhotograph));
    ASSERT_FALSE(wall.isNull());
    wall = wall.convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&wall);
        const int step = wall.width() / 48;
        for (int x = step / 2; x < wall.width(); x += step)
            painter.fillRect(x, 0, step / 12 + 1, wall.height(), QColor(245, 245, 245));
        for (int y = step / 2; y < wall.height(); y += 2 * step)
            painter.fillRect(0, y, wall.width(), step / 12 + 1, QColor(245, 245, 245));
    }
    plan.nearPhotograph = home.file("grid-wall.png");
    ASSERT_TRUE(wall.save(QString::fromStdString(plan.nearPhotograph)));
    const camerashots::Take take = camerashots::shoot(plan, home.path);
    ASSERT_EQ(take.error, "");
    // The field given, as a photographer who knows the lens does: the fit of the field of view
    // is not what this measures.
    QStringList images{"-f", QString::number(take.focal35, 'f', 3)};
    for (const camerashots::Shot& s : take.shots) images << QString::fromStdString(home.file(s.file));
    const ProgramRun plain = runProgram(home, QStringList{"-a", "-o", "plain.png", "-x"} + images, 120000);
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    const ProgramRun refined =
        runProgram(home, QStringList{"-a", "-o", "refined.png", "-x", "--refine-overlaps"} + images, 120000);
    ASSERT_EQ(refined.code, 0) << refined.err.toStdString();
    const QRegularExpressionMatch said = QRegularExpression(QStringLiteral("Overlaps refined: [^\n]*")).match(refined.err);
    ASSERT_TRUE(said.hasMatch()) << refined.err.toStdString();
    std::printf("%s\n", said.captured(0).toUtf8().constData());
    const QImage before(QString::fromStdString(home.file("plain.png"))),
        after(QString::fromStdString(home.file("refined.png")));
    ASSERT_FALSE(before.isNull() || after.isNull());
    ASSERT_EQ(before.size(), after.size());
    // The wall fills the lower part of the panorama; its lines are followed over a band of it.
    const int top = before.height() * 58 / 100, bottom = before.height() * 88 / 100;
    const std::vector<UprightLine> a = uprightLines(before, top, bottom),
                                   b = uprightLines(after, top, bottom);
    ASSERT_GE(a.size(), 10u) << "the grid does not show: the fixture is too weak";
    // Each line of the refined panorama against the same line aligned (the one starting within
    // six pixels: the refinement moves a near wall by its parallax): bent when it strays a pixel
    // further from straight. A seam's step in the aligned line may be mended and another left
    // where the two shots still disagree; a curve must not be made (with the matches followed
    // alone, lines bent by up to 2.5 pixels more; with long lines held at points half a cell
    // apart, 1.4).
    int compared = 0, bent = 0;
    for (const UprightLine& r : b) {
        const auto same =
            std::find_if(a.begin(), a.end(), [&](const UprightLine& l) { return std::fabs(l.x - r.x) <= 6; });
        if (same == a.end()) continue;
        ++compared;
        if (r.off > same->off + 1.0) {
            ++bent;
            std::printf("line at %.0f: %.2f px off straight aligned, %.2f refined\n", r.x, same->off, r.off);
        }
    }
    std::printf("upright lines: %zu aligned, %zu refined, %d compared, %d bent\n", a.size(), b.size(),
                compared, bent);
    EXPECT_GE(compared, int(a.size()) * 2 / 3);
    EXPECT_EQ(bent, 0) << "the refinement bent straight lines";
}

} // namespace
