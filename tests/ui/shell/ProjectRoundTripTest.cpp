// Projects of a real aligned rig saved and opened again: in process through the project functions
// and through the program's batch mode.

#include "engine/host/AppSettings.h"
#include "engine/interchange/PtoFile.h"
#include "platform/folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/GraphicLoading.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectFile.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/image/StreamImagePixels.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"
#include "ui/shell/BatchDocumentSteps.h"

#include <QFileInfo>
#include <QImage>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using norv::ProjectOpenResult;
using norv::QMRenderer::StreamImage;

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Rendered
{
    int width = 0, height = 0;
    std::vector<norv::PixelRgbaHalf> pixels;
};

Rendered resultOf(BatchDocument& document)
{
    Rendered r;
    StreamImage* image = document.panorama->resultImage.get();
    if (!image) return r;
    r.width = image->width();
    r.height = image->height();
    r.pixels = norv::QMRenderer::readAll<norv::PixelRgbaHalf>(*image);
    return r;
}

// Largest difference of the colour channels, in 8-bit levels.
double largestDifference(const Rendered& a, const Rendered& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        norv::PixelRgbaFloat p, q;
        norv::rgbaHalfToFloat(a.pixels[i], p);
        norv::rgbaHalfToFloat(b.pixels[i], q);
        worst = std::max({worst, std::abs(p.b - q.b) * 255.0, std::abs(p.g - q.g) * 255.0, std::abs(p.r - q.r) * 255.0});
    }
    return worst;
}

// One rig cut, aligned and rendered for the whole suite; saved as an aligned project (before the
// render) and as a rendered one, both beside the views.
class ProjectRoundTrip : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Test processes run side by side over one temporary folder: the cache names carry the
        // process, as in the program.
        norv::appSettings.processId = platform::currentProcessId();
        home = new ScratchFolder;
        rig = new Rig(cutRig(*home, forest, "rig"));
        registry = new norv::ImageIoRegistry(NORV_PROGRAM_DIR "/io/");
        previous = norv::imageIoRegistry;
        norv::imageIoRegistry = registry;
        if (rig->views.size() != 6) return;
        addDocumentSteps(steps);
        BatchDocument document;
        steps.newPanorama(BatchTaskMode::Unchanged, document);
        std::vector<std::u16string> paths;
        for (const QString& view : rig->views) paths.push_back(view.toStdU16String());
        if (!document.panorama->loadImages(paths, false, nullptr, 0, true)) return;
        parameters.focalLength = rig->focal35;
        if (!steps.align(document, parameters)) return;
        // The batch run's host encodes the previews the saves store.
        norv::HostCallbacks* const host = norv::hostCallbacks;
        installBatchHost();
        std::string error;
        alignedSaved = norv::saveProject(aligned(), *document.panorama, &error);
        EXPECT_TRUE(alignedSaved) << error;
        if (!steps.render(document, parameters)) return;
        rendered = new Rendered(resultOf(document));
        renderedSaved = norv::saveProject(renderedProject(), *document.panorama, &error);
        EXPECT_TRUE(renderedSaved) << error;
        norv::hostCallbacks = host;
    }

    static void TearDownTestSuite()
    {
        norv::imageIoRegistry = previous;
        delete registry;
        delete rendered;
        delete rig;
        delete home;
    }

    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
        ASSERT_TRUE(alignedSaved && renderedSaved && rendered);
    }

    static std::string aligned() { return home->file("rig/aligned.qzp"); }
    static std::string renderedProject() { return home->file("rig/rendered.qzp"); }

    // A new multi-row document with `project` opened into it.
    static ProjectOpenResult open(const std::string& project, BatchDocument& document, norv::ProjectOpening& opening,
                                  const std::string& searchFolder = {})
    {
        document.panorama = std::make_unique<norv::PanoramaMultiRow>(u"p", 0, &document.state, &document.settings,
                                                                     &document.geoLocation);
        document.panorama->projectKind = 2;
        return norv::openProject(project, *document.panorama, searchFolder, opening);
    }

    static inline ScratchFolder* home = nullptr;
    static inline Rig* rig = nullptr;
    static inline norv::ImageIoRegistry* registry = nullptr;
    static inline norv::ImageIoRegistry* previous = nullptr;
    static inline BatchSteps steps;
    static inline BatchParameters parameters;
    static inline bool alignedSaved = false, renderedSaved = false;
    static inline Rendered* rendered = nullptr;
};

TEST_F(ProjectRoundTrip, ReopenedProjectsRenderTheSamePanorama)
{
    // Saved beside its images, the project names them by their bare file names.
    norv::ProjectFileModel model;
    ASSERT_EQ(norv::readProjectFile(aligned(), model), ProjectOpenResult::Ok);
    ASSERT_EQ(model.images.size(), 6u);
    for (const norv::ProjectImage& image : model.images) EXPECT_EQ(image.path.find('/'), std::string::npos);
    EXPECT_EQ(norv::projectKindOfFile(aligned()), 2);
    // The preview: the stitched panorama within 280 x 56, as JPEG.
    const cv::Mat preview = cv::imdecode(model.preview, cv::IMREAD_COLOR);
    ASSERT_FALSE(preview.empty());
    EXPECT_TRUE(preview.cols == 280 || preview.rows == 56) << preview.cols << " x " << preview.rows;
    EXPECT_LE(preview.cols, 280);
    EXPECT_LE(preview.rows, 56);
    EXPECT_GT(cv::mean(preview)[1], 20.0); // not left empty

    struct Case
    {
        const char* name;
        std::string project;
        int level, stage;
        bool renderAgain;
    };
    for (const Case& c : {Case{"rendered", renderedProject(), 3, 12, false}, Case{"aligned", aligned(), 2, 10, true}}) {
        SCOPED_TRACE(c.name);
        BatchDocument document;
        norv::ProjectOpening opening;
        ASSERT_EQ(open(c.project, document, opening), ProjectOpenResult::Ok) << opening.error;
        EXPECT_EQ(opening.contentLevel, c.level);
        EXPECT_EQ(document.state.stage, c.stage);
        EXPECT_FALSE(document.state.modified);
        auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
        EXPECT_EQ(pano->placedImages.size(), 6u);
        for (const norv::ImageEntry* entry : pano->images) EXPECT_FALSE(entry->analysisCopy) << "no analysis follows";
        if (c.renderAgain) {
            ASSERT_TRUE(steps.render(document, parameters));
        }
        const Rendered again = resultOf(document);
        ASSERT_EQ(again.width, rendered->width);
        ASSERT_EQ(again.height, rendered->height);
        EXPECT_LE(largestDifference(again, *rendered), 1.0);
    }
}

// A script's control points come without their deviations. Opened, each pair shows the
// deviation its points have at the script's own alignment: the program's aligned rig saved as a
// script shows each pair as the aligned project does (every pair showed the same 1 before), and
// an image the script turns away or gives another lens shows in its own pairs only.
TEST_F(ProjectRoundTrip, AScriptsPairsShowTheDeviationsOfItsAlignment)
{
    using Deviations = std::map<std::pair<int, int>, double>;
    auto deviations = [](BatchDocument& document) {
        Deviations out;
        for (const auto& pair : dynamic_cast<norv::PanoramaMultiRow&>(*document.panorama).matchGraph.pairs)
            out[{std::min(pair->imageA, pair->imageB), std::max(pair->imageA, pair->imageB)}] = pair->rmsResidual;
        return out;
    };
    BatchDocument project;
    norv::ProjectOpening opening;
    ASSERT_EQ(open(aligned(), project, opening), ProjectOpenResult::Ok) << opening.error;
    const Deviations own = deviations(project);
    ASSERT_GE(own.size(), 5u);
    const std::string script = home->file("rig/deviations.pto");
    std::string error;
    ASSERT_TRUE(norv::saveProject(script, *project.panorama, &error)) << error;

    BatchDocument opened;
    ASSERT_EQ(open(script, opened, opening), ProjectOpenResult::Ok) << opening.error;
    const Deviations read = deviations(opened);
    ASSERT_EQ(read.size(), own.size());
    for (const auto& [pair, deviation] : own) {
        SCOPED_TRACE(std::to_string(pair.first) + "-" + std::to_string(pair.second));
        ASSERT_TRUE(read.count(pair));
        EXPECT_GT(read.at(pair), 0.0);
        EXPECT_NEAR(read.at(pair), deviation, 0.1 * deviation + 0.01);
    }
    EXPECT_FALSE(opened.state.modified);

    // The third image turned by a degree and the fifth given a field of view of its own, a tenth
    // wider: their pairs deviate, the others stay.
    norv::PtoProject p;
    ASSERT_TRUE(norv::parsePtoText(readBytes(script), p));
    p.images[2].values["y"] += 1.0;
    p.images[4].links.erase("v");
    p.images[4].values["v"] *= 1.1;
    const std::string turned = home->file("rig/deviations-turned.pto");
    writeFile(turned, norv::writePtoText(p));
    BatchDocument moved;
    ASSERT_EQ(open(turned, moved, opening), ProjectOpenResult::Ok) << opening.error;
    for (const auto& [pair, deviation] : deviations(moved)) {
        SCOPED_TRACE(std::to_string(pair.first) + "-" + std::to_string(pair.second));
        if (pair.first == 2 || pair.second == 2 || pair.first == 4 || pair.second == 4)
            EXPECT_GT(deviation, 3.0 * read.at(pair) + 0.1);
        else EXPECT_NEAR(deviation, read.at(pair), 0.05 * read.at(pair) + 0.01);
    }
}

// Moving the project with its images keeps it whole; a missing image is named before any image
// loads, and a search folder finds images that moved elsewhere.
TEST_F(ProjectRoundTrip, MissingImagesAreNamedAndFoundInASearchFolder)
{
    const std::string moved = home->file("moved/");
    fs::create_directories(moved);
    fs::copy_file(aligned(), moved + "p.qzp", fs::copy_options::overwrite_existing);
    for (const QString& view : rig->views)
        fs::copy_file(view.toStdString(), moved + QFileInfo(view).fileName().toStdString(),
                      fs::copy_options::overwrite_existing);
    {
        BatchDocument document;
        norv::ProjectOpening opening;
        EXPECT_EQ(open(moved + "p.qzp", document, opening), ProjectOpenResult::Ok) << opening.error;
    }
    const std::string second = moved + QFileInfo(rig->views[1]).fileName().toStdString();
    fs::remove(second);
    BatchDocument document;
    norv::ProjectOpening opening;
    EXPECT_EQ(open(moved + "p.qzp", document, opening), ProjectOpenResult::ImageMissing);
    EXPECT_EQ(opening.missingFile, second);
    EXPECT_TRUE(document.panorama->images.empty());

    BatchDocument found;
    EXPECT_EQ(open(moved + "p.qzp", found, opening, home->file("rig")), ProjectOpenResult::Ok) << opening.error;
    EXPECT_EQ(found.panorama->images.size(), 6u);
}

// A damaged file is refused with a reason, loads nothing and is left as it was; a save that
// cannot describe the project leaves the old file as it was.
TEST_F(ProjectRoundTrip, DamagedFilesAndRefusedSavesChangeNothing)
{
    const std::string whole = readBytes(renderedProject());
    for (std::size_t length : {std::size_t(20), whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(length);
        const std::string path = home->file("damaged.qzp");
        writeFile(path, whole.substr(0, length));
        BatchDocument document;
        norv::ProjectOpening opening;
        EXPECT_EQ(open(path, document, opening), ProjectOpenResult::Damaged);
        EXPECT_FALSE(opening.error.empty());
        EXPECT_TRUE(document.panorama->images.empty());
        EXPECT_EQ(readBytes(path), whole.substr(0, length));
    }

    BatchDocument document;
    norv::ProjectOpening opening;
    ASSERT_EQ(open(aligned(), document, opening), ProjectOpenResult::Ok);
    const std::string before = readBytes(aligned());
    // An image without its loaded image cannot be named in a project.
    std::unique_ptr<norv::PanoImage> loaded = std::move(document.panorama->images[2]->loadedImage);
    std::string error;
    EXPECT_FALSE(norv::saveProject(aligned(), *document.panorama, &error));
    EXPECT_NE(error.find("loaded image"), std::string::npos) << error;
    EXPECT_EQ(readBytes(aligned()), before);
    document.panorama->images[2]->loadedImage = std::move(loaded);
}

// A project opened and saved again unchanged keeps its bytes, the aligned and the rendered one.
TEST_F(ProjectRoundTrip, AnUnchangedProjectSavedAgainKeepsItsBytes)
{
    for (const std::string& original : {aligned(), renderedProject()}) {
        SCOPED_TRACE(original);
        const std::string path = home->file("rig/again.qzp");
        const std::string before = readBytes(original);
        writeFile(path, before);
        BatchDocument document;
        norv::ProjectOpening opening;
        ASSERT_EQ(open(path, document, opening), ProjectOpenResult::Ok);
        norv::HostCallbacks* const host = norv::hostCallbacks;
        installBatchHost();
        std::string error;
        EXPECT_TRUE(norv::saveProject(path, *document.panorama, &error)) << error;
        norv::hostCallbacks = host;
        const std::string after = readBytes(path);
        std::string differing;
        for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
            if (before[i] != after[i]) differing += std::to_string(i) + " ";
        EXPECT_TRUE(before == after) << "sizes " << before.size() << " and " << after.size() << "; bytes differ at "
                                     << differing.substr(0, 400);
    }
}

// A bad placed-image index loses that entry only, with a warning, never the images after it; a
// stored size change of the result that no output format could hold makes the project damaged.
TEST_F(ProjectRoundTrip, BadIndicesAndSizesInAProjectAreSaidNotSwallowed)
{
    norv::ProjectFileModel model;
    ASSERT_EQ(norv::readProjectFile(renderedProject(), model), ProjectOpenResult::Ok);
    ASSERT_EQ(model.placedImages.size(), 6u);
    const std::string path = home->file("rig/edited.qzp"); // beside the images it names
    auto saveAndOpen = [&](const norv::ProjectFileModel& m, BatchDocument& document, norv::ProjectOpening& opening) {
        std::string bytes, error;
        EXPECT_TRUE(norv::serializeProjectFile(m, bytes, &error)) << error;
        writeFile(path, bytes);
        return open(path, document, opening);
    };

    norv::ProjectFileModel badIndex = model;
    badIndex.placedImages[1] = 99;
    {
        BatchDocument document;
        norv::ProjectOpening opening;
        ASSERT_EQ(saveAndOpen(badIndex, document, opening), ProjectOpenResult::Ok) << opening.error;
        EXPECT_EQ(dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get())->placedImages.size(), 5u);
        ASSERT_EQ(opening.warnings.size(), 1u);
        EXPECT_NE(opening.warnings[0].find("99"), std::string::npos) << opening.warnings[0];
    }

    // Sizes no output format holds are refused before any pixel is taken: a side beyond 65,535,
    // or more pixels than 2 GB hold (30000 x 30000 would take minutes and gigabytes).
    for (const auto& [width, height] : {std::pair{1000000, 1000000}, std::pair{30000, 30000}, std::pair{70000, 10}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        norv::ProjectFileModel hugeResize = model;
        norv::ImageOperation resize;
        resize.kind = norv::ImageOperationKind::Resize;
        resize.width = width;
        resize.height = height;
        hugeResize.resultEdits = {resize};
        BatchDocument document;
        norv::ProjectOpening opening;
        EXPECT_EQ(saveAndOpen(hugeResize, document, opening), ProjectOpenResult::Damaged);
        EXPECT_NE(opening.error.find("no output format"), std::string::npos) << opening.error;
    }

    // Each size within every output format, yet fifty resizes up and down again would keep the
    // open busy for many minutes: the work of the whole list is refused before any of it is done.
    norv::ProjectFileModel upAndDown = model;
    for (int i = 0; i < 50; ++i)
        for (const int side : {15000, 100}) {
            norv::ImageOperation resize;
            resize.kind = norv::ImageOperationKind::Resize;
            resize.width = resize.height = side;
            upAndDown.resultEdits.push_back(resize);
        }
    BatchDocument document;
    norv::ProjectOpening opening;
    EXPECT_EQ(saveAndOpen(upAndDown, document, opening), ProjectOpenResult::Damaged);
    EXPECT_NE(opening.error.find("far more pixels"), std::string::npos) << opening.error;
}

// Hotspot pictures and the grid block come back from the file: the reopened picture hotspot
// shows the picture's pixels, the animation its frames, and the grid block its values.
TEST_F(ProjectRoundTrip, HotspotPicturesAndTheGridBlockComeBack)
{
    BatchDocument document;
    norv::ProjectOpening opening;
    ASSERT_EQ(open(renderedProject(), document, opening), ProjectOpenResult::Ok) << opening.error;
    norv::PanoramaBase& pano = *document.panorama;

    QImage mark(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) mark.setPixel(x, y, qRgba(40 * x, 60 * y, 200 - 30 * x, 255));
    const std::string markPath = home->file("rig/mark.png");
    ASSERT_TRUE(mark.save(QString::fromStdString(markPath)));
    const norv::HotspotPictureProbe probe = norv::hotspotPictureProbe();
    auto picture = norv::HotspotList::create(0.4, 0.5, 0.05, 0.05, norv::HotspotShape::Picture, 0, 0, 0,
                                             platform::fromUtf8(markPath), nullptr, probe);
    auto animation = norv::HotspotList::create(0.6, 0.5, 0.05, 0.05, norv::HotspotShape::Animation, 0, 0, 0,
                                               u":/anims/BMPS/animations/1x/rings.png", nullptr, probe);
    ASSERT_TRUE(picture && picture->shownImage() && animation && !animation->frameImages.empty());
    const norv::PanoImage original = *picture->shownImage();
    const std::size_t frames = animation->frameImages.size();
    pano.hotspots->append(std::move(picture));
    pano.hotspots->append(std::move(animation));

    norv::GridAlign& grid = pano.gridAlign;
    grid.rows = 2, grid.columns = 3, grid.serpentine = 1, grid.startCorner = 2;
    grid.horizontalOverlap = 0.3, grid.centreYaw = 12.5, grid.panelValues[1] = 77;
    const std::string project = home->file("rig/hotspots.qzp");
    std::string error;
    ASSERT_TRUE(norv::saveProject(project, pano, &error)) << error;

    BatchDocument reopened;
    ASSERT_EQ(open(project, reopened, opening), ProjectOpenResult::Ok) << opening.error;
    const norv::PanoramaBase& back = *reopened.panorama;
    ASSERT_EQ(back.hotspots->items.size(), 2u);
    const norv::Hotspot& shown = *back.hotspots->items[0];
    ASSERT_TRUE(shown.shownImage());
    const norv::PanoImage& pixels = *shown.shownImage();
    ASSERT_EQ(pixels.width(), 5);
    ASSERT_EQ(pixels.height(), 3);
    ASSERT_EQ(pixels.pixelType(), original.pixelType());
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(pixels.rowPointer(y), original.rowPointer(y), 5 * 4), 0) << "row " << y;
    // Pixel (2, 1) is (80, 60, 140) in whatever channel order the image keeps.
    std::vector<int> channels(pixels.rowPointer(1) + 8, pixels.rowPointer(1) + 11);
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<int>{60, 80, 140}));
    EXPECT_EQ(back.hotspots->items[1]->frameImages.size(), frames);
    EXPECT_TRUE(back.hotspots->items[1]->shownImage());

    const norv::GridAlign& g = back.gridAlign;
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.columns, 3);
    EXPECT_EQ(g.serpentine, 1);
    EXPECT_EQ(g.startCorner, 2);
    EXPECT_DOUBLE_EQ(g.horizontalOverlap, 0.3);
    EXPECT_DOUBLE_EQ(g.centreYaw, 12.5);
    EXPECT_EQ(g.panelValues[1], 77);
}

// A hotspot picture replaced by one larger than any hotspot may be (a decompression bomb) is
// refused by its size before its pixels are read: the record stays, without pixels.
TEST_F(ProjectRoundTrip, OversizedHotspotPicturesAreNotRead)
{
    BatchDocument document;
    norv::ProjectOpening opening;
    ASSERT_EQ(open(renderedProject(), document, opening), ProjectOpenResult::Ok) << opening.error;
    const std::string markPath = home->file("rig/swapped.png");
    QImage mark(5, 3, QImage::Format_ARGB32);
    mark.fill(Qt::blue);
    ASSERT_TRUE(mark.save(QString::fromStdString(markPath)));
    auto picture = norv::HotspotList::create(0.4, 0.5, 0.05, 0.05, norv::HotspotShape::Picture, 0, 0, 0,
                                             platform::fromUtf8(markPath), nullptr, norv::hotspotPictureProbe());
    ASSERT_TRUE(picture && picture->shownImage());
    document.panorama->hotspots->append(std::move(picture));
    const std::string project = home->file("rig/swapped.qzp");
    std::string error;
    ASSERT_TRUE(norv::saveProject(project, *document.panorama, &error)) << error;

    QImage wide(norv::maxHotspotPictureSide + 1, 2, QImage::Format_Grayscale8);
    wide.fill(7);
    ASSERT_TRUE(wide.save(QString::fromStdString(markPath)));
    BatchDocument reopened;
    norv::ProjectOpening reopening;
    ASSERT_EQ(open(project, reopened, reopening), ProjectOpenResult::Ok) << reopening.error;
    ASSERT_EQ(reopened.panorama->hotspots->items.size(), 1u);
    EXPECT_FALSE(reopened.panorama->hotspots->items[0]->shownImage());
    // The user is told why the hotspot shows nothing.
    ASSERT_EQ(reopening.warnings.size(), 1u);
    EXPECT_NE(reopening.warnings[0].find("swapped.png"), std::string::npos) << reopening.warnings[0];
}

// The batch mode opens a project, renders it when it has no result yet and writes the JPEG (the
// panorama of the rig, held against its photograph); a
// project whose image is missing fails, naming it, and writes nothing.
TEST_F(ProjectRoundTrip, BatchModeRendersAProjectFile)
{
    const ProgramRun run = runProgram(*home, {QString::fromStdString(aligned()), "-o", "out.jpg", "-x"}, 300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    expectSimilarityOfPhotograph(home->file("out.jpg"), *rig);

    const std::string folder = home->file("incomplete/");
    fs::create_directories(folder);
    fs::copy_file(aligned(), folder + "p.qzp", fs::copy_options::overwrite_existing);
    for (int i = 1; i < rig->views.size(); ++i)
        fs::copy_file(rig->views[i].toStdString(), folder + QFileInfo(rig->views[i]).fileName().toStdString(),
                      fs::copy_options::overwrite_existing);
    const ProgramRun missing =
        runProgram(*home, {QString::fromStdString(folder + "p.qzp"), "-o", "missing.jpg", "-x"}, 300000);
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.err.contains(QFileInfo(rig->views[0]).fileName())) << missing.err.toStdString();
    EXPECT_FALSE(fs::exists(home->file("missing.jpg")));
}

// A write of the panorama that fails on the way (here at a cap on the size of files, where a full
// disk fails it the same way) names the system's cause and leaves no file. The cap lets the
// working copies of the views (675 KiB each) through, not the panorama's TIFF (about 970 KiB).
TEST_F(ProjectRoundTrip, AFailedOutputWriteNamesItsCause)
{
    const ProgramRun run =
        runProgram(*home, {QString::fromStdString(aligned()), "-o", "capped.tif", "-x"}, 300000, {}, {}, 0, 800);
    EXPECT_EQ(run.code, 4) << run.err.toStdString();
    // In the language of the run's messages, German (ProgramRun.h).
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    ASSERT_NE(german, locale_t(0));
    const QString cause = QString::fromUtf8(strerror_l(EFBIG, german));
    freelocale(german);
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("Error: cannot write capped.tif: TIFF: cannot write the file: ") + cause))
        << run.err.toStdString();
    EXPECT_FALSE(fs::exists(home->file("capped.tif")));
}

// A project whose images do not fit in the memory the program may have says so, naming the image,
// not that the project is damaged or the file is at fault: the aligned project beside views of
// 5000 x 3750 under the names of its own, opened under a cap on the address space that lets its
// own views through.
TEST_F(ProjectRoundTrip, AProjectTooLargeForTheMemoryCapSaysSo)
{
    const std::string folder = home->file("large/");
    fs::create_directories(folder);
    fs::copy_file(aligned(), folder + "p.qzp", fs::copy_options::overwrite_existing);
    QImage large(5000, 3750, QImage::Format_RGB32);
    large.fill(QColor(90, 120, 150));
    for (const QString& view : rig->views)
        ASSERT_TRUE(large.save(QString::fromStdString(folder) + QFileInfo(view).fileName(), "JPEG", 80));
    // At most four processors, so the threads' stacks take no more of the cap on larger machines.
    const QString cpus = givenCpus(4);
    const QStringList arguments{QString::fromStdString(folder + "p.qzp"), "-o", "large.jpg", "-x"};
    const ProgramRun run = runProgram(*home, arguments, 300000, cpus, {}, qint64(450) * 1024);
    // Images that load a few at a time can get through the cap and meet the check of their size
    // first; where memory runs out before, the bound the run did not fit has an exit code of its
    // own and is named. Either way the run says what is wrong with the images, not with the file.
    if (run.code == 2) {
        EXPECT_TRUE(run.err.contains("Die Größe eines oder mehrerer Einzelbilder stimmt nicht mehr mit der "
                                     "ursprünglichen Größe überein!"))
            << run.err.toStdString();
    } else {
        EXPECT_EQ(run.code, 5) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(" !\nNicht ausreichend Speicher im System verfügbar!")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("Error: the run needs more memory than its address-space limit of 450 MiB allows"))
            << run.err.toStdString();
    }
    EXPECT_FALSE(run.err.contains("Fehlerhaftes Panorama-Projekt!")) << run.err.toStdString();
    EXPECT_FALSE(fs::exists(home->file("large.jpg")));
}

// The result scaled up and down again and again (6000 x 3000 and three times that): every scaling
// is allowed, the way back above all (the fourth was refused by the replay's bound), since a
// resize after a resize takes its place; the project saved then opens again in the real program.
TEST_F(ProjectRoundTrip, EditsOfTheResultThatWereAllowedAlwaysReopen)
{
    BatchDocument document;
    norv::ProjectOpening opening;
    ASSERT_EQ(open(renderedProject(), document, opening), ProjectOpenResult::Ok) << opening.error;
    norv::PanoramaBase& pano = *document.panorama;
    ASSERT_TRUE(pano.resultImage);
    const int width = pano.resultImage->width(), height = pano.resultImage->height();
    int scaled = 0;
    for (; scaled < 24; ++scaled) {
        const bool up = scaled % 2 == 0;
        if (!pano.scaleResult(up ? 3 * width : width, up ? 3 * height : height)) break;
    }
    EXPECT_EQ(scaled, 24) << "the scaling back after " << scaled << " was refused";
    EXPECT_EQ(pano.resultImage->width(), width);
    EXPECT_EQ(pano.resultOperations.size(), 1u);
    const std::string project = home->file("rig/scaled.qzp");
    std::string error;
    ASSERT_TRUE(norv::saveProject(project, pano, &error)) << error;
    const ProgramRun run = runProgram(*home, {QString::fromStdString(project), "-o", "scaled.jpg", "-x"}, 300000);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
}

// "-oi" of an image list stitches the views and writes the interactive panorama.
TEST_F(ProjectRoundTrip, BatchModeWritesAnInteractivePanoramaFromImages)
{
    fs::create_directories(home->file("tour"));
    const ProgramRun run = runProgram(
        *home,
        QStringList{"-a", "-f", QString::number(rig->focal35, 'f', 4), "-oi", "tour/pano.html", "-x"} + rig->views,
        300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(fs::exists(home->file("tour/pano.html")));
    EXPECT_GT(fs::file_size(home->file("tour/pano.html")), 0u);
}

// A stitched single-row project reopens stitched again from its stored placement and details,
// with the same output.
TEST(ProjectRoundTripSingleRow, StitchedRowReopensToTheSamePanorama)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "row", {"1", "3", "480", "360", "40", "3", "0", "0", "0"});
    ASSERT_EQ(rig.views.size(), 3);
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* const previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    auto singleRow = [](BatchDocument& document) {
        document.panorama = std::make_unique<norv::singlerow::PanoramaSingleRow>(
            u"row", 0, &document.state, &document.settings, &document.geoLocation);
        return static_cast<norv::singlerow::PanoramaSingleRow*>(document.panorama.get());
    };

    BatchDocument document;
    norv::singlerow::PanoramaSingleRow* row = singleRow(document);
    std::vector<std::u16string> paths;
    for (const QString& view : rig.views) paths.push_back(view.toStdU16String());
    ASSERT_TRUE(row->loadImages(paths, false, nullptr, 0, true));
    document.settings.focalLength = document.settings.configuredFocalLength = rig.focal35;
    document.settings.focalMode = 2;
    ASSERT_TRUE(row->stitch(false, false, nullptr, true));
    ASSERT_EQ(document.state.stage, 10);
    const std::string project = home.file("row/row.qzp");
    std::string error;
    ASSERT_TRUE(norv::saveProject(project, *row, &error)) << error;
    int width = 0, height = 0;
    row->outputSize(&width, &height);

    BatchDocument again;
    norv::singlerow::PanoramaSingleRow* reopened = singleRow(again);
    norv::ProjectOpening opening;
    ASSERT_EQ(norv::openProject(project, *reopened, std::string(), opening), ProjectOpenResult::Ok) << opening.error;
    EXPECT_EQ(opening.contentLevel, 2);
    EXPECT_EQ(again.state.stage, 10);
    ASSERT_EQ(reopened->images.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& a = row->images[std::size_t(i)]->workingImage->placement;
        const auto& b = reopened->images[std::size_t(i)]->workingImage->placement;
        EXPECT_EQ(b.overlap, a.overlap);
        EXPECT_EQ(b.verticalShift, a.verticalShift);
        EXPECT_NEAR(reopened->images[std::size_t(i)]->params.colourCorrection->exposure,
                    row->images[std::size_t(i)]->params.colourCorrection->exposure, 1e-6);
    }
    ASSERT_EQ(reopened->overlaps.size(), row->overlaps.size());
    for (std::size_t i = 0; i < row->overlaps.size(); ++i) {
        EXPECT_EQ(reopened->overlaps[i]->tiles, row->overlaps[i]->tiles);
        EXPECT_EQ(reopened->overlaps[i]->blendX0, row->overlaps[i]->blendX0);
    }
    int reopenedWidth = 0, reopenedHeight = 0;
    reopened->outputSize(&reopenedWidth, &reopenedHeight);
    EXPECT_EQ(reopenedWidth, width);
    EXPECT_EQ(reopenedHeight, height);
    again.panorama.reset();
    document.panorama.reset();
    norv::imageIoRegistry = previous;
}

// The canvas of a panorama past 65,535 pixels across: a JPEG (and a render that also makes a
// tour) takes it reduced to what a JPEG holds, a TIFF or PNG keeps every pixel the scale gives.
TEST_F(ProjectRoundTrip, OnlyAJpegCanvasIsReducedToWhatAJpegHolds)
{
    BatchDocument document;
    norv::ProjectOpening opening;
    ASSERT_EQ(open(aligned(), document, opening), ProjectOpenResult::Ok) << opening.error;
    norv::PanoramaBase& pano = *document.panorama;
    int width = 0, height = 0;
    choosePanoramaCanvas(pano, 1.0, false, false, renderLongestSide);
    pano.outputSize(&width, &height);
    ASSERT_GT(width, 0);
    // A scale that takes the longer side to about 80,000 pixels.
    const double scale = 80000.0 / std::max(width, height);
    struct Case
    {
        const char16_t* name;
        bool tour;
        bool reduced;
    };
    for (const Case& c : {Case{u"pano.jpg", false, true}, Case{u"pano.JPEG", false, true}, Case{u"pano.tif", false, false},
                          Case{u"pano.TIFF", false, false}, Case{u"pano.png", false, false},
                          Case{u"pano.tif", true, true}, Case{u"", true, true}}) {
        SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString() + (c.tour ? " with a tour" : ""));
        choosePanoramaCanvas(pano, scale, false, false, outputLongestSide(c.name, c.tour));
        pano.outputSize(&width, &height);
        if (c.reduced)
            EXPECT_EQ(std::max(width, height), jpegLongestSide);
        else
            EXPECT_GT(std::max(width, height), 79000);
    }
}

// A script's canvas and crop saved again as they were, and again on the next save: a half turn
// of an odd height (whose middle row is a half one), and cylinders, whose height is the script's
// own rather than one fitted to the crop anew (a table of canvases).
TEST(ScriptCanvas, ACanvasAndItsCropSavedAgainStayWhereTheyWere)
{
    ScratchFolder home;
    for (const char* name : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(cv::imwrite(home.file(name), cv::Mat(200, 300, CV_8UC3, cv::Scalar(90, 140, 60))));
    const std::string images =
        "i w300 h200 f0 v50 y0 p0 r0 n\"a.jpg\"\ni w300 h200 f0 v50 y40 p0 r0 n\"b.jpg\"\n";
    const char* const canvases[] = {
        "p f2 w2999 h1499 v360 S1001,1899,501,899",
        "p f2 w3000 h1500 v360 S1003,1897,517,898",
        "p f1 w3000 h1000 v360 S1000,1900,380,620",
        "p f1 w3001 h1001 v360 S1001,1899,381,621",
    };
    for (const char* canvas : canvases) {
        SCOPED_TRACE(canvas);
        writeFile(home.file("s.pto"), std::string(canvas) + "\n" + images);
        norv::PtoProject opened;
        ASSERT_TRUE(norv::parsePtoText(readBytes(home.file("s.pto")), opened));
        std::string from = "s.pto";
        for (const char* to : {"again.pto", "twice.pto"}) {
            const ProgramRun run = runProgram(home, {QString::fromStdString(from), "-o", to, "-x"}, 120000);
            ASSERT_EQ(run.code, 0) << run.err.toStdString();
            norv::PtoProject saved;
            ASSERT_TRUE(norv::parsePtoText(readBytes(home.file(to)), saved));
            EXPECT_EQ(saved.projection, opened.projection) << to;
            EXPECT_EQ(saved.width, opened.width) << to;
            EXPECT_EQ(saved.height, opened.height) << to;
            EXPECT_EQ(saved.crop, opened.crop) << to;
            from = to;
        }
    }
}

} // namespace
