/*
 * Checks the binary form of the applet settings in both directions: settings are packed and read
 * back, and blobs built by hand are read for versions 1 to 17. The hand-built blobs come from
 * legacyBlob, which walks the layout table in order, drops rows newer than the requested version
 * and fills in the header last. The table repeats the widths and order instead of asking the
 * library, so a reader whose offsets drift from it shows up as a wrong value or fixed size. Other
 * tests start from a packed blob, damage it or give it extreme values, and check what is refused,
 * limited or replaced.
 */
#include "plugins/tourgen/AppletSettingsBlob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace tourgen;

// The blob layout written out once more from the format's description, independently of the
// library: width in bytes (0 for a string, -1 for the item list) and the version that added it.
struct Field
{
    // Also used as data: legacyBlob stores it as the content of a string row and compares it to
    // pick the special values of legacyRestartSeconds and itemCount.
    const char* name;
    int width;
    // Inclusive: a row with 5 here is present in blobs of version 5 and later and absent from
    // version 4.
    int firstVersion;
};
// Row order is byte order: the ints, then the doubles, the flags and the strings. A new field
// joins the end of its width group, so it shifts what follows it. PanRate, for example, sits at 8
// + 7 * 4 = 36 in version 1 but at 8 + 19 * 4 = 84 in version 17, where 36 holds itemCount.
const Field layout[] = {
    {"TextColor", 4, 1},
    {"ShadowColor", 4, 1},
    {"MouseMode", 4, 1},
    {"TouchMode", 4, 1},
    {"Position", 4, 1},
    {"TBDesign", 4, 1},
    {"legacyRestartSeconds", 4, 1},
    {"itemCount", 4, 3},
    {"GalleryButtons", 4, 5},
    {"GalleryPosition", 4, 5},
    {"OrientationElement", 4, 8},
    {"OrientationElementPosition", 4, 8},
    {"MapPosition", 4, 9},
    {"MapType", 4, 9},
    {"MapZoom", 4, 9},
    {"VrDisplayType", 4, 11},
    {"BackgroundColor", 4, 13},
    {"outputScale", 4, 14},
    {"CloseButtonAction", 4, 17},
    {"PanRate", 8, 1},
    {"TiltRate", 8, 1},
    {"ZoomRate", 8, 1},
    {"ScreenPanRate", 8, 15},
    {"ScreenTiltRate", 8, 15},
    {"Restart", 8, 15},
    {"GallerySlideDuration", 8, 17},
    // 16 flags of version 1
    {"AddToolbar", 1, 1},
    {"ShowToolbar", 1, 1},
    {"ShowHotspots", 1, 1},
    {"PlayButton", 1, 1},
    {"ShowToolbarFullscreen", 1, 1},
    {"ShowArrowButtons", 1, 1},
    {"ShowZoomButtons", 1, 1},
    {"AddGyro", 1, 1},
    {"GyroEnabled", 1, 1},
    {"ShowInfoBox", 1, 1},
    {"AddAudioButton", 1, 1},
    {"AudioAutoplay", 1, 1},
    {"AudioLoop", 1, 1},
    {"ShowWebGLWarning", 1, 1},
    {"AutoPlay", 1, 1},
    {"LittlePlanetIntro", 1, 1},
    {"HotspotsButton", 1, 2},
    {"AddContextMenu", 1, 3},
    {"contextMenuReserved", 1, 3},
    {"GyroButton", 1, 3},
    {"AddVrMode", 1, 3},
    {"AddGallery", 1, 5},
    {"GalleryThumbnailVisible", 1, 5},
    {"InfoGlobal", 1, 6},
    {"AudioGlobal", 1, 6},
    {"ZoomMode", 1, 7},
    {"AddMap", 1, 8},
    {"AddOrientation", 1, 8},
    {"PositionNorth", 1, 8},
    {"MapVisible", 1, 9},
    {"MapHideOnMarker", 1, 9},
    {"MapRadar", 1, 9},
    {"MapZoomControls", 1, 9},
    {"MapTypeControls", 1, 9},
    {"scriptFlag", 1, 10},
    {"VrGamepadEnabled", 1, 11},
    {"reservedByte", 1, 12},
    {"Reference", 1, 15},
    {"ReturnToLevel", 1, 16},
    {"GallerySlideshow", 1, 17},
    {"HideOnInactivity", 1, 17},
    {"AddCloseButton", 1, 17},
    {"Title", 0, 1},
    {"logoFileName", 0, 1},
    {"LogoImage", 0, 1},
    {"LogoURL", 0, 1},
    {"Sound", 0, 1},
    {"soundFileName", 0, 1},
    {"InfoHTML", 0, 1},
    {"ShortDescription", 0, 5},
    {"items", -1, 3},
    {"reserved1", 0, 4},
    {"reserved2", 0, 4},
    {"GmAPIKey", 0, 9},
    {"CloseButtonJavaScript", 0, 17},
    {"CloseButtonUrl", 0, 17},
};

// Appends the bytes of v as they lie in memory, so the byte order is the machine's. T decides how
// many bytes are written, which is why callers name it explicitly.
template <class T> void put(std::string& b, T v)
{
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The length prefix counts bytes and no terminator follows: "Karte" takes 4 + 5 bytes, an empty
// string just the 4 of its length.
void putString(std::string& b, const std::string& s)
{
    put<std::int32_t>(b, static_cast<std::int32_t>(s.size()));
    b += s;
}

// A blob of `version` in which every int field holds 3, every double 7.25, every flag 0 (so a
// default of 1 that survives shows a missed field), the legacy restart 4, the item count 2, and
// every string its field name.
std::string legacyBlob(int version, std::size_t* fixedSize = nullptr)
{
    // Eight bytes held free for size and version, so that b.size() is already the true offset of
    // each field while the rows are appended.
    std::string b(8, '\0');
    for (const Field& f : layout) {
        // itemCount and the items row both start at version 3, so a count is never written without
        // its list.
        if (f.firstVersion > version) continue;
        const std::string name = f.name;
        // The first string row ends the fixed part. The caller must set *fixedSize to 0
        // beforehand, because a nonzero value is taken as already found; Title exists from version
        // 1 on, so the row is reached.
        if (f.width == 0 && fixedSize && *fixedSize == 0) *fixedSize = b.size();
        if (f.width == 4)
            put<std::int32_t>(b, name == "legacyRestartSeconds" ? 4 : name == "itemCount" ? 2 : 3);
        else if (f.width == 8)
            put<double>(b, 7.25);
        else if (f.width == 1)
            put<std::uint8_t>(b, 0);
        else if (f.width == 0)
            putString(b, name);
        else
            for (int i : {7, 0}) {
                // Two items to match the count of 2 stored earlier: id 7 with a text and a script,
                // then id 0 with both strings empty, which checks that zero lengths do not upset
                // the reading position.
                put<std::int32_t>(b, i);
                putString(b, i ? "Karte" : "");
                putString(b, i ? "javascript:go()" : "");
            }
    }
    // The size covers the whole blob including the header, so it can be known only after the last
    // row.
    const std::int32_t size = static_cast<std::int32_t>(b.size());
    std::memcpy(b.data(), &size, 4);
    std::memcpy(b.data() + 4, &version, 4);
    return b;
}

// Borrows the vector's bytes without copying, so the vector must outlive the use of the result. A
// temporary vector will do inside a single call expression.
std::string_view view(const std::vector<std::uint8_t>& v)
{
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Of the 330 bytes, 182 are the fixed part of version 17 and 148 hold the strings and items, so a
// changed default text or menu item changes this total.
TEST(AppletSettingsBlob, FreshSettingsPackTo330Bytes)
{
    const std::vector<std::uint8_t> blob = packAppletSettings(defaultAppletSettings(nullptr));
    ASSERT_EQ(blob.size(), 330u);
    std::int32_t size, version;
    std::memcpy(&size, blob.data(), 4);
    std::memcpy(&version, blob.data() + 4, 4);
    EXPECT_EQ(size, 330);
    EXPECT_EQ(version, 17);
    // In version 17 the flags start at 8 + 19 * 4 + 7 * 8 = 140. The script flag is the 35th, at
    // 140 + 34 = 174, and ZoomMode the 26th, at 165.
    EXPECT_EQ(blob[174], 1) << "script flag: ExtensionJSON off";
    EXPECT_EQ(blob[165], 0) << "ZoomMode";
}

// Compares the whole struct, so a changed field that either direction drops or mixes up with
// another fails here. The texts include quotes, markup and non-ASCII letters, and the custom item
// is added behind whatever the default menu holds.
TEST(AppletSettingsBlob, PackThenUnpackKeepsEverySetting)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    s.TextColor = 0x123456;
    s.ShadowColor = 0xABCDEF;
    s.BackgroundColor = 0x010203;
    s.ExtensionJSON = true;
    s.ZoomMode = 1;
    s.HideOnInactivity = true;
    s.AddCloseButton = true;
    s.CloseButtonAction = 2;
    s.CloseButtonUrl = u"https://example.org/?a=1&b='2'";
    s.CloseButtonJavaScript = u"history.back();";
    s.Title = u"Blick über den Hafen – <b>Abend</b>";
    s.GmAPIKey = u"key-123";
    s.Restart = 12.5;
    s.GallerySlideDuration = 3.25;
    s.PanRate = -4.5;
    s.outputScale = 55;
    s.MapZoom = 7;
    s.contextMenu.push_back({menuCustom, u"Über", u"alert('x')"});
    s.contextMenuReserved = 0;

    const std::vector<std::uint8_t> blob = packAppletSettings(s);
    AppletSettings back;
    std::string error;
    ASSERT_TRUE(unpackAppletSettings(view(blob), nullptr, back, &error)) << error;
    EXPECT_EQ(back, s);
}

TEST(AppletSettingsBlob, EveryVersionReadsItsFieldsAtTheirOffsets)
{
    // Indexed by version; slot 0 is a filler. Each step is the width of that version's new rows:
    // version 8 adds two ints and three flags, so 98 + 8 + 3 = 109, while version 4 adds strings
    // alone and stays at 85.
    const int fixedSizes[18] = {0,   76,  77,  85,  85,  95,  97,  98,  109,
                                126, 127, 132, 133, 137, 141, 166, 167, 182};
    for (int v = 1; v <= 17; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        std::size_t fixed = 0;
        const std::string blob = legacyBlob(v, &fixed);
        EXPECT_EQ(fixed, static_cast<std::size_t>(fixedSizes[v]));
        EXPECT_EQ(appletSettingsFixedSize(v), fixedSizes[v]);

        // Declared inside the loop so that no value read for one version can pass for a default in
        // the next.
        AppletSettings s;
        std::string error;
        ASSERT_TRUE(unpackAppletSettings(blob, nullptr, s, &error)) << error;
        EXPECT_EQ(s.TextColor, 3u);
        EXPECT_EQ(s.TBDesign, 3);
        EXPECT_EQ(s.legacyRestartSeconds, 4);
        EXPECT_EQ(s.ZoomRate, 7.25);
        EXPECT_FALSE(s.LittlePlanetIntro);
        EXPECT_EQ(s.Title, u"Title");
        EXPECT_EQ(s.InfoHTML, u"InfoHTML");
        // The legacy whole number 4 is in the blob of all versions, but from 15 on the double
        // stored as Restart takes precedence over it.
        EXPECT_EQ(s.Restart, v >= 15 ? 7.25 : 4.0);
        EXPECT_EQ(s.ScreenPanRate, v >= 15 ? 7.25 : 8.0);
        EXPECT_FALSE(s.Reference) << "0 in the blob, and 0 before the field existed";
        EXPECT_FALSE(s.ReturnToLevel) << "0 in the blob, and 0 before the field existed";
        EXPECT_EQ(s.GalleryPosition, v >= 5 ? 3 : 1);
        EXPECT_EQ(s.ShortDescription, v >= 5 ? u"ShortDescription" : u"");
        EXPECT_EQ(s.GmAPIKey, v >= 9 ? u"GmAPIKey" : u"");
        EXPECT_EQ(s.MapZoom, v >= 9 ? 3 : 18);
        EXPECT_EQ(s.outputScale, v >= 14 ? 10 : 100) << "3 % is brought up to 10 %";
        EXPECT_EQ(s.ExtensionJSON, v >= 10) << "script flag 0 means JSON";
        EXPECT_EQ(s.VrGamepadEnabled, v < 11);
        EXPECT_EQ(s.CloseButtonUrl, v >= 17 ? u"CloseButtonUrl" : u"");
        EXPECT_EQ(s.GallerySlideDuration, v >= 17 ? 7.25 : 5.0);
        EXPECT_EQ(s.AddContextMenu, v < 3) << "default 1 until the field exists";
        if (v >= 3) {
            ASSERT_EQ(s.contextMenu.size(), 2u);
            EXPECT_EQ(s.contextMenu[0], (CustomMenuItem{7, u"Karte", u"javascript:go()"}));
            EXPECT_EQ(s.contextMenu[1], (CustomMenuItem{0, u"", u""}));
        } else {
            EXPECT_TRUE(s.contextMenu.empty());
        }
    }
}

TEST(AppletSettingsBlob, OlderVersionsGiveTheirImpliedValues)
{
    // Version 2: no items, GyroButton follows AddGyro (set here).
    std::string v2 = legacyBlob(2);
    // 8 header bytes, seven ints, three doubles and seven earlier flags give offset 67. The 28
    // holds for versions 1 and 2 only, as version 3 adds a further int.
    v2[8 + 28 + 24 + 7] = 1; // AddGyro, the eighth flag after the three doubles
    AppletSettings s;
    ASSERT_TRUE(unpackAppletSettings(v2, nullptr, s));
    EXPECT_TRUE(s.AddGyro);
    EXPECT_TRUE(s.GyroButton);
    EXPECT_TRUE(s.contextMenu.empty());
    EXPECT_TRUE(s.AddContextMenu);

    // Version 14: the restart delay is the legacy whole number, screen rates keep their defaults,
    // rates refer to the panorama and a pan does not return to level.
    std::string v14 = legacyBlob(14);
    ASSERT_TRUE(unpackAppletSettings(v14, nullptr, s));
    EXPECT_EQ(s.Restart, 4.0);
    EXPECT_EQ(s.ScreenPanRate, 8.0);
    EXPECT_FALSE(s.Reference);
    EXPECT_FALSE(s.ReturnToLevel);
}

TEST(AppletSettingsBlob, RefusesWhatItCannotReadAndKeepsTheDefaults)
{
    const std::vector<std::uint8_t> good = packAppletSettings(defaultAppletSettings(nullptr));
    // Copies the good blob and overwrites one 32-bit value, so each case built with it has a
    // single fault. Offset 0 is the size, 4 the version, 36 the item count and 182 the length of
    // the first string.
    auto with = [&](std::size_t offset, std::int32_t value) {
        std::string b(view(good));
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    // The limits are tested one step outside: 331 against 330 real bytes, 181 against a fixed part
    // of 182. A size of 200 leaves 18 bytes for all strings. The length 0x7FFFFFF0 would overflow
    // a 32-bit sum with its offset, so a bounds check must not rely on such a sum.
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"version 0", with(4, 0)},
        {"version 18", with(4, 18)},
        {"empty", {}},
        {"header only", std::string(view(good)).substr(0, 8)},
        {"size field beyond the bytes", with(0, 331)},
        {"size field below the fixed part", with(0, 181)},
        {"cut inside the strings", with(0, 200)},
        {"string length beyond the blob", with(182, 0x7FFFFFF0)},
        {"negative string length", with(182, -1)},
        {"item count beyond the blob", with(36, 1000000)},
        {"negative item count", with(36, -5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppletSettings s;
        // A leftover from an earlier use, to show that a refused blob resets the output to the
        // defaults and does not just leave it alone.
        s.Title = u"stale";
        std::string error;
        EXPECT_FALSE(unpackAppletSettings(c.bytes, nullptr, s, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(s, defaultAppletSettings(nullptr));
    }
}

// Finite numbers outside a range land on its nearest end, such as 99 to 22 for MapZoom and -3 to 0
// for TBDesign. NaN and infinity become ordinary values instead, 5.0 and 2.0 here; a NaN compares
// false with both ends, so a plain clamp could let it through.
TEST(AppletSettingsBlob, BringsValuesIntoUsableRanges)
{
    AppletSettings s = defaultAppletSettings(nullptr);
    s.outputScale = 1000000;
    s.OrientationElement = 40;
    s.TBDesign = -3;
    s.MapZoom = 99;
    s.Restart = std::numeric_limits<double>::quiet_NaN();
    s.GallerySlideDuration = 1e12;
    s.PanRate = std::numeric_limits<double>::infinity();
    AppletSettings back;
    ASSERT_TRUE(unpackAppletSettings(view(packAppletSettings(s)), nullptr, back));
    EXPECT_EQ(back.outputScale, 100);
    EXPECT_EQ(back.OrientationElement, 11);
    EXPECT_EQ(back.TBDesign, 0);
    EXPECT_EQ(back.MapZoom, 22);
    EXPECT_EQ(back.Restart, 5.0);
    EXPECT_EQ(back.GallerySlideDuration, 86400.0);
    EXPECT_EQ(back.PanRate, 2.0);
}

// The overload used here gets a bare pointer, so the blob's own size field is the only statement
// of its length. The good blob comes first, so the bad one has a set flag and a title to clear.
TEST(AppletSettingsBlob, CommandSixSetsTheLoadedFlagOnlyOnSuccess)
{
    AppletExportRecord record{};
    record.isFull360 = 1;
    AppletExportState state;
    state.record = &record;
    AppletSettings s = defaultAppletSettings(&record);
    s.Title = u"Tour";
    const std::vector<std::uint8_t> blob = packAppletSettings(s);
    unpackAppletSettings(state, blob.data());
    EXPECT_TRUE(state.settingsLoaded);
    EXPECT_EQ(state.settings.Title, u"Tour");

    std::vector<std::uint8_t> bad = blob;
    // Low byte of the little-endian version, turning 17 into 18.
    bad[4] = 18;
    unpackAppletSettings(state, bad.data());
    EXPECT_FALSE(state.settingsLoaded);
    // The fallback is built from the state's record, not from a null record as in the tests above.
    EXPECT_EQ(state.settings, defaultAppletSettings(&record));
    EXPECT_TRUE(state.settings.AddGyro);

    unpackAppletSettings(state, nullptr);
    EXPECT_FALSE(state.settingsLoaded);
}

} // namespace
