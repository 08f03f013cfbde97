// Adding a calibration to a lensfun database file: what the file held stays, a zoom's entry grows
// by focal length, the same focal length is measured anew, and a file that is no database of
// lensfun's is left as it is. lensfun itself reads the results.

#include "engine/interchange/LensfunProfile.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <fstream>
#include <iterator>
#include <string>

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

LensfunCalibration zoomAt(double focal, double a)
{
    LensfunCalibration c;
    c.cameraMaker = "Vireo";
    c.cameraModel = "Vireo HX 9";
    c.mount = "Vireo Vireo HX 9";
    c.lensMaker = "Vireo";
    c.lensModel = "Vireo Zoom 5-15mm f/3.5-5.6 & <Macro>";
    c.cropFactor = 6.05;
    c.aspectRatio = 4.0 / 3;
    c.focalMm = focal;
    c.ptlens = {a, -0.02, 0.003};
    c.hasVignetting = true;
    c.aperture = 4;
    c.pa = {-0.3, 0.05, -0.01};
    return c;
}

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

} // namespace
} // namespace norv
