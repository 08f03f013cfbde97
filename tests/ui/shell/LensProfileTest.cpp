// The lens the alignment fits, written as a lensfun database entry by the real program
// (--lens-profile) from hand-held two-row rigs (tools/camerashots), and read back by lensfun
// itself as a library: its correction of a full frame against the program's own, a zoom's two
// focal lengths merged into one entry, a lens lensfun ships against its shipped entry, the sets
// that cannot calibrate a lens refused, and the program's next set of that lens starting from it.

#include "engine/registration/LensDistortionFit.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/CameraShots.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace norv;

// What one run of the program fitted, as its log says it.
struct FittedLens
{
    std::array<double, 4> lens{};
    std::array<double, 3> vignetting{};
    std::string log;
    int code = -1;
};

std::optional<FittedLens> parsedFit(const ProgramRun& run)
{
    FittedLens fit;
    fit.log = run.err.toStdString();
    fit.code = run.code;
    static const QRegularExpression own(QStringLiteral(
        "the fit's own lens (\\S+) (\\S+) (\\S+) (\\S+), vignetting (\\S+) (\\S+) (\\S+)"));
    const QRegularExpressionMatch m = own.match(run.err);
    if (!m.hasMatch()) return std::nullopt;
    for (int i = 0; i < 4; ++i) fit.lens[std::size_t(i)] = m.captured(i + 1).toDouble();
    for (int i = 0; i < 3; ++i) fit.vignetting[std::size_t(i)] = m.captured(i + 5).toDouble();
    return fit;
}

// The home, settings and lensfun folders of a test run, never the user's: lensfun in this process
// reads its user folder from the same variables the program does.
class LensfunHome
{
public:
    LensfunHome()
    {
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    }
    ScratchFolder home;
};

camerashots::RigPlan twoRows(const camerashots::CameraBody& camera, const camerashots::LensProfile& lens,
                             unsigned seed)
{
    camerashots::RigPlan p;
    p.name = lens.model;
    p.photograph = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";
    p.camera = camera;
    p.lens = lens;
    p.height = camera.sensorWidthMm / camera.sensorHeightMm > 1.4 ? 427 : 480;
    p.rows = 2;
    p.columns = 3;
    p.overlap = 0.35;
    p.seed = seed;
    return p;
}

camerashots::CameraBody body(const char* maker, const char* model, double crop, double aspect, bool writes35mm,
                             int unit, const char* pattern)
{
    const double diagonal = 43.2666 / crop;
    const double width = diagonal * aspect / std::hypot(aspect, 1.0);
    return {maker, model, width, width / aspect, writes35mm, unit, pattern, 1};
}

// Shoots the rig and runs `-a` with the given options on its files.
ProgramRun shootAndRun(const ScratchFolder& home, const camerashots::RigPlan& plan, const QStringList& options,
                       int shots = 0)
{
    const std::string folder = home.file(plan.name.substr(0, 12) + std::to_string(int(plan.lens.focalMm * 10)));
    std::filesystem::create_directories(folder);
    const camerashots::Take take = camerashots::shoot(plan, folder);
    EXPECT_EQ(take.error, "");
    QStringList arguments{QStringLiteral("-a")};
    arguments << options << QStringLiteral("-x");
    int n = 0;
    for (const camerashots::Shot& s : take.shots)
        if (shots == 0 || n++ < shots) arguments << QString::fromStdString(folder + "/" + s.file);
    return runProgram(home, arguments, 240000);
}

// lensfun's camera and lens of a database file by the EXIF's strings, and its modifier of a full
// frame at a focal length and aperture.
struct LensfunLookup
{
    lfDatabase* db = nullptr;
    const lfCamera** cameras = nullptr;
    const lfLens** lenses = nullptr;
    ~LensfunLookup()
    {
        if (lenses) lf_free(lenses);
        if (cameras) lf_free(cameras);
        if (db) lf_db_destroy(db);
    }
    // `file` empty: the system's database (with the user folder of LensfunHome, empty).
    bool find(const std::string& file, const std::string& maker, const std::string& model, const std::string& lens)
    {
        db = lf_db_new();
        // A camera lensfun ships is looked up in the system's database too; the file, loaded
        // after it, overrides an entry of the same lens as the user's folder does.
        if (!file.empty()) lf_db_load_directory(db, "/usr/share/lensfun/version_1");
        // The user's folder of this test's home: lensfun takes the one the process's first look
        // at the environment found, an earlier test's perhaps. Its own string again before
        // anything frees it.
        const char* data = std::getenv("XDG_DATA_HOME");
        std::string folder = std::string(data ? data : "") + "/lensfun";
        char* own = db->HomeDataDir;
        db->HomeDataDir = folder.data();
        const lfError loaded = file.empty() ? lf_db_load(db) : lf_db_load_file(db, file.c_str());
        db->HomeDataDir = own;
        if (loaded != LF_NO_ERROR) return false;
        cameras = lf_db_find_cameras(db, maker.c_str(), model.c_str());
        if (!cameras) return false;
        // No lens name: the camera's lenses, as a lookup of a compact's one lens asks.
        lenses = lf_db_find_lenses_hd(db, cameras[0], nullptr, lens.empty() ? nullptr : lens.c_str(), 0);
        return lenses && lenses[0];
    }
};

// Where lensfun's correction of a full frame takes its pixels from, at a grid of 13 x 9 points
// reaching the corners: centred pixel coordinates of (ideal, distorted).
std::vector<std::array<double, 4>> lensfunGrid(const LensfunLookup& l, double focal, int width, int height)
{
    std::vector<std::array<double, 4>> grid;
    lfModifier* modifier = lf_modifier_new(l.lenses[0], l.cameras[0]->CropFactor, width, height);
    lf_modifier_initialize(modifier, l.lenses[0], LF_PF_F32, float(focal), 8.0f, 1000.0f, 1.0f, LF_RECTILINEAR,
                           LF_MODIFY_DISTORTION, false);
    for (int j = 0; j <= 8; ++j)
        for (int i = 0; i <= 12; ++i) {
            const float u = float((width - 1) * i / 12.0), v = float((height - 1) * j / 8.0);
            float distorted[2];
            if (!lf_modifier_apply_geometry_distortion(modifier, u, v, 1, 1, distorted)) continue;
            // A corner whose source lies outside the file (a pincushion's) has no pixel to compare.
            if (distorted[0] < -0.5f || distorted[1] < -0.5f || distorted[0] > float(width) - 0.5f ||
                distorted[1] > float(height) - 0.5f)
                continue;
            // lensfun's pixel centres are at whole numbers, the program's at halves.
            grid.push_back({u + 0.5 - width * 0.5, v + 0.5 - height * 0.5, distorted[0] + 0.5 - width * 0.5,
                            distorted[1] + 0.5 - height * 0.5});
        }
    lf_modifier_destroy(modifier);
    return grid;
}

// The largest distance, in pixels, between the ideal point lensfun corrects each distorted
// point of the grid to and where the program's own lens model puts it.
double worstAgainstProgram(const LensfunLookup& l, const FittedLens& fit, double focal, int width, int height)
{
    const double noShift[2] = {0.0, 0.0};
    const auto model = QMRegistration::makeLensDistortion(fit.lens[0], fit.lens[1], fit.lens[2], fit.lens[3], noShift,
                                                          noShift, 1, false, width, height);
    const int size[2] = {width, height};
    double worst = 0.0;
    const auto grid = lensfunGrid(l, focal, width, height);
    EXPECT_GT(grid.size(), 60u);
    for (const auto& p : grid) {
        double x = p[2] + width * 0.5, y = p[3] + height * 0.5;
        model->undistortPixel(x, y, 0.0, size);
        worst = std::max(worst, std::hypot(x - width * 0.5 - p[0], y - height * 0.5 - p[1]));
    }
    return worst;
}

// The same against the lens the rig was shot through (the truth the fit is after; said, not held
// to a bound here: the alignment's accuracy has tests of its own).
double worstAgainstTruth(const LensfunLookup& l, const camerashots::LensProfile& lens, int width, int height)
{
    double worst = 0.0;
    const double halfShort = std::min(width, height) * 0.5;
    for (const auto& p : lensfunGrid(l, lens.focalMm, width, height)) {
        const double ru = std::hypot(p[0], p[1]) / halfShort;
        const double scale = ru > 0.0 ? camerashots::distortedRadius(lens, ru) / ru : 1.0;
        worst = std::max(worst, std::hypot(p[0] * scale - p[2], p[1] * scale - p[3]));
    }
    return worst;
}

// lensfun's vignetting correction of a flat grey frame (level 1) at 21 points along the diagonal
// from the centre to a corner, with each point's squared radius in half diagonals.
std::vector<std::pair<double, double>> lensfunVignetting(const LensfunLookup& l, double focal, double aperture,
                                                         int width, int height)
{
    lfModifier* modifier = lf_modifier_new(l.lenses[0], l.cameras[0]->CropFactor, width, height);
    lf_modifier_initialize(modifier, l.lenses[0], LF_PF_F32, float(focal), float(aperture), 1000.0f, 1.0f,
                           LF_RECTILINEAR, LF_MODIFY_VIGNETTING, false);
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i <= 20; ++i) {
        const float x = float((width - 1) * (0.5 + 0.5 * i / 20.0)), y = float((height - 1) * (0.5 + 0.5 * i / 20.0));
        float pixel[3] = {0.5f, 0.5f, 0.5f};
        lf_modifier_apply_color_modification(modifier, pixel, x, y, 1, 1, LF_CR_3(RED, GREEN, BLUE), 0);
        const double r = std::hypot(x + 0.5 - width * 0.5, y + 0.5 - height * 0.5) / (std::hypot(width, height) * 0.5);
        out.emplace_back(r * r, pixel[1] / 0.5);
    }
    lf_modifier_destroy(modifier);
    return out;
}

// How far lensfun's vignetting correction leaves a flat field of light darkened by the lens the
// rig was shot through (its gain 1 + k1 x + k2 x^2 + k3 x^3, x the squared radius in half
// diagonals) from flat, out to the corners: the largest difference, relative to the level.
double worstVignetting(const LensfunLookup& l, const camerashots::LensProfile& lens, double aperture, int width,
                       int height)
{
    double worst = 0.0;
    for (const auto& [q, corrected] : lensfunVignetting(l, lens.focalMm, aperture, width, height)) {
        const double gain = 1.0 + lens.k1 * q + lens.k2 * q * q + lens.k3 * q * q * q;
        worst = std::max(worst, std::abs(corrected * gain - 1.0));
    }
    return worst;
}

struct GeneratedLens
{
    const char* name;
    camerashots::LensProfile wide, tele; // the zoom's two ends, one entry
};

void PrintTo(const GeneratedLens& lens, std::ostream* out)
{
    *out << lens.name;
}

// A camera lensfun does not know (its focal plane in centimetres, no 35 mm tag) with a zoom it
// does not know either, three ways the zoom bends: barrel, pincushion and a moustache (barrel
// near the centre, pincushion towards the corners), each at two focal lengths, with vignetting.
const GeneratedLens generatedLenses[] = {
    {"Barrel",
     {"Vireo", "Vireo Zoom 5-15mm f/3.5-5.6", 5.8, 0.009753, -0.045366, 0.004, -0.35, 0.05, 0, "generated"},
     {"Vireo", "Vireo Zoom 5-15mm f/3.5-5.6", 10.0, 0.0, -0.016, 0.002, -0.2, 0.0, 0, "generated"}},
    {"Pincushion",
     {"Vireo", "Vireo Tele 10-30mm f/4", 12.0, 0.01273, -0.02637, 0.03572, -0.25, 0.02, 0, "generated"},
     {"Vireo", "Vireo Tele 10-30mm f/4", 25.0, 0.006, -0.01, 0.025, -0.1, 0.0, 0, "generated"}},
    {"Moustache",
     {"Vireo", "Vireo Wide 4-8mm f/2.8", 4.5, 0.02, -0.02, -0.005, -0.4, 0.08, -0.02, "generated"},
     {"Vireo", "Vireo Wide 4-8mm f/2.8", 7.0, 0.012, -0.01, -0.004, -0.3, 0.05, 0, "generated"}},
};

// A run of the program on shots of the camera lensfun does not know, in a scratch home.
class VireoShots : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(twoRows(camera, {}, 0).photograph)))
            << "scripts/setup installs plasma-workspace-wallpapers";
    }
    LensfunHome scratch;
    const camerashots::CameraBody camera = body("Vireo", "Vireo HX 9", 6.05, 4.0 / 3, false, 3, "P%07d.JPG");
};

class LensProfileOfGeneratedLens : public VireoShots, public testing::WithParamInterface<GeneratedLens>
{};

TEST_P(LensProfileOfGeneratedLens, LensfunCorrectsAsTheProgramAtBothFocalLengths)
{
    const GeneratedLens& lens = GetParam();
    const std::string profile = scratch.home.file("lens.xml");
    std::vector<std::pair<double, FittedLens>> fits;
    unsigned seed = 31;
    for (const camerashots::LensProfile& at : {lens.wide, lens.tele}) {
        const ProgramRun run = shootAndRun(scratch.home, twoRows(camera, at, seed++),
                                           {QStringLiteral("--lens-profile"), QString::fromStdString(profile)});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const std::optional<FittedLens> fit = parsedFit(run);
        ASSERT_TRUE(fit) << run.err.toStdString();
        fits.emplace_back(at.focalMm, *fit);
    }
    // The second set added its focal length to the first's entry.
    QFile file(QString::fromStdString(profile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    EXPECT_EQ(xml.count(QStringLiteral("<lens>")), 1) << xml.toStdString();
    EXPECT_EQ(xml.count(QStringLiteral("<camera>")), 1) << xml.toStdString();
    EXPECT_EQ(xml.count(QStringLiteral("<distortion model=\"ptlens\"")), 2) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<lensdatabase version=\"1\">")));

    LensfunLookup l;
    ASSERT_TRUE(l.find(profile, "Vireo", "Vireo HX 9", lens.wide.model)) << xml.toStdString();
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const auto& [focal, fit] = fits[i];
        SCOPED_TRACE(focal);
        const double geometry = worstAgainstProgram(l, fit, focal, 640, 480);
        const camerashots::LensProfile& truth = i == 0 ? lens.wide : lens.tele;
        const double vignetting = worstVignetting(l, truth, 8.0, 640, 480);
        EXPECT_LE(geometry, 0.3) << fit.log;
        // The calibration's vignetting, measured in light on the samples decoded from sRGB: a flat
        // field lensfun corrects with it is within 1 % of its level out to the corners.
        EXPECT_LE(vignetting, 0.01) << fit.log;
        std::printf("%s at %.1f mm: lensfun against the program %.3f px; against the true lens %.3f px, a flat "
                    "field corrected to %.4f of its level\n",
                    lens.name, focal, geometry, worstAgainstTruth(l, truth, 640, 480), vignetting);
    }
}

INSTANTIATE_TEST_SUITE_P(Zooms, LensProfileOfGeneratedLens, testing::ValuesIn(generatedLenses),
                         [](const testing::TestParamInfo<GeneratedLens>& info) { return std::string(info.param.name); });

// The kit zoom lensfun ships, its published coefficients shooting the rig: the exported entry
// corrects a frame as the shipped one does.
TEST(LensProfileOfShippedLens, CorrectsAsLensfunsShippedEntry)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/lensfun/version_1/slr-canon.xml")))
        << "scripts/setup installs liblensfun-data-v1";
    LensfunHome scratch;
    const camerashots::LensProfile& kit = camerashots::lenses()[0];
    const camerashots::CameraBody camera = body("Canon", "Canon EOS 650D", 1.613, 1.5, false, 2, "IMG_%04d.JPG");
    const std::string profile = scratch.home.file("kit.xml");
    const ProgramRun run = shootAndRun(scratch.home, twoRows(camera, kit, 2),
                                       {QStringLiteral("--lens-profile"), QString::fromStdString(profile)});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    LensfunLookup exported, shipped;
    ASSERT_TRUE(exported.find(profile, camera.maker, camera.model, kit.model));
    ASSERT_TRUE(shipped.find("", camera.maker, camera.model, kit.model));
    // The exported entry is the one found, not the shipped one of the same name.
    lfLensCalibDistortion mine{}, theirs{};
    ASSERT_TRUE(lf_lens_interpolate_distortion(exported.lenses[0], float(kit.focalMm), &mine));
    ASSERT_TRUE(lf_lens_interpolate_distortion(shipped.lenses[0], float(kit.focalMm), &theirs));
    EXPECT_NE(mine.Terms[0], theirs.Terms[0]);
    EXPECT_NEAR(theirs.Terms[0], kit.a, 1e-6);
    const auto a = lensfunGrid(exported, kit.focalMm, 640, 427), b = lensfunGrid(shipped, kit.focalMm, 640, 427);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::hypot(a[i][2] - b[i][2], a[i][3] - b[i][3]));
    EXPECT_LE(worst, 0.5) << run.err.toStdString();
    // The vignetting is said, not bound: the photometric fit's accuracy has tests of its own.
    const auto ours = lensfunVignetting(exported, kit.focalMm, 8.0, 640, 427),
               published = lensfunVignetting(shipped, kit.focalMm, 8.0, 640, 427);
    double vignetting = 0.0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        vignetting = std::max(vignetting, std::abs(ours[i].second - published[i].second) / published[i].second);
    std::printf("Canon EF-S 18-55mm at 18 mm: exported against shipped %.3f px, vignetting %.4f of the level\n",
                worst, vignetting);
}

// Sets that cannot calibrate a lens are refused with exit 3, the reason and what to shoot, and no
// file: a zoom moved between the frames, a single row (its overlaps cannot tell the outer terms
// from the field) and two frames.
using LensProfileRefused = VireoShots;

TEST_F(LensProfileRefused, SetsThatCannotCalibrateSayWhyAndWriteNothing)
{
    camerashots::RigPlan row = twoRows(camera, generatedLenses[0].wide, 41);
    row.rows = 1;
    row.columns = 4;
    const struct
    {
        const char* name;
        camerashots::RigPlan plan;
        int shots;
        const char* reason;
    } cases[] = {
        {"single row", row, 0, "could not tell the lens's outer terms (a, c) from the field of view"},
        {"two frames", row, 2, "2 images placed"},
    };
    // The same shots with the EXIF of a zoom moved by a tenth after the third frame: the pixels
    // are one set (same plan, same seed), the focal length is not.
    {
        const std::string profile = scratch.home.file("zoomed.xml");
        camerashots::RigPlan plan = twoRows(camera, generatedLenses[0].wide, 42), zoomed = plan;
        zoomed.exifFocalScale = 1.1;
        const std::string a = scratch.home.file("zoom-a"), b = scratch.home.file("zoom-b");
        std::filesystem::create_directories(a);
        std::filesystem::create_directories(b);
        const camerashots::Take first = camerashots::shoot(plan, a), second = camerashots::shoot(zoomed, b);
        ASSERT_EQ(first.error + second.error, "");
        QStringList arguments{QStringLiteral("-a"), QStringLiteral("--lens-profile"), QString::fromStdString(profile),
                              QStringLiteral("-x")};
        for (std::size_t i = 0; i < first.shots.size(); ++i)
            arguments << QString::fromStdString((i < 3 ? a : b) + "/" + first.shots[i].file);
        const ProgramRun run = runProgram(scratch.home, arguments, 240000);
        const std::string log = run.err.toStdString();
        EXPECT_EQ(run.code, 3) << log;
        EXPECT_NE(log.find("the focal length changed between the images (5.8 mm, then 6.4 mm)"), std::string::npos)
            << log;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(profile)));
    }
    // Every shot's EXIF a third off the lens's focal length: the alignment says the EXIF is wrong,
    // and the entry, which lensfun files under that focal length, is refused for it.
    {
        const std::string profile = scratch.home.file("wrong.xml");
        camerashots::RigPlan plan = twoRows(camera, generatedLenses[0].wide, 43);
        plan.exifFocalScale = 1.3;
        const ProgramRun run =
            shootAndRun(scratch.home, plan, {QStringLiteral("--lens-profile"), QString::fromStdString(profile)}, 0);
        const std::string log = run.err.toStdString();
        EXPECT_EQ(run.code, 3) << log;
        EXPECT_NE(log.find("the EXIF was taken as wrong"), std::string::npos) << log;
        EXPECT_NE(log.find("took the EXIF's focal length"), std::string::npos) << log;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(profile)));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = scratch.home.file(std::string(c.name) + ".xml");
        const ProgramRun run = shootAndRun(scratch.home, c.plan,
                                           {QStringLiteral("--lens-profile"), QString::fromStdString(profile)}, c.shots);
        const std::string log = run.err.toStdString();
        EXPECT_EQ(run.code, 3) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("in two rows or a full turn"), std::string::npos) << log;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(profile)));
    }
}

// The profile is an output as the others are: a name of an input or of another output is refused
// before anything is done, and the input stays as it was.
using LensProfileOutput = VireoShots;

TEST_F(LensProfileOutput, NamesOfInputsAndOtherOutputsAreRefused)
{
    camerashots::RigPlan plan = twoRows(camera, generatedLenses[0].wide, 61);
    plan.rows = 1;
    const camerashots::Take take = camerashots::shoot(plan, scratch.home.path);
    ASSERT_EQ(take.error, "");
    const QString input = QString::fromStdString(scratch.home.file(take.shots.front().file));
    QFile original(input);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    const struct
    {
        const char* name;
        QStringList options;
        const char* said;
    } cases[] = {
        {"an input", {QStringLiteral("--lens-profile"), input}, "is the input file"},
        {"the script", {QStringLiteral("--lens-profile"), QStringLiteral("p.pto"), QStringLiteral("-o"), QStringLiteral("p.pto")},
         "name the same file"},
        {"without -a", {}, "give -a too"},
        // Refused as it is read, before the alignment, not after it with the whole file re-indented.
        {"a lens file nested deep", {QStringLiteral("--lens-profile"), QStringLiteral("nested.xml")},
         "nest more than 16 deep (line 1), where lensfun's database nests four; nothing was done"},
    };
    std::string nested = "<lensdatabase version=\"1\">";
    for (int i = 0; i < 20000; ++i) nested += "<lens>";
    for (int i = 0; i < 20000; ++i) nested += "</lens>";
    nested += "</lensdatabase>\n";
    writeBytes(scratch.home.file("nested.xml"), nested);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments = c.options;
        if (c.options.isEmpty())
            arguments << QStringLiteral("--lens-profile") << QStringLiteral("l.xml");
        else
            arguments.prepend(QStringLiteral("-a"));
        arguments << QStringLiteral("-x");
        for (const camerashots::Shot& s : take.shots) arguments << QString::fromStdString(scratch.home.file(s.file));
        const ProgramRun run = runProgram(scratch.home, arguments, 120000);
        EXPECT_NE(run.code, 0);
        EXPECT_NE(run.code, -1);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.said))) << run.err.toStdString();
        QFile after(input);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), bytes);
    }
    std::ifstream kept(scratch.home.file("nested.xml"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), nested);
}

// "Into my lensfun": the entry goes into the user's own lensfun folder; the program's lookup then
// finds it there as any lens of lensfun's, the next set of the lens starts from it, and says so.
using LensProfileIntoLensfun = VireoShots;

TEST_F(LensProfileIntoLensfun, TheNextSetOfTheLensStartsFromIt)
{
    const GeneratedLens& zoom = generatedLenses[0];
    const ProgramRun first =
        shootAndRun(scratch.home, twoRows(camera, zoom.wide, 51), {QStringLiteral("--lens-profile-into-lensfun")});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(first.err.indexOf(QStringLiteral("your own calibration")), -1) << first.err.toStdString();
    const std::string written = scratch.home.file("data/lensfun/quillmere-calibrations.xml");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(written))) << first.err.toStdString();

    const ProgramRun next = shootAndRun(scratch.home, twoRows(camera, zoom.wide, 52), {QStringLiteral("-o"), QStringLiteral("next.pto")});
    ASSERT_EQ(next.code, 0) << next.err.toStdString();
    const std::string said = "lens from lensfun: Vireo Zoom 5-15mm f/3.5-5.6 at 5.8 mm";
    EXPECT_NE(next.err.toStdString().find(said), std::string::npos) << next.err.toStdString();
    EXPECT_NE(next.err.toStdString().find("(your own calibration, " + written + ")"), std::string::npos)
        << next.err.toStdString();
}

// Sets whose EXIF has no LensModel, into the user's lensfun: a Nikon body's lens named by its
// number in the maker note's lens data is filed under lensfun's entry of that lens, which lensfun's
// own lookup by the maker note's name finds; the body without any lens name is refused (exit 3, the
// reason, no file); a compact's one lens, lensfun's or one of the camera's own, is filed where
// lensfun's lookup by the camera finds it.
// The next set of each lens starts from the entry and says it is the user's own.
TEST(LensProfileOfAnUnnamedLens, IsFiledUnderTheMakerNotesNameOrRefused)
{
    camerashots::CameraBody d7000 = body("NIKON CORPORATION", "NIKON D7000", 1.523, 1.5, true, 0, "DSC_%04d.JPG");
    d7000.writesLensModel = false;
    const camerashots::LensProfile nikkor{
        "Nikon", "Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR", 18, 0.02437, -0.06486, 0.00154, -0.3431, 0.1553,
        -0.1979, "slr-nikon.xml, Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR: ptlens at 18 mm, pa vignetting "
        "at f/5, 1000 m", 5, {0x9E, 0x40, 0x2D, 0x6A, 0x2C, 0x3C, 0xA0, 0x0E}};
    camerashots::LensProfile unnamed = nikkor, unlisted = nikkor;
    unnamed.nikonLensId = {};
    // A number missing from the table of Nikon's lenses: no name, whatever the library prints.
    unlisted.nikonLensId = {0xFD, 0x11, 0x2D, 0x6A, 0x2C, 0x3C, 0xFD, 0x0E};
    const camerashots::CameraBody sd950 = body("Canon", "Canon PowerShot SD950 IS", 4.7, 4.0 / 3, false, 2, "IMG_%04d.JPG");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(twoRows(d7000, nikkor, 0).photograph)))
        << "scripts/setup installs plasma-workspace-wallpapers";
    const struct
    {
        const char* name;
        camerashots::CameraBody camera;
        camerashots::LensProfile lens;
        const char* lookup; // the lens name lensfun is asked for (empty: the camera's one lens)
        const char* filed;  // the entry's name, or empty
        const char* reason; // the refusal's, or empty
    } cases[] = {
        {"a Nikon body's lens in its maker note", d7000, nikkor, "Nikon AF-S DX VR Zoom-Nikkor 18-105mm f/3.5-5.6G ED",
         "Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR", ""},
        {"a Nikon body's lens named nowhere", d7000, unnamed, "", "",
         "the NIKON D7000 takes interchangeable lenses (lensfun's Nikon F AF mount)"},
        {"a Nikon body's lens of a number no table has", d7000, unlisted, "", "",
         "the NIKON D7000 takes interchangeable lenses (lensfun's Nikon F AF mount)"},
        {"a compact", sd950, camerashots::lenses()[3], "", "Canon PowerShot SD950 IS & compatibles (Standard)", ""},
        {"a compact lensfun does not know", body("Vireo", "Vireo HX 9", 6.05, 4.0 / 3, false, 3, "P%07d.JPG"),
         camerashots::lenses()[4], "", "Vireo HX 9 (fixed lens)", ""},
    };
    unsigned seed = 71;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LensfunHome scratch;
        const std::string written = scratch.home.file("data/lensfun/quillmere-calibrations.xml");
        const ProgramRun first = shootAndRun(scratch.home, twoRows(c.camera, c.lens, seed++),
                                             {QStringLiteral("--lens-profile-into-lensfun")});
        const std::string log = first.err.toStdString();
        if (*c.reason) {
            EXPECT_EQ(first.code, 3) << log;
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
            EXPECT_EQ(log.find("(fixed lens)"), std::string::npos) << log;
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(written)));
            continue;
        }
        ASSERT_EQ(first.code, 0) << log;
        {
            LensfunLookup lensfun;
            ASSERT_TRUE(lensfun.find("", c.camera.maker, c.camera.model, c.lookup)) << log;
            // The plain name, not the locale's (lensfun's "fixed lens" of every compact).
            EXPECT_STREQ(lensfun.lenses[0]->Model, c.filed);
            EXPECT_FALSE(lensfun.lenses[1]) << "a second lens: " << lf_mlstr_get(lensfun.lenses[1]->Model);
            // At the set's focal length lensfun gives the row this run measured.
            const QRegularExpressionMatch measured =
                QRegularExpression(QStringLiteral("ptlens a (\\S+) b (\\S+) c (\\S+) ")).match(first.err);
            ASSERT_TRUE(measured.hasMatch()) << log;
            lfLensCalibDistortion row{};
            ASSERT_TRUE(lf_lens_interpolate_distortion(lensfun.lenses[0], float(c.lens.focalMm), &row));
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(row.Terms[i], measured.captured(i + 1).toDouble(), 1e-6) << i;
        }
        const ProgramRun next = shootAndRun(scratch.home, twoRows(c.camera, c.lens, seed++),
                                            {QStringLiteral("-o"), QStringLiteral("next.pto")});
        const std::string said = next.err.toStdString();
        ASSERT_EQ(next.code, 0) << said;
        EXPECT_NE(said.find(std::string("lens from lensfun: ") + c.filed + " at "), std::string::npos) << said;
        EXPECT_NE(said.find("(your own calibration, " + written + ")"), std::string::npos) << said;
    }
}

} // namespace
