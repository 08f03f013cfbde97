#pragma once

// Builders of the viewer's on-screen controls: each fills a JSON object (or appends to an array)
// for one toolbar design 0 to 7, reading the export settings it needs. The texts are data for the
// web viewer; see SkinStrings.h. GUI thread, like the whole export.

#include "plugins/tourgen/AppletExportState.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

namespace tourgen {

inline QString qs(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), int(text.size()));
}

// Message box of the info box or of a hotspot text; `text` is HTML and is inserted as it stands.
void makeMessageBox(QJsonObject& box, int design, const QString& text, const QString& id);

// Toolbar buttons. Each fills the empty `button` for `design`.
enum class GalleryDirection
{
    Previous = 0,
    Next = 1
};
void makeGalleryNavButton(QJsonObject& button, int design, GalleryDirection direction, int index);
void makeHideToolbarButton(QJsonObject& button, int design, const AppletSettings& settings);
void makeMapButton(QJsonObject& button, int design);
void makeGalleryButton(QJsonObject& button, int design);
void makeInfoButton(QJsonObject& button, int design, const AppletSettings& settings);
void makeHotspotsButton(QJsonObject& button, int design);
void makePlayButton(QJsonObject& button, int design);
void makeVrButton(QJsonObject& button, int design);
void makeFullscreenButton(QJsonObject& button, int design);
void makeAudioButton(QJsonObject& button, int design);
void makeGyroButton(QJsonObject& button, int design, QJsonArray& actions);
// The viewer's built-in arrow and zoom buttons, appended to the toolbar's button array.
void addArrowButtons(QJsonArray& buttons, int design);
void addZoomButtons(QJsonArray& buttons, int design);

// Elements that the toolbar or the skin holds.
void buildGalleryElement(QJsonObject& element, QJsonArray& actions, int design,
                         const AppletSettings& settings);
void buildMapElement(QJsonObject& element, QJsonArray& actions, int design, const AppletSettings& settings,
                     const AppletExportRecord* record, const std::u16string& dataFolder);
// Appends the compass or radar of `settings.OrientationElement` (0 to 11; other values add
// nothing) to `target`; `toolbarHeight` is the toolbar's occupied height, 0 without a toolbar.
void addOrientationElements(QJsonArray& target, QJsonArray& actions, int design, int toolbarHeight,
                            const AppletSettings& settings);

// The toolbar: sets skin["buttonBox"] and returns its occupied height in pixels.
int buildToolbar(QJsonObject& skin, QJsonArray& actions, int design, bool flat, bool fullSphere,
                 const AppletSettings& settings, const AppletExportRecord* record,
                 const std::u16string& dataFolder);

// Stand-alone buttons of the skin's top-level "button" array.
void addShowToolbarButton(QJsonArray& buttons, int design, const AppletSettings& settings);
void addStereoButtons(QJsonArray& buttons, int design);
void addGalleryEdgeButtons(QJsonArray& buttons, int design, const AppletSettings& settings);
// Close-button actions: back in the history, open the URL (through the viewer's link guard), run
// the project's own script.
inline constexpr int closeButtonBack = 0, closeButtonUrl = 1, closeButtonScript = 2;
// The URL is escaped for the JavaScript string it lands in; the script is the user's own code.
void addCloseButton(QJsonArray& buttons, int action, const std::u16string& url, const std::u16string& script);

// Viewer-wide events: sets skin["events"], may append the little-planet intro action.
void addMainEvents(QJsonObject& skin, QJsonArray& actions, int design, bool gyro, bool gyroAtStart,
                   bool intro, bool vr, bool slideshow, double slideDurationSeconds, bool hideOnInactivity,
                   const AppletSettings& settings);

// Context menu: sets skin["contextmenu"], appends the view actions, fills `captions` (English
// caption to German text).
void addContextMenu(QJsonObject& skin, QJsonArray& actions, QJsonObject& captions,
                    const std::vector<CustomMenuItem>& items, bool gyro);

// The actions of the settings that run the project's own script (the close button's, context-menu
// items'), each named for a person ("close button", "context-menu item "Shop"").
QStringList scriptActionsOf(const AppletSettings& settings);

// The address the "about" entry of the context menu opens.
inline constexpr const char* productSiteAddress = "https://quillmere.example/";

} // namespace tourgen
