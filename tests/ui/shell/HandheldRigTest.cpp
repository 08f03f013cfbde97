// Hand-held rigs as cameras take them (tools/camerashots: real lenses' distortion and
// vignetting, noise, JPEG, the EXIF cameras write and their file names, roll and pitch drift,
// parallax and a passer-by) through the real program's alignment, held against the truth they
// were shot with; and the real hand-held pairs Debian packages with octave-vlfeat.

#include "tests/ScratchFolder.h"
#include "tests/plugins/rawmill/DngFixture.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/CameraShots.h"
#include "tools/camerashots/ScriptTruth.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace norv;

std::string testName(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class HandheldRig : public testing::TestWithParam<camerashots::RigPlan>
{};

} // namespace

namespace norv::camerashots {
// gtest names a failing row by its plan.
void PrintTo(const RigPlan& plan, std::ostream* out)
{
    *out << plan.name;
}
} // namespace norv::camerashots

namespace {

// One alignment of a rig through the real program: the script it saved and what it logged.
struct RigRun
{
    camerashots::Script script;
    camerashots::Accuracy accuracy;
    std::string log;
    int code = -1; // the program's exit code
    int shots = 0;
    double hfov = 0; // the truth, degrees
};

// mayRefuse: the program may end with exit 3, the alignment found implausible; givenFocal: the
// true focal length times this is given with -f (0: none is).
RigRun alignRig(const camerashots::RigPlan& plan, bool mayRefuse = false, double givenFocal = 0.0)
{
    RigRun out;
    ScratchFolder home;
    const camerashots::Take take = camerashots::shoot(plan, home.path);
    EXPECT_EQ(take.error, "");
    out.shots = int(take.shots.size());
    out.hfov = take.hfov;
    QStringList arguments{"-a", "-o", "rig.pto", "-x"};
    if (givenFocal > 0.0) arguments << "-f" << QString::number(take.focal35 * givenFocal, 'g', 12);
    for (const camerashots::Shot& s : take.shots) arguments << QString::fromStdString(home.file(s.file));
    const ProgramRun run = runProgram(home, arguments, 240000);
    out.log = run.err.toStdString();
    out.code = run.code;
    if (!(mayRefuse && run.code == 3)) {
        EXPECT_EQ(run.code, 0) << out.log;
    }
    out.script = camerashots::readScript(home.file("rig.pto"));
    if (out.script.read) out.accuracy = camerashots::accuracyOf(out.script, take);
    return out;
}

// The field of view within 1 % of the truth without -f (from the EXIF and the fit), the relative
// turn of every two overlapping shots within 0.05 degrees, the horizon level within half a
// degree, a panorama wider than tall, and the lens's bend undone within 0.3 px up to the corners.
void alignsAsTheCameraTookIt(const camerashots::RigPlan& plan)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(plan.photograph)))
        << "scripts/setup installs plasma-workspace-wallpapers";
    const RigRun run = alignRig(plan);
    ASSERT_TRUE(run.script.read) << run.log;
    const camerashots::Accuracy& a = run.accuracy;
    EXPECT_EQ(a.images, run.shots);
    EXPECT_LT(a.fieldError, 0.01) << "true field " << run.hfov << " degrees";
    // A single row bends a lens lensfun does not know by the quadratic term alone: a compact's
    // barrel, as strong in the higher terms, stays up to 2 pixels off at the corners, and turns
    // its pairs by up to a tenth of a degree where near things leave it the far layer alone.
    const bool quadraticOnly = plan.rows == 1 && run.log.find("lens from lensfun") == std::string::npos;
    EXPECT_LT(a.worstTurn, quadraticOnly ? 0.1 : 0.05);
    EXPECT_LT(a.horizonTilt, 0.5);
    EXPECT_GT(a.width, a.height) << "the panorama is not upright";
    EXPECT_LT(a.cornerDistortion, quadraticOnly ? 2.0 : 0.3);
    // A single row frees neither the field (checked above) nor the lens's higher terms or its
    // centre: the script's a, c, d and e are the known lens's or none, as every image shares.
    if (quadraticOnly && run.script.images.size() > 1) {
        for (const camerashots::ScriptImage& image : run.script.images)
            for (const char* term : {"d", "e"}) {
                EXPECT_EQ(image.value(term), 0.0) << image.name << " " << term;
            }
    }
    // A lens without distortion is fitted none: the overlaps of a row do not ask for one.
    if (plan.lens.a == 0 && plan.lens.b == 0 && plan.lens.c == 0) {
        for (const camerashots::ScriptImage& image : run.script.images)
            for (const char* term : {"a", "b", "c", "d", "e"}) {
                EXPECT_EQ(image.value(term), 0.0) << image.name << " " << term;
            }
    }
    // A wall whose photograph repeats shows frames that never overlapped the same stretch of it:
    // such a pair is left out, and said.
    if (plan.nearRepeats) {
        EXPECT_NE(run.log.find("share no field (a texture that repeats, not an overlap)"), std::string::npos)
            << run.log;
    }
    // A wrong EXIF is said; a right one is never called wrong.
    const bool saidWrong = run.log.find("the EXIF was taken as wrong") != std::string::npos;
    EXPECT_EQ(saidWrong, plan.exifFocalScale != 1.0) << run.log;
    std::printf("%s: field %.3f %%, worst turn %.4f deg (any two %.4f), horizon %.3f deg, corners %.3f px, %g x %g\n",
                plan.name.c_str(), a.fieldError * 100, a.worstTurn, a.worstSpan, a.horizonTilt, a.cornerDistortion,
                a.width, a.height);
}

TEST_P(HandheldRig, AlignsAsTheCameraTookIt)
{
    alignsAsTheCameraTookIt(GetParam());
}

const auto rigTestName = [](const testing::TestParamInfo<camerashots::RigPlan>& info) {
    return testName(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(Table, HandheldRig, testing::ValuesIn(camerashots::handheldRigs()), rigTestName);

// The table's rig of that name with its wallpaper installed; none, and the test failed, otherwise.
std::optional<camerashots::RigPlan> rigNamed(const std::string& name)
{
    for (const camerashots::RigPlan& plan : camerashots::handheldRigs())
        if (plan.name == name) {
            if (QFileInfo::exists(QString::fromStdString(plan.photograph))) return plan;
            ADD_FAILURE() << "scripts/setup installs plasma-workspace-wallpapers";
            return std::nullopt;
        }
    ADD_FAILURE() << "no rig named " << name;
    return std::nullopt;
}

// Larger frames of the wall rig: the wall's texture then recurs within the row, so frames a
// quarter turn apart also match, on the wall alone, with as many points after the thinning as
// true neighbours. Such a pair must not displace a true one (the row folded 111 degrees).
std::vector<camerashots::RigPlan> largerFrames()
{
    std::vector<camerashots::RigPlan> picked;
    for (camerashots::RigPlan plan : camerashots::handheldRigs())
        if (plan.name == "parallax-wall-1.5m") {
            plan.width = 1280;
            plan.height = 853;
            plan.nearRepeats = true;
            picked.push_back(plan);
        }
    return picked;
}
INSTANTIATE_TEST_SUITE_P(LargerFrames, HandheldRig, testing::ValuesIn(largerFrames()), rigTestName);

// Portrait rows as cameras store them: the sensor's rows as they lie, landscape, with the
// Orientation tag saying which way to turn them (6 a quarter clockwise, 8 anticlockwise). The
// focal plane's resolution runs along the stored width, so the field must be taken across the
// frame's short side once it is turned. And rows whose pixels were turned upright with the tag
// left behind.
std::vector<camerashots::RigPlan> portraitRows()
{
    std::vector<camerashots::RigPlan> picked;
    for (const camerashots::RigPlan& row : camerashots::handheldRigs())
        if (row.name == "canon-barrel-row")
            for (const int orientation : {6, 8}) {
                camerashots::RigPlan plan = row;
                std::swap(plan.width, plan.height);
                plan.orientation = orientation;
                plan.overlap = 0.35;
                plan.name += "-stored-" + std::to_string(orientation);
                picked.push_back(plan);
                // The same frames turned upright by a photo tool that left the tag: the images'
                // own row says which way is up, not the stale tag.
                plan.staleOrientation = true;
                plan.name = row.name + "-stale-" + std::to_string(orientation);
                picked.push_back(plan);
            }
    return picked;
}
INSTANTIATE_TEST_SUITE_P(Portrait, HandheldRig, testing::ValuesIn(portraitRows()), rigTestName);

// The kerb in larger frames: the matches of the near and the far layer ask for turns degrees
// apart, and a row of four fits them nearly as well with the field and every turn shrunk together
// and the lens bent to match. Each pair's far layer, the points one rotation holds, aligns the
// row at the camera's field; the kerb is left to the seams, and the log says so.
TEST(HandheldRigKerb, LargerFramesAlignOnTheFarLayerAtTheCamerasField)
{
    const std::optional<camerashots::RigPlan> found = rigNamed("parallax-kerb-3m");
    ASSERT_TRUE(found);
    camerashots::RigPlan plan = *found;
    plan.width = 960;
    plan.height = 640;
    const RigRun run = alignRig(plan);
    ASSERT_TRUE(run.script.read) << run.log;
    EXPECT_NE(run.log.find("left to the seams (near things, the camera moved)"), std::string::npos) << run.log;
    EXPECT_LT(run.accuracy.fieldError, 0.01) << run.log;
    EXPECT_LT(run.accuracy.worstTurn, 0.05) << run.log;
    EXPECT_LT(run.accuracy.horizonTilt, 0.5) << run.log;
    EXPECT_GT(run.accuracy.width, run.accuracy.height) << run.log;
}

// A near wall at a metre across nearly all of the frames, the camera swinging 10 to 20 cm between
// shots: the wall's distance along the rays changes across each overlap, so no set of a pair's
// points, near or far, agrees with one rotation. A panorama can still be made of it: the run ends
// with it, the camera's field held, and a warning that names the pairs and what to do.
TEST(HandheldRigNearWall, NoLayerThatOneRotationHoldsIsAWarningThatNamesThePairsAndTheRemedies)
{
    const std::optional<camerashots::RigPlan> found = rigNamed("parallax-wall-1.5m");
    ASSERT_TRUE(found);
    camerashots::RigPlan plan = *found;
    plan.nearDistance = 1.0;
    plan.nearTop = -0.2;
    plan.stepMin = 0.10;
    plan.stepMax = 0.20;
    const RigRun run = alignRig(plan);
    EXPECT_EQ(run.code, 0) << run.log;
    ASSERT_TRUE(run.script.read) << run.log;
    EXPECT_NE(run.log.find("Warning: near and far things ask for different turns (the images "), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("try --refine-overlaps, a mask over the near things"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("glaubwürdiges Panorama"), std::string::npos) << run.log;
    EXPECT_LT(run.accuracy.fieldError, 0.01) << run.log;
    EXPECT_GT(run.accuracy.width, run.accuracy.height) << run.log;
}

// A field of view that is a guess (a camera that writes its focal length alone) and that a
// single row cannot measure is said, as a warning the progress events carry; a field the camera
// measured is not.
TEST(HandheldRigGuess, AGuessedFieldIsSaidAndAMeasuredOneIsNot)
{
    for (const auto& [name, said] : {std::pair{"focal-length-alone", true}, std::pair{"canon-barrel-row", false}}) {
        SCOPED_TRACE(name);
        const std::optional<camerashots::RigPlan> plan = rigNamed(name);
        ASSERT_TRUE(plan);
        ScratchFolder home;
        const camerashots::Take take = camerashots::shoot(*plan, home.path);
        ASSERT_EQ(take.error, "");
        QStringList arguments{"-a", "--progress", "json", "--report", "report.json", "-o", "rig.pto", "-x"};
        for (const camerashots::Shot& s : take.shots) arguments << QString::fromStdString(home.file(s.file));
        const ProgramRun run = runProgram(home, arguments, 240000);
        const std::string log = run.err.toStdString();
        ASSERT_EQ(run.code, 0) << log;
        const std::string warning = "\"level\":\"warning\",\"text\":\"the field of view, ";
        const std::string::size_type at = log.find(warning);
        const bool warned = at != std::string::npos && log.find("rests on a guess of ") != std::string::npos;
        EXPECT_EQ(warned, said) << log;
        // The report says it too: the guess and its value, the same the log gives.
        QFile file(QString::fromStdString(home.file("report.json")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log;
        const QJsonObject field =
            QJsonDocument::fromJson(file.readAll())["panoramas"][0]["field_of_view"].toObject();
        EXPECT_EQ(field["guessed"].toBool(), said) << log;
        ASSERT_TRUE(field["degrees"].isDouble()) << log;
        if (said) {
            const double logged = std::stod(log.substr(at + warning.size()));
            EXPECT_NEAR(field["degrees"].toDouble(), logged, 0.05) << log;
            EXPECT_TRUE(field["note"].toString().contains(QLatin1String("rests on a guess of "))) << log;
        } else {
            EXPECT_FALSE(field.contains("note"));
        }
    }
}

// The kit zoom's barrel at 18 mm, three times: its EXIF naming the lens (lensfun has it), naming
// a lens lensfun does not know, and naming none. The known lens starts the fit from its
// calibration and ends at least as near the truth; an unknown one changes nothing at all.
TEST(HandheldRigLens, KnownLensStartsTheFitAndAnUnknownOneChangesNothing)
{
    const std::optional<camerashots::RigPlan> found = rigNamed("canon-barrel-row");
    ASSERT_TRUE(found);
    camerashots::RigPlan unknown = *found, unnamed = *found;
    unknown.lens.model = "Vireo 18mm f/4";
    unnamed.lens.model.clear();
    const RigRun known = alignRig(*found), stranger = alignRig(unknown), none = alignRig(unnamed);
    ASSERT_TRUE(known.script.read && stranger.script.read && none.script.read);

    EXPECT_NE(known.log.find("lens from lensfun: Canon EF-S 18-55mm f/3.5-5.6 IS STM at 18.0 mm"),
              std::string::npos)
        << known.log;
    EXPECT_NE(stranger.log.find("lens \"Vireo 18mm f/4\" not found in lensfun"), std::string::npos) << stranger.log;
    EXPECT_NE(none.log.find("no lens named in EXIF"), std::string::npos) << none.log;

    const camerashots::Accuracy& a = known.accuracy;
    const camerashots::Accuracy& b = none.accuracy;
    EXPECT_LE(a.fieldError, b.fieldError + 1e-4);
    EXPECT_LE(a.worstTurn, b.worstTurn + 1e-3);
    EXPECT_LE(a.cornerDistortion, b.cornerDistortion + 0.01);
    std::printf("known lens: field %.4f %%, turn %.4f deg, corners %.3f px; none: %.4f %%, %.4f deg, %.3f px\n",
                a.fieldError * 100, a.worstTurn, a.cornerDistortion, b.fieldError * 100, b.worstTurn,
                b.cornerDistortion);

    ASSERT_EQ(stranger.script.images.size(), none.script.images.size());
    for (std::size_t i = 0; i < none.script.images.size(); ++i)
        for (const auto& [key, value] : none.script.images[i].values)
            EXPECT_NEAR(stranger.script.images[i].value(key), value, 1e-9 * std::max(1.0, std::abs(value)))
                << none.script.images[i].name << " " << key;
}

// A focal length given with -f holds the lens out of the fit; the lens lensfun knows must still be
// undone in the control points as the render undoes it, or every turn is fitted for a pinhole. A
// focal length given wrong is said.
TEST(HandheldRigGivenFocal, KnownLensIsUndoneInTheFit)
{
    const std::vector<camerashots::RigPlan> rigs = camerashots::handheldRigs();
    const auto plan = std::find_if(rigs.begin(), rigs.end(),
                                   [](const camerashots::RigPlan& p) { return p.name == "canon-barrel-overlap-20"; });
    ASSERT_NE(plan, rigs.end());
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(plan->photograph)))
        << "scripts/setup installs plasma-workspace-wallpapers";
    const RigRun run = alignRig(*plan, false, 1.0);
    ASSERT_TRUE(run.script.read) << run.log;
    const camerashots::Accuracy& a = run.accuracy;
    EXPECT_EQ(a.images, run.shots);
    EXPECT_LT(a.fieldError, 0.001);
    EXPECT_LT(a.worstTurn, 0.05);
    EXPECT_LT(a.horizonTilt, 0.5);
    EXPECT_LT(a.cornerDistortion, 0.3);
    const std::string doubt = "the focal length given may be wrong";
    EXPECT_EQ(run.log.find(doubt), std::string::npos) << run.log;
    // Twice the focal length: the row still fits, its turns shrunk to half, and nothing in the
    // residual shows it; that its pairs do not hold one rotation each is said.
    const RigRun twice = alignRig(*plan, false, 2.0);
    EXPECT_NE(twice.log.find("Warning: with the given field of view"), std::string::npos) << twice.log;
    EXPECT_NE(twice.log.find(doubt), std::string::npos) << twice.log;
}

// Cameras that tell their sensor in their maker notes alone (no 35-mm equivalent, no FocalPlane
// fields), each note laid out as the maker writes it: the note gives the start field,
// the log names the note's field, and both the start and the fit are the field of view of the
// camera's sensor (lensfun's crop factor, 0.3.3's slr-canon, compact-canon, compact-olympus,
// mil-olympus, slr-nikon and mil-samsung).
TEST(CameraSensorNotes, EachMakerNoteGivesTheStartAndTheLogNamesIt)
{
    struct Row
    {
        const char *maker, *model;
        double crop, aspect, focal;
        camerashots::SensorNote note;
        const char* field;
    };
    using camerashots::SensorNote;
    const Row rows[] = {
        {"Canon", "Canon PowerShot A70", 6.5, 4.0 / 3, 5.4, SensorNote::CanonFocalPlaneSize,
         "FocalPlaneXSize/YSize (Canon maker note)"},
        {"Canon", "Canon EOS 5D", 1.0, 1.5, 28.0, SensorNote::CanonFocalPlaneSize,
         "FocalPlaneXSize/YSize (Canon maker note)"},
        {"OLYMPUS OPTICAL CO.,LTD", "C5050Z", 4.93, 4.0 / 3, 7.1, SensorNote::OlympusFocalPlaneDiagonal,
         "FocalPlaneDiagonal (Olympus maker note)"},
        {"OLYMPUS IMAGING CORP.", "E-M5", 2.0, 4.0 / 3, 14.0, SensorNote::OlympusEquipmentDiagonal,
         "FocalPlaneDiagonal (Olympus maker note)"},
        {"NIKON CORPORATION", "NIKON D90", 1.523, 1.5, 24.0, SensorNote::NikonPixelPitch,
         "SensorPixelSize (Nikon maker note)"},
        {"SAMSUNG", "NX1000", 1.525, 1.5, 20.0, SensorNote::Samsung35mm,
         "FocalLengthIn35mmFormat (Samsung maker note)"},
    };
    const std::vector<camerashots::RigPlan> rigs = camerashots::handheldRigs();
    ASSERT_FALSE(rigs.empty());
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(rigs.front().photograph)))
        << "scripts/setup installs plasma-workspace-wallpapers";
    unsigned seed = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        camerashots::RigPlan plan = rigs.front();
        const double diagonal = std::hypot(36.0, 24.0) / row.crop;
        const double width = diagonal * row.aspect / std::hypot(row.aspect, 1.0);
        plan.camera = {row.maker,      row.model, width,   width / row.aspect, false, 0,
                       "IMG_%04d.JPG", 1,         row.note};
        plan.lens = camerashots::LensProfile{};
        plan.lens.focalMm = row.focal;
        plan.height = int(std::lround(plan.width / row.aspect));
        plan.columns = 3;
        plan.overlap = 0.35;
        plan.seed = ++seed;
        const RigRun run = alignRig(plan);
        ASSERT_TRUE(run.script.read) << run.log;
        const std::size_t field = run.log.find(std::string("focal length from "));
        const std::size_t view = run.log.find(", a view ", field);
        ASSERT_NE(view, std::string::npos) << run.log;
        EXPECT_NE(run.log.substr(field, view - field).find(row.field), std::string::npos) << run.log;
        const double start = std::atof(run.log.c_str() + view + 9);
        // Canon's note counts thousandths of an inch, Samsung's tenths of a millimetre.
        EXPECT_NEAR(start / run.hfov, 1.0, 0.003) << run.log;
        EXPECT_LT(run.accuracy.fieldError, 0.01) << "true field " << run.hfov << " degrees";
    }
}

// A RAW file's field of view comes from the same chain as a JPEG's: DNGs of a camera no database
// knows, whose EXIF directory holds the focal length and the focal plane's resolution but no 35-mm
// equivalent, start at the sensor's true field, the log names the tags, and the fit holds it.
TEST(RawRig, FocalPlaneOfTheRawFilesGivesTheStart)
{
    const std::vector<camerashots::RigPlan> rigs = camerashots::handheldRigs();
    ASSERT_FALSE(rigs.empty());
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(rigs.front().photograph)))
        << "scripts/setup installs plasma-workspace-wallpapers";
    camerashots::RigPlan plan = rigs.front();
    const double lensFocal = plan.lens.focalMm;
    plan.lens = camerashots::LensProfile{};
    plan.lens.focalMm = lensFocal;
    plan.columns = 3;
    plan.overlap = 0.35;
    plan.seed = 61;
    ScratchFolder home;
    camerashots::Take take = camerashots::shoot(plan, home.path);
    ASSERT_EQ(take.error, "");
    constexpr double focalMm = 9.1; // a compact's, as in the RAW files such cameras write
    QStringList arguments{"-a", "-o", "rig.pto", "-x"};
    for (camerashots::Shot& shot : take.shots) {
        const QImage picture = QImage(QString::fromStdString(home.file(shot.file))).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(picture.isNull()) << shot.file;
        rawtest::DngSpec spec;
        spec.width = picture.width() & ~1; // whole colour-filter cells
        spec.height = picture.height() & ~1;
        spec.picture = [&picture](int x, int y, float rgb[3]) {
            const QRgb p = picture.pixel(x, y);
            const int channels[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int c = 0; c < 3; ++c) {
                const double v = channels[c] / 255.0;
                rgb[c] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
            }
        };
        spec.make = "Corvane";
        spec.model = "Fixture One";
        spec.focalLength = focalMm;
        spec.focalPlaneX = take.focalPixels / focalMm * 25.4; // per inch, as most cameras write it
        spec.focalPlaneY = spec.focalPlaneX;
        spec.focalPlaneUnit = 2;
        shot.file = shot.file.substr(0, shot.file.rfind('.')) + ".DNG";
        ASSERT_TRUE(rawtest::writeDng(home.file(shot.file), spec));
        arguments << QString::fromStdString(home.file(shot.file));
    }
    const ProgramRun run = runProgram(home, arguments, 240000);
    const std::string log = run.err.toStdString();
    ASSERT_EQ(run.code, 0) << log;
    const std::size_t field = log.find("focal length from ");
    const std::size_t view = log.find(", a view ", field);
    ASSERT_NE(view, std::string::npos) << log;
    EXPECT_NE(log.substr(field, view - field).find("FocalPlaneX/YResolution"), std::string::npos) << log;
    EXPECT_NEAR(std::atof(log.c_str() + view + 9) / take.hfov, 1.0, 0.003) << log;
    const camerashots::Script script = camerashots::readScript(home.file("rig.pto"));
    ASSERT_TRUE(script.read) << log;
    const camerashots::Accuracy a = camerashots::accuracyOf(script, take);
    EXPECT_EQ(a.images, 3);
    EXPECT_LT(a.fieldError, 0.01) << "true field " << take.hfov << " degrees";
    EXPECT_LT(a.worstTurn, 0.05);
}

struct RealPair
{
    friend void PrintTo(const RealPair& pair, std::ostream* out) { *out << pair.first; }
    const char* first;
    const char* second;
    double fieldLow, fieldHigh; // degrees: what the camera can have seen
};

class RealHandheldPair : public testing::TestWithParam<RealPair>
{};

// octave-vlfeat's hand-held pairs at the program's defaults: a compact camera whose EXIF gives
// the focal plane of a larger original than the file (its true field about 52 degrees), and a
// phone's near roofs without any sensor size (about 61 degrees).
void comesOutUprightWithAPlausibleField(const RealPair& pair)
{
    const std::string folder = "/usr/share/octave/site/m/vlfeat/data/";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(folder + pair.first))) << "scripts/setup installs octave-vlfeat";
    ScratchFolder home;
    // A script is written beside its images.
    for (const char* name : {pair.first, pair.second})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(folder + name), QString::fromStdString(home.file(name))));
    const ProgramRun run = runProgram(home, {"-a", "-o", "pair.pto", "-x", pair.first, pair.second}, 120000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const camerashots::Script script = camerashots::readScript(home.file("pair.pto"));
    ASSERT_EQ(script.images.size(), 2u);
    for (const camerashots::ScriptImage& image : script.images) {
        EXPECT_GT(image.value("v"), pair.fieldLow) << image.name;
        EXPECT_LT(image.value("v"), pair.fieldHigh) << image.name;
        EXPECT_LT(std::abs(std::remainder(image.value("r"), 360.0)), 10.0) << image.name << " is turned";
    }
    EXPECT_GT(script.width, script.height) << "the panorama is not upright";
}

TEST_P(RealHandheldPair, ComesOutUprightWithAPlausibleField)
{
    comesOutUprightWithAPlausibleField(GetParam());
}

const std::vector<RealPair> realPairs{{"river1.jpg", "river2.jpg", 44, 60}, {"roofs1.jpg", "roofs2.jpg", 52, 70}};
const auto pairTestName = [](const testing::TestParamInfo<RealPair>& info) {
    return std::string(info.param.first).substr(0, 5);
};
INSTANTIATE_TEST_SUITE_P(Debian, RealHandheldPair, testing::ValuesIn(realPairs), pairTestName);

} // namespace
