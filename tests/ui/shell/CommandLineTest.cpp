#include "ui/shell/CommandLine.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QStringList argv(std::initializer_list<const char*> args)
{
    QStringList list{QStringLiteral("/opt/quillmere/Quillmere")};
    for (const char* a : args) list << QString::fromUtf8(a);
    return list;
}

// Project files are told by their name here; the parser itself requires the file to exist.
bool namedProject(const QString& path)
{
    return path.endsWith(QLatin1String(".qzp"));
}

CommandLine parse(std::initializer_list<const char*> args)
{
    return parseCommandLine(argv(args), namedProject);
}

TEST(ParseCommandLine, RecognisesTheOptionsOfAnImageList)
{
    struct Case
    {
        const char* name;
        std::initializer_list<const char*> args;
        QStringList images;
        BatchTaskMode mode;
        const char* output;
        const char* interactive;
        bool quit;
        int warnings;
        const char* error; // empty: none
    };
    const Case cases[] = {
        {"every option",
         {"-md", "a.jpg", "-o", "out.jpg", "-oi", "t.html", "-t", "-x Abend", "-x", "b.jpg"},
         {"a.jpg", "b.jpg"},
         BatchTaskMode::Document,
         "out.jpg",
         "t.html",
         true,
         0,
         ""},
        // Options are matched exactly: a longer spelling is an unknown option, named before any
        // work, and takes no value (the rest is still read, so the run still ends on its own).
        {"only exact options",
         {"-mdx", "-ms3", "-out", "o.jpg", "-x", "a.jpg"},
         {"o.jpg", "a.jpg"},
         BatchTaskMode::SingleRow,
         "",
         "",
         true,
         0,
         "unknown option -mdx; see -h"},
        // A long option nobody defined was taken for an image before.
        {"unknown long option", {"--thread", "2", "a.jpg"}, {"2", "a.jpg"}, BatchTaskMode::SingleRow, "", "", false, 0,
         "unknown option --thread; see -h"},
        {"unknown long option with its value", {"a.jpg", "--colour=red"}, {"a.jpg"}, BatchTaskMode::SingleRow, "", "",
         false, 0, "unknown option --colour; see -h"},
        // A value is never parsed itself, even when it looks like an option.
        {"values are not parsed",
         {"-oi", "-x", "a.jpg", "--threads", "--memory"},
         {"a.jpg"},
         BatchTaskMode::SingleRow,
         "",
         "-x",
         false,
         0,
         "--threads needs a whole number from 1 on, not \"--memory\""},
        {"missing value", {"a.jpg", "-o"}, {"a.jpg"}, BatchTaskMode::SingleRow, "", "", false, 1, ""},
        {"missing long value", {"a.jpg", "--temp"}, {"a.jpg"}, BatchTaskMode::SingleRow, "", "", false, 0,
         "--temp needs a value; see -h"},
        // Only the first argument asks for the usage; later "-h" is an unknown option.
        {"-h later", {"a.jpg", "-h"}, {"a.jpg"}, BatchTaskMode::SingleRow, "", "", false, 0, "unknown option -h; see -h"},
        // The toolkit's own options ("-platform", "-plugin ...") are skipped, not their values.
        {"-p options",
         {"-platform", "b.jpg", "-pxyz"},
         {"b.jpg"},
         BatchTaskMode::SingleRow,
         "",
         "",
         false,
         0,
         ""},
        {"-i", {"-i", "/photos", "a.jpg", "-xx"}, {"a.jpg"}, BatchTaskMode::SingleRow, "", "", false, 0,
         "unknown option -xx; see -h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.args);
        EXPECT_FALSE(line.help);
        EXPECT_FALSE(line.projectMode);
        EXPECT_EQ(line.error, QString::fromUtf8(c.error));
        EXPECT_EQ(line.imagePaths, c.images);
        EXPECT_EQ(line.taskMode, c.mode);
        EXPECT_EQ(line.parameters.outputImagePath, QString(c.output).toStdU16String());
        EXPECT_EQ(line.parameters.interactiveOutputPath, QString(c.interactive).toStdU16String());
        EXPECT_EQ(line.quit, c.quit);
        EXPECT_EQ(line.warnings.size(), c.warnings) << line.warnings.join('|').toStdString();
        EXPECT_EQ(line.programPath, "/opt/quillmere/Quillmere");
    }
    EXPECT_EQ(parse(cases[0].args).parameters.interactiveTitle, u"-x Abend") << "the page title, taken as it is";
    // A file whose name begins with '-' (a "*.jpg" list with "-old.jpg" in it) is an image, here
    // or in the -i folder, and never turns the next image into the output.
    ScratchFolder dir;
    writeBytes(dir.file("-old.jpg"), "");
    const QByteArray folder = QByteArray::fromStdString(dir.path);
    CommandLine listed = parse({"-i", folder.constData(), "-old.jpg", "a.jpg", "b.jpg", "-x"});
    EXPECT_EQ(listed.imagePaths, (QStringList{"-old.jpg", "a.jpg", "b.jpg"}));
    EXPECT_TRUE(listed.parameters.outputImagePath.empty());
    EXPECT_TRUE(listed.warnings.isEmpty());
    EXPECT_EQ(parse({"-i", "/photos", "a.jpg"}).initialFolder, "/photos");
    EXPECT_TRUE(parse({"a.jpg", "-js", "-oi", "t.html"}).parameters.keepTourScripts);
    EXPECT_FALSE(parse({"a.jpg", "-oi", "t.html"}).parameters.keepTourScripts);
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"-help", "a.jpg"}).help);
    EXPECT_FALSE(parse({"-"}).help);
    EXPECT_TRUE(isQuittingRun(argv({"-h"}), namedProject));
    EXPECT_TRUE(isQuittingRun(argv({"a.jpg", "-x"}), namedProject));
    EXPECT_FALSE(isQuittingRun(argv({"a.jpg", "b.jpg"}), namedProject));
}

TEST(ParseCommandLine, ReadsThePipelineValues)
{
    CommandLine line = parse({"-a", "-f", "24.5", "-s", "0.25", "a.jpg", "b.jpg", "-o", "p.jpg", "-x"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_TRUE(line.parameters.applyParameters);
    EXPECT_TRUE(line.parameters.render);
    EXPECT_EQ(line.taskMode, BatchTaskMode::Unchanged);
    EXPECT_EQ(line.parameters.focalLength, 24.5);
    EXPECT_EQ(line.parameters.outputScale, 0.25);
    // Without -a nothing is aligned or rendered, whatever -f and -s say.
    line = parse({"-f", "0", "a.jpg"});
    EXPECT_FALSE(line.parameters.applyParameters);
    EXPECT_EQ(line.parameters.outputScale, 1.0);

    for (const char* bad : {"0", "-0.5", "1.5", "abc", "nan", "inf"}) {
        SCOPED_TRACE(bad);
        line = parse({"a.jpg", "-s", bad, "-x"});
        EXPECT_FALSE(line.error.isEmpty());
        EXPECT_TRUE(line.quit); // the rest is still read, so the run ends on its own
    }
    EXPECT_EQ(parse({"a.jpg", "-f", "5000"}).parameters.focalLength, 5000.0);
    EXPECT_EQ(parse({"a.jpg", "-f", "1"}).parameters.focalLength, 1.0);
    // No lens has these: they rendered nonsense and reported success.
    for (const char* bad : {"-3", "x", "inf", "1e-7", "0.5", "5000.5", "1e300"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse({"a.jpg", "-f", bad}).error.isEmpty());
    }
}

// The bounds of a run: GNU-style long options with their value after a blank or an '='.
TEST(ParseCommandLine, ReadsTheBoundsOfARun)
{
    ScratchFolder dir;
    const QByteArray temp = QByteArray::fromStdString(dir.path);
    const std::string tempIs = "--temp=" + dir.path;
    CommandLine line = parse({"--threads", "3", "--memory=1500M", "a.jpg", tempIs.c_str(), "--progress", "json",
                              "--template", "rig.qzp", "--template-refine", "-x"});
    EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_EQ(line.imagePaths, QStringList{"a.jpg"});
    EXPECT_EQ(line.threads, 3);
    // A scheduler's node may hand a job more processors than the engine's pools use.
    EXPECT_EQ(parse({"--threads", "192", "a.jpg"}).threads, 192);
    EXPECT_EQ(line.memoryBytes, 1500ll << 20);
    EXPECT_EQ(line.memoryText, "1500M");
    EXPECT_EQ(line.tempFolder, QString::fromStdString(dir.path));
    EXPECT_EQ(line.progress, BatchProgressFormat::Json);
    EXPECT_EQ(line.parameters.templatePath, u"rig.qzp");
    EXPECT_TRUE(line.parameters.templateRefine);
    EXPECT_TRUE(line.quit);
    line = parse({"a.jpg", "--temp", temp.constData()});
    EXPECT_EQ(line.tempFolder, QString::fromStdString(dir.path));
    EXPECT_EQ(line.threads, 0);
    EXPECT_EQ(line.memoryBytes, 0);
    EXPECT_EQ(line.progress, BatchProgressFormat::Text);

    struct Size
    {
        const char* text;
        long long bytes; // 0: refused
    };
    for (const Size& s : {Size{"4G", 4ll << 30}, {"1.5g", 3ll << 29}, {"512k", 512ll << 10}, {"2048", 2048ll << 20},
                          {"1T", 1ll << 40}, {"0", 0}, {"-1G", 0}, {"4X", 0}, {"G", 0}, {"", 0}, {"nanM", 0}}) {
        SCOPED_TRACE(s.text);
        std::int64_t bytes = 0;
        EXPECT_EQ(readMemorySize(QString::fromUtf8(s.text), bytes), s.bytes != 0);
        if (s.bytes != 0) {
            EXPECT_EQ(bytes, s.bytes);
        }
    }

    // Each refused value is named with the option, before any work.
    struct Bad
    {
        std::initializer_list<const char*> args;
        const char* error;
    };
    for (const Bad& b : {Bad{{"--threads", "0"}, "--threads needs a whole number from 1 on, not \"0\""},
                         {{"--threads=99999999999"}, "--threads needs a whole number from 1 on"},
                         {{"--threads", "two"}, "--threads needs a whole number"},
                         {{"--memory", "lots"}, "--memory needs a size such as 1500M or 4G"},
                         {{"--memory", "100M"}, "--memory 100M is too small"},
                         {{"--temp", "/nonexistent/scratch"}, "the folder /nonexistent/scratch does not exist"},
                         // A file where a folder is asked for is named as one.
                         {{"--temp", "/etc/passwd"}, "--temp: /etc/passwd is not a folder"},
                         {{"--progress", "xml"}, "--progress needs json or text"},
                         {{"--template-refine=yes"}, "--template-refine takes no value"}}) {
        CommandLine bad = parseCommandLine(argv({"a.jpg"}) + [&] {
            QStringList list;
            for (const char* a : b.args) list << a;
            return list;
        }(), namedProject);
        EXPECT_TRUE(bad.error.startsWith(QString::fromUtf8(b.error)) || bad.error.contains(QString::fromUtf8(b.error)))
            << bad.error.toStdString() << " / " << b.error;
    }
}

// A name in another encoding than UTF-8 (Latin-1's "café" from an old card) is found by its bytes,
// before Qt replaces them: it wrote "caf\uFFFD.jpg", or named a folder that does not exist.
TEST(ParseCommandLine, FindsAnArgumentThatIsNotUtf8)
{
    struct Case
    {
        std::vector<const char*> argv;
        int bad;
    };
    for (const Case& c : {Case{{"Quillmere", "-o", "caf\xc3\xa9.jpg", "IMG_0042.JPG"}, -1},
                          Case{{"Quillmere", "-o", "caf\xe9.jpg", "IMG_0042.JPG"}, 2},
                          Case{{"Quillmere", "a.jpg", "d\xe9/b.jpg"}, 2},
                          Case{{"Quillmere", "\xff"}, 1},
                          Case{{"\xff"}, -1}}) {
        SCOPED_TRACE(c.bad);
        EXPECT_EQ(firstNonUtf8Argument(int(c.argv.size()), c.argv.data()), c.bad);
    }
}

TEST(ParseCommandLine, ReadsTheGridOfTheViews)
{
    CommandLine line = parse({"--grid", "25x40", "-a", "a.jpg", "b.jpg"});
    EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_EQ(line.parameters.gridRows, 25);
    EXPECT_EQ(line.parameters.gridColumns, 40);
    EXPECT_EQ(line.imagePaths, QStringList({"a.jpg", "b.jpg"}));
    EXPECT_EQ(parse({"a.jpg", "--grid", "1X3"}).parameters.gridColumns, 3);
    EXPECT_EQ(parse({"a.jpg"}).parameters.gridRows, 0);
    for (const char* bad : {"3", "0x4", "3x0", "-2x4", "3x4x5", "x4", "3x", "3.5x4", "10001x1", "ax b"}) {
        SCOPED_TRACE(bad);
        line = parse({"a.jpg", "--grid", bad, "-x"});
        EXPECT_FALSE(line.error.isEmpty());
        EXPECT_EQ(line.parameters.gridRows, 0);
        EXPECT_TRUE(line.quit);
    }
}

TEST(ParseCommandLine, ReadsTheToursOtherViewerFormats)
{
    CommandLine line = parse({"-a", "A", "B", "-oi", "t.html", "--tour-format", "pannellum", "--tour-format=Krpano",
                              "--tour-format", "pannellum"});
    EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_EQ(line.parameters.tourFormats, (std::vector<std::string>{"pannellum", "krpano"})) << "each once";
    EXPECT_EQ(line.imagePaths, QStringList({"A", "B"})) << "the format is no image";
    for (const char* bad : {"html", "", "pannellum,marzipano"}) {
        SCOPED_TRACE(bad);
        line = parse({"a.jpg", "-oi", "t.html", "--tour-format", bad, "-x"});
        EXPECT_FALSE(line.error.isEmpty());
        EXPECT_TRUE(line.parameters.tourFormats.empty());
    }
}

TEST(ParseCommandLine, ReadsTheToursFloorPlanAndItsPlaces)
{
    CommandLine line = parse({"-a", "EG", "OG", "-oi", "t.html", "--tour-plan", "Grundriss EG.png", "--tour-plan-spot",
                              "EG:120,340.5", "--tour-plan-spot=OG:4e2,18,-90"});
    EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_EQ(line.parameters.tourPlanImage, u"Grundriss EG.png");
    EXPECT_EQ(line.parameters.tourPlanSpots, (std::vector<std::u16string>{u"EG:120,340.5", u"OG:4e2,18,-90"}));
    EXPECT_EQ(line.imagePaths, QStringList({"EG", "OG"})) << "the plan and its places are no images";
    for (const QStringList& bad : {QStringList{"--tour-plan-spot", "EG:1,2"},             // no plan
                                   QStringList{"--tour-plan", "p.png", "--tour-plan-spot", "EG"},
                                   QStringList{"--tour-plan", "p.png", "--tour-plan-spot", "EG:1"},
                                   QStringList{"--tour-plan", "p.png", "--tour-plan-spot", "../EG:1,2"},
                                   QStringList{"--tour-plan", "p.png", "--tour-plan-spot", "EG:1,2,x"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        line = parseCommandLine(QStringList{"Quillmere", "-a", "EG", "-oi", "t.html"} + bad + QStringList{"-x"},
                                namedProject);
        EXPECT_FALSE(line.error.isEmpty());
    }
    line = parse({"-a", "EG", "-o", "p.jpg", "--tour-plan", "p.png", "-x"});
    EXPECT_NE(line.error.indexOf("-oi"), -1) << "a plan belongs to a tour";
}

TEST(ParseCommandLine, OpensAProjectFileFirstOrLast)
{
    ScratchFolder dir;
    writeBytes(dir.file("p.qzp"), "QZPF0");
    const QString project = QString::fromStdString(dir.file("p.qzp"));
    const QByteArray path = project.toUtf8();

    CommandLine line = parse({path.constData(), "-o", "out.jpg", "a.jpg", "-P", "params.txt", "-x"});
    EXPECT_TRUE(line.projectMode);
    EXPECT_EQ(line.projectPath, project);
    // Images are ignored and "-P" is not an option with a project.
    EXPECT_TRUE(line.imagePaths.isEmpty());
    EXPECT_EQ(line.parameters.outputImagePath, u"out.jpg");
    EXPECT_TRUE(line.quit);
    EXPECT_EQ(line.warnings.size(), 1);

    line = parse({"-oi", "tour", path.constData()});
    EXPECT_TRUE(line.projectMode);
    EXPECT_EQ(line.parameters.interactiveOutputPath, u"tour");
    // Only the first or the last argument, and only a file that exists.
    line = parse({"-a", path.constData(), "-o", "qa.jpg", "-x"});
    EXPECT_FALSE(line.projectMode);
    EXPECT_TRUE(line.error.contains(u"only as the first or the last argument")) << line.error.toStdString();
    EXPECT_FALSE(parse({"a.jpg", path.constData(), "b.jpg"}).projectMode);
    EXPECT_FALSE(parse({"missing.qzp"}).projectMode);
}

// Further project files are the scenes of one tour, in the order given; an option's value is
// never one of them.
TEST(ParseCommandLine, TakesFurtherProjectsAsScenes)
{
    ScratchFolder dir;
    for (const char* name : {"a.qzp", "b.qzp", "c.qzp"}) writeBytes(dir.file(name), "QZPF0");
    const QByteArray a = QString::fromStdString(dir.file("a.qzp")).toUtf8(),
                     b = QString::fromStdString(dir.file("b.qzp")).toUtf8(),
                     c = QString::fromStdString(dir.file("c.qzp")).toUtf8();
    CommandLine line = parse({a.constData(), b.constData(), c.constData(), "-oi", "tour.html", "-x"});
    EXPECT_EQ(line.projectPath, QString::fromUtf8(a));
    EXPECT_EQ(line.sceneProjectPaths, (QStringList{QString::fromUtf8(b), QString::fromUtf8(c)}));
    line = parse({a.constData(), "-t", b.constData(), "-oi", "tour.html"});
    EXPECT_TRUE(line.sceneProjectPaths.isEmpty()) << "a title is no scene";
    EXPECT_TRUE(parse({a.constData(), "-oi", "tour.html"}).sceneProjectPaths.isEmpty());
}

TEST(ParseCommandLine, ReadsParameterFiles)
{
    ScratchFolder dir;
    writeBytes(dir.file("params.txt"), "-md \"/photos/a b.jpg\" /photos/c.jpg -o out.jpg \n-x");
    writeBytes(dir.file("self.txt"), "a.jpg -P " + dir.file("self.txt"));
    writeBytes(dir.file("one.txt"), "-P " + dir.file("two.txt"));
    writeBytes(dir.file("two.txt"), "b.jpg -P " + dir.file("one.txt"));
    const std::string params = dir.file("params.txt");

    // The file's arguments replace the rest of the command line; what came before stays.
    CommandLine line = parse({"first.jpg", "-P", params.c_str(), "ignored.jpg"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_EQ(line.imagePaths, QStringList({"first.jpg", "/photos/a b.jpg", "/photos/c.jpg"}));
    EXPECT_EQ(line.taskMode, BatchTaskMode::Document);
    EXPECT_EQ(line.parameters.outputImagePath, u"out.jpg");
    EXPECT_TRUE(line.quit);

    // A file that names itself, directly or through another, would restart the parsing forever.
    for (const char* name : {"self.txt", "one.txt"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        line = parse({"-P", file.c_str(), "-x"});
        EXPECT_TRUE(line.error.contains("includes itself")) << line.error.toStdString();
    }

    // An unreadable file is passed over; its name is then the next argument.
    line = parse({"-P", "/nonexistent/params.txt", "a.jpg"});
    EXPECT_TRUE(line.error.isEmpty());
    EXPECT_EQ(line.imagePaths, QStringList({"/nonexistent/params.txt", "a.jpg"}));
    EXPECT_EQ(line.warnings.size(), 1);
}

TEST(SplitParameterFileText, SplitsOnlyAtBlanksOutsideQuotes)
{
    struct Case
    {
        const char* name;
        const char* text;
        QStringList expected;
    };
    const Case cases[] = {
        {"quoted path with a blank",
         "-md \"C:/my photos/a.jpg\" b.jpg",
         {"-md", "C:/my photos/a.jpg", "b.jpg"}},
        {"tabs and line breaks do not split", "a.jpg\tb.jpg\nc.jpg", {"a.jpg\tb.jpg\nc.jpg"}},
        {"trimmed at the ends", "  a.jpg   b.jpg \r\n", {"a.jpg", "b.jpg"}},
        {"line break before a blank", "-x\n -md", {"-x", "-md"}},
        {"empty quotes dropped", "\"\" a.jpg", {"a.jpg"}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList list{QStringLiteral("kept")};
        splitParameterFileText(QString::fromUtf8(c.text), list);
        EXPECT_EQ(list, QStringList{"kept"} + c.expected);
    }
}

TEST(BatchOutputSize, KeepsTheLongerSideWithinTheJpegLimit)
{
    struct Case
    {
        int w, h, ew, eh;
    };
    for (const Case& c :
         {Case{100000, 30000, 65500, 19650}, Case{30000, 100000, 19650, 65500},
          Case{65500, 65500, 65500, 65500}, Case{70000, 70000, 65500, 65500}, Case{640, 480, 640, 480}}) {
        int w = c.w, h = c.h;
        batchOutputSize(w, h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

} // namespace
