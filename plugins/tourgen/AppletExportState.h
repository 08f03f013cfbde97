#pragma once

// Everything tourgen knows about one web export: the fields the dialog step fixes, the export
// settings that the project keeps as a blob, and the initial view. One static instance lives as
// long as the library (appletState()); tests may make their own. GUI thread only, no locks.

#include "plugins/abi/AppletExportAbi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tourgen {

// Initial view and zoom limits, degrees.
struct AppletView
{
    double HFov = 90.0;
    double HFovMax = 140.0;
    double HFovMin = 5.0;
    double Pan = 0.0;
    double Tilt = 0.0;
};

// Types of context-menu entries.
enum CustomMenuItemType : std::int32_t
{
    menuSeparator = 0,
    menuFullScreen = 1,
    menuViewEntry1 = 2,
    menuViewEntry2 = 3,
    menuGyroscope = 4,
    menuAbout = 5,
    menuCustom = 7,
};

struct CustomMenuItem
{
    std::int32_t type = menuSeparator;
    std::u16string label;
    std::u16string target;

    bool operator==(const CustomMenuItem&) const = default;
};

// The export settings, named by the keys of the preset files. Defaults: resetAppletSettings.
struct AppletSettings
{
    std::uint32_t TextColor = 0xFFFFFF; // 0xRRGGBB
    std::uint32_t ShadowColor = 0x000000;
    std::uint32_t BackgroundColor = 0x000000;
    std::int32_t MouseMode = 1;
    std::int32_t TouchMode = 1;
    std::int32_t ZoomMode = 0;
    std::int32_t Position = 0;
    std::int32_t TBDesign = 0;
    bool AddToolbar = true;
    bool ShowToolbar = true;
    bool HideOnInactivity = false;
    bool PlayButton = true;
    bool ShowToolbarFullscreen = true;
    bool ShowInfoBox = false;
    bool ShowArrowButtons = true;
    bool ShowZoomButtons = true;
    bool AddAudioButton = true;
    bool HotspotsButton = false;
    bool GyroButton = false;
    bool AddGyro = false;
    bool GyroEnabled = false;
    bool ShowHotspots = true;
    bool ShowWebGLWarning = false;
    bool ExtensionJSON = false;
    bool AddCloseButton = false;
    std::int32_t CloseButtonAction = 0;
    std::u16string CloseButtonUrl;
    std::u16string CloseButtonJavaScript;
    bool AutoPlay = false;
    bool Reference = true;
    double PanRate = 2.0;
    double TiltRate = 0.0;
    double ScreenPanRate = 8.0;
    double ScreenTiltRate = 0.0;
    double ZoomRate = 1.0;
    double Restart = 5.0; // seconds
    std::int32_t legacyRestartSeconds = 5;
    bool ReturnToLevel = true;
    bool LittlePlanetIntro = false;
    std::u16string Title;
    std::u16string ShortDescription;
    std::u16string InfoHTML;
    bool InfoGlobal = false;
    std::u16string LogoImage;
    std::u16string logoFileName;
    std::u16string LogoURL;
    std::u16string Sound;
    std::u16string soundFileName;
    bool AudioAutoplay = true;
    bool AudioLoop = true;
    bool AudioGlobal = false;
    bool AddContextMenu = true;
    std::uint8_t contextMenuReserved = 0;
    std::vector<CustomMenuItem> contextMenu;
    bool AddVrMode = false;
    bool VrGamepadEnabled = true;
    std::int32_t VrDisplayType = 0;
    bool AddGallery = false;
    std::int32_t GalleryButtons = 0;
    std::int32_t GalleryPosition = 0;
    bool GalleryThumbnailVisible = false;
    bool GallerySlideshow = false;
    double GallerySlideDuration = 5.0;
    bool AddOrientation = false;
    std::int32_t OrientationElement = 0;
    std::int32_t OrientationElementPosition = 0;
    bool PositionNorth = false;
    bool AddMap = false;
    std::int32_t MapPosition = 0;
    std::int32_t MapType = 0;
    std::int32_t MapZoom = 18;
    bool MapVisible = false;
    bool MapHideOnMarker = true;
    bool MapRadar = true;
    bool MapZoomControls = true;
    bool MapTypeControls = true;
    std::u16string GmAPIKey;
    std::int32_t outputScale = 100; // percent

    bool operator==(const AppletSettings&) const = default;
};

// Export types of the dialog.
enum AppletExportType : std::int32_t
{
    exportInteractive3D = 0,
    exportFlatZoom = 1,
};

struct AppletExportState
{
    std::int32_t exportType = exportInteractive3D;
    std::int32_t panoramaWidth = 0;
    std::int32_t panoramaHeight = 0;
    bool exportReady = false;
    std::u16string pagePath;
    // Folders end with '/'.
    std::u16string tileFolder, dataFolder, pageFolder;
    std::u16string baseName;
    std::u16string paramPrefix, tilesPrefix;
    // The folder inside the tile folder this export's tiles go to (empty: the tile folder itself),
    // so that a page still open keeps finding its own tiles while the next export writes.
    std::u16string tileVersion;
    std::int32_t planetSize = 0;
    std::int32_t viewWidths[3] = {0, 0, 0};
    std::int32_t viewHeights[3] = {0, 0, 0};
    AppletSettings settings;
    AppletView view;
    bool settingsLoaded = false;
    bool viewLoaded = false;
    // The tour file formats of other viewers the export writes beside its page ("pannellum",
    // "marzipano", "krpano"), as the dialog asks; not part of the settings blob.
    std::vector<std::string> tourFormats;
    AppletExportRecord* record = nullptr; // of the latest export_applet call
    void* settingsBlob = nullptr;         // handed out by command 2 until command 3
    void* viewBlob = nullptr;             // handed out by command 4 until command 5
};

// The library's one state.
AppletExportState& appletState();

// Every setting to its default; AddGyro and GyroButton follow state.record's isFull360 (0 without
// a record). The context menu gets the eight default entries.
void resetAppletSettings(AppletExportState& state);
AppletSettings defaultAppletSettings(const AppletExportRecord* record);
// The view stored in state.record when its viewHfov > 0 (and finite), else one fitted to the
// panorama's extent.
void resetAppletView(AppletExportState& state);
AppletView defaultAppletView(const AppletExportRecord* record);

// A view fit for the viewer: finite values, 0 < HFov <= 360, 0 < HFovMin <= HFovMax.
bool isValidAppletView(const AppletView& view);

} // namespace tourgen
