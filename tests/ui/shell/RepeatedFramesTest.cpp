// Repeated frames of one view, a passer-by in a minority of them, through the real program: with
// --remove-passers-by the panorama is the empty scene, measured against the same frames shot
// without anybody in them; two frames are not a stack, and the option changes nothing there.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/PasserByTrace.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/RepeatedShots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace norv;
using norv::testsupport::blendWithoutSeams;
using norv::testsupport::coatPixels;
using norv::testsupport::expectNoTrace;

struct StackRow
{
    const char* name;
    int frames;
    std::vector<int> passerByIn;
    std::vector<double> gains;
    double spacing = 7.0; // degrees between one frame's passer-by and the next's: under 4.6 they overlap
    friend void PrintTo(const StackRow& row, std::ostream* out) { *out << row.name; }
};

const std::string wallpaper = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";

camerashots::StackPlan planOf(const StackRow& row, bool passerBy)
{
    camerashots::StackPlan plan;
    plan.photograph = wallpaper;
    plan.frames = row.frames;
    plan.passerByIn = row.passerByIn;
    plan.gains = row.gains;
    plan.passerBySpacing = row.spacing;
    plan.passerBy = passerBy;
    plan.seed = unsigned(row.frames * 7 + 1);
    return plan;
}

// Renders the stack (shot into `folder` under home) as its script places it, or aligned (-a) from
// the images alone; the image, null when it failed.
QImage renderStack(const ScratchFolder& home, const camerashots::StackPlan& plan, const std::string& folder,
                   const QStringList& options, bool aligned = false)
{
    const std::string dir = home.file(folder);
    if (!QDir().mkpath(QString::fromStdString(dir))) return {};
    const camerashots::StackTake take = camerashots::shootStack(plan, dir);
    EXPECT_EQ(take.error, "");
    if (!take.error.empty()) return {};
    const QString out = QString::fromStdString(dir + "/out.png");
    QStringList inputs{QString::fromStdString(take.script)};
    if (aligned) {
        inputs = QStringList{};
        for (const std::string& f : take.files) inputs << QString::fromStdString(dir + "/" + f);
    }
    const ProgramRun run =
        runProgram(home, (aligned ? QStringList{"-a"} : QStringList{}) + options + QStringList{"-o", out, "-x"} + inputs,
                   120000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// Shoots the stack into `folder` under home and aligns it from the images alone (-a) at defaults
// into out.png there: the run, whose error text says what failed.
ProgramRun alignStack(const ScratchFolder& home, const camerashots::StackPlan& plan, const std::string& folder)
{
    const std::string dir = home.file(folder);
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const camerashots::StackTake take = camerashots::shootStack(plan, dir);
    EXPECT_EQ(take.error, "");
    QStringList files;
    for (const std::string& f : take.files) files << QString::fromStdString(dir + "/" + f);
    return runProgram(home, QStringList{"-a", "-o", QString::fromStdString(dir + "/out.png"), "-x"} + files, 120000);
}

class RepeatedFrames : public testing::TestWithParam<StackRow>
{};

// With the option, no block where the passer-by stood is further from the clean scene than the
// noise and the frames' own differences leave elsewhere, with seams (the default) and without.
// The passer-by's blocks are where the seamless blend of the same frames without the option
// departs from its clean scene.
TEST_P(RepeatedFrames, PasserByLeavesNoTrace)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper))) << "scripts/setup installs plasma-workspace-wallpapers";
    const StackRow& row = GetParam();
    ScratchFolder seams, blended;
    blendWithoutSeams(blended);
    const QImage ghost = renderStack(blended, planOf(row, true), "ghost", {});
    const QImage ghostClean = renderStack(blended, planOf(row, false), "ghost-clean", {});
    for (const ScratchFolder* home : {&seams, &blended}) {
        SCOPED_TRACE(home == &seams ? "with seams" : "without seams");
        const QImage clean = renderStack(*home, planOf(row, false), "clean", {"--remove-passers-by"});
        const QImage removed = renderStack(*home, planOf(row, true), "removed", {"--remove-passers-by"});
        expectNoTrace(ghost, ghostClean, removed, clean,
                      std::string(row.name) + (home == &seams ? ", seams" : ", no seams"));
    }
}

const std::vector<StackRow> stackRows{
    {"three_frames_one_passer_by", 3, {1}, {1.0, 1.0, 1.0}},
    {"three_frames_exposures_differ", 3, {1}, {1.0, 0.7, 1.35}},
    {"five_frames_two_passers_by", 5, {1, 3}, {1.0, 0.8, 1.2, 1.0, 0.9}},
    // Passers-by whose places overlap: where two stand, two frames of the stack show a person.
    {"four_frames_two_passers_by_overlapping", 4, {1, 2}, {1.0, 1.1, 0.9, 1.0}, 2.5},
    {"five_frames_two_passers_by_overlapping", 5, {1, 2}, {1.0, 1.0, 0.9, 1.0, 1.1}, 2.5},
    {"six_frames_three_passers_by_overlapping", 6, {1, 2, 4}, {1.0, 0.9, 1.1, 1.0, 1.0, 0.9}, 2.0},
};
INSTANTIATE_TEST_SUITE_P(Table, RepeatedFrames, testing::ValuesIn(stackRows),
                         [](const testing::TestParamInfo<StackRow>& info) { return std::string(info.param.name); });

// Shots of one view at one exposure, aligned from the images alone (-a), are no bracket: the run
// offers no fusion, says it found a stack and what the option does; with the option they are a
// stack whose majority is kept. (Each run fits its own focal length to its own matches, so the
// renders are not held pixel for pixel against a clean scene here.)
TEST(RepeatedFramesAligned, ShotsOfOneViewAreAStackNotABracket)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const StackRow row{"aligned", 3, {1}, {1.0, 1.0, 1.0}};
    ScratchFolder home;
    const ProgramRun plain = alignStack(home, planOf(row, true), "plain");
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    // Every frame counted: a hand held still turns further than a bracket on a tripod does.
    EXPECT_TRUE(plain.err.contains("Note: 3 frames show one view at one exposure, a stack; --remove-passers-by"))
        << plain.err.toStdString();
    const QImage removed = renderStack(home, planOf(row, true), "removed", {"--remove-passers-by"}, true);
    ASSERT_FALSE(removed.isNull());
    const int left = coatPixels(removed);
    std::printf("coat pixels with the option: %d\n", left);
    EXPECT_LT(left, 10) << "the passer-by's coat is left";
}

// A stack blended without seams keeps its passer-by as a ghost at defaults: the run names the
// ghost where it stands and the option that leaves it out; the same frames without the
// passer-by, or with the option, are told nothing of the kind.
TEST(RepeatedFramesAligned, AStacksGhostIsToldWithTheOptionThatLeavesItOut)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const StackRow row{"ghost", 3, {1}, {1.0, 1.0, 1.0}};
    ScratchFolder home;
    blendWithoutSeams(home);
    const auto run = [&](bool passerBy, const QStringList& options, const std::string& folder) {
        const std::string dir = home.file(folder);
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        const camerashots::StackTake take = camerashots::shootStack(planOf(row, passerBy), dir);
        EXPECT_EQ(take.error, "");
        QStringList files;
        for (const std::string& f : take.files) files << QString::fromStdString(dir + "/" + f);
        const ProgramRun r = runProgram(
            home, QStringList{"-a", "-o", QString::fromStdString(dir + "/out.png"), "-x"} + options + files, 120000);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return std::pair{r.err, QImage(QString::fromStdString(dir + "/out.png")).convertToFormat(QImage::Format_ARGB32)};
    };
    const auto [said, ghost] = run(true, {}, "ghost");
    const auto [saidRemoved, removed] = run(true, {"--remove-passers-by"}, "removed");
    const auto [saidClean, clean] = run(false, {}, "clean");
    ASSERT_FALSE(ghost.isNull());
    ASSERT_EQ(ghost.size(), removed.size());
    // Where the ghost stands: the pixels the option changes.
    int x0 = ghost.width(), y0 = ghost.height(), x1 = 0, y1 = 0;
    for (int y = 0; y < ghost.height(); ++y)
        for (int x = 0; x < ghost.width(); ++x) {
            const QRgb a = ghost.pixel(x, y), b = removed.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 60)
                continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    ASSERT_LT(x0, x1) << "the default render keeps a ghost";
    const QRegularExpression told(
        "Warning: half transparent object at (\\d+),(\\d+) \\((\\d+) x (\\d+) px\\) of out.png, from [^:]*: [^\\n]*"
        "--remove-passers-by leaves out what only a minority of the frames shows");
    bool atTheGhost = false;
    for (auto m = told.globalMatch(said); m.hasNext();) {
        const QRegularExpressionMatch found = m.next();
        const int fx = found.captured(1).toInt(), fy = found.captured(2).toInt();
        atTheGhost = atTheGhost || (fx < x1 && fx + found.captured(3).toInt() > x0 && fy < y1 &&
                                    fy + found.captured(4).toInt() > y0);
    }
    EXPECT_TRUE(atTheGhost) << "the ghost stands at " << x0 << "," << y0 << " - " << x1 << "," << y1 << "\n"
                            << said.toStdString();
    EXPECT_FALSE(saidRemoved.contains("half transparent object")) << saidRemoved.toStdString();
    EXPECT_FALSE(saidClean.contains("Warning: half transparent")) << saidClean.toStdString();
}

// A stack of one view has no field of view to fit and no yaw to find: aligned from the images,
// with the focal length given or not, three and four frames of a landscape view come out as the
// frames are, wider than tall, and not turned a quarter.
TEST(RepeatedFramesAligned, StackOfOneViewKeepsTheFramesOrientation)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const std::pair<int, QStringList> cases[] = {{3, {"-f", "74.94"}},
                                                 {4, {"-f", "74.94", "--remove-passers-by"}},
                                                 {3, {}},
                                                 {4, {"--remove-passers-by"}}};
    for (const auto& [frames, options] : cases) {
        SCOPED_TRACE(std::to_string(frames) + " frames, " + options.join(' ').toStdString());
        StackRow row{"view", frames, {1}, std::vector<double>(std::size_t(frames), 1.0)};
        camerashots::StackPlan plan = planOf(row, true);
        plan.width = 1024;
        plan.height = 768;
        plan.hfov = 27.0; // 74.94 mm on 35-mm film
        ScratchFolder home;
        const QImage out = renderStack(home, plan, "stack", options, true);
        ASSERT_FALSE(out.isNull());
        EXPECT_GT(out.width(), out.height()) << out.width() << " x " << out.height();
    }
}

// A bracket (three exposures of one view) is still one: the run says no stack was found.
TEST(RepeatedFramesAligned, ABracketIsNoStack)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const StackRow row{"bracket", 3, {}, {1.0, 0.5, 2.0}};
    ScratchFolder home;
    const ProgramRun run = alignStack(home, planOf(row, false), "bracket");
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("a stack;")) << run.err.toStdString();
}

// Frames without an exposure in their EXIF (a phone's export) are told apart by their pictures:
// three of one exposure are a stack, and said so; three a stop apart a bracket, and not.
TEST(RepeatedFramesAligned, FramesWithoutAnExposureAreAStackOrABracketByTheirPictures)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const std::pair<StackRow, bool> cases[] = {{{"stack", 3, {1}, {1.0, 1.0, 1.0}}, true},
                                               {{"bracket", 3, {}, {1.0, 0.5, 2.0}}, false}};
    for (const auto& [row, stack] : cases) {
        SCOPED_TRACE(row.name);
        ScratchFolder home;
        camerashots::StackPlan plan = planOf(row, stack);
        plan.exposureInExif = false;
        const ProgramRun run = alignStack(home, plan, "frames");
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(run.err.contains("Note: 3 frames show one view at one exposure, a stack;"), stack)
            << run.err.toStdString();
    }
}

// Two frames are no majority: the option leaves the render as it is, pixel for pixel.
TEST(RepeatedFramesTwo, TwoFramesAreRenderedAsWithoutTheOption)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const StackRow row{"two", 2, {1}, {1.0, 1.0}};
    ScratchFolder home;
    const QImage with = renderStack(home, planOf(row, true), "with", {"--remove-passers-by"});
    const QImage without = renderStack(home, planOf(row, true), "without", {});
    ASSERT_FALSE(with.isNull());
    ASSERT_EQ(with, without);
}

} // namespace

// Two passers-by of a stack of three who stand half over each other: where both stand two of
// the three frames show a person, and the vote has no majority there. What it leaves is named
// with more frames as the remedy, never the option the run already had.
TEST(RepeatedFramesVote, WhatItLeavesAsksForMoreFramesNotTheVote)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper)));
    const StackRow row{"no majority", 3, {1, 2}, {1.0, 1.0, 1.0}, 2.5};
    ScratchFolder home;
    blendWithoutSeams(home);
    const std::string dir = home.file("voted");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const camerashots::StackTake take = camerashots::shootStack(planOf(row, true), dir);
    ASSERT_EQ(take.error, "");
    const ProgramRun run = runProgram(home,
                                      QStringList{"--remove-passers-by", "-o", QString::fromStdString(dir + "/out.png"),
                                                  "--report", QString::fromStdString(dir + "/r.json"), "-x",
                                                  QString::fromStdString(take.script)},
                                      120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject panorama = norv::testsupport::reportPanorama(QString::fromStdString(dir + "/r.json"));
    ASSERT_FALSE(panorama.isEmpty());
    const QJsonArray findings = panorama.value("findings").toArray();
    int objects = 0;
    for (const QJsonValue& v : findings) {
        const QJsonObject f = v.toObject();
        EXPECT_NE(f.value("remedy").toString().toStdString(), "--remove-passers-by")
            << QJsonDocument(f).toJson().toStdString();
        const QString kind = f.value("kind").toString();
        if (kind != "doubled_object" && kind != "half_transparent_object" && kind != "cut_object") continue;
        ++objects;
        EXPECT_EQ(f.value("remedy").toString().toStdString(), "another_shot");
        EXPECT_TRUE(f.value("advice").toString().contains("more frames")) << f.value("advice").toString().toStdString();
    }
    EXPECT_GT(objects, 0) << "what the vote left is named: " << QJsonDocument(findings).toJson().toStdString();
    EXPECT_FALSE(run.err.contains("--remove-passers-by leaves out")) << run.err.toStdString();
}
