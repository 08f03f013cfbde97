#include "ui/dialogs/hdr/PostProcessingPresets.h"

#include "platform/profile.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using norv::PostProcessingSettings;
using norv::ToneCurve;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PostProcessingPresets, SplitStringPieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(ppPresets::splitString("", '|'), V{});
    EXPECT_EQ(ppPresets::splitString("a|b|", '|'), (V{"a", "b"}));
    EXPECT_EQ(ppPresets::splitString("a||b", '|'), (V{"a", "", "b"}));
    EXPECT_EQ(ppPresets::splitString("|a", '|'), (V{"", "a"}));
}

// Pieces without two parts or with a value that is not a number are dropped; the rest clamps.
TEST(PostProcessingPresets, CurveTextFormatAndParse)
{
    EXPECT_EQ(ppPresets::formatCurvePoints(ToneCurve{{0, 0}, {1, 1}}), "0.000,0.000|1.000,1.000");
    EXPECT_EQ(ppPresets::formatCurvePoints({}), "");
    ToneCurve points{{0.5f, 0.5f}};
    ppPresets::parseCurvePoints("0.2,0.1|abc|0.5,nan|1.5,0.8|-inf,0.3|1,2,3", points);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FLOAT_EQ(points[0].x, 0.2f);
    EXPECT_FLOAT_EQ(points[0].y, 0.1f);
    EXPECT_FLOAT_EQ(points[1].x, 1.0f);
    EXPECT_FLOAT_EQ(points[1].y, 0.8f);
    EXPECT_FLOAT_EQ(points[2].x, 0.0f);
    EXPECT_FLOAT_EQ(points[2].y, 0.3f);
}

TEST(PostProcessingPresets, FileNamesOfTypedNames)
{
    EXPECT_EQ(ppPresets::presetFileName(u"a/b\\c"), "a_b_c.ini");
    EXPECT_EQ(ppPresets::presetFileName(u"Abend ä"), "Abend ä.ini");
    EXPECT_EQ(ppPresets::presetFileName(u".."), std::nullopt);
    EXPECT_EQ(ppPresets::presetFileName(u""), std::nullopt);
    EXPECT_EQ(ppPresets::presetFileName(std::u16string(u"a\0b", 3)), std::nullopt);
    EXPECT_EQ(ppPresets::presetFileName(std::u16string(252, u'x')), std::nullopt);
    EXPECT_TRUE(ppPresets::presetFileName(std::u16string(251, u'x')));
}

TEST(PostProcessingPresets, ToneMappingActive)
{
    EXPECT_TRUE(ppPresets::isToneMappingActive(2, false, false));
    EXPECT_TRUE(ppPresets::isToneMappingActive(6, false, false));
    EXPECT_FALSE(ppPresets::isToneMappingActive(0, true, true));
    EXPECT_FALSE(ppPresets::isToneMappingActive(1, true, false));
    EXPECT_TRUE(ppPresets::isToneMappingActive(1, true, true));
}

// Only "Farbe" chosen: exactly its four keys, four decimals.
TEST(PostProcessingPresets, WritesOnlyTheChosenCategories)
{
    ScratchFolder home;
    PostProcessingSettings s;
    s.saturation = 1.2f;
    ASSERT_TRUE(ppPresets::savePreset(home.path + "ppSettings", u"colour", s, 8, true));
    platform::ProfileFile file;
    ASSERT_EQ(file.load(home.path + "ppSettings/colour.ini"), platform::ReadResult::Ok);
    EXPECT_EQ(file.sectionNames(), std::vector<std::u16string>{u"PP"});
    EXPECT_EQ(file.keyNames(u"PP"), (std::vector<std::u16string>{u"Saturation", u"Vibrance", u"Temperature", u"Tint"}));
    EXPECT_EQ(file.value(u"PP", u"Saturation"), u"1.2000");

    ASSERT_TRUE(ppPresets::savePreset(home.path + "ppSettings", u"curves", s, 32, false));
    ASSERT_EQ(file.load(home.path + "ppSettings/curves.ini"), platform::ReadResult::Ok);
    for (const char16_t* key : {u"Red", u"Green", u"Blue", u"RGB"})
        EXPECT_EQ(file.value(u"ToneCurve", key), u"0.000,0.000|1.000,1.000");
    // Tone mapping chosen while it is off writes nothing for it.
    ASSERT_TRUE(ppPresets::savePreset(home.path + "ppSettings", u"tone", s, 1, false));
    ASSERT_EQ(file.load(home.path + "ppSettings/tone.ini"), platform::ReadResult::Ok);
    EXPECT_TRUE(file.sectionNames().empty());
}

// Everything saved, then only the curves over it: the other keys stay, and loading gives back
// every value, the black and white points included over their whole stored range.
TEST(PostProcessingPresets, RoundTripAndOverwriteKeepsTheOtherCategories)
{
    ScratchFolder home;
    const std::string folder = home.path + "a/ppSettings"; // missing parents are made
    PostProcessingSettings saved;
    saved.contrast = 0.25f;
    saved.clarity = -0.125f;
    saved.temperature = 12.5f;
    saved.midtonesG = -40;
    saved.blackpoint = -0.5f;
    saved.whitepoint = -5;
    saved.exposure = 1.5f;
    saved.curveRed = {{0, 0.125f}, {0.5f, 0.625f}, {1, 1}};
    ASSERT_TRUE(ppPresets::savePreset(folder, u"all", saved, 127, true));
    PostProcessingSettings curvesOnly;
    curvesOnly.curveBlue = {{0, 0}, {0.25f, 0.75f}, {1, 1}};
    ASSERT_TRUE(ppPresets::savePreset(folder, u"all", curvesOnly, 32, true));

    PostProcessingSettings loaded;
    ASSERT_TRUE(ppPresets::loadPreset(folder, u"all", loaded, true));
    EXPECT_FLOAT_EQ(loaded.contrast, 0.25f);
    EXPECT_FLOAT_EQ(loaded.clarity, -0.125f);
    EXPECT_FLOAT_EQ(loaded.temperature, 12.5f);
    EXPECT_FLOAT_EQ(loaded.midtonesG, -40);
    EXPECT_FLOAT_EQ(loaded.blackpoint, -0.5f);
    EXPECT_FLOAT_EQ(loaded.whitepoint, -5);
    EXPECT_FLOAT_EQ(loaded.exposure, 1.5f);
    EXPECT_EQ(ppPresets::formatCurvePoints(loaded.curveRed), "0.000,0.000|1.000,1.000"); // overwritten by the identity
    EXPECT_EQ(ppPresets::formatCurvePoints(loaded.curveBlue), "0.000,0.000|0.250,0.750|1.000,1.000");

    // Without tone mapping active the tone values are left alone.
    PostProcessingSettings untouched;
    untouched.exposure = -2;
    ASSERT_TRUE(ppPresets::loadPreset(folder, u"all", untouched, false));
    EXPECT_FLOAT_EQ(untouched.exposure, -2);
    EXPECT_FLOAT_EQ(untouched.contrast, 0.25f);
}

// Out-of-range and broken texts in a hand-edited file; a missing file changes nothing but the
// rounding to the text precision.
TEST(PostProcessingPresets, LoadClampsAndKeepsMissingValues)
{
    ScratchFolder home;
    const std::string folder = home.path + "ppSettings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/odd.ini") << "[PP]\nContrast=3\nSaturation=-1\nClarity=0.9\nVibrance=abc\n"
                                          "Tint=nan\n[ToneCurve]\nRed=0.2,0.1|abc|0.5,nan|1.5,0.8\nGreen=0.5,0.5\n";
    PostProcessingSettings s;
    s.vibrance = 1.5f;
    s.lights = 10.00004f;
    ASSERT_TRUE(ppPresets::loadPreset(folder, u"odd", s, false));
    EXPECT_EQ(s.contrast, 1);
    EXPECT_EQ(s.saturation, 0);
    EXPECT_EQ(s.clarity, 0.5f);
    EXPECT_EQ(s.vibrance, 0);
    EXPECT_EQ(s.tint, -100);
    EXPECT_FLOAT_EQ(s.lights, 10);
    EXPECT_EQ(ppPresets::formatCurvePoints(s.curveRed), "0.200,0.100|1.000,0.800");
    EXPECT_EQ(ppPresets::formatCurvePoints(s.curveGreen), "0.000,0.000|1.000,1.000"); // one point: kept

    PostProcessingSettings before;
    before.temperature = 3.14159f;
    ASSERT_TRUE(ppPresets::loadPreset(folder, u"gone", before, true));
    EXPECT_FLOAT_EQ(before.temperature, 3.1416f);
}

// A preset that cannot be read is not replaced by a new one holding only the chosen keys.
TEST(PostProcessingPresets, SaveRefusesWhatItCannotWrite)
{
    ScratchFolder home;
    PostProcessingSettings s;
    EXPECT_FALSE(ppPresets::savePreset(home.path + "ppSettings", u".hidden", s, 8, false));
    // Whatever else holds the folder's name stays as it is: a file, a dangling link.
    const std::string blocker = home.path + "file";
    std::ofstream(blocker) << "x";
    EXPECT_FALSE(ppPresets::savePreset(blocker, u"p", s, 8, false));
    EXPECT_EQ(slurp(blocker), "x");
    std::filesystem::create_symlink(home.path + "nowhere", home.path + "dangling");
    EXPECT_FALSE(ppPresets::savePreset(home.path + "dangling", u"p", s, 8, false));
    EXPECT_TRUE(std::filesystem::is_symlink(home.path + "dangling"));
    EXPECT_FALSE(std::filesystem::exists(home.path + "nowhere"));
    const std::string folder = home.path + "ppSettings";
    EXPECT_TRUE(ppPresets::savePreset(folder, u"p", s, 8, false));
    std::filesystem::create_directories(folder + "/dir.ini");
    EXPECT_FALSE(ppPresets::savePreset(folder, u"dir", s, 8, false));
    EXPECT_NE(slurp(folder + "/p.ini").find("Saturation=1.0000"), std::string::npos);
}

} // namespace
