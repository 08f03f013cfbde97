// Single-row project files beyond a plain stitched row: imported finished panoramas saved and
// opened again, and the older colour records of files before versions 42 and 39, made from a
// saved project by the independent reference codec.

#include "engine/geometry/OrientationMatrices.h"
#include "engine/host/AppSettings.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectFile.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/folders.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/shell/SampleRig.h"
#include "ui/shell/BatchDocument.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using norv::ProjectOpenResult;
using norv::singlerow::PanoramaSingleRow;

// The document owns the returned row, so the pointer is good only until `document.panorama` is
// reset or replaced. The row gets the addresses of the document's state, settings and location,
// which is why the tests can set options on `document` and see them act on the row.
PanoramaSingleRow* singleRow(BatchDocument& document)
{
    document.panorama =
        std::make_unique<PanoramaSingleRow>(u"row", 0, &document.state, &document.settings, &document.geoLocation);
    return static_cast<PanoramaSingleRow*>(document.panorama.get());
}

// The image plug-ins of the program for the test's lifetime.
struct Plugins
{
    // Members are initialised in declaration order, so the registry is fully built before the
    // global pointer is saved and redirected to it. The destructor puts the old pointer back
    // before the registry member is destroyed, so the global never points at a dead registry.
    // Nested instances must end in reverse order of creation.
    Plugins() : registry(NORV_PROGRAM_DIR "/io/"), previous(norv::imageIoRegistry) { norv::imageIoRegistry = &registry; }
    ~Plugins() { norv::imageIoRegistry = previous; }
    norv::ImageIoRegistry registry;
    norv::ImageIoRegistry* previous;
};

// A picture with structure in both directions, so a turned copy differs from it.
std::string writePicture(const ScratchFolder& home, const std::string& name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red rises with x and green with y, while blue alternates between 0 and 200 in 16-pixel
    // squares. At a width of 400, x = 200 gives red 127 and x = 399 gives 254. The two ramps make
    // a mirrored or turned copy differ from the original.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, ((x / 16 + y / 16) % 2) * 200));
    const std::string path = home.file(name);
    // A fatal ASSERT needs a void function, so this is an EXPECT: a failed save is reported, but
    // the path is still returned and the caller goes on to its own load assertion.
    EXPECT_TRUE(image.save(QString::fromStdString(path), "JPG", 95));
    return path;
}

// An imported panorama whose picture is turned comes back imported, with its pan range, horizon,
// orientation, extent and colour; its file keeps no overlap lists.
TEST(ProjectSingleRowFile, ImportedPanoramaRoundTrip)
{
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    Plugins plugins;
    const std::string picture = writePicture(home, "pano.jpg", 400, 100);

    struct Case
    {
        double panRange, horizon, yaw, pitch, roll; // orientation in radians
        // `rendered` is acted on only inside the stitched branch, so a case that sets it must set
        // `stitched` as well.
        bool stitched, rendered;
    } cases[] = {
        {200.0, 0.4, 0.3, 0.17, 0.09, true, false}, // turned, level 2
        {180.0, 0.5, 0.0, 0.0, 0.0, true, false},   // looking straight at its middle
        {360.0, 0.55, 0.0, 0.1, 0.0, false, false}, // full circle, only loaded with its geometry: level 1
        {180.0, 0.5, 0.0, 0.0, 0.0, true, true},    // with its cropped result: level 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panRange);
        BatchDocument document;
        PanoramaSingleRow* row = singleRow(document);
        row->setImportedPanorama(180.0, 0.5);
        ASSERT_TRUE(row->loadImages({QString::fromStdString(picture).toStdU16String()}, false, nullptr, 0, true));
        // Set again after loading, so the case's own pan range and horizon are the last values
        // written before stitching and saving.
        row->setImportedPanorama(c.panRange, c.horizon);
        const norv::Matrix4 turn = norv::rotationMatrixYawPitchRoll(norv::Vec4(0, 0, 0, 1), c.yaw, c.pitch, c.roll);
        // The 16 matrix elements go straight into the row's flat array. This has to happen before
        // stitch(), so that the geometry compared later belongs to the turned picture.
        std::copy(turn.begin(), turn.end(), std::begin(row->importedOrientation));
        if (c.stitched) {
            ASSERT_TRUE(row->stitch(false, false, nullptr, true));
            ASSERT_EQ(document.state.stage, 10);
            // Changed after stitching, so stitching can't overwrite it. 1.25 is exact in a float
            // and differs from the neutral 1, so finding it in the reopened document shows that it
            // travelled through the file.
            row->images[0]->params.colourCorrection->exposure = 1.25f;
            if (c.rendered) {
                // The corners run round a 380 by 80 rectangle, 10 in from each edge of a 400 by
                // 100 area. They must be in place before createResultImage() is called.
                row->cropQuad[0] = {10, 10};
                row->cropQuad[1] = {390, 10};
                row->cropQuad[2] = {390, 90};
                row->cropQuad[3] = {10, 90};
                ASSERT_TRUE(row->createResultImage());
                ASSERT_TRUE(row->resultImage);
                ASSERT_GE(document.state.stage, 12);
            }
        } else {
            // This case skips stitch(), so the flag is set by hand; the file is then expected to
            // open at level 1.
            document.settings.geometryValid = true;
        }
        // Every case reuses this name, so each pass overwrites the project of the one before.
        const std::string project = home.file("imported.qzp");
        std::string error;
        ASSERT_TRUE(norv::saveProject(project, *row, &error)) << error;

        // Reading the bare model first separates the two directions: a failure here points at what
        // was written, a failure further down at how the model is turned back into a document.
        norv::ProjectFileModel model;
        ASSERT_EQ(norv::readProjectFile(project, model), ProjectOpenResult::Ok);
        EXPECT_TRUE(model.importedPanorama());
        EXPECT_TRUE(model.overlaps.empty());
        ASSERT_EQ(model.images.size(), 1u);
        EXPECT_EQ(model.images[0].width, 400);
        EXPECT_EQ(model.images[0].height, 100);

        // A fresh document with its own state and settings, so nothing can match merely because it
        // was left over from the saved one.
        BatchDocument again;
        PanoramaSingleRow* reopened = singleRow(again);
        norv::ProjectOpening opening;
        ASSERT_EQ(norv::openProject(project, *reopened, std::string(), opening), ProjectOpenResult::Ok) << opening.error;
        // `rendered` is tested first because a rendered case is also a stitched one and would
        // otherwise be expected at level 2.
        EXPECT_EQ(opening.contentLevel, c.rendered ? 3 : c.stitched ? 2 : 1);
        EXPECT_TRUE(reopened->isImportedPanorama());
        EXPECT_EQ(again.state.stage, document.state.stage);
        ASSERT_EQ(reopened->images.size(), 1u);
        ASSERT_TRUE(reopened->images[0]->workingImage);
        EXPECT_EQ(reopened->images[0]->workingImage->width(), 400);
        EXPECT_EQ(reopened->images[0]->workingImage->height(), 100);
        EXPECT_EQ(again.settings.fullCircle, document.settings.fullCircle);
        // The rendered case compares only the result's size and the tilt limits, then leaves the
        // pass before the pan range, orientation and exposure checks below.
        if (c.rendered) {
            ASSERT_TRUE(reopened->resultImage);
            EXPECT_EQ(reopened->resultImage->width(), row->resultImage->width());
            EXPECT_EQ(reopened->resultImage->height(), row->resultImage->height());
            EXPECT_NEAR(reopened->extent.tiltMin, row->extent.tiltMin, 1e-9);
            EXPECT_NEAR(reopened->extent.tiltMax, row->extent.tiltMax, 1e-9);
            // Both panoramas are released while the documents whose fields they point to are still
            // alive. The `continue` skips the same two lines at the end of the loop, so they are
            // repeated here; `row` and `reopened` are dangling afterwards.
            again.panorama.reset();
            document.panorama.reset();
            continue;
        }
        EXPECT_DOUBLE_EQ(reopened->importedPanRange, c.panRange);
        EXPECT_DOUBLE_EQ(reopened->importedHorizon, c.horizon);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(reopened->importedOrientation[i], turn[std::size_t(i)], 1e-9) << i;
        // Only the width of the pan range is compared, so a shift of both ends by the same amount
        // would pass; the tilt limits are compared one by one.
        EXPECT_NEAR(reopened->extent.panMax - reopened->extent.panMin, row->extent.panMax - row->extent.panMin, 1e-9);
        EXPECT_NEAR(reopened->extent.tiltMin, row->extent.tiltMin, 1e-9);
        EXPECT_NEAR(reopened->extent.tiltMax, row->extent.tiltMax, 1e-9);
        if (c.stitched) {
            EXPECT_FLOAT_EQ(reopened->images[0]->params.colourCorrection->exposure, 1.25f);
        }
        again.panorama.reset();
        document.panorama.reset();
    }
}

// One older colour record: e @0, p @4, the levels @8..@20, d (gamma) @24.
struct LegacyRecord
{
    // The order matters: the fields are printed in this order and packed as six 4-byte integers
    // and one 8-byte double, little-endian without padding. That puts `d` at 6 * 4 = 24 and ends
    // the used part at 32 bytes.
    int e, p, inBlack, inWhite, outBlack, outWhite;
    double d;
};

// Rewrites `source` as a file of `version` through the reference codec, after the Python lines
// `edits` changed its model `m`.
bool rewriteProject(const std::string& source, const std::string& target, int version, const std::string& edits,
                    const ScratchFolder& home)
{
    // `edits` runs between reading the model and setting its version, so it sees the model `m` as
    // saved. It is pasted in as whole lines and must be empty or end in a newline, or the version
    // assignment would join its last line.
    std::ostringstream script;
    script << "import struct, sys\n"
           << "sys.path.insert(0, '" << NORV_QZP_REFERENCE_DIR << "')\n"
           << "import qzp_reference as q\n"
           << "m = q.read(open('" << source << "', 'rb').read())\n"
           << edits << "m['version'] = " << version << "\n"
           << "open('" << target << "', 'wb').write(q.write(m, " << version << "))\n";
    const std::string scriptPath = home.file("rewrite.py");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python is started on it.
    std::ofstream(scriptPath) << script.str();
    const std::string command = std::string(NORV_PYTHON) + " " + scriptPath;
    // An uncaught Python exception, including a failed assert in `edits`, ends the interpreter
    // with a non-zero status and so comes back as false.
    return std::system(command.c_str()) == 0;
}

// The same with one older colour record per entry of the list.
bool rewriteAsOldVersion(const std::string& source, const std::string& target, int version,
                         const std::vector<LegacyRecord>& records, const ScratchFolder& home)
{
    std::ostringstream edits;
    edits << "records = [";
    for (const LegacyRecord& r : records)
        edits << "(" << r.e << "," << r.p << "," << r.inBlack << "," << r.inWhite << "," << r.outBlack << ","
              << r.outWhite << "," << r.d << "),";
    // zip() stops silently at the shorter list, so the assert makes a wrong number of records fail
    // the rewrite. Each record is 32 packed bytes followed by 256 zero bytes, 288 in all.
    edits << "]\n"
          << "assert len(records) == len(m['entries'])\n"
          << "for e, r in zip(m['entries'], records):\n"
          << "    e['legacy'] = struct.pack('<6id', *r) + bytes(288 - 32)\n";
    return rewriteProject(source, target, version, edits.str(), home);
}

// Older orientation records of an imported panorama: before 41 only pan range and horizon (the
// picture keeps looking at its middle), before 43 the yaw is counted from 180 degrees.
TEST(ProjectSingleRowFile, ImportedOrientationOfOlderVersions)
{
    norv::appSettings.processId = platform::currentProcessId();
    ScratchFolder home;
    Plugins plugins;
    const std::string picture = writePicture(home, "pano.jpg", 400, 100);
    BatchDocument document;
    PanoramaSingleRow* row = singleRow(document);
    row->setImportedPanorama(180.0, 0.5);
    ASSERT_TRUE(row->loadImages({QString::fromStdString(picture).toStdU16String()}, false, nullptr, 0, true));
    row->setImportedPanorama(200.0, 0.4);
    const norv::Matrix4 turn = norv::rotationMatrixYawPitchRoll(norv::Vec4(0, 0, 0, 1), 0.3, 0.17, 0.09);
    std::copy(turn.begin(), turn.end(), std::begin(row->importedOrientation));
    ASSERT_TRUE(row->stitch(false, false, nullptr, true));
    const std::string project = home.file("imported.qzp");
    ASSERT_TRUE(norv::saveProject(project, *row, nullptr));

    // For version 42 the edit undoes what the reader will add: with a pan range of 200 it takes
    // 180 - 200 / 2 = 80 degrees off the stored yaw, and the original turn must come back. Version
    // 40 needs no edit, and although the saved picture was turned, the identity is expected.
    const struct
    {
        int version;
        const char* edits;
        bool turned;
    } cases[] = {
        {42, "m['orientation'][3] -= 180 - m['orientation'][0] / 2\n", true},
        {40, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string old = home.file("old.qzp");
        ASSERT_TRUE(rewriteProject(project, old, c.version, c.edits, home));
        BatchDocument again;
        PanoramaSingleRow* reopened = singleRow(again);
        norv::ProjectOpening opening;
        ASSERT_EQ(norv::openProject(old, *reopened, std::string(), opening), ProjectOpenResult::Ok) << opening.error;
        EXPECT_TRUE(reopened->isImportedPanorama());
        EXPECT_DOUBLE_EQ(reopened->importedPanRange, 200.0);
        EXPECT_DOUBLE_EQ(reopened->importedHorizon, 0.4);
        const norv::Matrix4 expected = c.turned ? turn : norv::identityMatrix4();
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(reopened->importedOrientation[i], expected[std::size_t(i)], 1e-9) << i;
    }
}

// A stitched three-view row saved once for the colour-record tests.
class LegacyColourRecords : public ::testing::Test
{
protected:
    // Runs once for the suite. Each failed step simply returns and leaves `saved` false, which
    // SetUp() then turns into a failure of every test. The document is local, so only the project
    // file on disk and the statics outlive this function.
    static void SetUpTestSuite()
    {
        norv::appSettings.processId = platform::currentProcessId();
        home = new ScratchFolder;
        plugins = new Plugins;
        if (!QFileInfo::exists(forest)) return;
        const Rig rig = cutRig(*home, forest, "row", {"1", "3", "480", "360", "40", "3", "0", "0", "0"});
        if (rig.views.size() != 3) return;
        BatchDocument document;
        PanoramaSingleRow* row = singleRow(document);
        std::vector<std::u16string> paths;
        for (const QString& view : rig.views) paths.push_back(view.toStdU16String());
        if (!row->loadImages(paths, false, nullptr, 0, true)) return;
        // The focal length has to be known after the images are loaded and before stitch() uses
        // it; both the current and the configured value get the one the rig was cut with.
        document.settings.focalLength = document.settings.configuredFocalLength = rig.focal35;
        document.settings.focalMode = 2;
        if (!row->stitch(false, false, nullptr, true)) return;
        saved = norv::saveProject(project(), *row, nullptr);
    }

    static void TearDownTestSuite()
    {
        // Reverse order of creation; deleting the plug-ins also restores the previous global
        // registry.
        delete plugins;
        delete home;
    }

    void SetUp() override
    {
        // Checked before `saved`, so a missing wallpaper is reported as such and not as a failed
        // stitch. A fatal failure in SetUp() keeps the test body from running.
        ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
        ASSERT_TRUE(saved);
    }

    static std::string project() { return home->file("row/row.qzp"); }

    // Opens `file` into a new single-row document.
    static ProjectOpenResult open(const std::string& file, BatchDocument& document)
    {
        norv::ProjectOpening opening;
        // `opening` dies with this function, so its error text is reported here; callers assert on
        // the returned result to stop their test.
        const ProjectOpenResult r = norv::openProject(file, *singleRow(document), std::string(), opening);
        EXPECT_EQ(r, ProjectOpenResult::Ok) << opening.error;
        return r;
    }

    static inline ScratchFolder* home = nullptr;
    static inline Plugins* plugins = nullptr;
    static inline bool saved = false;
};

// Before 42 (here 41): every image's correction takes exposure d and the brightness of the
// folded e and p; a d of 0 leaves the block's exposure.
TEST_F(LegacyColourRecords, RecordsBefore42SetExposureAndBrightness)
{
    const std::vector<LegacyRecord> records = {
        {800, 50, 0, 255, 0, 255, 2.0},   // p folds in: c = 2^-0.1 * (2 * 0.5 + 0.5) / 2
        {-400, 100, 0, 255, 0, 255, 1.5}, // full strength: e stays
        {1200, 30, 0, 255, 0, 255, 0.0},  // no d: p does not fold, the exposure stays
    };
    const std::string old = home->file("row/v41.qzp");
    ASSERT_TRUE(rewriteAsOldVersion(project(), old, 41, records, *home));
    BatchDocument document;
    ASSERT_EQ(open(old, document), ProjectOpenResult::Ok);
    auto* row = static_cast<PanoramaSingleRow*>(document.panorama.get());
    ASSERT_EQ(row->images.size(), 3u);
    // One unit of e is 1/8000 of a power of two, downwards. First image: 800 units give 2^-0.1,
    // the fold multiplies by 0.75, and -log2 of the product times 8000 is about 4120.3, cut to
    // 4120, so the brightness is 2^-0.515, about 0.700. The others use e directly: -400 gives
    // 2^0.05, about 1.035, and 1200 gives 2^-0.15, about 0.901.
    const double expectedBrightness[3] = {
        std::exp2(-0.000125 * std::trunc(-std::log2(std::exp2(-0.1) * 0.75) * 8000.0)),
        std::exp2(-0.000125 * -400.0),
        std::exp2(-0.000125 * 1200.0),
    };
    const double expectedExposure[3] = {2.0, 1.5, 1.0};
    // Relies on the file's entries being in image order, since record i was written into entry i.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const norv::ColourCorrection& c = *row->images[std::size_t(i)]->params.colourCorrection;
        EXPECT_NEAR(c.exposure, expectedExposure[i], 1e-6);
        EXPECT_NEAR(c.brightness, expectedBrightness[i], 1e-6);
    }
}

// Before 39 the level-and-gamma curves are fitted to the exposure model: the settings switch to
// it, an identity curve keeps exposure 1 and a brightening one lowers the exposure.
TEST_F(LegacyColourRecords, LevelCurvesBefore39BecomeExposures)
{
    // The identity curves on either side of the brightened image show that fitting the middle one
    // leaves its neighbours at exposure 1.
    const std::vector<LegacyRecord> records = {
        {0, 100, 0, 255, 0, 255, 1.0},  // identity
        {20, 100, 0, 255, 0, 255, 1.0}, // brightness 20 (stored in hundredths): gamma 1.4
        {0, 100, 0, 255, 0, 255, 1.0},
    };
    const std::string old = home->file("row/v38.qzp");
    ASSERT_TRUE(rewriteAsOldVersion(project(), old, 38, records, *home));
    BatchDocument document;
    ASSERT_EQ(open(old, document), ProjectOpenResult::Ok);
    auto* row = static_cast<PanoramaSingleRow*>(document.panorama.get());
    ASSERT_EQ(row->images.size(), 3u);
    // These settings come from the conversion and are fixed values, while the gain is only
    // required to be positive.
    EXPECT_EQ(document.settings.correctionPercent, 100.0);
    EXPECT_TRUE(document.settings.autoCorrection);
    EXPECT_EQ(document.settings.overallBrightness, 0.0);
    EXPECT_GT(document.settings.autoGain, 0.0);
    const float identity = row->images[0]->params.colourCorrection->exposure;
    EXPECT_FLOAT_EQ(identity, 1.0f);
    EXPECT_FLOAT_EQ(row->images[2]->params.colourCorrection->exposure, 1.0f);
    // Only the direction and a minimum size of the change are checked, a drop of more than 5 per
    // cent, because the value comes from a curve fit.
    EXPECT_LT(row->images[1]->params.colourCorrection->exposure, 0.95f);
}

} // namespace
