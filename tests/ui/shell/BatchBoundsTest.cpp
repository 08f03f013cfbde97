// The batch mode as a scheduler drives it: bounded threads, memory and temporary folder, and
// progress a script reads, through the real program on views cut from a photograph.

#include "engine/host/AppSettings.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/folders.h"
#include "tests/ScratchFolder.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

QByteArray bytesOf(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below a folder, relative to it.
QStringList filesBelow(const std::string& folder)
{
    QStringList files;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(QString::fromStdString(folder)).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The objects of a --progress json run, one a line; a line that is not one fails the test.
std::vector<QJsonObject> jsonLines(const QString& err)
{
    std::vector<QJsonObject> objects;
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(document.isObject()) << "not a JSON object: " << line.toStdString();
        objects.push_back(document.object());
    }
    return objects;
}

// Progress objects: known stage keys, the fraction of the whole run rising from 0 to 1, seconds
// that do not run backwards, an estimate of the time left in each; the last object is the only
// done or failed one.
void expectWellFormedProgress(const std::vector<QJsonObject>& objects)
{
    const std::set<QString> stages{"open", "load", "analyse", "align", "exposure", "render", "blend", "tour", "write"};
    double fraction = 0, elapsed = 0;
    int progress = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const QJsonObject& o = objects[i];
        const QString event = o.value("event").toString();
        if (i + 1 < objects.size()) {
            EXPECT_TRUE(event == "progress" || event == "message") << event.toStdString();
        }
        if (event != "progress") continue;
        ++progress;
        EXPECT_TRUE(stages.count(o.value("stage").toString())) << o.value("stage").toString().toStdString();
        EXPECT_GE(o.value("fraction").toDouble(), fraction);
        EXPECT_LE(o.value("fraction").toDouble(), 1.0);
        EXPECT_GE(o.value("elapsed").toDouble(), elapsed);
        EXPECT_TRUE(o.value("remaining").isDouble() && o.value("remaining").toDouble() >= 0)
            << "no estimate of the time left in " << i;
        fraction = o.value("fraction").toDouble();
        elapsed = o.value("elapsed").toDouble();
    }
    EXPECT_GT(progress, 2);
}

// The same stitch under every bound writes the same bytes, and a bounded run keeps to what it was
// given: its swap and cache files in --temp, nothing else written outside the output (not the
// settings file), a memory budget that follows --memory; its report is JSON a script can read.
TEST(BatchBounds, BoundedRunsWriteTheSameBytesAndNothingElse)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);
    const QStringList stitch =
        QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x"} + rig.views;

    const ProgramRun plain = runProgram(home, stitch + QStringList{"-o", "plain.jpg"}, 300000);
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    const QByteArray expected = bytesOf(home.file("plain.jpg"));
    ASSERT_FALSE(expected.isEmpty());

    ScratchFolder outside; // the output's folder, apart from everything else
    ScratchFolder scratch; // the run's --temp
    const QStringList before = filesBelow(home.path);
    const std::string output = outside.file("bounded.jpg");
    const ProgramRun bounded = runProgram(
        home,
        stitch + QStringList{"--threads", "2", "--memory=300M", "--temp", QString::fromStdString(scratch.path),
                             "--progress", "json", "-v", "-o", QString::fromStdString(output)},
        300000);
    ASSERT_EQ(bounded.code, 0) << bounded.err.toStdString();
    EXPECT_EQ(bytesOf(output), expected) << "the bounds changed the panorama";
    EXPECT_EQ(filesBelow(outside.path), QStringList{"bounded.jpg"});
    EXPECT_EQ(filesBelow(home.path), before) << "written outside the output and --temp";
    // The swap folder was made in --temp, and the run took its files with it.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(scratch.path)).isDir());
    EXPECT_TRUE(filesBelow(scratch.path).filter(QRegularExpression("\\.(swp|tmp|bmp)$")).isEmpty())
        << filesBelow(scratch.path).join(' ').toStdString();

    const std::vector<QJsonObject> objects = jsonLines(bounded.err);
    ASSERT_FALSE(objects.empty());
    expectWellFormedProgress(objects);
    const QJsonObject last = objects.back();
    EXPECT_EQ(last.value("event").toString(), "done");
    EXPECT_EQ(last.value("exit").toInt(-1), 0);
    EXPECT_EQ(last.value("outputs").toArray(), QJsonArray{QString::fromStdString(output)});
    // -v's log lines are messages too; the budget follows --memory (three quarters of it).
    bool budget = false;
    for (const QJsonObject& o : objects)
        if (o.value("event") == "message" && o.value("text").toString().startsWith("maxMemoryAllowed"))
            budget = o.value("text").toString() == "maxMemoryAllowed 0.22 GB";
    EXPECT_TRUE(budget) << bounded.err.toStdString();
}

// The threads of a bounded run, counted in /proc while it stitches and writes a TIFF (whose
// writer compresses on threads of its own when unbounded): never more than --threads beside the
// main thread, which only waits and reports while they work, and the preview pool's worker, which
// no batch run wakes; and the same pixels as without it.
TEST(BatchBounds, ARunMakesNoMoreThreadsThanItsBound)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    const QStringList stitch =
        QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x"} + rig.views;
    const ProgramRun plain = runProgram(home, stitch + QStringList{"-o", "plain.tif"}, 300000);
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    const cv::Mat expected = cv::imread(home.file("plain.tif"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(expected.empty());

    constexpr int serviceThreads = 2; // the main thread, and the preview pool's idle worker
    // A node of 192 cores hands its job a count beyond what the pools use: taken, and kept to them.
    constexpr int poolWorkersAtMost = 64;
    for (int bound : {1, 3, 192}) {
        SCOPED_TRACE(bound);
        const std::string output = home.file("bounded" + std::to_string(bound) + ".tif");
        QProcess process;
        prepareProgram(process, home);
        process.start(program, stitch + QStringList{"--threads", QString::number(bound), "-o",
                                                    QString::fromStdString(output)});
        ASSERT_TRUE(process.waitForStarted());
        const QString tasks = QStringLiteral("/proc/%1/task").arg(process.processId());
        int peak = 0, samples = 0;
        // Sampled until the run ends (five minutes at most, as for the other runs).
        for (int waited = 0; !process.waitForFinished(1) && waited < 300000; ++waited) {
            const int threads = int(QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
            if (threads > 0) ++samples;
            peak = std::max(peak, threads);
        }
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        ASSERT_GT(samples, 0) << "the run ended before its threads were counted";
        EXPECT_LE(peak, std::min(bound, poolWorkersAtMost) + serviceThreads);
        const cv::Mat written = cv::imread(output, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(written.size(), expected.size());
        ASSERT_EQ(written.type(), expected.type());
        EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0) << "the bound changed the panorama";
    }
}

// A set that cannot be stitched ends with one failed object that says why, and leaves nothing at
// the output's name; the usage names the new options and the exit codes.
TEST(BatchBounds, AFailedRunEndsWithItsMessageAndExitCode)
{
    ScratchFolder home;
    QStringList blank;
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromStdString(home.file("blank" + std::to_string(i) + ".jpg"));
        cv::Mat sky(360, 480, CV_8UC3, cv::Scalar(200, 160, 120));
        ASSERT_TRUE(cv::imwrite(name.toStdString(), sky));
        blank << name;
    }
    const ProgramRun run =
        runProgram(home, QStringList{"-a", "--progress", "json", "-o", "sky.jpg", "-x"} + blank, 120000);
    EXPECT_EQ(run.code, 3) << run.err.toStdString();
    const std::vector<QJsonObject> objects = jsonLines(run.err);
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().value("event").toString(), "failed");
    EXPECT_EQ(objects.back().value("exit").toInt(), 3);
    EXPECT_FALSE(objects.back().value("message").toString().isEmpty()) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("sky.jpg"))));

    // A run that cannot fit its --memory names the bound, with its own exit code.
    const std::string large = home.file("large.jpg");
    ASSERT_TRUE(cv::imwrite(large, cv::Mat(9000, 12000, CV_8UC3, cv::Scalar(90, 140, 60))));
    const ProgramRun tight = runProgram(
        home, {"-a", "-f", "30", "--memory", "256M", "--progress", "json", "-o", "large-pano.jpg", "-x",
               QString::fromStdString(large), QString::fromStdString(large)}, 180000);
    EXPECT_EQ(tight.code, 5) << tight.err.toStdString();
    const std::vector<QJsonObject> tightObjects = jsonLines(tight.err);
    ASSERT_FALSE(tightObjects.empty());
    EXPECT_EQ(tightObjects.back().value("message").toString(), "the run needs more memory than --memory 256M allows")
        << tight.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("large-pano.jpg"))));

    // An unknown option: a failed object too, before any work.
    const ProgramRun unknown = runProgram(home, {"--progress", "json", "--thread", "2", "a.jpg", "-x"});
    EXPECT_EQ(unknown.code, 1);
    const std::vector<QJsonObject> said = jsonLines(unknown.err);
    ASSERT_FALSE(said.empty()) << unknown.err.toStdString();
    EXPECT_EQ(said.back().value("event").toString(), "failed");
    EXPECT_EQ(said.back().value("message").toString(), "unknown option --thread; see -h");

    const ProgramRun usage = runProgram(home, {"-h"});
    for (const char* text : {"--threads <n>", "--memory <size>", "--temp <folder>", "--progress json",
                             "--template <file>", "--template-refine", "exit codes: 0 every output was written"})
        EXPECT_TRUE(usage.out.contains(QLatin1String(text))) << text;
}

// A script of three lines whose canvas is far more than its two small pictures fill (each side
// within the reader's bound, the whole not) is refused before any work, naming the canvas the
// script asks for (and, where a JPEG's longest side shrinks it, what is left) and the scale that
// renders it (exit 5, nothing written), whatever the output, and as a template too; the same
// script with that scale is rendered.
TEST(BatchBounds, AScriptsCanvasFarBeyondItsPicturesIsRefusedBeforeWork)
{
    ScratchFolder home;
    for (const char* name : {"IMG_0042.JPG", "IMG_0043.JPG"})
        ASSERT_TRUE(cv::imwrite(home.file(name), cv::Mat(200, 300, CV_8UC3, cv::Scalar(90, 140, 60))));
    const std::string images = "i w300 h200 f0 v50 y0 p0 r0 n\"IMG_0042.JPG\"\n"
                               "i w300 h200 f0 v50 y40 p0 r0 n\"IMG_0043.JPG\"\n";
    writeBytes(home.file("world.pto"), "p f2 w1000000 h500000 v360\n" + images);
    writeBytes(home.file("narrow.pto"), "p f2 w1000000 h1000000 v1\n" + images);
    writeBytes(home.file("crop.pto"), "p f2 w1000000 h1000000 v1 S0,200000,0,200000\n" + images);
    std::filesystem::create_directories(home.file("web"));
    // The canvas named, in the script's size within the rounding of its extent to whole pixels,
    // and what a JPEG's longest side leaves of it.
    const struct
    {
        QStringList args;
        int width, height;
        const char* shrunk;
    } cases[] = {
        {{"world.pto", "-o", "world.tif"}, 1000000, 500000, nullptr},
        {{"world.pto", "-o", "world.jpg"},
         1000000,
         500000,
         "; 65535 x 32767 within the output's longest side)"},
        {{"world.pto", "-oi", "web/world.html"},
         1000000,
         500000,
         "; 65535 x 32767 within the output's longest side)"},
        {{"narrow.pto", "-o", "narrow.tif"}, 1000000, 1000000, nullptr},
        {{"crop.pto", "-o", "crop.tif"}, 200000, 200000, nullptr},
        {{"world.pto", "--memory", "1000M", "-o", "world.tif"}, 1000000, 500000, nullptr},
        // As a template placing the same pictures: its scale is the script's as well.
        {{"-a", "--template", "world.pto", "-o", "world.tif", "-x", "IMG_0042.JPG", "IMG_0043.JPG"},
         0,
         0,
         nullptr},
    };
    static const QRegularExpression canvas(QStringLiteral("canvas of (\\d+) x (\\d+) pixels"));
    for (const auto& [args, width, height, shrunk] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // A watchdog, not a measure: the refusal comes before the pictures are read.
        const ProgramRun run = runProgram(home, args.contains("-x") ? args : args + QStringList{"-x"}, 60000);
        EXPECT_EQ(run.code, 5) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("give a scale with -s"))) << run.err.toStdString();
        if (width > 0) {
            const QRegularExpressionMatch named = canvas.match(run.err);
            ASSERT_TRUE(named.hasMatch()) << run.err.toStdString();
            EXPECT_NEAR(named.captured(1).toInt(), width, 8) << run.err.toStdString();
            EXPECT_NEAR(named.captured(2).toInt(), height, 8) << run.err.toStdString();
            EXPECT_EQ(run.err.contains(QLatin1String(shrunk ? shrunk : "within the output's longest side")),
                      shrunk != nullptr)
                << run.err.toStdString();
        }
        EXPECT_FALSE(run.err.contains(QStringLiteral("Blending"))) << "the run went to work";
    }
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path))
        if (entry.is_regular_file() && entry.path().extension() != ".pto" && entry.path().extension() != ".JPG" &&
            entry.path().filename() != "Quillmere.ini")
            made.push_back(entry.path().filename());
    EXPECT_TRUE(std::find_if(made.begin(), made.end(), [](const std::string& name) {
                    return name.rfind("world", 0) == 0 || name.rfind("narrow", 0) == 0 || name.rfind("crop", 0) == 0;
                }) == made.end());
    const ProgramRun scaled = runProgram(home, {"world.pto", "-s", "1", "-o", "world.tif", "-x"}, 120000);
    EXPECT_EQ(scaled.code, 0) << scaled.err.toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(home.file("world.tif")));
}

// A rig's alignment reused: the project aligned on one set places the next set the same rig shot
// (other exposures, a passer-by in one view), without matching, and the panorama is again a
// similarity of the photograph; with featureless frames in the set, the template still places
// them, and --template-refine keeps their template places instead of failing.
TEST(BatchTemplate, PlacesAnotherSetOfTheRigByTheAlignedProject)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    const Rig first = cutRig(home, forest, "first", {"2", "3", "480", "360", "40", "7", "0", "0.33", "0.05"});
    const Rig second = cutRig(home, forest, "second", {"2", "3", "480", "360", "40", "19", "0", "0.6", "0.1"});
    ASSERT_EQ(first.views.size(), 6);
    ASSERT_EQ(second.views.size(), 6);
    {
        cv::Mat view = cv::imread(second.views[1].toStdString());
        cv::circle(view, cv::Point(200, 180), 40, cv::Scalar(30, 30, 200), cv::FILLED);
        ASSERT_TRUE(cv::imwrite(second.views[1].toStdString(), view));
    }

    // The template, aligned once (as the window saves it).
    const std::string aligned = home.file("aligned.qzp");
    {
        norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
        norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
        norv::imageIoRegistry = &registry;
        BatchSteps steps;
        addDocumentSteps(steps);
        BatchDocument document;
        ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
        std::vector<std::u16string> paths;
        for (const QString& view : first.views) paths.push_back(view.toStdU16String());
        ASSERT_TRUE(document.panorama->loadImages(paths, false, nullptr, 0, true));
        BatchParameters parameters;
        parameters.focalLength = first.focal35;
        ASSERT_TRUE(steps.align(document, parameters));
        norv::HostCallbacks* const host = norv::hostCallbacks;
        installBatchHost();
        std::string error;
        EXPECT_TRUE(norv::saveProject(aligned, *document.panorama, &error)) << error;
        norv::hostCallbacks = host;
        norv::imageIoRegistry = previous;
    }
    // The first set's photographs are gone: the template needs only its own file.
    for (const QString& view : first.views) QFile::remove(view);

    const QString templateFile = QString::fromStdString(aligned);
    const ProgramRun placed =
        runProgram(home, QStringList{"-a", "--template", templateFile, "-o", "second.jpg", "-x"} + second.views, 300000);
    ASSERT_EQ(placed.code, 0) << placed.err.toStdString();
    EXPECT_FALSE(placed.err.contains(QLatin1String("Bilder analysieren"))) << "matched: " << placed.err.toStdString();
    expectSimilarityOfPhotograph(home.file("second.jpg"), second);

    // Same count, same order, same sizes, or a clear error and nothing written.
    const ProgramRun fewer = runProgram(
        home, QStringList{"-a", "--template", templateFile, "-o", "fewer.jpg", "-x"} + second.views.mid(0, 5), 120000);
    EXPECT_EQ(fewer.code, 2);
    EXPECT_TRUE(fewer.err.contains(QLatin1String("the template has 6 images, 5 were given"))) << fewer.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("fewer.jpg"))));

    // Featureless frames: sky where two views were.
    QStringList cloudy = second.views;
    for (int i : {2, 5}) {
        cloudy[i] = QString::fromStdString(home.file("sky" + std::to_string(i) + ".jpg"));
        ASSERT_TRUE(cv::imwrite(cloudy[i].toStdString(), cv::Mat(360, 480, CV_8UC3, cv::Scalar(230, 200, 170))));
    }
    const ProgramRun unplaced =
        runProgram(home, QStringList{"-a", "-f", QString::number(second.focal35, 'f', 4), "-o", "lost.jpg", "-x"} + cloudy,
                   300000);
    EXPECT_NE(unplaced.code, 0) << "the featureless frames were placed by matching";
    for (const char* option : {"--template", "--template-refine"}) {
        SCOPED_TRACE(option);
        QStringList arguments{"-a", "--template", templateFile, "-o", "cloudy.jpg", "-x"};
        if (QLatin1String(option) == QLatin1String("--template-refine")) arguments << option;
        QFile::remove(QString::fromStdString(home.file("cloudy.jpg")));
        const ProgramRun run = runProgram(home, arguments + cloudy, 300000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const cv::Mat panorama = cv::imread(home.file("cloudy.jpg"));
        EXPECT_FALSE(panorama.empty());
        if (QLatin1String(option) == QLatin1String("--template-refine")) {
            EXPECT_TRUE(run.err.contains(QLatin1String("Bilder analysieren"))) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QLatin1String("image(s) 3, 6 found no partner and keep the template's place")))
                << run.err.toStdString();
        }
    }
}

} // namespace
