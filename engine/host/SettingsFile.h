#pragma once

#include "engine/host/AppSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ProfileFile;
}

namespace norv {

// One of the four last-used output views, kept as one text value in the settings file.
struct ViewPreset
{
    std::int32_t projection = 1; // 1 rectilinear, 8 little planet, 256 rectilinear without converging verticals
    double pan = 0;              // degrees, 0..360
    double tilt = 0;             // degrees, -90..90
    double fov = 120;            // degrees, 1..160
    double planetTilt = 90;      // degrees, -90..90
    double planetValue = 10;     // 1..100
    std::int32_t interpolation = 1; // 0..12
    std::int32_t width = 2400;      // pixels, 10..32000
    std::int32_t height = 1500;     // pixels, 10..32000
    bool option = false;
    bool valid = false; // set by a successful parse; not part of the text

    // Reads "projection;pan;tilt;fov;planetTilt;planetValue;interpolation;width;height;option;":
    // each field from its leading number (no number gives 0), forced into its range as it is
    // taken (NaN takes the lower end). Fails, leaving `valid` as it was but keeping the fields
    // taken so far, when the text is empty, the projection is not 1, 8 or 256, or the text does
    // not hold exactly ten ';'-terminated fields with nothing after the last ';'.
    bool parse(std::u16string_view text);
    // The text form with '.' as decimal point ("%.4f" reals); empty when not valid.
    std::u16string toText() const;
};

// A rectangle of a screen, as the user interface reports it.
struct ScreenRect
{
    int x, y, width, height;
};

// The main window's place as kept in the settings file.
struct WindowGeometry
{
    int left, top, width, height;
    bool maximized;
    int screenIndex; // read only: the screen that holds the window's centre
};

// Every key of the settings file that is not an AppSettings field, named after its key and
// grouped by section. Default member values are the defaults of the file; the remembered folders
// default to the documents folder when read. GUI thread only.
struct ProgramSettings
{
    struct Form
    {
        bool winDarkMode4 = true;
        int workSpaceProfile = 1; // 0 white, 1 dark grey, 2 black
        bool autoUpdateCheck = true;
        bool showPolygonHotspotsNotice = true;
        bool showViewpointNotice = true;
        std::u16string graphicsLastUsed[4];
        ViewPreset projectionLastUsed[4];
        bool rotShowRaster = false;
        bool rotCrop = false;
        bool editorGrid = false;
        bool showImgNumber = false;
        bool showHotspotsPermanently = false;
        int thumbnailSize = 196;
        std::u16string languageLocale = u"system";
        bool showProjectDialog = true;
    } form;
    struct RecentFiles
    {
        std::u16string loadProjDir, saveProjDir, importDir, saveImgDir, qtvrSaveDir, appletSaveDir,
            screenSaverSaveDir, saveLayerDir, bitmapHotspotsDir, overlayBitmapDir, maskSaveDir;
    } recentFiles;
    struct Temp
    {
        bool useWinTemp = true;
        std::u16string tempDir; // the user's home folder when not in the file
    } temp;
    struct Stitch
    {
        bool cropMessage = true;
        bool formatsMessage = true;
        bool fisheyeModeMessage = true;
        int minTileSize = 16;
        int iterations = 6;
        int detailAlignParameters[4] = {66, 9, 2, 1}; // fixed, after minTileSize and iterations
    } stitch;
    struct Enabled // sections whose only key is "Enabled"
    {
        bool exifAutoRotate = true;
        bool useImportAsExportDir = false;
        bool useImportAsExportDirInteractive = false;
        bool suggestNameFromSrc = false;
        bool useExifFocalLength = true;
        bool askForExifFL = false;
        bool pSphereXMP = true;
    } enabled;
    struct Export
    {
        bool keepExif = true;
        int ldrOutputFormat = 0;      // 0..5
        int hdrOutputFormat = 1;      // 0..2
        int ldrOutputDepth = 0;       // 0 like the source, 1 8-bit, 2 16-bit
        int ldrOutputColorspace = 11; // image colour-space code 0..10, or 11 keep when possible
        int hdrOutputColorspace = 0;  // HDR colour-space code 0, 1, 2, 5, 6, 7, 9 or 10
        bool alphaChannel = false;
    } exportFormats;
    struct Applet
    {
        int winX = 1024, winY = 540, winXPct = 80, winYPct = 80, winUnit = 0, winAdjust = 1;
        int jpeg = 80; // 1..100
        int hotspotColor = 0xFFA040;
        int hotspotBorderColor = 0xFFFF00;
        int hotspotBlendFX = 3;
        std::u16string hotspotsLastUsedData[4];
    } applet;
    struct Legacy // "SCR", "QT" and "Import", kept from older versions
    {
        int scrQuality = 4;
        bool qtHiQualityMotion = true;
        bool scrD3D = false;
        bool scrFullscreen = false;
        bool importPreview = true;
    } legacy;
    struct Images
    {
        int mpsr = 3;
    } images;
    struct ImageManager
    {
        int dockArea = 2; // 1 left, 2 right, 4 top, 8 bottom
        int width = 332;  // scaled by the DPI factor when read
        int height = 180;
        int pCategories = 1;
        int aCategories = 7;
        int thumbSize = 0; // 0..2
    } imageManager;
    struct Mask
    {
        int brushSize = 50;
        int colorIdx = 0;   // 0..3
        int brushShape = 0; // 0 round, 1 square
        bool dualView = true;
    } mask;
    struct ColorManagement
    {
        bool enabled = true; // always on; written as "cmsEnabled"
        bool displayCMSEnabled = true;
    } colorManagement;
    int viewModeAfterLoad = 2;
    int newDocumentPreviewMode = 8;
};

extern ProgramSettings programSettings;

// What loading the settings needs of the rest of the program. Every member may be empty.
struct SettingsHooks
{
    // Applies the working-area colour scheme (0..2) to the views at once.
    std::function<void(int scheme)> applyViewColorScheme;
    // Sets up the temporary folder from the values read so far and cleans it when this is the
    // only instance; false when even the fallback fails. Empty: setupTempFolder and
    // cleanTempFolderIfFirstInstance of engine/host/Folders.h.
    std::function<bool()> prepareTempFolder;
    // Asks the program to end once its event loop runs (an unusable temporary folder).
    std::function<void()> requestQuit;
    // Starts the out-of-core image system with the temporary folder.
    std::function<void(const std::u16string& tempFolder)> initImageSystem;
    // Logical DPI of the main window / 96, for the image manager's default size.
    double dpiFactor = 1.0;
};

// Reads the settings file (settingsFilePath) into appSettings and programSettings in the order
// the values depend on each other, applying the ranges as each key is read; a missing or
// unreadable file gives the defaults. Set-up steps run through `hooks`. GUI thread.
void loadSettings(const SettingsHooks& hooks);
void loadSettingsFrom(const platform::ProfileFile& file, const SettingsHooks& hooks);

// Writes every kept key back to the settings file in one atomic replacement, keeping every
// other line of the file; a new file is UTF-16LE with its byte-order mark. The window geometry is
// written when given. A file that exists but cannot be read is left alone. Returns false, after
// a line on stderr, when the file cannot be written. GUI thread.
bool saveSettings(const WindowGeometry* geometry);
void saveSettingsInto(platform::ProfileFile& file, const WindowGeometry* geometry);

// The window's place: the stored rectangle when its top-left corner and its centre lie on a
// screen, else 70 % of the first screen's size from a tenth of it; maximised by default.
WindowGeometry readWindowGeometry(const platform::ProfileFile& file, const std::vector<ScreenRect>& screens);

// The language the program starts in: Form/LanguageLocale, or when that is missing or "0" the
// older Form/Language number (1 "en-US", 2 "de-DE", 3 "fr-FR", 0 "system"); "0" otherwise.
std::u16string readStartupLanguage(const platform::ProfileFile& file);

// The readers of the settings file's value kinds, also used for preset files. The path forms read
// the file anew on each call.
//   bool:   true when the text begins with "TRUE" or "1" (case-sensitive), else false;
//   int:    leading digits with sign, the default when missing or empty;
//   double: a leading decimal number, the default when missing or empty, 0 for other text;
//   string: the text, the default when missing.
bool iniReadBool(const platform::ProfileFile& file, std::u16string_view section, std::u16string_view key,
                 bool fallback);
int iniReadInt(const platform::ProfileFile& file, std::u16string_view section, std::u16string_view key,
               int fallback);
double iniReadDouble(const platform::ProfileFile& file, std::u16string_view section, std::u16string_view key,
                     double fallback);
std::u16string iniReadString(const platform::ProfileFile& file, std::u16string_view section,
                             std::u16string_view key, std::u16string_view fallback);
bool iniReadBool(std::u16string_view section, std::u16string_view key, bool fallback, const std::string& path);
int iniReadInt(std::u16string_view section, std::u16string_view key, int fallback, const std::string& path);
double iniReadDouble(std::u16string_view section, std::u16string_view key, double fallback,
                     const std::string& path);
std::u16string iniReadString(std::u16string_view section, std::u16string_view key, std::u16string_view fallback,
                             const std::string& path);

// The working-area background of a colour scheme (0 white, 1 dark grey, 2 black), 0xRRGGBB.
int workingAreaBackground(int scheme);

} // namespace norv
