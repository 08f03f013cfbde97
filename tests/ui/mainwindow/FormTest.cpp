/*
 * Builds the main window and compares its actions, menus, tool bars and controls with fixed
 * expectations. The action vocabulary is one text table that rows() parses and container()
 * resolves to widgets, so a new action is covered by adding a line and raising the expected count.
 * The other tests read the window's members directly and check what the table cannot express:
 * order, separators, placement and the name-based signal connections. Each test creates its own
 * window, so state changed in one does not reach another.
 */
#include "ui/QuillmereQT.h"

#include "tests/ui/mainwindow/MainWindowTesting.h"

#include "ui/document/MyMDIArea.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSlider>
#include <QToolBar>

#include <gtest/gtest.h>

#include <set>

namespace {

// The form's vocabulary: object name, text, shortcut, icon name, tool tip, status tip, and the
// menus, tool bars and drop-downs that hold the action. Fields are separated by '|'; a tip of
// "=" repeats the tool tip.
const char* const actionTable = R"(
actionNewProject|Neues Projekt|Ctrl+N|document_plain|Neues Projekt|Neues Panorama-Projekt erstellen|menuFile projectBar
actionOpenProject|Projekt öffnen...|Ctrl+O|open|Vorhandenes Panorama-Projekt öffnen|=|menuFile projectBar
actionSaveProject|Projekt speichern|Ctrl+S|save|Aktuelles Projekt speichern|Aktuelles Quillmere-Projekt für spätere Bearbeitung speichern|menuFile projectBar
actionSaveProjectAs|Projekt speichern unter...|Ctrl+U|||Aktuelles Quillmere-Projekt unter neuem Namen speichern|menuFile savePopup
actionCloseProject|Schließen|Ctrl+X|||Aktuelles Projekt schließen|menuFile
actionImportImages|Bilder importieren...|Ctrl+I|import_img|Einzelbilder für das Panorama laden|1. Schritt: Einzelbilder in das Panoramaprojekt laden|menuFile mainToolBar
actionSaveAsImage|Als Bild speichern unter...|Ctrl+J|save_img|Panorama als Bild speichern|=|menuFile savePopup
actionSaveAsFlash|Als interaktives Panorama/Zoom Bild speichern unter...|Ctrl+D||Bild zur interaktiven 2D- oder 3D-Darstellung mit dem 'Quillmere Viewer' speichern|=|menuFile savePopup
action_exportPSDLayers|Im PSD-Format mit Ebenen...|||||menuExportSingleImages
actionExportTIFFSeries|Als Folge von TIFF-Dateien...|||||menuExportSingleImages
actionExportMultipageTIFF|Als Multipage-TIFF...|||||menuExportSingleImages
actionImportPanoImage|Panoramabild importieren...|||Bestehendes Panoramabild öffnen|=|menuImportExport
actionPrintPanorama|Panorama drucken...|Ctrl+P|printer2|Panorama drucken|Panoramabild auf einer oder mehreren Seiten drucken|menuFile mainToolBar
actionPreferences|Einstellungen...|||Programmeinstellungen ändern|=|menuFile
actionQuit|Beenden|Ctrl+Q||Programm beenden|=|menuFile
actionZoomIn|Vergrößern|+|zoomin|Ansicht vergrößern|=|menuView viewToolBar
actionZoomOut|Verkleinern|-|zoomout|Ansicht verkleinern|=|menuView viewToolBar
actionZoomOriginal|Originalgröße|F8|zoom11|Ansicht in Originalgröße|=|menuView viewToolBar
actionOverview|Übersicht|F10|fit_to_size||Übersicht anzeigen|menuView viewToolBar
actionWAWhite|weiß|||||menuArbeitsfl_che
actionWADarkGray|dunkelgrau|||||menuArbeitsfl_che
actionWABlack|schwarz|||||menuArbeitsfl_che
actionDesignLight|hell|||||menuDesign
actionDesignDark|dunkel|||||menuDesign
previewNonBlendedImages|Kein Überblenden||pOverlap|||menuView
previewBlendedImageLinear|Lineares Überblenden||pLinear|||menuView
previewBlendedImagesMB|Multiband-Überblenden||pMultiband|||menuView
actionShowImgNumbers|Bildnummern anzeigen||number|Bildnummern anzeigen|=|menuView viewToolBar
actionShowGrid|Gitternetz anzeigen|||||menuView
actionShowHotspots|Hotspots anzeigen|||Hotspots permanent anzeigen|=|menuView
actionImgManage|Einzelbilder-Verwaltung|Ctrl+M||Einzelbilder verwalten|=|menuView
actionImgSelectAll|Alle auswählen|Ctrl+A||Alle Einzelbilder auswählen|=|menuInputImages
actionSelectedAllBracketed|Belichtungsreihe auswählen|||Alle Bilder dieser Belichtungsreihe auswählen|=|menuInputImages
actionDeselectAll|Auswahl aufheben|Ctrl+B||Vorhandene Auswahl von Bildern aufheben|=|menuInputImages
actionReverseOrder|Reihenfolge umkehren|Ctrl+T|document_reverse|Reihenfolge der Bilder umkehren|=|menuInputImages arrangeToolBar
actionRotate90|Nach rechts drehen|Ctrl+W|rotate90||Nach rechts drehen|menuInputImages arrangeToolBar
actionRotate180|180° drehen|Ctrl+E|rotate180||180° drehen|menuInputImages arrangeToolBar
actionRotate270|Nach links drehen|Ctrl+R|rotate270||Nach links drehen|menuInputImages arrangeToolBar
actionRotateArb|Aktuelles Bild frei drehen...|||Aktuell ausgewähltes Bild um beliebigen Winkel drehen|=|menuInputImages
actionImageCrop|Aktuelles Bild beschneiden...|||Aktuell ausgewähltes Bild beschneiden|=|menuInputImages
actionInputImageMask|Aktuelles Bild maskieren...|Ctrl+G||Mit einer Maskierung können Bereiche von Bildern vom Panorama ausgeschlossen werden|=|menuInputImages
actionOpenContainingFolder|Im Dateimanager zeigen|||Enthaltenden Ordner öffnen|=|menuInputImages
actionImageProperties|Eigenschaften aktuelles Bild||about|Informationen über aktuelles Bild anzeigen|=|menuInputImages
actionRestoreOriginals|Originale wiederherstellen|||Originale aller Einzelbilder nochmal laden|=|menuInputImages
actionReplaceImages|Ausgewählte Bilder ersetzen...|Ctrl+H|replace2|Ausgewählte Bilder durch andere Bilder ersetzen unter Beibehaltung aller Parameter|=|menuInputImages
actionRemoveSelectedImages|Ausgewählte Bilder entfernen|Del|delete|Ausgewählte Bilder aus Projekt entfernen|=|menuInputImages
actionPresets|Vorgaben|F2|lens|Kamerabrennweite und Horizont vorgeben|3. Schritt: Angaben über die Kamera, die Brennweite und den Horizont in den Bildern vorgeben|menuPanorama mainToolBar
actionStitchPartial|(Teil-)Panorama ausrichten|F3|stitch|Bilder eines einreihigen (Teil-)Panoramas ausrichten|=|menuPanorama stitchPopup
actionStitch360|360°-Panorama ausrichten|F4|stitch360|Bilder eines einreihigen 360°-Panoramas ausrichten|=|menuPanorama stitchPopup
actionEditFocal|Vorgaben/Brennweite ändern...|Ctrl+Shift+F||Falls die Bilder falsch entzerrt oder fehlerhaft ausgerichtet sind|=|menuBearbeiten
actionEditMask|Maskierung bearbeiten...|Ctrl+Shift+G||Mit einer Maskierung können Bereiche von Bildern vom Panorama ausgeschlossen werden|=|menuBearbeiten
actionEditKeyPoints|Kontrollpunkte bearbeiten...|Ctrl+Shift+K||Bildverknüpfungen durch Ändern der Kontrollpunkte bearbeiten|=|menuBearbeiten
actionEditImgAlignment|Bildausrichtung ändern...|Ctrl+Shift+A||Falls die Lage von Bildern zueinander nicht korrekt ist|=|menuBearbeiten
actionEditDetails|Detailanpassungen ändern...|||Falls Details im Überlappungsbereich nicht übereinstimmen|=|menuBearbeiten
actionEditBlendings|Überblendungen ändern...|||Überblendbereich zweier Bilder verändern|=|menuBearbeiten
actionEditExposure|Belichtungskorrektur ändern...|Ctrl+Shift+E||Belichtungskorrektur anpassen|=|menuBearbeiten
actionEditMRHorizon|Horizont begradigen...|Ctrl+Shift+H||Lage der Bilder bearbeiten, falls der Horizont nicht waagerecht verläuft|=|menuBearbeiten
actionInsertGraphics|Grafik einfügen...|Ctrl+Shift+I||Grafiken in das Panoramabild einfügen|=|menuBearbeiten
actionHDRTonemapping|HDR|F6|HDR|HDR / Tonemapping oder Exposure Fusion aktivieren und konfigurieren|=|menuPanorama
actionRender|Berechnen/Zuschneiden|F5|crop|Panoramabild in hoher Qualität berechnen|Panoramabild in hoher Qualität berechnen und zuschneiden|menuPanorama mainToolBar
actionScalePano|Skalieren||resize|Größe des Panoramas ändern|Pixelgröße des Panoramabildes verändern|
actionPostProcessingBasics|Licht && Farbe|||Verfeinere Lichter, Schatten, Kontrast, Weißabgleich, Sättigung und mehr|=|menuOptimize
actionPostProcessingCurves|Tonkurve|||Justiere präzise Helligkeit, Kontrast und Farbe durch Bearbeiten der Tonwerte des Bildes mithilfe einer grafischen Kurve.|=|menuOptimize
actionPostProcessingColors|Farbbalance|||Passe Farben von Lichtern, Schatten und Mitteltönen an|=|menuOptimize
actionHotspots|Hotspots|F7|hotspots|Verknüpfungen ins Panorama einfügen|Verknüpfungen zu Internetseiten mit Informationen oder zu weiteren Panoramen einfügen|menuPanorama mainToolBar
actionPerspectiveProjection|Projektion erstellen|Ctrl+Y||Planare/perspektivische oder "Little Planet"-Projektionen erstellen|=|menuPanorama
actionResetPano|Komplett zurücksetzen|||Panorama verwerfen und Einzelbilder wiederherstellen|=|menuPanorama
actionGeotag|Standort bearbeiten|Ctrl+L|location_pin|Ortsinformation und Orientierung des Panoramas bearbeiten|=|menuPanorama
actionPanoProps|Eigenschaften Panorama||about|Informationen über das Panoramabild anzeigen|=|menuPanorama
windowCascadeAction|Überlappend|||Zeigt Fenster überlappend an|=|menuWindow
windowTileAction|Nebeneinander|||Ordnet Fenster nebeneinander an|=|menuWindow
windowMinimizeAction|Alle minimieren|||Alle Fenster minimieren|=|menuWindow
actionOpenManual|Handbuch öffnen|F1|help2|PDF-Handbuch öffnen|=|menuHelp projectBar
actionOpenViewerDocu|Dokumentation Quillmere Viewer öffnen|||Technische Dokumentation zum Quillmere Viewer öffnen|=|menuHelp
actionCheckForUpdates|Auf Updates prüfen...|||||menuHelp
actionAbout|Über...|||Über||menuHelp
actionImportImages2|Hinzufügen||import_img|Einzelbilder zum Panorama hinzufügen|=|
actionMoveLeft|Nach links/oben verschieben||arrow2_up_green|Ausgewählte Bilder in der Anordnung nach oben/links verschieben|=|
actionMoveRight|Nach rechts/unten verschieben||arrow2_down_green|Ausgewählte Bilder in der Anordnung nach unten/rechts verschieben|=|
actionImgManage2|||manager_3|Einzelbilder verwalten|=|mainToolBar
actionImgPanoInfo|Eigenschaften aktuelles Bild||about|Eigenschaften aktuelles Bild / Panorama||projectBar
)";

// One parsed table line. rows() fills it by position, so the members must keep the order of the
// table's columns.
struct Row
{
    QString name, text, shortcut, icon, toolTip, statusTip;
    QStringList places;
};

// Turns the table into rows. The text is decoded as UTF-8, so this source has to stay saved in
// that encoding or the umlauts will not match. A tip cannot contain '|', since that would add a
// field.
std::vector<Row> rows()
{
    std::vector<Row> list;
    // Skipping empty parts drops the blank ends of the raw string. The split into fields below
    // must not skip them, because an empty field holds its column: actionExportTIFFSeries has four
    // empty fields between its text and its menu.
    for (const QString& line : QString::fromUtf8(actionTable).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('|'));
        EXPECT_EQ(f.size(), 7) << line.toStdString();
        // A malformed line is reported and left out, since f[6] could lie outside the list. The
        // row count checked by the caller then fails as well.
        if (f.size() != 7) continue;
        // "=" copies the tool tip: actionQuit gets "Programm beenden" for both. An empty status
        // field stays empty, as for actionAbout, and is then expected to be empty.
        list.push_back({f[0], f[1], f[2], f[3], f[4], f[5] == QLatin1String("=") ? f[4] : f[5],
                        f[6].split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    }
    return list;
}

// Finds the widget that a place name in the table stands for. The two drop-downs are taken from
// the window's members and the rest is looked up by object name at any depth. Menus and tool bars
// are both widgets, so one return type serves for both. An unknown name gives null, which the
// caller has to check.
QWidget* container(QuillmereQT& window, const QString& name)
{
    if (name == QLatin1String("savePopup")) return window.savePopup;
    if (name == QLatin1String("stitchPopup")) return window.stitchPopup;
    return window.findChild<QWidget*>(name);
}

// Every action of the form against the table: names, texts, shortcuts, icons, tips and places.
// Catches a typo in the vocabulary other commands and translations rely on.
TEST(MainWindowForm, EveryActionAsTheTableGivesIt)
{
    const PdfReader reader(true); // else the manual's entry says that a reader is missing
    QuillmereQT window;
    const std::vector<Row> table = rows();
    // Stops here if a line was dropped or added without changing the count, before the loop
    // reports its details.
    ASSERT_EQ(table.size(), 81u);
    std::set<QString> names;
    for (const Row& row : table) {
        // The loop runs the same assertions for each action, so the name is attached to the
        // failure message to tell which one failed.
        SCOPED_TRACE(row.name.toStdString());
        names.insert(row.name);
        auto* action = window.findChild<QAction*>(row.name);
        // Has to end the test, because the lines below dereference the pointer.
        ASSERT_NE(action, nullptr);
        // The text is compared as set, with Qt's doubled ampersand: "Licht && Farbe" in the table
        // appears in the menu with a single one.
        EXPECT_EQ(action->text(), row.text);
        // An empty field becomes an empty key sequence, so an action without a shortcut in the
        // table must have none in the window.
        EXPECT_EQ(action->shortcut(), QKeySequence(row.shortcut));
        // The icon itself does not tell its name, so it is read from a property. A property that
        // was not set converts to an empty string and matches an empty field.
        EXPECT_EQ(action->property("iconName").toString(), row.icon);
        if (!row.icon.isEmpty()) {
            EXPECT_FALSE(action->icon().isNull());
            // Qt can hand out an icon that is not null although its picture file is absent; such
            // an icon has no sizes, which is what this line detects.
            EXPECT_FALSE(action->icon().availableSizes().isEmpty()) << "no picture behind the icon";
        }
        // The toolkit shows the text when there is no tool tip; only set tips count.
        if (!row.toolTip.isEmpty()) {
            EXPECT_EQ(action->toolTip(), row.toolTip);
        }
        // Compared even when empty, because Qt does not replace a status tip that was not set,
        // unlike the tool tip.
        EXPECT_EQ(action->statusTip(), row.statusTip);
        // An action can have several places: actionNewProject must be in menuFile and in
        // projectBar. A row without places, such as actionScalePano, skips this loop. Membership
        // alone is checked here; the order is up to the next test.
        for (const QString& place : row.places) {
            QWidget* holder = container(window, place);
            ASSERT_NE(holder, nullptr) << place.toStdString();
            EXPECT_TRUE(holder->actions().contains(action)) << "not in " << place.toStdString();
        }
    }
    // The row count alone would accept a name listed twice in place of another one; the set folds
    // duplicates and would then be smaller than 81.
    EXPECT_EQ(names.size(), 81u);
    // Icon texts and menu roles that differ from the defaults.
    EXPECT_EQ(window.ui.actionImportImages->iconText(), QString("Importieren..."));
    EXPECT_EQ(window.ui.actionAbout->iconText(), QString("Über"));
    EXPECT_EQ(window.ui.actionMoveLeft->iconText(), QString("Nach oben"));
    // On macOS Qt moves actions with these roles into the application menu. Without an explicit
    // role it guesses from the action's text.
    EXPECT_EQ(window.ui.actionPreferences->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(window.ui.actionQuit->menuRole(), QAction::QuitRole);
    EXPECT_EQ(window.ui.actionSelectedAllBracketed->whatsThis(),
              QString("Alle Bilder dieser Belichtungsreihe auswählen"));
    EXPECT_TRUE(window.ui.actionShowGrid->isChecked());
    // The two must not be checked together; which of them is checked is left open.
    EXPECT_FALSE(window.ui.actionWAWhite->isChecked() && window.ui.actionWADarkGray->isChecked());
    // The three actions the construction hides.
    for (QAction* hidden : {window.ui.actionBatchProcessing, window.ui.actionSaveAsScreensaver,
                            window.ui.actionPostProcessingTonemap})
        EXPECT_FALSE(hidden->isVisible());
    // Hiding an action does not take it out of a menu's action list, so its absence is checked
    // separately.
    EXPECT_FALSE(window.ui.menuOptimize->actions().contains(window.ui.actionPostProcessingTonemap));
}

// Menus in order with their titles, separators as "-", and the tool bars' places.
TEST(MainWindowForm, MenusAndToolBars)
{
    QuillmereQT window;
    // Flattens a menu into one string, so that content and order are compared in a single
    // expectation. A submenu is represented by the object name of its menu: menuImportExport gives
    // "menuExportSingleImages actionImportPanoImage". The separator test comes first, so a
    // separator with a title also becomes "-" and its text has to be checked elsewhere.
    const auto entries = [](QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-")
                     : action->menu()      ? action->menu()->objectName()
                                           : action->objectName());
        return list.join(QLatin1Char(' '));
    };
    // Collects name and title of each top-level menu. Each entry of the bar must carry a menu,
    // because its name is read through it.
    QStringList bar;
    for (QAction* action : window.menuBar()->actions())
        bar << action->menu()->objectName() + ":" + action->text();
    EXPECT_EQ(bar.join(' '), QString("menuFile:Datei menuView:Ansicht menuInputImages:Einzelbilder "
                                     "menuPanorama:Panorama menuWindow:Fenster menuHelp:Hilfe"));
    EXPECT_EQ(
        entries(window.ui.menuFile),
        QString(
            "actionNewProject actionOpenProject actionSaveProject actionSaveProjectAs actionCloseProject - "
            "actionImportImages - actionSaveAsImage actionSaveAsFlash - menuImportExport - "
            "actionPrintPanorama - actionPreferences - actionQuit"));
    EXPECT_EQ(entries(window.ui.menuImportExport), QString("menuExportSingleImages actionImportPanoImage"));
    EXPECT_EQ(
        entries(window.ui.menuPanorama),
        QString("actionPresets actionStitchPartial actionStitch360 menuBearbeiten actionHDRTonemapping "
                "actionRender menuOptimize actionHotspots - actionPerspectiveProjection - actionResetPano - "
                "actionGeotag actionPanoProps"));
    // actionUndo and actionRedo are not in the action table, so their place in the menu is pinned
    // here.
    EXPECT_EQ(
        entries(window.ui.menuBearbeiten),
        QString("actionUndo actionRedo - actionEditFocal actionEditMask actionEditKeyPoints actionEditImgAlignment "
                "actionEditDetails actionEditBlendings actionEditExposure actionEditMRHorizon - actionInsertGraphics"));
    // The "Vorschau" heading in front of the preview modes, in both forms.
    const QStringList view = entries(window.ui.menuView).split(' ');
    const int preview = view.indexOf("previewNonBlendedImages");
    // Guards the two indexes below: a missing entry gives -1, and anything under 2 would read in
    // front of the list.
    ASSERT_GE(preview, 2);
    EXPECT_EQ(view[preview - 2], QString("previewHeaderAction"));
    EXPECT_EQ(view[preview - 1], QString("-")); // the titled separator
    // The separator appears as "-" in the flattened list, so its title is read from the member.
    EXPECT_EQ(window.previewSeparator->text(), QString("Vorschau"));

    EXPECT_EQ(window.ui.menuFile->title(), QString("Datei"));
    EXPECT_EQ(window.ui.menuArbeitsfl_che->title(), QString("Arbeitsfläche"));
    EXPECT_EQ(window.ui.menuOptimize->title(), QString("Nachbearbeiten"));
    // This tip sits on the menu's action, while the one for menuInputImages below is read from the
    // menu widget. Qt keeps them as two separate properties, so setting one does not set the
    // other.
    EXPECT_EQ(window.ui.menuBearbeiten->menuAction()->statusTip(),
              QString("Manuelles Bearbeiten des Panoramas"));
    EXPECT_EQ(window.ui.menuInputImages->statusTip(),
              QString("2. Schritt: Einzelbilder anordnen, drehen, vorbereiten..."));

    // Main tool bar: drop-downs in their places, the image manager at the far end.
    QStringList main;
    // A named action is listed by its own name, like stitchToolAction. One without a name is
    // listed by its menu, which is how menuBearbeiten and menuOptimize get into the string.
    // Separators and nameless actions without a menu fall through both branches and leave no
    // trace, so moving a separator does not fail this check.
    for (QAction* action : window.ui.mainToolBar->actions())
        if (!action->isSeparator() && action->objectName() != QLatin1String(""))
            main << action->objectName();
        else if (action->menu())
            main << action->menu()->objectName();
    EXPECT_EQ(
        main.join(' '),
        QString(
            "actionImportImages inputImagesToolAction actionPresets stitchToolAction menuBearbeiten "
            "actionRender menuOptimize actionHotspots saveToolAction actionPrintPanorama actionImgManage2"));
    EXPECT_EQ(window.toolBarArea(window.ui.mainToolBar), Qt::TopToolBarArea);
    EXPECT_EQ(window.toolBarArea(window.ui.taskToolBar), Qt::BottomToolBarArea);
    // With the bottom as the one allowed area, the user cannot drag this bar to another edge.
    EXPECT_EQ(window.ui.taskToolBar->allowedAreas(), Qt::BottomToolBarArea);
    // The three small tool bars sit inside the group tool bar's own window.
    for (QToolBar* small : {window.ui.projectBar, window.ui.arrangeToolBar, window.ui.viewToolBar})
        EXPECT_TRUE(window.ui.groupToolBar->isAncestorOf(small)) << small->objectName().toStdString();
    EXPECT_EQ(window.ui.arrangeToolBar->maximumWidth(), 555555);
    // An empty title compares equal to a null string in Qt, so either one passes.
    EXPECT_EQ(window.ui.mainToolBar->windowTitle(), QString());
    EXPECT_EQ(window.ui.viewToolBar->windowTitle(), QString("toolBar"));
    // The cast brings both pointers to the same type for the comparison.
    EXPECT_EQ(window.centralWidget(), static_cast<QWidget*>(window.mdiArea));
}

// The view combo box's 25 zoom entries and the task selector's three tasks.
TEST(MainWindowForm, ViewAndTaskControls)
{
    QuillmereQT window;
    // The count is made up of 3 leading entries, 16 reductions from 1:16 to 1:1 at indexes 3 to
    // 18, and 6 enlargements from 2:1 to 7:1 at 19 to 24. The checks below pin the ends of both
    // runs: with even steps, index i stands for 1:(19 - i) in the first run and (i - 17):1 in the
    // second, so an entry inserted or lost shifts them.
    ASSERT_EQ(window.viewCombo->count(), 25);
    EXPECT_EQ(window.viewCombo->itemText(0), QString("Originalgröße"));
    EXPECT_EQ(window.viewCombo->itemText(2), QString("Übersicht"));
    EXPECT_EQ(window.viewCombo->itemText(3), QString("1:16"));
    EXPECT_EQ(window.viewCombo->itemText(18), QString("1:1"));
    EXPECT_EQ(window.viewCombo->itemText(19), QString("2:1"));
    EXPECT_EQ(window.viewCombo->itemText(24), QString("7:1"));
    // The order matters as well as the number, since the texts are checked by index.
    ASSERT_EQ(window.taskCombo->count(), 3);
    EXPECT_EQ(window.taskCombo->itemText(0), QString("Panorama erstellen"));
    EXPECT_EQ(window.taskCombo->itemText(1), QString("Klassisches, einreihiges Panorama erstellen"));
    EXPECT_EQ(window.taskCombo->itemText(2), QString("Dokument zusammenfügen"));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(window.taskCombo->itemIcon(i).isNull());
    EXPECT_EQ(window.viewSlider->minimum(), 32);
    EXPECT_EQ(window.viewSlider->maximum(), 512);
    // The version is part of the title, so raising it means changing this expectation too.
    EXPECT_EQ(window.windowTitle(), QString("Quillmere 4.0.2"));
    // The object name differs from the class name QuillmereQT, so a lookup by name has to use this
    // spelling.
    EXPECT_EQ(window.objectName(), QString("QuillmereQTClass"));
    // Fixes the position as well as the text: the Photoshop entry has to stay at index 3. The part
    // after '|' repeats the file pattern on its own.
    EXPECT_EQ(window.exportTexts[3], QString("Adobe Photoshop (*.psd)|*.psd"));
    for (const QCursor& cursor : window.directionCursors) {
        // Qt reports this shape for cursors made from a picture, so a standard cursor in one of
        // the places would fail.
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
        EXPECT_EQ(cursor.hotSpot(), QPoint(16, 16));
    }
}

} // namespace

namespace {

// Every slot named after an object and a signal finds that object and signal, so the name
// matching connects it; and each menu's handler runs when the menu is about to show.
TEST(MainWindowForm, SlotsConnectByName)
{
    // Created before the window, as in the first test, so that the window is built with a reader
    // present.
    const PdfReader reader(true);
    QuillmereQT window;
    const QMetaObject* meta = window.metaObject();
    int named = 0;
    // Starting at methodOffset leaves out the methods inherited from Qt's classes and visits those
    // the window class declares itself.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QString slot = QString::fromLatin1(meta->method(i).name());
        if (!slot.startsWith("on_")) continue;
        ++named;
        // The signal is what follows the last underscore, so an object name may contain
        // underscores itself, as action_exportPSDLayers does, but a signal name may not.
        const QString signal = slot.section('_', -1);
        // The 4 stands for the leading "on_" and the underscore before the signal. For
        // on_menuFile_aboutToShow that is 23 - 4 - 11 = 8 characters from position 3, which gives
        // menuFile.
        const QString object = slot.mid(3, slot.size() - 4 - signal.size());
        SCOPED_TRACE(slot.toStdString());
        QObject* target = window.findChild<QObject*>(object);
        // A slot whose object was renamed would still compile and simply never be called; here it
        // ends the test with the slot's name in the message.
        ASSERT_NE(target, nullptr);
        bool found = false;
        // Counts from 0 this time, because signals such as triggered are often inherited by the
        // target's class.
        for (int s = 0; s < target->metaObject()->methodCount(); ++s) {
            const QMetaMethod method = target->metaObject()->method(s);
            // Compares names and ignores parameters, so a slot with unsuitable argument types is
            // not noticed here.
            found |= method.methodType() == QMetaMethod::Signal && method.name() == signal.toLatin1();
        }
        EXPECT_TRUE(found);
    }
    // Makes sure the loop really met the slots; with none found, the checks above would pass
    // without testing anything. More slots may be added without touching the number.
    EXPECT_GE(named, 85);

    // A stale state is put right when the menu opens.
    window.ui.actionSaveProject->setEnabled(true);
    // Emitting the signal by hand runs the connected handler at once, without a menu on the
    // screen. The window has no document, so saving has to be switched off again.
    Q_EMIT window.ui.menuFile->aboutToShow();
    EXPECT_FALSE(window.ui.actionSaveProject->isEnabled());
    window.ui.actionCloseProject->setEnabled(false);
    Q_EMIT window.ui.menuFile->aboutToHide();
    // Closing the menu enables the action again even without a document. A disabled action would
    // also ignore its shortcut while the menu is closed.
    EXPECT_TRUE(window.ui.actionCloseProject->isEnabled());
    window.ui.actionRender->setEnabled(true);
    Q_EMIT window.ui.menuPanorama->aboutToShow();
    EXPECT_FALSE(window.ui.actionRender->isEnabled());
    // The step before switched the action off, so it is switched on again; otherwise the last
    // check could not tell whether the popup's handler left it alone.
    window.ui.actionRender->setEnabled(true);
    Q_EMIT window.stitchPopup->aboutToShow(); // without a document it changes nothing
    EXPECT_TRUE(window.ui.actionRender->isEnabled());
}

} // namespace
