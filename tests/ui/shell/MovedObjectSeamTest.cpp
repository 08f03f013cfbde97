// Persons and cars that moved between two shots come out of the real program once or not at
// all, never twice and never cut (tools/camerashots/PersonPairs.h: the moved pairs, shot with
// nobody, as they moved, and with every copy in both shots; the copy counter judges each copy's
// place against the program's own renders of the other two and of each shot with nobody alone).

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/PasserByTrace.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/PersonPairs.h"
#include "tools/camerashots/ScriptTruth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace norv;

QImage render(const ScratchFolder& home, const std::string& folder, const std::string& script = "pair.pto",
              const std::string& output = "out.png")
{
    const ProgramRun run = runProgram(home,
                                      {QString::fromStdString(folder + "/" + script), "-o",
                                       QString::fromStdString(folder + "/" + output), "-x"},
                                      120000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QImage(QString::fromStdString(folder + "/" + output));
}

// One road of a pair to its output. The pair's script of the true geometry; or the program's own
// alignment of the moved shots (-a), through whose fit the three ways are rendered: its frame a
// fraction of a degree off the truth and cropped, so the output grid falls on the scene at
// another phase, and its own exposures and response, so what the shots disagree on is not what
// the truth's levels make of it. A cut that held on the truth's grid doubled a person there.
enum class Road
{
    truth,
    fitted
};

// Each shot with nobody rendered by itself on the road's canvas: the scene behind a copy as
// every shot shows it, whichever the seam takes the place from.
std::vector<QImage> renderAlone(const ScratchFolder& home, const std::string& nobody,
                                const camerashots::MovedShots& shots, Road road = Road::truth)
{
    std::vector<QImage> alone;
    for (int shot = 0; shot < int(shots.take.shots.size()); ++shot)
        alone.push_back(road == Road::truth ? render(home, nobody, camerashots::aloneScript(shot),
                                                     "alone-" + std::to_string(shot) + ".png")
                                            : render(home, nobody, camerashots::fittedAloneScript(shot),
                                                     "fitted-alone-" + std::to_string(shot) + ".png"));
    return alone;
}

// The pair's three folders under home (nobody, moved, twice), made.
camerashots::MovedFolders foldersOf(const ScratchFolder& home, const camerashots::MovedPair& pair)
{
    const std::string base = home.file(pair.name);
    const camerashots::MovedFolders folders{base + "/nobody", base + "/moved", base + "/twice"};
    for (const std::string* f : {&folders.nobody, &folders.moved, &folders.twice}) std::filesystem::create_directories(*f);
    return folders;
}

// The pair's copies through `road`; an empty `error` when every run went through.
camerashots::CopyCount countRoad(const ScratchFolder& home, const camerashots::MovedFolders& folders,
                                 camerashots::MovedShots shots, Road road, std::string& error)
{
    std::string script = "pair.pto", output = "out.png";
    if (road == Road::fitted) {
        QStringList args{"-a", "-o", QString::fromStdString(folders.moved + "/fitted-run.pto"), "-x"};
        for (const camerashots::Shot& s : shots.take.shots)
            args << QString::fromStdString(folders.moved + "/" + s.file);
        const ProgramRun run = runProgram(home, args, 120000);
        if (run.code != 0) {
            error = "-a: " + run.err.toStdString();
            return {};
        }
        // A fit that turned the shots apart is another fault than the seams' and leaves no copy
        // where the counter looks.
        const camerashots::Script fit = camerashots::readScript(folders.moved + "/fitted-run.pto");
        const double turn = camerashots::accuracyOf(fit, shots.take).worstTurn;
        if (!(turn < 0.1)) {
            error = "-a turned the shots " + std::to_string(turn) + " degrees off";
            return {};
        }
        error = camerashots::writeFittedScripts(folders.moved + "/fitted-run.pto", folders, shots);
        if (!error.empty()) return {};
        script = camerashots::fittedScript(), output = "fitted-out.png";
    }
    const std::vector<QImage> alone = renderAlone(home, folders.nobody, shots, road);
    return camerashots::countCopies(render(home, folders.moved, script, output),
                                    render(home, folders.twice, script, output),
                                    render(home, folders.nobody, script, output), alone, shots);
}

// The table: a person or a car who walked inside the overlap, from the edge of one shot, across
// the overlap, or stood in one shot only; crowds of two and three; small and large figures; a
// person in three shots of two rows of two; persons and cars walking along a row of three, each
// shot's copy in another pair's overlap (each seam had chosen its own moment, and a copy came out
// from each end of the row); each through its script of the true geometry. The
// sets whose copies meet each other or a shot's edge (crowds of three and at an edge, persons
// from an edge) also take the program's own road, at 640 pixels a shot, where its fit of the
// shots holds to a few hundredths of a degree: there a clipped sky or a speck of foliage at the
// other shot's edge had left both copies of a person who walked to the seam, which kept both.
// Each copy is judged in its own outline, so a seam that keeps the first shot's copy on one side
// and the second's on the other counts as doubled.
TEST(MovedObjectSeams, EveryMovedObjectComesOutOnceOrNotAtAll)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    struct Row
    {
        camerashots::MovedPair pair;
        Road road;
    };
    std::vector<Row> rows;
    for (const camerashots::MovedPair& pair : camerashots::movedPairs(320, 118))
        rows.push_back({pair, Road::truth});
    ASSERT_GE(rows.size(), 40u);
    for (camerashots::MovedPair& pair : camerashots::movedPairs(640, 7))
        for (const char* kind : {"crowd-three-", "crowd-edge-", "person-from-edge-"})
            if (pair.name.rfind(kind, 0) == 0) {
                pair.name += "-640";
                rows.push_back({pair, Road::fitted});
            }
    int good = 0, sets = 0;
    std::string failed;
    for (const Row& row : rows) {
        const std::string name = row.pair.name + (row.road == Road::fitted ? " -a" : "");
        SCOPED_TRACE(name);
        const camerashots::MovedFolders folders = foldersOf(home, row.pair);
        const camerashots::MovedShots shots = camerashots::shootMovedPair(row.pair, folders);
        ASSERT_EQ(shots.error, "");
        std::string error;
        const camerashots::CopyCount count = countRoad(home, folders, shots, row.road, error);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(count.comparable) << "a copy's place is too small to judge";
        std::string line;
        for (std::size_t k = 0; k < count.shown.size(); ++k) {
            char copy[96];
            std::snprintf(copy, sizeof copy, " [mover %d shot %d: shown %.2f absent %.2f of %d]",
                          shots.copies[k].mover, shots.copies[k].shot, count.shown[k], count.absent[k],
                          count.place[k]);
            line += copy;
        }
        const bool once = count.comparable && count.onceOrNone == count.movers;
        std::printf("%-26s %s%s\n", name.c_str(),
                    once            ? "once-or-none"
                    : count.doubled ? "DOUBLED"
                                    : "CUT",
                    line.c_str());
        ++sets;
        good += once;
        if (!once) failed += " " + name;
        // A person twice is the worst of the cuts: none on either road.
        EXPECT_EQ(count.doubled, 0) << "a mover shown twice";
    }
    // At least 95 % of the sets, every object in them placed once or left out.
    EXPECT_GE(good * 100, 95 * sets) << good << " of " << sets << " once-or-none; not:" << failed;
}

// The program's own fit of moved pairs at 320 pixels a shot, where the background has few
// features and a figure that moved many: the figure's matches, bunched where it stood, had
// outnumbered the scene's and turned the shots 6 to 20 degrees apart with a clean exit. The
// scene's consensus, spread over the overlap, now places them. Where the figure's and the
// scene's consensus are both bunched the matches cannot tell them apart, and the run says so,
// naming the pair.
TEST(MovedObjectSeams, TheFitOfAMovedPairFollowsTheSceneNotWhatMoved)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    struct Row
    {
        unsigned seed;
        const char* name;
        bool told; // the scene's consensus can be told from the figure's
    };
    const Row rows[] = {
        {7, "person-across-2", true},   {7, "person-from-edge-4", true}, {7, "person-walked-5", true},
        {118, "car-walked-3", true},    {118, "person-small-1", true},   {7, "person-large-0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " seed " + std::to_string(row.seed));
        std::vector<camerashots::MovedPair> pairs = camerashots::movedPairs(320, row.seed);
        const auto pair = std::find_if(pairs.begin(), pairs.end(),
                                       [&](const camerashots::MovedPair& p) { return p.name == row.name; });
        ASSERT_NE(pair, pairs.end());
        pair->name += "-" + std::to_string(row.seed);
        const camerashots::MovedFolders folders = foldersOf(home, *pair);
        const camerashots::MovedShots shots = camerashots::shootMovedPair(*pair, folders);
        ASSERT_EQ(shots.error, "");
        QStringList args{"-a", "-o", QString::fromStdString(folders.moved + "/fitted-run.pto"), "-x"};
        for (const camerashots::Shot& s : shots.take.shots) args << QString::fromStdString(folders.moved + "/" + s.file);
        const ProgramRun run = runProgram(home, args, 120000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const double turn =
            camerashots::accuracyOf(camerashots::readScript(folders.moved + "/fitted-run.pto"), shots.take).worstTurn;
        // Said among the run's warnings, where a user and a log collector look, not only in the
        // alignment's own lines.
        const bool warned = run.err.contains("warning: the images 1 and 2") &&
                            (run.err + run.out).contains("their matches agree only on a small part of their overlap");
        std::printf("%-20s seed %3u: turned %.3f degrees off the truth%s\n", row.name, row.seed, turn,
                    warned ? ", the pair named as unclear" : "");
        if (row.told) {
            EXPECT_LT(turn, 0.25);
        } else {
            EXPECT_TRUE(turn < 0.25 || warned) << "a wrong fit reported as sound";
        }
    }
}

// Ranks with ties sharing their mean rank.
std::vector<double> ranks(const std::vector<double>& values)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    std::vector<double> r(values.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) ++j;
        for (std::size_t k = i; k <= j; ++k) r[order[k]] = (double(i) + double(j)) / 2.0;
        i = j + 1;
    }
    return r;
}

double spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    const std::vector<double> ra = ranks(a), rb = ranks(b);
    const double n = double(a.size()), ma = std::accumulate(ra.begin(), ra.end(), 0.0) / n,
                 mb = std::accumulate(rb.begin(), rb.end(), 0.0) / n;
    double c = 0, va = 0, vb = 0;
    for (std::size_t i = 0; i < ra.size(); ++i)
        c += (ra[i] - ma) * (rb[i] - mb), va += (ra[i] - ma) * (ra[i] - ma), vb += (rb[i] - mb) * (rb[i] - mb);
    return va > 0 && vb > 0 ? c / std::sqrt(va * vb) : 0.0;
}

// A copy's place in panorama pixels (the script's canvas, centred on yaw 0 and the horizon).
struct Place
{
    double x0, y0, x1, y1;
};
Place placeOf(const camerashots::MoverCopy& c, const camerashots::MovedShots& shots, int width, int height)
{
    const double perDegree = width / shots.canvasSpan;
    return {width / 2.0 + (c.lon - c.width / 2) * perDegree, height / 2.0 + (c.lat - c.height / 2) * perDegree,
            width / 2.0 + (c.lon + c.width / 2) * perDegree, height / 2.0 + (c.lat + c.height / 2) * perDegree};
}

bool meets(const QJsonArray& box, const Place& p)
{
    return box.size() == 4 && box[0].toDouble() < p.x1 && box[2].toDouble() > p.x0 && box[1].toDouble() < p.y1 &&
           box[3].toDouble() > p.y0;
}

// Each mover the counter calls doubled or cut named by an object finding (with a remedy and
// advice) whose box meets one of its copies; `named` and `toName` counted on, the unnamed listed
// under `label`.
void nameEveryObject(const camerashots::CopyCount& count, const camerashots::MovedShots& shots,
                     const QJsonArray& findings, const QImage& output, const std::string& label, int& named,
                     int& toName, std::string& unnamed)
{
    for (int mover = 0; mover < count.movers; ++mover) {
        std::vector<Place> copies;
        bool broken = false;
        int shown = 0;
        for (std::size_t k = 0; k < shots.copies.size() && k < count.shown.size(); ++k) {
            if (shots.copies[k].mover != mover) continue;
            copies.push_back(placeOf(shots.copies[k], shots, output.width(), output.height()));
            shown += count.shown[k] >= 0.95;
            broken = broken || (count.shown[k] < 0.95 && count.absent[k] < 0.95);
        }
        if (!broken && shown < 2) continue;
        ++toName;
        bool found = false;
        for (const QJsonValue& value : findings) {
            const QJsonObject f = value.toObject();
            const QString kind = f.value("kind").toString();
            if (kind != "doubled_object" && kind != "cut_object" && kind != "half_transparent_object") continue;
            EXPECT_FALSE(f.value("remedy").toString().isEmpty());
            EXPECT_FALSE(f.value("advice").toString().isEmpty());
            found = found || std::any_of(copies.begin(), copies.end(),
                                         [&](const Place& p) { return meets(f.value("box").toArray(), p); });
        }
        named += found;
        if (!found) unnamed += " " + label;
    }
}

// Judged outputs: each moved pair rendered with the seams (which place each object once) and
// with the plain cut of a blend without seams (which keeps whatever stands on either side,
// doubling or cutting what moved), each judged by the copy counter. The report's score ranks
// them as the judgement does, every doubled object is named as doubled at both its copies and
// every cut one at its place, with a remedy, and the map marks them.
TEST(MovedObjectSeams, TheReportRanksJudgedOutputsAsTheEyeDoesAndNamesEveryObject)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder seams, plain;
    norv::testsupport::blendWithoutSeams(plain);
    // The pairs and grids: on a row of three the counter's render with every copy may take a copy's
    // place from another shot than the output does, resampled otherwise, and count a whole copy cut
    // (person-row-three-7: 94 % of it agreeing), which the report rightly leaves unnamed.
    std::vector<camerashots::MovedPair> pairs = camerashots::movedPairs(320, 118);
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [](const camerashots::MovedPair& p) { return p.plan.columns > 2; }),
                pairs.end());
    std::vector<double> judged, scored;
    int named = 0, toName = 0, falseAlarms = 0, good = 0;
    std::string unnamed;
    for (const camerashots::MovedPair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const camerashots::MovedFolders folders = foldersOf(seams, pair);
        const camerashots::MovedShots shots = camerashots::shootMovedPair(pair, folders);
        ASSERT_EQ(shots.error, "");
        for (const ScratchFolder* home : {&seams, &plain}) {
            const std::string way = home == &seams ? "seams" : "plain";
            // Held against the same way's renders of the shots with every copy, with nobody and of
            // each shot alone: a blend's texture beside an outline is not a seam's, and that is
            // no copy left.
            const QImage twice = render(*home, folders.twice), nobody = render(*home, folders.nobody);
            const std::vector<QImage> alone = renderAlone(*home, folders.nobody, shots);
            const QString out = QString::fromStdString(folders.moved + "/" + way + ".png");
            const QString report = QString::fromStdString(folders.moved + "/" + way + ".json");
            const QString map = QString::fromStdString(folders.moved + "/" + way + "-map.jpg");
            const ProgramRun run = runProgram(*home,
                                              {QString::fromStdString(folders.moved + "/pair.pto"), "-o", out,
                                               "--report", report, "--report-map", map, "-x"},
                                              120000);
            ASSERT_EQ(run.code, 0) << run.err.toStdString();
            const QImage output(out);
            const camerashots::CopyCount count =
                camerashots::countCopies(output, twice, nobody, alone, shots);
            if (!count.comparable) continue;
            const QJsonObject panorama = norv::testsupport::reportPanorama(report);
            ASSERT_FALSE(panorama.isEmpty()) << report.toStdString();
            const QJsonArray findings = panorama.value("findings").toArray();
            const int objects = int(std::count_if(findings.begin(), findings.end(), [](const QJsonValue& f) {
                const QString kind = f.toObject().value("kind").toString();
                return kind == "doubled_object" || kind == "cut_object" || kind == "half_transparent_object";
            }));
            judged.push_back(double(count.onceOrNone) / count.movers);
            scored.push_back(panorama.value("score").toDouble());
            std::printf("%-20s %-5s judged %d of %d once-or-none, %d doubled, %d cut; report %d objects, score %.2f\n",
                        pair.name.c_str(), way.c_str(), count.onceOrNone, count.movers, count.doubled, count.broken,
                        objects, scored.back());
            if (count.onceOrNone == count.movers) {
                ++good;
                falseAlarms += objects > 0;
            }
            nameEveryObject(count, shots, findings, output, pair.name + "/" + way, named, toName, unnamed);
            // The map: the preview with every finding framed.
            const QImage marked(map);
            EXPECT_FALSE(marked.isNull());
            if (!findings.isEmpty() && !marked.isNull()) {
                const QJsonArray box = findings[0].toObject().value("box").toArray();
                const double sx = double(marked.width()) / output.width();
                int framed = 0;
                for (int y = int(box[1].toDouble() * sx) - 3; y <= int(box[3].toDouble() * sx) + 2; ++y)
                    for (int x = int(box[0].toDouble() * sx) - 3; x <= int(box[2].toDouble() * sx) + 2; ++x) {
                        if (!marked.valid(x, y)) continue;
                        const QColor c = marked.pixelColor(x, y);
                        framed += c.saturation() > 150 && c.value() > 150;
                    }
                EXPECT_GT(framed, 20) << "the first finding is framed on the map";
            }
        }
    }
    const double rho = spearman(scored, judged);
    std::printf("rank correlation %.3f over %zu outputs; %d of %d doubled or cut objects named (not:%s); %d of %d "
                "clean outputs with an object finding\n",
                rho, judged.size(), named, toName, unnamed.empty() ? " none" : unnamed.c_str(), falseAlarms, good);
    EXPECT_GE(rho, 0.8);
    EXPECT_EQ(toName, named) << "not named:" << unnamed;
    EXPECT_LE(falseAlarms * 10, good) << "at most one clean output in ten has an object finding";
}

// Cut and pasted another way (bench/peers/cutout-movers.py: views cut from photographs, figures
// and cars cut from another with a soft, irregular outline) on two rows of two: what walked round
// the grid stands in a different pair's overlap in every shot, so each pair alone sees it once,
// and a copy from two pairs is doubled across them (the plain blend keeps one from each; the seams
// did on three of the grids). Every object the counter calls doubled or cut is named at one of
// its copies.
TEST(MovedObjectSeams, TheReportNamesAnObjectDoubledAcrossTheOverlapsOfAGrid)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder seams, plain;
    norv::testsupport::blendWithoutSeams(plain);
    QProcess make;
    make.start("/usr/bin/python3",
               {NORV_SOURCE_DIR "/bench/peers/cutout-movers.py", QString::fromStdString(seams.file("cut")), "320", "118"});
    ASSERT_TRUE(make.waitForFinished(300000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString() << " (python3-opencv from scripts/setup)";
    std::vector<std::string> grids;
    for (const QString& name : QString::fromUtf8(make.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        if (name.contains("-grid-")) grids.push_back(name.toStdString());
    ASSERT_GE(grids.size(), 8u);
    int named = 0, toName = 0;
    std::string unnamed;
    for (const std::string& name : grids) {
        SCOPED_TRACE(name);
        const std::string base = seams.file("cut/" + name);
        camerashots::MovedShots shots;
        ASSERT_TRUE(camerashots::readCopies(base + "/copies.txt", shots));
        for (const ScratchFolder* home : {&seams, &plain}) {
            const std::string way = home == &seams ? "seams" : "plain";
            const QImage twice = render(*home, base + "/twice", "pair.pto", way + ".png"),
                         nobody = render(*home, base + "/nobody", "pair.pto", way + ".png");
            std::vector<QImage> alone;
            for (int shot = 0; QFileInfo::exists(QString::fromStdString(base + "/nobody/" + camerashots::aloneScript(shot)));
                 ++shot)
                alone.push_back(render(*home, base + "/nobody", camerashots::aloneScript(shot),
                                       way + "-alone-" + std::to_string(shot) + ".png"));
            const QString out = QString::fromStdString(base + "/moved/" + way + ".png");
            const QString report = QString::fromStdString(base + "/moved/" + way + ".json");
            const ProgramRun run = runProgram(
                *home, {QString::fromStdString(base + "/moved/pair.pto"), "-o", out, "--report", report, "-x"}, 120000);
            ASSERT_EQ(run.code, 0) << run.err.toStdString();
            const QImage output(out);
            const camerashots::CopyCount count = camerashots::countCopies(output, twice, nobody, alone, shots);
            if (!count.comparable) continue;
            const QJsonObject panorama = norv::testsupport::reportPanorama(report);
            ASSERT_FALSE(panorama.isEmpty()) << report.toStdString();
            nameEveryObject(count, shots, panorama.value("findings").toArray(), output, name + "/" + way, named, toName,
                            unnamed);
        }
    }
    std::printf("grids cut and pasted another way: %d of %d doubled or cut objects named (not:%s)\n", named, toName,
                unnamed.empty() ? " none" : unnamed.c_str());
    EXPECT_GT(toName, 0) << "the plain blend keeps a copy from each pair";
    EXPECT_EQ(toName, named) << "not named:" << unnamed;
}

// Where a copy stands in a shot of the script: its box in the shot's pixels, from the shot's
// yaw, pitch and field (the lens's few pixels of distortion left to the box's margin).
struct ShotView
{
    double yaw = 0, pitch = 0, hfov = 0;
    int width = 0, height = 0;
};
std::vector<ShotView> shotsOf(const std::string& script)
{
    std::vector<ShotView> views;
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("i ", 0) != 0) continue;
        ShotView v;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.size() < 2) continue;
            const std::string value = w.substr(1);
            if (w[0] == 'w') v.width = std::atoi(value.c_str());
            if (w[0] == 'h') v.height = std::atoi(value.c_str());
            if (w[0] == 'v') v.hfov = std::atof(value.c_str());
            if (w[0] == 'y') v.yaw = std::atof(value.c_str());
            if (w[0] == 'p') v.pitch = std::atof(value.c_str());
        }
        views.push_back(v);
    }
    return views;
}
Place inShot(const camerashots::MoverCopy& c, const ShotView& v)
{
    const double rad = M_PI / 180, focal = v.width / 2.0 / std::tan(v.hfov / 2 * rad);
    Place box{1e9, 1e9, -1e9, -1e9};
    for (const double lon : {c.lon - c.width / 2, c.lon + c.width / 2})
        for (const double lat : {c.lat - c.height / 2, c.lat + c.height / 2}) {
            // Latitude down; the camera turned right by its yaw and up by its pitch.
            const double x = std::cos(lat * rad) * std::sin((lon - v.yaw) * rad), y = -std::sin(lat * rad),
                         z = std::cos(lat * rad) * std::cos((lon - v.yaw) * rad);
            const double up = y * std::cos(v.pitch * rad) - z * std::sin(v.pitch * rad),
                         ahead = y * std::sin(v.pitch * rad) + z * std::cos(v.pitch * rad);
            const double u = v.width / 2.0 + focal * x / ahead, w = v.height / 2.0 - focal * up / ahead;
            box = {std::min(box.x0, u), std::min(box.y0, w), std::max(box.x1, u), std::max(box.y1, w)};
        }
    return box;
}

// People posing in turn: each stands still in one shot and is absent from the other. Shown
// from one moment, one of them is left out whole; an include mask (a script's "k" line of type
// 1) drawn round that one in the shot that holds them steers the seams to keep them too.
TEST(MovedObjectSeams, AnIncludeMaskKeepsAStillPersonTheSeamsLeaveOut)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const std::vector<camerashots::MovedPair> all = camerashots::movedPairs(320, 118);
    int steered = 0;
    for (const camerashots::MovedPair& one : all) {
        if (one.name.rfind("person-one-shot", 0) != 0) continue;
        camerashots::MovedPair pair = one;
        pair.name = "posing-" + one.name.substr(std::string("person-one-shot-").size());
        camerashots::Mover other = pair.movers.front();
        other.shownIn = 1 - other.shownIn;
        pair.movers.push_back(other);
        SCOPED_TRACE(pair.name);
        const camerashots::MovedFolders folders = foldersOf(home, pair);
        const camerashots::MovedShots shots = camerashots::shootMovedPair(pair, folders);
        if (!shots.error.empty()) continue; // the two found no places apart in this scene
        const QImage twice = render(home, folders.twice), nobody = render(home, folders.nobody);
        const std::vector<QImage> alone = renderAlone(home, folders.nobody, shots);
        const camerashots::CopyCount plain =
            camerashots::countCopies(render(home, folders.moved), twice, nobody, alone, shots);
        ASSERT_TRUE(plain.comparable);
        ASSERT_EQ(plain.shown.size(), 2u);
        EXPECT_EQ(plain.onceOrNone, 2) << "each posing person whole or left out";
        std::size_t left = 0;
        while (left < 2 && plain.absent[left] < 0.95) ++left;
        if (left == 2) continue; // both kept already: nothing to steer
        const camerashots::MoverCopy& copy = shots.copies[left];
        const std::vector<ShotView> views = shotsOf(folders.moved + "/pair.pto");
        ASSERT_GT(views.size(), std::size_t(copy.shot));
        const Place b = inShot(copy, views[std::size_t(copy.shot)]);
        const double g = 8; // the mask a little larger than the person, as a user draws it
        std::ifstream in(folders.moved + "/pair.pto");
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream script(folders.moved + "/masked.pto");
        script << text.str() << "k i" << copy.shot << " t1 p\"" << int(b.x0 - g) << " " << int(b.y0 - g) << " "
               << int(b.x1 + g) << " " << int(b.y0 - g) << " " << int(b.x1 + g) << " " << int(b.y1 + g) << " "
               << int(b.x0 - g) << " " << int(b.y1 + g) << "\"\n";
        script.close();
        const ProgramRun run = runProgram(home,
                                          {QString::fromStdString(folders.moved + "/masked.pto"), "-o",
                                           QString::fromStdString(folders.moved + "/masked.png"), "-x"},
                                          120000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const camerashots::CopyCount masked = camerashots::countCopies(
            QImage(QString::fromStdString(folders.moved + "/masked.png")), twice, nobody, alone, shots);
        ASSERT_TRUE(masked.comparable);
        EXPECT_GE(masked.shown[left], 0.95) << "the included person is left out: absent " << masked.absent[left];
        EXPECT_EQ(masked.onceOrNone, 2) << "the other person is cut";
        ++steered;
    }
    EXPECT_GE(steered, 2) << "too few sets left a posing person out to steer";
}

} // namespace
