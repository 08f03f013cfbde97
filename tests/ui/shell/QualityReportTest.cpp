// The quality report of the real program (--report): hand-held rigs shot as cameras take them
// (tools/camerashots) through aligned, project and template runs, the report read back, weak
// pairs named on stderr and in the progress JSON, and a report that cannot be written refused
// before any work.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/PasserByTrace.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/PersonPairs.h"
#include "tools/camerashots/CameraShots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace norv;

camerashots::Take shootRig(const std::string& name, const ScratchFolder& home)
{
    for (const camerashots::RigPlan& plan : camerashots::handheldRigs())
        if (plan.name == name) {
            if (!QFileInfo::exists(QString::fromStdString(plan.photograph))) {
                camerashots::Take none;
                none.error = "scripts/setup installs plasma-workspace-wallpapers";
                return none;
            }
            return camerashots::shoot(plan, home.path);
        }
    camerashots::Take none;
    none.error = "no rig " + name;
    return none;
}

QStringList shotFiles(const camerashots::Take& take, const ScratchFolder& home)
{
    QStringList files;
    for (const camerashots::Shot& s : take.shots) files << QString::fromStdString(home.file(s.file));
    return files;
}

// The one panorama of a report file; an empty object (and a failure) when there is none.
QJsonObject readPanorama(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no report at " << path;
        return {};
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(root.value("version").toInt(), 1);
    const QJsonArray panoramas = root.value("panoramas").toArray();
    EXPECT_EQ(panoramas.size(), 1);
    return panoramas.isEmpty() ? QJsonObject{} : panoramas.first().toObject();
}

// The entry of `list` ("pairs", "overlaps") for images a and b, or an empty object.
QJsonObject entryFor(const QJsonObject& panorama, const char* list, int a, int b)
{
    for (const QJsonValue& v : panorama.value(list).toArray()) {
        const QJsonArray images = v.toObject().value("images").toArray();
        if (images.size() == 2 && ((images[0].toInt() == a && images[1].toInt() == b) ||
                                   (images[0].toInt() == b && images[1].toInt() == a)))
            return v.toObject();
    }
    return {};
}

struct RigCase
{
    const char* rig;
    bool personInFirstOverlap; // the walker rig's passer-by stands in the overlap of shots 1 and 2
};

void PrintTo(const RigCase& c, std::ostream* out)
{
    *out << c.rig;
}

class QualityReportRig : public testing::TestWithParam<RigCase>
{};

// An aligned and rendered row: every neighbour pair's points fit within half a pixel, every overlap
// has its figures, the seams were measured. The clean row has no weak pair and nearly no ghost
// along its seams; the passer-by makes the overlap of the first two shots unlike (named as a weak
// pair in the log and the progress JSON, which a clean row never does).
TEST_P(QualityReportRig, AlignedRunReportsPairsOverlapsAndSeams)
{
    const RigCase c = GetParam();
    ScratchFolder home;
    const camerashots::Take take = shootRig(c.rig, home);
    ASSERT_EQ(take.error, "");
    const QStringList arguments =
        QStringList{"-a", "-o", "pano.jpg", "--report", "report.json", "--progress", "json", "-x"} + shotFiles(take, home);
    const ProgramRun run = runProgram(home, arguments, 240000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject panorama = readPanorama(home.file("report.json"));
    ASSERT_EQ(panorama.value("images").toArray().size(), int(take.shots.size()));

    for (int i = 0; i + 1 < int(take.shots.size()); ++i) {
        const QJsonObject pair = entryFor(panorama, "pairs", i, i + 1);
        ASSERT_FALSE(pair.isEmpty()) << "no pair " << i << "-" << i + 1;
        EXPECT_GE(pair.value("control_points").toInt(), 10);
        // The rigs' true fit leaves a few tenths of a pixel: half a pixel off in where a point is
        // taken from would show here.
        EXPECT_LT(pair.value("rms_px").toDouble(), 0.5);
        EXPECT_LT(pair.value("largest_px").toDouble(), 1.5);
        EXPECT_LE(pair.value("rms_px").toDouble(), pair.value("largest_px").toDouble());
        const QJsonObject overlap = entryFor(panorama, "overlaps", i, i + 1);
        ASSERT_FALSE(overlap.isEmpty()) << "no overlap " << i << "-" << i + 1;
        EXPECT_GT(overlap.value("pixels").toInt(), 1000);
        const bool person = c.personInFirstOverlap && i == 0;
        if (person) {
            EXPECT_LT(overlap.value("ssim").toDouble(), 0.80);
        } else {
            EXPECT_GT(overlap.value("ssim").toDouble(), 0.90) << "overlap " << i;
            EXPECT_GT(overlap.value("psnr_db").toDouble(), 30.0) << "overlap " << i;
        }
    }
    // Shots two apart do not overlap in a row of this kind.
    EXPECT_TRUE(entryFor(panorama, "overlaps", 0, 3).isEmpty());

    EXPECT_TRUE(panorama.value("seams_measured").toBool());
    const QJsonArray seams = panorama.value("seams").toArray();
    ASSERT_FALSE(seams.isEmpty());
    double ghost = 0.0;
    for (const QJsonValue& v : seams) {
        const QJsonObject seam = v.toObject();
        EXPECT_GT(seam.value("length_px").toInt(), 0);
        EXPECT_GE(seam.value("cost").toDouble(-1), 0.0);
        EXPECT_LE(seam.value("cost").toDouble(2), 1.0);
        EXPECT_GT(seam.value("band_pixels").toInt(), 0);
        EXPECT_GE(seam.value("threshold").toDouble(), 0.1);
        ghost = std::max(ghost, seam.value("ghost_share").toDouble());
    }

    const QJsonArray weak = panorama.value("weak_pairs").toArray();
    const QString first = QFileInfo(QString::fromStdString(take.shots[0].file)).fileName();
    const QString second = QFileInfo(QString::fromStdString(take.shots[1].file)).fileName();
    // The seam passes round the walker, who is shown whole from one shot: its band meets no ghost,
    // and the report finds nothing a photographer would mend.
    EXPECT_LT(ghost, 0.01);
    EXPECT_TRUE(panorama.value("findings").toArray().isEmpty())
        << QJsonDocument(panorama.value("findings").toArray()).toJson().toStdString();
    EXPECT_EQ(panorama.value("score").toDouble(), 1.0);
    if (c.personInFirstOverlap) {
        ASSERT_EQ(weak.size(), 1);
        const QJsonObject pair = weak[0].toObject();
        EXPECT_EQ(pair.value("images").toArray(), (QJsonArray{0, 1}));
        EXPECT_TRUE(pair.value("largest_px").isNull()) << "the points fit; the overlap is what is weak";
        EXPECT_LT(pair.value("ssim").toDouble(), 0.80);
        EXPECT_TRUE(run.err.contains(QRegularExpression(
            QStringLiteral("\\{\"event\":\"weak_pair\",\"images\":\\[\"%1\",\"%2\"\\]").arg(first, second))))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("weak pair %1 and %2: overlap similarity").arg(first, second)));
    } else {
        EXPECT_TRUE(weak.isEmpty());
        EXPECT_FALSE(run.err.contains(QLatin1String("weak_pair")));
    }
    // The report is among the outputs the run says it wrote.
    EXPECT_TRUE(run.err.contains(QStringLiteral("report.json\"]}"))) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, QualityReportRig,
                         testing::Values(RigCase{"canon-barrel-row", false}, RigCase{"walker", true}),
                         [](const testing::TestParamInfo<RigCase>& info) {
                             return std::string(info.param.rig) == "walker" ? std::string("walker")
                                                                            : std::string("canon_barrel_row");
                         });

// A near wall shot by a hand-held camera that moved between the shots: the seam has to cross
// the wall, where the shots see it from two places. What it finds there is a step in a line with
// the refinement as its remedy, never a doubled or cut object a mask would mend. Refined, the
// wall's grass may keep a blade cut where the meshes meet, but nothing is called doubled, and a
// step left wants a mask, never the refinement the run already had.
TEST(QualityReport, ParallaxTheSeamCannotHideIsAStepNotAnObject)
{
    for (const char* rig : {"parallax-wall-1.5m", "parallax-wall-3m"})
        for (const bool refined : {false, true}) {
            SCOPED_TRACE(std::string(rig) + (refined ? ", refined" : ""));
            ScratchFolder home;
            const camerashots::Take take = shootRig(rig, home);
            ASSERT_EQ(take.error, "");
            const ProgramRun run = runProgram(
                home,
                QStringList{"-a"} + (refined ? QStringList{"--refine-overlaps"} : QStringList{}) +
                    QStringList{"-o", "pano.jpg", "--report", "report.json", "-x"} + shotFiles(take, home),
                240000);
            ASSERT_EQ(run.code, 0) << run.err.toStdString();
            const QJsonObject panorama = readPanorama(home.file("report.json"));
            for (const QJsonValue& v : panorama.value("findings").toArray()) {
                const QJsonObject f = v.toObject();
                EXPECT_NE(f.value("kind").toString().toStdString(), "doubled_object")
                    << QJsonDocument(f).toJson().toStdString();
                if (refined) {
                    // What the refinement left is not mended by asking for it again.
                    EXPECT_NE(f.value("remedy").toString().toStdString(), "--refine-overlaps");
                    if (f.value("kind").toString() == "step_in_a_line") {
                        EXPECT_EQ(f.value("remedy").toString().toStdString(), "mask");
                    }
                    continue;
                }
                EXPECT_EQ(f.value("kind").toString().toStdString(), "step_in_a_line")
                    << QJsonDocument(f).toJson().toStdString();
                EXPECT_EQ(f.value("remedy").toString().toStdString(), "--refine-overlaps");
            }
        }
}

// The report of a run that writes a project (no render: no seams, the overlaps measured on their
// own), of a run of that project with one control point 40 px off (the pair named weak), and of a
// template run (placed without points: no pairs).
TEST(QualityReport, ScriptProjectAndTemplateRunsWriteTheirReports)
{
    ScratchFolder home;
    const camerashots::Take take = shootRig("canon-barrel-row", home);
    ASSERT_EQ(take.error, "");
    const QStringList shots = shotFiles(take, home);
    ProgramRun run = runProgram(home, QStringList{"-a", "-o", "rig.pto", "--report", "aligned.json", "-x"} + shots, 240000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject aligned = readPanorama(home.file("aligned.json"));
    EXPECT_FALSE(aligned.value("seams_measured").toBool());
    EXPECT_TRUE(aligned.value("seams").toArray().isEmpty());
    EXPECT_EQ(aligned.value("pairs").toArray().size(), 3);
    EXPECT_GT(entryFor(aligned, "overlaps", 1, 2).value("ssim").toDouble(), 0.9);

    // One point of the first pair moved 40 px down in the second image.
    QFile script(QString::fromStdString(home.file("rig.pto")));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(script.readAll()).split('\n');
    script.close();
    bool moved = false;
    for (QString& line : lines) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^c n0 N1 .* Y([-0-9.]+)")).match(line);
        if (moved || !m.hasMatch()) continue;
        line.replace(m.capturedStart(1), m.capturedLength(1), QString::number(m.captured(1).toDouble() + 40.0, 'f', 4));
        moved = true;
    }
    ASSERT_TRUE(moved);
    writeBytes(home.file("bad.pto"), lines.join('\n').toStdString());
    run = runProgram(home, {"bad.pto", "-o", "bad.jpg", "--report", "bad.json", "--progress", "json", "-x"}, 120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject bad = readPanorama(home.file("bad.json"));
    EXPECT_GT(entryFor(bad, "pairs", 0, 1).value("largest_px").toDouble(), 20.0);
    EXPECT_LT(entryFor(bad, "pairs", 1, 2).value("largest_px").toDouble(), 2.0);
    ASSERT_EQ(bad.value("weak_pairs").toArray().size(), 1);
    EXPECT_GT(bad.value("weak_pairs").toArray()[0].toObject().value("largest_px").toDouble(), 20.0);
    EXPECT_TRUE(bad.value("seams_measured").toBool());
    const QString first = QFileInfo(shots[0]).fileName(), second = QFileInfo(shots[1]).fileName();
    EXPECT_TRUE(run.err.contains(QStringLiteral("{\"event\":\"weak_pair\",\"images\":[\"%1\",\"%2\"],\"largest_px\":")
                                     .arg(first, second)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("weak pair %1 and %2: largest control-point residual").arg(first, second)));

    run = runProgram(home, QStringList{"-a", "--template", "rig.pto", "-o", "t.jpg", "--report", "t.json", "-x"} + shots,
                     120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject placed = readPanorama(home.file("t.json"));
    EXPECT_EQ(placed.value("images").toArray().size(), 4);
    EXPECT_GT(entryFor(placed, "overlaps", 0, 1).value("ssim").toDouble(), 0.9);
}

// A report that cannot be written is refused before the images are even read, as any output is:
// its folder missing (exit 4), or the report one of the inputs (exit 1, the input untouched).
TEST(QualityReport, UnusableReportPathIsRefusedBeforeWork)
{
    ScratchFolder home;
    writeBytes(home.file("IMG_0042.JPG"), "not read");
    struct Case
    {
        const char* report;
        int code;
    } cases[] = {{"missing/report.json", 4}, {"IMG_0042.JPG", 1}};
    for (const Case& c : cases) {
        // In English, the load's line that would say the run went to work.
        const ProgramRun run = runProgramInLocale(
            home, {"LANG=C"}, {"-a", "-o", "pano.jpg", "--report", c.report, "-x", "IMG_0042.JPG", "IMG_0043.JPG"}, 60000);
        EXPECT_EQ(run.code, c.code) << c.report << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.report))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("pano.jpg"))));
        EXPECT_FALSE(run.err.contains(QLatin1String("Error loading images"))) << "the run went to work";
    }
    // The map is an output as the report is, and marks the report's findings: without a report,
    // or in a format it is not written in, it is a usage error.
    const struct
    {
        QStringList options;
        int code;
        const char* said;
    } maps[] = {{{"--report", "r.json", "--report-map", "missing/map.jpg"}, 4, "missing/map.jpg"},
                {{"--report", "r.json", "--report-map", "IMG_0042.JPG"}, 1, "IMG_0042.JPG"},
                {{"--report-map", "map.jpg"}, 1, "give --report too"},
                {{"--report", "r.json", "--report-map", "map.gif"}, 1, "map.gif"}};
    for (const auto& c : maps) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const ProgramRun run = runProgramInLocale(
            home, {"LANG=C"}, QStringList{"-a", "-o", "pano.jpg"} + c.options + QStringList{"-x", "IMG_0042.JPG", "IMG_0043.JPG"},
            60000);
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("pano.jpg"))));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("r.json"))));
        EXPECT_FALSE(run.err.contains(QLatin1String("Error loading images"))) << "the run went to work";
    }
    QFile input(QString::fromStdString(home.file("IMG_0042.JPG")));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    EXPECT_EQ(input.readAll(), QByteArray("not read"));
}

// Two pictures and the rig's template that places them: a run that goes to work succeeds within a
// second, and writes over whatever its outputs name. Returns the template's text.
std::string writeRigAndPictures(const ScratchFolder& home)
{
    for (const auto& [name, colour] : {std::pair{"IMG_0042.JPG", Qt::darkRed}, std::pair{"IMG_0043.JPG", Qt::darkBlue}}) {
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(QColor(colour));
        EXPECT_TRUE(picture.save(QString::fromStdString(home.file(name)), "JPEG"));
    }
    const std::string rig = "p f2 w1200 h600 v360\n"
                            "i w300 h200 f0 v50 y0 p0 r0 n\"IMG_0042.JPG\"\n"
                            "i w300 h200 f0 v50 y40 p0 r0 n\"IMG_0043.JPG\"\n";
    writeBytes(home.file("rig.pto"), rig);
    return rig;
}

// Outputs that name another file of the run (the template, another output, a file of the tour
// page) or something that is no regular file (a device node, a FIFO) are refused before the
// images are read (exit 1), and what has the name stays exactly what it was: the user's rig
// template is not replaced by the report, a device node made in the folder is not turned into a
// JSON file.
TEST(QualityReport, OutputsNamingTheRunsOtherFilesOrDevicesAreRefusedBeforeWork)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a device node";
    ScratchFolder home;
    const std::string rig = writeRigAndPictures(home);
    std::filesystem::create_directories(home.file("web"));
    writeBytes(home.file("web/quilloViewer.js"), "var quilloViewer = {};\n");
    writeBytes(home.file("web/tour.js"), "var tour = {};\n");
    // /dev/full's and /dev/null's numbers, made here: a node in the user's folder, not the system's.
    ASSERT_EQ(::mknod(home.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::mknod(home.file("null.jpg").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mkfifo(home.file("pipe.jpg").c_str(), 0666), 0);
    const QStringList images{"-x", "IMG_0042.JPG", "IMG_0043.JPG"};
    const QStringList cases[] = {
        {"--template", "rig.pto", "-o", "pano.jpg", "--report", "rig.pto"},
        {"--template", "rig.pto", "-o", "./rig.pto"},
        {"--template", "rig.pto", "-o", "pano.jpg", "--report", "pano.jpg"},
        {"--template", "rig.pto", "-oi", "web/tour.html", "--report", "web/tour.js"},
        {"--template", "rig.pto", "-oi", "web/tour.html", "--report", "web/quilloViewer.js"},
        {"--template", "rig.pto", "-oi", "web/tour.html", "--report", "web/tour.html"},
        {"--template", "rig.pto", "-o", "pano.jpg", "--report", "full"},
        {"--template", "rig.pto", "-o", "null.jpg"},
        {"--template", "rig.pto", "-o", "pipe.jpg"},
        {"--template", "rig.pto", "-o", "pano.jpg", "--report", "r.json", "--report-map", "pano.jpg"},
        {"--template", "rig.pto", "-o", "pano.jpg", "--report", "r.json", "--report-map", "null.jpg"},
        {"--template", "rig.pto", "-o", "pano.jpg", "--report", "r.json", "--report-map", "pipe.jpg"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProgramRun run = runProgram(home, args + images, 60000);
        EXPECT_EQ(run.code, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("nothing was done"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QLatin1String("Blending"))) << "the run went to work";
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("pano.jpg"))));
    }
    EXPECT_EQ(readBytes(home.file("rig.pto")), rig);
    EXPECT_EQ(readBytes(home.file("web/quilloViewer.js")), "var quilloViewer = {};\n");
    EXPECT_EQ(readBytes(home.file("web/tour.js")), "var tour = {};\n");
    struct stat st;
    ASSERT_EQ(::lstat(home.file("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(::lstat(home.file("null.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(::lstat(home.file("pipe.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A report named as a FIFO or the null device is written into as it is, never replaced by a file:
// the reader at the FIFO gets the whole report, and both stay what they were.
TEST(QualityReport, AReportGoesIntoAFifoOrTheNullDeviceAsItIs)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a device node";
    ScratchFolder home;
    writeRigAndPictures(home);
    ASSERT_EQ(::mknod(home.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mkfifo(home.file("pipe").c_str(), 0666), 0);
    ProgramRun run = runProgram(home, {"--template", "rig.pto", "-o", "a.jpg", "--report", "null", "-x", "IMG_0042.JPG", "IMG_0043.JPG"}, 60000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    std::string received;
    std::thread reader([&] { received = readBytes(home.file("pipe")); });
    run = runProgram(home, {"--template", "rig.pto", "-o", "b.jpg", "--report", "pipe", "-x", "IMG_0042.JPG", "IMG_0043.JPG"}, 60000);
    if (run.code != 0) {
        // The reader waits for a writer that did not come: one that writes nothing lets it go.
        const int unblock = ::open(home.file("pipe").c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
    }
    reader.join();
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(received)).object();
    EXPECT_EQ(report.value("panoramas").toArray().size(), 1) << received;
    struct stat st;
    ASSERT_EQ(::lstat(home.file("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(::lstat(home.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(home.file("b.jpg"))));
}

// A report FIFO that nothing reads yet: the run, its panorama written, says it waits for a reader
// (it waited in silence), and the reader that comes then gets the whole report.
TEST(QualityReport, AReportFifoWithoutAReaderIsWaitedForAloud)
{
    ScratchFolder home;
    writeRigAndPictures(home);
    ASSERT_EQ(::mkfifo(home.file("later").c_str(), 0666), 0);
    QProcess process;
    prepareProgram(process, home);
    process.start(program, {"--template", "rig.pto", "-o", "c.jpg", "--report", "later", "-x", "IMG_0042.JPG",
                            "IMG_0043.JPG"});
    ASSERT_TRUE(process.waitForStarted());
    process.setReadChannel(QProcess::StandardError);
    QByteArray said;
    while (!said.contains("Waiting: the report goes into the FIFO") && process.state() != QProcess::NotRunning &&
           process.waitForReadyRead(60000))
        said += process.readAllStandardError();
    ASSERT_TRUE(said.contains("Waiting: the report goes into the FIFO")) << said.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(home.file("c.jpg"))));
    const std::string received = readBytes(home.file("later"));
    const ProgramRun run = finishRun(process, 60000);
    EXPECT_EQ(run.code, 0) << said.toStdString() << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Error")) << run.err.toStdString();
    EXPECT_NE(received.find("\"panoramas\""), std::string::npos) << received;
}

// The panorama and its report are one change: a termination signal sent the moment the new
// panorama stands at its name finds the new report beside it, never the old one (the report is
// measured after the panorama is written, a wide window between two renames). So are a script
// and a project file written by -o.
TEST(QualityReport, ThePanoramaAndItsReportGoInPlaceTogether)
{
    ScratchFolder home;
    // Pictures with detail, so that measuring their overlap takes a while.
    for (const char* name : {"IMG_0042.JPG", "IMG_0043.JPG"}) {
        QImage picture(1200, 800, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * x + y) % 256, (x ^ y) % 256));
        ASSERT_TRUE(picture.save(QString::fromStdString(home.file(name)), "JPEG"));
    }
    writeBytes(home.file("rig.pto"), "p f2 w6000 h3000 v360\n"
                                     "i w1200 h800 f0 v50 y0 p0 r0 n\"IMG_0042.JPG\"\n"
                                     "i w1200 h800 f0 v50 y25 p0 r0 n\"IMG_0043.JPG\"\n");
    const auto inode = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (const char* output : {"pano.jpg", "pano.pto", "pano.qzp"})
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(output) + " " + std::to_string(round));
            writeBytes(home.file(output), "old");
            writeBytes(home.file("report.json"), "old");
            const ino_t old = inode(home.file(output));
            QProcess process;
            prepareProgram(process, home);
            process.start(program, {"--template", "rig.pto", "-o", output, "--report", "report.json", "-x",
                                    "IMG_0042.JPG", "IMG_0043.JPG"});
            ASSERT_TRUE(process.waitForStarted());
            while (process.state() != QProcess::NotRunning && inode(home.file(output)) == old)
                process.waitForFinished(0);
            ::kill(pid_t(process.processId()), SIGTERM);
            finishRun(process, 60000);
            const bool newPanorama = readBytes(home.file(output)) != "old";
            const bool newReport = readBytes(home.file("report.json")) != "old";
            EXPECT_EQ(newPanorama, newReport)
                << "panorama " << (newPanorama ? "new" : "old") << ", report " << (newReport ? "new" : "old");
        }
}

} // namespace

namespace {

// How far (panorama pixels) a finding's box lies from a true box, side by side: the largest of
// the four sides' distances.
double sideDistance(const QJsonArray& box, double x0, double y0, double x1, double y1)
{
    if (box.size() != 4) return 1e9;
    return std::max({std::fabs(box[0].toDouble() - x0), std::fabs(box[1].toDouble() - y0),
                     std::fabs(box[2].toDouble() - x1), std::fabs(box[3].toDouble() - y1)});
}

} // namespace

// A person who walked inside the overlap of a pair, blended without seams (which keeps both
// copies): the report frames the doubled person at each copy, each box within a few pixels of
// where that copy stands, not round the overlap they stand in.
TEST(QualityReport, ADoubledPersonIsFramedAtEachCopyNotAtTheOverlap)
{
    ASSERT_TRUE(QFileInfo::exists("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"))
        << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    norv::testsupport::blendWithoutSeams(home);
    const std::vector<camerashots::MovedPair> pairs = camerashots::movedPairs(320, 118);
    const auto pair = std::find_if(pairs.begin(), pairs.end(), [](const camerashots::MovedPair& p) {
        return p.plan.columns == 2 && p.plan.rows == 1 && p.darker == 1.0 && p.movers.size() == 1 &&
               p.movers[0].kind == camerashots::Mover::person && p.movers[0].path == camerashots::Mover::walked;
    });
    ASSERT_NE(pair, pairs.end());
    const std::string base = home.file("pair");
    const camerashots::MovedFolders folders{base + "/nobody", base + "/moved", base + "/twice"};
    for (const std::string* f : {&folders.nobody, &folders.moved, &folders.twice}) std::filesystem::create_directories(*f);
    const camerashots::MovedShots shots = camerashots::shootMovedPair(*pair, folders);
    ASSERT_EQ(shots.error, "");
    ASSERT_EQ(shots.copies.size(), 2u);
    const ProgramRun run = runProgram(home,
                                      {QString::fromStdString(folders.moved + "/pair.pto"), "-o", "pano.png",
                                       "--report", "report.json", "-x"},
                                      120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QImage output(QString::fromStdString(home.file("pano.png")));
    ASSERT_FALSE(output.isNull());
    const QJsonObject panorama = readPanorama(home.file("report.json"));
    const QJsonArray findings = panorama.value("findings").toArray();
    const auto doubled = std::find_if(findings.begin(), findings.end(), [](const QJsonValue& f) {
        return f.toObject().value("kind").toString() == "doubled_object";
    });
    ASSERT_NE(doubled, findings.end()) << QJsonDocument(findings).toJson().toStdString();
    const QJsonArray places = doubled->toObject().value("places").toArray();
    ASSERT_EQ(places.size(), 2);
    const double perDegree = output.width() / shots.canvasSpan;
    for (const camerashots::MoverCopy& c : shots.copies) {
        // The copy's box on the script's canvas, centred on yaw 0 and the horizon.
        const double x0 = output.width() / 2.0 + (c.lon - c.width / 2) * perDegree,
                     y0 = output.height() / 2.0 + (c.lat - c.height / 2) * perDegree,
                     x1 = output.width() / 2.0 + (c.lon + c.width / 2) * perDegree,
                     y1 = output.height() / 2.0 + (c.lat + c.height / 2) * perDegree;
        const double nearest = std::min(sideDistance(places[0].toArray(), x0, y0, x1, y1),
                                        sideDistance(places[1].toArray(), x0, y0, x1, y1));
        std::printf("copy %.0f,%.0f-%.0f,%.0f: nearest place %.1f px off\n", x0, y0, x1, y1, nearest);
        EXPECT_LE(nearest, 4.0) << QJsonDocument(places).toJson().toStdString();
    }
}
