// Adding a calibration to a lensfun database file: what the file held stays, a zoom's entry grows
// by focal length, the same focal length is measured anew, and a file that is no database of
// lensfun's is left as it is. lensfun itself reads the results.

#include "engine/interchange/LensfunProfile.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/ExifInfo.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/registration/LensDistortionFit.h"
#include "plugins/abi/ImageIoAbi.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/interchange/ZoomCalibration.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// This process's own home and data folders, set before lensfun reads them (it takes the user's
// folder once, when its first database is made) and removed at the end.
struct UserFolders
{
    std::string path;
    UserFolders()
    {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/norv-lensfun-user-XXXXXX";
        if (!::mkdtemp(name.data())) return;
        path = name;
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    }
    ~UserFolders()
    {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};
const UserFolders userFolders;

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

// Refused before any work, the file left as it was: nested far past lensfun's schema (which the
// rewrite would re-indent line by line), within the size read but written without layout, which
// the rewrite's one element a line grows past it, and a link, to a file or as the folder, which
// would write through to its target (a copy of a system file, say).
TEST(LensfunProfile, RefusesDeepFilesAndLinksBeforeAnyWork)
{
    ScratchFolder folder;
    std::string nested = "<lensdatabase version=\"1\">";
    for (int i = 0; i < 100000; ++i) nested += "<lens>";
    for (int i = 0; i < 100000; ++i) nested += "</lens>";
    nested += "</lensdatabase>";
    writeBytes(folder.file("nested.xml"), nested);
    std::string unlaid = "<lensdatabase version=\"1\">";
    for (int i = 0; unlaid.size() < (std::size_t(26) << 20); ++i)
        unlaid += "<lens><maker>Vireo</maker><model>Vireo " + std::to_string(i) +
                  "</model><mount>vireo</mount><cropfactor>6</cropfactor></lens>";
    unlaid += "</lensdatabase>";
    writeBytes(folder.file("unlaid.xml"), unlaid);
    writeBytes(folder.file("system-copy.xml"), userFile);
    ASSERT_EQ(::symlink(folder.file("system-copy.xml").c_str(), folder.file("link.xml").c_str()), 0);
    std::filesystem::create_directories(folder.file("real"));
    ASSERT_EQ(::symlink(folder.file("real").c_str(), folder.file("linked-folder").c_str()), 0);
    const struct
    {
        std::string path;
        const char* said;
    } cases[] = {
        {folder.file("nested.xml"), "nest more than 16 deep"},
        {folder.file("unlaid.xml"), "would grow past 32 MiB"},
        {folder.file("link.xml"), "is a link"},
        {folder.file("linked-folder/new.xml"), "folder "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string asked, written;
        EXPECT_FALSE(lensfunProfileIsUsable(c.path, asked));
        EXPECT_FALSE(writeLensfunProfile(c.path, zoomAt(5.8, 0.01), written));
        EXPECT_EQ(asked, written);
        EXPECT_NE(written.find(c.said), std::string::npos) << written;
    }
    EXPECT_EQ(contents(folder.file("nested.xml")), nested);
    EXPECT_EQ(contents(folder.file("unlaid.xml")), unlaid);
    EXPECT_EQ(contents(folder.file("system-copy.xml")), userFile);
    EXPECT_FALSE(std::filesystem::exists(folder.file("real/new.xml")));
    std::string error;
    EXPECT_TRUE(lensfunProfileIsUsable(folder.file("none-yet.xml"), error)) << error;
}


// The body and lens an aligned set's EXIF names, and the frames' size.
struct SetCamera
{
    const char* make = "Vireo";
    const char* model = "Vireo HX 9";
    const char* lensMake = "";
    const char* lens = "Vireo Zoom 5-15mm f/3.5-5.6";
    const char* makerNoteLens = ""; // the lens a maker note names, as the image plug-in offers it
    int focalMicrons = 5800; // the focal length in thousandths of a millimetre
    int focal35 = 35;
    int width = 640, height = 480;
};

// An aligned set of `count` frames (640 x 480 of a camera lensfun does not know, its 35 mm
// equivalent in EXIF, unless told otherwise), one lens and one field, pairs of neighbours with
// control points spread over the frames up to their corners: what a calibration is made of, for
// each case to spoil one way.
struct AlignedSet
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    PanoramaMultiRow panorama{u"calibration", int(::getpid()), &state, &settings, &geo};

    explicit AlignedSet(int count, const SetCamera& camera = {})
    {
        const int w = camera.width, h = camera.height;
        for (int i = 0; i < count; ++i) {
            auto* entry = new ImageEntry(new PanoImage(w, h, PixelType::Rgba8));
            auto exif = std::make_shared<ExifInfo>();
            const std::int32_t none[6] = {};
            const std::int32_t focal[6] = {camera.focalMicrons, 1000, 0, 0, 0, 0};
            const std::int32_t focal35[6] = {camera.focal35, 1, 0, 0, 0, 0};
            const std::int32_t aperture[6] = {4, 1, 0, 0, 0, 0};
            exif->setTag(271, "", camera.make, none);
            exif->setTag(272, "", camera.model, none);
            exif->setTag(37386, "", "", focal);
            exif->setTag(41989, "", "", focal35);
            exif->setTag(33437, "", "", aperture);
            if (*camera.lensMake) exif->setTag(42035, "", camera.lensMake, none);
            if (*camera.lens) exif->setTag(42036, "", camera.lens, none);
            if (*camera.makerNoteLens)
                exif->setTag(ioExifMakerLensModelTag, "LensIDNumber (Nikon maker note)", camera.makerNoteLens, none);
            entry->metadata.exif = exif;
            entry->params.hfov = 54.0;
            entry->params.yaw = 40.0 * i;
            const double noShift[2] = {0.0, 0.0};
            entry->params.distortion =
                QMRegistration::makeLensDistortion(0.004, -0.01, 0.03, -0.05, noShift, noShift, 1, false, w, h);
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
            for (int k = 0; k < 2; ++k) pair->sizeA[k] = pair->sizeB[k] = k == 0 ? w : h;
            // Along the right edge of A and the left edge of B, top to bottom, corners included.
            for (int k = 0; k <= 12; ++k) pair->addControlPoint(w - 40, h * k / 12.0, 40, h * k / 12.0, false, 0);
            panorama.matchGraph.pairs.push_back(std::move(pair));
        }
        panorama.lensTermsOfLastFit = 0x0F;
    }
};

// Whether the set calibrates its lens, as it should when `reason` is empty; otherwise the refusal
// is checked to give that reason and lensfun's rules for what to shoot.
bool calibratesOrSays(AlignedSet& set, const char* reason, LensfunCalibration& calibration, std::string& problem)
{
    const bool calibrates = lensCalibrationOfPanorama(set.panorama, calibration, problem);
    EXPECT_EQ(calibrates, !*reason) << problem;
    if (*reason) {
        EXPECT_NE(problem.find(reason), std::string::npos) << problem;
        EXPECT_NE(problem.find("three or more frames"), std::string::npos) << problem;
    }
    return calibrates && !*reason;
}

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
        if (!calibratesOrSays(set, c.reason, calibration, problem)) continue;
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
        // The program's vignetting gain 1 + c2 x + c1 x^2 + c0 x^3 (0.7 in the corner) is of the
        // values of its response curve, lensfun's of light: the corner's light darker still, as
        // that curve, flatter than sRGB's at these levels, reads a gain of 0.6 as one of 0.64-0.72.
        for (double k : calibration.programVignetting) EXPECT_NEAR(k, -0.1, 1e-6);
        const double corner = 1.0 + calibration.pa[0] + calibration.pa[1] + calibration.pa[2];
        EXPECT_LT(corner, 0.68);
        EXPECT_GT(corner, 0.55);
        EXPECT_LT(calibration.conversionResidualPx, 0.3);
    }
}

// What lensfun's lookup and modifier give for a lens at the focal lengths, apertures and distances
// of its shipped rows: the interpolated terms, and the modifier's distortion on an 11 x 11 grid to
// the corners and its vignetting at a corner, each under a key that names the row.
std::map<std::string, std::vector<double>> correctionsAt(const lfLens* lens, const lfLens* rowsOf, float crop)
{
    std::map<std::string, std::vector<double>> out;
    constexpr int w = 600, h = 400;
    const auto key = [](const char* kind, float f, float a = 0.0f, float d = 0.0f) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %g %g %g", kind, double(f), double(a), double(d));
        return std::string(text);
    };
    for (lfLensCalibDistortion** row = rowsOf->CalibDistortion; row && *row; ++row) {
        const float f = (*row)->Focal;
        lfLensCalibDistortion d{};
        if (lf_lens_interpolate_distortion(lens, f, &d)) out[key("distortion", f)] = {d.Terms[0], d.Terms[1], d.Terms[2]};
        lfModifier* modifier = lf_modifier_new(lens, crop, w, h);
        lf_modifier_initialize(modifier, lens, LF_PF_F32, f, 8.0f, 1000.0f, 1.0f, LF_RECTILINEAR, LF_MODIFY_DISTORTION,
                               false);
        std::vector<double>& grid = out[key("modifier distortion", f)];
        for (int y = 0; y <= 10; ++y)
            for (int x = 0; x <= 10; ++x) {
                float xy[2] = {};
                lf_modifier_apply_geometry_distortion(modifier, (w - 1) * x / 10.0f, (h - 1) * y / 10.0f, 1, 1, xy);
                grid.insert(grid.end(), {xy[0], xy[1]});
            }
        lf_modifier_destroy(modifier);
    }
    for (lfLensCalibTCA** row = rowsOf->CalibTCA; row && *row; ++row) {
        lfLensCalibTCA t{};
        if (lf_lens_interpolate_tca(lens, (*row)->Focal, &t)) out[key("tca", (*row)->Focal)] = std::vector<double>(t.Terms, t.Terms + 6);
    }
    for (lfLensCalibVignetting** row = rowsOf->CalibVignetting; row && *row; ++row) {
        const float f = (*row)->Focal, a = (*row)->Aperture, d = (*row)->Distance;
        lfLensCalibVignetting v{};
        if (lf_lens_interpolate_vignetting(lens, f, a, d, &v)) out[key("vignetting", f, a, d)] = {v.Terms[0], v.Terms[1], v.Terms[2]};
        lfModifier* modifier = lf_modifier_new(lens, crop, w, h);
        lf_modifier_initialize(modifier, lens, LF_PF_F32, f, a, d, 1.0f, LF_RECTILINEAR, LF_MODIFY_VIGNETTING, false);
        float corner[3] = {0.5f, 0.5f, 0.5f};
        lf_modifier_apply_color_modification(modifier, corner, 0.0f, 0.0f, 1, 1, LF_CR_3(RED, GREEN, BLUE), 0);
        out[key("modifier vignetting", f, a, d)] = {corner[0], corner[1], corner[2]};
        lf_modifier_destroy(modifier);
    }
    return out;
}

// lensfun's database as its other users load it (the system's and the user's folder), the camera
// and the lenses of an EXIF name.
struct LensfunLookup
{
    lfDatabase* db = lf_db_new();
    const lfCamera** cameras = nullptr;
    const lfLens** lenses = nullptr;
    LensfunLookup(const char* make, const char* model, const char* lensMake, const char* lens)
    {
        if (lf_db_load(db) != LF_NO_ERROR) return;
        cameras = lf_db_find_cameras_ext(db, make, model, 0);
        lenses = lf_db_find_lenses_hd(db, cameras ? cameras[0] : nullptr, lensMake, lens, 0);
    }
    ~LensfunLookup()
    {
        if (lenses) lf_free(lenses);
        if (cameras) lf_free(cameras);
        lf_db_destroy(db);
    }
    int count(const void* const* rows) const
    {
        int n = 0;
        while (rows && rows[n]) ++n;
        return n;
    }
};

// A lens lensfun ships, measured at a focal length it has a row of, on a body whose crop factor
// differs from its entry's, under the EXIF's spelling of the name: lensfun afterwards finds one
// lens, the user's, which gives at every shipped focal length, aperture and distance what the
// shipped one gave, the measured focal length and aperture aside.
TEST(LensfunProfile, AnEntryOfAShippedLensKeepsEveryShippedRow)
{
    const std::string folder = userLensfunFolder();
    ASSERT_FALSE(userFolders.path.empty());
    ASSERT_EQ(folder.rfind(userFolders.path, 0), 0u) << folder;
    std::filesystem::create_directories(folder);
    const SetCamera d7000{.make = "NIKON CORPORATION",
                          .model = "NIKON D7000",
                          .lensMake = "Nikon",
                          .lens = "AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR",
                          .focalMicrons = 24000,
                          .focal35 = 37,
                          .width = 600,
                          .height = 400};

    const LensfunLookup before(d7000.make, d7000.model, d7000.lensMake, d7000.lens);
    ASSERT_TRUE(before.cameras && before.lenses && before.lenses[0]);
    const lfLens* shipped = before.lenses[0];
    ASSERT_NEAR(shipped->CropFactor, 1.534f, 1e-4);
    const float crop = before.cameras[0]->CropFactor;
    EXPECT_NEAR(crop, 1.523f, 1e-4);
    const auto wanted = correctionsAt(shipped, shipped, crop);

    AlignedSet set(4, d7000);
    LensfunCalibration calibration;
    std::string problem;
    ASSERT_TRUE(lensCalibrationOfPanorama(set.panorama, calibration, problem)) << problem;
    ASSERT_TRUE(calibration.shipped.found);
    EXPECT_EQ(calibration.lensModel, "Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR");
    EXPECT_EQ(calibration.mount, "Nikon F AF");
    EXPECT_NEAR(calibration.cropFactor, 1.534, 1e-5);
    std::string error;
    ASSERT_TRUE(writeLensfunProfile(userLensfunProfilePath(), calibration, error)) << error;
    // Written twice (the same set again), nothing doubles.
    ASSERT_TRUE(writeLensfunProfile(userLensfunProfilePath(), calibration, error)) << error;

    const LensfunLookup after(d7000.make, d7000.model, d7000.lensMake, d7000.lens);
    ASSERT_TRUE(after.lenses && after.lenses[0]);
    EXPECT_FALSE(after.lenses[1]) << "a second lens: " << lf_mlstr_get(after.lenses[1]->Model);
    const lfLens* mine = after.lenses[0];
    EXPECT_EQ(after.count((const void* const*)mine->CalibDistortion), before.count((const void* const*)shipped->CalibDistortion));
    EXPECT_EQ(after.count((const void* const*)mine->CalibTCA), before.count((const void* const*)shipped->CalibTCA));
    EXPECT_EQ(after.count((const void* const*)mine->CalibVignetting), before.count((const void* const*)shipped->CalibVignetting) + 1);
    const auto got = correctionsAt(mine, shipped, crop);
    ASSERT_EQ(got.size(), wanted.size());
    int measured = 0;
    for (const auto& [name, values] : wanted) {
        if (name.rfind("distortion 24 ", 0) == 0 || name.rfind("modifier distortion 24 ", 0) == 0) {
            ++measured;
            continue;
        }
        SCOPED_TRACE(name);
        const std::vector<double>& now = got.at(name);
        ASSERT_EQ(now.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(now[i], values[i], 1e-5) << i;
    }
    EXPECT_EQ(measured, 2);
    // The measured row: the fit's lens in the entry's scaling, and its vignetting at f/4.
    lfLensCalibDistortion d{};
    ASSERT_TRUE(lf_lens_interpolate_distortion(mine, 24.0f, &d));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d.Terms[i], calibration.ptlens[std::size_t(i)], 1e-6);
    lfLensCalibVignetting v{};
    ASSERT_TRUE(lf_lens_interpolate_vignetting(mine, 24.0f, 4.0f, 1000.0f, &v));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v.Terms[i], calibration.pa[std::size_t(i)], 1e-6);

    // On the body it was measured with, the entry's row bends as the fit's lens in this frame's
    // own scaling does: the move to the entry's sensor keeps the lens's shape, to a thousandth of a
    // pixel.
    double unused = 0.0;
    const std::array<double, 3> own = fitScriptLens(calibration.programLens, std::hypot(600.0, 400.0) / 400.0, &unused);
    lfLens* ownLens = lf_lens_new();
    ownLens->CropFactor = crop;
    ownLens->AspectRatio = 1.5f;
    ownLens->Type = LF_RECTILINEAR;
    const lfLensCalibDistortion row{LF_DIST_MODEL_PTLENS, 24.0f, {float(own[0]), float(own[1]), float(own[2])}};
    lf_lens_add_calib_distortion(ownLens, &row);
    const auto key = "modifier distortion 24 0 0";
    const std::vector<double> expected = correctionsAt(ownLens, shipped, crop).at(key), exported = got.at(key);
    ASSERT_EQ(expected.size(), exported.size());
    // lensfun's ptlens holds radius 1 of its entry's frame, ours that of this one: the two differ by
    // a magnification (the field's, which lensfun's correction never applies), and no more.
    const double centre[2] = {599 * 0.5, 399 * 0.5};
    double xy = 0.0, xx = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        xy += (exported[i] - centre[i % 2]) * (expected[i] - centre[i % 2]);
        xx += (expected[i] - centre[i % 2]) * (expected[i] - centre[i % 2]);
    }
    const double magnification = xy / xx;
    EXPECT_NEAR(magnification, 1.0, 2e-3);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(exported[i] - centre[i % 2], magnification * (expected[i] - centre[i % 2]), 1e-3) << i;
    lf_lens_destroy(ownLens);
}

// A set whose EXIF has no LensModel: a lens its maker note names is lensfun's entry of it; a
// compact's one lens is lensfun's entry of it, under lensfun's name, where a lookup by the camera
// finds it again, or, where lensfun ships no lens of the camera, an entry of the camera's own; a
// body that takes interchangeable lenses is refused, where a "fixed lens" of its own would be found
// by no lookup of the real lens, and so is a compact whose one lens in lensfun is not the one
// measured, which an entry beside it would hide from the next run's lookup.
TEST(LensCalibrationOfPanorama, AnUnnamedLensIsTheMakerNotesTheCompactsOwnOrRefused)
{
    const SetCamera gr{.make = "Ricoh Imaging Company, Ltd.", .model = "GR", .lens = "", .focalMicrons = 18300,
                       .focal35 = 28, .width = 600, .height = 400};
    const SetCamera d7000{.make = "NIKON CORPORATION", .model = "NIKON D7000", .lens = "", .focalMicrons = 18000,
                          .focal35 = 27, .width = 600, .height = 400};
    SetCamera d7000Nikkor = d7000;
    // exiv2's name of the lens data's LensIDNumber 0x9E (with the rest of its eight bytes).
    d7000Nikkor.makerNoteLens = "Nikon AF-S DX VR Zoom-Nikkor 18-105mm f/3.5-5.6G ED";
    SetCamera sd950Zoomed{.make = "Canon", .model = "Canon PowerShot SD950 IS", .lens = "", .focalMicrons = 40000,
                          .focal35 = 188};
    const SetCamera unknownCompact{.lens = ""};
    const struct
    {
        const char* name;
        SetCamera camera;
        const char* lens;   // the entry's, or empty
        const char* reason; // the refusal's, or empty
        double cropFactor;  // the entry's
        bool shipped;       // on lensfun's entry of the lens
    } cases[] = {
        {"a compact lensfun knows", gr, "Ricoh GR & compatibles", "", 1.523, true},
        {"a body's lens named in its maker note", d7000Nikkor, "Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR", "",
         1.534, true},
        {"a body of interchangeable lenses", d7000, "",
         "the EXIF names no lens (no LensModel, and no lens in a maker note the program reads), and the NIKON D7000 "
         "takes interchangeable lenses (lensfun's Nikon F AF mount)",
         0.0, false},
        {"a compact whose lens in lensfun does not reach the focal length", sd950Zoomed, "",
         "of the 1 lens lensfun ships for the Canon PowerShot SD950 IS none is one rectilinear lens reaching 40.0 mm",
         0.0, false},
        {"a compact lensfun does not know", unknownCompact, "Vireo HX 9 (fixed lens)", "", 35.0 / 5.8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlignedSet set(4, c.camera);
        LensfunCalibration calibration;
        std::string problem;
        if (!calibratesOrSays(set, c.reason, calibration, problem)) continue;
        EXPECT_EQ(calibration.lensModel, c.lens);
        EXPECT_EQ(calibration.shipped.found, c.shipped);
        EXPECT_NEAR(calibration.cropFactor, c.cropFactor, 1e-5);
    }
}

// Vignetting changes with the aperture and lensfun files it under one: a set shot at two files its
// distortion alone.
TEST(LensCalibrationOfPanorama, MixedAperturesFileNoVignetting)
{
    AlignedSet set(4);
    const std::int32_t f8[6] = {8, 1, 0, 0, 0, 0};
    set.panorama.images[2]->metadata.exif->setTag(33437, "", "", f8);
    LensfunCalibration calibration;
    std::string problem;
    ASSERT_TRUE(lensCalibrationOfPanorama(set.panorama, calibration, problem)) << problem;
    EXPECT_FALSE(calibration.hasVignetting);
    EXPECT_NE(calibration.ptlens[0], 0.0);
}

} // namespace
} // namespace norv
