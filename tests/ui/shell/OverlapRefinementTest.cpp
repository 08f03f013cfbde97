// --refine-overlaps through the real program on hand-held rigs (tools/camerashots): where the
// camera centre moved in front of a near wall the overlaps come out closer, where it only turned
// the result is the very same picture as without the option.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/CameraShots.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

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

TEST(RefineOverlaps, GainsWhereTheCameraMovedAndChangesNothingWhereItTurned)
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
                           "([0-9.]+) dB refined"));
        const QRegularExpressionMatch m = said.match(refined.err);
        ASSERT_TRUE(m.hasMatch()) << refined.err.toStdString();
        EXPECT_GE(m.captured(1).toInt(), 2);
        const double aligned = m.captured(3).toDouble(), better = m.captured(4).toDouble();
        EXPECT_GT(aligned, 15.0) << "the overlaps were not measured";
        EXPECT_GE(better - aligned, 1.5);
        EXPECT_FALSE(before == after);
        // Without the option nothing is refined or said.
        EXPECT_FALSE(plain.err.contains("Overlaps refined")) << plain.err.toStdString();
    }
}

} // namespace
