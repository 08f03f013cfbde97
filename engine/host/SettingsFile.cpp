#include "engine/host/SettingsFile.h"

#include "engine/host/Folders.h"
#include "platform/cformat.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/profile.h"

#include <charconv>
#include <cmath>
#include <exception>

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

int clampTo(int value, int lo, int hi)
{
    return value < lo ? lo : value > hi ? hi : value;
}

int orDefault(int value, int lo, int hi, int fallback)
{
    return value < lo || value > hi ? fallback : value;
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

void loadSettingsFrom(const ProfileFile& f, const SettingsHooks& hooks)
{
    AppSettings& a = appSettings;
    ProgramSettings& p = programSettings;

    a.processId = platform::currentProcessId();

    // The scheme decides the working-area colour, which is the default of "CompletionColor".
    p.form.workSpaceProfile = orDefault(iniReadInt(f, u"Form", u"WorkSpaceProfile", 1), 0, 2, 0);
    if (hooks.applyViewColorScheme)
        hooks.applyViewColorScheme(p.form.workSpaceProfile);
    a.completionColor = workingAreaBackground(p.form.workSpaceProfile);
    p.form.languageLocale = readStartupLanguage(f);

    // From here on a failure (out of memory) stops reading; the keys not read keep their values.
    try {
        ProgramSettings::RecentFiles& r = p.recentFiles;
        const std::u16string docs = documentsFolder;
        r.loadProjDir = iniReadString(f, u"RecentFiles", u"LoadProjDir", docs);
        r.saveProjDir = iniReadString(f, u"RecentFiles", u"SaveProjDir", docs);
        r.importDir = iniReadString(f, u"RecentFiles", u"ImportDir", docs);
        r.saveImgDir = iniReadString(f, u"RecentFiles", u"SaveImgDir", docs);
        r.qtvrSaveDir = iniReadString(f, u"RecentFiles", u"QTVRSaveDir", docs);
        r.appletSaveDir = iniReadString(f, u"RecentFiles", u"AppletSaveDir", docs);
        r.screenSaverSaveDir = iniReadString(f, u"RecentFiles", u"ScreenSaverSaveDir", docs);
        r.saveLayerDir = iniReadString(f, u"RecentFiles", u"SaveLayerDir", docs);
        r.bitmapHotspotsDir = iniReadString(f, u"RecentFiles", u"BitmapHotspotsDir", docs);
        r.overlayBitmapDir = iniReadString(f, u"RecentFiles", u"OverlayBitmapDir", docs);
        r.maskSaveDir = iniReadString(f, u"RecentFiles", u"MaskSaveDir", docs);

        p.temp.useWinTemp = iniReadBool(f, u"Temp", u"UseWinTemp", true);
        p.form.showProjectDialog = true;
        p.temp.tempDir = iniReadString(f, u"Temp", u"TempDir", platform::fromUtf8(platform::homeFolder()));
        const bool tempReady = hooks.prepareTempFolder ? hooks.prepareTempFolder() : defaultPrepareTempFolder();
        if (!tempReady && hooks.requestQuit)
            hooks.requestQuit();

        p.viewModeAfterLoad = 2;

        ProgramSettings::Stitch& s = p.stitch;
        s.cropMessage = iniReadBool(f, u"Stitch", u"CropMessage", true);
        s.formatsMessage = iniReadBool(f, u"Stitch", u"FormatsMessage", true);
        s.fisheyeModeMessage = iniReadBool(f, u"Stitch", u"FisheyeModeMessage", true);
        p.form.winDarkMode4 = iniReadBool(f, u"Form", u"WinDarkMode4", true);
        p.form.autoUpdateCheck = iniReadBool(f, u"Form", u"AutoUpdateCheck", true);
        p.form.showPolygonHotspotsNotice = iniReadBool(f, u"Form", u"ShowPolygonHotspotsNotice", true);
        p.form.showViewpointNotice = iniReadBool(f, u"Form", u"ShowViewpointNotice", true);

        ProgramSettings::Enabled& e = p.enabled;
        e.exifAutoRotate = iniReadBool(f, u"ExifAutoRotate", u"Enabled", true);
        e.useImportAsExportDir = iniReadBool(f, u"UseImportAsExportDir", u"Enabled", false);
        e.useImportAsExportDirInteractive = iniReadBool(f, u"UseImportAsExportDirInteractive", u"Enabled", false);
        e.suggestNameFromSrc = iniReadBool(f, u"SuggestNameFromSrc", u"Enabled", false);
        e.useExifFocalLength = iniReadBool(f, u"UseExifFocalLength", u"Enabled", true);
        e.askForExifFL = iniReadBool(f, u"AskForExifFL", u"Enabled", false);
        e.pSphereXMP = iniReadBool(f, u"PSphereXMP", u"Enabled", true);

        ProgramSettings::Export& x = p.exportFormats;
        x.keepExif = iniReadBool(f, u"Export", u"KeepExif", true);
        x.ldrOutputFormat = orDefault(iniReadInt(f, u"Export", u"LdrOutputFormat", 0), 0, 5, 0);
        x.hdrOutputFormat = iniReadInt(f, u"Export", u"HdrOutputFormat", 1);
        x.hdrOutputFormat = x.hdrOutputFormat < 0 ? 0 : x.hdrOutputFormat >= 3 ? 1 : x.hdrOutputFormat;
        x.ldrOutputDepth = orDefault(iniReadInt(f, u"Export", u"LdrOutputDepth", 0), 0, 2, 0);
        // The colour-space codes index the save dialog's tables.
        x.ldrOutputColorspace = orDefault(iniReadInt(f, u"Export", u"LdrOutputColorspace", 11), 0, 11, 11);
        x.hdrOutputColorspace = iniReadInt(f, u"Export", u"HdrOutputColorspace", 0);
        if (!oneOf(x.hdrOutputColorspace, {0, 1, 2, 5, 6, 7, 9, 10}))
            x.hdrOutputColorspace = 0;

        ProgramSettings::Applet& ap = p.applet;
        ap.winX = iniReadInt(f, u"Applet", u"WinX", 1024);
        ap.winX = ap.winX > 0 ? ap.winX : 1024;
        ap.winY = iniReadInt(f, u"Applet", u"WinY", 540);
        ap.winY = ap.winY > 0 ? ap.winY : 540;
        ap.winXPct = clampTo(iniReadInt(f, u"Applet", u"WinXPct", 80), 1, 100);
        ap.winYPct = clampTo(iniReadInt(f, u"Applet", u"WinYPct", 80), 1, 100);
        ap.winUnit = iniReadInt(f, u"Applet", u"WinUnit", 0);
        ap.winAdjust = iniReadInt(f, u"Applet", u"WinAdjust", 1);
        ap.jpeg = clampTo(iniReadInt(f, u"Applet", u"JPEG", 80), 1, 100);
        ap.hotspotColor = iniReadInt(f, u"Applet", u"HotspotColor", 0xFFA040);
        ap.hotspotBorderColor = iniReadInt(f, u"Applet", u"HotspotBorderColor", 0xFFFF00);
        ap.hotspotBlendFX = iniReadInt(f, u"Applet", u"HotspotBlendFX", 3);
        for (int i = 0; i < 4; ++i)
            ap.hotspotsLastUsedData[i] = iniReadString(f, u"Applet", slotKey(u"HotspotsLastUsedData", i), u"");
        for (int i = 0; i < 4; ++i)
            p.form.graphicsLastUsed[i] = iniReadString(f, u"Form", slotKey(u"GraphicsLastUsed", i), u"");
        for (int i = 0; i < 4; ++i)
            p.form.projectionLastUsed[i].parse(iniReadString(f, u"Form", slotKey(u"ProjectionLastUsed", i), u""));

        ProgramSettings::Legacy& l = p.legacy;
        l.scrQuality = iniReadInt(f, u"SCR", u"Quality", 4);
        l.qtHiQualityMotion = iniReadBool(f, u"QT", u"HiQualityMotion", true);
        l.scrD3D = iniReadBool(f, u"SCR", u"D3D", false);
        l.scrFullscreen = iniReadBool(f, u"SCR", u"Fullscreen", false);
        x.alphaChannel = iniReadBool(f, u"Export", u"AlphaChannel", false);
        p.form.rotShowRaster = iniReadBool(f, u"Form", u"RotShowRaster", false);
        p.form.rotCrop = iniReadBool(f, u"Form", u"RotCrop", false);
        l.importPreview = iniReadBool(f, u"Import", u"Preview", true);

        a.overlayTooltip = iniReadBool(f, u"Form", u"OverlayTooltip", true);
        p.form.editorGrid = iniReadBool(f, u"Form", u"EditorGrid", false);
        p.form.showImgNumber = iniReadBool(f, u"Form", u"ShowImgNumber", false);
        p.form.showHotspotsPermanently = iniReadBool(f, u"Form", u"ShowHotspotsPermanently", false);
        p.form.thumbnailSize = clampTo(iniReadInt(f, u"Form", u"ThumbnailSize", 196), 32, 512);

        p.images.mpsr = iniReadInt(f, u"Images", u"MPSR", 3);
        a.previewSize = clampTo(iniReadInt(f, u"Images", u"PreviewSize", 1000000), 200000, 4000000);

        a.raw16Bit = orDefault(iniReadInt(f, u"Raw", u"16Bit", 1), 0, 1, 1);
        a.rawCameraWb = iniReadBool(f, u"Raw", u"CameraWB", true);
        a.rawAutoWb = iniReadBool(f, u"Raw", u"AutoWB", true);
        const double brightness = iniReadDouble(f, u"Raw", u"Brightness", 1.0);
        a.rawBrightness = brightness > 0 ? float(brightness) : 1.0f;
        // The RAW reader's output colour spaces.
        a.rawColorProfile = iniReadInt(f, u"Raw", u"ColorProfile", 1);
        if (!oneOf(a.rawColorProfile, {1, 2, 3, 4, 7, 8}))
            a.rawColorProfile = 1;
        a.rawReconstructHighlights = clampTo(iniReadInt(f, u"Raw", u"RawReconstructHighlights", 0), 0, 9);

        ProgramSettings::ImageManager& m = p.imageManager;
        m.dockArea = iniReadInt(f, u"ImageManager", u"DockArea", 2);
        if (!oneOf(m.dockArea, {1, 2, 4, 8}))
            m.dockArea = 2;
        const int defaultWidth = int(332 * hooks.dpiFactor), defaultHeight = int(180 * hooks.dpiFactor);
        m.width = iniReadInt(f, u"ImageManager", u"Width", defaultWidth);
        m.width = m.width > 0 ? m.width : defaultWidth;
        m.height = iniReadInt(f, u"ImageManager", u"Height", defaultHeight);
        m.height = m.height > 0 ? m.height : defaultHeight;
        m.pCategories = iniReadInt(f, u"ImageManager", u"PCategories", 1);
        m.aCategories = iniReadInt(f, u"ImageManager", u"ACategories", 7);
        m.thumbSize = clampTo(iniReadInt(f, u"ImageManager", u"ThumbSize", 0), 0, 2);

        p.mask.brushSize = iniReadInt(f, u"Mask", u"BrushSize", 50);
        p.mask.colorIdx = clampTo(iniReadInt(f, u"Mask", u"ColorIdx", 0), 0, 3);
        p.mask.brushShape = clampTo(iniReadInt(f, u"Mask", u"BrushShape", 0), 0, 1);
        p.mask.dualView = iniReadBool(f, u"Mask", u"DualView", true);
        a.maskControlPoints = iniReadBool(f, u"Mask", u"MaskControlPoints", true);
        p.newDocumentPreviewMode = 8;

        a.minOverlap = clampTo(iniReadInt(f, u"Stitch", u"MinOverlap", 10), 5, 40);
        a.maxOverlap = clampTo(iniReadInt(f, u"Stitch", u"MaxOverlap", 85), 40, 95);
        a.maxVertOffset = clampTo(iniReadInt(f, u"Stitch", u"MaxVertOffset", 10), 0, 30);
        a.detailReduceSize = 128;
        a.overlapReduceSize = 64;
        a.defaultFocalLength = 40.0;
        a.sensorWidth = 36.0;
        a.sensorHeight = 24.0;
        a.projectDefaults = ProjectDefaults{0.5, {0, 1, 0, 0, 1, 1, 1, 1}};
        a.exposureAutoMatch = iniReadBool(f, u"Exposure", u"AutoMatch", true);
        a.exposureAutoCorrect = iniReadBool(f, u"Exposure", u"AutoCorrect", true);
        a.whiteBalanceAutoCorrect = iniReadBool(f, u"WhiteBalance", u"AutoCorrect", true);
        // Bicubic unless the user chose otherwise (here or through the older switch): it lands
        // measurably closer to the true positions than bilinear, and the render panel offers it
        // as the default.
        int interpolation = iniReadInt(f, u"Stitch", u"Interpolation", -1);
        if (interpolation == -1)
            interpolation = iniReadBool(f, u"Stitch", u"BicubicCrop", true) ? 1 : 0;
        if (interpolation == 2)
            interpolation = 0;
        a.interpolation = orDefault(interpolation, 0, 12, 1);
        a.fillGaps = orDefault(iniReadInt(f, u"Stitch", u"FillGaps", 2), 0, 2, 0);
        a.completionColor = iniReadInt(f, u"Stitch", u"CompletionColor", a.completionColor);
        a.proposedRenderSize = clampTo(iniReadInt(f, u"Stitch", u"ProposedRenderSize", 250), 10, 10000);
        // An interpolation kind: it selects the samplers.
        a.projectionInterpolation = orDefault(iniReadInt(f, u"Stitch", u"ProjectionInterpolation", 1), 0, 12, 1);
        a.convergingVerticals = iniReadBool(f, u"Stitch", u"ConvergingVerticals", false);
        a.checkConstraints = iniReadBool(f, u"Stitch", u"CheckConstraints", true);
        a.detailsPanelOption = 0;
        a.exposurePanelOption = 0;
        a.horizonPanelOption = 0;
        a.defaultDpi = iniReadInt(f, u"Stitch", u"DefaultDPI", 72);
        a.defaultDpi = a.defaultDpi > 0 ? a.defaultDpi : 72;
        a.adaptiveBlending = iniReadBool(f, u"Stitch", u"Adaptive", true);
        a.adaptiveMegapixels = iniReadInt(f, u"Stitch", u"AdaptiveMP", 250);
        a.detection = clampTo(iniReadInt(f, u"Stitch", u"Detection", 1), 0, 3);
        const int hdrStrategy = iniReadInt(f, u"HDR", u"hdrStrategy", 3);
        a.hdrStrategy = hdrStrategy < 0 ? 0 : hdrStrategy >= 4 ? 3 : hdrStrategy;
        a.tonemapperOnImportedHdr = iniReadBool(f, u"HDR", u"tonemapperOnImportedHDR", true);
        a.autoOptimize = iniReadBool(f, u"Stitch", u"autoOptimize", true);
        a.autoStrongDistortion = iniReadBool(f, u"Stitch", u"autoStrongDistortion", true);
        a.optimizeModeR = std::uint8_t(iniReadInt(f, u"Stitch", u"optimizeModeR", 0));
        a.optimizeModeF = std::uint8_t(iniReadInt(f, u"Stitch", u"optimizeModeF", 1));
        a.useOrientationMetadata = iniReadBool(f, u"Stitch", u"useOrientationMetadata", false);

        if (hooks.initImageSystem)
            hooks.initImageSystem(tempFolder());

        p.colorManagement.enabled = true;
        p.colorManagement.displayCMSEnabled =
            (iniReadInt(f, u"ColorManagement", u"displayCMSEnabled", 1) & 0xFF) != 0;

        s.minTileSize = clampTo(iniReadInt(f, u"Stitch", u"MinTileSize", 16), 8, 32);
        s.iterations = clampTo(iniReadInt(f, u"Stitch", u"Iterations", 6), 2, 8);
        s.detailAlignParameters[0] = 66;
        s.detailAlignParameters[1] = 9;
        s.detailAlignParameters[2] = 2;
        s.detailAlignParameters[3] = 1;
        a.rawFixedOption = 1;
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
    const AppSettings& a = appSettings;
    const ProgramSettings& p = programSettings;
    auto put = [&](const char16_t* section, std::u16string_view key, std::u16string_view value) {
        // A value with a line break (a folder name can hold one) would break the file's layout;
        // it is not written, so the previous value stays.
        if (!f.writeString(section, key, value))
            platform::writeStderr("Quillmere: a setting cannot be stored: " + platform::toUtf8(section) + "/" +
                                  platform::toUtf8(key) + "\n");
    };
    auto putInt = [&](const char16_t* section, std::u16string_view key, long long v) { put(section, key, number(v)); };
    auto putBool = [&](const char16_t* section, std::u16string_view key, bool v) { put(section, key, v ? u"1" : u"0"); };

    putBool(u"Form", u"WinDarkMode4", p.form.winDarkMode4);
    putInt(u"Form", u"WorkSpaceProfile", p.form.workSpaceProfile);
    putBool(u"Form", u"AutoUpdateCheck", p.form.autoUpdateCheck);
    putBool(u"Form", u"ShowPolygonHotspotsNotice", p.form.showPolygonHotspotsNotice);
    putBool(u"Form", u"ShowViewpointNotice", p.form.showViewpointNotice);
    for (int i = 0; i < 4; ++i)
        put(u"Form", slotKey(u"GraphicsLastUsed", i), p.form.graphicsLastUsed[i]);
    for (int i = 0; i < 4; ++i)
        put(u"Form", slotKey(u"ProjectionLastUsed", i), p.form.projectionLastUsed[i].toText());
    putBool(u"Form", u"RotShowRaster", p.form.rotShowRaster);
    putBool(u"Form", u"RotCrop", p.form.rotCrop);
    putBool(u"Form", u"OverlayTooltip", a.overlayTooltip);
    putBool(u"Form", u"EditorGrid", p.form.editorGrid);
    putBool(u"Form", u"ShowImgNumber", p.form.showImgNumber);
    putBool(u"Form", u"ShowHotspotsPermanently", p.form.showHotspotsPermanently);
    putInt(u"Form", u"ThumbnailSize", p.form.thumbnailSize);
    put(u"Form", u"LanguageLocale", p.form.languageLocale);
    putBool(u"Form", u"ShowProjectDialog", p.form.showProjectDialog);
    if (geometry) {
        putInt(u"Form", u"Left", std::max(geometry->left, 0));
        putInt(u"Form", u"Top", std::max(geometry->top, 0));
        putInt(u"Form", u"Width", geometry->width);
        putInt(u"Form", u"Height", geometry->height);
        putBool(u"Form", u"InitMax", geometry->maximized);
    }

    const ProgramSettings::RecentFiles& r = p.recentFiles;
    put(u"RecentFiles", u"LoadProjDir", r.loadProjDir);
    put(u"RecentFiles", u"SaveProjDir", r.saveProjDir);
    put(u"RecentFiles", u"ImportDir", r.importDir);
    put(u"RecentFiles", u"SaveImgDir", r.saveImgDir);
    put(u"RecentFiles", u"QTVRSaveDir", r.qtvrSaveDir);
    put(u"RecentFiles", u"AppletSaveDir", r.appletSaveDir);
    put(u"RecentFiles", u"ScreenSaverSaveDir", r.screenSaverSaveDir);
    put(u"RecentFiles", u"SaveLayerDir", r.saveLayerDir);
    put(u"RecentFiles", u"BitmapHotspotsDir", r.bitmapHotspotsDir);
    put(u"RecentFiles", u"OverlayBitmapDir", r.overlayBitmapDir);
    put(u"RecentFiles", u"MaskSaveDir", r.maskSaveDir);

    putBool(u"Temp", u"UseWinTemp", p.temp.useWinTemp);
    put(u"Temp", u"TempDir", p.temp.tempDir);

    putBool(u"Stitch", u"CropMessage", p.stitch.cropMessage);
    putBool(u"Stitch", u"FormatsMessage", p.stitch.formatsMessage);
    putBool(u"Stitch", u"FisheyeModeMessage", p.stitch.fisheyeModeMessage);
    putInt(u"Stitch", u"MinOverlap", a.minOverlap);
    putInt(u"Stitch", u"MaxOverlap", a.maxOverlap);
    putInt(u"Stitch", u"MaxVertOffset", a.maxVertOffset);
    putInt(u"Stitch", u"Interpolation", a.interpolation);
    putInt(u"Stitch", u"FillGaps", a.fillGaps);
    putInt(u"Stitch", u"CompletionColor", a.completionColor);
    putInt(u"Stitch", u"ProposedRenderSize", a.proposedRenderSize);
    putInt(u"Stitch", u"ProjectionInterpolation", a.projectionInterpolation);
    putBool(u"Stitch", u"ConvergingVerticals", a.convergingVerticals);
    putBool(u"Stitch", u"CheckConstraints", a.checkConstraints);
    putInt(u"Stitch", u"DefaultDPI", a.defaultDpi);
    putBool(u"Stitch", u"Adaptive", a.adaptiveBlending);
    putInt(u"Stitch", u"AdaptiveMP", a.adaptiveMegapixels);
    putInt(u"Stitch", u"Detection", a.detection);
    putBool(u"Stitch", u"autoOptimize", a.autoOptimize);
    putBool(u"Stitch", u"autoStrongDistortion", a.autoStrongDistortion);
    putInt(u"Stitch", u"optimizeModeR", a.optimizeModeR);
    putInt(u"Stitch", u"optimizeModeF", a.optimizeModeF);
    putBool(u"Stitch", u"useOrientationMetadata", a.useOrientationMetadata);
    putInt(u"Stitch", u"MinTileSize", p.stitch.minTileSize);
    putInt(u"Stitch", u"Iterations", p.stitch.iterations);

    putBool(u"ExifAutoRotate", u"Enabled", p.enabled.exifAutoRotate);
    const ProgramSettings::Export& x = p.exportFormats;
    putBool(u"Export", u"KeepExif", x.keepExif);
    putInt(u"Export", u"LdrOutputFormat", x.ldrOutputFormat);
    putInt(u"Export", u"HdrOutputFormat", x.hdrOutputFormat);
    putInt(u"Export", u"LdrOutputDepth", x.ldrOutputDepth);
    putInt(u"Export", u"LdrOutputColorspace", x.ldrOutputColorspace);
    putInt(u"Export", u"HdrOutputColorspace", x.hdrOutputColorspace);
    putBool(u"Export", u"AlphaChannel", x.alphaChannel);
    putBool(u"UseImportAsExportDir", u"Enabled", p.enabled.useImportAsExportDir);
    putBool(u"UseImportAsExportDirInteractive", u"Enabled", p.enabled.useImportAsExportDirInteractive);
    putBool(u"SuggestNameFromSrc", u"Enabled", p.enabled.suggestNameFromSrc);
    putBool(u"UseExifFocalLength", u"Enabled", p.enabled.useExifFocalLength);
    putBool(u"PSphereXMP", u"Enabled", p.enabled.pSphereXMP);
    putBool(u"AskForExifFL", u"Enabled", p.enabled.askForExifFL);
    putBool(u"QT", u"HiQualityMotion", p.legacy.qtHiQualityMotion);

    const ProgramSettings::Applet& ap = p.applet;
    putInt(u"Applet", u"WinX", ap.winX);
    putInt(u"Applet", u"WinY", ap.winY);
    putInt(u"Applet", u"WinXPct", ap.winXPct);
    putInt(u"Applet", u"WinYPct", ap.winYPct);
    putInt(u"Applet", u"WinUnit", ap.winUnit);
    putInt(u"Applet", u"WinAdjust", ap.winAdjust);
    putInt(u"Applet", u"JPEG", ap.jpeg);
    putInt(u"Applet", u"HotspotColor", ap.hotspotColor);
    putInt(u"Applet", u"HotspotBorderColor", ap.hotspotBorderColor);
    putInt(u"Applet", u"HotspotBlendFX", ap.hotspotBlendFX);
    // The recent hotspot pictures are JSON arrays; the settings file holds one value a line, and
    // the reader ignores line breaks, so they are written without them.
    for (int i = 0; i < 4; ++i) {
        std::u16string entry = ap.hotspotsLastUsedData[i];
        std::erase_if(entry, [](char16_t c) { return c == u'\n' || c == u'\r'; });
        put(u"Applet", slotKey(u"HotspotsLastUsedData", i), entry);
    }

    putInt(u"SCR", u"Quality", p.legacy.scrQuality);
    putBool(u"SCR", u"D3D", p.legacy.scrD3D);
    putBool(u"SCR", u"Fullscreen", p.legacy.scrFullscreen);
    putBool(u"Import", u"Preview", p.legacy.importPreview);

    putInt(u"Images", u"MPSR", p.images.mpsr);
    putInt(u"Images", u"PreviewSize", a.previewSize);

    putInt(u"Raw", u"16Bit", a.raw16Bit);
    putBool(u"Raw", u"CameraWB", a.rawCameraWb);
    putBool(u"Raw", u"AutoWB", a.rawAutoWb);
    put(u"Raw", u"Brightness", real4(a.rawBrightness));
    putInt(u"Raw", u"ColorProfile", a.rawColorProfile);
    putInt(u"Raw", u"RawReconstructHighlights", a.rawReconstructHighlights);

    const ProgramSettings::ImageManager& m = p.imageManager;
    putInt(u"ImageManager", u"DockArea", m.dockArea);
    putInt(u"ImageManager", u"Width", m.width);
    putInt(u"ImageManager", u"Height", m.height);
    putInt(u"ImageManager", u"PCategories", m.pCategories);
    putInt(u"ImageManager", u"ACategories", m.aCategories);
    putInt(u"ImageManager", u"ThumbSize", m.thumbSize);

    putInt(u"Mask", u"BrushSize", p.mask.brushSize);
    putInt(u"Mask", u"ColorIdx", p.mask.colorIdx);
    putInt(u"Mask", u"BrushShape", p.mask.brushShape);
    putBool(u"Mask", u"DualView", p.mask.dualView);
    putBool(u"Mask", u"MaskControlPoints", a.maskControlPoints);

    putBool(u"Exposure", u"AutoMatch", a.exposureAutoMatch);
    putBool(u"Exposure", u"AutoCorrect", a.exposureAutoCorrect);
    putBool(u"WhiteBalance", u"AutoCorrect", a.whiteBalanceAutoCorrect);
    putInt(u"HDR", u"hdrStrategy", a.hdrStrategy);
    putBool(u"HDR", u"tonemapperOnImportedHDR", a.tonemapperOnImportedHdr);
    putBool(u"ColorManagement", u"displayCMSEnabled", p.colorManagement.displayCMSEnabled);
    putInt(u"ColorManagement", u"cmsEnabled", 1);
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
