#include "engine/host/SettingsFile.h"

#include "engine/host/Folders.h"
#include "platform/cformat.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

namespace norv {

ProgramSettings programSettings;

namespace {

using platform::ProfileFile;

std::u16string number(long long value)
{
    return platform::fromUtf8(std::to_string(value));
}

std::u16string real4(double value)
{
    return platform::fromUtf8(platform::formatC("%.4f", value));
}

// The leading decimal number of a text as the C runtime's conversion reads it; 0 when there is
// none.
double leadingNumber(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    std::string ascii;
    for (; i < text.size() && text[i] < 0x80 && text[i] > u' '; ++i)
        ascii += char(text[i]);
    std::string_view s = ascii;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (end == s.data())
        return 0;
    if (error == std::errc::result_out_of_range)
        value = std::strtod(std::string(s.substr(0, std::size_t(end - s.data()))).c_str(), nullptr);
    return negative ? -value : value;
}

bool oneOf(int value, std::initializer_list<int> allowed)
{
    for (int a : allowed)
        if (value == a)
            return true;
    return false;
}

// Range correction of a parsed view field; NaN takes the lower end.
double clampReal(double value, double lo, double hi)
{
    if (std::isnan(value) || value < lo)
        return lo;
    return value > hi ? hi : value;
}

std::u16string slotKey(const char16_t* base, int index)
{
    return base + number(index + 1);
}

bool defaultPrepareTempFolder()
{
    const bool ok =
        setupTempFolder(programSettings.temp.useWinTemp, programSettings.temp.tempDir, nullptr);
    cleanTempFolderIfFirstInstance();
    return ok;
}

} // namespace

int workingAreaBackground(int scheme)
{
    return scheme == 0 ? 0xFFFFFF : scheme == 2 ? 0x000000 : 0x444444;
}

bool iniReadBool(const ProfileFile& file, std::u16string_view section, std::u16string_view key, bool fallback)
{
    const std::u16string text = file.readString(section, key, fallback ? u"1" : u"0");
    return text.starts_with(u"TRUE") || text.starts_with(u"1");
}

int iniReadInt(const ProfileFile& file, std::u16string_view section, std::u16string_view key, int fallback)
{
    return file.readInt(section, key, fallback);
}

double iniReadDouble(const ProfileFile& file, std::u16string_view section, std::u16string_view key,
                     double fallback)
{
    // The default goes through its text form, as the stored values do.
    const std::u16string fallbackText = real4(fallback);
    const std::u16string text = file.readString(section, key, fallbackText);
    return leadingNumber(text.empty() ? fallbackText : text);
}

std::u16string iniReadString(const ProfileFile& file, std::u16string_view section, std::u16string_view key,
                             std::u16string_view fallback)
{
    return file.readString(section, key, fallback);
}

bool iniReadBool(std::u16string_view section, std::u16string_view key, bool fallback, const std::string& path)
{
    ProfileFile file;
    file.load(path);
    return iniReadBool(file, section, key, fallback);
}

int iniReadInt(std::u16string_view section, std::u16string_view key, int fallback, const std::string& path)
{
    ProfileFile file;
    file.load(path);
    return iniReadInt(file, section, key, fallback);
}

double iniReadDouble(std::u16string_view section, std::u16string_view key, double fallback,
                     const std::string& path)
{
    ProfileFile file;
    file.load(path);
    return iniReadDouble(file, section, key, fallback);
}

std::u16string iniReadString(std::u16string_view section, std::u16string_view key, std::u16string_view fallback,
                             const std::string& path)
{
    ProfileFile file;
    file.load(path);
    return iniReadString(file, section, key, fallback);
}

bool ViewPreset::parse(std::u16string_view text)
{
    if (text.empty()) {
        valid = false;
        return false;
    }
    std::size_t start = 0;
    int taken = 0;
    for (std::size_t semi; (semi = text.find(u';', start)) != std::u16string_view::npos; start = semi + 1) {
        const int field = taken++;
        if (field >= 10)
            continue; // counted, so that an eleventh field fails the parse
        const double v = leadingNumber(text.substr(start, semi - start));
        switch (field) {
        case 0: {
            const int p = std::isnan(v) ? 0 : int(clampReal(v, -1, 1000));
            if (!oneOf(p, {1, 8, 256}))
                return false;
            projection = p;
            break;
        }
        case 1: pan = clampReal(v, 0, 360); break;
        case 2: tilt = clampReal(v, -90, 90); break;
        case 3: fov = clampReal(v, 1, 160); break;
        case 4: planetTilt = clampReal(v, -90, 90); break;
        case 5: planetValue = clampReal(v, 1, 100); break;
        case 6: interpolation = int(clampReal(v, 0, 12)); break;
        case 7: width = int(clampReal(v, 10, 32000)); break;
        case 8: height = int(clampReal(v, 10, 32000)); break;
        case 9: option = !std::isnan(v) && v != 0; break;
        }
    }
    if (taken != 10 || start != text.size())
        return false;
    valid = true;
    return true;
}

std::u16string ViewPreset::toText() const
{
    if (!valid)
        return {};
    return platform::fromUtf8(platform::formatC("%d;%.4f;%.4f;%.4f;%.4f;%.4f;%d;%d;%d;%d;", projection, pan, tilt,
                                                fov, planetTilt, planetValue, interpolation, width, height,
                                                option ? 1 : 0));
}

std::u16string readStartupLanguage(const ProfileFile& file)
{
    const std::u16string locale = file.readString(u"Form", u"LanguageLocale", u"0");
    if (locale != u"0")
        return locale;
    switch (file.readInt(u"Form", u"Language", 0)) {
    case 0: return u"system";
    case 1: return u"en-US";
    case 2: return u"de-DE";
    case 3: return u"fr-FR";
    }
    return u"0";
}

WindowGeometry readWindowGeometry(const ProfileFile& file, const std::vector<ScreenRect>& screens)
{
    WindowGeometry fallback{0, 0, 1024, 720, true, 0};
    if (!screens.empty() && screens[0].width > 0 && screens[0].height > 0) {
        // Only the first screen's size counts, not its position.
        const int w = screens[0].width, h = screens[0].height;
        fallback.left = w / 10;
        fallback.top = h / 10;
        fallback.width = w * 4 / 5 - w / 10;
        fallback.height = h * 4 / 5 - h / 10;
    }
    WindowGeometry g = fallback;
    g.left = file.readInt(u"Form", u"Left", fallback.left);
    g.top = file.readInt(u"Form", u"Top", fallback.top);
    g.width = file.readInt(u"Form", u"Width", fallback.width);
    g.height = file.readInt(u"Form", u"Height", fallback.height);

    auto screenAt = [&](long long x, long long y) {
        for (std::size_t i = 0; i < screens.size(); ++i) {
            const ScreenRect& s = screens[i];
            if (x >= s.x && x < (long long)s.x + s.width && y >= s.y && y < (long long)s.y + s.height)
                return int(i);
        }
        return -1;
    };
    auto centreScreen = [&](const WindowGeometry& r) {
        return screenAt((long long)r.left + r.width / 2, (long long)r.top + r.height / 2);
    };
    if (g.width <= 0 || g.height <= 0 || screenAt(g.left, g.top) < 0 || centreScreen(g) < 0) {
        g.left = fallback.left;
        g.top = fallback.top;
        g.width = fallback.width;
        g.height = fallback.height;
    }
    g.screenIndex = std::max(centreScreen(g), 0);
    g.maximized = iniReadBool(file, u"Form", u"InitMax", true);
    return g;
}

namespace {

// How a setting's value reads from its text and is written back.
enum class Kind : std::uint8_t
{
    Switch,        // "1" or "0"; on when the text begins with "1" or "TRUE"
    Number,        // a decimal integer, forced into the row's range as it is read
    Text,          // the text as it stands
    OneLine,       // text written without line breaks: the recent hotspot pictures are JSON
                   // arrays, the file holds one value a line and the reader ignores line breaks
    Real,          // "%.4f"; a value not above 0 reads as the default
    View,          // the text form of a ViewPreset
    Language,      // text, read through readStartupLanguage (which knows the older number)
    Interpolation, // a number; without the key the older Stitch/BicubicCrop switch decides;
                   // 2 reads as 0
    ByteSwitch,    // a switch written as "1"/"0" but read as a number whose low byte counts
    OnAtStart,     // a switch that is written but not read: on at every start
};

// What reading a number does with a value outside [lo, hi]: take the nearer end, the row's
// default, or 0.
enum class Beyond : std::uint8_t
{
    Clamp,
    Default,
    Zero
};

struct Range
{
    int lo = std::numeric_limits<int>::min();
    int hi = std::numeric_limits<int>::max();
    Beyond below = Beyond::Clamp;
    Beyond above = Beyond::Clamp;
    std::uint32_t only = 0; // when set, the values allowed (bit n: n), all below 32; others: `above`
};

constexpr Range clamped(int lo, int hi) { return {lo, hi}; }
constexpr Range within(int lo, int hi, Beyond outside = Beyond::Default)
{
    return {lo, hi, outside, outside};
}
constexpr Range positive() { return within(1, std::numeric_limits<int>::max()); }
constexpr Range allowed(std::initializer_list<int> values)
{
    std::uint32_t mask = 0;
    for (int v : values)
        mask |= 1u << v;
    return {0, 31, Beyond::Default, Beyond::Default, mask};
}

// Defaults that are known only when the file is read.
enum class Default : std::uint8_t
{
    Given,            // the row's number, or empty text
    DocumentsFolder,  // the remembered folders
    HomeFolder,       // the temporary folder's parent
    ScaledByDpi,      // the row's number × SettingsHooks::dpiFactor
    SchemeBackground, // the working-area colour of the scheme read before
};

// What runs once a row is read, with the values read so far.
enum class Then : std::uint8_t
{
    Nothing,
    ApplyColorScheme,
    PrepareTempFolder,
};

// The field that holds a setting: one of appSettings' or programSettings'.
using Field = std::variant<bool*, std::int32_t*, std::uint8_t*, float*, std::u16string*, ViewPreset*>;

// One key of the settings file; rows of several slots ("GraphicsLastUsed1" … "4") hold one field
// a slot, in a row of fields.
struct Setting
{
    const char16_t* section;
    const char16_t* key;
    Field field;
    Kind kind;
    int fallback = 0;
    Range range = {};
    Default from = Default::Given;
    Then then = Then::Nothing;
    int slots = 1;

    // Before its users: clang evaluates a member template in a constant expression only once it
    // has seen its body (the fuzz targets build with clang).
    template <class T> constexpr Setting with(T Setting::*member, T value) const
    {
        Setting s = *this;
        s.*member = value;
        return s;
    }
    constexpr Setting times(int n) const { return with(&Setting::slots, n); }
    constexpr Setting defaultFrom(Default d) const { return with(&Setting::from, d); }
    constexpr Setting followedBy(Then t) const { return with(&Setting::then, t); }
};

constexpr Setting flag(const char16_t* section, const char16_t* key, Field field, bool fallback)
{
    return {section, key, field, Kind::Switch, fallback};
}
constexpr Setting integer(const char16_t* section, const char16_t* key, Field field, int fallback,
                          Range range = {})
{
    return {section, key, field, Kind::Number, fallback, range};
}
constexpr Setting text(const char16_t* section, const char16_t* key, Field field, Kind kind = Kind::Text)
{
    return {section, key, field, kind};
}
constexpr Setting special(const char16_t* section, const char16_t* key, Field field, Kind kind,
                          int fallback = 0)
{
    return {section, key, field, kind, fallback};
}
// A remembered folder of the file dialogs.
constexpr Setting folder(const char16_t* key, std::u16string* field)
{
    return text(u"RecentFiles", key, field).defaultFrom(Default::DocumentsFolder);
}

// Every key the program keeps, in the order a new file lists them. Loading reads them in this
// order too, so a value that another depends on (the colour scheme, the temporary folder) comes
// first.
std::span<const Setting> settingsTable()
{
    constexpr AppSettings& a = appSettings;
    constexpr ProgramSettings& p = programSettings;
    static constexpr Setting rows[] = {
        flag(u"Form", u"WinDarkMode4", &p.form.winDarkMode4, true),
        integer(u"Form", u"WorkSpaceProfile", &p.form.workSpaceProfile, 1, within(0, 2, Beyond::Zero))
            .followedBy(Then::ApplyColorScheme),
        flag(u"Form", u"AutoUpdateCheck", &p.form.autoUpdateCheck, true),
        flag(u"Form", u"ShowPolygonHotspotsNotice", &p.form.showPolygonHotspotsNotice, true),
        flag(u"Form", u"ShowViewpointNotice", &p.form.showViewpointNotice, true),
        text(u"Form", u"GraphicsLastUsed", &p.form.graphicsLastUsed[0]).times(4),
        text(u"Form", u"ProjectionLastUsed", &p.form.projectionLastUsed[0], Kind::View).times(4),
        flag(u"Form", u"RotShowRaster", &p.form.rotShowRaster, false),
        flag(u"Form", u"RotCrop", &p.form.rotCrop, false),
        flag(u"Form", u"OverlayTooltip", &a.overlayTooltip, true),
        flag(u"Form", u"EditorGrid", &p.form.editorGrid, false),
        flag(u"Form", u"ShowImgNumber", &p.form.showImgNumber, false),
        flag(u"Form", u"ShowHotspotsPermanently", &p.form.showHotspotsPermanently, false),
        integer(u"Form", u"ThumbnailSize", &p.form.thumbnailSize, 196, clamped(32, 512)),
        text(u"Form", u"LanguageLocale", &p.form.languageLocale, Kind::Language),
        special(u"Form", u"ShowProjectDialog", &p.form.showProjectDialog, Kind::OnAtStart),

        folder(u"LoadProjDir", &p.recentFiles.loadProjDir),
        folder(u"SaveProjDir", &p.recentFiles.saveProjDir),
        folder(u"ImportDir", &p.recentFiles.importDir),
        folder(u"SaveImgDir", &p.recentFiles.saveImgDir),
        folder(u"QTVRSaveDir", &p.recentFiles.qtvrSaveDir),
        folder(u"AppletSaveDir", &p.recentFiles.appletSaveDir),
        folder(u"ScreenSaverSaveDir", &p.recentFiles.screenSaverSaveDir),
        folder(u"SaveLayerDir", &p.recentFiles.saveLayerDir),
        folder(u"BitmapHotspotsDir", &p.recentFiles.bitmapHotspotsDir),
        folder(u"OverlayBitmapDir", &p.recentFiles.overlayBitmapDir),
        folder(u"MaskSaveDir", &p.recentFiles.maskSaveDir),

        flag(u"Temp", u"UseWinTemp", &p.temp.useWinTemp, true),
        text(u"Temp", u"TempDir", &p.temp.tempDir)
            .defaultFrom(Default::HomeFolder)
            .followedBy(Then::PrepareTempFolder),

        flag(u"Stitch", u"CropMessage", &p.stitch.cropMessage, true),
        flag(u"Stitch", u"FormatsMessage", &p.stitch.formatsMessage, true),
        flag(u"Stitch", u"FisheyeModeMessage", &p.stitch.fisheyeModeMessage, true),
        integer(u"Stitch", u"MinOverlap", &a.minOverlap, 10, clamped(5, 40)),
        integer(u"Stitch", u"MaxOverlap", &a.maxOverlap, 85, clamped(40, 95)),
        integer(u"Stitch", u"MaxVertOffset", &a.maxVertOffset, 10, clamped(0, 30)),
        // Bicubic unless the user chose otherwise (here or through the older switch): it lands
        // measurably closer to the true positions than bilinear, and the render panel offers it as
        // the default.
        special(u"Stitch", u"Interpolation", &a.interpolation, Kind::Interpolation, 1),
        integer(u"Stitch", u"FillGaps", &a.fillGaps, 2, within(0, 2, Beyond::Zero)),
        integer(u"Stitch", u"CompletionColor", &a.completionColor, 0).defaultFrom(Default::SchemeBackground),
        integer(u"Stitch", u"ProposedRenderSize", &a.proposedRenderSize, 250, clamped(10, 10000)),
        // An interpolation kind: it selects the samplers.
        integer(u"Stitch", u"ProjectionInterpolation", &a.projectionInterpolation, 1, within(0, 12)),
        flag(u"Stitch", u"ConvergingVerticals", &a.convergingVerticals, false),
        flag(u"Stitch", u"CheckConstraints", &a.checkConstraints, true),
        integer(u"Stitch", u"DefaultDPI", &a.defaultDpi, 72, positive()),
        flag(u"Stitch", u"Adaptive", &a.adaptiveBlending, true),
        integer(u"Stitch", u"AdaptiveMP", &a.adaptiveMegapixels, 250),
        integer(u"Stitch", u"Detection", &a.detection, 1, clamped(0, 3)),
        flag(u"Stitch", u"autoOptimize", &a.autoOptimize, true),
        flag(u"Stitch", u"autoStrongDistortion", &a.autoStrongDistortion, true),
        integer(u"Stitch", u"optimizeModeR", &a.optimizeModeR, 0),
        integer(u"Stitch", u"optimizeModeF", &a.optimizeModeF, 1),
        flag(u"Stitch", u"useOrientationMetadata", &a.useOrientationMetadata, false),
        integer(u"Stitch", u"MinTileSize", &p.stitch.minTileSize, 16, clamped(8, 32)),
        integer(u"Stitch", u"Iterations", &p.stitch.iterations, 6, clamped(2, 8)),

        flag(u"ExifAutoRotate", u"Enabled", &p.enabled.exifAutoRotate, true),
        flag(u"Export", u"KeepExif", &p.exportFormats.keepExif, true),
        integer(u"Export", u"LdrOutputFormat", &p.exportFormats.ldrOutputFormat, 0, within(0, 5)),
        integer(u"Export", u"HdrOutputFormat", &p.exportFormats.hdrOutputFormat, 1,
                Range{0, 2, Beyond::Clamp, Beyond::Default}),
        integer(u"Export", u"LdrOutputDepth", &p.exportFormats.ldrOutputDepth, 0, within(0, 2)),
        // The colour-space codes index the save dialog's tables.
        integer(u"Export", u"LdrOutputColorspace", &p.exportFormats.ldrOutputColorspace, 11, within(0, 11)),
        integer(u"Export", u"HdrOutputColorspace", &p.exportFormats.hdrOutputColorspace, 0,
                allowed({0, 1, 2, 5, 6, 7, 9, 10})),
        flag(u"Export", u"AlphaChannel", &p.exportFormats.alphaChannel, false),
        flag(u"UseImportAsExportDir", u"Enabled", &p.enabled.useImportAsExportDir, false),
        flag(u"UseImportAsExportDirInteractive", u"Enabled", &p.enabled.useImportAsExportDirInteractive,
             false),
        flag(u"SuggestNameFromSrc", u"Enabled", &p.enabled.suggestNameFromSrc, false),
        flag(u"UseExifFocalLength", u"Enabled", &p.enabled.useExifFocalLength, true),
        flag(u"PSphereXMP", u"Enabled", &p.enabled.pSphereXMP, true),
        flag(u"AskForExifFL", u"Enabled", &p.enabled.askForExifFL, false),
        flag(u"QT", u"HiQualityMotion", &p.legacy.qtHiQualityMotion, true),

        integer(u"Applet", u"WinX", &p.applet.winX, 1024, positive()),
        integer(u"Applet", u"WinY", &p.applet.winY, 540, positive()),
        integer(u"Applet", u"WinXPct", &p.applet.winXPct, 80, clamped(1, 100)),
        integer(u"Applet", u"WinYPct", &p.applet.winYPct, 80, clamped(1, 100)),
        integer(u"Applet", u"WinUnit", &p.applet.winUnit, 0),
        integer(u"Applet", u"WinAdjust", &p.applet.winAdjust, 1),
        integer(u"Applet", u"JPEG", &p.applet.jpeg, 80, clamped(1, 100)),
        integer(u"Applet", u"HotspotColor", &p.applet.hotspotColor, 0xFFA040),
        integer(u"Applet", u"HotspotBorderColor", &p.applet.hotspotBorderColor, 0xFFFF00),
        integer(u"Applet", u"HotspotBlendFX", &p.applet.hotspotBlendFX, 3),
        text(u"Applet", u"HotspotsLastUsedData", &p.applet.hotspotsLastUsedData[0], Kind::OneLine).times(4),

        integer(u"SCR", u"Quality", &p.legacy.scrQuality, 4),
        flag(u"SCR", u"D3D", &p.legacy.scrD3D, false),
        flag(u"SCR", u"Fullscreen", &p.legacy.scrFullscreen, false),
        flag(u"Import", u"Preview", &p.legacy.importPreview, true),

        integer(u"Images", u"MPSR", &p.images.mpsr, 3),
        integer(u"Images", u"PreviewSize", &a.previewSize, 1000000, clamped(200000, 4000000)),

        integer(u"Raw", u"16Bit", &a.raw16Bit, 1, within(0, 1)),
        flag(u"Raw", u"CameraWB", &a.rawCameraWb, true),
        flag(u"Raw", u"AutoWB", &a.rawAutoWb, true),
        special(u"Raw", u"Brightness", &a.rawBrightness, Kind::Real, 1),
        // The RAW reader's output colour spaces.
        integer(u"Raw", u"ColorProfile", &a.rawColorProfile, 1, allowed({1, 2, 3, 4, 7, 8})),
        integer(u"Raw", u"RawReconstructHighlights", &a.rawReconstructHighlights, 0, clamped(0, 9)),

        integer(u"ImageManager", u"DockArea", &p.imageManager.dockArea, 2, allowed({1, 2, 4, 8})),
        integer(u"ImageManager", u"Width", &p.imageManager.width, 332, positive())
            .defaultFrom(Default::ScaledByDpi),
        integer(u"ImageManager", u"Height", &p.imageManager.height, 180, positive())
            .defaultFrom(Default::ScaledByDpi),
        integer(u"ImageManager", u"PCategories", &p.imageManager.pCategories, 1),
        integer(u"ImageManager", u"ACategories", &p.imageManager.aCategories, 7),
        integer(u"ImageManager", u"ThumbSize", &p.imageManager.thumbSize, 0, clamped(0, 2)),

        integer(u"Mask", u"BrushSize", &p.mask.brushSize, 50),
        integer(u"Mask", u"ColorIdx", &p.mask.colorIdx, 0, clamped(0, 3)),
        integer(u"Mask", u"BrushShape", &p.mask.brushShape, 0, clamped(0, 1)),
        flag(u"Mask", u"DualView", &p.mask.dualView, true),
        flag(u"Mask", u"MaskControlPoints", &a.maskControlPoints, true),

        flag(u"Exposure", u"AutoMatch", &a.exposureAutoMatch, true),
        flag(u"Exposure", u"AutoCorrect", &a.exposureAutoCorrect, true),
        flag(u"WhiteBalance", u"AutoCorrect", &a.whiteBalanceAutoCorrect, true),
        integer(u"HDR", u"hdrStrategy", &a.hdrStrategy, 3, clamped(0, 3)),
        flag(u"HDR", u"tonemapperOnImportedHDR", &a.tonemapperOnImportedHdr, true),
        special(u"ColorManagement", u"displayCMSEnabled", &p.colorManagement.displayCMSEnabled,
                Kind::ByteSwitch, 1),
        special(u"ColorManagement", u"cmsEnabled", &p.colorManagement.enabled, Kind::OnAtStart),
    };
    return rows;
}

int inRange(int value, int fallback, const Range& r)
{
    auto beyond = [&](Beyond action, int end) {
        return action == Beyond::Clamp ? end : action == Beyond::Default ? fallback : 0;
    };
    if (r.only)
        return value >= 0 && value < 32 && (r.only >> value & 1u) ? value : beyond(r.above, r.hi);
    if (value < r.lo)
        return beyond(r.below, r.lo);
    if (value > r.hi)
        return beyond(r.above, r.hi);
    return value;
}

// A switch or number field as a number.
long long numberIn(const Field& field)
{
    return std::visit(
        [](auto* f) -> long long {
            using T = std::remove_pointer_t<decltype(f)>;
            if constexpr (std::is_arithmetic_v<T>)
                return static_cast<long long>(*f);
            else
                return 0;
        },
        field);
}

// Stores a switch or number; a one-byte field keeps the low byte, as it always has.
void setNumber(const Field& field, int value)
{
    std::visit(
        [value](auto* f) {
            using T = std::remove_pointer_t<decltype(f)>;
            if constexpr (std::is_same_v<T, bool>)
                *f = value != 0;
            else if constexpr (std::is_arithmetic_v<T>)
                *f = static_cast<T>(value);
        },
        field);
}

std::u16string* textIn(const Field& field, int slot) { return std::get<std::u16string*>(field) + slot; }
ViewPreset* viewIn(const Field& field, int slot) { return std::get<ViewPreset*>(field) + slot; }

std::u16string keyOf(const Setting& s, int slot) { return s.slots > 1 ? slotKey(s.key, slot) : s.key; }

void readSetting(const ProfileFile& f, const Setting& s, int slot, const SettingsHooks& hooks)
{
    const std::u16string key = keyOf(s, slot);
    int fallback = s.fallback;
    if (s.from == Default::ScaledByDpi)
        fallback = int(s.fallback * hooks.dpiFactor);
    else if (s.from == Default::SchemeBackground)
        fallback = workingAreaBackground(programSettings.form.workSpaceProfile);
    switch (s.kind) {
    case Kind::Switch: setNumber(s.field, iniReadBool(f, s.section, key, fallback != 0)); break;
    case Kind::Number:
        setNumber(s.field, inRange(iniReadInt(f, s.section, key, fallback), fallback, s.range));
        break;
    case Kind::Text:
    case Kind::OneLine: {
        std::u16string defaultText;
        if (s.from == Default::DocumentsFolder)
            defaultText = documentsFolder;
        else if (s.from == Default::HomeFolder)
            defaultText = platform::fromUtf8(platform::homeFolder());
        *textIn(s.field, slot) = iniReadString(f, s.section, key, defaultText);
        break;
    }
    case Kind::Real: {
        const double value = iniReadDouble(f, s.section, key, fallback);
        *std::get<float*>(s.field) = value > 0 ? float(value) : float(fallback);
        break;
    }
    case Kind::View: viewIn(s.field, slot)->parse(iniReadString(f, s.section, key, u"")); break;
    case Kind::Language: *textIn(s.field, slot) = readStartupLanguage(f); break;
    case Kind::Interpolation: {
        int value = iniReadInt(f, s.section, key, -1);
        if (value == -1)
            value = iniReadBool(f, s.section, u"BicubicCrop", true) ? 1 : 0;
        if (value == 2)
            value = 0;
        setNumber(s.field, inRange(value, fallback, within(0, 12)));
        break;
    }
    case Kind::ByteSwitch: setNumber(s.field, (iniReadInt(f, s.section, key, fallback) & 0xFF) != 0); break;
    case Kind::OnAtStart: setNumber(s.field, 1); break;
    }
}

std::u16string settingText(const Setting& s, int slot)
{
    switch (s.kind) {
    case Kind::Switch:
    case Kind::ByteSwitch:
    case Kind::OnAtStart: return numberIn(s.field) != 0 ? u"1" : u"0";
    case Kind::Number:
    case Kind::Interpolation: return number(numberIn(s.field));
    case Kind::Text:
    case Kind::Language: return *textIn(s.field, slot);
    case Kind::OneLine: {
        std::u16string entry = *textIn(s.field, slot);
        std::erase_if(entry, [](char16_t c) { return c == u'\n' || c == u'\r'; });
        return entry;
    }
    case Kind::Real: return real4(*std::get<float*>(s.field));
    case Kind::View: return viewIn(s.field, slot)->toText();
    }
    return {};
}

// The values that the file does not hold: fixed ones and those of this run.
void setUnstoredValues()
{
    AppSettings& a = appSettings;
    ProgramSettings& p = programSettings;
    a.processId = platform::currentProcessId();
    a.detailReduceSize = 128;
    a.overlapReduceSize = 64;
    a.defaultFocalLength = 40.0;
    a.sensorWidth = 36.0;
    a.sensorHeight = 24.0;
    a.projectDefaults = ProjectDefaults{0.5, {0, 1, 0, 0, 1, 1, 1, 1}};
    a.detailsPanelOption = 0;
    a.exposurePanelOption = 0;
    a.horizonPanelOption = 0;
    a.rawFixedOption = 1;
    p.viewModeAfterLoad = 2;
    p.newDocumentPreviewMode = 8;
    std::copy_n(ProgramSettings::Stitch{}.detailAlignParameters, 4, p.stitch.detailAlignParameters);
}

} // namespace

void loadSettingsFrom(const ProfileFile& f, const SettingsHooks& hooks)
{
    setUnstoredValues();
    // A failure (out of memory) stops reading; the keys not read keep their values.
    try {
        for (const Setting& s : settingsTable()) {
            for (int slot = 0; slot < s.slots; ++slot)
                readSetting(f, s, slot, hooks);
            if (s.then == Then::ApplyColorScheme && hooks.applyViewColorScheme)
                hooks.applyViewColorScheme(programSettings.form.workSpaceProfile);
            if (s.then == Then::PrepareTempFolder) {
                const bool ready =
                    hooks.prepareTempFolder ? hooks.prepareTempFolder() : defaultPrepareTempFolder();
                if (!ready && hooks.requestQuit)
                    hooks.requestQuit();
            }
        }
        if (hooks.initImageSystem)
            hooks.initImageSystem(tempFolder());
    } catch (const std::exception& error) {
        platform::writeStderr(std::string("Quillmere: reading the settings stopped: ") + error.what() + "\n");
    }
}

void loadSettings(const SettingsHooks& hooks)
{
    ProfileFile file;
    file.load(settingsFilePath()); // a file that cannot be read counts as missing
    loadSettingsFrom(file, hooks);
}

void saveSettingsInto(ProfileFile& f, const WindowGeometry* geometry)
{
    auto put = [&](const char16_t* section, std::u16string_view key, std::u16string_view value) {
        // A value with a line break (a folder name can hold one) would break the file's layout;
        // it is not written, so the previous value stays.
        if (!f.writeString(section, key, value))
            platform::writeStderr("Quillmere: a setting cannot be stored: " + platform::toUtf8(section) + "/" +
                                  platform::toUtf8(key) + "\n");
    };
    for (const Setting& s : settingsTable())
        for (int slot = 0; slot < s.slots; ++slot)
            put(s.section, keyOf(s, slot), settingText(s, slot));
    // A key that a write adds goes to the end of its section, so a new file lists the window's
    // place after the other keys of "Form".
    if (geometry) {
        put(u"Form", u"Left", number(std::max(geometry->left, 0)));
        put(u"Form", u"Top", number(std::max(geometry->top, 0)));
        put(u"Form", u"Width", number(geometry->width));
        put(u"Form", u"Height", number(geometry->height));
        put(u"Form", u"InitMax", geometry->maximized ? u"1" : u"0");
    }
}

bool saveSettings(const WindowGeometry* geometry)
{
    const std::string path = settingsFilePath();
    if (path.empty()) {
        platform::writeStderr("Quillmere: the settings are not saved: no settings folder\n");
        return false;
    }
    ProfileFile file;
    switch (file.load(path)) {
    case platform::ReadResult::Ok:
        break;
    case platform::ReadResult::Missing:
        // A new settings file holds UTF-16LE text behind its byte-order mark.
        file.setEncoding(platform::ProfileEncoding::Utf16Le);
        break;
    case platform::ReadResult::TooLarge:
    case platform::ReadResult::Failed:
        // Replacing it would lose whatever it holds that this program does not write.
        platform::writeStderr("Quillmere: the settings are not saved: " + path + " cannot be read\n");
        return false;
    }
    try {
        saveSettingsInto(file, geometry);
    } catch (const std::exception& error) {
        platform::writeStderr(std::string("Quillmere: storing the settings stopped: ") + error.what() + "\n");
    }
    std::string error;
    if (!file.save(path, &error)) {
        platform::writeStderr("Quillmere: the settings are not saved: " + error + "\n");
        return false;
    }
    return true;
}

} // namespace norv
