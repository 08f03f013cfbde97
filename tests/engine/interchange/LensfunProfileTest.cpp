// Adding a calibration to a lensfun database file: what the file held stays, a zoom's entry grows
// by focal length, the same focal length is measured anew, and a file that is no database of
// lensfun's is left as it is. lensfun itself reads the results.

#include "engine/interchange/LensfunProfile.h"
#include "engine/io/ExifInfo.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/registration/LensDistortionFit.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/interchange/ZoomCalibration.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace norv {
namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

using test::zoomAt;

// A file the user keeps by hand: a comment, a lens of another camera, written as lensfun's own files are.
const char* const userFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE lensdatabase SYSTEM "lensfun-database.dtd">
<lensdatabase version="1">
    <!-- my old manual lens -->
    <lens>
        <maker>Samyang</maker>
        <model>Samyang 8mm f/3.5 Fish-Eye CS</model>
        <mount>Canon EF</mount>
        <cropfactor>1.6</cropfactor>
        <type>fisheye</type>
        <calibration>
            <distortion model="ptlens" focal="8" a="0.01" b="-0.02" c="0.03"/>
        </calibration>
    </lens>
</lensdatabase>
)";

TEST(LensfunProfile, AddsFocalLengthsToOneEntryAndKeepsTheRest)
{
    ScratchFolder folder;
    const std::string path = folder.file("my.xml");
    writeBytes(path, userFile);
    std::string error;
    ASSERT_TRUE(writeLensfunProfile(path, zoomAt(5.8, 0.01), error)) << error;
    ASSERT_TRUE(writeLensfunProfile(path, zoomAt(10.0, 0.004), error)) << error;
    // The wide end measured again replaces its row, never adds a second one.
    ASSERT_TRUE(writeLensfunProfile(path, zoomAt(5.8, 0.012), error)) << error;
    const std::string text = contents(path);
    EXPECT_EQ(occurrences(text, "<lens>"), 2) << text;
    EXPECT_EQ(occurrences(text, "<camera>"), 1) << text;
    EXPECT_EQ(occurrences(text, "<distortion "), 3) << text;
    EXPECT_NE(text.find("my old manual lens"), std::string::npos) << text;
    EXPECT_NE(text.find("<lensdatabase version=\"1\">"), std::string::npos) << text;

    lfDatabase* db = lf_db_new();
    ASSERT_EQ(lf_db_load_data(db, "test", text.data(), text.size()), LF_NO_ERROR);
    const lfCamera** cameras = lf_db_find_cameras(db, "Vireo", "Vireo HX 9");
    ASSERT_TRUE(cameras);
    EXPECT_FLOAT_EQ(cameras[0]->CropFactor, 6.05f);
    const lfLens** lenses = lf_db_find_lenses_hd(db, cameras[0], nullptr, "Vireo Zoom 5-15mm f/3.5-5.6 & <Macro>", 0);
    ASSERT_TRUE(lenses && lenses[0]);
    EXPECT_NEAR(lenses[0]->AspectRatio, 4.0 / 3, 1e-5);
    for (const auto& [focal, a] : {std::pair{5.8f, 0.012f}, std::pair{10.0f, 0.004f}}) {
        lfLensCalibDistortion d{};
        ASSERT_TRUE(lf_lens_interpolate_distortion(lenses[0], focal, &d));
        EXPECT_EQ(d.Model, LF_DIST_MODEL_PTLENS);
        EXPECT_NEAR(d.Terms[0], a, 1e-6) << focal;
        lfLensCalibVignetting v{};
        ASSERT_TRUE(lf_lens_interpolate_vignetting(lenses[0], focal, 4.0f, 1000.0f, &v));
        EXPECT_NEAR(v.Terms[0], -0.3, 1e-6);
    }
    const lfLens** fisheye = lf_db_find_lenses_hd(db, nullptr, "Samyang", "Samyang 8mm f/3.5 Fish-Eye CS", 0);
    EXPECT_TRUE(fisheye && fisheye[0]);
    if (fisheye) lf_free(fisheye);
    lf_free(lenses);
    lf_free(cameras);
    lf_db_destroy(db);
}

// A file that is no lensfun database, or damaged XML, stays as it was; a folder is no file.
TEST(LensfunProfile, LeavesWhatItCannotReadAsItIs)
{
    ScratchFolder folder;
    const struct
    {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"other root", "<?xml version=\"1.0\"?>\n<settings><lens/></settings>\n"},
        {"damaged", "<lensdatabase version=\"1\"><lens><model>Cut off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".xml");
        writeBytes(path, c.bytes);
        std::string error;
        EXPECT_FALSE(writeLensfunProfile(path, zoomAt(5.8, 0.01), error));
        EXPECT_NE(error.find("is kept as it is"), std::string::npos) << error;
        EXPECT_EQ(contents(path), c.bytes);
    }
    std::string error;
    EXPECT_FALSE(writeLensfunProfile(folder.path.substr(0, folder.path.size() - 1), zoomAt(5.8, 0.01), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}


// An aligned set of `count` frames of 640 x 480 of a camera lensfun does not know (its 35 mm
// equivalent in EXIF), one lens and one field, pairs of neighbours with control points spread over
// the frames up to their corners: what a calibration is made of, for each case to spoil one way.
struct AlignedSet
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    PanoramaMultiRow panorama{u"calibration", int(::getpid()), &state, &settings, &geo};

    explicit AlignedSet(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* entry = new ImageEntry(new PanoImage(640, 480, PixelType::Rgba8));
            auto exif = std::make_shared<ExifInfo>();
            const std::int32_t none[6] = {};
            const std::int32_t focal[6] = {5800, 1000, 0, 0, 0, 0}, focal35[6] = {35, 1, 0, 0, 0, 0};
            const std::int32_t aperture[6] = {4, 1, 0, 0, 0, 0};
            exif->setTag(271, "", "Vireo", none);
            exif->setTag(272, "", "Vireo HX 9", none);
            exif->setTag(37386, "", "", focal);
            exif->setTag(41989, "", "", focal35);
            exif->setTag(33437, "", "", aperture);
            exif->setTag(42036, "", "Vireo Zoom 5-15mm f/3.5-5.6", none);
            entry->metadata.exif = exif;
            entry->params.hfov = 54.0;
            entry->params.yaw = 40.0 * i;
            const double noShift[2] = {0.0, 0.0};
            entry->params.distortion =
                QMRegistration::makeLensDistortion(0.004, -0.01, 0.03, -0.05, noShift, noShift, 1, false, 640, 480);
            entry->params.colourCorrection = std::make_unique<ColourCorrection>();
            entry->params.colourCorrection->vignettingEnabled = true;
            for (float& v : entry->params.colourCorrection->vignetting) v = -0.1f;
            insertImageEntry(panorama.images, entry, i);
            panorama.placedImages.push_back(entry);
        }
        for (int i = 0; i + 1 < count; ++i) {
            auto pair = std::make_unique<ImagePair>();
            pair->imageA = i;
            pair->imageB = i + 1;
            for (int k = 0; k < 2; ++k) pair->sizeA[k] = pair->sizeB[k] = k == 0 ? 640 : 480;
            // Along the right edge of A and the left edge of B, top to bottom, corners included.
            for (int y = 0; y <= 480; y += 40) pair->addControlPoint(600, y, 40, y, false, 0);
            panorama.matchGraph.pairs.push_back(std::move(pair));
        }
        panorama.lensTermsOfLastFit = 0x0F;
    }
};

// Each way a set fails to calibrate its lens is refused with its reason and lensfun's rules for
// what to shoot; the set itself is one.
TEST(LensCalibrationOfPanorama, RefusesEachSetThatCannotCalibrateWithItsReason)
{
    const struct
    {
        const char* name;
        int images;
        std::function<void(AlignedSet&)> spoil;
        const char* reason; // empty: a calibration
    } cases[] = {
        {"a calibration", 4, [](AlignedSet&) {}, ""},
        {"two frames", 2, [](AlignedSet&) {}, "2 images placed"},
        {"a zoom that moved", 4,
         [](AlignedSet& s) {
             const std::int32_t focal[6] = {6400, 1000, 0, 0, 0, 0};
             s.panorama.images[3]->metadata.exif->setTag(37386, "", "", focal);
         },
         "the focal length changed between the images (5.8 mm, then 6.4 mm)"},
        {"a field per image", 4, [](AlignedSet& s) { s.panorama.images[2]->params.hfov = 54.3; },
         "a field of view of its own"},
        {"a lens per image", 4, [](AlignedSet& s) { s.panorama.images[1]->params.distortion->b = -0.011; },
         "a lens of its own"},
        {"a centre shift", 4, [](AlignedSet& s) { s.panorama.images[0]->params.distortion->shiftLandscape[0] = 0.01; },
         "shifted the lens's centre"},
        {"a vignetting per image", 4,
         [](AlignedSet& s) { s.panorama.images[2]->params.colourCorrection->vignetting[1] = -0.2f; },
         "a vignetting of its own"},
        {"a single row's fit", 4, [](AlignedSet& s) { s.panorama.lensTermsOfLastFit = 0x0C; },
         "could not tell the lens's outer terms (a, c)"},
        {"a lens held at its calibration", 4,
         [](AlignedSet& s) {
             s.panorama.lensTermsOfLastFit = 0;
             s.panorama.lensFromCalibration = true;
         },
         "held at a known calibration"},
        {"empty corners", 4,
         [](AlignedSet& s) {
             for (auto& pair : s.panorama.matchGraph.pairs)
                 for (ControlPoint& p : pair->points) {
                     // Drawn towards the centre: within 60 % of the half diagonal, all of them.
                     for (double* v : {&p.xA, &p.xB}) *v = 320.0 + (*v - 320.0) * 0.6;
                     for (double* v : {&p.yA, &p.yB}) *v = 240.0 + (*v - 240.0) * 0.6;
                 }
         },
         "0 control points lie beyond 70 % of the radius"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlignedSet set(c.images);
        c.spoil(set);
        LensfunCalibration calibration;
        std::string problem;
        const bool calibrates = lensCalibrationOfPanorama(set.panorama, calibration, problem);
        EXPECT_EQ(calibrates, !*c.reason) << problem;
        if (*c.reason) {
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
            EXPECT_NE(problem.find("three or more frames"), std::string::npos) << problem;
            continue;
        }
        // 12 of the 13 points a side lie beyond 70 % of the half diagonal (280 of 400 px): all but
        // the one at mid height, 280 px from the centre.
        EXPECT_EQ(calibration.cornerPoints, 3 * 2 * 12) << problem;
        EXPECT_FALSE(calibration.cameraKnown);
        EXPECT_EQ(calibration.mount, "Vireo Vireo HX 9");
        EXPECT_NEAR(calibration.cropFactor, 35.0 / 5.8, 1e-9);
        EXPECT_NEAR(calibration.aspectRatio, 4.0 / 3, 1e-12);
        EXPECT_EQ(calibration.lensModel, "Vireo Zoom 5-15mm f/3.5-5.6");
        EXPECT_TRUE(calibration.hasVignetting);
        EXPECT_EQ(calibration.aperture, 4.0);
        // The program's vignetting gain 1 + c2 x + c1 x^2 + c0 x^3 is lensfun's pa term by term.
        for (double k : calibration.pa) EXPECT_NEAR(k, -0.1, 1e-6);
        EXPECT_LT(calibration.conversionResidualPx, 0.3);
    }
}

} // namespace
} // namespace norv
