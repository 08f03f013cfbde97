#include "engine/interchange/PtoFile.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/photometric/EmorBasis.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/ProjectImageRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace norv {
namespace {

namespace fs = std::filesystem;
constexpr double degPerRad = 180.0 / std::numbers::pi;

// A script as the peer's generator and optimiser write one: comments, options, links, a v block,
// control points of both orders and a mask.
const char* const sampleScript = R"(# hugin project file
#hugin_ptoversion 2
p f2 w4000 h2000 v360 E11.5 R0 n"TIFF_m c:LZW r:CROP"
m i0

# image lines
#-hugin  cropFactor=1
i w1200 h800 f0 v62.5 Ra0 Rb0 Rc0 Rd0 Re0 Eev11 Er1.1 Eb0.9 r1.5 p-2 y10 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 a0 b-0.01 c0 d3 e-2 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n"a.jpg"
#-hugin  cropFactor=1
i w1200 h800 f0 v=0 Ra=0 Rb=0 Rc=0 Rd=0 Re=0 Eev12 Er1 Eb1 r0 p0 y50 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 a=0 b=0 c=0 d=0 e=0 g=0 t=0 Va=0 Vb=0 Vc=0 Vd=0 Vx=0 Vy=0 Vm5 n"sub/b.jpg"

# specify variables that should be optimized
v y1
v p1
v r1
v

# control points
c n0 N1 x1100.5 y400 X100 Y410.25 t0
c n1 N0 x120 y500 X1110 Y490 t0
c n0 N1 x10 y10 X20 Y20 t1
k i1 t3 p"10 10 100 10 100 100"

#hugin_optimizeReferenceImage 0
)";

TEST(PtoFile, ReadsImagesLinksControlPointsAndMasks)
{
    PtoProject p;
    std::string error;
    ASSERT_TRUE(parsePtoText(sampleScript, p, &error)) << error;
    EXPECT_EQ(p.projection, 2);
    EXPECT_EQ(p.width, 4000);
    EXPECT_DOUBLE_EQ(p.exposure, 11.5);
    ASSERT_EQ(p.images.size(), 2u);
    EXPECT_EQ(p.images[1].path, "sub/b.jpg");
    // Linked values take the first image's; a link stays known as one.
    EXPECT_DOUBLE_EQ(p.images[1].value("v"), 62.5);
    EXPECT_DOUBLE_EQ(p.images[1].value("b"), -0.01);
    EXPECT_DOUBLE_EQ(p.images[1].value("d"), 3.0);
    EXPECT_EQ(p.images[1].links.at("v"), 0);
    EXPECT_DOUBLE_EQ(p.images[0].value("r"), 1.5);
    ASSERT_EQ(p.controlPoints.size(), 3u);
    EXPECT_DOUBLE_EQ(p.controlPoints[0].yB, 410.25);
    EXPECT_EQ(p.controlPoints[1].imageA, 1);
    ASSERT_EQ(p.masks.size(), 1u);
    EXPECT_EQ(p.masks[0].type, 3);
    EXPECT_EQ(p.masks[0].points.size(), 3u);
    EXPECT_EQ(p.optimise.size(), 3u);
}

TEST(PtoFile, NamesWhatTheProjectModelCannotHoldInOneList)
{
    PtoProject p;
    ASSERT_TRUE(parsePtoText(sampleScript, p));
    p.images[0].values["g"] = 0.5; // shear
    ProjectFileModel m;
    std::vector<std::string> notTaken, fitLog;
    std::string error;
    ASSERT_TRUE(ptoToProjectModel(p, "/shots/x.pto", m, notTaken, fitLog, &error)) << error;
    ASSERT_TRUE(rasterisePtoMasks(p, {{1200, 800}, {1200, 800}}, m, notTaken));
    std::string all;
    for (const std::string& n : notTaken) all += n + "\n";
    EXPECT_NE(all.find("Maske vom Typ 3 nicht übernommen"), std::string::npos) << all;
    EXPECT_NE(all.find("Scherung"), std::string::npos) << all;
    EXPECT_NE(all.find("Linien-Kontrollpunkte"), std::string::npos) << all;
    // The two point orders land in one pair, A the lower index.
    ASSERT_EQ(m.pairs.size(), 1u);
    ASSERT_EQ(m.pairs[0].points.size(), 2u);
    EXPECT_DOUBLE_EQ(m.pairs[0].points[1].values[0], 1110.0);
    EXPECT_DOUBLE_EQ(m.pairs[0].points[1].values[2], 120.0);
    EXPECT_TRUE(m.multiRow());
    EXPECT_EQ(m.contentLevel, 2);
    // Exposure relative to the panorama's: one EV more is half the brightness.
    EXPECT_NEAR(m.entries[1].colour->exposure / m.entries[0].colour->exposure, 0.5, 1e-12);
    EXPECT_NEAR(m.entries[0].colour->exposure, std::exp2(11.5 - 11.0), 1e-12);
    EXPECT_FALSE(fitLog.empty()); // image 0's lens was fitted
}

// The white balance is the panorama's here, each image's in a script: one the images share carries
// over exactly (the panorama's factors multiply where the script's divide); differing ones become
// their mean, and the opening says so.
TEST(PtoFile, TheImagesWhiteBalanceBecomesThePanoramas)
{
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "one for every image" : "each image its own");
        PtoProject p;
        ASSERT_TRUE(parsePtoText(sampleScript, p));
        if (shared) {
            p.images[1].values["Er"] = 1.1;
            p.images[1].values["Eb"] = 0.9;
        }
        ProjectFileModel m;
        std::vector<std::string> notTaken, fitLog;
        ASSERT_TRUE(ptoToProjectModel(p, "/shots/x.pto", m, notTaken, fitLog));
        const double red = shared ? 1.1 : std::sqrt(1.1), blue = shared ? 0.9 : std::sqrt(0.9);
        EXPECT_NEAR(m.whiteBalance[0], 1.0 / red, 1e-12);
        EXPECT_NEAR(m.whiteBalance[1], 1.0, 1e-12);
        EXPECT_NEAR(m.whiteBalance[2], 1.0 / blue, 1e-12);
        for (const ProjectEntryState& entry : m.entries) {
            EXPECT_NEAR(entry.colour->whiteBalance[3], red, 1e-12);
            EXPECT_NEAR(entry.colour->whiteBalance[5], blue, 1e-12);
        }
        const bool named = std::any_of(notTaken.begin(), notTaken.end(),
                                       [](const std::string& n) { return n.find("Weißabgleich je Bild") == 0; });
        EXPECT_EQ(named, !shared);
    }
}

// Va is the centre's brightness: one that no photograph has (black, negative, beyond 64 EV) is
// said and no vignetting is taken from it; the image keeps its exposure. A sound Va carries over.
TEST(PtoFile, AnImpossibleCentreBrightnessIsSaidAndNoVignettingTaken)
{
    struct Case
    {
        const char* va;
        bool said;
    };
    for (const Case& c : {Case{"Va0", true}, Case{"Va-0.5", true}, Case{"Va1e-300", true},
                          Case{"Va1e+30", true}, Case{"Va0.8", false}}) {
        SCOPED_TRACE(c.va);
        PtoProject p;
        std::string error;
        ASSERT_TRUE(parsePtoText(std::string("p f2 w1000 h500 v360 E0\ni w60 h40 f0 v50 Eev0 ") + c.va +
                                     " Vb-0.3 Vc0.1 Vd0 n\"a.jpg\"\n",
                                 p, &error))
            << error;
        ProjectFileModel m;
        std::vector<std::string> notTaken, fitLog;
        ASSERT_TRUE(ptoToProjectModel(p, "/shots/x.pto", m, notTaken, fitLog, &error)) << error;
        const bool named = std::any_of(notTaken.begin(), notTaken.end(), [&](const std::string& n) {
            return n == std::string("Bild 0: Vignettierung (") + c.va + " ist unmöglich; keine verwendet)";
        });
        EXPECT_EQ(named, c.said) << (notTaken.empty() ? std::string() : notTaken.front());
        const ProjectColourBlock& colour = *m.entries[0].colour;
        if (c.said) {
            EXPECT_EQ(colour.exposure, 1.0);
            EXPECT_EQ(colour.vignettingEnabled, 0);
        } else {
            EXPECT_NEAR(colour.exposure, 0.8, 1e-12);
            EXPECT_NEAR(colour.vignetting[2], -0.3 / 0.8, 1e-12);
        }
    }
}

// Masks are made only once the image files are known, at their sizes: the conversion alone makes
// none, however large the image lines claim the images to be.
bool maskBit(const ProjectMask& mask, int x, int y)
{
    return (mask.bits[std::size_t(y) * ((std::size_t(mask.width) + 7) / 8) + std::size_t(x / 8)] & (0x80 >> (x % 8))) != 0;
}

// An inclusion keeps its image whole inside it: the other images give way wherever they show the
// same place. Two cameras of one lens: the second turned 10 degrees right and 2 up and rolled, so
// its pixels meet the first's at other places, and a third that shares the first's view; a fourth
// looks the other way and never sees the place. The inclusion's place in the others' masks is
// checked against each of their pixels followed through the geometry by hand (a pinhole, the
// polynomial of the lens), and the file may be larger than its script says.
TEST(PtoFile, AnInclusionExcludesThePlaceFromEveryOtherImage)
{
    PtoProject p;
    ASSERT_TRUE(parsePtoText("p f2 w1000 h500 v360\n"
                             "i w60 h40 f0 v50 y0 p0 r0 a0.01 b-0.03 c0.01 n\"a.jpg\"\n"
                             "i w60 h40 f0 v50 y10 p2 r3 a0.01 b-0.03 c0.01 n\"b.jpg\"\n"
                             "i w60 h40 f0 v50 y0 p0 r0 a0.01 b-0.03 c0.01 n\"c.jpg\"\n"
                             "i w60 h40 f0 v50 y180 p0 r0 a0.01 b-0.03 c0.01 n\"d.jpg\"\n"
                             "k i0 t1 p\"30 5 50 5 50 30 30 30\"\n",
                             p));
    ProjectFileModel m;
    std::vector<std::string> notTaken, fitLog;
    ASSERT_TRUE(ptoToProjectModel(p, "/shots/p.pto", m, notTaken, fitLog));
    ASSERT_TRUE(rasterisePtoMasks(p, {{60, 40}, {60, 40}, {120, 80}, {60, 40}}, m, notTaken));
    EXPECT_FALSE(m.images[0].mask) << "the including image keeps all of itself";
    // The third image, at twice the size, gives way exactly over the rectangle (its centres
    // scaled); the fourth has nothing to give.
    ASSERT_TRUE(m.images[2].mask);
    const ProjectMask& same = *m.images[2].mask;
    ASSERT_EQ(same.width, 120);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const double sx = (x + 0.5) / 2 - 0.5, sy = (y + 0.5) / 2 - 0.5;
            const bool inside = sx > 30.01 && sx < 49.99 && sy > 5.01 && sy < 29.99;
            const bool outside = sx < 29.99 || sx > 50.01 || sy < 4.99 || sy > 30.01;
            if (inside) {
                EXPECT_TRUE(maskBit(same, x, y)) << x << "," << y;
            }
            if (outside) {
                EXPECT_FALSE(maskBit(same, x, y)) << x << "," << y;
            }
        }
    if (m.images[3].mask) {
        for (std::uint8_t byte : m.images[3].mask->bits) EXPECT_EQ(byte, 0);
    }

    // The turned second image: by hand, its pixel's ray in the first image's axes.
    ASSERT_TRUE(m.images[1].mask);
    const double pi = 3.14159265358979323846, f = 30 / std::tan(25 * pi / 180);
    auto imageRadius = [](double r) { return r * (((0.01 * r - 0.03) * r + 0.01) * r + 1.01); };
    auto idealRadius = [&](double rd) {
        double lo = 0, hi = 3;
        for (int i = 0; i < 60; ++i) (imageRadius((lo + hi) / 2) < rd ? lo : hi) = (lo + hi) / 2;
        return (lo + hi) / 2;
    };
    const double Y = 10 * pi / 180, P = 2 * pi / 180, R = 3 * pi / 180;
    int given = 0, checked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const double dx = x - 29.5, dy = y - 19.5, rd = std::hypot(dx, dy) / 20;
            const double k = rd > 0 ? idealRadius(rd) / rd : 1.0;
            double q[3] = {dx * k / f, dy * k / f, 1};
            // roll, then pitch, then yaw, into the world, which is the first image's axes
            double r1[3] = {std::cos(R) * q[0] - std::sin(R) * q[1], std::sin(R) * q[0] + std::cos(R) * q[1], q[2]};
            double r2[3] = {r1[0], std::cos(P) * r1[1] - std::sin(P) * r1[2], std::sin(P) * r1[1] + std::cos(P) * r1[2]};
            double d[3] = {std::cos(Y) * r2[0] + std::sin(Y) * r2[2], r2[1], -std::sin(Y) * r2[0] + std::cos(Y) * r2[2]};
            const double ux = d[0] / d[2] * f, uy = d[1] / d[2] * f, ru = std::hypot(ux, uy) / 20;
            const double s = ru > 0 ? imageRadius(ru) / ru : 1.0;
            const double hx = 29.5 + ux * s, hy = 19.5 + uy * s;
            const bool set = maskBit(*m.images[1].mask, x, y);
            given += set;
            if (hx > 30.05 && hx < 49.95 && hy > 5.05 && hy < 29.95) {
                EXPECT_TRUE(set) << x << "," << y << " at " << hx << "," << hy;
                ++checked;
            }
            if (hx < 29.95 || hx > 50.05 || hy < 4.95 || hy > 30.05) {
                EXPECT_FALSE(set) << x << "," << y << " at " << hx << "," << hy;
            }
        }
    EXPECT_GT(checked, 100) << "the turned image shows most of the place";
    EXPECT_GT(given, 100);

    // Files too large to follow every pixel of: named, and no mask is made for them.
    PtoProject large;
    ASSERT_TRUE(parsePtoText("p f2 w1000 h500 v360\ni w60 h40 f0 v50 n\"a.jpg\"\ni w60 h40 f0 v50 y5 n\"b.jpg\"\n"
                             "k i0 t1 p\"30 5 50 5 50 30\"\n",
                             large));
    ProjectFileModel lm;
    std::vector<std::string> largeNotes;
    ASSERT_TRUE(ptoToProjectModel(large, "/shots/p.pto", lm, largeNotes, fitLog));
    ASSERT_TRUE(rasterisePtoMasks(large, {{60, 40}, {40000, 25000}}, lm, largeNotes));
    EXPECT_FALSE(lm.images[1].mask);
    std::string said;
    for (const std::string& n : largeNotes) said += n + "\n";
    EXPECT_NE(said.find("Einschlussmaske (zu groß)"), std::string::npos) << said;

    // A fisheye that includes: said, not guessed.
    PtoProject fish;
    ASSERT_TRUE(parsePtoText("p f2 w1000 h500 v360\ni w60 h40 f3 v150 n\"a.jpg\"\ni w60 h40 f0 v50 n\"b.jpg\"\n"
                             "k i0 t1 p\"30 5 50 5 50 30\"\n",
                             fish));
    ProjectFileModel fm;
    std::vector<std::string> fishNotes;
    ASSERT_TRUE(ptoToProjectModel(fish, "/shots/p.pto", fm, fishNotes, fitLog));
    ASSERT_TRUE(rasterisePtoMasks(fish, {{60, 40}, {60, 40}}, fm, fishNotes));
    std::string all;
    for (const std::string& n : fishNotes) all += n + "\n";
    EXPECT_NE(all.find("Einschlussmasken"), std::string::npos) << all;
}

TEST(PtoFile, MasksBecomeTheImagesBitMasksAtTheFilesSizes)
{
    // A 10 x 4 image (pixel centres at whole numbers, as the peer's renderer has them): an
    // exclusion over columns 1..3 of every row, a lens mask over column 5 of rows 2..3, and an
    // inclusion, which leaves its own image's mask as it is.
    PtoProject p;
    ASSERT_TRUE(parsePtoText("p f2 w100 h50 v360\ni w10 h4 f0 v50 n\"a.jpg\"\n"
                             "k i0 t0 p\"0.6 -1 3.4 -1 3.4 9 0.6 9\"\n"
                             "k i0 t1 p\"-1 -1 7.5 -1 7.5 9 -1 9\"\n"
                             "k i0 t4 p\"4.5 1.5 5.5 1.5 5.5 9 4.5 9\"\n",
                             p));
    ProjectFileModel m;
    std::vector<std::string> notTaken, fitLog;
    ASSERT_TRUE(ptoToProjectModel(p, "/shots/p.pto", m, notTaken, fitLog));
    EXPECT_FALSE(m.images[0].mask);
    ASSERT_TRUE(rasterisePtoMasks(p, {{10, 4}}, m, notTaken));
    ASSERT_TRUE(m.images[0].mask);
    const ProjectMask& mask = *m.images[0].mask;
    ASSERT_EQ(mask.bits.size(), 8u);
    const char* const rows[] = {"0111000000", "0111000000", "0111010000", "0111010000"};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool set = (mask.bits[std::size_t(y * 2 + x / 8)] & (0x80 >> (x % 8))) != 0;
            EXPECT_EQ(set, rows[y][x] == '1');
        }
    EXPECT_EQ(mask.bits[1] & 0x3F, 0); // the bits past the width stay clear

    // Image lines claiming 40,000 x 25,000 pixels each: the masks are as large as the files are, and
    // all of them together stay within the bound (the image past it is named).
    std::string script = "p f2 w100 h50 v360\n";
    for (int i = 0; i < 3; ++i) script += "i w40000 h25000 f0 v50 n\"" + std::to_string(i) + ".jpg\"\n";
    for (int i = 0; i < 3; ++i) script += "k i" + std::to_string(i) + " t0 p\"0 0 20000 0 20000 25000\"\n";
    PtoProject large;
    ASSERT_TRUE(parsePtoText(script, large));
    ProjectFileModel lm;
    notTaken.clear();
    ASSERT_TRUE(ptoToProjectModel(large, "/shots/p.pto", lm, notTaken, fitLog));
    for (const ProjectImage& image : lm.images) EXPECT_FALSE(image.mask);
    ASSERT_TRUE(rasterisePtoMasks(large, {{400, 250}, {400, 250}, {400, 250}}, lm, notTaken));
    for (const ProjectImage& image : lm.images) {
        ASSERT_TRUE(image.mask);
        EXPECT_EQ(image.mask->width, 400);
        EXPECT_TRUE(maskBit(*image.mask, 100, 10)); // inside the triangle, scaled to the file
        EXPECT_FALSE(maskBit(*image.mask, 300, 10));
    }
    // Six files of 13,000 x 14,000 pixels with a small mask each: five fit the bound in all.
    std::string six = "p f2 w100 h50 v360\n";
    for (int i = 0; i < 6; ++i) six += "i w13000 h14000 f0 v50 n\"" + std::to_string(i) + ".jpg\"\n";
    for (int i = 0; i < 6; ++i) six += "k i" + std::to_string(i) + " t0 p\"0 0 10 0 10 10\"\n";
    PtoProject sixImages;
    ASSERT_TRUE(parsePtoText(six, sixImages));
    ProjectFileModel bounded;
    ASSERT_TRUE(ptoToProjectModel(sixImages, "/shots/p.pto", bounded, notTaken, fitLog));
    notTaken.clear();
    ASSERT_TRUE(rasterisePtoMasks(sixImages, std::vector<std::array<int, 2>>(6, {13000, 14000}), bounded, notTaken));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(bounded.images[std::size_t(i)].mask) << i;
    EXPECT_FALSE(bounded.images[5].mask);
    ASSERT_EQ(notTaken.size(), 1u);
    EXPECT_NE(notTaken[0].find("Bild 5: Masken (zu groß)"), std::string::npos) << notTaken[0];
}

TEST(PtoFile, RefusesDamagedAndHostileScripts)
{
    const std::string head = "p f2 w100 h50 v360\n";
    const std::string img = "i w10 h10 f0 v50 y0 p0 r0 n\"a.jpg\"\n";
    std::string manyImages = head;
    for (int i = 0; i <= maxPtoImages; ++i) manyImages += img;
    struct Case
    {
        const char* name;
        std::string text;
        const char* error;
    };
    // A NUL byte inside a line, which a string literal would end at.
    static const char binaryBytes[] = "i w10 h10 f0 v50 n\"a\0.jpg\"\n";
    const std::string binaryLine(binaryBytes, sizeof binaryBytes - 1);
    const Case cases[] = {
        {"not a script", "hello world\n", "kein Hugin-Projekt"},
        {"no images", head, "kein Hugin-Projekt"},
        {"bad number", head + "i w10 h10 f0 v5x0 n\"a.jpg\"\n", "keine Zahl"},
        {"huge image", head + "i w900000 h900000 f0 v50 n\"a.jpg\"\n", "zu groß"},
        {"huge panorama", "p f2 w99999999 h50 v360\n" + img, "unmöglich"},
        {"negative side", head + "i w-5 h10 f0 v50 n\"a.jpg\"\n", "unmöglich"},
        {"too many images", manyImages, "mehr als"},
        {"link ring", head + "i w10 h10 f0 v=1 n\"a.jpg\"\ni w10 h10 f0 v=0 n\"b.jpg\"\n", "Ring"},
        {"self link", head + "i w10 h10 f0 v=0 n\"a.jpg\"\n", "Ring"},
        {"link to nothing", head + "i w10 h10 f0 v=7 n\"a.jpg\"\n", "nicht gibt"},
        {"point to nothing", head + img + "c n0 N4 x1 y1 X2 Y2 t0\n", "nicht gibt"},
        {"open quote", head + "i w10 h10 f0 v50 n\"a.jpg\n", "Anführungszeichen"},
        {"no name", head + "i w10 h10 f0 v50\n", "Dateinamen"},
        {"binary", head + binaryLine, "Textdatei"},
        {"yaw no number", head + "i w10 h10 f0 v50 ynan n\"a.jpg\"\n", "keine Zahl"},
        {"view infinite", head + "i w10 h10 f0 vinf n\"a.jpg\"\n", "keine Zahl"},
        {"point no number", head + img + img + "c n0 N1 xnan y1 X2 Y2 t0\n", "keine Zahl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtoProject p;
        p.width = -42;
        std::string error;
        EXPECT_FALSE(parsePtoText(c.text, p, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(p.width, -42); // untouched
    }
}

// Image paths as the peer's tools write them (absolute, or out of the script's folder) are the
// user's; what is refused is what cannot be an image file, and impossible lenses.
TEST(PtoFile, TakesImagePathsAsThePeersToolsWriteThemAndRefusesImpossibleLenses)
{
    struct Case
    {
        const char* path;
        const char* line;
        bool ok;
    };
    const Case cases[] = {
        {"a.jpg", "v50", true},          {"sub/../a.jpg", "v50", true}, {"/shots/sub/a.jpg", "v50", true},
        {"../photos/a.jpg", "v50", true}, {"/elsewhere/a.jpg", "v50", true}, {"a.jpg", "v0", false},
        {"a.jpg", "v200", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.line);
        PtoProject p;
        ASSERT_TRUE(parsePtoText(std::string("p f2 w100 h50 v360\ni w10 h10 f0 ") + c.line + " n\"" + c.path + "\"\n", p));
        ProjectFileModel m;
        std::vector<std::string> notTaken, fitLog;
        std::string error;
        EXPECT_EQ(ptoToProjectModel(p, "/shots/p.pto", m, notTaken, fitLog, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(m.images[0].path, c.path);
        }
    }

    // What an image path may name: a regular readable file with something in it; an absent file is
    // left to the opening, which asks for it as missing.
    const fs::path dir = fs::temp_directory_path() / ("pto-files-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.jpg");
    std::ofstream(dir / "image.jpg") << "\xff\xd8\xff";
    std::ofstream(dir / "empty.jpg");
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    const struct
    {
        std::string path;
        const char* says; // nullptr: no problem
    } files[] = {
        {(dir / "image.jpg").string(), nullptr}, {(dir / "absent.jpg").string(), nullptr},
        {(dir / "folder.jpg").string(), "Ordner"}, {(dir / "fifo.jpg").string(), "Pipe"},
        {"/dev/zero", "Gerät"},                    {"/proc/self/status", "des Systems"},
        {(dir / "empty.jpg").string(), "leer"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const std::string problem = ptoImageFileProblem(f.path);
        if (!f.says) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(f.says), std::string::npos) << problem;
            EXPECT_NE(problem.find(f.path), std::string::npos) << problem;
        }
    }
    // Saved, images below the script's folder are named relative to it, others absolutely; a name
    // a script cannot hold is refused and nothing is written.
    ProjectFileModel model;
    for (const std::string& path : {(dir / "sub/a.jpg").string(), std::string("/elsewhere/b.jpg")}) {
        ProjectImage image;
        image.path = path;
        image.width = 10;
        image.height = 10;
        model.images.push_back(image);
        model.entries.emplace_back();
    }
    std::vector<std::string> saveLog;
    std::string saveError;
    ASSERT_TRUE(savePtoFile((dir / "p.pto").string(), model, saveLog, &saveError)) << saveError;
    PtoProject saved;
    std::ifstream in(dir / "p.pto");
    ASSERT_TRUE(parsePtoText(std::string(std::istreambuf_iterator<char>(in), {}), saved));
    EXPECT_EQ(saved.images[0].path, "sub/a.jpg");
    EXPECT_EQ(saved.images[1].path, "/elsewhere/b.jpg");
    model.images[1].path = "/elsewhere/say \"cheese\".jpg";
    EXPECT_FALSE(savePtoFile((dir / "q.pto").string(), model, saveLog, &saveError));
    EXPECT_NE(saveError.find("quotation mark"), std::string::npos) << saveError;
    EXPECT_FALSE(fs::exists(dir / "q.pto"));

    // A script named like a project but a pipe or a folder is no script, and asking does not block.
    EXPECT_FALSE(isPtoFile((dir / "fifo.jpg").string()));
    EXPECT_FALSE(isPtoFile((dir / "folder.jpg").string()));
    fs::remove_all(dir);
}

// A chain of links through every image (each image's values linked to the next one's) is followed
// once per link, not once per image and link.
TEST(PtoFile, LongChainsOfLinksResolveToTheValueAtTheirEnd)
{
    std::string script = "p f2 w100 h50 v360\n";
    const char* const keys[] = {"v", "a", "b", "c", "d", "e", "g", "t", "Va", "Vb", "Vc", "Vd", "Vx", "Vy",
                                "Ra", "Rb", "Rc", "Rd", "Re", "Eev", "Er", "Eb", "r", "p", "y", "TrX", "TrY",
                                "TrZ", "Tpy", "Tpp"};
    for (int i = 0; i < maxPtoImages; ++i) {
        script += "i w10 h10 f0";
        for (const char* key : keys)
            script += std::string(" ") + key + (i + 1 < maxPtoImages ? "=" + std::to_string(i + 1) : std::string("0.5"));
        script += " n\"a.jpg\"\n";
    }
    PtoProject p;
    std::string error;
    ASSERT_TRUE(parsePtoText(script, p, &error)) << error;
    for (const int i : {0, maxPtoImages / 2, maxPtoImages - 1})
        for (const char* key : keys) EXPECT_EQ(p.images[std::size_t(i)].value(key), 0.5) << i << " " << key;
    EXPECT_EQ(p.images[0].links.at("v"), 1);
}

TEST(PtoFile, LensFitsAreExactForAnIdealLensAndCloseForRealOnes)
{
    struct Case
    {
        double a, b, c;
        double maxResidual; // half short sides
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0},
        {0.0, -0.01, 0.0, 1e-4},
        {0.002, -0.035, 0.01, 1e-3},
        {0.0, 0.05, -0.06, 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        double residual = 1.0;
        const auto k = fitProgramLens(c.a, c.b, c.c, 1.8, &residual);
        EXPECT_LE(residual, c.maxResidual);
        double back = 1.0;
        const auto abc = fitScriptLens(k, 1.8, &back);
        EXPECT_LE(back, c.maxResidual + 1e-4);
        EXPECT_NEAR(abc[0], c.a, 0.01);
        EXPECT_NEAR(abc[1], c.b, 0.01);
        EXPECT_NEAR(abc[2], c.c, 0.01);
    }
    // Vignetting: the same polynomial on both sides once the script's centre value is divided out.
    double residual = 1.0;
    const auto v = fitProgramVignetting({2.0, -0.6, 0.1, -0.02}, &residual);
    EXPECT_EQ(residual, 0.0);
    EXPECT_EQ(v, (std::array<double, 3>{-0.01, 0.05, -0.3}));
    EXPECT_EQ(fitScriptVignetting(v, &residual), (std::array<double, 4>{1.0, -0.3, 0.05, -0.01}));
}

TEST(PtoFile, WrittenScriptReadsBackToTheSameProject)
{
    PtoProject p;
    ASSERT_TRUE(parsePtoText(sampleScript, p));
    ProjectFileModel m;
    std::vector<std::string> notTaken, fitLog;
    ASSERT_TRUE(ptoToProjectModel(p, "/shots/x.pto", m, notTaken, fitLog));
    PtoProject written;
    ASSERT_TRUE(projectModelToPto(m, written, fitLog));
    PtoProject again;
    std::string error;
    ASSERT_TRUE(parsePtoText(writePtoText(written), again, &error)) << error;
    ProjectFileModel m2;
    ASSERT_TRUE(ptoToProjectModel(again, "/shots/x.pto", m2, notTaken, fitLog));
    // Features that round-trip: paths, sizes, angles, lens, shifts, exposure, white balance,
    // control points, the panorama's projection.
    ASSERT_EQ(m2.images.size(), 2u);
    EXPECT_EQ(m2.outputCode & 2, m.outputCode & 2);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m2.images[i].path, m.images[i].path);
        EXPECT_EQ(m2.images[i].width, m.images[i].width);
        const ProjectImageGeometry& g1 = *m.entries[i].geometry;
        const ProjectImageGeometry& g2 = *m2.entries[i].geometry;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(g2.angles[std::size_t(k)], g1.angles[std::size_t(k)], 1e-12);
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(g2.distortion->values[std::size_t(k)], g1.distortion->values[std::size_t(k)], 2e-3);
        EXPECT_EQ(g2.distortion->lensType, g1.distortion->lensType);
        // Exposures are relative to the panorama's, which the writer makes 0.
        EXPECT_NEAR(m2.entries[i].colour->exposure / m2.entries[0].colour->exposure,
                    m.entries[i].colour->exposure / m.entries[0].colour->exposure, 1e-12);
        EXPECT_NEAR(m2.entries[i].colour->whiteBalance[3], m.entries[i].colour->whiteBalance[3], 1e-12);
        EXPECT_NEAR(m2.entries[i].colour->whiteBalance[5], m.entries[i].colour->whiteBalance[5], 1e-12);
    }
    ASSERT_EQ(m2.pairs.size(), 1u);
    EXPECT_EQ(m2.pairs[0].points, m.pairs[0].points);

    // The panorama line is the program's render: its pixels per degree over the full turn,
    // cropped to the part it renders (whose tilt grows downwards: -20 is 20 degrees above the
    // horizon, the crop's top row).
    const PtoCanvas canvas{10.0, 150.0, 230.0, -20.0, 35.0};
    PtoProject framed;
    ASSERT_TRUE(projectModelToPto(m, framed, fitLog, nullptr, nullptr, &canvas));
    EXPECT_EQ(framed.projection, 2);
    EXPECT_EQ(framed.width, 3600);
    EXPECT_EQ(framed.height, 1800);
    EXPECT_EQ(framed.hfov, 360.0);
    ASSERT_TRUE(framed.hasCrop);
    EXPECT_EQ(framed.crop, (std::array<double, 4>{1500, 2300, 700, 1250}));
    PtoProject reread;
    ASSERT_TRUE(parsePtoText(writePtoText(framed), reread));
    EXPECT_EQ(reread.crop, framed.crop);

    // With the render's size, the crop is that many pixels, centred on the render within half a
    // pixel, whatever fractions its edges have: the script opened again renders the same size.
    // (Edges rounded outwards would make it a pixel or two larger.)
    struct Case
    {
        const char* what;
        PtoCanvas canvas;
    };
    const Case cases[] = {
        {"fractional edges", {2553.0 / 117.37, 120.61, 237.98, -23.17, 24.74, 2553, 1042}},
        {"a cylinder", {21.75, 100.3, 250.9, -30.2, 41.6, 3276, 2200}},
        {"the whole turn", {7830.0 / 360.0, 0.0, 360.0, -40.0, 40.0, 7830, 1740}},
        {"taller than the canvas", {10.0, 150.0, 230.0, -90.0, 90.0, 800, 1801}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProjectFileModel shaped = m;
        if (std::string(c.what) == "a cylinder") shaped.outputCode |= 2;
        PtoProject sized;
        ASSERT_TRUE(projectModelToPto(shaped, sized, fitLog, nullptr, nullptr, &c.canvas));
        const std::array<double, 4> crop =
            sized.hasCrop ? sized.crop : std::array<double, 4>{0, double(sized.width), 0, double(sized.height)};
        EXPECT_EQ(crop[1] - crop[0], c.canvas.width);
        EXPECT_EQ(crop[3] - crop[2], std::min(c.canvas.height, sized.height));
        for (const double edge : crop) EXPECT_EQ(edge, std::round(edge));
        const double ppd = sized.width / 360.0;
        EXPECT_NEAR((crop[0] + crop[1]) * 0.5, (c.canvas.panMin + c.canvas.panMax) * 0.5 * ppd, 0.5);
        if (sized.projection == 2 && c.canvas.height <= sized.height) {
            EXPECT_NEAR((crop[2] + crop[3]) * 0.5, sized.height * 0.5 + (c.canvas.tiltMin + c.canvas.tiltMax) * 0.5 * ppd,
                        0.5);
        }
    }
}

// A script opened and saved again keeps what the program does not hold itself: its links (one lens
// stays one lens, a stack one place), its optimisation variables, its stack numbers, its lens polynomial while the lens is
// unchanged, and the masks of kinds the images cannot hold. Without the script, images of one lens
// are still written as one.
TEST(PtoFile, SavedScriptKeepsLinksVariablesStacksTheLensAndThePeersSettings)
{
    const std::string script = "p f2 w4000 h2000 v360 E0 R0\n"
                               "i w1200 h800 f0 v62.5 a0.001 b-0.0123456789 c0.002 d3 e-2 Va1 Vb-0.1 Vc0 Vd0 Eev0 y0 p0 "
                               "r0 j0 n\"a.jpg\"\n"
                               "i w1200 h800 f0 v=0 a=0 b=0 c=0 d=0 e=0 Va=0 Vb=0 Vc=0 Vd=0 Eev0.5 y=0 p=0 r=0 j0 "
                               "n\"b.jpg\"\n"
                               "i w1200 h800 f0 v=0 a=0 b=0 c=0 d=0 e=0 Va=0 Vb=0 Vc=0 Vd=0 Eev0 y80 p0 r0 j1 "
                               "n\"c.jpg\"\n"
                               "v v0\nv y1\nv p1\nv y2\nv b0\n"
                               "k i1 t1 p\"1 1 100 1 100 100\"\n"
                               "k i2 t2 p\"5 5 50 5 50 50\"\n"
                               "#hugin_optimizeReferenceImage 0\n#hugin_blender enblend\n";
    PtoProject opened;
    ASSERT_TRUE(parsePtoText(script, opened));
    ProjectFileModel m;
    std::vector<std::string> notTaken, fitLog;
    ASSERT_TRUE(ptoToProjectModel(opened, "/shots/p.pto", m, notTaken, fitLog));
    std::string all;
    for (const std::string& n : notTaken) all += n + "\n";
    EXPECT_NE(all.find("Stapel"), std::string::npos) << all;

    PtoProject kept;
    ASSERT_TRUE(projectModelToPto(m, kept, fitLog, nullptr, &opened));
    const std::string text = writePtoText(kept);
    PtoProject again;
    ASSERT_TRUE(parsePtoText(text, again)) << text;
    for (int i = 1; i < 3; ++i)
        for (const char* key : {"v", "a", "b", "c", "d", "e", "Va", "Vb"}) {
            SCOPED_TRACE(std::to_string(i) + " " + key);
            ASSERT_TRUE(again.images[std::size_t(i)].links.count(key)) << text;
            EXPECT_EQ(again.images[std::size_t(i)].links.at(key), 0);
        }
    EXPECT_FALSE(again.images[1].links.count("Eev"));
    // A stack: the second image in the first one's place.
    for (const char* key : {"y", "p", "r"}) EXPECT_EQ(again.images[1].links.at(key), 0) << key;
    EXPECT_EQ(again.optimise, opened.optimise);
    EXPECT_EQ(again.images[2].value("j"), 1.0);
    // The lens read and written without a change is the script's, digit for digit.
    for (const char* key : {"a", "b", "c", "d", "e"}) EXPECT_EQ(again.images[0].value(key), opened.images[0].value(key)) << key;
    ASSERT_EQ(again.masks.size(), 2u);
    EXPECT_EQ(again.masks[0].type, 1);
    EXPECT_EQ(again.masks[1].type, 2);
    // The peer's own settings lines, which only it reads, as they were.
    EXPECT_EQ(again.peerSettings, (std::vector<std::string>{"#hugin_optimizeReferenceImage 0", "#hugin_blender enblend"}));

    // Without the script, one lens is still linked; a lens changed here is fitted anew.
    PtoProject fresh;
    ASSERT_TRUE(projectModelToPto(m, fresh, fitLog));
    EXPECT_EQ(fresh.images[1].links.at("v"), 0);
    EXPECT_EQ(fresh.images[2].links.at("b"), 0);
    EXPECT_FALSE(fresh.images[2].links.count("y"));
    // The program's own stacks (its brackets), where the script had none: a stack number linked
    // to the stack's first image, as the peer's tools know a stack, and its place linked where it
    // is the same; an image of a stack of its own links nothing. The script's stacks win.
    const std::vector<int> stacks{4, 4, 7}, others{0, 1, 1};
    PtoProject stacked, stackedAgain, scriptsStacks;
    ASSERT_TRUE(projectModelToPto(m, stacked, fitLog, nullptr, nullptr, nullptr, &stacks));
    ASSERT_TRUE(parsePtoText(writePtoText(stacked), stackedAgain));
    for (const char* key : {"j", "y", "p", "r"}) EXPECT_EQ(stackedAgain.images[1].links.at(key), 0) << key;
    EXPECT_EQ(stackedAgain.images[0].value("j"), 0.0);
    EXPECT_EQ(stackedAgain.images[2].value("j"), 1.0);
    EXPECT_FALSE(stackedAgain.images[2].links.count("j"));
    ASSERT_TRUE(projectModelToPto(m, scriptsStacks, fitLog, nullptr, &opened, nullptr, &others));
    EXPECT_EQ(scriptsStacks.images[1].value("j"), 0.0);
    m.entries[0].geometry->distortion->values[1] += 0.001;
    PtoProject changed;
    ASSERT_TRUE(projectModelToPto(m, changed, fitLog, nullptr, &opened));
    EXPECT_NE(changed.images[0].value("b"), opened.images[0].value("b"));
}

// A script's response (Ra–Re, a curve of the forward basis) becomes the program's weights fitted
// to it, the mean curve (all 0) included, with the fit's residual in the log; saved unchanged it
// keeps the script's own coefficients, digit for digit, and saved after a change it is fitted back
// to a response of the same shape.
TEST(PtoFile, TheScriptsResponseBecomesTheProgramsCurveAndGoesBack)
{
    const std::string script = "p f2 w4000 h2000 v360 E0 R0\n"
                               "i w1200 h800 f0 v60 Ra-1.5 Rb0.3 Rc-0.2 Rd0.1 Re0.05 y0 p0 r0 n\"a.jpg\"\n"
                               "i w1200 h800 f0 v=0 Ra=0 Rb=0 Rc=0 Rd=0 Re=0 y50 p0 r0 n\"b.jpg\"\n"
                               "i w1200 h800 f0 v60 Ra0 Rb0 Rc0 Rd0 Re0 y100 p0 r0 n\"c.jpg\"\n";
    PtoProject opened;
    ASSERT_TRUE(parsePtoText(script, opened));
    ProjectFileModel m;
    std::vector<std::string> notTaken, fitLog;
    ASSERT_TRUE(ptoToProjectModel(opened, "/shots/p.pto", m, notTaken, fitLog));
    for (const std::string& n : notTaken) EXPECT_EQ(n.find("Kamerakurve"), std::string::npos) << n;
    const std::array<double, 5> camera = inverseWeightsOfResponse({-1.5, 0.3, -0.2, 0.1, 0.05}, nullptr);
    const std::array<double, 5> mean = inverseWeightsOfResponse({}, nullptr);
    EXPECT_EQ(m.entries[0].colour->weights, camera);
    EXPECT_EQ(m.entries[1].colour->weights, camera);
    EXPECT_EQ(m.entries[2].colour->weights, mean);
    EXPECT_NE(mean, (std::array<double, 5>{})); // the mean response is not the program's mean curve
    std::string log;
    for (const std::string& line : fitLog) log += line + "\n";
    EXPECT_NE(log.find("Bild 0: response curve fitted, largest residual"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bild 1: response curve"), std::string::npos) << log; // the same curve as image 0's

    PtoProject kept;
    fitLog.clear();
    ASSERT_TRUE(projectModelToPto(m, kept, fitLog, nullptr, &opened));
    PtoProject again;
    const std::string text = writePtoText(kept);
    ASSERT_TRUE(parsePtoText(text, again)) << text;
    const char* const keys[] = {"Ra", "Rb", "Rc", "Rd", "Re"};
    for (int i = 0; i < 3; ++i)
        for (const char* key : keys)
            EXPECT_EQ(again.images[std::size_t(i)].value(key), opened.images[std::size_t(i)].value(key)) << i << key;
    EXPECT_EQ(again.images[1].links.at("Ra"), 0);

    // A response changed here (the weights of another camera) is fitted back: its coefficients
    // give back the same weights' curve closely, and the log says how closely.
    const std::array<double, 5> other = inverseWeightsOfResponse({0.8, -0.2, 0.1, 0.0, 0.0}, nullptr);
    for (ProjectEntryState& e : m.entries) e.colour->weights = other;
    PtoProject changed;
    fitLog.clear();
    ASSERT_TRUE(projectModelToPto(m, changed, fitLog, nullptr, &opened));
    const std::array<double, 5> back{changed.images[0].value("Ra"), changed.images[0].value("Rb"),
                                     changed.images[0].value("Rc"), changed.images[0].value("Rd"),
                                     changed.images[0].value("Re")};
    EXPECT_NEAR(back[0], 0.8, 0.05);
    EXPECT_NEAR(back[1], -0.2, 0.05);
    log.clear();
    for (const std::string& line : fitLog) log += line + "\n";
    EXPECT_NE(log.find("image 0: response curve fitted, largest residual"), std::string::npos) << log;
}

// A bit mask from rows of '1' (set: the pixel does not contribute) and '.'.
ProjectMask maskOf(const std::vector<std::string>& rows)
{
    ProjectMask mask;
    mask.width = int(rows[0].size());
    mask.height = int(rows.size());
    const std::size_t bytesPerRow = (rows[0].size() + 7) / 8;
    mask.bits.assign(bytesPerRow * rows.size(), 0);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '1') mask.bits[y * bytesPerRow + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    return mask;
}

// The images' bit masks are written as masks the peer's tools read, and read back to the same
// pixels: holes and islands in them, pixels that touch at a corner only, a mask that leaves most
// of the image out (still an exclusion: the peer's inclusion means another thing), one at half
// the image's resolution.
TEST(PtoFile, MasksAreWrittenAndReadBackToTheSamePixels)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> rows;
        int scale; // image side over mask side
        int kind;  // the kind of the masks written
    };
    const Case cases[] = {
        {"rectangle", {"..........", ".111......", ".111......", ".........."}, 1, 0},
        {"two shapes", {"11........", "11....1...", ".....111..", "......1..1"}, 1, 0},
        {"corners touching", {"1.1.", ".1.1", "1.1.", ".1.."}, 1, 0},
        {"hole and island",
         {".........", ".1111111.", ".1.....1.", ".1.111.1.", ".1.1.1.1.", ".1.111.1.", ".1.....1.", ".1111111.",
          "........."},
         1, 0},
        {"most left out", {"1111111111", "1111..1111", "111....111", "1111111111"}, 1, 0},
        {"all left out", {"111", "111"}, 1, 0},
        {"half resolution", {"1...", ".11.", ".11."}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectMask mask = maskOf(c.rows);
        ProjectFileModel m;
        ProjectImage image;
        image.path = "a.jpg";
        image.width = mask.width * c.scale;
        image.height = mask.height * c.scale;
        image.mask = mask;
        m.images.push_back(image);
        m.entries.emplace_back();
        std::vector<std::string> notTaken, fitLog;
        PtoProject written;
        ASSERT_TRUE(projectModelToPto(m, written, fitLog));
        ASSERT_FALSE(written.masks.empty());
        for (const PtoMask& k : written.masks) {
            EXPECT_EQ(k.image, 0);
            EXPECT_EQ(k.type, c.kind);
            // Edges between pixels only: no corner at a pixel centre's row or column.
            for (const auto& pt : k.points)
                EXPECT_TRUE(std::fmod(pt[0] + 0.5, 1.0) == 0.0 && std::fmod(pt[1] + 0.5, 1.0) == 0.0)
                    << pt[0] << "," << pt[1];
        }
        const std::string text = writePtoText(written);
        EXPECT_NE(text.find("\nk i0 t" + std::to_string(c.kind) + " p\""), std::string::npos) << text;
        PtoProject again;
        std::string error;
        ASSERT_TRUE(parsePtoText(text, again, &error)) << error;
        ProjectFileModel m2;
        ASSERT_TRUE(ptoToProjectModel(again, "/shots/x.pto", m2, notTaken, fitLog));
        ASSERT_TRUE(rasterisePtoMasks(again, {{image.width, image.height}}, m2, notTaken));
        ASSERT_TRUE(m2.images[0].mask);
        const ProjectMask& back = *m2.images[0].mask;
        ASSERT_EQ(back.width, image.width);
        ASSERT_EQ(back.height, image.height);
        for (int y = 0; y < back.height; ++y)
            for (int x = 0; x < back.width; ++x)
                EXPECT_EQ(maskBit(back, x, y), maskBit(mask, x / c.scale, y / c.scale)) << x << "," << y;
    }
}

// A lens mask (kind 4) goes back as a lens mask, and a plain exclusion of the same image beside it
// as a plain one, each over its own pixels, also when the file is larger than its script says.
TEST(PtoFile, ALensMaskKeepsItsKindThroughASave)
{
    const std::string script = "p f2 w1000 h500 v360 E0\n"
                               "i w40 h30 f0 v50 y0 n\"a.jpg\"\n"
                               "i w40 h30 f0 v50 y30 n\"b.jpg\"\n"
                               "k i0 t4 p\"1.5 1.5 12.5 1.5 12.5 20.5 1.5 20.5\"\n"
                               "k i0 t0 p\"25.5 5.5 35.5 5.5 35.5 15.5\"\n"
                               "k i1 t4 p\"20.5 10.5 30.5 10.5 30.5 25.5 20.5 25.5\"\n";
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        PtoProject opened;
        std::string error;
        ASSERT_TRUE(parsePtoText(script, opened, &error)) << error;
        ProjectFileModel m;
        std::vector<std::string> notTaken, fitLog;
        ASSERT_TRUE(ptoToProjectModel(opened, "/shots/x.pto", m, notTaken, fitLog, &error)) << error;
        const std::vector<std::array<int, 2>> sizes{{40 * scale, 30 * scale}, {40 * scale, 30 * scale}};
        ASSERT_TRUE(rasterisePtoMasks(opened, sizes, m, notTaken));
        // The opening keeps the script without the masks the images hold as plain exclusions.
        std::erase_if(opened.masks, [](const PtoMask& k) { return k.type == 0; });
        PtoProject kept;
        ASSERT_TRUE(projectModelToPto(m, kept, fitLog, nullptr, &opened));
        PtoProject again;
        ASSERT_TRUE(parsePtoText(writePtoText(kept), again, &error)) << error;
        std::map<std::pair<int, int>, int> kinds; // (image, kind) -> masks
        for (const PtoMask& k : again.masks) ++kinds[{k.image, k.type}];
        EXPECT_EQ(kinds, (std::map<std::pair<int, int>, int>{{{0, 0}, 1}, {{0, 4}, 1}, {{1, 4}, 1}}));
        // Each kind over its own pixels: read back, the lens mask alone covers what it covered.
        ProjectFileModel lensOnly;
        PtoProject lensMasks = again;
        std::erase_if(lensMasks.masks, [](const PtoMask& k) { return k.type != 4; });
        ASSERT_TRUE(ptoToProjectModel(lensMasks, "/shots/x.pto", lensOnly, notTaken, fitLog, &error))
            << error;
        ASSERT_TRUE(rasterisePtoMasks(lensMasks, sizes, lensOnly, notTaken));
        PtoProject first = opened;
        std::erase_if(first.masks, [](const PtoMask& k) { return k.type != 4; });
        ProjectFileModel expected;
        ASSERT_TRUE(ptoToProjectModel(first, "/shots/x.pto", expected, notTaken, fitLog, &error)) << error;
        ASSERT_TRUE(rasterisePtoMasks(first, sizes, expected, notTaken));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(lensOnly.images[std::size_t(i)].mask && expected.images[std::size_t(i)].mask);
            EXPECT_EQ(lensOnly.images[std::size_t(i)].mask->bits, expected.images[std::size_t(i)].mask->bits)
                << i;
        }
    }
}

// A mask whose outline would pass the reader's cap on mask corners is left out and said in the log.
TEST(PtoFile, AMaskTooFineToWriteIsNamedInTheLog)
{
    ProjectFileModel m;
    ProjectImage image;
    image.path = "a.jpg";
    image.width = 2048;
    image.height = 1024;
    ProjectMask& mask = image.mask.emplace();
    mask.width = 2048;
    mask.height = 1024;
    // A chequerboard: every set pixel an outline of 4 corners, 4 million in all.
    for (int y = 0; y < 1024; ++y) mask.bits.insert(mask.bits.end(), 256, y % 2 ? 0x55 : 0xAA);
    m.images.push_back(image);
    m.entries.emplace_back();
    std::vector<std::string> fitLog;
    PtoProject written;
    ASSERT_TRUE(projectModelToPto(m, written, fitLog));
    EXPECT_TRUE(written.masks.empty());
    ASSERT_FALSE(fitLog.empty());
    EXPECT_NE(fitLog.back().find("mask not written"), std::string::npos);
}

// ---- Geometry against the peer's own transform (pano_trafo of the peer's tools) ----

// Runs the peer's transform of image `image` of the script for the points; false when the tool
// is missing.
bool peerTransform(const std::string& script, int image, const std::vector<std::array<double, 2>>& points,
                   std::vector<std::array<double, 2>>& out)
{
    const fs::path dir = fs::temp_directory_path() / ("pto-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path pto = dir / "p.pto", in = dir / "in.txt", res = dir / "out.txt";
    std::ofstream(pto) << script;
    {
        std::ofstream f(in);
        f.precision(17);
        for (const auto& p : points) f << p[0] << " " << p[1] << "\n";
    }
    const std::string cmd = "pano_trafo " + pto.string() + " " + std::to_string(image) + " < " + in.string() +
                            " > " + res.string() + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream r(res);
    out.clear();
    double x, y;
    while (r >> x >> y) out.push_back({x, y});
    fs::remove_all(dir);
    return out.size() == points.size();
}

// Where the program's camera of the converted image puts an image pixel in a panorama of the
// script's projection, size and field of view (pixel centres at integers, as the peer counts).
// The program's rays have x to the right, y down and z forward; its panorama looks at yaw 180.
std::array<double, 2> ourPanoramaPoint(const ImageEntry& entry, int width, int height, const PtoProject& pto,
                                       double x, double y)
{
    const ImageParams& params = entry.params;
    Vec4 ray = params.pixelToRay({width, height}, x - (width - 1) * 0.5, y - (height - 1) * 0.5);
    ray.x = -ray.x;
    ray.z = -ray.z;
    double lon = 0, lat = 0;
    directionToLonLat(ray, lon, lat);
    if (lon < -std::numbers::pi) lon += 2.0 * std::numbers::pi;
    const double cx = (pto.width - 1) * 0.5, cy = (pto.height - 1) * 0.5;
    const double hfov = pto.hfov / degPerRad;
    switch (pto.projection) {
    case 0: {
        // Rectilinear: the plane at distance F in front.
        const double f = pto.width * 0.5 / std::tan(hfov * 0.5);
        const double len = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
        const double dx = ray.x / len, dy = ray.y / len, dz = ray.z / len;
        if (dz <= 0.05) return {NAN, NAN};
        return {cx + f * dx / dz, cy + f * dy / dz};
    }
    case 1: {
        const double f = pto.width / hfov;
        return {cx + f * lon, cy + f * std::tan(lat)};
    }
    default: {
        const double f = pto.width / hfov;
        return {cx + f * lon, cy + f * lat};
    }
    }
}

TEST(PtoFile, ConvertedCamerasPutPixelsWhereThePeersTransformDoes)
{
    if (std::system("command -v pano_trafo > /dev/null 2>&1") != 0) GTEST_SKIP() << "pano_trafo is not installed";
    struct Lens
    {
        const char* name;
        const char* line;
    };
    const Lens lenses[] = {
        {"ideal", "f0 v60 y0 p0 r0 a0 b0 c0 d0 e0"},
        {"turned", "f0 v60 y30 p12 r20 a0 b0 c0 d0 e0"},
        {"barrel", "f0 v70 y-25 p-8 r-5 a0 b-0.02 c0 d0 e0"},
        {"moustache", "f0 v55 y15 p5 r3 a0.01 b-0.03 c0.005 d12 e-7"},
        {"fisheye", "f3 v120 y40 p10 r2 a0 b0 c0 d0 e0"},
        {"fisheye lens", "f3 v110 y-60 p-20 r-10 a0 b-0.01 c0 d5 e3"},
    };
    struct Panorama
    {
        const char* name;
        const char* line;
    };
    const Panorama panoramas[] = {
        {"equirectangular", "p f2 w3600 h1800 v360"},
        {"cylindrical", "p f1 w3600 h1200 v360"},
        {"rectilinear", "p f0 w3000 h2000 v150"},
    };
    const std::vector<std::array<double, 2>> points = {
        {500, 400}, {0, 0}, {999, 799}, {999, 0}, {0, 799}, {250, 600}, {800, 100}, {500, 0}, {0, 400}};
    for (const Panorama& pano : panoramas)
        for (const Lens& lens : lenses) {
            SCOPED_TRACE(std::string(pano.name) + ", " + lens.name);
            const std::string script = std::string(pano.line) + "\ni w1000 h800 " + lens.line + " n\"a.jpg\"\n";
            PtoProject p;
            ASSERT_TRUE(parsePtoText(script, p));
            ProjectFileModel m;
            std::vector<std::string> notTaken, fitLog;
            std::string error;
            ASSERT_TRUE(ptoToProjectModel(p, "/shots/p.pto", m, notTaken, fitLog, &error)) << error;
            ImageEntry entry;
            applyGeometry(*m.entries[0].geometry, true, 1, false, entry);
            entry.params.distortion->prepare(1000, 800);
            std::vector<std::array<double, 2>> peer;
            ASSERT_TRUE(peerTransform(script, 0, points, peer));
            for (std::size_t k = 0; k < points.size(); ++k) {
                const auto ours = ourPanoramaPoint(entry, 1000, 800, p, points[k][0], points[k][1]);
                // Points behind a rectilinear panorama's plane have no place there.
                if (!std::isfinite(ours[0])) continue;
                EXPECT_NEAR(ours[0], peer[k][0], 1.0) << "point " << points[k][0] << "," << points[k][1];
                EXPECT_NEAR(ours[1], peer[k][1], 1.0) << "point " << points[k][0] << "," << points[k][1];
            }
        }
}

} // namespace
} // namespace norv
