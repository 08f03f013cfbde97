// The lens of a photograph from lensfun's database by its EXIF data, converted into the program's
// lens model: held against lensfun's own correction of the same camera and lens (its modifier, as
// a library), across crop factors and aspects other than the calibration's.

#include "engine/geometry/ImageDistortion.h"
#include "engine/interchange/LensfunLens.h"
#include "engine/io/ExifInfo.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/registration/LensDistortionFit.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

namespace norv {
namespace {

void setText(ExifInfo& exif, int tag, const char* text)
{
    const std::int32_t none[6] = {};
    exif.setTag(tag, "", text, none);
}

void setRational(ExifInfo& exif, int tag, double value)
{
    const std::int32_t v[6] = {std::int32_t(std::lround(value * 1000)), 1000, 0, 0, 0, 0};
    exif.setTag(tag, "", "", v);
}

// EXIF as the camera writes it: make, model, focal length, f-number and, when it names one, the lens.
void cameraExif(ExifInfo& exif, const char* make, const char* model, const char* lens, double focal)
{
    setText(exif, 271, make);
    setText(exif, 272, model);
    setRational(exif, 37386, focal);
    setRational(exif, 33437, 8.0);
    if (lens && *lens) setText(exif, 42036, lens);
}

bool lensfunInstalled()
{
    return std::filesystem::exists("/usr/share/lensfun/version_1/slr-canon.xml");
}

struct LensRow
{
    const char* name;
    const char* make;
    const char* model;
    const char* lens; // EXIF LensModel; empty for a compact's fixed lens
    double focal;
    int width, height;
    const char* found; // what the log names
    friend void PrintTo(const LensRow& row, std::ostream* out) { *out << row.name; }
};

// Each row a way the pixels of a file relate to the calibration's: its own crop and aspect, a
// crop factor a little off (the Nikon lens was calibrated at 1.5, the D7000 is 1.523), a full-
// frame lens on a smaller sensor, a 4:3 frame from a 3:2 camera, a portrait file, a compact's
// fixed lens in poly3 and one in poly5 between two calibrated focal lengths.
const LensRow lensRows[] = {
    {"OwnCropAndAspect", "Canon", "Canon EOS 650D", "Canon EF-S 18-55mm f/3.5-5.6 IS STM", 18.0, 5184, 3456,
     "EF-S 18-55mm f/3.5-5.6 IS STM"},
    {"NearCrop", "NIKON CORPORATION", "NIKON D7000", "Nikon AF-S DX VR Zoom-Nikkor 18-200mm f/3.5-5.6G IF-ED", 35.0,
     4928, 3264, "18-200mm"},
    {"FullFrameLensOnSmallerSensor", "Canon", "Canon EOS 650D", "Canon EF 24-105mm f/4L IS USM", 24.0, 5184, 3456,
     "EF 24-105mm f/4L IS USM"},
    {"FourThirdsFrame", "Canon", "Canon EOS 650D", "Canon EF-S 18-55mm f/3.5-5.6 IS STM", 18.0, 4608, 3456,
     "EF-S 18-55mm"},
    {"Portrait", "Canon", "Canon EOS 650D", "Canon EF-S 18-55mm f/3.5-5.6 IS STM", 18.0, 3456, 5184, "EF-S 18-55mm"},
    {"FixedLensPoly3", "Canon", "Canon PowerShot SD950 IS", "", 7.7, 4000, 3000,
     "Canon PowerShot SD950 IS & compatibles (Standard)"},
    {"FixedLensPoly5", "Canon", "Canon PowerShot G12", "", 7.0, 3648, 2736, "poly5"},
};

class LensfunLensRows : public testing::TestWithParam<LensRow>
{};

// Every pixel lensfun's correction puts at an ideal position, the program's model puts at the
// same ideal position times one scale (the focal length the fit finds), within 0.15 px per 1000.
TEST_P(LensfunLensRows, PutsPixelsWhereLensfunsCorrectionDoes)
{
    if (!lensfunInstalled()) GTEST_SKIP() << "scripts/setup installs liblensfun-data-v1";
    const LensRow row = GetParam();
    ExifInfo exif;
    cameraExif(exif, row.make, row.model, row.lens, row.focal);
    const LensStart start = lensfunLensStart(&exif, row.width, row.height);
    ASSERT_TRUE(start.found) << start.explanation;
    ASSERT_TRUE(start.hasDistortion) << start.explanation;
    EXPECT_NE(start.explanation.find(row.found), std::string::npos) << start.explanation;
    // A tenth of a pixel per 1000 on the long side, the pincushion of the travel zoom half again.
    const double limit = 0.15 * std::max(row.width, row.height) / 1000.0;
    EXPECT_LT(start.residualPixels, limit) << start.explanation;

    // lensfun's own correction of this camera and lens.
    lfDatabase* db = lf_db_new();
    ASSERT_EQ(lf_db_load(db), LF_NO_ERROR);
    const lfCamera** cameras = lf_db_find_cameras_ext(db, row.make, row.model, 0);
    ASSERT_TRUE(cameras);
    const lfLens** lenses = lf_db_find_lenses_hd(db, cameras[0], nullptr, *row.lens ? row.lens : nullptr, 0);
    ASSERT_TRUE(lenses && lenses[0]);
    lfModifier* modifier = lf_modifier_new(lenses[0], cameras[0]->CropFactor, row.width, row.height);
    lf_modifier_initialize(modifier, lenses[0], LF_PF_F32, float(row.focal), 8.0f, 1000.0f, 1.0f, LF_RECTILINEAR,
                           LF_MODIFY_DISTORTION, false);

    const double noShift[2] = {0.0, 0.0};
    const auto model = QMRegistration::makeLensDistortion(start.distortion[0], start.distortion[1],
                                                          start.distortion[2], start.distortion[3], noShift, noShift,
                                                          1, false, row.width, row.height);
    const int size[2] = {row.width, row.height};
    // lensfun's pixel centres are at whole numbers, the program's at halves.
    const double cx = row.width * 0.5, cy = row.height * 0.5;
    std::vector<std::array<double, 4>> pairs; // ideal by lensfun, ideal by the program (centred)
    for (int j = 0; j <= 8; ++j)
        for (int i = 0; i <= 12; ++i) {
            const float u = float((row.width - 1) * i / 12.0), v = float((row.height - 1) * j / 8.0);
            float distorted[2];
            ASSERT_TRUE(lf_modifier_apply_geometry_distortion(modifier, u, v, 1, 1, distorted));
            double x = distorted[0] + 0.5, y = distorted[1] + 0.5;
            // A corner whose lensfun position lies outside the file has no pixel to compare.
            if (x < 0 || y < 0 || x > row.width || y > row.height) continue;
            model->undistortPixel(x, y, 0.0, size);
            pairs.push_back({u + 0.5 - cx, v + 0.5 - cy, x - cx, y - cy});
        }
    double num = 0.0, den = 0.0;
    for (const auto& p : pairs) {
        num += p[0] * p[2] + p[1] * p[3];
        den += p[0] * p[0] + p[1] * p[1];
    }
    const double scale = num / den;
    double worst = 0.0;
    for (const auto& p : pairs) worst = std::max(worst, std::hypot(p[2] - scale * p[0], p[3] - scale * p[1]));
    EXPECT_GT(pairs.size(), 60u);
    EXPECT_LT(worst, limit)
        << "scale " << scale << ", " << start.explanation;
    std::printf("%s: worst %.3f px of %d, scale %.5f; %s\n", row.name, worst, std::max(row.width, row.height), scale,
                start.explanation.c_str());
    lf_modifier_destroy(modifier);
    lf_free(lenses);
    lf_free(cameras);
    lf_db_destroy(db);
}

// A lens lensfun is not sure of starts nothing: a name it does not know, one that fits several
// lenses as well (a zoom range alone), an interchangeable-lens camera that names no lens, a camera
// lensfun does not know without a lens name, and a focal length the named lens does not reach.
TEST(LensfunLens, TakesNoLensItIsNotSureOf)
{
    if (!lensfunInstalled()) GTEST_SKIP() << "scripts/setup installs liblensfun-data-v1";
    struct Case
    {
        const char* make;
        const char* model;
        const char* lens;
        double focal;
    };
    const Case cases[] = {
        {"Canon", "Canon EOS 650D", "Vireo 18mm f/4", 18.0},
        {"Canon", "Canon EOS 650D", "18-55mm", 18.0},
        {"Canon", "Canon EOS 650D", "", 18.0},
        {"Vireo", "Vireo HX 9", "", 5.8},
        {"Vireo", "Vireo HX 9", "18mm", 18.0},
        {"Canon", "Canon EOS 650D", "Canon EF-S 18-55mm f/3.5-5.6 IS STM", 200.0},
    };
    for (const Case& c : cases) {
        ExifInfo exif;
        cameraExif(exif, c.make, c.model, c.lens, c.focal);
        const LensStart start = lensfunLensStart(&exif, 5184, 3456);
        EXPECT_FALSE(start.found || start.hasDistortion || start.hasVignetting)
            << c.model << " / " << c.lens << ": " << start.explanation;
        EXPECT_FALSE(start.explanation.empty());
    }
    EXPECT_FALSE(lensfunLensStart(nullptr, 100, 100).found);
}

// lensfun's vignetting is of light, the photometric fit's of the default response curve's values
// of sRGB pixels: a corner 40 % darker in light reads as about a third darker there, and a lens's
// gains go from one to the other and back unchanged.
TEST(LensfunVignetting, LightAndTheResponseCurvesValuesConvertBothWays)
{
    const double seen = responseGainOfLight(0.6, defaultResponseWeights);
    EXPECT_GT(seen, 0.63);
    EXPECT_LT(seen, 0.72);
    EXPECT_NEAR(responseGainOfLight(1.0, defaultResponseWeights), 1.0, 1e-9);
    const std::array<double, 3> pa{-0.45, 0.12, -0.05};
    const std::array<double, 3> program = programVignettingOfLight(pa, defaultResponseWeights);
    // The program's corner is the lighter one.
    EXPECT_GT(1.0 + program[0] + program[1] + program[2], 1.0 + pa[0] + pa[1] + pa[2] + 0.03);
    const std::array<double, 3> back = lightVignettingOfProgram(program, defaultResponseWeights);
    for (double x : {0.25, 0.5, 0.75, 1.0}) {
        const double want = 1.0 + pa[0] * x + pa[1] * x * x + pa[2] * x * x * x;
        EXPECT_NEAR(1.0 + back[0] * x + back[1] * x * x + back[2] * x * x * x, want, 2e-3) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, LensfunLensRows, testing::ValuesIn(lensRows),
                         [](const testing::TestParamInfo<LensRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace norv
