#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"

#include "engine/host/Folders.h"
#include "ui/shell/BatchOutputNames.h"
#include "ui/shell/CommandLine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Every file below `home` but the program's own settings and temporary files, with its checksum.
QMap<QString, QByteArray> snapshot(const ScratchFolder& home)
{
    QMap<QString, QByteArray> files;
    const QString root = QString::fromStdString(home.path);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative.startsWith(QLatin1String("config/")) ||
            relative.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.')))
            continue;
        // A FIFO is named as one, never opened: it would hold the test.
        struct stat st;
        if (::stat(path.toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            files[relative] = QByteArray("not a regular file");
            continue;
        }
        QFile file(path);
        files[relative] = file.open(QIODevice::ReadOnly)
                              ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                              : QByteArray("unreadable");
    }
    return files;
}

// A camera's folder, IMG_0042.JPG to IMG_0046.JPG cut from a real photograph with the camera's
// EXIF, beside the files other options read or an earlier tour export wrote: the template, the
// floor plan, a plan of a render spread over tasks, and a tour page with its forms.
void plantCameraFolder(const ScratchFolder& home)
{
    const QImage photograph(QStringLiteral("/usr/share/wallpapers/Path/contents/images/1920x1200.jpg"));
    ASSERT_FALSE(photograph.isNull()) << "scripts/setup installs plasma-workspace-wallpapers";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file("victim"))));
    QStringList shots;
    for (int i = 0; i < 5; ++i) {
        const QString shot =
            QString::fromStdString(home.file("victim/IMG_00" + std::to_string(42 + i) + ".JPG"));
        ASSERT_TRUE(photograph.copy(300 * i, 200, 480, 360).save(shot, "JPG", 90));
        shots << shot;
    }
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
                   QStringList{"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 600D",
                               "-FocalLength=18", "-DateTimeOriginal=2026:05:01 10:00:00"} +
                       shots);
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
    writeBytes(home.file("rig.pto"), "p f2 w1000 h400 v200 n\"JPEG q90\"\n"
                                     "i w480 h360 f0 v40 y-40 p0 r0 n\"victim/IMG_0042.JPG\"\n"
                                     "i w480 h360 f0 v40 y-20 p0 r0 n\"victim/IMG_0043.JPG\"\n"
                                     "i w480 h360 f0 v40 y0 p0 r0 n\"victim/IMG_0044.JPG\"\n"
                                     "i w480 h360 f0 v40 y20 p0 r0 n\"victim/IMG_0045.JPG\"\n"
                                     "i w480 h360 f0 v40 y40 p0 r0 n\"victim/IMG_0046.JPG\"\n");
    ASSERT_TRUE(photograph.copy(0, 0, 300, 200).save(QString::fromStdString(home.file("plan.png"))));
    writeBytes(home.file("plan.qzp"), "QZPF0 the plan of a render spread over tasks");
    for (const char* name : {"t.html", "t.xml", "quilloViewerPlan.js", "t_plan.png", "t_controls.json",
                             "quilloViewerGallery.js"})
        writeBytes(home.file(name), name);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file("t_tiles"))));
    ASSERT_TRUE(photograph.copy(0, 0, 160, 80).save(QString::fromStdString(home.file("t_tiles/t_thumb.jpg"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file("t_pannellum"))));
    writeBytes(home.file("t_pannellum/tour.json"), "{}");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file("t_krpano"))));
    writeBytes(home.file("t_krpano/door.png"), "door");
}

// Every option that reads or writes a file, each named as a picture of the input folder (by the
// folder, by the files, by another spelling), as a file another option reads or writes, or given
// twice: refused before any work, exit 1, and no file changed, made or removed.
TEST(RunFileNames, EachCollisionIsRefusedBeforeAnyWork)
{
    ScratchFolder home;
    ASSERT_NO_FATAL_FAILURE(plantCameraFolder(home));
    const QStringList shots{"victim/IMG_0042.JPG", "victim/IMG_0043.JPG", "victim/IMG_0044.JPG",
                            "victim/IMG_0045.JPG", "victim/IMG_0046.JPG"};
    const QStringList tour = QStringList{"-a", "-oi", "t.html"};
    const QStringList spot{"--tour-plan-spot", "IMG_0042:10,10"};
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* said;
    };
    const Case cases[] = {
        {"-o at a picture of the folder", QStringList{"-a", "-o", "victim/IMG_0042.JPG", "victim"},
         "is the input file"},
        {"-o at a picture by another spelling",
         QStringList{"-a", "-o", "./victim/../victim/IMG_0046.JPG", "victim"}, "is the input file"},
        {"-o at a picture of the files given", QStringList{"-a", "-o", "victim/IMG_0042.JPG"} + shots,
         "is the input file"},
        {"--report at a picture",
         QStringList{"-a", "-o", "pano.jpg", "--report", "victim/IMG_0044.JPG", "victim"},
         "is the input file"},
        {"--report-map at a picture",
         QStringList{"-a", "-o", "pano.jpg", "--report", "r.json", "--report-map", "victim/IMG_0043.JPG",
                     "victim"},
         "is the input file"},
        {"--lens-profile at a picture",
         QStringList{"-a", "-o", "pano.jpg", "--lens-profile", "victim/IMG_0045.JPG", "victim"},
         "is the input file"},
        {"--report at the template",
         QStringList{"--template", "rig.pto", "-o", "pano.jpg", "--report", "rig.pto"} + shots,
         "which the run reads"},
        {"-o at the template", QStringList{"--template", "rig.pto", "-o", "rig.pto"} + shots,
         "which the run reads"},
        {"--report at the floor plan",
         tour + QStringList{"--tour-plan", "plan.png", "--report", "plan.png"} + spot + shots,
         "which the run reads"},
        {"--report-map at the floor plan",
         tour + QStringList{"--tour-plan", "plan.png", "--report", "r.json", "--report-map", "plan.png"} +
             spot + shots,
         "which the run reads"},
        {"--report at the krpano file",
         tour + QStringList{"--tour-format", "krpano", "--report", "t.xml"} + shots, "name the same file"},
        {"--report in the Pannellum folder",
         tour + QStringList{"--tour-format", "pannellum", "--report", "t_pannellum/tour.json"} + shots,
         "name the same file"},
        {"--report in the krpano folder",
         tour + QStringList{"--tour-format", "krpano", "--report", "t_krpano/r.json"} + shots, "name the same file"},
        {"--report at the plan's script",
         tour + QStringList{"--tour-plan", "plan.png", "--report", "quilloViewerPlan.js"} + spot + shots,
         "name the same file"},
        {"--report-map at the plan's picture",
         tour + QStringList{"--tour-plan", "plan.png", "--report", "r.json", "--report-map", "t_plan.png"} +
             spot + shots,
         "name the same file"},
        {"--report at the page's thumbnail in its tile folder",
         tour + QStringList{"--report", "t_tiles/t_thumb.jpg"} + shots, "name the same file"},
        {"--report-map in the page's tile folder",
         tour + QStringList{"--report", "r.json", "--report-map", "t_tiles/map.png"} + shots, "name the same file"},
        {"--report at the page's controls", tour + QStringList{"--report", "t_controls.json"} + shots,
         "name the same file"},
        {"--report at the viewer's list of scenes",
         QStringList{"-a", "-o", "pano.jpg", "--report", "quilloViewerGallery.js", "victim"},
         "the tour viewer's own file"},
        {"--tour-format over an earlier export's krpano tour", tour + QStringList{"--tour-format", "krpano"} + shots,
         "is there already and is left as it is"},
        {"--tour-format over an earlier export's Pannellum folder",
         tour + QStringList{"--tour-format", "pannellum"} + shots, "t_pannellum (--tour-format pannellum) is there"},
        {"--lens-profile at the seams of --plan",
         QStringList{"-a", "--plan", "plan.qzp", "--lens-profile", "plan.qzp.seams"} + shots,
         "name the same file"},
        {"-o twice", QStringList{"-a", "-o", "a.jpg", "-o", "b.jpg", "victim"}, "given twice"},
        {"-o twice, a picture and a script", QStringList{"-a", "-o", "set.jpg", "-o", "set.pto", "victim"},
         "given twice"},
        {"--report twice",
         QStringList{"-a", "-o", "pano.jpg", "--report", "a.json", "--report", "b.json", "victim"},
         "given twice"},
        // What stands at a name the page's export writes and would not replace: found by the
        // export only after the whole stitch.
        {"-oi with a folder at its thumbnail", QStringList{"-a", "-oi", "d.html"} + shots,
         "d_tiles/d_thumb.jpg (-oi) is a folder"},
        {"-oi with a FIFO at its thumbnail", QStringList{"-a", "-oi", "f.html"} + shots,
         "f_tiles/f_thumb.jpg (-oi) is not a regular file"},
        {"-oi with a link at its thumbnail", QStringList{"-a", "-oi", "l.html"} + shots,
         "l_tiles/l_thumb.jpg (-oi) is a link"},
        {"-oi with a folder at its parameters", QStringList{"-a", "-oi", "e.html"} + shots,
         "e.js (-oi) is a folder"},
    };
    for (const char* folder : {"d_tiles/d_thumb.jpg", "f_tiles", "l_tiles", "e.js"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file(folder))));
    ASSERT_EQ(::mkfifo(home.file("f_tiles/f_thumb.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("../plan.png", home.file("l_tiles/l_thumb.jpg").c_str()), 0);
    const QMap<QString, QByteArray> before = snapshot(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(home, QStringList{"-x", "-f", "18"} + c.arguments, 60000);
        EXPECT_EQ(run.code, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        const QMap<QString, QByteArray> after = snapshot(home);
        EXPECT_EQ(QStringList(after.keys()).join(QLatin1Char(' ')).toStdString(),
                  QStringList(before.keys()).join(QLatin1Char(' ')).toStdString());
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    }
}

// The names of every file and folder a page, its tour forms and its floor plan put into its folder:
// each one a real run writes there is one the check's list knows, and a report named as any file
// the run wrote, down to the tiles and previews in the page's tile folder, is refused.
TEST(RunFileNames, EveryNameAPageAndItsTourFormsWriteIsInTheCheckedList)
{
    ScratchFolder home;
    ASSERT_NO_FATAL_FAILURE(plantCameraFolder(home));
    norv::programFolder = QStringLiteral(NORV_PROGRAM_DIR "/").toStdU16String();
    QStringList shots;
    for (const char* shot : {"victim/IMG_0042.JPG", "victim/IMG_0043.JPG", "victim/IMG_0044.JPG"})
        shots << QString::fromStdString(home.file(shot));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.file("forms"))));
    const QString page = QString::fromStdString(home.file("forms/t.html"));
    const QStringList arguments =
        QStringList{"-x", "-a", "-f", "18", "-oi", page, "--tour-format", "pannellum", "--tour-format", "marzipano",
                    "--tour-format", "krpano", "--tour-format", "psv", "--tour-plan",
                    QString::fromStdString(home.file("plan.png")), "--tour-plan-spot", "t:10,10"} +
        shots;
    const ProgramRun run = runProgram(home, arguments, 120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const auto parse = [](const QStringList& given) {
        return parseCommandLine(QStringList{"Quillmere"} + given, [](const QString&) { return false; });
    };
    const CommandLine line = parse(arguments);
    ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    const std::vector<RunFile> known = runFiles(line, {page.toStdU16String()});
    const QString written = QString::fromStdString(home.file("forms")) + QLatin1Char('/');
    QStringList unknown, formsWritten;
    for (const QString& name :
         QDir(written).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const auto file = std::find_if(known.begin(), known.end(), [&](const RunFile& f) {
            return f.written && f.path == written + name &&
                   (f.option.startsWith(QLatin1String("--tour")) || f.option == QLatin1String("-oi"));
        });
        if (file == known.end()) unknown << name;
        else if (file->option != QLatin1String("-oi")) formsWritten << name;
    }
    EXPECT_TRUE(unknown.isEmpty()) << "written but not in the list: " << unknown.join(' ').toStdString();
    EXPECT_GE(formsWritten.size(), 6) << formsWritten.join(' ').toStdString();
    QStringList everyFile, taken;
    for (QDirIterator it(written, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();)
        everyFile << it.next();
    EXPECT_TRUE(everyFile.contains(written + "t_tiles/t_thumb.jpg")) << everyFile.join(' ').toStdString();
    EXPECT_TRUE(std::any_of(everyFile.begin(), everyFile.end(), [](const QString& f) {
        return f.contains(QLatin1String("t_tiles/v")) && f.contains(QLatin1String("/t_t_"));
    })) << everyFile.join(' ').toStdString();
    for (const QString& file : everyFile)
        if (batchOutputNamesProblem(parse(arguments + QStringList{"--report", file}), {page.toStdU16String()})
                .isEmpty())
            taken << file.mid(written.size());
    EXPECT_TRUE(taken.isEmpty()) << "a report could replace: " << taken.join(' ').toStdString();
}

// The floor plan is read before the stitch: a FIFO without a writer (which held the run for ever
// after its whole stitch), a missing file, one that is no picture or a place for a scene the tour
// does not have ends the run at once, and no page is written.
TEST(RunFileNames, AFloorPlanThatCannotBeReadIsRefusedBeforeAnyWork)
{
    ScratchFolder home;
    ASSERT_NO_FATAL_FAILURE(plantCameraFolder(home));
    ASSERT_EQ(::mkfifo(home.file("fifo.png").c_str(), 0600), 0);
    writeBytes(home.file("notes.png"), "not a picture");
    const struct
    {
        const char* plan;
        const char* said;
    } cases[] = {
        {"fifo.png", "it is not a regular file"}, {"missing.png", "cannot be read"}, {"notes.png", "no PNG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        const ProgramRun run =
            runProgram(home,
                       {"-x", "-a", "-oi", "w.html", "--tour-plan", c.plan, "--tour-plan-spot", "w:10,10",
                        "victim/IMG_0042.JPG", "victim/IMG_0043.JPG"},
                       60000);
        EXPECT_EQ(run.code, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("w.html"))));
    }
    // A place on the plan for a scene the tour does not have: said before the stitch too.
    const ProgramRun run = runProgram(home, {"-x", "-a", "-oi", "w.html", "--tour-plan", "plan.png", "--tour-plan-spot",
                                             "kueche:10,10", "victim/IMG_0042.JPG", "victim/IMG_0043.JPG"},
                                      60000);
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("places the scene \"kueche\", which the tour does not have")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("w.html"))));
}

// A FIFO named as an input image, a project or a template is named as what it is, at once; the run
// said only "Error loading images" or waited on it.
TEST(RunFileNames, AnInputThatIsAFifoIsNamedBeforeAnyWork)
{
    ScratchFolder home;
    ASSERT_NO_FATAL_FAILURE(plantCameraFolder(home));
    for (const char* fifo : {"fifo.qzp", "fifo.JPG", "fifo.pto"}) ASSERT_EQ(::mkfifo(home.file(fifo).c_str(), 0600), 0);
    const QStringList cases[] = {
        {"fifo.qzp", "-o", "out.tif"},
        {"-a", "-o", "out.jpg", "--progress", "json", "victim/IMG_0042.JPG", "fifo.JPG"},
        {"--template", "fifo.pto", "-o", "out.jpg", "victim/IMG_0042.JPG", "victim/IMG_0043.JPG"},
    };
    for (const QStringList& c : cases) {
        SCOPED_TRACE(c.join(' ').toStdString());
        const ProgramRun run = runProgram(home, QStringList{"-x"} + c, 60000);
        EXPECT_EQ(run.code, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("fifo.") && run.err.contains("not a regular file")) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("out.jpg"))));
    }
}

// A stray file named like a picture among a camera's (a note saved as .JPG, an empty file) is no
// picture of the folder: the set is stitched without it, and a warning names it. Named on the
// command line it was asked for: the run ends with exit 2, and its last object names the file.
TEST(RunFileNames, AStrayFileInACameraFolderIsLeftOutByName)
{
    ScratchFolder home;
    ASSERT_NO_FATAL_FAILURE(plantCameraFolder(home));
    writeBytes(home.file("victim/IMG_0047.JPG"), "not a picture\n");
    writeBytes(home.file("victim/IMG_0048.JPG"), "");
    const QStringList strays{QString::fromStdString(home.file("victim/IMG_0047.JPG")),
                             QString::fromStdString(home.file("victim/IMG_0048.JPG"))};
    const auto objects = [](const ProgramRun& run) {
        QList<QJsonObject> found;
        // Only the log's own objects: a sanitised build prints its report after them.
        for (const QString& line : run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8()); d.isObject()) found << d.object();
        return found;
    };
    const ProgramRun folder =
        runProgram(home, {"-x", "-a", "-f", "18", "--progress", "json", "-o", "pano.jpg", "victim"}, 180000);
    ASSERT_EQ(folder.code, 0) << folder.err.toStdString();
    EXPECT_TRUE(QImage(QString::fromStdString(home.file("pano.jpg"))).width() > 480);
    for (const QString& stray : strays) {
        SCOPED_TRACE(stray.toStdString());
        const QList<QJsonObject> said = objects(folder);
        EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const QJsonObject& o) {
            return o.value("level").toString() == "warning" && o.value("text").toString().contains(stray);
        })) << folder.err.toStdString();
    }
    EXPECT_EQ(readBytes(home.file("victim/IMG_0047.JPG")), "not a picture\n");

    const ProgramRun named = runProgram(home,
                                        {"-x", "-a", "-f", "18", "--progress", "json", "-o", "named.jpg",
                                         "victim/IMG_0042.JPG", "victim/IMG_0043.JPG", "victim/IMG_0047.JPG"},
                                        60000);
    EXPECT_EQ(named.code, 2) << named.err.toStdString();
    const QList<QJsonObject> said = objects(named);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.back().value("event").toString(), "failed");
    EXPECT_TRUE(said.back().value("message").toString().contains(strays[0])) << named.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("named.jpg"))));
}

} // namespace
