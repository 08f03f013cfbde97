// The start focal length of an alignment from EXIF as cameras write it: the 35-mm equivalent,
// the focal plane's pixel pitch, the program's camera database, lensfun's cameras, and only then a
// guess; with digital zoom, turned, reduced and cropped files.

#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/CameraDatabase.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectCamera.h"
#include "plugins/abi/ImageIoAbi.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace norv {
namespace {

constexpr double fullFrameDiagonal = 43.266615305567875;

double degreesOf(double focalPixels, double width)
{
    return 2.0 * std::atan(0.5 * width / focalPixels) * 57.29577951308232;
}

// The horizontal field of view of a w x h picture filling a sensor of this crop factor.
double truthDegrees(double crop, double focal, double w, double h)
{
    const double sensorWidth = fullFrameDiagonal / crop * w / std::hypot(w, h);
    return 2.0 * std::atan(0.5 * sensorWidth / focal) * 57.29577951308232;
}

void setText(ExifInfo& exif, int tag, const char* text)
{
    const std::int32_t none[6] = {};
    exif.setTag(tag, "", text, none);
}

void setRational(ExifInfo& exif, int tag, double value, std::int32_t denominator = 1000)
{
    const std::int32_t v[6] = {std::int32_t(std::lround(value * denominator)), denominator, 0, 0, 0, 0};
    exif.setTag(tag, "", "", v);
}

void setWhole(ExifInfo& exif, int tag, int value)
{
    const std::int32_t v[6] = {value, 0, 0, 0, 0, 0};
    exif.setTag(tag, "", "", v);
}

bool lensfunInstalled()
{
    return std::filesystem::exists("/usr/share/lensfun/version_1/compact-canon.xml");
}

// How a row's EXIF tells the sensor: not at all (the crop factor must come from lensfun), by
// the focal plane's resolution in one of the units cameras use (EXIF's tags or TIFF/EP's), or by
// the 35-mm equivalent.
enum class Kind
{
    MakeAndModel,
    PlaneInch,
    PlaneCm,
    PlaneMm,
    PlaneTiffEp,
    Equivalent35,
};

// Makes and models as the cameras write them; the crop factors are lensfun's (its data files
// 0.3.3, slr-*, mil-*, compact-*, actioncams and misc).
struct CameraRow
{
    const char* make;
    const char* model;
    double crop;
    double focal;
    int width, height;
};

const CameraRow cameraRows[] = {
    {"Canon", "Canon EOS 5D Mark III", 1.0, 24.0, 5760, 3840},
    {"Canon", "Canon EOS 550D", 1.613, 18.0, 5184, 3456},
    {"Canon", "Canon EOS 80D", 1.613, 35.0, 6000, 4000},
    {"Canon", "Canon PowerShot A70", 6.5, 5.4, 2048, 1536},
    {"Canon", "Canon PowerShot G12", 4.63, 6.1, 3648, 2736},
    {"Canon", "Canon PowerShot S95", 4.67, 6.0, 3648, 2736},
    {"Canon", "Canon EOS M", 1.613, 22.0, 5184, 3456},
    {"NIKON CORPORATION", "NIKON D750", 1.0, 50.0, 6016, 4016},
    {"NIKON CORPORATION", "NIKON D5300", 1.534, 18.0, 6000, 4000},
    {"NIKON CORPORATION", "NIKON D90", 1.523, 35.0, 4288, 2848},
    {"NIKON CORPORATION", "NIKON D3200", 1.554, 55.0, 6016, 4000},
    {"NIKON", "COOLPIX P7000", 4.69, 6.0, 3648, 2736},
    {"SONY", "ILCE-7M3", 1.0, 28.0, 6000, 4000},
    {"SONY", "NEX-5T", 1.534, 16.0, 4912, 3264},
    {"SONY", "DSC-RX100", 2.73, 10.4, 5472, 3648},
    {"SONY", "DSLR-A580", 1.523, 18.0, 4912, 3264},
    {"OLYMPUS IMAGING CORP.", "E-M5", 2.0, 12.0, 4608, 3456},
    {"OLYMPUS CORPORATION", "E-PL8", 2.0, 14.0, 4608, 3456},
    {"Panasonic", "DMC-GH4", 2.0, 12.0, 4608, 3456},
    {"Panasonic", "DMC-FZ200", 5.56, 4.5, 4000, 3000},
    {"Panasonic", "DMC-LX100", 2.21, 10.9, 4112, 3088},
    {"Panasonic", "DMC-TZ70", 5.58, 4.3, 4000, 3000},
    {"FUJIFILM", "X-T2", 1.528, 23.0, 6000, 4000},
    {"FUJIFILM", "X100S", 1.523, 23.0, 4896, 3264},
    {"FUJIFILM", "FinePix F200EXR", 4.341, 6.4, 3616, 2712},
    {"RICOH IMAGING COMPANY, LTD.", "PENTAX K-3", 1.534, 18.0, 6016, 4000},
    {"RICOH", "GR Digital", 4.8, 5.9, 3264, 2448},
    {"RICOH IMAGING COMPANY, LTD.", "RICOH GR III", 1.53, 18.3, 6000, 4000},
    {"Apple", "iPhone XS", 6.118, 4.25, 4032, 3024},
    {"SAMSUNG", "NX1000", 1.525, 20.0, 5472, 3648},
    {"SIGMA", "SIGMA DP1 Merrill", 1.531, 19.0, 4704, 3136},
    {"LEICA CAMERA AG", "LEICA Q2", 1.0, 28.0, 8368, 5584},
    {"DJI", "FC6310", 2.73, 8.8, 5472, 3648},
    {"GoPro", "HERO5 Black", 5.0, 3.0, 4000, 3000},
    {"NOKIA", "Lumia 1520", 6.26, 3.69, 5376, 3024},
    {"Konica Minolta Camera, Inc.", "DiMAGE A2", 3.933, 7.2, 3264, 2448},
    {"EASTMAN KODAK COMPANY", "KODAK CX7525 ZOOM DIGITAL CAMERA", 6.07, 5.6, 2560, 1920},
    {"CASIO COMPUTER CO.,LTD", "EX-Z30", 6.05, 5.8, 2048, 1536},
};

// Every row once by its make and model alone and once by another kind of EXIF: the field of
// view comes out as the camera's, whichever the source, and the source is the first one that
// the EXIF allows.
TEST(CameraFocal, ThirtyEightCamerasGiveLensfunsFieldOfView)
{
    if (!lensfunInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "liblensfun-data-v1 is missing (scripts/setup)";
    CameraDatabase* previous = cameraDatabase;
    cameraDatabase = nullptr;
    int row = 0;
    for (const CameraRow& c : cameraRows) {
        for (const Kind kind : {Kind::MakeAndModel, Kind(1 + row % 5)}) {
            SCOPED_TRACE(std::string(c.model) + " kind " + std::to_string(int(kind)));
            ExifInfo exif;
            setText(exif, 271, c.make);
            setText(exif, 272, c.model);
            setRational(exif, 37386, c.focal);
            const double sensorWidth = fullFrameDiagonal / c.crop * c.width / std::hypot(c.width, c.height);
            const double perMm = c.width / sensorWidth;
            FocalSource expected = FocalSource::Lensfun;
            switch (kind) {
            case Kind::PlaneInch:
            case Kind::PlaneTiffEp: {
                const int base = kind == Kind::PlaneInch ? 41486 : 37390;
                setRational(exif, base, perMm * 25.4);
                setRational(exif, base + 1, perMm * 25.4);
                setWhole(exif, base + 2, 2);
                expected = FocalSource::FocalPlane;
                break;
            }
            case Kind::PlaneCm:
                setRational(exif, 41486, perMm * 10.0);
                setWhole(exif, 41488, 3);
                expected = FocalSource::FocalPlane;
                break;
            case Kind::PlaneMm:
                setRational(exif, 41486, perMm);
                setRational(exif, 41487, perMm);
                setWhole(exif, 41488, 4);
                expected = FocalSource::FocalPlane;
                break;
            case Kind::Equivalent35:
                // A whole number of millimetres: lensfun's crop factor, which rounds to it, tells
                // the field more closely.
                setWhole(exif, 41989, int(std::lround(c.focal * c.crop)));
                expected = FocalSource::Lensfun;
                break;
            default: break;
            }
            const CameraFocal f = cameraFocalFromExif(&exif, c.width, c.height, false, 40.0);
            EXPECT_EQ(f.source, expected) << f.explanation;
            const double truth = truthDegrees(c.crop, c.focal, c.width, c.height);
            EXPECT_NEAR(degreesOf(f.pixels, c.width) / truth, 1.0, 0.002) << f.explanation;
        }
        ++row;
    }
    cameraDatabase = previous;
}

// The compact camera of the field report: 9.1 mm, FocalPlane 14506.67 per inch, 3264 x 2448, no
// 35-mm tag, a model nobody's database has: about 35 degrees, turned, zoomed, reduced, cropped.
TEST(CameraFocal, FocalPlaneFollowsTurnZoomReductionAndCrop)
{
    const auto compact = [](ExifInfo& exif) {
        setText(exif, 271, "SONY");
        setText(exif, 272, "DSC-W55");
        setRational(exif, 37386, 9.1, 10);
        setRational(exif, 41486, 14506.67, 100);
        setRational(exif, 41487, 14506.67, 100);
        setWhole(exif, 41488, 2);
    };
    const double truth = 2.0 * std::atan(0.5 * 3264 / 14506.67 * 25.4 / 9.1) * 57.29577951308232;
    EXPECT_NEAR(truth, 34.87, 0.01);
    {
        ExifInfo exif;
        compact(exif);
        const CameraFocal f = cameraFocalFromExif(&exif, 3264, 2448, false, 40.0);
        EXPECT_EQ(f.source, FocalSource::FocalPlane);
        EXPECT_NEAR(degreesOf(f.pixels, 3264), truth, 0.01);
        // Upright after a quarter turn: the same lens across the shorter side.
        const CameraFocal turned = cameraFocalFromExif(&exif, 2448, 3264, true, 40.0);
        EXPECT_NEAR(turned.pixels, f.pixels, 1e-6);
        EXPECT_NEAR(turned.focal35, f.focal35, 1e-6);
    }
    {
        // Digital zoom 2x: half the width of the sensor's picture spread over the file.
        ExifInfo exif;
        compact(exif);
        setRational(exif, 41988, 2.0, 100);
        const CameraFocal f = cameraFocalFromExif(&exif, 3264, 2448, false, 40.0);
        EXPECT_NEAR(std::tan(degreesOf(f.pixels, 3264) * 0.008726646259971648),
                    0.5 * std::tan(truth * 0.008726646259971648), 1e-6);
    }
    {
        // Reduced to 1632 x 1224 by a program that wrote the new size into PixelX/YDimension
        // and left the focal plane as the camera wrote it.
        ExifInfo exif;
        compact(exif);
        setWhole(exif, 40962, 3264);
        setWhole(exif, 40963, 2448);
        const CameraFocal f = cameraFocalFromExif(&exif, 1632, 1224, false, 40.0);
        EXPECT_EQ(f.source, FocalSource::FocalPlane);
        EXPECT_NEAR(degreesOf(f.pixels, 1632), truth, 0.01);
    }
    {
        // The middle 2000 x 1000 cut from the frame: the pitch stays, the view narrows.
        ExifInfo exif;
        compact(exif);
        setWhole(exif, 40962, 3264);
        setWhole(exif, 40963, 2448);
        const CameraFocal f = cameraFocalFromExif(&exif, 2000, 1000, false, 40.0);
        const double cut = 2.0 * std::atan(0.5 * 2000 / 14506.67 * 25.4 / 9.1) * 57.29577951308232;
        EXPECT_NEAR(degreesOf(f.pixels, 2000), cut, 0.01);
    }
    {
        // Nothing to go by: the default, said as a guess.
        ExifInfo exif;
        setText(exif, 271, "SONY");
        setText(exif, 272, "DSC-W55");
        const CameraFocal f = cameraFocalFromExif(&exif, 3264, 2448, false, 40.0);
        EXPECT_EQ(f.source, FocalSource::Default);
        EXPECT_NE(f.explanation.find("guess"), std::string::npos);
        EXPECT_NEAR(f.focal35, 40.0, 1e-9);
        // A focal length alone, of a camera nobody knows, is said as what it is, not as no EXIF.
        ExifInfo unknown;
        setText(unknown, 271, "Vireo");
        setText(unknown, 272, "Vireo HX 9");
        setRational(unknown, 37386, 5.0, 10);
        EXPECT_NE(cameraFocalFromExif(&unknown, 3264, 2448, false, 40.0)
                      .explanation.find("focal length 5.0 mm in EXIF, sensor size unknown: guessed 40.0 mm"),
                  std::string::npos);
        EXPECT_EQ(cameraFocalFromExif(nullptr, 100, 50, false, 35.0).source, FocalSource::Default);
    }
}

// What the maker notes say of the sensor (as the image plug-in offers it): Canon's focal plane size
// is the zoomed picture's already, Olympus's diagonal and Nikon's pitch are the sensor's; a size in
// millimetres holds for a reduced or turned file, a pitch only for the pixels it was counted on;
// Samsung's 35-mm equivalent, like EXIF's, describes the frame as taken. EXIF's own tags come first.
TEST(CameraFocal, MakerNoteSensorsFollowZoomTurnAndReduction)
{
    if (!lensfunInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "liblensfun-data-v1 is missing (scripts/setup)";
    CameraDatabase* previous = cameraDatabase;
    cameraDatabase = nullptr;
    const auto twoRationals = [](ExifInfo& exif, int tag, const char* name, double a, double b) {
        const std::int32_t v[6] = {
            std::int32_t(std::lround(a * 1000)), 1000, std::int32_t(std::lround(b * 1000)), 1000, 0, 0};
        exif.setTag(tag, name, "", v);
    };
    const auto nikon = [&](ExifInfo& exif) {
        setText(exif, 271, "NIKON CORPORATION");
        setText(exif, 272, "NIKON D90");
        setRational(exif, 37386, 24.0);
        twoRationals(exif, ioExifMakerPixelPitchTag, "SensorPixelSize (Nikon maker note)", 5.5, 5.5);
    };
    const auto canon = [&](ExifInfo& exif) {
        setText(exif, 271, "Canon");
        setText(exif, 272, "Canon PowerShot A70");
        setRational(exif, 37386, 5.4);
        twoRationals(exif, ioExifMakerFocalPlaneSizeTag, "FocalPlaneXSize/YSize (Canon maker note)", 5.27,
                     3.96);
    };
    const auto olympus = [&](ExifInfo& exif) {
        setText(exif, 271, "OLYMPUS OPTICAL CO.,LTD");
        setText(exif, 272, "C5050Z");
        setRational(exif, 37386, 7.1);
        twoRationals(exif, ioExifMakerFocalPlaneDiagonalTag, "FocalPlaneDiagonal (Olympus maker note)", 11.0,
                     0.0);
    };
    const auto samsung = [&](ExifInfo& exif) {
        setText(exif, 271, "SAMSUNG");
        setText(exif, 272, "NX1000");
        setRational(exif, 37386, 20.0);
        twoRationals(exif, ioExifMakerFocalLength35Tag, "FocalLengthIn35mmFormat (Samsung maker note)", 30.5,
                     0.0);
    };
    const double nikonPixels = 24.0 / 0.0055, canonPixels = 5.4 / std::hypot(5.27, 3.96) * 2560.0;
    struct Row
    {
        const char* what;
        std::function<void(ExifInfo&)> exif;
        int width, height;
        bool turned;
        double pixels;
        FocalSource source;
        const char* named;
    };
    const Row rows[] = {
        {"pitch", nikon, 4288, 2848, false, nikonPixels, FocalSource::FocalPlane, "Nikon maker note"},
        {"pitch, turned", nikon, 2848, 4288, true, nikonPixels, FocalSource::FocalPlane, "Nikon maker note"},
        {"pitch, zoom 2",
         [&](ExifInfo& e) {
             nikon(e);
             setRational(e, 41988, 2.0);
         },
         4288, 2848, false, 2 * nikonPixels, FocalSource::FocalPlane, "Nikon maker note"},
        {"pitch, reduced as PixelX/YDimension say",
         [&](ExifInfo& e) {
             nikon(e);
             setWhole(e, 40962, 4288);
             setWhole(e, 40963, 2848);
         },
         1072, 712, false, nikonPixels / 4, FocalSource::FocalPlane, "Nikon maker note"},
        // The pitch makes a 6 mm sensor of the small file: lensfun's 1.523 takes over.
        {"pitch, reduced unsaid", nikon, 1072, 712, false,
         24.0 * 1.523 / fullFrameDiagonal * std::hypot(1072, 712), FocalSource::Lensfun, "lensfun"},
        {"size", canon, 2048, 1536, false, canonPixels, FocalSource::FocalPlane, "Canon maker note"},
        {"size, turned and reduced", canon, 768, 1024, true, canonPixels * 0.5, FocalSource::FocalPlane,
         "Canon maker note"},
        {"size, zoom 2 already in it",
         [&](ExifInfo& e) {
             canon(e);
             twoRationals(e, ioExifMakerFocalPlaneSizeTag, "FocalPlaneXSize/YSize (Canon maker note)", 2.635,
                          1.98);
             setRational(e, 41988, 2.0);
         },
         2048, 1536, false, 2 * canonPixels, FocalSource::FocalPlane, "Canon maker note"},
        {"size, a cut from the frame",
         [&](ExifInfo& e) {
             canon(e);
             setWhole(e, 40962, 2048);
             setWhole(e, 40963, 1536);
         },
         1000, 1000, false, canonPixels, FocalSource::FocalPlane, "Canon maker note"},
        // The same record of a later reflex camera holds other numbers; an early one's holds the size.
        {"record of a later EOS",
         [&](ExifInfo& e) {
             canon(e);
             setText(e, 272, "Canon EOS 650D");
         },
         2048, 1536, false, 5.4 * 1.613 / fullFrameDiagonal * 2560, FocalSource::Lensfun, "lensfun"},
        {"record of an early EOS",
         [&](ExifInfo& e) {
             canon(e);
             setText(e, 272, "Canon EOS 400D DIGITAL");
         },
         2048, 1536, false, canonPixels, FocalSource::FocalPlane, "Canon maker note"},
        {"diagonal, zoom 2",
         [&](ExifInfo& e) {
             olympus(e);
             setRational(e, 41988, 2.0);
         },
         2560, 1920, false, 2 * 7.1 / 11.0 * 3200.0, FocalSource::FocalPlane, "Olympus maker note"},
        {"35-mm, zoom 2 not in it",
         [&](ExifInfo& e) {
             samsung(e);
             setRational(e, 41988, 2.0);
         },
         5472, 3648, false, 30.5 / fullFrameDiagonal * std::hypot(5472, 3648), FocalSource::Exif35mm,
         "Samsung maker note"},
        {"EXIF's focal plane first",
         [&](ExifInfo& e) {
             canon(e);
             setRational(e, 41486, 2048 / 5.0 * 25.4);
         },
         2048, 1536, false, 5.4 * 2048 / 5.0, FocalSource::FocalPlane, "FocalPlaneX/YResolution:"},
        // (A tag that lensfun's crop factor does not round to: that one would refine it.)
        {"EXIF's 35-mm first",
         [&](ExifInfo& e) {
             samsung(e);
             setWhole(e, 41989, 32);
         },
         5472, 3648, false, 32 / fullFrameDiagonal * std::hypot(5472, 3648), FocalSource::Exif35mm,
         "in EXIF: 32.0 mm,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExifInfo exif;
        row.exif(exif);
        const CameraFocal f = cameraFocalFromExif(&exif, row.width, row.height, row.turned, 40.0);
        EXPECT_EQ(f.source, row.source) << f.explanation;
        EXPECT_NEAR(f.pixels / row.pixels, 1.0, 1e-3) << f.explanation;
        EXPECT_NE(f.explanation.find(row.named), std::string::npos) << f.explanation;
    }
    cameraDatabase = previous;
}

// The program's own database comes before lensfun's as the source, but where lensfun knows the
// body its crop factor's digits are the ones taken (its 1.613 for the record's rounded 1.62); it
// also turns a reduced file's focal plane back into the camera's sensor.
TEST(CameraFocal, OwnDatabaseBeforeLensfun)
{
    if (!lensfunInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "liblensfun-data-v1 is missing (scripts/setup)";
    CameraDatabase* previous = cameraDatabase;
    cameraDatabase = nullptr;
    ExifInfo exif;
    setText(exif, 271, "Canon");
    setText(exif, 272, "Canon EOS 550D");
    setRational(exif, 37386, 18.0);
    EXPECT_EQ(cameraFocalFromExif(&exif, 5184, 3456, false, 40.0).source, FocalSource::Lensfun);
    {
        ScratchFolder dir;
        std::ofstream(dir.path + "camdb.dat", std::ios::binary)
            << "Canon\tEOS 550D\tCanon\tCanon EOS 550D\t0.00\t0.00\t0.00\t0.00\t1.62\t1\t\t\r\n";
        cameraDatabase = new CameraDatabase(utf8ToWide(dir.path + "camdb.dat"), u"");
        const CameraFocal f = cameraFocalFromExif(&exif, 5184, 3456, false, 40.0);
        EXPECT_EQ(f.source, FocalSource::CameraDatabase) << f.explanation;
        EXPECT_NEAR(f.focal35, 18.0 * 1.613, 1e-4);
        delete cameraDatabase;
    }
    cameraDatabase = previous;
}

// The shipped database rounds crop factors to two decimals, where lensfun has three: each lookup
// of a body lensfun knows gives lensfun's (a lens fitted at the rounded field would carry its error
// of a per cent, 1.7 px at a D7000's corners), one lensfun does not know the record's own.
TEST(CameraFocal, LensfunsCropFactorWhereItKnowsTheBody)
{
    if (!lensfunInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "liblensfun-data-v1 is missing (scripts/setup)";
    CameraDatabase shipped(utf8ToWide(NORV_SHIPPED_CAMDB), u"");
    const struct
    {
        const char* make;
        const char* model;
        double crop;
    } cases[] = {
        {"NIKON CORPORATION", "NIKON D7000", 1.523},
        {"Canon", "Canon EOS 450D", 1.622},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        double crop = 0.0, focal = 18.0, focal35 = 0.0;
        ASSERT_TRUE(shipped.lookupCropFactor(c.make, c.model, crop));
        EXPECT_NEAR(crop, c.crop, 1e-5);
        ASSERT_TRUE(shipped.lookupFocal(c.make, c.model, focal, focal35, 0.0));
        EXPECT_NEAR(focal35, 18.0 * c.crop, 1e-4);
    }
    CameraDatabase own(u"", u"");
    own.readText("Vireo\tHX 9\tVireo\tVireo HX 9\t0.00\t0.00\t0.00\t0.00\t6.05\t1\t\t\n");
    double crop = 0.0;
    ASSERT_TRUE(own.lookupCropFactor("Vireo", "Vireo HX 9", crop));
    EXPECT_EQ(crop, 6.05);
}

// Debian's real photographs (octave-vlfeat): river1.jpg is a Canon PowerShot A70 picture reduced
// to 1024 x 768 with the camera's FocalPlane fields for its 2048 x 1536 original left in it;
// roofs1.jpg an iPhone 4 picture with nothing but the focal length, which only the program's own
// database turns into a field of view.
TEST(CameraFocal, RealPhotographsOfDebian)
{
    const std::string folder = "/usr/share/octave/site/m/vlfeat/data/";
    if (!std::filesystem::exists(folder + "river1.jpg") || !lensfunInstalled())
        NORV_SKIP_WITHOUT_REFERENCE() << "octave-vlfeat or liblensfun-data-v1 is missing (scripts/setup)";
    test::RegistryScope registry;
    ASSERT_TRUE(registry.ready());
    CameraDatabase* previous = cameraDatabase;
    cameraDatabase = nullptr;
    int status = 0;
    auto river = loadImageEntry(utf8ToWide(folder + "river1.jpg"), true, true, nullptr, status);
    ASSERT_TRUE(river);
    const CameraFocal f = cameraFocalFromExif(river->metadata.exif.get(), 1024, 768, false, 40.0);
    EXPECT_EQ(f.source, FocalSource::Lensfun) << f.explanation;
    // The camera wrote 173/32 mm.
    EXPECT_NEAR(degreesOf(f.pixels, 1024), truthDegrees(6.5, 173.0 / 32.0, 1024, 768), 0.01) << f.explanation;
    auto roofs = loadImageEntry(utf8ToWide(folder + "roofs1.jpg"), true, true, nullptr, status);
    ASSERT_TRUE(roofs);
    EXPECT_EQ(cameraFocalFromExif(roofs->metadata.exif.get(), 640, 478, false, 40.0).source, FocalSource::Default);
    // The program's database knows the phone: 3.85 mm on a 4.54 mm wide sensor (1.75 um pixels,
    // 2592 across) is 61 degrees.
    cameraDatabase = new CameraDatabase(utf8ToWide(NORV_SHIPPED_CAMDB), u"");
    const CameraFocal phone = cameraFocalFromExif(roofs->metadata.exif.get(), 640, 478, false, 40.0);
    EXPECT_EQ(phone.source, FocalSource::CameraDatabase) << phone.explanation;
    EXPECT_NEAR(degreesOf(phone.pixels, 640), 61.0, 0.5) << phone.explanation;
    delete cameraDatabase;
    cameraDatabase = previous;
}

} // namespace
} // namespace norv
