// The rig tool's full-turn mode on a sphere painted in two halves: views go all the way round,
// the one across the seam at +-180 degrees shows both ends of the photograph, and a circular
// fisheye leaves its corners black.

#include "tests/ScratchFolder.h"
#include "tests/support/SampleRigRun.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using norv::testsupport::CutRigFile;

CutRigFile cut(const QString& folder, const QStringList& arguments)
{
    return norv::testsupport::runSampleRig(QStringLiteral(NORV_SAMPLE_RIG), folder, arguments);
}

// Red west of the seam's opposite (longitudes -180..0), blue east of it (0..180).
QString paintSphere(const ScratchFolder& home)
{
    QImage sphere(720, 360, QImage::Format_RGB32);
    for (int y = 0; y < sphere.height(); ++y)
        for (int x = 0; x < sphere.width(); ++x)
            sphere.setPixel(x, y, x < sphere.width() / 2 ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
    const QString path = QString::fromStdString(home.file("sphere.png"));
    sphere.save(path);
    return path;
}

bool reddish(QRgb c)
{
    return qRed(c) > 150 && qBlue(c) < 90;
}

bool bluish(QRgb c)
{
    return qBlue(c) > 150 && qRed(c) < 90;
}

TEST(SampleRig, FullTurnWrapsRoundTheSphere)
{
    ScratchFolder home;
    const QString sphere = paintSphere(home);
    const QString folder = QString::fromStdString(home.path);
    // One row of 4 views of 100 degrees, no roll, exposure or white balance.
    const CutRigFile rig = cut(folder, {"--full-turn", sphere, folder, "1", "4", "64", "48", "100", "3", "0", "0", "0"});
    ASSERT_EQ(rig.views.size(), 4);
    EXPECT_EQ(rig.head.value(1).toDouble(), 2.0); // 720 pixels for 360 degrees
    EXPECT_EQ(rig.head.mid(6), (QStringList{"lens", "1", "fullturn", "1"}));
    const double yaws[4] = {-135, -45, 45, 135};
    for (int v = 0; v < 4; ++v)
        EXPECT_NEAR(rig.views[v].section(' ', 1, 1).toDouble(), yaws[v], 1e-9) << v;
    // The last view spans 85 to 185 degrees: its right edge lies past the seam, on the red end.
    const QImage last(folder + "/" + rig.views[3].section(' ', 0, 0));
    ASSERT_FALSE(last.isNull());
    EXPECT_TRUE(bluish(last.pixel(20, 24)));
    EXPECT_TRUE(reddish(last.pixel(62, 24)));
    // The first one mirrors it: its left edge lies past -180 degrees, on the blue end.
    const QImage first(folder + "/" + rig.views[0].section(' ', 0, 0));
    EXPECT_TRUE(bluish(first.pixel(1, 24)));
    EXPECT_TRUE(reddish(first.pixel(44, 24)));
    // Without the full turn the same photograph is a patch the views fit into, 55 % of a view apart.
    const CutRigFile patch = cut(folder, {sphere, folder, "1", "4", "64", "48", "100", "3", "0", "0", "0"});
    ASSERT_EQ(patch.views.size(), 4);
    EXPECT_EQ(patch.head.value(9), "0");
    EXPECT_NEAR(patch.views[3].section(' ', 1, 1).toDouble(), 82.5, 1e-9);
    // A robotic head's long lens sees a fraction of a degree: its views are cut the same way.
    const CutRigFile longLens = cut(folder, {sphere, folder, "1", "2", "64", "48", "0.64", "3", "0", "0", "0"});
    ASSERT_EQ(longLens.views.size(), 2);
    EXPECT_NEAR(longLens.views[1].section(' ', 1, 1).toDouble(), 0.64 * 0.55 / 2, 1e-9);
}

TEST(SampleRig, FisheyeLensesAndBadOptions)
{
    ScratchFolder home;
    const QString sphere = paintSphere(home);
    const QString folder = QString::fromStdString(home.path);
    // Circular fisheye views of 200 degrees across the width: the circle has half the shorter side.
    const CutRigFile rig = cut(folder, {"--full-turn", "--lens=circular", sphere, folder, "2", "3", "64", "48", "200",
                                    "3", "2", "0", "0"});
    ASSERT_EQ(rig.views.size(), 6);
    EXPECT_EQ(rig.head.mid(6), (QStringList{"lens", "4", "fullturn", "1"}));
    // An equidistant lens spreading 64 pixels over 200 degrees, as 35 mm equivalent by the
    // diagonal (the 36 x 24 mm frame's diagonal over the view's), the way -f reads it.
    EXPECT_NEAR(rig.head.value(5).toDouble(), 64.0 / (200.0 * M_PI / 180.0) * std::hypot(36.0, 24.0) / 80.0, 1e-6);
    const QImage view(folder + "/" + rig.views[1].section(' ', 0, 0));
    ASSERT_FALSE(view.isNull());
    for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 47), QPoint(63, 47)})
        EXPECT_LT(qGray(view.pixel(corner)), 12) << corner.x() << "," << corner.y();
    EXPECT_GT(qGray(view.pixel(32, 24)), 20);
    QProcess bad;
    bad.start(QStringLiteral(NORV_SAMPLE_RIG), {"--lens=anamorphic", sphere, folder});
    ASSERT_TRUE(bad.waitForFinished(-1));
    EXPECT_EQ(bad.exitCode(), 2);
}

} // namespace
