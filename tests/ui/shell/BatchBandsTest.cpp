// One panorama rendered as a scheduler would spread it: a plan, N band tasks running side by
// side on this machine (each with its own threads and memory), and the assembly, through the real
// program on views cut from a photograph; the output's bytes against the plan rendered by one
// process.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"
#include "engine/blend/BandPartFile.h"
#include "ui/shell/BatchBands.h"
#include "ui/shell/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <vector>

namespace {

QByteArray bytesOf(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList namesIn(const ScratchFolder& home, const QString& folder)
{
    return QDir(QString::fromStdString(home.file(folder.toStdString()))).entryList(QDir::Files, QDir::Name);
}

// The plan of a rig of 2 rows of 3 views: the seams between the columns run down the whole
// canvas, so every band boundary cuts through a seam, and the seam between the rows lies across
// the middle rows, where the boundary of 2 and 4 bands falls. The canvas (about 700 x 500) is
// deep enough for a pyramid whose reach is less than the canvas: a band's window leaves rows out.
class BatchBands : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!QFileInfo::exists(forest)) return;
        home = new ScratchFolder;
        rig = new Rig(cutRig(*home, forest, QStringLiteral("rig")));
        const ProgramRun made =
            runProgram(*home, QStringList{"-a", "--plan", plan()} + rig->views + QStringList{"-x"}, 120000);
        planMade = made.code == 0 && QFileInfo::exists(plan());
        if (!planMade) planError = made.err.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete rig;
        delete home;
        rig = nullptr;
        home = nullptr;
    }
    void SetUp() override
    {
        if (!home) GTEST_SKIP() << "the photograph " << forest.toStdString() << " is not installed";
        ASSERT_TRUE(planMade) << planError;
    }

    static QString plan() { return QString::fromStdString(home->file("plan.qzp")); }
    static QString at(const std::string& name) { return QString::fromStdString(home->file(name)); }

    // Starts every band of `bands` at once, each on one thread and within 512 MiB, as the tasks
    // of a job array run side by side, and waits for them all.
    static std::vector<ProgramRun> runBands(const QString& output, int bands, const QString& planFile = plan())
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int k = 1; k <= bands; ++k) {
            auto process = std::make_unique<QProcess>();
            prepareProgram(*process, *home);
            process->start(program, {planFile, "--band", QStringLiteral("%1/%2").arg(k).arg(bands), "-o", output,
                                     "--threads", "1", "--memory", "512M", "-x"});
            processes.push_back(std::move(process));
        }
        std::vector<ProgramRun> runs;
        for (auto& process : processes) runs.push_back(finishRun(*process, 120000));
        return runs;
    }

    static inline ScratchFolder* home = nullptr;
    static inline Rig* rig = nullptr;
    static inline bool planMade = false;
    static inline std::string planError;
};

TEST_F(BatchBands, BandsRunSideBySideJoinToTheBytesOfTheWholeRender)
{
    // The plan's seams, cut once, are what every band blends through; where they are damaged, a
    // band cuts them again as the whole render does, and the bytes are the same.
    const QString seams = planSeamsPath(plan());
    const QByteArray planSeams = bytesOf(seams.toStdString());
    ASSERT_FALSE(planSeams.isEmpty());
    const struct
    {
        int bands;
        const char* output;
        bool damagedSeams;
    } cases[] = {{2, "whole.tif", false}, {3, "whole.png", false}, {4, "whole.jpg", false}, {3, "recut.tif", true},
                 // Bands of 25 rows, far narrower than the margin their levels need, and more
                 // of them than the coarsest level (of 16 rows) has rows.
                 {20, "thin.tif", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands into " << c.output);
        const QString single = at(std::string("single-") + c.output), joined = at(std::string("joined-") + c.output);
        const ProgramRun whole = runProgram(*home, {plan(), "-o", single, "-x"}, 120000);
        ASSERT_EQ(whole.code, 0) << whole.err.toStdString();

        if (c.damagedSeams) writeBytes(seams.toStdString(), std::string_view(planSeams.constData(), 200));
        for (const ProgramRun& band : runBands(joined, c.bands)) {
            ASSERT_EQ(band.code, 0) << band.err.toStdString();
            EXPECT_EQ(band.err.contains("holds no seams"), c.damagedSeams) << band.err.toStdString();
        }
        writeBytes(seams.toStdString(), std::string_view(planSeams.constData(), std::size_t(planSeams.size())));
        for (int k = 1; k <= c.bands; ++k) EXPECT_TRUE(QFileInfo::exists(bandPartPath(joined, k, c.bands)));
        EXPECT_FALSE(QFileInfo::exists(joined)) << "a band writes only its part";

        const ProgramRun assembled =
            runProgram(*home, {plan(), "--assemble", QString::number(c.bands), "-o", joined, "-x"}, 120000);
        ASSERT_EQ(assembled.code, 0) << assembled.err.toStdString();
        const QByteArray expected = bytesOf(single.toStdString());
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_TRUE(bytesOf(joined.toStdString()) == expected) << "the joined bands differ from the whole render";
        for (int k = 1; k <= c.bands; ++k) EXPECT_FALSE(QFileInfo::exists(bandPartPath(joined, k, c.bands)));
    }
    // Nothing of the tasks is left beside the outputs: no part, no temporary file.
    for (const QString& name : namesIn(*home, QString()))
        EXPECT_TRUE(name.startsWith("plan.qzp") || name.startsWith("single-") || name.startsWith("joined-"))
            << name.toStdString();
}

TEST_F(BatchBands, AssemblyJoinsOnlyTheBandsOfItsPlanAndLeavesOthersFilesAlone)
{
    const QString output = at("refused.tif");
    for (const ProgramRun& band : runBands(output, 3)) ASSERT_EQ(band.code, 0) << band.err.toStdString();
    const auto assemble = [&] { return runProgram(*home, {plan(), "--assemble", "3", "-o", output, "-x"}, 120000); };

    // A band missing: named, nothing written, the other parts kept for the task run again.
    const QString second = bandPartPath(output, 2, 3);
    ASSERT_TRUE(QFile::rename(second, second + ".away"));
    ProgramRun run = assemble();
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains("band 2 of 3 is missing")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(QFileInfo::exists(bandPartPath(output, 1, 3)));

    // Someone else's file under the part's name: refused, and left as it is.
    writeBytes(second.toStdString(), "not a band of anything");
    run = assemble();
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains("is not band 2 of 3")) << run.err.toStdString();
    EXPECT_EQ(bytesOf(second.toStdString()), QByteArray("not a band of anything"));

    // A band of another plan (the same views aligned again, with another scale kept in the
    // plan, so its bytes differ while the band renders on the same canvas): refused too.
    const QString otherPlan = at("other.qzp");
    const ProgramRun made =
        runProgram(*home, QStringList{"-a", "-s", "0.9", "--plan", otherPlan} + rig->views + QStringList{"-x"}, 120000);
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    ASSERT_NE(bytesOf(otherPlan.toStdString()), bytesOf(plan().toStdString()));
    QFile::remove(second);
    const std::vector<ProgramRun> other = runBands(at("other-out.tif"), 3, otherPlan);
    ASSERT_EQ(other[1].code, 0) << other[1].err.toStdString();
    ASSERT_TRUE(QFile::rename(bandPartPath(at("other-out.tif"), 2, 3), second));
    run = assemble();
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains("is not band 2 of 3")) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(second));

    // Bands rendered at another scale than the assembly's: a canvas of another size.
    run = runProgram(*home, {plan(), "--assemble", "3", "-s", "0.8", "-o", output, "-x"}, 120000);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains("give every task the same -s")) << run.err.toStdString();
    // The field that differs is named, never two equal sizes.
    const QRegularExpressionMatch sizes =
        QRegularExpression("canvas of (\\d+ x \\d+) pixels, not this run's (\\d+ x \\d+)").match(run.err);
    EXPECT_TRUE(!sizes.hasMatch() || sizes.captured(1) != sizes.captured(2)) << run.err.toStdString();
    EXPECT_TRUE(sizes.hasMatch() || run.err.contains("the scale")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));

    // A part damaged (a task that died as it wrote cannot leave one, but a copy can): cut short,
    // with bytes after its last chunk, or with a chunk that does not unpack (its first block of a
    // kind deflate has not).
    QFile::remove(second);
    ASSERT_TRUE(QFile::rename(second + ".away", second));
    const QByteArray whole = bytesOf(second.toStdString());
    QByteArray unpackable = whole;
    unpackable[int(sizeof(norv::QMRenderer::BandPartHeader)) + 4] = char(0xff);
    const struct
    {
        QByteArray bytes;
        const char* error;
    } damaged[] = {{whole.left(whole.size() - 100), "cut short"},
                   {whole.left(int(sizeof(norv::QMRenderer::BandPartHeader)) + 2), "cut short"},
                   {whole + QByteArray(10, '\0'), "too long"},
                   {unpackable, "do not unpack"}};
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.error);
        writeBytes(second.toStdString(), std::string_view(d.bytes.constData(), std::size_t(d.bytes.size())));
        run = assemble();
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.contains(d.error)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    writeBytes(second.toStdString(), std::string_view(whole.constData(), std::size_t(whole.size())));
    run = assemble();
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(output));
}

// A FIFO (made with mkfifo, no writer) or a link at a name a banded render reads or writes: no task
// waits for ever. The plan's seams as a FIFO are not read (the task cuts them again); a FIFO or a
// link at a band's part is refused before the task's work, a FIFO there by the assembly too, and
// a plan run refuses a FIFO at the seams it would write before aligning.
TEST_F(BatchBands, AFifoOrALinkAtABandsFileWaitsForNothing)
{
    const QString copy = at("fifo-plan.qzp");
    ASSERT_TRUE(QFile::copy(plan(), copy));
    ASSERT_EQ(::mkfifo(planSeamsPath(copy).toStdString().c_str(), 0600), 0);
    const QString output = at("fifo.tif");
    const auto band = [&](const QString& planFile, int k) {
        return runProgram(*home, {planFile, "--band", QStringLiteral("%1/2").arg(k), "-o", output, "-x"},
                          120000);
    };
    ProgramRun run = band(copy, 1);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("holds no seams")) << run.err.toStdString();

    const QString second = bandPartPath(output, 2, 2);
    ASSERT_EQ(::mkfifo(second.toStdString().c_str(), 0600), 0);
    run = band(plan(), 2);
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("not a regular file")) << run.err.toStdString();
    run = runProgram(*home, {plan(), "--assemble", "2", "-o", output, "-x"}, 120000);
    EXPECT_EQ(run.code, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("is not band 2 of 2")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));

    QFile::remove(second);
    writeBytes(home->file("mine.txt"), "the user's own");
    ASSERT_TRUE(QFile::link(at("mine.txt"), second));
    run = band(plan(), 2);
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("is a link")) << run.err.toStdString();
    EXPECT_EQ(bytesOf(home->file("mine.txt")), QByteArray("the user's own"));

    const QString fresh = at("fresh.qzp");
    ASSERT_EQ(::mkfifo(planSeamsPath(fresh).toStdString().c_str(), 0600), 0);
    run = runProgram(*home, QStringList{"-a", "--plan", fresh} + rig->views + QStringList{"-x"}, 120000);
    EXPECT_EQ(run.code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("not a regular file")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

// The combinations a banded render refuses, before any work.
TEST(BatchBandOptions, RefusesWhatNoTaskOfABandedRenderCanDo)
{
    ScratchFolder home;
    const QString plan = QString::fromStdString(home.file("plan.qzp"));
    writeBytes(plan.toStdString(), "a plan");
    const QString image = QString::fromStdString(home.file("IMG_0042.JPG"));
    writeBytes(image.toStdString(), "a view");
    const auto isPlan = [&](const QString& path) { return path == plan; };
    const struct
    {
        QStringList arguments;
        const char* error; // part of the message; empty: accepted
    } cases[] = {
        {{"-a", "--plan", plan, image, "-x"}, ""},
        {{plan, "--band", "2/4", "-o", "out.tif", "-x"}, ""},
        {{plan, "--assemble", "4", "-o", "out.png", "-x"}, ""},
        {{"--plan", plan, image, "-x"}, "--plan needs -a"},
        {{"-a", "--plan", "plan.tif", image, "-x"}, "ending in .qzp"},
        {{"-a", "--plan", plan, "-o", "out.tif", image, "-x"}, "--plan renders nothing"},
        {{"-a", "--plan", plan, "--report", "q.json", image, "-x"}, "--plan renders nothing to report on"},
        {{plan, "--band", "0/4", "-o", "out.tif", "-x"}, "K/N"},
        {{plan, "--band", "5/4", "-o", "out.tif", "-x"}, "K/N"},
        {{plan, "--band", "4", "-o", "out.tif", "-x"}, "K/N"},
        {{plan, "--assemble", "0", "-o", "out.tif", "-x"}, "number of bands"},
        {{plan, "--band", "1/2", "-x"}, "needs -o naming one image"},
        {{plan, "--band", "1/2", "-o", "out.qzp", "-x"}, "needs -o naming one image"},
        {{plan, "--band", "1/2", "-oi", "tour.html", "-o", "out.tif", "-x"}, "no -oi"},
        {{plan, "--band", "1/2", "--assemble", "2", "-o", "out.tif", "-x"}, "separate tasks"},
        {{image, "--band", "1/2", "-o", "out.tif", "-x"}, "needs one plan"},
        {{plan, "-a", "--band", "1/2", "-o", "out.tif", "-x"}, "leave out -a"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{"Quillmere"} + c.arguments, isPlan);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        if (*c.error == 0)
            EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
        else
            EXPECT_TRUE(line.error.contains(QString::fromUtf8(c.error))) << line.error.toStdString();
    }
}

} // namespace
