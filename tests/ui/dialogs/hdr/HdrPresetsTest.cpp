/*
 * Tests saving and loading of HDR presets, which are ini files in a folder. A bit mask selects the
 * categories to write, and the HDR mode goes into the file with them. Loading merges the stored
 * keys into the project's settings, limits them to their ranges and adapts the mode to whether the
 * project has brackets. Each test that touches files works in its own scratch folder.
 */
#include "ui/dialogs/hdr/HdrPresets.h"

#include "platform/profile.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using norv::PostProcessingSettings;

// The result is a sum of category bits: 1 tone mapping, 2 fusion, 4 light, 8 colour, 16 clarity.
// Mode 1 thus gives 2 + 4 + 8 + 16 = 30 and mode 2 gives 1 + 4 + 8 + 16 = 29. An imported project
// loses clarity, which leaves 12 or 13.
TEST(HdrPresets, OfferedCategoriesFollowTheModeAndTheProjectKind)
{
    struct Case
    {
        int mode;
        bool imported;
        int offered;
    };
    const Case cases[] = {{1, false, 30}, {3, false, 30}, {4, false, 30}, {2, false, 29}, {6, false, 29},
                          {0, false, 28}, {5, false, 28}, {0, true, 12},  {2, true, 13}};
    for (const Case& c : cases)
        EXPECT_EQ(hdrPresets::offeredCategories(c.mode, c.imported), c.offered) << c.mode << " " << c.imported;
}

// Modes 1 and 3 turn into each other by the bracket count: 1 without brackets loads as 3, and 3
// with brackets as 1. Mode 2 stays as it is, and the other stored modes tried here load as 0.
TEST(HdrPresets, ModeRuleOnLoad)
{
    // stored mode, brackets -> loaded mode
    const int cases[][3] = {{1, 1, 1}, {1, 0, 3}, {3, 2, 1}, {3, 0, 3}, {2, 0, 2}, {6, 1, 0}, {4, 1, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(hdrPresets::loadedHdrMode(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// Only light saved: the mode and the four light keys are written; loading changes only those and
// keeps the fusion and tone-mapping values of the project.
TEST(HdrPresets, LightOnlyPresetMergesIntoTheProject)
{
    ScratchFolder home;
    const std::string folder = home.path + "hdrSettings";
    PostProcessingSettings saved;
    saved.contrast = 0.5f;
    saved.lights = -20;
    saved.saturation = 1.5f; // not saved
    // Mask 4 selects light alone. The slash in the name cannot stand in a file name, so the preset
    // lands in a_b.ini, and loading by the typed name finds it again.
    ASSERT_TRUE(hdrPresets::savePreset(folder, u"a/b", saved, 2, 4));
    platform::ProfileFile file;
    ASSERT_EQ(file.load(folder + "/a_b.ini"), platform::ReadResult::Ok);
    EXPECT_EQ(file.sectionNames(), (std::vector<std::u16string>{u"Settings", u"PP"}));
    EXPECT_EQ(file.value(u"Settings", u"HdrMode"), u"2");
    EXPECT_EQ(file.keyNames(u"PP"), (std::vector<std::u16string>{u"Contrast", u"Midtones", u"Shadows", u"Lights"}));

    PostProcessingSettings project;
    project.sigma = 0.5f;
    project.exposure = 2;
    project.saturation = 0.75f;
    int mode = 1;
    ASSERT_TRUE(hdrPresets::loadPreset(folder, u"a/b", project, mode, 1));
    EXPECT_EQ(mode, 2);
    EXPECT_FLOAT_EQ(project.contrast, 0.5f);
    EXPECT_FLOAT_EQ(project.lights, -20);
    EXPECT_FLOAT_EQ(project.saturation, 0.75f);
    EXPECT_FLOAT_EQ(project.sigma, 0.5f);
    EXPECT_FLOAT_EQ(project.exposure, 2);
}

// Every category out and back; the fusion weights follow the loaded values.
TEST(HdrPresets, FullRoundTrip)
{
    ScratchFolder home;
    PostProcessingSettings saved;
    saved.sigma = 0.25f;
    saved.fusionLights = 0.5f;
    saved.fusionShadows = 0.125f;
    saved.fusionBrightness = 0.75f;
    saved.clarity = 0.25f;
    saved.tint = -30;
    saved.compression = -1;
    saved.blackpoint = -0.5f; // the panel stores down to -1: the preset keeps it
    saved.whitepoint = -5;
    // 31 is the sum of all five category bits, 1 + 2 + 4 + 8 + 16.
    ASSERT_TRUE(hdrPresets::savePreset(home.path + "hdr", u"all", saved, 1, 31));
    PostProcessingSettings loaded;
    int mode = 0;
    ASSERT_TRUE(hdrPresets::loadPreset(home.path + "hdr", u"all", loaded, mode, 3));
    EXPECT_EQ(mode, 1);
    using S = PostProcessingSettings;
    for (float S::*f : {&S::sigma, &S::fusionLights, &S::fusionShadows, &S::fusionBrightness, &S::clarity, &S::tint,
                        &S::compression, &S::blackpoint, &S::whitepoint})
        EXPECT_FLOAT_EQ(loaded.*f, saved.*f);
    // The weights are not copied from the saved settings but expected as 1 / (2 * w * w). Here w
    // is sigma plus the matching value: 0.25 + 0.5 = 0.75 for lights and 0.25 + 0.125 = 0.375 for
    // shadows.
    EXPECT_FLOAT_EQ(loaded.lightsWeightFactor, 1.0f / (2.0f * 0.75f * 0.75f));
    EXPECT_FLOAT_EQ(loaded.shadowsWeightFactor, 1.0f / (2.0f * 0.375f * 0.375f));
}

// A hand-edited file: clamps and unknown modes; a vanished file switches HDR off and keeps the rest.
TEST(HdrPresets, LoadClampsAndMissingFiles)
{
    ScratchFolder home;
    const std::string folder = home.path + "hdrSettings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/odd.ini") << "[Settings]\nHdrMode=6\n[Fusion]\nSigma=0\nLights=x\n[Tonemap]\nWhitepoint=-500\n";
    PostProcessingSettings s;
    // A value other than 0 is set first, so the 0 expected below must come from the unreadable
    // text "x" and not from a key that was skipped.
    s.fusionLights = 0.5f;
    int mode = 2;
    ASSERT_TRUE(hdrPresets::loadPreset(folder, u"odd", s, mode, 1));
    EXPECT_EQ(mode, 0);
    // Sigma stops at 0.01 and not at 0.
    EXPECT_FLOAT_EQ(s.sigma, 0.01f);
    EXPECT_EQ(s.fusionLights, 0);
    EXPECT_EQ(s.whitepoint, -100);

    PostProcessingSettings kept;
    kept.contrast = 0.5f;
    mode = 1;
    // A missing file still counts as a successful load, so the caller learns of it only through
    // the mode.
    ASSERT_TRUE(hdrPresets::loadPreset(folder, u"gone", kept, mode, 1));
    EXPECT_EQ(mode, 0);
    EXPECT_FLOAT_EQ(kept.contrast, 0.5f);
}

} // namespace
