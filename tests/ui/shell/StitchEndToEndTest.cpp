// Stitches views cut from a real photograph, with known angles, exposures and white balance, from
// the command line, and holds the panorama against the photograph: the rig reads the photograph
// as a part of the sphere, so the stitched panorama is a similarity of it.

#include "engine/host/AppSettings.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "platform/folders.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/image/StreamImagePixels.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"
#include "ui/shell/BatchDocumentSteps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace {

TEST(StitchEndToEnd, PanoramaOfARigIsASimilarityOfThePhotograph)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);

    const ProgramRun run = runProgram(
        home, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", "panorama.jpg", "-x"} + rig.views,
        300000, {}, {"XDG_RUNTIME_DIR"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    expectSimilarityOfPhotograph(home.file("panorama.jpg"), rig);
    // The panorama carries the description the window's save writes: viewers and photo sites
    // show it as a partial sphere of its own width.
    const QString xmp = xmpOf(home.file("panorama.jpg"));
    const cv::Mat written = cv::imread(home.file("panorama.jpg"), cv::IMREAD_COLOR);
    EXPECT_TRUE(xmp.contains(QLatin1String("ProjectionType: equirectangular"))) << xmp.toStdString();
    EXPECT_TRUE(xmp.contains(QStringLiteral("CroppedAreaImageWidthPixels: %1").arg(written.cols))) << xmp.toStdString();
    EXPECT_TRUE(xmp.contains(QLatin1String("-projection spherical"))) << xmp.toStdString();

    // On a pipe every stage is a line of its own, said once, with nothing rewritten in place, no
    // debug line, no warning of the toolkit about the session's runtime folder and none about a
    // process left running.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_FALSE(run.err.contains(QLatin1Char('\r'))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("optimizer run"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("XDG_RUNTIME_DIR"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("QProcess"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1Char('%'))) << run.err.toStdString();
    for (const char* stage : {"Bilder analysieren...", "Bilder ausrichten...", "Belichtung angleichen..."})
        EXPECT_EQ(lines.count(QString::fromUtf8(stage)), 1) << stage << "\n" << run.err.toStdString();
}

// -f has one meaning: the rig tool writes the focal length the program reads. Given a rig's
// focal length with -f (held fixed), the views come out with the rig's field of view, for 4:3,
// 3:2 and square views alike (by the width instead of the diagonal, 4:3 came out 3.7 % narrow),
// and when one view is at twice the resolution of the others (they came out half as wide as
// that view, and the panorama turned on its side).
TEST(StitchEndToEnd, FocalLengthOfTheRigIsTheOneTheProgramReads)
{
    norv::appSettings.processId = platform::currentProcessId();
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    struct Case
    {
        const char* width;
        const char* height;
        bool firstViewEnlarged;
    };
    for (const auto& [width, height, firstViewEnlarged] :
         {Case{"480", "360", false}, {"480", "320", false}, {"400", "400", false}, {"480", "360", true}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << (firstViewEnlarged ? ", first view x2" : ""));
        ScratchFolder home;
        const Rig rig = cutRig(home, forest, "rig", {"1", "3", width, height, "40", "7", "0", "0", "0"});
        ASSERT_EQ(rig.views.size(), 3);
        if (firstViewEnlarged) {
            const std::string view = rig.views[0].toStdString();
            cv::Mat large;
            cv::resize(cv::imread(view), large, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
            ASSERT_TRUE(cv::imwrite(view, large));
        }
        BatchSteps steps;
        addDocumentSteps(steps);
        BatchDocument document;
        ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
        std::vector<std::u16string> paths;
        for (const QString& view : rig.views) paths.push_back(view.toStdU16String());
        ASSERT_TRUE(document.panorama->loadImages(paths, false, nullptr, 0, true));
        BatchParameters parameters;
        parameters.focalLength = rig.focal35;
        ASSERT_TRUE(steps.align(document, parameters));
        for (const norv::ImageEntry* entry : document.panorama->images)
            EXPECT_NEAR(entry->params.hfov, rig.hfov, 0.01);
    }
    norv::imageIoRegistry = previous;
}

// The same stitch on one, two and eight processors writes the same bytes: the worker count
// changes how work is split and when threads meet, never the panorama.
TEST(StitchEndToEnd, SamePanoramaOnOneTwoAndEightThreads)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);
    cv::Mat first;
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        const QString cpus = givenCpus(threads);
        const QString output = QStringLiteral("panorama%1.tif").arg(threads);
        const ProgramRun run = runProgram(
            home, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", output, "-x"} + rig.views,
            300000, cpus);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        // The pixels, not the file: the file carries the time it was written.
        const cv::Mat pixels = cv::imread(home.file(output.toStdString()), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(pixels.empty());
        if (first.empty())
            first = pixels;
        else
            EXPECT_TRUE(pixels.size == first.size && pixels.type() == first.type() &&
                        std::equal(pixels.datastart, pixels.dataend, first.datastart))
                << "differs from the one-thread panorama";
    }
}

// The render of an aligned rig under a memory budget a quarter of the panorama's size streams its
// images through swap files and gives the same pixels.
TEST(StitchEndToEnd, RendersTheSamePixelsUnderABudgetAQuarterOfThePanorama)
{
    using norv::QMRenderer::StreamImage;
    // Test processes run side by side over one temporary folder: the cache names carry the
    // process, as in the program.
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;

    BatchSteps steps;
    addDocumentSteps(steps);
    BatchDocument document;
    ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
    std::vector<std::u16string> paths;
    for (const QString& view : rig.views) paths.push_back(view.toStdU16String());
    // As the pipeline loads: the first render takes the load's pixels, the one under the budget
    // decodes the files again, and both give the same panorama. Working images smaller than the
    // views, so that the load keeps copies of their pixels for the render.
    document.panorama->keepLoadedPixelsForRender = true;
    const int previewSize = norv::appSettings.previewSize;
    norv::appSettings.previewSize = 480 * 360 / 2;
    const bool loaded = document.panorama->loadImages(paths, false, nullptr, 0, true);
    norv::appSettings.previewSize = previewSize;
    ASSERT_TRUE(loaded);
    for (const norv::ImageEntry* entry : document.panorama->images)
        EXPECT_TRUE(entry->loadedImage->hasKeptPixels());
    BatchParameters parameters;
    parameters.focalLength = rig.focal35;
    ASSERT_TRUE(steps.align(document, parameters));

    auto renderPixels = [&] {
        document.panorama->resultImage.reset();
        EXPECT_TRUE(steps.render(document, parameters));
        StreamImage* result = document.panorama->resultImage.get();
        if (!result) return std::vector<std::uint64_t>{};
        EXPECT_EQ(norv::bytesPerPixel(result->pixelType()), 8);
        return norv::QMRenderer::readAll<std::uint64_t>(*result);
    };
    // Small blocks, so a small panorama still spreads over many of them.
    StreamImage::setLayoutBlockBytes(64 * 1024);
    const std::vector<std::uint64_t> whole = renderPixels();
    ASSERT_FALSE(whole.empty());
    for (const norv::ImageEntry* entry : document.panorama->images)
        EXPECT_FALSE(entry->loadedImage->hasKeptPixels());
    StreamImage::setMemoryLimit(std::int64_t(whole.size() * sizeof(std::uint64_t) / 4));
    const std::vector<std::uint64_t> streamed = renderPixels();
    StreamImage::setMemoryLimit(0);
    StreamImage::setLayoutBlockBytes(0);
    EXPECT_TRUE(whole == streamed);
    document.panorama.reset();
    norv::imageIoRegistry = previous;
}

// The automatic crop of a handheld pair, whose views are rolled and tilted against each other so
// that the union has empty wedges and steps at its corners, ends on a rectangle that the photographs cover to its
// last pixel. With gaps left empty (the settings' gap filling off) the TIFF's alpha shows what is
// covered: no pixel of the stitched panorama is transparent (the crop kept empty corners, which
// the gap colour then filled).
TEST(StitchEndToEnd, AutomaticCropOfAHandheldPairIsCoveredToEveryPixel)
{
    ScratchFolder home;
    {
        const QString folder = QString::fromStdString(home.file("config/Corvane/Quillmere3"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile ini(folder + "/Quillmere.INI");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Stitch]\nFillGaps=0\n");
    }
    // Roll and pitch within a few degrees, as from the hand (the rig tool's last two values).
    struct Case
    {
        const char* seed;
        const char* roll;
        const char* pitch;
    };
    for (const auto& [seed, roll, pitch] : {Case{"11", "3", "6"}, {"8", "4", "7"}, {"3", "3", "5"}}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", roll " << roll << ", pitch " << pitch);
        const Rig rig = cutRig(home, forest, QStringLiteral("pair%1").arg(seed),
                               {"1", "2", "640", "480", "50", seed, roll, "0.2", "0.03", pitch});
        ASSERT_EQ(rig.views.size(), 2);
        const QString output = QStringLiteral("pair%1.tif").arg(seed);
        const ProgramRun run = runProgram(
            home, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", output, "-x"} + rig.views, 300000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const cv::Mat tiff = cv::imread(home.file(output.toStdString()), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(tiff.type(), CV_8UC4);
        std::vector<cv::Mat> channels;
        cv::split(tiff, channels);
        EXPECT_EQ(cv::countNonZero(channels[3] == 0), 0) << "of " << tiff.cols << " x " << tiff.rows;
        // A trim, not a sliver: most of the pair's width and of a view's height stay.
        EXPECT_GT(tiff.cols, 640 * 13 / 10);
        EXPECT_GT(tiff.rows, 480 * 6 / 10);
    }
}

// Under a cap on its address space the stitch spills its images to disk and writes the panorama
// it writes without one; where even that cannot be had it says that memory ran out, ends with the
// code of a bound not kept and leaves no file. It never dies.
TEST(StitchEndToEnd, UnderAnAddressSpaceCapTheSamePanoramaOrTheMemoryError)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"2", "3", "1200", "900", "40", "7", "2", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 6);
    const QString cpus = givenCpus(4);
    const QStringList stitch{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o"};
    const ProgramRun free = runProgram(home, stitch + QStringList{"free.tif", "-x"} + rig.views, 300000, cpus);
    ASSERT_EQ(free.code, 0) << free.err.toStdString();
    const cv::Mat expected = cv::imread(home.file("free.tif"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(expected.empty());
    for (const int capMiB : {700, 500, 420}) {
        SCOPED_TRACE(capMiB);
        const std::string output = "capped" + std::to_string(capMiB) + ".tif";
        const ProgramRun run = runProgram(home, stitch + QStringList{QString::fromStdString(output), "-x"} + rig.views,
                                          300000, cpus, {}, qint64(capMiB) * 1024);
        if (run.code == 0) {
            const cv::Mat pixels = cv::imread(home.file(output), cv::IMREAD_UNCHANGED);
            EXPECT_TRUE(pixels.size == expected.size && pixels.type() == expected.type() &&
                        std::equal(pixels.datastart, pixels.dataend, expected.datastart))
                << "differs from the panorama without a cap";
        } else {
            // The bound it did not fit has an exit code of its own.
            EXPECT_EQ(run.code, 5) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("Nicht ausreichend Speicher"))) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("address-space limit"))) << run.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file(output))));
        }
    }
}

// Camera-size views (12 and 24 MP, whose pixels lie in several blocks) beside small ones stitch
// like any other.
TEST(StitchEndToEnd, MixedImageSizesWithCameraSizeViewsStitch)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);
    const cv::Size cameraSizes[] = {{4000, 3000}, {5664, 4248}};
    for (int k = 0; k < 2; ++k) {
        const std::string view = rig.views[k * 4].toStdString();
        cv::Mat large;
        cv::resize(cv::imread(view), large, cameraSizes[k], 0, 0, cv::INTER_CUBIC);
        ASSERT_TRUE(cv::imwrite(view, large));
    }
    const ProgramRun run = runProgram(
        home, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", "panorama.jpg", "-x"} + rig.views,
        600000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const cv::Mat panorama = cv::imread(home.file("panorama.jpg"));
    ASSERT_FALSE(panorama.empty());
    // Two rows of three views, 40 degrees wide: upright, about twice as wide as high, as the
    // same rig at one size comes out.
    const double aspect = double(panorama.cols) / panorama.rows;
    EXPECT_GT(aspect, 1.6);
    EXPECT_LT(aspect, 2.2);
}

// Three shots of one view two stops apart (made from the photograph in linear light) are an
// exposure bracket: the alignment finds the series, places the shots as one view with finite
// angles, the batch answers the HDR question as its dialog would by default (exposure fusion),
// and the render fuses the three in one blend group. Before, the fit of one view ran its focal
// length to a bound, the panorama came out turned and tens of thousands of pixels wide, or the
// render failed for want of memory.
TEST(StitchEndToEnd, ExposureBracketOfOneViewIsFused)
{
    using norv::QMRenderer::StreamImage;
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    const cv::Mat view = forestView(640);
    ASSERT_FALSE(view.empty()) << "scripts/setup installs plasma-workspace-wallpapers";
    const QStringList shots = writeBracket(view, home.file("view"));
    ASSERT_EQ(shots.size(), 3);

    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    BatchSteps steps;
    addDocumentSteps(steps);
    BatchDocument document;
    ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
    std::vector<std::u16string> paths;
    for (const QString& shot : shots) paths.push_back(shot.toStdU16String());
    ASSERT_TRUE(document.panorama->loadImages(paths, false, nullptr, 0, true));
    BatchParameters parameters;
    norv::appSettings.hdrStrategy = 3; // a fresh settings file's: ask
    ASSERT_TRUE(steps.align(document, parameters));
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
    ASSERT_NE(pano, nullptr);
    EXPECT_EQ(pano->bracketRecord.seriesCount, 1);
    ASSERT_EQ(pano->bracketRecord.series.size(), 1u);
    EXPECT_EQ(pano->bracketRecord.series.front(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(document.settings.hdrMode, 1);
    ASSERT_EQ(pano->placedImages.size(), 3u);
    for (const norv::ImageEntry* entry : pano->placedImages) {
        const norv::ImageParams& p = entry->params;
        EXPECT_TRUE(std::isfinite(p.yaw) && std::isfinite(p.pitch) && std::isfinite(p.roll));
        EXPECT_GT(p.hfov, 10.0);
        EXPECT_LT(p.hfov, 120.0);
        EXPECT_EQ(p.roll, pano->placedImages.front()->params.roll);
    }
    ASSERT_TRUE(steps.render(document, parameters));
    ASSERT_TRUE(pano->resultImage);
    // Upright as the shots, about their size, and one group of three exposure lists.
    EXPECT_GT(pano->resultImage->width(), pano->resultImage->height());
    EXPECT_LT(pano->resultImage->width(), 2 * 640);
    ASSERT_EQ(pano->blendPlan.groups.size(), 1u);
    EXPECT_EQ(pano->blendPlan.groups.front().lists.size(), 3u);
    document.panorama.reset();
    norv::imageIoRegistry = previous;

    // From the command line the same bracket is written, and the run ends well. The shots share
    // one frame, so the fused picture is that whole frame in the frame's own (rectilinear)
    // geometry: an angular projection would curve its borders and the automatic crop would cut
    // a fifth of it away.
    const ProgramRun run = runProgram(home, QStringList{"-a", "-o", "fused.jpg", "-x"} + shots, 300000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    const cv::Mat fused = cv::imread(home.file("fused.jpg"), cv::IMREAD_COLOR);
    ASSERT_FALSE(fused.empty());
    // One view's frame is no panorama: no description says it is.
    EXPECT_EQ(xmpOf(home.file("fused.jpg")), QString());
    EXPECT_NEAR(fused.cols, view.cols, 4);
    EXPECT_NEAR(fused.rows, view.rows, 4);
    if (fused.size() == view.size()) {
        // Pixel for pixel the view: no shift, and the structure of the view (fusion changes the
        // tones, not the places).
        cv::Mat a, b;
        cv::cvtColor(view, a, cv::COLOR_BGR2GRAY);
        cv::cvtColor(fused, b, cv::COLOR_BGR2GRAY);
        a.convertTo(a, CV_32F);
        b.convertTo(b, CV_32F);
        double response = 0.0;
        const cv::Point2d shift = cv::phaseCorrelate(a, b, cv::noArray(), &response);
        EXPECT_LT(std::hypot(shift.x, shift.y), 1.5) << shift.x << ", " << shift.y;
        cv::Mat ca, cb;
        cv::Laplacian(a, ca, CV_32F);
        cv::Laplacian(b, cb, CV_32F);
        cv::Mat corr;
        const cv::Rect inner(8, 8, ca.cols - 16, ca.rows - 16);
        cv::matchTemplate(ca(inner), cb(inner), corr, cv::TM_CCOEFF_NORMED);
        EXPECT_GT(corr.at<float>(0, 0), 0.6);
    }
}

// A row of three views, each shot as a bracket of three exposures two stops apart: the alignment
// finds three series of one view each, and the panorama is as wide as the row shot once. Saved as
// a script, each view's bracket is a stack: its exposures' stack number linked to its first's.
TEST(StitchEndToEnd, BracketsOfEveryViewOfARowAreFoundAndFused)
{
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"1", "3", "640", "480", "40", "7", "0", "0", "0"});
    ASSERT_EQ(rig.views.size(), 3);
    QStringList shots;
    for (const QString& view : rig.views) {
        const QStringList bracket = writeBracket(cv::imread(view.toStdString()), QString(view).remove(".jpg").toStdString());
        ASSERT_EQ(bracket.size(), 3);
        shots << bracket;
    }

    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    BatchSteps steps;
    addDocumentSteps(steps);
    BatchDocument document;
    ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
    std::vector<std::u16string> paths;
    for (const QString& shot : shots) paths.push_back(shot.toStdU16String());
    ASSERT_TRUE(document.panorama->loadImages(paths, false, nullptr, 0, true));
    BatchParameters parameters;
    parameters.focalLength = rig.focal35;
    norv::appSettings.hdrStrategy = 3;
    ASSERT_TRUE(steps.align(document, parameters));
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
    ASSERT_NE(pano, nullptr);
    EXPECT_EQ(pano->bracketRecord.seriesCount, 3);
    EXPECT_EQ(pano->bracketRecord.series,
              (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
    EXPECT_EQ(document.settings.hdrMode, 1);
    EXPECT_EQ(pano->placedImages.size(), 9u);
    document.panorama.reset();
    norv::imageIoRegistry = previous;

    const QStringList focal{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "-o"};
    const ProgramRun fused = runProgram(home, focal + QStringList{"fused.jpg"} + shots, 300000);
    ASSERT_EQ(fused.code, 0) << fused.err.toStdString();
    const ProgramRun once = runProgram(home, focal + QStringList{"row.jpg"} + rig.views, 300000);
    ASSERT_EQ(once.code, 0) << once.err.toStdString();
    const cv::Mat panorama = cv::imread(home.file("fused.jpg")), row = cv::imread(home.file("row.jpg"));
    ASSERT_FALSE(panorama.empty());
    ASSERT_FALSE(row.empty());
    EXPECT_NEAR(panorama.cols, row.cols, 0.03 * row.cols);
    EXPECT_NEAR(panorama.rows, row.rows, 0.03 * row.rows);

    const ProgramRun saved = runProgram(home, focal + QStringList{"fused.pto"} + shots, 300000);
    ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
    std::ifstream in(home.file("fused.pto"));
    norv::PtoProject script;
    ASSERT_TRUE(norv::parsePtoText(std::string(std::istreambuf_iterator<char>(in), {}), script));
    ASSERT_EQ(script.images.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const norv::PtoImage& image = script.images[std::size_t(i)];
        if (i % 3 == 0) {
            EXPECT_EQ(image.value("j"), double(i / 3));
            EXPECT_FALSE(image.links.count("j"));
        } else {
            ASSERT_TRUE(image.links.count("j"));
            EXPECT_EQ(image.links.at("j"), i - i % 3);
        }
    }
}

// -o writes the format its name asks for; the same inputs give the same bytes on every run, the
// embedded colour profile included; the inputs' colour profiles are matched without a line on
// stderr; and the TIFF's alpha is opaque wherever the cropped panorama is covered, along the
// seams too (the levels blend opacity like colour).
TEST(StitchEndToEnd, OutputFileIsTheFormatItsNameAsksForAndTheSameEveryRun)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"1", "3", "480", "360", "40", "7", "3", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 3);
    // Views that carry a colour profile, as a camera's JPEGs do.
    const std::string profile = home.file("wide.icc");
    {
        const norv::IccProfileBuffer& bytes = norv::builtInProfileBytes[6];
        QFile file(QString::fromStdString(profile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original",
                                                           QString::fromStdString("-icc_profile<=" + profile)} +
                                                   rig.views);
    ASSERT_TRUE(exiftool.waitForFinished(-1)) << "scripts/setup installs exiftool";
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();

    const QStringList focal{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "-o"};
    auto bytesOf = [&](const char* name) {
        QFile file(QString::fromStdString(home.file(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const char* name : {"first.tif", "second.tif", "third.png"}) {
        SCOPED_TRACE(name);
        const ProgramRun run = runProgram(home, focal + QStringList{name} + rig.views, 300000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QLatin1String("ERROR"))) << run.err.toStdString();
    }
    const QByteArray first = bytesOf("first.tif"), png = bytesOf("third.png");
    EXPECT_TRUE(first.startsWith(QByteArray("II*\0", 4)) || first.startsWith(QByteArray("MM\0*", 4)));
    EXPECT_TRUE(png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_TRUE(first == bytesOf("second.tif")) << "two runs wrote different bytes";

    const cv::Mat tiff = cv::imread(home.file("first.tif"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(tiff.type(), CV_8UC4);
    std::vector<cv::Mat> channels;
    cv::split(tiff, channels);
    EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0);
}

TEST(StitchEndToEnd, ImagesThatDoNotOverlapFailAndWriteNothing)
{
    ASSERT_TRUE(QFileInfo::exists(ripple)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig a = cutRig(home, forest, "a");
    const Rig b = cutRig(home, ripple, "b");
    ASSERT_FALSE(a.views.isEmpty());
    ASSERT_FALSE(b.views.isEmpty());
    const ProgramRun run = runProgram(home, {"-a", "-o", "panorama.jpg", "-x", a.views[0], b.views[0]}, 300000);
    EXPECT_NE(run.code, 0);
    // The reason, said once.
    EXPECT_EQ(run.err.count(QStringLiteral("überlappen nicht")), 1) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("panorama.jpg"))));
}

// Frames of clear sky match nothing: without the grid the run fails and names them; with the grid
// given (--grid ROWSxCOLS) they are placed from their neighbours, named in a warning, and the
// panorama covers the whole grid.
TEST(StitchEndToEnd, FeaturelessFramesOfAKnownGridArePlacedFromTheirNeighbours)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"3", "4", "320", "240", "30", "7", "1", "0.2", "0.03"});
    ASSERT_EQ(rig.views.size(), 12);
    // A smooth blue gradient, as a clear sky shows, over one inner and one corner frame.
    cv::Mat sky(240, 320, CV_8UC3);
    for (int y = 0; y < sky.rows; ++y) sky.row(y).setTo(cv::Scalar(230 - y / 8, 170 - y / 10, 110 - y / 12));
    const QStringList skyFrames{"view-0-3.jpg", "view-1-1.jpg"};
    for (const QString& name : skyFrames) {
        const auto view = std::find_if(rig.views.begin(), rig.views.end(), [&](const QString& v) { return v.endsWith(name); });
        ASSERT_NE(view, rig.views.end()) << name.toStdString();
        ASSERT_TRUE(cv::imwrite(view->toStdString(), sky));
    }
    const QStringList stitch{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "-o"};

    const ProgramRun failed = runProgram(home, stitch + QStringList{"failed.jpg"} + rig.views, 300000);
    EXPECT_NE(failed.code, 0);
    for (const QString& name : skyFrames) EXPECT_TRUE(failed.err.contains(name)) << failed.err.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("failed.jpg"))));

    const ProgramRun placed =
        runProgram(home, QStringList{"--grid", "3x4"} + stitch + QStringList{"placed.jpg"} + rig.views, 300000);
    ASSERT_EQ(placed.code, 0) << placed.err.toStdString();
    EXPECT_TRUE(placed.err.contains(QStringLiteral("no features matched in view-0-3.jpg, view-1-1.jpg")))
        << placed.err.toStdString();
    // The grid spans 3 columns of steps (55 % of a view apart) and a view across, 2 rows of steps
    // and a view down, at the views' resolution; a frame left where the grid's first guess put it
    // (or on top of another) would leave a corner empty, which the crop would cut away.
    const cv::Mat panorama = cv::imread(home.file("placed.jpg"), cv::IMREAD_COLOR);
    ASSERT_FALSE(panorama.empty());
    const double perDegree = 160.0 / std::tan(rig.hfov / 2 * M_PI / 180) * M_PI / 180;
    const double vfov = 2 * std::atan(120.0 / 160.0 * std::tan(rig.hfov / 2 * M_PI / 180)) * 180 / M_PI;
    EXPECT_NEAR(panorama.cols, (3 * 0.55 + 1) * rig.hfov * perDegree, 0.12 * panorama.cols);
    EXPECT_NEAR(panorama.rows, (2 * 0.55 + 1) * vfov * perDegree, 0.15 * panorama.rows);
}

// A robotic head's rig whose top rows are clear sky, half of it or all of it, aligned with its grid
// given: every frame is placed where the grid says and named as placed from it, and the
// alignment goes on. With half the rows sky each frame lies where the rig shot it, by its angles
// to the two matched bottom corners; with nothing matched at all every frame sits on the grid's
// own layout, its configured steps apart.
TEST(StitchEndToEnd, FramesOfAGridWithNothingToMatchArePlacedWhereTheGridSays)
{
    norv::appSettings.processId = platform::currentProcessId();
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    const auto rayOf = [](double yaw, double pitch) {
        const double y = yaw * M_PI / 180, p = pitch * M_PI / 180;
        return std::array<double, 3>{std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y)};
    };
    const auto angle = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::acos(std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0)) * 180 / M_PI;
    };
    for (const char* share : {"0.5", "1"}) {
        SCOPED_TRACE(testing::Message() << share << " of the rows sky");
        ScratchFolder home;
        const QString folder = QString::fromStdString(home.file("rig"));
        QDir().mkpath(folder);
        const norv::testsupport::CutRigFile file = norv::testsupport::runSampleRig(
            sampleRig, folder,
            {"--sky=" + QString::fromLatin1(share), forest, folder, "4", "5", "320", "240", "30", "7", "0.3", "0.2", "0.03"});
        ASSERT_EQ(file.views.size(), 20);
        const double hfov = file.head.value(3).toDouble();
        const int skyRows = file.head.value(11).toInt();
        ASSERT_EQ(skyRows, share == std::string("1") ? 4 : 2);
        std::vector<std::u16string> paths;
        std::vector<std::array<double, 3>> truth;
        for (const QString& line : file.views) {
            const QStringList f = line.split(' ');
            paths.push_back((folder + "/" + f[0]).toStdU16String());
            truth.push_back(rayOf(f[1].toDouble(), f[2].toDouble()));
        }
        BatchSteps steps;
        addDocumentSteps(steps);
        BatchDocument document;
        ASSERT_TRUE(steps.newPanorama(BatchTaskMode::Unchanged, document));
        ASSERT_TRUE(document.panorama->loadImages(paths, false, nullptr, 0, true));
        BatchParameters parameters;
        parameters.focalLength = file.head.value(5).toDouble();
        parameters.gridRows = 4;
        parameters.gridColumns = 5;
        ASSERT_TRUE(steps.align(document, parameters));
        const auto* pano = dynamic_cast<const norv::PanoramaMultiRow*>(document.panorama.get());
        ASSERT_NE(pano, nullptr);
        std::vector<int> sky(std::size_t(skyRows * 5));
        for (int i = 0; i < skyRows * 5; ++i) sky[std::size_t(i)] = i;
        EXPECT_EQ(pano->gridPlacedImages, sky);
        EXPECT_EQ(pano->placedImages.size(), 20u);
        std::vector<std::array<double, 3>> placed;
        for (const norv::ImageEntry* entry : pano->images) {
            placed.push_back(rayOf(entry->params.yaw, entry->params.pitch));
            EXPECT_NEAR(entry->params.hfov, hfov, 0.05);
        }
        if (skyRows < 4) {
            for (int i = 0; i < 20; ++i)
                for (int corner : {15, 19})
                    EXPECT_NEAR(angle(placed[std::size_t(i)], placed[std::size_t(corner)]),
                                angle(truth[std::size_t(i)], truth[std::size_t(corner)]), 0.3)
                        << "view " << i << " to " << corner;
        } else {
            // The grid's steps: half a view across and half a view down (50 % overlap).
            const double vfov = 2 * std::atan(std::tan(hfov / 2 * M_PI / 180) * 240 / 320) * 180 / M_PI;
            for (int i = 0; i < 20; ++i) {
                const norv::ImageParams& p = pano->images[std::size_t(i)]->params;
                const norv::ImageParams& first = pano->images[0]->params;
                EXPECT_NEAR(std::remainder(p.yaw - first.yaw, 360.0), (i % 5) * hfov / 2, 0.01) << i;
                EXPECT_NEAR(p.pitch - first.pitch, -(i / 5) * vfov / 2, 0.01) << i;
            }
        }
    }
    norv::imageIoRegistry = previous;
}

// A run ended by a signal (Ctrl+C, a kill) leaves none of its temporary copies and swap files and
// no half-written panorama, whether it was stitching or writing the output, and ends as the
// signal ends a program.
TEST(StitchEndToEnd, ASignalLeavesNoTemporaryFilesBehind)
{
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"2", "3", "960", "720", "40", "7", "2", "0.33", "0.05"});
    const QString folder = QString::fromStdString(home.path);
    // The run's own files: anything in the private temporary folder but its lock, and the
    // temporaries beside the output.
    const auto leftovers = [&] {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String(".instance.lock"))) continue;
            if (path.contains(QLatin1String("/pano_temp-")) || QFileInfo(path).fileName().contains(".tmp-"))
                found << path;
        }
        return found;
    };
    const struct
    {
        const char* when;
        std::function<bool()> reached;
    } moments[] = {
        {"while it stitches", [&] { return !leftovers().isEmpty(); }},
        {"while it writes the panorama",
         [&] { return !QDir(folder).entryList({QStringLiteral("pano.jpg.tmp-*")}, QDir::Files).isEmpty(); }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.when);
        QProcess process;
        prepareProgram(process, home);
        process.start(program, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-o", "pano.jpg", "-x"} +
                                   rig.views);
        ASSERT_TRUE(process.waitForStarted());
        bool reached = false;
        while (!process.waitForFinished(1))
            if ((reached = moment.reached())) break;
        ASSERT_TRUE(reached) << "the run ended first: " << process.readAllStandardError().toStdString();
        process.terminate(); // SIGTERM
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        const QStringList left = leftovers();
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        QFile::remove(folder + QStringLiteral("/pano.jpg"));
    }
}

// One view of another place among the rig's (a frame shot by mistake, a lens cap) fails the whole
// run by default, named; with --leave-out-unplaced the others make the panorama they make alone,
// and the view left out is said in the log, as a warning event and in the report.
TEST(StitchEndToEnd, AViewThatOverlapsNothingIsLeftOutWhenAskedAndSaid)
{
    ASSERT_TRUE(QFileInfo::exists(forest) && QFileInfo::exists(ripple)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    ASSERT_EQ(rig.views.size(), 6);
    const Rig other = cutRig(home, ripple, "other", {"1", "1", "480", "360", "40", "3", "0", "0", "0"});
    ASSERT_EQ(other.views.size(), 1);
    const QString stray = QString::fromStdString(home.file("rig/IMG_0417.JPG"));
    ASSERT_TRUE(QFile::copy(other.views.front(), stray));
    // In the middle of the list, so the views after it are renumbered.
    QStringList views = rig.views;
    views.insert(3, stray);
    const QStringList common{"-a", "-f", QString::number(rig.focal35, 'f', 4), "--progress", "json"};

    const ProgramRun refused = runProgram(home, common + QStringList{"-o", "refused.jpg", "-x"} + views, 300000);
    EXPECT_EQ(refused.code, 3) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("IMG_0417.JPG"))) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("refused.jpg"))));

    const ProgramRun kept = runProgram(
        home, common + QStringList{"--leave-out-unplaced", "--report", "report.json", "-o", "kept.jpg", "-x"} + views,
        300000);
    ASSERT_EQ(kept.code, 0) << kept.err.toStdString();
    expectSimilarityOfPhotograph(home.file("kept.jpg"), rig);
    EXPECT_TRUE(kept.err.contains(QLatin1String("\"level\":\"warning\",\"text\":\"left out 1 of 7 images")))
        << kept.err.toStdString();
    QFile report(QString::fromStdString(home.file("report.json")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray json = report.readAll();
    EXPECT_TRUE(json.contains("\"left_out\":[\"" + stray.toUtf8() + "\"]")) << json.toStdString();
    EXPECT_EQ(json.count("IMG_0417.JPG"), 1) << json.toStdString();

    // What is left is the panorama of the six alone (RANSAC's draws were numbered with the stray
    // among them, so the points differ a little; a misplaced or doubled view would differ broadly).
    const ProgramRun alone = runProgram(home, common + QStringList{"-o", "alone.jpg", "-x"} + rig.views, 300000);
    ASSERT_EQ(alone.code, 0) << alone.err.toStdString();
    const cv::Mat a = cv::imread(home.file("kept.jpg")), b = cv::imread(home.file("alone.jpg"));
    ASSERT_EQ(a.size(), b.size());
    cv::Mat difference, grey;
    cv::absdiff(a, b, difference);
    cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
    EXPECT_LT(cv::countNonZero(grey > 40), int(grey.total() / 200));
    // The alignment's refusal is not said as an error of a run that succeeds.
    EXPECT_FALSE(kept.err.contains(QLatin1String("\"level\":\"error\""))) << kept.err.toStdString();
}

} // namespace
