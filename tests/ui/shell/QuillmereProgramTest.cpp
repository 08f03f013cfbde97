#include "ui/shell/CommandLine.h"

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(QuillmereProgram, PrintsTheUsageAndExitsWithoutADisplay)
{
    ScratchFolder home;
    const ProgramRun run = runProgram(home, {"-h"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, usageLines(program).join(QString()));
    EXPECT_TRUE(run.out.startsWith(
        "\nQuillmere command-line options:\n------------------------------------\nUsage: " + program +
        " [option] ... [file(s)] ...\n\n"));
    EXPECT_TRUE(run.out.contains(
        "\n-x            Quit automatically\n\n-P <file>     Provide all parameters via text "
        "file\n\n\nfile(s): "));
    // The GNU habits: --help anywhere, --version (with the libraries' versions, for a report of a
    // fault).
    const ProgramRun help = runProgram(home, {"a.jpg", "--help"});
    EXPECT_EQ(help.code, 0) << help.err.toStdString();
    EXPECT_EQ(help.out, run.out);
    const ProgramRun version = runProgram(home, {"--version"});
    EXPECT_EQ(version.code, 0) << version.err.toStdString();
    const QStringList lines = version.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6) << version.out.toStdString();
    EXPECT_EQ(lines[0], "Quillmere " NORV_VERSION);
    EXPECT_EQ(lines[1], QStringLiteral("Qt ") + QLatin1String(qVersion()));
    const char* libraries[] = {"lcms2", "LibRaw", "lensfun", "exiv2"};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 [0-9]+\\.[0-9]+(\\.[0-9]+)?$").arg(libraries[i]))
                        .match(lines[i + 2])
                        .hasMatch())
            << lines[i + 2].toStdString();
}

// Runs that end on their own never wait for anyone, and say why they fail.
TEST(QuillmereProgram, FailsClearlyWithoutBlocking)
{
    ScratchFolder home;
    writeBytes(home.file("a.jpg"), "");
    writeBytes(home.file("p.qzp"), "QZPF0");
    writeBytes(home.file("self.txt"), "-x -P self.txt");
    struct Case
    {
        const char* name;
        QStringList arguments;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"a parameter file naming itself", {"-P", "self.txt"}, 1, "includes itself"},
        {"a bad scale", {"-a", "-s", "2", "a.jpg", "-o", "out.jpg", "-x"}, 1, "-s needs a scale"},
        {"nothing to stitch", {"-o", "out.jpg", "-x"}, 1, "no project file or input images"},
        // A name whose ending no writer honours is refused before the stitch, never written in
        // another format under that name.
        {"an output name of no format", {"-a", "a.jpg", "-o", "out.gif", "-x"}, 1, "-o needs a file name ending in"},
        // Named before any work, even in a run that would open the window; it was taken for an
        // image and the run ended with "Error loading images".
        {"an unknown option", {"--thread", "2", "a.jpg", "-o", "out.jpg"}, 1, "Error: unknown option --thread; see -h\n"},
        {"a bad bound", {"a.jpg", "--memory", "2Q", "-o", "out.jpg", "-x"}, 1, "--memory needs a size"},
        {"a damaged project file", {"p.qzp", "-o", "out.jpg", "-x"}, 2, "Fehlerhaftes Panorama-Projekt!"},
        // Skipped as the toolkit's "-platform" would be, and its value taken for an image.
        {"a long option with one dash", {"-a", "-progress", "json", "a.jpg", "-o", "out.jpg", "-x"}, 1,
         "unknown option -progress; did you mean --progress?"},
        {"more memory than the machine has", {"a.jpg", "--memory", "1T", "-o", "out.jpg", "-x"}, 1,
         "--memory 1T is more than the"},
        // Found before the stitch, not after it.
        {"an output folder that does not exist", {"-a", "a.jpg", "-o", "missing/out.jpg", "-x"}, 4,
         "/missing does not exist; nothing was done"},
        // The toolkit would abort the process (134) without a useful word.
        {"the window, and no display", {"a.jpg"}, 1, "there is no display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(home, c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("out.jpg"))));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("out.gif"))));
    }
}

// Messages are English where the locale is C or English and German (the program's own texts) where
// it is German or has no catalogue, unless the preferences chose a language; the usage and the
// command line's refusals are English in every locale. So are the statuses of a stitch, down to
// the final blend's, which came in German under every locale.
TEST(QuillmereProgram, SpeaksTheLanguageOfTheLocale)
{
    const QImage photograph(QStringLiteral("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"));
    ASSERT_FALSE(photograph.isNull()) << "scripts/setup installs plasma-workspace-wallpapers";
    struct Case
    {
        const char* name;
        QStringList locale;
        const char* chosen; // the preferences' language, or none
        bool english;
    };
    const Case cases[] = {
        {"the C locale", {"LANG=C"}, nullptr, true},
        {"LC_ALL=C over a German LANG", {"LC_ALL=C", "LANG=de_DE.UTF-8"}, nullptr, true},
        {"an English locale", {"LANG=en_GB.UTF-8"}, nullptr, true},
        {"a German locale", {"LANG=de_DE.UTF-8"}, nullptr, false},
        {"a locale without a catalogue", {"LANG=fr_FR.UTF-8"}, nullptr, false},
        {"English first in LANGUAGE", {"LANG=de_DE.UTF-8", "LANGUAGE=en:de"}, nullptr, true},
        // As with the C library, LANGUAGE does not apply to the C locale.
        {"LANGUAGE under the C locale", {"LANG=C.UTF-8", "LANGUAGE=de"}, nullptr, true},
        {"German chosen, the C locale", {"LANG=C"}, "de-DE", false},
        {"English chosen, a German locale", {"LANG=de_DE.UTF-8"}, "en-US", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder home;
        // A Hugin project with an image of no width: the reader's own words inside the program's.
        writeBytes(home.file("p.pto"), "p f2 w100 h50 v360\ni w0 h10 f0 v50 n\"a.jpg\"\n");
        // And one of the canvas's own: its line was marked for translation and never translated.
        writeBytes(home.file("v0.pto"), "p f2 w100 h50 v0\ni w10 h10 f0 v50 n\"a.jpg\"\n");
        // Two views side by side, placed by a project: the render shows its seams and its blend.
        for (const int view : {0, 1})
            ASSERT_TRUE(photograph.copy(200 + 500 * view, 400, 800, 600)
                            .scaled(320, 240)
                            .save(QString::fromStdString(home.file("IMG_000" + std::to_string(view + 1) + ".JPG"))));
        writeBytes(home.file("views.pto"), "p f2 w400 h150 v80 n\"JPEG q90\"\n"
                                           "i w320 h240 f0 v40 r0 p0 y-10 n\"IMG_0001.JPG\"\n"
                                           "i w320 h240 f0 v40 r0 p0 y10 n\"IMG_0002.JPG\"\n");
        if (c.chosen) {
            const QString folder = QString::fromStdString(home.file("config/Corvane/Quillmere3"));
            ASSERT_TRUE(QDir().mkpath(folder));
            writeBytes(folder.toStdString() + "/Quillmere.INI", std::string("[Form]\nLanguageLocale=") + c.chosen + "\n");
        }
        const QString missing = QString::fromStdString(home.file("IMG_0042.JPG"));
        const ProgramRun image = runProgramInLocale(home, c.locale, {"-a", "IMG_0042.JPG", "-o", "out.jpg", "-x"});
        EXPECT_EQ(image.code, 2);
        // The load's own line follows the locale as the engine's does.
        const QString loadFailed = c.english ? "Error loading images\n" : "Fehler beim Laden der Bilder\n";
        EXPECT_EQ(image.err, (c.english ? "Error: File " + missing + " not found!\n"
                                        : "Fehler: Datei " + missing + " nicht gefunden!\n") +
                                 loadFailed + "Error: " + missing + " could not be loaded; no other image was given\n");
        // A stray file of another kind among a camera's pictures is named last, with what a run
        // without it takes: the final message of a scheduler's log says which file to drop.
        writeBytes(home.file("IMG_0003.JPG"), "not a picture\n");
        const QString stray = QString::fromStdString(home.file("IMG_0003.JPG"));
        const ProgramRun strayRun =
            runProgramInLocale(home, c.locale, {"-a", "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "-o", "out.jpg", "-x"});
        EXPECT_EQ(strayRun.code, 2);
        EXPECT_TRUE(strayRun.err.endsWith(loadFailed + "Error: " + stray +
                                          " could not be loaded; a run without it takes the other 2 of the 3 images\n"))
            << strayRun.err.toStdString();
        QFile::remove(stray);
        const ProgramRun project = runProgramInLocale(home, c.locale, {"p.pto", "-o", "out.jpg", "-x"});
        EXPECT_EQ(project.code, 2);
        EXPECT_EQ(project.err,
                  c.english
                      ? "Error: Damaged panorama project! (p.pto: Line 2: the image size 0 is impossible.)\n"
                      : "Error: Fehlerhaftes Panorama-Projekt! (p.pto: Zeile 2: die Bildgröße 0 ist "
                        "unmöglich.)\n");
        const ProgramRun canvas = runProgramInLocale(home, c.locale, {"v0.pto", "-o", "out.jpg", "-x"});
        EXPECT_EQ(canvas.code, 2);
        EXPECT_EQ(canvas.err, c.english ? "Error: Damaged panorama project! (v0.pto: Line 1: the panorama's field of view "
                                          "v0 is impossible.)\n"
                                        : "Error: Fehlerhaftes Panorama-Projekt! (v0.pto: Zeile 1: das "
                                          "Panoramablickfeld v0 ist unmöglich.)\n");
        const ProgramRun stitch = runProgramInLocale(home, c.locale, {"views.pto", "-o", "out.jpg", "-x"});
        EXPECT_EQ(stitch.code, 0) << stitch.err.toStdString();
        for (const char* status : {"Blending/rendering (1/2)...\n", "Blending/rendering (2/2)...\n"})
            EXPECT_EQ(stitch.err.contains(status), c.english) << status << "\n" << stitch.err.toStdString();
        for (const char* status : {"Überblenden/Rendern (1/2)...\n", "Überblenden/Rendern (2/2)...\n"})
            EXPECT_EQ(stitch.err.contains(QString::fromUtf8(status)), !c.english) << status << "\n"
                                                                                 << stitch.err.toStdString();
        // The web export's refusal, said by tourgen after the stitch: the page's tile folder holds a
        // file that is not the tour's and fewer users may read it than the tiles of the new export
        // would get (made under the usual umask).
        const QString tiles = QString::fromStdString(home.file("t_tiles"));
        ASSERT_TRUE(QDir().mkpath(tiles));
        writeBytes(home.file("t_tiles/notes.txt"), "private");
        ASSERT_EQ(::chmod(home.file("t_tiles").c_str(), 0700), 0);
        const mode_t umask = ::umask(022);
        const ProgramRun tour = runProgramInLocale(home, c.locale, {"views.pto", "-oi", "t.html", "-x"});
        ::umask(umask);
        EXPECT_EQ(tour.code, 4) << tour.err.toStdString();
        EXPECT_TRUE(tour.err.contains(
            c.english ? "tourgen: The folder " + tiles +
                            " holds files that are not the tour's and fewer users may read it than the page; "
                            "the page t.html was not written!\n"
                      : "tourgen: Der Ordner " + tiles +
                            QString::fromUtf8(" enthält Dateien, die nicht zur Tour gehören, und ist für weniger "
                                              "Benutzer lesbar als die Seite; die Seite t.html wurde nicht "
                                              "geschrieben!\n")))
            << tour.err.toStdString();
        const ProgramRun option = runProgramInLocale(home, c.locale, {"--bogus", "-x"});
        EXPECT_EQ(option.code, 1);
        EXPECT_EQ(option.err, "Error: unknown option --bogus; see -h\n");
        const ProgramRun help = runProgramInLocale(home, c.locale, {"--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out, usageLines(program).join(QString()));
        EXPECT_EQ(help.err, "");
    }
}

// A dry run says what the run would do (its steps, its inputs' sizes, its memory and temporary
// folder) and does nothing: no output, no temporary file, and its done object names none. A
// camera's folder gives each shot once: a shot saved as RAW and JPEG both from its RAW file, and
// a panorama an earlier run wrote into the folder is not one of its pictures.
TEST(QuillmereProgram, ADryRunSaysThePlanAndDoesNothing)
{
    ScratchFolder home;
    QDir().mkpath(QString::fromStdString(home.file("set")));
    for (const char* name : {"set/IMG_0001.JPG", "set/IMG_0002.JPG", "set/IMG_0003.JPG"})
        ASSERT_TRUE(QImage(640, 480, QImage::Format_RGB32).save(QString::fromStdString(home.file(name)), "JPEG"));
    {
        // The earlier run's panorama carries the program's name, as its writers put it there.
        QImageWriter earlier(QString::fromStdString(home.file("set/pano.jpg")), "JPEG");
        earlier.setText(QStringLiteral("Software"), QStringLiteral("Quillmere 4.0.2"));
        ASSERT_TRUE(earlier.write(QImage(640, 480, QImage::Format_RGB32)));
    }
    {
        QFile raw(QString::fromStdString(home.file("set/IMG_0002.DNG")));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly) && raw.write(QByteArray(4096, 'r')) == 4096);
    }
    const QString temp = QString::fromStdString(home.file("temp"));
    QDir().mkpath(temp);
    const ProgramRun listed = runProgram(home, {"-a", "--dry-run", "--progress", "json", "-o", "set/pano.jpg", "set"});
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    QStringList inputs;
    for (const QString& line : listed.out.split('\n'))
        if (line.startsWith("input: ")) inputs << QFileInfo(line.mid(7).section(" (", 0, 0)).fileName();
    EXPECT_EQ(inputs, QStringList({"IMG_0001.JPG", "IMG_0002.DNG", "IMG_0003.JPG"})) << listed.out.toStdString();
    // The last object of the log (a sanitized build's report of its suppressions may follow it).
    QString last;
    for (const QString& line : listed.err.split('\n'))
        if (line.startsWith(QLatin1Char('{'))) last = line;
    EXPECT_TRUE(last.contains("\"event\":\"done\"") && last.contains("\"outputs\":[]")) << listed.err.toStdString();
    // Without --memory, outside a memory group, the machine's other processes keep what they
    // hold: the run may take what is available, never the whole memory.
    const QRegularExpressionMatch available =
        QRegularExpression(QStringLiteral("memory: at most (\\d+) MiB \\(what the machine has available now, "
                                          "MemAvailable\\)\n"))
            .match(listed.out);
    if (available.hasMatch()) {
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
        const qint64 totalMiB =
            QString::fromLatin1(meminfo.readLine()).section(QLatin1Char(':'), 1).trimmed().section(' ', 0, 0).toLongLong() >> 10;
        EXPECT_LT(available.captured(1).toLongLong(), totalMiB) << listed.out.toStdString();
    } else {
        EXPECT_TRUE(listed.out.contains("(the control group's")) << listed.out.toStdString();
    }

    const ProgramRun run = runProgram(home, {"-a", "--dry-run", "--memory", "600M", "--temp", temp, "-o", "out.jpg", "set"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("plan: load, align, render, write\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("/set/IMG_0001.JPG (640 x 480 pixels)\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("memory: at most 600 MiB (--memory 600M)\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("output: " + QString::fromStdString(home.file("out.jpg")))) << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("out.jpg"))));
}

} // namespace
