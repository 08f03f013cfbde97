/*
 * Checks how the settings travel between the INI text and the global appSettings and
 * programSettings: defaults, ranges, failures on the way, and saving without losing foreign
 * content. Loading takes hooks for its effects outside the settings, which RecordingHooks replaces
 * by recorders. Tests of reading parse text in memory through loadText, while SettingsFileTest
 * sends loading and saving to a scratch folder. The globals keep their values from one test to the
 * next, so a test loads before it checks or saves them. Window geometry and startup language have
 * readers of their own that return a value instead of filling the globals.
 */
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"

#include "platform/paths.h"
#include "platform/profile.h"
#include "tests/EnvironmentOverride.h"
#include "tests/ScratchFolder.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <new>

using norv::appSettings;
using norv::programSettings;
using platform::ProfileFile;

namespace {

// Hooks that touch nothing outside the settings, and record what was asked of them.
struct RecordingHooks
{
    // Starts at -1, which loading an empty file replaces by 1, so a hook that was not called
    // shows.
    int scheme = -1;
    int quitRequests = 0;
    std::u16string imageSystemFolder;
    // The answer given to the loader; false makes it request a quit and still read the remaining
    // settings.
    bool tempReady = true;
    // The returned functions hold a pointer to this recorder, so it must live at least as long as
    // the load that uses them.
    norv::SettingsHooks hooks()
    {
        norv::SettingsHooks h;
        h.applyViewColorScheme = [this](int s) { scheme = s; };
        h.prepareTempFolder = [this] { return tempReady; };
        h.requestQuit = [this] { ++quitRequests; };
        h.initImageSystem = [this](const std::u16string& folder) { imageSystemFolder = folder; };
        // Not 1, so that scaling shows: the default image manager size of 498 by 270 is 332 by 180
        // times 1.5.
        h.dpiFactor = 1.5;
        return h;
    }
};

// Parses the text without touching a file and loads it into the global settings. Without a
// recorder a local one serves the hooks, and what it recorded is dropped.
void loadText(std::string_view ini, RecordingHooks* recorder = nullptr)
{
    RecordingHooks local;
    RecordingHooks& r = recorder ? *recorder : local;
    norv::loadSettingsFrom(ProfileFile::fromBytes(ini), r.hooks());
}

TEST(LoadSettings, EmptyFileGivesTheDefaults)
{
    RecordingHooks r;
    loadText("", &r);
    EXPECT_EQ(r.scheme, 1);
    EXPECT_EQ(r.quitRequests, 0);
    // The image system has to get the folder that is current after the temporary folder was
    // prepared.
    EXPECT_EQ(r.imageSystemFolder, norv::tempFolder());

    const norv::AppSettings& a = appSettings;
    struct Case
    {
        const char* name;
        double actual, expected;
    };
    // The fields have many types; widening them to double lets one table hold them all, and the
    // integers here are represented exactly, so an exact comparison is right.
    const Case cases[] = {
        {"minOverlap", double(a.minOverlap), 10},
        {"maxOverlap", double(a.maxOverlap), 85},
        {"maxVertOffset", double(a.maxVertOffset), 10},
        {"detailReduceSize", double(a.detailReduceSize), 128},
        {"overlapReduceSize", double(a.overlapReduceSize), 64},
        {"adaptiveBlending", double(a.adaptiveBlending), 1},
        {"adaptiveMegapixels", double(a.adaptiveMegapixels), 250},
        {"defaultFocalLength", a.defaultFocalLength, 40},
        {"sensorWidth", a.sensorWidth, 36},
        {"sensorHeight", a.sensorHeight, 24},
        {"projectDefaults.value", a.projectDefaults.value, 0.5},
        {"projectDefaults.flags[1]", double(a.projectDefaults.flags[1]), 1},
        {"projectDefaults.flags[7]", double(a.projectDefaults.flags[7]), 1},
        {"exposureAutoMatch", double(a.exposureAutoMatch), 1},
        {"interpolation (no key: bicubic)", double(a.interpolation), 1},
        {"projectionInterpolation", double(a.projectionInterpolation), 1},
        {"checkConstraints", double(a.checkConstraints), 1},
        {"defaultDpi", double(a.defaultDpi), 72},
        {"fillGaps", double(a.fillGaps), 2},
        {"completionColor (scheme 1)", double(a.completionColor), 0x444444},
        {"proposedRenderSize", double(a.proposedRenderSize), 250},
        {"detection", double(a.detection), 1},
        {"autoOptimize", double(a.autoOptimize), 1},
        {"optimizeModeF", double(a.optimizeModeF), 1},
        {"previewSize", double(a.previewSize), 1000000},
        {"overlayTooltip", double(a.overlayTooltip), 1},
        {"maskControlPoints", double(a.maskControlPoints), 1},
        {"hdrStrategy", double(a.hdrStrategy), 3},
        {"tonemapperOnImportedHdr", double(a.tonemapperOnImportedHdr), 1},
        {"processId", double(a.processId), double(::getpid())},
        {"raw16Bit", double(a.raw16Bit), 1},
        {"rawBrightness", double(a.rawBrightness), 1.0},
        {"rawColorProfile", double(a.rawColorProfile), 1},
        {"rawFixedOption", double(a.rawFixedOption), 1},
        {"thumbnailSize", double(programSettings.form.thumbnailSize), 196},
        {"image manager width (DPI 1.5)", double(programSettings.imageManager.width), 498},
        {"image manager height (DPI 1.5)", double(programSettings.imageManager.height), 270},
        {"ldrOutputColorspace", double(programSettings.exportFormats.ldrOutputColorspace), 11},
        {"hotspotColor", double(programSettings.applet.hotspotColor), 0xFFA040},
        {"minTileSize", double(programSettings.stitch.minTileSize), 16},
        {"iterations", double(programSettings.stitch.iterations), 6},
        {"detail parameter 0", double(programSettings.stitch.detailAlignParameters[0]), 66},
        {"viewModeAfterLoad", double(programSettings.viewModeAfterLoad), 2},
        {"newDocumentPreviewMode", double(programSettings.newDocumentPreviewMode), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    // Compared with the current documents folder rather than a literal, because the default
    // follows that global.
    EXPECT_EQ(programSettings.recentFiles.importDir, norv::documentsFolder);
    EXPECT_TRUE(programSettings.form.showProjectDialog);
    EXPECT_FALSE(programSettings.form.projectionLastUsed[0].valid);
    EXPECT_EQ(programSettings.form.languageLocale, u"system");
}

TEST(LoadSettings, AppliesTheRangesAsItReads)
{
    // The value is a function and not a number because the table is built before any load; it has
    // to read the global after its own text was loaded.
    struct Case
    {
        const char* ini;
        std::function<double()> value;
        double expected;
    };
    // Turns a pointer to an AppSettings member into such a function, which reads the field anew at
    // each call.
    auto a = [](auto field) { return [field] { return double(appSettings.*field); }; };
    auto& p = programSettings;
    // Values outside a range are not treated alike. ThumbnailSize is clamped, 10 to 32 and 999 to
    // 512; Interpolation 13 falls back to 1; LdrOutputColorspace 40 gives the default 11; FillGaps
    // 7 gives 0 although its default is 2. A range changed in the loader has to keep the rule of
    // its key.
    const Case cases[] = {
        {"[Form]\nThumbnailSize=10", [&] { return double(p.form.thumbnailSize); }, 32},
        {"[Form]\nThumbnailSize=999", [&] { return double(p.form.thumbnailSize); }, 512},
        {"[Images]\nPreviewSize=5", a(&norv::AppSettings::previewSize), 200000},
        {"[Stitch]\nBicubicCrop=1", a(&norv::AppSettings::interpolation), 1},
        {"[Stitch]\nBicubicCrop=0", a(&norv::AppSettings::interpolation), 0},
        {"[Stitch]\nInterpolation=0", a(&norv::AppSettings::interpolation), 0},
        {"[Stitch]\nInterpolation=2", a(&norv::AppSettings::interpolation), 0},
        {"[Stitch]\nInterpolation=13", a(&norv::AppSettings::interpolation), 1},
        {"[Stitch]\nInterpolation=-5", a(&norv::AppSettings::interpolation), 1},
        {"[Stitch]\nInterpolation=12", a(&norv::AppSettings::interpolation), 12},
        {"[Export]\nLdrOutputFormat=-1", [&] { return double(p.exportFormats.ldrOutputFormat); }, 0},
        {"[Stitch]\nFillGaps=7", a(&norv::AppSettings::fillGaps), 0},
        {"[Export]\nHdrOutputFormat=5", [&] { return double(p.exportFormats.hdrOutputFormat); }, 1},
        {"[Export]\nHdrOutputFormat=-3", [&] { return double(p.exportFormats.hdrOutputFormat); }, 0},
        {"[Raw]\n16Bit=2", a(&norv::AppSettings::raw16Bit), 1},
        {"[Form]\nWorkSpaceProfile=3", [&] { return double(p.form.workSpaceProfile); }, 0},
        {"[Form]\nWorkSpaceProfile=3", a(&norv::AppSettings::completionColor), 0xFFFFFF},
        {"[Form]\nWorkSpaceProfile=2\n[Stitch]\nCompletionColor=255", a(&norv::AppSettings::completionColor), 255},
        {"[Raw]\nBrightness=0", [] { return double(appSettings.rawBrightness); }, 1.0},
        {"[Raw]\nBrightness=-2", [] { return double(appSettings.rawBrightness); }, 1.0},
        {"[Raw]\nBrightness=abc", [] { return double(appSettings.rawBrightness); }, 1.0},
        {"[Raw]\nBrightness=", [] { return double(appSettings.rawBrightness); }, 1.0},
        {"[Raw]\nBrightness=nan", [] { return double(appSettings.rawBrightness); }, 1.0},
        {"[Raw]\nBrightness=1.75", [] { return double(appSettings.rawBrightness); }, 1.75},
        {"[Raw]\nRawReconstructHighlights=12", a(&norv::AppSettings::rawReconstructHighlights), 9},
        {"[Stitch]\nIterations=1", [&] { return double(p.stitch.iterations); }, 2},
        {"[Stitch]\nMinTileSize=100", [&] { return double(p.stitch.minTileSize); }, 32},
        {"[Stitch]\nMinOverlap=1\nMaxOverlap=99\nMaxVertOffset=-1", a(&norv::AppSettings::minOverlap), 5},
        {"[Stitch]\nMinOverlap=1\nMaxOverlap=99\nMaxVertOffset=-1", a(&norv::AppSettings::maxOverlap), 95},
        {"[Stitch]\nMinOverlap=1\nMaxOverlap=99\nMaxVertOffset=-1", a(&norv::AppSettings::maxVertOffset), 0},
        {"[Stitch]\nProposedRenderSize=5", a(&norv::AppSettings::proposedRenderSize), 10},
        {"[Stitch]\nDetection=9", a(&norv::AppSettings::detection), 3},
        {"[HDR]\nhdrStrategy=4", a(&norv::AppSettings::hdrStrategy), 3},
        {"[HDR]\nhdrStrategy=-1", a(&norv::AppSettings::hdrStrategy), 0},
        {"[Stitch]\noptimizeModeR=257", a(&norv::AppSettings::optimizeModeR), 1}, // kept in one byte
        {"[ImageManager]\nThumbSize=-1", [&] { return double(p.imageManager.thumbSize); }, 0},
        {"[ColorManagement]\ndisplayCMSEnabled=256", [&] { return double(p.colorManagement.displayCMSEnabled); }, 0},
        {"[ColorManagement]\ndisplayCMSEnabled=2", [&] { return double(p.colorManagement.displayCMSEnabled); }, 1},
        // Keys that index tables of the program are forced into what those tables hold.
        {"[Stitch]\nProjectionInterpolation=101", a(&norv::AppSettings::projectionInterpolation), 1},
        {"[Stitch]\nProjectionInterpolation=12", a(&norv::AppSettings::projectionInterpolation), 12},
        {"[Export]\nLdrOutputColorspace=40", [&] { return double(p.exportFormats.ldrOutputColorspace); }, 11},
        {"[Export]\nLdrOutputColorspace=3", [&] { return double(p.exportFormats.ldrOutputColorspace); }, 3},
        {"[Export]\nHdrOutputColorspace=3", [&] { return double(p.exportFormats.hdrOutputColorspace); }, 0},
        {"[Export]\nHdrOutputColorspace=9", [&] { return double(p.exportFormats.hdrOutputColorspace); }, 9},
        {"[Raw]\nColorProfile=5", a(&norv::AppSettings::rawColorProfile), 1},
        {"[Raw]\nColorProfile=8", a(&norv::AppSettings::rawColorProfile), 8},
        {"[Mask]\nColorIdx=7", [&] { return double(p.mask.colorIdx); }, 3},
        {"[Mask]\nBrushShape=-4", [&] { return double(p.mask.brushShape); }, 0},
        {"[ImageManager]\nDockArea=3", [&] { return double(p.imageManager.dockArea); }, 2},
        {"[ImageManager]\nWidth=0", [&] { return double(p.imageManager.width); }, 498},
        {"[Stitch]\nDefaultDPI=0", a(&norv::AppSettings::defaultDpi), 72},
        {"[Applet]\nJPEG=400", [&] { return double(p.applet.jpeg); }, 100},
        {"[Applet]\nWinX=-5", [&] { return double(p.applet.winX); }, 1024},
        {"[Applet]\nWinYPct=0", [&] { return double(p.applet.winYPct); }, 1},
        // The boolean rule: "TRUE..." or "1...", case-sensitive.
        {"[Form]\nWinDarkMode4=1abc", [&] { return double(p.form.winDarkMode4); }, 1},
        {"[Form]\nWinDarkMode4=TRUE", [&] { return double(p.form.winDarkMode4); }, 1},
        {"[Form]\nWinDarkMode4=true", [&] { return double(p.form.winDarkMode4); }, 0},
        {"[Form]\nWinDarkMode4=yes", [&] { return double(p.form.winDarkMode4); }, 0},
        {"[Form]\nWinDarkMode4=", [&] { return double(p.form.winDarkMode4); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Keys absent from the text return to their defaults, so nothing carries over from the
        // case before.
        loadText(c.ini);
        EXPECT_EQ(c.value(), c.expected);
    }
}

TEST(LoadSettings, StopsReadingWhenAStepFails)
{
    // Neither the default nor the value in the text below, so a field that was kept can be told
    // from one that was read or reset.
    appSettings.minOverlap = 77;
    programSettings.images.mpsr = 55;
    RecordingHooks r;
    norv::SettingsHooks hooks = r.hooks();
    // Throws from the middle of the load: the hook is called after RecentFiles was read and before
    // Stitch and Images, which fixes what may have changed.
    hooks.prepareTempFolder = []() -> bool { throw std::bad_alloc(); };
    testing::internal::CaptureStderr();
    // The exception must not leave this call; the loader ends early and reports it on stderr.
    norv::loadSettingsFrom(ProfileFile::fromBytes("[RecentFiles]\nImportDir=/bilder\n"
                                                  "[Stitch]\nMinOverlap=12\n[Images]\nMPSR=4\n"),
                           hooks);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reading the settings stopped"), std::string::npos);
    EXPECT_EQ(programSettings.recentFiles.importDir, u"/bilder"); // read before the failure
    EXPECT_EQ(appSettings.minOverlap, 77);                        // not read: kept
    EXPECT_EQ(programSettings.images.mpsr, 55);

    r.tempReady = false; // the temporary folder is unusable: quit once the loop runs, read on
    // The recorder's own hooks do not throw, so this load gets past the folder step and reaches
    // Images.
    loadText("[Images]\nMPSR=4\n", &r);
    EXPECT_EQ(r.quitRequests, 1);
    EXPECT_EQ(programSettings.images.mpsr, 4);
}

// A preset is ten fields, each closed by a semicolon. Pan is the second, the field of view the
// fourth and the width the eighth.
TEST(ViewPreset, ParsesTenFieldsWithinTheirRanges)
{
    struct Case
    {
        const char16_t* text;
        bool ok;
        double pan, fov;
        int width;
    };
    // Fields are stored while parsing goes on, so a text that fails late still leaves its values:
    // the one lacking the last semicolon has pan 10. A projection that is refused stops the parse
    // at once and leaves the defaults, pan 0, field of view 120 and width 2400.
    const Case cases[] = {
        {u"1;10;0;90;90;10;1;2400;1500;0;", true, 10, 90, 2400},
        {u"1;10;0;90;90;10;1;2400;1500;0", false, 10, 90, 2400},       // last field without ';'
        {u"1;10;0;90;90;10;1;2400;1500;0;7;", false, 10, 90, 2400},    // eleven fields
        {u"2;10;0;90;90;10;1;2400;1500;0;", false, 0, 120, 2400},      // projection not 1, 8, 256
        {u"256;400;0;0.5;90;10;1;5;1500;1;", true, 360, 1, 10},        // clamped
        {u"8;-3;0;nan;90;10;1;99999;1500;1;", true, 0, 1, 32000},      // NaN takes the lower end
        {u"1;abc;0;90x;90;10;1;2400;1500;0;", true, 0, 90, 2400},      // leading numbers only
        {u"", false, 0, 120, 2400},
        {u";;;;;;;;;;", false, 0, 120, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.text));
        norv::ViewPreset v;
        EXPECT_EQ(v.parse(c.text), c.ok);
        // On a fresh preset the flag equals the result of parse; after an earlier success the two
        // can differ, as shown below.
        EXPECT_EQ(v.valid, c.ok);
        EXPECT_EQ(v.pan, c.pan);
        EXPECT_EQ(v.fov, c.fov);
        EXPECT_EQ(v.width, c.width);
        if (!c.ok) {
            // Without one successful parse there is no text form, so a half-read preset is not
            // written out as if it were complete.
            EXPECT_EQ(v.toText(), u"");
        }
    }
    // A failed parse leaves an earlier success in place.
    norv::ViewPreset v;
    ASSERT_TRUE(v.parse(u"8;10;-20;90;45;10;3;2400;1500;1;"));
    // The text ends after two fields. Pan is already overwritten with 11 by then, while the other
    // fields keep the values of the first parse.
    EXPECT_FALSE(v.parse(u"8;11;"));
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.pan, 11);
    // The text therefore mixes both parses. Real fields get four decimals, whole numbers none.
    EXPECT_EQ(v.toText(), u"8;11.0000;-20.0000;90.0000;45.0000;10.0000;3;2400;1500;1;");
}

TEST(ViewPreset, WritesTheDecimalPointInAnyLocale)
{
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // A setlocale that fails changes nothing, so the skip may leave without restoring the locale.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        NORV_SKIP_WITHOUT_REFERENCE() << "the German locale is not installed";
    norv::ViewPreset v;
    // Both directions run under the German locale. Code that followed it would stop reading 12.5
    // at the point, giving 12, and would write a comma.
    const bool parsed = v.parse(u"1;12.5;0;90;90;10;1;2400;1500;0;");
    const std::u16string text = v.toText();
    // Put back before the checks, so that neither their output nor later tests run under the
    // German locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_TRUE(parsed);
    EXPECT_EQ(v.pan, 12.5);
    EXPECT_EQ(text, u"1;12.5000;0.0000;90.0000;90.0000;10.0000;1;2400;1500;0;");
}

TEST(ReadWindowGeometry, KeepsTheWindowOnAScreen)
{
    // Two screens side by side: the second begins at x = 1920 and is 56 rows shorter than the
    // first.
    const std::vector<norv::ScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case
    {
        const char* name;
        const char* ini;
        std::vector<norv::ScreenRect> screens;
        norv::WindowGeometry expected;
    };
    // The fallback takes 70 % of the first screen's size and a tenth of it as offset: 1920 by 1080
    // gives 1344 by 756 at 192, 108. A stored place needs its corner and its centre on a screen:
    // with the corner at 3000, 900 and a size of 800 by 600 the centre is 3400, 1200, beyond both
    // screens. The maximised flag is read independently of the place.
    const Case cases[] = {
        {"no screens", "", {}, {0, 0, 1024, 720, true, 0}},
        {"first run: 70 % of the first screen", "", screens, {192, 108, 1344, 756, true, 0}},
        {"stored on the second screen", "[Form]\nLeft=2000\nTop=50\nWidth=800\nHeight=600\nInitMax=0", screens,
         {2000, 50, 800, 600, false, 1}},
        {"corner on a screen, centre off every screen",
         "[Form]\nLeft=3000\nTop=900\nWidth=800\nHeight=600\nInitMax=TRUE", screens, {192, 108, 1344, 756, true, 0}},
        {"corner off every screen", "[Form]\nLeft=-500\nTop=10\nWidth=800\nHeight=600", screens,
         {192, 108, 1344, 756, true, 0}},
        {"no size", "[Form]\nLeft=10\nTop=10\nWidth=0\nHeight=600", screens, {192, 108, 1344, 756, true, 0}},
        {"lower-case true is not maximised", "[Form]\nInitMax=true", screens, {192, 108, 1344, 756, false, 0}},
        {"only the first screen's size counts", "", {{100, 200, 1000, 500}}, {100, 50, 700, 350, true, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const norv::WindowGeometry g = norv::readWindowGeometry(ProfileFile::fromBytes(c.ini), c.screens);
        EXPECT_EQ(g.left, c.expected.left);
        EXPECT_EQ(g.top, c.expected.top);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
        EXPECT_EQ(g.maximized, c.expected.maximized);
        // Index 1 for the window at x = 2000; a window that falls back gets index 0.
        EXPECT_EQ(g.screenIndex, c.expected.screenIndex);
    }
}

TEST(ReadStartupLanguage, PrefersTheLocaleOverTheOlderNumber)
{
    struct Case
    {
        const char* ini;
        const char16_t* expected;
    };
    // The number counts when the locale is absent or "0". Number 2 then gives de-DE, and an
    // unknown number such as 7 gives "0". With neither key the answer is "system".
    const Case cases[] = {
        {"", u"system"},
        {"[Form]\nLanguage=2", u"de-DE"},
        {"[Form]\nLanguage=1", u"en-US"},
        {"[Form]\nLanguage=3", u"fr-FR"},
        {"[Form]\nLanguage=7", u"0"},
        {"[Form]\nLanguageLocale=0\nLanguage=2", u"de-DE"},
        {"[Form]\nLanguageLocale=fr-FR\nLanguage=2", u"fr-FR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        EXPECT_EQ(norv::readStartupLanguage(ProfileFile::fromBytes(c.ini)), c.expected);
    }
}

// Covers both forms of the readers: those that take a parsed profile and those that take a path
// and read the file themselves.
TEST(IniRead, ReadsEachKindAsTheFileHoldsIt)
{
    const ProfileFile f = ProfileFile::fromBytes("[S]\nreal=2.5xyz\nword=abc\nempty=\nneg=-0.25\nsci=1e2\n");
    // The number ends at the first character that does not belong to it, so "2.5xyz" reads as 2.5.
    EXPECT_EQ(norv::iniReadDouble(f, u"S", u"real", 9), 2.5);
    // A word without a leading number reads as 0, not as the default; the default of 9 is taken
    // for an empty value, as the next line shows.
    EXPECT_EQ(norv::iniReadDouble(f, u"S", u"word", 9), 0.0);
    EXPECT_EQ(norv::iniReadDouble(f, u"S", u"empty", 9), 9.0);
    EXPECT_EQ(norv::iniReadDouble(f, u"S", u"neg", 9), -0.25);
    EXPECT_EQ(norv::iniReadDouble(f, u"S", u"sci", 9), 100.0);
    EXPECT_EQ(norv::iniReadDouble(f, u"S", u"missing", 1.23456), 1.2346); // through "%.4f"

    ScratchFolder dir;
    writeBytes(dir.file("preset.ini"), "[Settings]\nGamma=1.8\nOn=1\nName=Weitwinkel\nSteps=4\n");
    const std::string path = dir.file("preset.ini");
    EXPECT_EQ(norv::iniReadDouble(u"Settings", u"Gamma", 0, path), 1.8);
    EXPECT_TRUE(norv::iniReadBool(u"Settings", u"On", false, path));
    EXPECT_EQ(norv::iniReadString(u"Settings", u"Name", u"", path), u"Weitwinkel");
    EXPECT_EQ(norv::iniReadInt(u"Settings", u"Steps", 0, path), 4);
    // A missing file acts like a missing key. The default 3 differs from the 4 stored in the other
    // file, so a mix-up would show.
    EXPECT_EQ(norv::iniReadInt(u"Settings", u"Steps", 3, dir.file("absent.ini")), 3);
}

// Points the settings file at a scratch folder for one test.
class SettingsFileTest : public testing::Test
{
protected:
    // The body runs after dir and saved are constructed, so the scratch path exists and the old
    // folder is already kept when the global is replaced.
    SettingsFileTest() : saved(norv::userDataFolder) { norv::userDataFolder = platform::fromUtf8(dir.path); }
    // Runs before the members are destroyed, so the global stops naming the scratch folder while
    // that still exists.
    ~SettingsFileTest() override { norv::userDataFolder = saved; }
    std::string path() const { return dir.file("Quillmere.INI"); }
    ScratchFolder dir;
    std::u16string saved;
};

TEST_F(SettingsFileTest, FirstSaveCreatesAUtf16FileInTheKnownSectionOrder)
{
    // Brings the globals to their defaults, since saving writes whatever earlier tests left in
    // them.
    loadText("");
    // The left edge is negative on purpose: the saved file must hold 0 for it, while top is stored
    // as given.
    const norv::WindowGeometry geometry{-20, 30, 800, 600, true, 0};
    ASSERT_TRUE(norv::saveSettings(&geometry));
    const std::string bytes = readBytes(path());
    // Checked first because substr(2, 14) throws when the string is shorter than 2 bytes.
    ASSERT_GE(bytes.size(), 2u);
    // The byte order mark of UTF-16 with the low byte first.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The length is given because the text contains zero bytes, at the first of which a plain
    // literal would end. "[Form]" and the carriage return are 7 characters, so 14 bytes.
    EXPECT_EQ(bytes.substr(2, 14), std::string("[\0F\0o\0r\0m\0]\0\r\0", 14));

    const ProfileFile file = ProfileFile::fromBytes(bytes);
    // A new file gets its sections in this order; adding a section to the program means adding it
    // here at the same place.
    const std::vector<std::u16string> order = {
        u"Form", u"RecentFiles", u"Temp", u"Stitch", u"ExifAutoRotate", u"Export", u"UseImportAsExportDir",
        u"UseImportAsExportDirInteractive", u"SuggestNameFromSrc", u"UseExifFocalLength", u"PSphereXMP",
        u"AskForExifFL", u"QT", u"Applet", u"SCR", u"Import", u"Images", u"Raw", u"ImageManager", u"Mask",
        u"Exposure", u"WhiteBalance", u"HDR", u"ColorManagement"};
    EXPECT_EQ(file.sectionNames(), order);
    struct Case
    {
        // A null value means that the key must be absent, which differs from an empty one:
        // ProjectionLastUsed1 is written with nothing after the equals sign.
        const char16_t *section, *key, *value;
    };
    const Case cases[] = {
        {u"Form", u"Left", u"0"}, // raised to 0
        {u"Form", u"Top", u"30"},
        {u"Form", u"InitMax", u"1"},
        {u"Form", u"ShowProjectDialog", u"1"},
        {u"Form", u"ProjectionLastUsed1", u""},
        {u"Form", u"LanguageLocale", u"system"},
        {u"Raw", u"Brightness", u"1.0000"},
        {u"Stitch", u"Interpolation", u"1"},
        {u"ColorManagement", u"cmsEnabled", u"1"},
        {u"Temp", u"UseWinTemp", u"1"},
        {u"Stitch", u"BicubicCrop", nullptr}, // read only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.section) + "/" + platform::toUtf8(c.key));
        // The optional result keeps a missing key apart from an empty value, which a read with a
        // default would not.
        const auto v = file.value(c.section, c.key);
        if (c.value)
            EXPECT_EQ(v, std::optional<std::u16string>(c.value));
        else
            EXPECT_FALSE(v.has_value());
    }
}

TEST_F(SettingsFileTest, RoundTripKeepsWhatThisProgramDoesNotWrite)
{
    // Mixes keys the program writes with a comment, a key and whole sections it does not know.
    // BicubicCrop is read but not written: it must stay as it is, and Interpolation is added
    // beside it.
    const std::string original = "; kept comment\r\n"
                                 "[Form]\r\n"
                                 "ThumbnailSize=300\r\n"
                                 "FutureKey=from a newer version\r\n"
                                 "[Print]\r\n"
                                 "BorderLeft=12.5\r\n"
                                 "[Maps]\r\n"
                                 "GAPIKey=secret\r\n"
                                 "[Stitch]\r\n"
                                 "BicubicCrop=1\r\n"
                                 "MinOverlap=12\r\n"
                                 "[Raw]\r\n"
                                 "Brightness=1.25\r\n";
    writeBytes(path(), original);
    norv::loadSettingsFrom(ProfileFile::fromBytes(readBytes(path())), RecordingHooks().hooks());
    // The array counts from 0 and the keys from 1, so index 1 is saved as ProjectionLastUsed2.
    programSettings.form.projectionLastUsed[1].parse(u"8;10;0;90;90;10;1;2400;1500;0;");
    // Without a geometry the window keys are left alone, so Left must not appear in a file that
    // lacked it.
    ASSERT_TRUE(norv::saveSettings(nullptr));
    const std::string once = readBytes(path());
    const ProfileFile file = ProfileFile::fromBytes(once);
    EXPECT_EQ(file.encoding(), platform::ProfileEncoding::Utf8); // an existing file keeps its encoding
    // Searching backwards from position 0 can match at the very start only, so this checks that
    // the comment is still the first line.
    EXPECT_EQ(once.rfind("; kept comment\r\n", 0), 0u);
    EXPECT_EQ(file.readString(u"Form", u"FutureKey", u""), u"from a newer version");
    EXPECT_EQ(file.readString(u"Print", u"BorderLeft", u""), u"12.5");
    EXPECT_EQ(file.readString(u"Maps", u"GAPIKey", u""), u"secret");
    EXPECT_EQ(file.readString(u"Stitch", u"BicubicCrop", u""), u"1");
    EXPECT_EQ(file.readString(u"Stitch", u"Interpolation", u""), u"1");
    EXPECT_EQ(file.readString(u"Form", u"ThumbnailSize", u""), u"300");
    // Reals are rewritten with four decimals, so the first save may change the form of a value
    // though not the value itself.
    EXPECT_EQ(file.readString(u"Raw", u"Brightness", u""), u"1.2500");
    EXPECT_EQ(file.readString(u"Form", u"ProjectionLastUsed2", u""),
              u"8;10.0000;0.0000;90.0000;90.0000;10.0000;1;2400;1500;0;");
    EXPECT_FALSE(file.value(u"Form", u"Left").has_value()); // no window, no geometry

    // Reading what was written and writing again changes nothing.
    norv::loadSettingsFrom(file, RecordingHooks().hooks());
    // The forms are settled after the first save, so this second one must reproduce the bytes
    // exactly; a difference would mean that the file drifts with each run.
    ASSERT_TRUE(norv::saveSettings(nullptr));
    EXPECT_EQ(readBytes(path()), once);
}

// The settings files of tests/engine/host/settings were written by the program, not by this test:
// "written-by-the-program.ini" holds a value other than the default in every key the program
// writes (switches, numbers, colours, a real, folders with blanks, umlauts and a Greek letter, a
// value with blanks at its ends, view presets, hotspot lists) and the window's place;
// "defaults.ini" is what an empty start saves. Loading either and saving, over the file or into a
// new one, must give it back byte for byte: a key lost, renamed, moved, read into the wrong
// field, forced into another range, given another default or written in another form shows
// here. Never regenerate them from the code under test.
TEST_F(SettingsFileTest, LoadAndSaveGiveBackTheFileTheProgramWrote)
{
    // The expected bytes contain defaults derived from the home and documents folders, so both are
    // fixed before the first load.
    EnvironmentOverride env;
    env.set("HOME", "/home/anna"); // the temporary folder's default
    const std::u16string documents = norv::documentsFolder;
    norv::documentsFolder = u"/home/anna/Dokumente/"; // the remembered folders' default

    // UTF-16LE bytes as text, so that a difference reads as lines.
    auto asText = [](const std::string& bytes) {
        std::u16string text;
        // Begins after the two bytes of the byte order mark and joins low and high byte: FC 00
        // becomes 0x00FC. The casts keep a byte above 0x7F from being extended as a negative
        // number, and an odd last byte is left out.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
        return platform::toUtf8(text);
    };
    // Loading the settings does not fill a window geometry, so the place that the fixture holds
    // has to be handed to the save.
    const norv::WindowGeometry placed{120, 80, 1500, 900, false, 0};
    struct Case
    {
        const char* name;
        const char* fixture;
        // Null for the fixture of an empty start, which was saved without a window.
        const norv::WindowGeometry* geometry;
        bool startFromFixture; // else from no settings file at all
    };
    const Case cases[] = {
        {"every key off its default", "written-by-the-program.ini", &placed, true},
        {"defaults read from the file", "defaults.ini", nullptr, true},
        {"defaults from no file", "defaults.ini", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = readBytes(std::string(NORV_HOST_SETTINGS_DIR "/") + c.fixture);
        // Catches a fixture that is missing or cut short, which would make the comparisons below
        // meaningless.
        ASSERT_GT(expected.size(), 2000u);
        // Removes what the case before saved, so that a start without a file really finds none.
        std::filesystem::remove(path());
        if (c.startFromFixture)
            writeBytes(path(), expected);
        RecordingHooks r;
        // Unlike loadText this looks for the file itself, in the user data folder that the fixture
        // class points at the scratch folder.
        norv::loadSettings(r.hooks());
        ASSERT_TRUE(norv::saveSettings(c.geometry));
        std::string saved = readBytes(path());
        EXPECT_EQ(asText(saved), asText(expected));
        // The text comparison gives a readable difference but ignores the byte order mark and an
        // odd last byte; this one covers them.
        EXPECT_TRUE(saved == expected);
        // Into a new file: the order of the sections and keys is the program's own.
        std::filesystem::remove(path());
        ASSERT_TRUE(norv::saveSettings(c.geometry));
        saved = readBytes(path());
        EXPECT_EQ(asText(saved), asText(expected));
        EXPECT_TRUE(saved == expected);
    }
    // The documents folder is a global too, and later tests compare defaults with it.
    norv::documentsFolder = documents;
}

TEST_F(SettingsFileTest, DamagedFilesReadAsDefaultsWithoutACrash)
{
    // Fixed arithmetic instead of random numbers, so a failure can be repeated. The factor is odd,
    // so 256 consecutive steps produce each byte value once, zero and line breaks included.
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 7919 + 13) & 0xFF);
    // Builds the two-byte form by hand by adding a zero byte after each character, which holds for
    // plain ASCII such as this text.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[Stitch]\r\nMinOverlap=22\r\nMaxOverlap=60\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    struct Case
    {
        const char* name;
        std::string bytes;
        int minOverlap, maxOverlap;
    };
    // The cut removes 17 bytes, which is "lap=60", the line end and half of the "r" before them.
    // What is left of the key matches nothing, so maxOverlap takes its default 85, while the
    // complete line before it still gives 22.
    const Case cases[] = {
        {"UTF-16LE with CR LF", utf16, 22, 60},
        {"UTF-16LE cut mid-file", utf16.substr(0, utf16.size() - 17), 22, 85},
        {"UTF-8", "[Stitch]\nMinOverlap=22\nMaxOverlap=60\n", 22, 60},
        {"binary", binary, 10, 85},
        {"empty", "", 10, 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(), c.bytes);
        RecordingHooks r;
        // The result may depend on the damaged bytes only where a key can be recognised; otherwise
        // the defaults 10 and 85 apply.
        norv::loadSettings(r.hooks());
        EXPECT_EQ(appSettings.minOverlap, c.minOverlap);
        EXPECT_EQ(appSettings.maxOverlap, c.maxOverlap);
        // Saving over the damaged file works and reads back.
        ASSERT_TRUE(norv::saveSettings(nullptr));
        // Reading the saved file back must give the same value, whether it came from a recovered
        // key or from the defaults.
        norv::loadSettings(r.hooks());
        EXPECT_EQ(appSettings.minOverlap, c.minOverlap);
    }
}

TEST_F(SettingsFileTest, UnreadableFileIsNeverReplaced)
{
    // The path exists but reading it as a file fails. Saving must then refuse, since writing
    // anyway would throw away content it could not take over.
    std::filesystem::create_directory(path()); // something in the way that is not a file
    testing::internal::CaptureStderr();
    EXPECT_FALSE(norv::saveSettings(nullptr));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(path()));

    // A folder name with a line break would break the file's layout: the key keeps its old value.
    std::filesystem::remove(path());
    // A valid earlier value is needed here, because the check is that the refused one does not
    // displace it.
    writeBytes(path(), "[Temp]\nTempDir=/old/\n");
    loadText(readBytes(path()));
    // Written out as it is, this value would end its line and open a second Form section with a
    // key of its own.
    programSettings.temp.tempDir = u"/evil\n[Form]\nWinDarkMode4=0";
    testing::internal::CaptureStderr();
    // One refused value does not fail the save: the call succeeds, and the message on stderr names
    // the section and key that were left as they were.
    EXPECT_TRUE(norv::saveSettings(nullptr));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Temp/TempDir"), std::string::npos);
    // Read from the file and not from programSettings, which still holds the refused text.
    EXPECT_EQ(platform::readProfileString(path(), u"Temp", u"TempDir", u""), u"/old/");
}

} // namespace
