/*
 * Builds the main window's actions, menus, tool bars and status bar. The table actionSpecs
 * describes the actions; setupUi creates one QAction per row, stores it in the form's member and
 * then places it in menus and bars, so one action serves several places at once. retranslateUi
 * fills in texts and shortcuts from the same table, last in setupUi and again whenever the
 * language changes. The objects belong to the window through Qt's parent links, so the form's
 * pointers are valid as long as the window lives. Object names have to be set before the slots are
 * connected by name at the end.
 */
#include "ui/mainwindow/QuillmereQTForm.h"

#include "ui/style/Icons.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Bits that are joined with | in the table's last column, so a new flag needs the next free power
// of two. actionShowGrid, for example, has Checkable | Checked, which is 3.
enum ActionFlag : unsigned
{
    Checkable = 1,
    Checked = 2,
    RolePreferences = 4,
    RoleQuit = 8,
    RoleAbout = 16,
    // Not the same as leaving the role flags out: without one, Qt keeps its default role, which on
    // macOS may move an action into the application menu because of its text. This flag pins the
    // action to the menu it was put in.
    RoleNone = 32,
    // Makes retranslateUi use the tool tip as the "What's This" text as well.
    WhatsThisLikeTips = 64,
};

// One action of the form; texts are the translation's German source texts.
struct ActionSpec
{
    // Points to the form's member, not to an action. That lets the table be constant and exist
    // before the form does; setupUi writes through it, while retranslateUi and actions() read
    // through it.
    QAction* QuillmereQTForm::*member;
    // Becomes the object name, by which connectSlotsByName finds the action.
    const char* name;
    const char* text;
    // Source text like the others and looked up in the translation, so a language can have its own
    // key. Null leaves the action without a shortcut.
    const char* shortcut;
    // Name handed to formIcon and kept in the action's "iconName" property; null means neither
    // icon nor property.
    const char* icon;
    // May be null. Qt then shows a tool tip derived from the action's text.
    const char* toolTip;
    const char* statusTip;
    // Short text for tool buttons that show text, such as "Importieren..." in place of "Bilder
    // importieren...". Null lets Qt derive it from the text.
    const char* iconText;
    unsigned flags;
};

// QT_TRANSLATE_NOOP leaves the bare literal, so the table holds source texts and the lookup waits
// for translated(). The context has to match the one used there. The literal is the lookup key:
// rewording it here alone loses its translation.
#define T(text) QT_TRANSLATE_NOOP("QuillmereQTClass", text)
// Expands to the first two fields of a row, the member pointer and the member's name as a string.
// Object name and member therefore cannot drift apart when a member is renamed.
#define A(name) &QuillmereQTForm::name, #name

// The row order fixes the order in which actions are created and returned by actions(); the order
// in menus and bars is set separately in setupUi. A new action needs its member in the form, a row
// here and a place in setupUi. In a text, "&&" shows as a single ampersand, since a lone one would
// mark the following letter as the mnemonic.
const ActionSpec actionSpecs[] = {
    {A(actionNewProject), T("Neues Projekt"), T("Ctrl+N"), "document_plain", T("Neues Projekt"),
     T("Neues Panorama-Projekt erstellen"), nullptr, 0},
    {A(actionOpenProject), T("Projekt öffnen..."), T("Ctrl+O"), "open",
     T("Vorhandenes Panorama-Projekt öffnen"), T("Vorhandenes Panorama-Projekt öffnen"), nullptr, 0},
    {A(actionSaveProject), T("Projekt speichern"), T("Ctrl+S"), "save", T("Aktuelles Projekt speichern"),
     T("Aktuelles Quillmere-Projekt für spätere Bearbeitung speichern"), nullptr, 0},
    {A(actionSaveProjectAs), T("Projekt speichern unter..."), T("Ctrl+U"), nullptr, nullptr,
     T("Aktuelles Quillmere-Projekt unter neuem Namen speichern"), nullptr, 0},
    {A(actionCloseProject), T("Schließen"), T("Ctrl+X"), nullptr, nullptr, T("Aktuelles Projekt schließen"),
     nullptr, 0},
    {A(actionImportImages), T("Bilder importieren..."), T("Ctrl+I"), "import_img",
     T("Einzelbilder für das Panorama laden"), T("1. Schritt: Einzelbilder in das Panoramaprojekt laden"),
     T("Importieren..."), 0},
    {A(actionSaveAsImage), T("Als Bild speichern unter..."), T("Ctrl+J"), "save_img",
     T("Panorama als Bild speichern"), T("Panorama als Bild speichern"), nullptr, 0},
    {A(actionSaveAsFlash), T("Als interaktives Panorama/Zoom Bild speichern unter..."), T("Ctrl+D"), nullptr,
     T("Bild zur interaktiven 2D- oder 3D-Darstellung mit dem 'Quillmere Viewer' speichern"),
     T("Bild zur interaktiven 2D- oder 3D-Darstellung mit dem 'Quillmere Viewer' speichern"), nullptr, 0},
    {A(action_exportPSDLayers), T("Im PSD-Format mit Ebenen..."), nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
    {A(actionExportTIFFSeries), T("Als Folge von TIFF-Dateien..."), nullptr, nullptr, nullptr, nullptr,
     nullptr, 0},
    {A(actionExportMultipageTIFF), T("Als Multipage-TIFF..."), nullptr, nullptr, nullptr, nullptr, nullptr,
     0},
    {A(actionImportPanoImage), T("Panoramabild importieren..."), nullptr, nullptr,
     T("Bestehendes Panoramabild öffnen"), T("Bestehendes Panoramabild öffnen"), nullptr, 0},
    {A(actionPrintPanorama), T("Panorama drucken..."), T("Ctrl+P"), "printer2", T("Panorama drucken"),
     T("Panoramabild auf einer oder mehreren Seiten drucken"), T("Drucken"), 0},
    {A(actionPreferences), T("Einstellungen..."), nullptr, nullptr, T("Programmeinstellungen ändern"),
     T("Programmeinstellungen ändern"), nullptr, RolePreferences},
    {A(actionQuit), T("Beenden"), T("Ctrl+Q"), nullptr, T("Programm beenden"), T("Programm beenden"), nullptr,
     RoleQuit},

    {A(actionZoomIn), T("Vergrößern"), T("+"), "zoomin", T("Ansicht vergrößern"), T("Ansicht vergrößern"),
     nullptr, 0},
    {A(actionZoomOut), T("Verkleinern"), T("-"), "zoomout", T("Ansicht verkleinern"),
     T("Ansicht verkleinern"), nullptr, 0},
    {A(actionZoomOriginal), T("Originalgröße"), T("F8"), "zoom11", T("Ansicht in Originalgröße"),
     T("Ansicht in Originalgröße"), nullptr, 0},
    {A(actionOverview), T("Uebersicht"), nullptr, "fit_to_size", nullptr, T("Übersicht anzeigen"), nullptr,
     RoleNone},
    {A(actionWAWhite), T("weiß"), nullptr, nullptr, nullptr, nullptr, nullptr, Checkable},
    {A(actionWADarkGray), T("dunkelgrau"), nullptr, nullptr, nullptr, nullptr, nullptr, Checkable},
    {A(actionWABlack), T("schwarz"), nullptr, nullptr, nullptr, nullptr, nullptr, Checkable},
    {A(actionDesignLight), T("hell"), nullptr, nullptr, nullptr, nullptr, nullptr, Checkable},
    {A(actionDesignDark), T("dunkel"), nullptr, nullptr, nullptr, nullptr, nullptr, Checkable},
    {A(previewNonBlendedImages), T("Kein Überblenden"), nullptr, "pOverlap", nullptr, nullptr, nullptr,
     Checkable},
    {A(previewBlendedImageLinear), T("Lineares Überblenden"), nullptr, "pLinear", nullptr, nullptr, nullptr,
     Checkable},
    {A(previewBlendedImagesMB), T("Multiband-Überblenden"), nullptr, "pMultiband", nullptr, nullptr, nullptr,
     Checkable},
    {A(actionShowImgNumbers), T("Bildnummern anzeigen"), nullptr, "number", T("Bildnummern anzeigen"),
     T("Bildnummern anzeigen"), nullptr, Checkable},
    {A(actionShowGrid), T("Gitternetz anzeigen"), nullptr, nullptr, nullptr, nullptr, nullptr,
     Checkable | Checked},
    {A(actionShowHotspots), T("Hotspots anzeigen"), nullptr, nullptr, T("Hotspots permanent anzeigen"),
     T("Hotspots permanent anzeigen"), nullptr, Checkable},
    {A(actionImgManage), T("Einzelbilder-Verwaltung"), T("Ctrl+M"), nullptr, T("Einzelbilder verwalten"),
     T("Einzelbilder verwalten"), nullptr, Checkable},

    {A(actionImgSelectAll), T("Alle auswählen"), T("Ctrl+A"), nullptr, T("Alle Einzelbilder auswählen"),
     T("Alle Einzelbilder auswählen"), nullptr, 0},
    {A(actionSelectedAllBracketed), T("Belichtungsreihe auswählen"), nullptr, nullptr,
     T("Alle Bilder dieser Belichtungsreihe auswählen"), T("Alle Bilder dieser Belichtungsreihe auswählen"),
     nullptr, WhatsThisLikeTips},
    {A(actionDeselectAll), T("Auswahl aufheben"), T("Ctrl+B"), nullptr,
     T("Vorhandene Auswahl von Bildern aufheben"), T("Vorhandene Auswahl von Bildern aufheben"), nullptr, 0},
    {A(actionReverseOrder), T("Reihenfolge umkehren"), T("Ctrl+T"), "document_reverse",
     T("Reihenfolge der Bilder umkehren"), T("Reihenfolge der Bilder umkehren"), nullptr, 0},
    {A(actionRotate90), T("Nach rechts drehen"), T("Ctrl+W"), "rotate90", nullptr, T("Nach rechts drehen"),
     nullptr, 0},
    {A(actionRotate180), T("180° drehen"), T("Ctrl+E"), "rotate180", nullptr, T("180° drehen"), nullptr, 0},
    {A(actionRotate270), T("Nach links drehen"), T("Ctrl+R"), "rotate270", nullptr, T("Nach links drehen"),
     nullptr, 0},
    {A(actionRotateArb), T("Aktuelles Bild frei drehen..."), nullptr, nullptr,
     T("Aktuell ausgewähltes Bild um beliebigen Winkel drehen"),
     T("Aktuell ausgewähltes Bild um beliebigen Winkel drehen"), nullptr, 0},
    {A(actionImageCrop), T("Aktuelles Bild beschneiden..."), nullptr, nullptr,
     T("Aktuell ausgewähltes Bild beschneiden"), T("Aktuell ausgewähltes Bild beschneiden"), nullptr, 0},
    {A(actionInputImageMask), T("Aktuelles Bild maskieren..."), T("Ctrl+G"), nullptr,
     T("Mit einer Maskierung können Bereiche von Bildern vom Panorama ausgeschlossen werden"),
     T("Mit einer Maskierung können Bereiche von Bildern vom Panorama ausgeschlossen werden"), nullptr, 0},
    {A(actionOpenContainingFolder), T("Im Dateimanager zeigen"), nullptr, nullptr,
     T("Enthaltenden Ordner öffnen"), T("Enthaltenden Ordner öffnen"), nullptr, 0},
    {A(actionImageProperties), T("Eigenschaften aktuelles Bild"), nullptr, "about",
     T("Informationen über aktuelles Bild anzeigen"), T("Informationen über aktuelles Bild anzeigen"),
     nullptr, 0},
    {A(actionRestoreOriginals), T("Originale wiederherstellen"), nullptr, nullptr,
     T("Originale aller Einzelbilder nochmal laden"), T("Originale aller Einzelbilder nochmal laden"),
     nullptr, 0},
    {A(actionReplaceImages), T("Ausgewählte Bilder ersetzen..."), T("Ctrl+H"), "replace2",
     T("Ausgewählte Bilder durch andere Bilder ersetzen unter Beibehaltung aller Parameter"),
     T("Ausgewählte Bilder durch andere Bilder ersetzen unter Beibehaltung aller Parameter"), T("Ersetzen"),
     0},
    {A(actionRemoveSelectedImages), T("Ausgewählte Bilder entfernen"), T("Del"), "delete",
     T("Ausgewählte Bilder aus Projekt entfernen"), T("Ausgewählte Bilder aus Projekt entfernen"),
     T("Entfernen"), 0},

    {A(actionPresets), T("Vorgaben"), T("F2"), "lens", T("Kamerabrennweite und Horizont vorgeben"),
     T("3. Schritt: Angaben über die Kamera, die Brennweite und den Horizont in den Bildern vorgeben"),
     nullptr, RoleNone},
    {A(actionStitchPartial), T("(Teil-)Panorama ausrichten"), T("F3"), "stitch",
     T("Bilder eines einreihigen (Teil-)Panoramas ausrichten"),
     T("Bilder eines einreihigen (Teil-)Panoramas ausrichten"), nullptr, 0},
    {A(actionStitch360), T("360°-Panorama ausrichten"), T("F4"), "stitch360",
     T("Bilder eines einreihigen 360°-Panoramas ausrichten"),
     T("Bilder eines einreihigen 360°-Panoramas ausrichten"), nullptr, 0},
    {A(actionEditFocal), T("Vorgaben/Brennweite ändern..."), T("Ctrl+Shift+F"), nullptr,
     T("Falls die Bilder falsch entzerrt oder fehlerhaft ausgerichtet sind"),
     T("Falls die Bilder falsch entzerrt oder fehlerhaft ausgerichtet sind"), T("Vorgaben"), 0},
    {A(actionEditMask), T("Maskierung bearbeiten..."), T("Ctrl+Shift+G"), nullptr,
     T("Mit einer Maskierung können Bereiche von Bildern vom Panorama ausgeschlossen werden"),
     T("Mit einer Maskierung können Bereiche von Bildern vom Panorama ausgeschlossen werden"), nullptr, 0},
    {A(actionEditKeyPoints), T("Kontrollpunkte bearbeiten..."), T("Ctrl+Shift+K"), nullptr,
     T("Bildverknüpfungen durch Ändern der Kontrollpunkte bearbeiten"),
     T("Bildverknüpfungen durch Ändern der Kontrollpunkte bearbeiten"), nullptr, 0},
    {A(actionEditImgAlignment), T("Bildausrichtung ändern..."), T("Ctrl+Shift+A"), nullptr,
     T("Falls die Lage von Bildern zueinander nicht korrekt ist"),
     T("Falls die Lage von Bildern zueinander nicht korrekt ist"), T("Bildausrichtung ändern"), 0},
    {A(actionEditDetails), T("Detailanpassungen ändern..."), nullptr, nullptr,
     T("Falls Details im Überlappungsbereich nicht übereinstimmen"),
     T("Falls Details im Überlappungsbereich nicht übereinstimmen"), nullptr, 0},
    {A(actionEditBlendings), T("Überblendungen ändern..."), nullptr, nullptr,
     T("Überblendbereich zweier Bilder verändern"), T("Überblendbereich zweier Bilder verändern"), nullptr,
     0},
    {A(actionEditExposure), T("Belichtungskorrektur ändern..."), T("Ctrl+Shift+E"), nullptr,
     T("Belichtungskorrektur anpassen"), T("Belichtungskorrektur anpassen"), nullptr, 0},
    {A(actionEditMRHorizon), T("Horizont begradigen..."), T("Ctrl+Shift+H"), nullptr,
     T("Lage der Bilder bearbeiten, falls der Horizont nicht waagerecht verläuft"),
     T("Lage der Bilder bearbeiten, falls der Horizont nicht waagerecht verläuft"), nullptr, 0},
    {A(actionInsertGraphics), T("Grafik einfügen..."), T("Ctrl+Shift+I"), nullptr,
     T("Grafiken in das Panoramabild einfügen"), T("Grafiken in das Panoramabild einfügen"), nullptr, 0},
    {A(actionHDRTonemapping), T("HDR"), T("F6"), "HDR",
     T("HDR / Tonemapping oder Exposure Fusion aktivieren und konfigurieren"),
     T("HDR / Tonemapping oder Exposure Fusion aktivieren und konfigurieren"), nullptr, 0},
    {A(actionRender), T("Berechnen/Zuschneiden"), T("F5"), "crop",
     T("Panoramabild in hoher Qualität berechnen"),
     T("Panoramabild in hoher Qualität berechnen und zuschneiden"), nullptr, 0},
    {A(actionScalePano), T("Skalieren"), nullptr, "resize", T("Größe des Panoramas ändern"),
     T("Pixelgröße des Panoramabildes verändern"), nullptr, 0},
    {A(actionPostProcessingBasics), T("Licht && Farbe"), nullptr, nullptr,
     T("Verfeinere Lichter, Schatten, Kontrast, Weißabgleich, Sättigung und mehr"),
     T("Verfeinere Lichter, Schatten, Kontrast, Weißabgleich, Sättigung und mehr"), nullptr, 0},
    {A(actionPostProcessingCurves), T("Tonkurve"), nullptr, nullptr,
     T("Justiere präzise Helligkeit, Kontrast und Farbe durch Bearbeiten der Tonwerte des Bildes mithilfe "
       "einer "
       "grafischen Kurve."),
     T("Justiere präzise Helligkeit, Kontrast und Farbe durch Bearbeiten der Tonwerte des Bildes mithilfe "
       "einer "
       "grafischen Kurve."),
     nullptr, 0},
    {A(actionPostProcessingColors), T("Farbbalance"), nullptr, nullptr,
     T("Passe Farben von Lichtern, Schatten und Mitteltönen an"),
     T("Passe Farben von Lichtern, Schatten und Mitteltönen an"), nullptr, 0},
    {A(actionHotspots), T("Hotspots"), T("F7"), "hotspots", T("Verknüpfungen ins Panorama einfügen"),
     T("Verknüpfungen zu Internetseiten mit Informationen oder zu weiteren Panoramen einfügen"), nullptr, 0},
    {A(actionPerspectiveProjection), T("Projektion erstellen"), T("Ctrl+Y"), nullptr,
     T("Planare/perspektivische oder \"Little Planet\"-Projektionen erstellen"),
     T("Planare/perspektivische oder \"Little Planet\"-Projektionen erstellen"), nullptr, 0},
    {A(actionResetPano), T("Komplett zurücksetzen"), nullptr, nullptr,
     T("Panorama verwerfen und Einzelbilder wiederherstellen"),
     T("Panorama verwerfen und Einzelbilder wiederherstellen"), nullptr, 0},
    {A(actionGeotag), T("Standort bearbeiten"), T("Ctrl+L"), "location_pin",
     T("Ortsinformation und Orientierung des Panoramas bearbeiten"),
     T("Ortsinformation und Orientierung des Panoramas bearbeiten"), nullptr, 0},
    {A(actionPanoProps), T("Eigenschaften Panorama"), nullptr, "about",
     T("Informationen über das Panoramabild anzeigen"), T("Informationen über das Panoramabild anzeigen"),
     nullptr, 0},

    {A(windowCascadeAction), T("Überlappend"), nullptr, nullptr, T("Zeigt Fenster überlappend an"),
     T("Zeigt Fenster überlappend an"), nullptr, 0},
    {A(windowTileAction), T("Nebeneinander"), nullptr, nullptr, T("Ordnet Fenster nebeneinander an"),
     T("Ordnet Fenster nebeneinander an"), nullptr, 0},
    {A(windowMinimizeAction), T("Alle minimieren"), nullptr, nullptr, T("Alle Fenster minimieren"),
     T("Alle Fenster minimieren"), nullptr, 0},
    {A(actionOpenManual), T("Handbuch öffnen"), T("F1"), "help2", T("PDF-Handbuch öffnen"),
     T("PDF-Handbuch öffnen"), nullptr, 0},
    {A(actionOpenViewerDocu), T("Dokumentation Quillmere Viewer öffnen"), nullptr, nullptr,
     T("Technische Dokumentation zum Quillmere Viewer öffnen"),
     T("Technische Dokumentation zum Quillmere Viewer öffnen"),
     T("Dokumentation zum Quillmere Viewer öffnen"), 0},
    {A(actionCheckForUpdates), T("Auf Updates prüfen..."), nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {A(actionAbout), T("Über..."), nullptr, nullptr, T("Über"), nullptr, T("Über"), RoleAbout},

    {A(actionImportImages2), T("Hinzufügen"), nullptr, "import_img",
     T("Einzelbilder zum Panorama hinzufügen"), T("Einzelbilder zum Panorama hinzufügen"), nullptr, 0},
    {A(actionMoveLeft), T("Nach links/oben verschieben"), nullptr, "arrow2_up_green",
     T("Ausgewählte Bilder in der Anordnung nach oben/links verschieben"),
     T("Ausgewählte Bilder in der Anordnung nach oben/links verschieben"), T("Nach oben"), 0},
    {A(actionMoveRight), T("Nach rechts/unten verschieben"), nullptr, "arrow2_down_green",
     T("Ausgewählte Bilder in der Anordnung nach unten/rechts verschieben"),
     T("Ausgewählte Bilder in der Anordnung nach unten/rechts verschieben"), T("Nach unten"), 0},
    {A(actionImgManage2), "", nullptr, "manager_3", T("Einzelbilder verwalten"), T("Einzelbilder verwalten"),
     nullptr, 0},
    {A(actionImgPanoInfo), T("Eigenschaften aktuelles Bild"), nullptr, "about",
     T("Eigenschaften aktuelles Bild / Panorama"), nullptr, nullptr, 0},

    {A(actionBatchProcessing), T("Stapelverarbeitung..."), nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {A(actionSaveAsScreensaver), T("Als Bildschirmschoner speichern..."), nullptr, nullptr, nullptr, nullptr,
     nullptr, 0},
    {A(actionPostProcessingTonemap), T("Tonemapping"), nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef A

// Turns null and empty texts into an empty QString without asking the translator, so optional
// columns can be passed straight in.
QString translated(const char* text)
{
    return text && *text ? QCoreApplication::translate("QuillmereQTClass", text) : QString();
}

// Creates a bar, docks it in the given area and allows no other area, so even a movable bar stays
// at its edge. The object name also identifies the bar when QMainWindow saves or restores its
// state. Bars line up in the order of these calls.
QToolBar* makeToolBar(QMainWindow* window, const char* name, Qt::ToolBarArea area)
{
    auto* bar = new QToolBar(window);
    bar->setObjectName(QString::fromLatin1(name));
    window->addToolBar(area, bar);
    bar->setAllowedAreas(area);
    return bar;
}

// The widget argument is ignored. QApplication::font(widget) could return a font of its own for
// the tool bar class; the call without argument returns the general one.
QFont toolBarFont(const QWidget*)
{
    // The form's family is not on this system, and its 9 points are the desktop's usual size
    // there: the tool bars take the application's font, so that the actions they share with the
    // menus keep the menus' size.
    return QApplication::font();
}

} // namespace

// Returns the table's actions in table order. actionUndo and actionRedo are not among them, as
// they have no row. Call it after setupUi, which assigns the members read here.
std::vector<QAction*> QuillmereQTForm::actions() const
{
    std::vector<QAction*> list;
    for (const ActionSpec& spec : actionSpecs) list.push_back(this->*spec.member);
    return list;
}

// Meant to run once per window. The order matters: actions first, then menus and bars, then the
// placing of the actions, then texts, and connections last.
void QuillmereQTForm::setupUi(QMainWindow* window)
{
    // A name the window already has is kept.
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("QuillmereQTClass"));
    // A starting size; layouts and later code may change it.
    window->resize(842, 570);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // Takes the flag over from the window's present policy, so it has to be read before
    // setSizePolicy replaces that policy.
    policy.setHeightForWidth(window->sizePolicy().hasHeightForWidth());
    window->setSizePolicy(policy);
    // Keeps QMainWindow from opening its own context menu, which offers to show and hide tool bars
    // and docks.
    window->setContextMenuPolicy(Qt::NoContextMenu);
    window->setWindowIcon(QIcon(QStringLiteral(":/QuillmereQT/ProgramIcons/ProgramIconStd1616.png")));
    // Child widgets without a locale of their own inherit this one, so they format and read
    // numbers the same way on every system, with a point as the decimal sign.
    window->setLocale(QLocale::c());
    window->setDocumentMode(false);
    window->setDockNestingEnabled(false);
    // Replaces the whole set of dock options, so nesting stays off because it is not listed here.
    window->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);

    // From here to the end of the loop the form's action members are assigned. Code that touches
    // one of them has to come after it.
    for (const ActionSpec& spec : actionSpecs) {
        // The window is the parent and deletes the action; the form holds a plain pointer.
        auto* action = new QAction(window);
        action->setObjectName(QString::fromLatin1(spec.name));
        if (spec.icon) {
            action->setIcon(formIcon(QString::fromLatin1(spec.icon)));
            // The form's icon name, for whoever swaps the icon later (design, HDR state).
            action->setProperty("iconName", QString::fromLatin1(spec.icon));
        }
        // Has to come before setChecked, because an action that is not checkable cannot be
        // checked. The mask yields a number, and anything but 0 becomes true.
        action->setCheckable(spec.flags & Checkable);
        action->setChecked(spec.flags & Checked);
        // The role flags are tested one by one and a later one would win, so a row should carry at
        // most one of them.
        if (spec.flags & RolePreferences) action->setMenuRole(QAction::PreferencesRole);
        if (spec.flags & RoleQuit) action->setMenuRole(QAction::QuitRole);
        if (spec.flags & RoleAbout) action->setMenuRole(QAction::AboutRole);
        if (spec.flags & RoleNone) action->setMenuRole(QAction::NoRole);
        this->*spec.member = action;
    }
    // The key works while the window is active and is not bound to the focus of one particular
    // widget.
    actionImgSelectAll->setShortcutContext(Qt::WindowShortcut);
    // Undo and redo are built by hand because their keys do not come from the translated table.
    // Whatever loops over the table, including the iconName property above, passes them by.
    actionUndo = new QAction(window);
    actionUndo->setObjectName(QStringLiteral("actionUndo"));
    actionUndo->setIcon(formIcon(QStringLiteral("edit-undo")));
    actionRedo = new QAction(window);
    actionRedo->setObjectName(QStringLiteral("actionRedo"));
    actionRedo->setIcon(formIcon(QStringLiteral("edit-redo")));

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    centralWidget->setAutoFillBackground(false);
    centralWidget->setStyleSheet(QString());
    // Passing the widget to the constructor installs the layout on it. The layout stays empty
    // here, and widgets added later follow its spacing and margins.
    verticalLayout = new QVBoxLayout(centralWidget);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // The main window takes ownership of the central widget and would delete it if another one
    // were set.
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // A provisional geometry: once the bar is installed with setMenuBar, the main window's layout
    // decides its place and size.
    menuBar->setGeometry(QRect(0, 0, 842, 26));
    // Creates a named menu owned by its parent. Being a child does not make it visible: a menu
    // shows up when its menuAction() is added to the menu bar or to another menu further down.
    const auto menu = [](QWidget* parent, const char* name) {
        auto* m = new QMenu(parent);
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    menuFile = menu(menuBar, "menuFile");
    // Submenus have the enclosing menu as parent, so they are deleted along with it.
    menuImportExport = menu(menuFile, "menuImportExport");
    menuExportSingleImages = menu(menuImportExport, "menuExportSingleImages");
    menuView = menu(menuBar, "menuView");
    menuView->setTearOffEnabled(false);
    menuArbeitsfl_che = menu(menuView, "menuArbeitsfl_che");
    menuDesign = menu(menuView, "menuDesign");
    menuInputImages = menu(menuBar, "menuInputImages");
    menuInputImages->setTearOffEnabled(false);
    menuPanorama = menu(menuBar, "menuPanorama");
    menuBearbeiten = menu(menuPanorama, "menuBearbeiten");
    // A submenu's icon appears beside its entry in the enclosing menu. It has no iconName
    // property, unlike the icons of the table's actions.
    menuBearbeiten->setIcon(formIcon(QStringLiteral("edit")));
    menuOptimize = menu(menuPanorama, "menuOptimize");
    menuOptimize->setIcon(formIcon(QStringLiteral("optimize")));
    menuWindow = menu(menuBar, "menuWindow");
    menuHelp = menu(menuBar, "menuHelp");
    window->setMenuBar(menuBar);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(true);
    window->setStatusBar(statusBar);

    // The order of creation and the two breaks give the rows at the top: the main bar alone, then
    // project and arrange bar, then view, thumbnail and group bar. The task bar sits at the bottom
    // and does not affect them.
    mainToolBar = makeToolBar(window, "mainToolBar", Qt::TopToolBarArea);
    // The main bar takes the height its buttons need at the desktop's font and DPI (34 pixels, the
    // base size, at a small font): a capped bar would cut its buttons and its overflow button.
    mainToolBar->setMinimumSize(0, 0);
    mainToolBar->setBaseSize(401, 34);
    mainToolBar->setSizeIncrement(0, 0);
    mainToolBar->setFont(toolBarFont(mainToolBar));
    mainToolBar->setAutoFillBackground(false);
    // Dragging can reorder the bar within the top area but not move it elsewhere, as makeToolBar
    // allows that area alone.
    mainToolBar->setMovable(true);
    mainToolBar->setFloatable(false);
    mainToolBar->setIconSize(QSize(20, 20));
    // With text under the icons the buttons show each action's icon text, so actionPrintPanorama
    // reads "Drucken" here and "Panorama drucken..." in the menu.
    mainToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A break applies to bars added after it, so it has to stand between the creation of the main
    // bar and that of the project bar.
    window->addToolBarBreak(Qt::TopToolBarArea);
    projectBar = makeToolBar(window, "projectBar", Qt::TopToolBarArea);
    projectBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The small bars are as high as their buttons and fields at the present font, not a fixed height.
    projectBar->setBaseSize(0, 31);
    projectBar->setFont(toolBarFont(projectBar));
    projectBar->setAutoFillBackground(false);
    projectBar->setMovable(false);
    projectBar->setFloatable(false);
    projectBar->setIconSize(QSize(20, 20));
    // Without text on the buttons, the tool tips are what names these actions to the user.
    projectBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    arrangeToolBar = makeToolBar(window, "arrangeToolBar", Qt::TopToolBarArea);
    arrangeToolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Caps the width alone; the height still follows the buttons.
    arrangeToolBar->setMaximumWidth(555555);
    arrangeToolBar->setBaseSize(0, 31);
    arrangeToolBar->setFont(toolBarFont(arrangeToolBar));
    arrangeToolBar->setMovable(false);
    arrangeToolBar->setFloatable(false);
    arrangeToolBar->setIconSize(QSize(20, 20));
    // Starts the third row, in which the view bar comes first.
    window->addToolBarBreak(Qt::TopToolBarArea);
    viewToolBar = makeToolBar(window, "viewToolBar", Qt::TopToolBarArea);
    viewToolBar->setBaseSize(0, 31);
    viewToolBar->setFont(toolBarFont(viewToolBar));
    viewToolBar->setMovable(false);
    viewToolBar->setFloatable(false);
    viewToolBar->setIconSize(QSize(20, 20));
    thumbnailToolBar = makeToolBar(window, "thumbnailToolBar", Qt::TopToolBarArea);
    // 16777215 is Qt's upper bound for widget sizes, so the width is in effect unlimited while the
    // height stops at 80 pixels.
    thumbnailToolBar->setMaximumSize(16777215, 80);
    thumbnailToolBar->setBaseSize(0, 62);
    // Taller than wide, in contrast to the square 20 x 20 icons of the small bars. Icons of 42
    // pixels fit within the height limit of 80.
    thumbnailToolBar->setIconSize(QSize(24, 42));
    taskToolBar = makeToolBar(window, "taskToolBar", Qt::BottomToolBarArea);
    // Keeps the bar at least 40 pixels high even while it holds nothing.
    taskToolBar->setMinimumSize(0, 40);
    taskToolBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    taskToolBar->setFloatable(false);
    // Thumbnail, task and group bar get no actions in this function; it just creates and sizes
    // them for code that fills them later.
    groupToolBar = makeToolBar(window, "groupToolBar", Qt::TopToolBarArea);
    // The small bars' group may give way down to its least width: growing with the view bar's
    // controls, it would otherwise widen the window past a small screen.
    groupToolBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    groupToolBar->setIconSize(QSize(20, 20));

    // Menus appear from left to right in the order of these calls. A menu that is created but not
    // added here or to another menu remains unseen.
    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuView->menuAction());
    menuBar->addAction(menuInputImages->menuAction());
    menuBar->addAction(menuPanorama->menuAction());
    menuBar->addAction(menuWindow->menuAction());
    menuBar->addAction(menuHelp->menuAction());

    // Adding an action does not hand over ownership. The same QAction sits in the menu and on the
    // bars, so disabling, checking or renaming it once changes it in each place.
    menuFile->addAction(actionNewProject);
    menuFile->addAction(actionOpenProject);
    menuFile->addAction(actionSaveProject);
    menuFile->addAction(actionSaveProjectAs);
    menuFile->addAction(actionCloseProject);
    menuFile->addSeparator();
    menuFile->addAction(actionImportImages);
    menuFile->addSeparator();
    menuFile->addAction(actionSaveAsImage);
    menuFile->addAction(actionSaveAsFlash);
    menuFile->addSeparator();
    // Hooks the submenu in at this position. Its own entries follow below, and they could be added
    // before or after this call.
    menuFile->addAction(menuImportExport->menuAction());
    menuFile->addSeparator();
    menuFile->addAction(actionPrintPanorama);
    menuFile->addSeparator();
    menuFile->addAction(actionPreferences);
    menuFile->addSeparator();
    menuFile->addAction(actionQuit);
    menuImportExport->addAction(menuExportSingleImages->menuAction());
    menuImportExport->addAction(actionImportPanoImage);
    menuExportSingleImages->addAction(action_exportPSDLayers);
    menuExportSingleImages->addAction(actionExportTIFFSeries);
    menuExportSingleImages->addAction(actionExportMultipageTIFF);

    menuView->addAction(actionZoomIn);
    menuView->addAction(actionZoomOut);
    menuView->addAction(actionZoomOriginal);
    menuView->addSeparator();
    menuView->addAction(actionOverview);
    menuView->addSeparator();
    menuView->addAction(menuArbeitsfl_che->menuAction());
    menuView->addAction(menuDesign->menuAction());
    // The three previews are checkable one by one and are put into no QActionGroup here. Ticking
    // one does not clear the others by itself; that is up to the code that uses the form.
    menuView->addAction(previewNonBlendedImages);
    menuView->addAction(previewBlendedImageLinear);
    menuView->addAction(previewBlendedImagesMB);
    menuView->addSeparator();
    menuView->addAction(actionShowImgNumbers);
    menuView->addAction(actionShowGrid);
    menuView->addAction(actionShowHotspots);
    menuView->addSeparator();
    menuView->addAction(actionImgManage);
    // As with the previews, no group makes the background colours exclude each other here, and the
    // same holds for the two designs below.
    menuArbeitsfl_che->addAction(actionWAWhite);
    menuArbeitsfl_che->addAction(actionWADarkGray);
    menuArbeitsfl_che->addAction(actionWABlack);
    menuDesign->addAction(actionDesignLight);
    menuDesign->addAction(actionDesignDark);

    // The entries are grouped by separators: selection, order and quarter turns, editing the
    // current image, information, reloading, and replacing or removing.
    menuInputImages->addAction(actionImgSelectAll);
    menuInputImages->addAction(actionSelectedAllBracketed);
    menuInputImages->addAction(actionDeselectAll);
    menuInputImages->addSeparator();
    menuInputImages->addAction(actionReverseOrder);
    menuInputImages->addAction(actionRotate90);
    menuInputImages->addAction(actionRotate180);
    menuInputImages->addAction(actionRotate270);
    menuInputImages->addSeparator();
    menuInputImages->addAction(actionRotateArb);
    menuInputImages->addAction(actionImageCrop);
    menuInputImages->addAction(actionInputImageMask);
    menuInputImages->addSeparator();
    menuInputImages->addAction(actionOpenContainingFolder);
    menuInputImages->addAction(actionImageProperties);
    menuInputImages->addSeparator();
    menuInputImages->addAction(actionRestoreOriginals);
    menuInputImages->addSeparator();
    menuInputImages->addAction(actionReplaceImages);
    menuInputImages->addAction(actionRemoveSelectedImages);

    // Follows the order of work from presets through alignment to the finished panorama. The
    // function keys run along it with one swap: F2, F3, F4, then HDR on F6 before rendering on F5,
    // then F7 for hotspots.
    menuPanorama->addAction(actionPresets);
    menuPanorama->addAction(actionStitchPartial);
    menuPanorama->addAction(actionStitch360);
    menuPanorama->addAction(menuBearbeiten->menuAction());
    menuPanorama->addAction(actionHDRTonemapping);
    menuPanorama->addAction(actionRender);
    menuPanorama->addAction(menuOptimize->menuAction());
    menuPanorama->addAction(actionHotspots);
    menuPanorama->addSeparator();
    menuPanorama->addAction(actionPerspectiveProjection);
    menuPanorama->addSeparator();
    menuPanorama->addAction(actionResetPano);
    menuPanorama->addSeparator();
    menuPanorama->addAction(actionGeotag);
    menuPanorama->addAction(actionPanoProps);
    // The two hand-built actions join the menu here and get their text and keys in retranslateUi.
    menuBearbeiten->addAction(actionUndo);
    menuBearbeiten->addAction(actionRedo);
    menuBearbeiten->addSeparator();
    menuBearbeiten->addAction(actionEditFocal);
    menuBearbeiten->addAction(actionEditMask);
    menuBearbeiten->addAction(actionEditKeyPoints);
    menuBearbeiten->addAction(actionEditImgAlignment);
    menuBearbeiten->addAction(actionEditDetails);
    menuBearbeiten->addAction(actionEditBlendings);
    menuBearbeiten->addAction(actionEditExposure);
    menuBearbeiten->addAction(actionEditMRHorizon);
    menuBearbeiten->addSeparator();
    menuBearbeiten->addAction(actionInsertGraphics);
    // A separator at the top of a menu is hidden by Qt while separators are collapsible, which is
    // the default. It would show as soon as an entry were placed before it.
    menuOptimize->addSeparator();
    menuOptimize->addAction(actionPostProcessingBasics);
    menuOptimize->addAction(actionPostProcessingCurves);
    menuOptimize->addAction(actionPostProcessingColors);
    // This action has neither icon nor tips in the table, so its tool tip falls back to the text.
    menuOptimize->addAction(actionPostProcessingTonemap);

    menuWindow->addAction(windowCascadeAction);
    menuWindow->addAction(windowTileAction);
    menuWindow->addAction(windowMinimizeAction);
    menuHelp->addAction(actionOpenManual);
    menuHelp->addAction(actionOpenViewerDocu);
    menuHelp->addSeparator();
    menuHelp->addAction(actionCheckForUpdates);
    menuHelp->addAction(actionAbout);

    // The bars repeat actions from the menus. A change of order or choice here has no effect on
    // the menus, whereas a change to the action itself shows in both.
    mainToolBar->addAction(actionImportImages);
    mainToolBar->addAction(actionPresets);
    mainToolBar->addAction(actionRender);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionHotspots);
    mainToolBar->addAction(actionPrintPanorama);
    projectBar->addAction(actionNewProject);
    projectBar->addAction(actionOpenProject);
    projectBar->addAction(actionSaveProject);
    projectBar->addSeparator();
    // This action is in none of the menus; the bar is its place in the form.
    projectBar->addAction(actionImgPanoInfo);
    projectBar->addAction(actionOpenManual);
    // The same four actions stand together in the single images menu, so their enabled state is
    // shared with it.
    arrangeToolBar->addAction(actionReverseOrder);
    arrangeToolBar->addAction(actionRotate90);
    arrangeToolBar->addAction(actionRotate180);
    arrangeToolBar->addAction(actionRotate270);
    viewToolBar->addAction(actionZoomIn);
    viewToolBar->addAction(actionZoomOut);
    viewToolBar->addAction(actionZoomOriginal);
    viewToolBar->addAction(actionOverview);
    viewToolBar->addAction(actionShowImgNumbers);
    // The actions outside every menu still need the window for their shortcuts.
    window->addActions({actionUndo, actionRedo, actionImportImages2, actionMoveLeft, actionMoveRight, actionImgManage2,
                        actionImgPanoInfo, actionBatchProcessing, actionSaveAsScreensaver});

    // Has to follow the creation of the actions, menus and bars, because it dereferences their
    // pointers without a check.
    retranslateUi(window);
    // Connected by hand because the slot's name does not follow the on_<object>_<signal> pattern.
    // The string form is resolved at run time: the window's class needs a slot onNewProject(), and
    // a misspelling shows up as a runtime warning, not as a compile error.
    QObject::connect(actionNewProject, SIGNAL(triggered()), window, SLOT(onNewProject()));
    // Connects slots of the window named on_<object name>_<signal> to the child objects of that
    // name. For instance, on_actionQuit_triggered would be tied to actionQuit. It looks at the
    // children that exist now, so objects created later need connections of their own.
    QMetaObject::connectSlotsByName(window);
}

// Sets texts and keys without creating or moving anything, so it can run again after a change of
// language. Each run overwrites texts, tips and shortcuts that other code has changed on these
// actions in the meantime, so such changes have to be applied again afterwards.
void QuillmereQTForm::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(QCoreApplication::translate("QuillmereQTClass", "Quillmere"));
    for (const ActionSpec& spec : actionSpecs) {
        // Valid only after setupUi has filled the member; there is no test for null.
        QAction* action = this->*spec.member;
        action->setText(translated(spec.text));
        // Left alone when the row has none, so that Qt goes on deriving the button text from the
        // action's text. An action that needs a shorter label on a bar gets one through this
        // column.
        if (spec.iconText) action->setIconText(translated(spec.iconText));
        // An empty result clears the tip, and Qt then falls back to the action's text, as for
        // actionShowGrid.
        action->setToolTip(translated(spec.toolTip));
        action->setStatusTip(translated(spec.statusTip));
        if (spec.flags & WhatsThisLikeTips) action->setWhatsThis(translated(spec.toolTip));
        // An empty text gives an empty key sequence, which removes a shortcut set before. A
        // translated key has to stay unique among the window's actions: when two active actions
        // share one, Qt treats it as ambiguous and triggers neither.
        action->setShortcut(QKeySequence(translated(spec.shortcut)));
    }
    actionUndo->setText(translated(T("Rückgängig")));
    // The platform's own undo key, which does not depend on the translation.
    actionUndo->setShortcut(QKeySequence::Undo);
    // T appears here as well as in the table, which is why that macro stays defined after the
    // table while A is removed.
    actionRedo->setText(translated(T("Wiederherstellen")));
    // Ctrl+Y is "Projektion erstellen"; redo keeps the desktop's other key alone.
    actionRedo->setShortcut(QKeySequence(int(Qt::CTRL) | int(Qt::SHIFT) | int(Qt::Key_Z)));
    // The menus have no table, so their titles and tips are listed one by one. A new menu needs
    // its title here, or its entry stays without text.
    menuFile->setTitle(translated(T("Datei")));
    menuImportExport->setTitle(translated(T("Import/Export")));
    menuExportSingleImages->setTitle(translated(T("Einzelbilder exportieren")));
    menuExportSingleImages->setToolTip(
        translated(T("Einzelbilder des Panoramas zur Nachbearbeitung speichern")));
    menuExportSingleImages->setStatusTip(
        translated(T("Einzelbilder des Panoramas zur Nachbearbeitung speichern")));
    menuView->setTitle(translated(T("Ansicht")));
    menuArbeitsfl_che->setTitle(translated(T("Arbeitsfläche")));
    menuDesign->setTitle(translated(T("Design")));
    menuInputImages->setTitle(translated(T("Einzelbilder")));
    menuInputImages->setToolTip(translated(T("Einzelbilder bearbeiten")));
    menuInputImages->setStatusTip(translated(T("2. Schritt: Einzelbilder anordnen, drehen, vorbereiten...")));
    menuPanorama->setTitle(translated(T("Panorama")));
    menuBearbeiten->setTitle(translated(T("Bearbeiten")));
    menuBearbeiten->setToolTip(translated(T("Korrekturen am Panorama vornehmen")));
    menuBearbeiten->setStatusTip(translated(T("Manuelles Bearbeiten des Panoramas")));
    menuOptimize->setTitle(translated(T("Nachbearbeiten")));
    menuOptimize->setToolTip(translated(T("Darstellung des fertigen Bildes verfeinern und verbessern")));
    menuOptimize->setStatusTip(translated(T("Darstellung des fertigen Bildes verfeinern und verbessern")));
    menuWindow->setTitle(translated(T("Fenster")));
    menuHelp->setTitle(translated(T("Hilfe")));
    mainToolBar->setWindowTitle(QString());
    // The remaining bars share one title. A bar added to the form has to be entered in this list
    // too if it is to have one.
    for (QToolBar* bar :
         {projectBar, arrangeToolBar, viewToolBar, thumbnailToolBar, taskToolBar, groupToolBar})
        bar->setWindowTitle(translated(T("toolBar")));
}
