<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>BatchRun</name>
    <message>
        <source>Fehler beim Laden der Bilder von %1</source>
        <translation>Error loading images of %1</translation>
    </message>
    <message>
        <source>Fehler beim Laden der Bilder</source>
        <translation>Error loading images</translation>
    </message>
</context>
<context>
    <name>MessageBoxes</name>
    <message>
        <source>Diesen Hinweis nicht mehr anzeigen</source>
        <translation>Don&apos;t show this message again</translation>
    </message>
    <message>
        <source>Fehler</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Die Datei %1 ist ein Quellbild dieses Projekts und wird nicht überschrieben. Bitte wählen Sie einen anderen Dateinamen.</source>
        <translation>The file %1 is a source image of this project and is not overwritten. Please choose another file name.</translation>
    </message>
</context>
<context>
    <name>PrefsDialog</name>
    <message>
        <source>Hinweis</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>Die geänderte Sprach-Einstellung wird erst beim nächsten Neustart der Anwendung angewandt.</source>
        <translation>The changed language setting takes effect the next time the application starts.</translation>
    </message>
</context>
<context>
    <name>ProgressDialog</name>
    <message>
        <source>Fortschritt...</source>
        <translation>Progress...</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Berechnung wirklich abbrechen?</source>
        <translation>Really cancel the calculation?</translation>
    </message>
    <message>
        <source>Bei Abbruch werden die Einzelbilder wiederhergestellt.
Alle Berechnungen am Panorama gehen verloren !
Wirklich abbrechen?</source>
        <translation>Cancelling restores the single images.
All calculations on the panorama will be lost!
Really cancel?</translation>
    </message>
    <message>
        <source>Hinweis</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>Vorgang wird abgebrochen</source>
        <translation>Cancelling</translation>
    </message>
    <message>
        <source>Status: %ls</source>
        <translation>Status: %ls</translation>
    </message>
</context>
<context>
    <name>ProjectTypeDialog</name>
    <message>
        <source>Neues Projekt - Aufgabe auswählen</source>
        <translation>New project - choose a task</translation>
    </message>
    <message>
        <source>Panorama erstellen</source>
        <translation>Create panorama</translation>
    </message>
    <message>
        <source>Panoramabild importieren</source>
        <translation>Import panorama image</translation>
    </message>
    <message>
        <source>Projekt laden</source>
        <translation>Load project</translation>
    </message>
    <message>
        <source>mehr:</source>
        <translation>more:</translation>
    </message>
    <message>
        <source>Klassisches, einreihiges Panorama erstellen</source>
        <translation>Create a classic single-row panorama</translation>
    </message>
    <message>
        <source>Dokument zusammenfügen</source>
        <translation>Stitch a document</translation>
    </message>
    <message>
        <source>Bilder zu einem klassischen, einreihigen Panorama zusammenfügen.</source>
        <translation>Stitch images into a classic single-row panorama.</translation>
    </message>
    <message>
        <source>Eine Reihe von Teilbildern eines Dokuments zusammenfügen. Hilfreich um etwa gescannte Kartenteile zusammenzufügen.</source>
        <translation>Stitch a series of partial images of a document. Useful, for example, to join scanned parts of a map.</translation>
    </message>
    <message>
        <source>Bilder zu einem Panorama zusammenfügen. Bilder können in beliebiger Anordnung und Reihenfolge vorliegen. Ermöglicht komplette Kugel-Panoramen.</source>
        <translation>Stitch images into a panorama. The images may be in any arrangement and order. Allows complete spherical panoramas.</translation>
    </message>
    <message>
        <source>Ein bestehendes Panoramabild importieren - zur weiteren Bearbeitung oder zur Ausgabe etwa als interaktives Panorama.</source>
        <translation>Import an existing panorama image - for further editing or for output, for example as an interactive panorama.</translation>
    </message>
    <message>
        <source>Ein bestehendes Quillmere-Projekt zur weiteren Bearbeitung öffnen.</source>
        <translation>Open an existing Quillmere project for further editing.</translation>
    </message>
</context>
<context>
    <name>QTranslator</name>
    <message>
        <source>languageLocale</source>
        <translation>en_US</translation>
    </message>
    <message>
        <source>languageVersion</source>
        <translation>version4.0</translation>
    </message>
    <message>
        <source>languageName</source>
        <translation>English</translation>
    </message>
</context>
<context>
    <name>QuillmereQT</name>
    <message>
        <source>Datei %ls nicht gefunden!</source>
        <translation>File %ls not found!</translation>
    </message>
    <message>
        <source>Kein gültiges Panorama-Projekt!</source>
        <translation>Not a valid panorama project!</translation>
    </message>
    <message>
        <source>Fehlerhaftes Panorama-Projekt!</source>
        <translation>Damaged panorama project!</translation>
    </message>
    <message>
        <source>Die Größe eines oder mehrerer Einzelbilder stimmt nicht mehr mit der ursprünglichen Größe überein!</source>
        <translation>The size of one or more single images no longer matches the original size!</translation>
    </message>
    <message>
        <source>Ein im Panorama enthaltenes Bild wurde nicht mehr an seinem ursprünglichen Speicherort gefunden: %ls
Sollen die Bilder in einem anderen Verzeichnis gesucht werden?</source>
        <translation>An image of the panorama was no longer found at its original location: %ls
Should the images be looked for in another folder?</translation>
    </message>
    <message>
        <source>Ordner auswählen:</source>
        <translation>Choose folder:</translation>
    </message>
    <message>
        <source>Projekt laden...</source>
        <translation>Loading project...</translation>
    </message>
    <message>
        <source>Neues Panorama </source>
        <translation>New panorama </translation>
    </message>
    <message>
        <source>Nicht ausreichend Speicher im System verfügbar!</source>
        <translation>Not enough memory available in the system!</translation>
    </message>
    <message>
        <source>Fehler!</source>
        <translation>Error!</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SplashDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
</context>
<context>
    <name>norv</name>
    <message>
        <source>das Blickfeld lief von %.1f° nach %.1f°</source>
        <translation>the field of view ran from %.1f° to %.1f°</translation>
    </message>
    <message>
        <source>das Blickfeld endet bei %.1f°, weit von den %.1f° der Kamera</source>
        <translation>the field of view ends at %.1f°, far from the camera&apos;s %.1f°</translation>
    </message>
    <message>
        <source>das Panorama steht um %.0f° gegen die Senkrechte der Bilder gedreht</source>
        <translation>the panorama stands turned by %.0f° against the images&apos; vertical</translation>
    </message>
    <message>
        <source>die Kontrollpunkte liegen %.1f Pixel daneben</source>
        <translation>the control points lie %.1f pixels off</translation>
    </message>
    <message>
        <source>Nicht ausreichend Systemressourcen verfügbar: es kann kein weiterer Thread gestartet werden!</source>
        <translation>Not enough system resources available: no further thread can be started!</translation>
    </message>
    <message>
        <source>Datei %ls nicht gefunden!</source>
        <translation>File %ls not found!</translation>
    </message>
    <message>
        <source>Fehler beim Laden von %ls !</source>
        <translation>Error loading %ls!</translation>
    </message>
    <message>
        <source>Unbekanntes Bildformat in Datei %ls !</source>
        <translation>Unknown image format in file %ls!</translation>
    </message>
    <message>
        <source>Fehler beim Speichern! Datenträger möglicherweise voll oder schreibgeschützt.</source>
        <translation>Error saving! The disk may be full or write-protected.</translation>
    </message>
    <message>
        <source>Bild %ls laden...</source>
        <translation>Loading image %ls...</translation>
    </message>
    <message>
        <source>Bild(er) drehen</source>
        <translation>Rotating image(s)</translation>
    </message>
    <message>
        <source>Skalieren</source>
        <translation>Scaling</translation>
    </message>
    <message>
        <source>Fehler</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Nicht ausreichend Speicher im System verfügbar!</source>
        <translation>Not enough memory available in the system!</translation>
    </message>
    <message>
        <source>Versuchen Sie das Panorama mit verkleinerten Ausgangsbildern neu zu erzeugen!</source>
        <translation>Try to create the panorama again from reduced source images!</translation>
    </message>
    <message>
        <source>Nicht ausreichend temporärer Speicher auf der Festplatte verfügbar!
Bitte ändern Sie das Laufwerk zum Speichern temporärer Dateien.</source>
        <translation>Not enough temporary space available on the disk!
Please change the drive for temporary files.</translation>
    </message>
    <message>
        <source>Belichtung angleichen...</source>
        <translation>Matching exposure...</translation>
    </message>
    <message>
        <source>Die Bilddaten folgender Bilder konnten nicht wieder geladen werden: </source>
        <translation>The image data of the following images could not be loaded again: </translation>
    </message>
    <message>
        <source>Lesen/Schreiben in den temporären Ordner
 %1 nicht möglich!
 Bitte prüfen oder anderen Ordner auswählen!</source>
        <translation>Cannot read/write in the temporary folder
 %1!
 Please check it or choose another folder!</translation>
    </message>
    <message>
        <source>Die Arbeitskopien der Bilder konnten nicht im temporären Ordner %1 gespeichert werden.</source>
        <translation>The working copies of the images could not be saved in the temporary folder %1.</translation>
    </message>
    <message>
        <source>Es sind keine Bilder zum Ausrichten vorhanden.</source>
        <translation>There are no images to align.</translation>
    </message>
    <message>
        <source>Bilder ausrichten...</source>
        <translation>Aligning images...</translation>
    </message>
    <message>
        <source>Zwischen den Bildern wurden keine gemeinsamen Merkmale gefunden: sie überlappen nicht oder zu wenig.</source>
        <translation>No common features were found between the images: they do not overlap, or too little.</translation>
    </message>
    <message>
        <source>Folgende Bilder überlappen nicht oder zu wenig mit den übrigen und konnten nicht ausgerichtet werden: </source>
        <translation>The following images do not overlap the others, or too little, and could not be aligned: </translation>
    </message>
    <message>
        <source>Die Ausrichtung ergibt kein glaubwürdiges Panorama (%1); bitte die Brennweite angeben.</source>
        <translation>The alignment gives no plausible panorama (%1); please give the focal length.</translation>
    </message>
    <message>
        <source>Ausrichtung optimieren...</source>
        <translation>Optimising alignment...</translation>
    </message>
    <message>
        <source>Bilder analysieren...</source>
        <translation>Analysing images...</translation>
    </message>
    <message>
        <source>Folgende Bilder konnten nicht wieder geladen werden und werden nicht analysiert: </source>
        <translation>The following images could not be loaded again and are not analysed: </translation>
    </message>
    <message>
        <source>Die Geometrie des Panoramas ergibt keine gültige Ausgabegröße!</source>
        <translation>The geometry of the panorama gives no valid output size!</translation>
    </message>
    <message>
        <source>Überblenden/Rendern (1/2)...</source>
        <translation>Blending/rendering (1/2)...</translation>
    </message>
    <message>
        <source>Speichern als Bild...</source>
        <translation>Saving as image...</translation>
    </message>
    <message>
        <source>Speichern als interaktives Panorama...</source>
        <translation>Saving as interactive panorama...</translation>
    </message>
    <message>
        <source>Fehler beim Speichern! Bild wurde nicht gespeichert.</source>
        <translation>Error saving! The image was not saved.</translation>
    </message>
    <message>
        <source>Fehler beim Speichern!
%1 konnte nicht gespeichert werden.</source>
        <translation>Error saving!
%1 could not be saved.</translation>
    </message>
    <message>
        <source>Bilder exportieren</source>
        <translation>Exporting images</translation>
    </message>
    <message>
        <source>Die Datei konnte nicht geschrieben werden:</source>
        <translation>The file could not be written:</translation>
    </message>
    <message>
        <source>Panoramabild berechnen</source>
        <translation>Calculating panorama image</translation>
    </message>
    <message>
        <source>Ungültige Brennweite!
Bitte geben Sie eine Brennweite größer als 0 ein.</source>
        <translation>Invalid focal length!
Please enter a focal length greater than 0.</translation>
    </message>
    <message>
        <source>Überblenden...</source>
        <translation>Blending...</translation>
    </message>
    <message>
        <source>Installation möglicherweise fehlerhaft. Viewer-Dateien nicht gefunden!</source>
        <translation>The installation may be faulty. Viewer files not found!</translation>
    </message>
    <message>
        <source>Fehler beim Speichern! Datenträger voll oder schreibgeschützt!</source>
        <translation>Error saving! The disk is full or write-protected!</translation>
    </message>
    <message>
        <source>Datenträger voll!</source>
        <translation>The disk is full!</translation>
    </message>
    <message>
        <source>Datenträger schreibgeschützt!</source>
        <translation>The disk is write-protected!</translation>
    </message>
    <message>
        <source>An ihrer Stelle steht ein Ordner.</source>
        <translation>A folder stands in its place.</translation>
    </message>
    <message>
        <source>An ihrer Stelle steht eine Verknüpfung.</source>
        <translation>A link stands in its place.</translation>
    </message>
    <message>
        <source>An ihrer Stelle steht keine gewöhnliche Datei.</source>
        <translation>Something other than a regular file stands in its place.</translation>
    </message>
    <message>
        <source>Fehler beim Speichern der Datei %1!</source>
        <translation>Error saving the file %1!</translation>
    </message>
    <message>
        <source>Fehler!</source>
        <translation>Error!</translation>
    </message>
    <message>
        <source>Fehler beim Speichern! Bild wurde nicht gespeichert!</source>
        <translation>Error saving! The image was not saved!</translation>
    </message>
    <message>
        <source>Zeile %1: </source>
        <translation>Line %1: </translation>
    </message>
    <message>
        <source>Die Datei ist zu groß für ein Hugin-Projekt.</source>
        <translation>The file is too large for a Hugin project.</translation>
    </message>
    <message>
        <source>die Zeile ist zu lang.</source>
        <translation>the line is too long.</translation>
    </message>
    <message>
        <source>die Datei ist keine Textdatei.</source>
        <translation>the file is not a text file.</translation>
    </message>
    <message>
        <source>Zeilen der Art &quot;%1&quot;</source>
        <translation>lines of the kind &quot;%1&quot;</translation>
    </message>
    <message>
        <source>ein Text in Anführungszeichen endet nicht.</source>
        <translation>a quoted text does not end.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; ist keine Zahl.</source>
        <translation>&quot;%1&quot; is not a number.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; ist keine ganze Zahl.</source>
        <translation>&quot;%1&quot; is not a whole number.</translation>
    </message>
    <message>
        <source>die Datei hat zwei Panoramazeilen.</source>
        <translation>the file has two panorama lines.</translation>
    </message>
    <message>
        <source>die Panoramagröße %1 ist unmöglich.</source>
        <translation>the panorama size %1 is impossible.</translation>
    </message>
    <message>
        <source>der Ausschnitt &quot;%1&quot; ist unlesbar.</source>
        <translation>the crop &quot;%1&quot; cannot be read.</translation>
    </message>
    <message>
        <source>Panoramawert &quot;%1&quot;</source>
        <translation>panorama value &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Die Datei hat mehr als %1 Bilder.</source>
        <translation>The file has more than %1 images.</translation>
    </message>
    <message>
        <source>die Bildgröße %1 ist unmöglich.</source>
        <translation>the image size %1 is impossible.</translation>
    </message>
    <message>
        <source>die Verknüpfung &quot;%1&quot; ist unlesbar.</source>
        <translation>the link &quot;%1&quot; cannot be read.</translation>
    </message>
    <message>
        <source>Bildwert &quot;%1&quot;</source>
        <translation>image value &quot;%1&quot;</translation>
    </message>
    <message>
        <source>das Bild hat keinen Dateinamen.</source>
        <translation>the image has no file name.</translation>
    </message>
    <message>
        <source>das Bild hat keine Größe.</source>
        <translation>the image has no size.</translation>
    </message>
    <message>
        <source>das Bild ist mit %1 × %2 Pixeln zu groß.</source>
        <translation>the image is too large at %1 × %2 pixels.</translation>
    </message>
    <message>
        <source>Die Datei hat zu viele Kontrollpunkte.</source>
        <translation>The file has too many control points.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; ist unmöglich.</source>
        <translation>&quot;%1&quot; is impossible.</translation>
    </message>
    <message>
        <source>die Maske hat eine unmögliche Punktliste.</source>
        <translation>the mask has an impossible list of points.</translation>
    </message>
    <message>
        <source>die Maske hat eine unlesbare Punktliste.</source>
        <translation>the mask has a list of points that cannot be read.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; ist unlesbar.</source>
        <translation>&quot;%1&quot; cannot be read.</translation>
    </message>
    <message>
        <source>Die Datei hat zu viele Optimierungsvariablen.</source>
        <translation>The file has too many optimisation variables.</translation>
    </message>
    <message>
        <source>Option &quot;%1&quot; der m-Zeile</source>
        <translation>option &quot;%1&quot; of the m line</translation>
    </message>
    <message>
        <source>Die Datei ist kein Hugin-Projekt (keine Panorama- oder Bildzeile).</source>
        <translation>The file is not a Hugin project (no panorama or image line).</translation>
    </message>
    <message>
        <source>Die Verknüpfungen von &quot;%1&quot; bilden einen Ring (Bild %2).</source>
        <translation>The links of &quot;%1&quot; form a ring (image %2).</translation>
    </message>
    <message>
        <source>Bild %1 verknüpft &quot;%2&quot; mit Bild %3, das es nicht gibt.</source>
        <translation>Image %1 links &quot;%2&quot; to image %3, which does not exist.</translation>
    </message>
    <message>
        <source>Kontrollpunkt %1 nennt ein Bild, das es nicht gibt.</source>
        <translation>Control point %1 names an image that does not exist.</translation>
    </message>
    <message>
        <source>Eine Maske nennt ein Bild, das es nicht gibt.</source>
        <translation>A mask names an image that does not exist.</translation>
    </message>
    <message>
        <source>Eine Optimierungsvariable nennt ein Bild, das es nicht gibt.</source>
        <translation>An optimisation variable names an image that does not exist.</translation>
    </message>
    <message>
        <source>Maske vom Typ %1 nicht übernommen</source>
        <translation>mask of type %1 not taken</translation>
    </message>
    <message>
        <source>Maske vom Typ 4 gilt nur für ihr eigenes Bild</source>
        <translation>a mask of type 4 applies to its own image only</translation>
    </message>
    <message>
        <source>Bild %1: Masken (zu groß) nicht übernommen</source>
        <translation>image %1: masks (too large) not taken</translation>
    </message>
    <message>
        <source>Einschlussmasken von Bildern, die keine Rechtecklinsen haben, nicht übernommen</source>
        <translation>include masks of images without a rectilinear lens not taken</translation>
    </message>
    <message>
        <source>Bild %1: Einschlussmaske (zu groß) nicht übernommen</source>
        <translation>image %1: include mask (too large) not taken</translation>
    </message>
    <message>
        <source>Das Hugin-Projekt hat keine Bilder.</source>
        <translation>The Hugin project has no images.</translation>
    </message>
    <message>
        <source>Panorama-Projektion %1 (kugelförmig verwendet)</source>
        <translation>panorama projection %1 (used as spherical)</translation>
    </message>
    <message>
        <source>HDR-Ausgabe (R1)</source>
        <translation>HDR output (R1)</translation>
    </message>
    <message>
        <source>Weißabgleich je Bild (Er, Eb; ihr Mittel wird verwendet)</source>
        <translation>white balance per image (Er, Eb; their mean is used)</translation>
    </message>
    <message>
        <source>Bild %1</source>
        <translation>Image %1</translation>
    </message>
    <message>
        <source>: Bildprojektion %1 (als gewöhnliches Objektiv verwendet)</source>
        <translation>: image projection %1 (used as an ordinary lens)</translation>
    </message>
    <message>
        <source>: Bildprojektion %1 (als Fischauge verwendet)</source>
        <translation>: image projection %1 (used as a fisheye)</translation>
    </message>
    <message>
        <source>: das Blickfeld %1° ist für dieses Objektiv unmöglich.</source>
        <translation>: the field of view %1° is impossible for this lens.</translation>
    </message>
    <message>
        <source>: Fischauge über 90° vom Bildmittelpunkt (die äußeren Ecken fehlen)</source>
        <translation>: fisheye beyond 90° from the image centre (the outer corners are missing)</translation>
    </message>
    <message>
        <source>: das Objektiv lässt sich nicht übernehmen.</source>
        <translation>: the lens cannot be taken.</translation>
    </message>
    <message>
        <source>: Scherung (g, t)</source>
        <translation>: shear (g, t)</translation>
    </message>
    <message>
        <source>: Verschiebung der Kamera (TrX, TrY, TrZ)</source>
        <translation>: camera translation (TrX, TrY, TrZ)</translation>
    </message>
    <message>
        <source>: Bildausschnitt (S, C)</source>
        <translation>: image crop (S, C)</translation>
    </message>
    <message>
        <source>: die Belichtung %1 EV ist unmöglich.</source>
        <translation>: the exposure %1 EV is impossible.</translation>
    </message>
    <message>
        <source>: Weißabgleich (Er, Eb)</source>
        <translation>: white balance (Er, Eb)</translation>
    </message>
    <message>
        <source>: Kamerakurve (Ra–Re; die mittlere Kurve wird verwendet)</source>
        <translation>: camera response curve (Ra–Re; the mean curve is used)</translation>
    </message>
    <message>
        <source>: Vignettierung (Va–Vd)</source>
        <translation>: vignetting (Va–Vd)</translation>
    </message>
    <message>
        <source>: Vignettierungsmitte (Vx, Vy)</source>
        <translation>: vignetting centre (Vx, Vy)</translation>
    </message>
    <message>
        <source>: Flatfield-Vignettierung (Vm)</source>
        <translation>: flat-field vignetting (Vm)</translation>
    </message>
    <message>
        <source>Stapel (verknüpfte Lage; ihre Bilder werden einzeln verwendet, beim Speichern bleiben sie)</source>
        <translation>stacks (linked position; their images are used one by one, and are kept when saving)</translation>
    </message>
    <message>
        <source>Linien-Kontrollpunkte (t%1)</source>
        <translation>line control points (t%1)</translation>
    </message>
    <message>
        <source>Kontrollpunkte innerhalb eines Bildes</source>
        <translation>control points within one image</translation>
    </message>
    <message>
        <source>Die Datei lässt sich nicht öffnen (keine lesbare gewöhnliche Datei).</source>
        <translation>The file cannot be opened (no readable regular file).</translation>
    </message>
    <message>
        <source>ein Ordner</source>
        <translation>a folder</translation>
    </message>
    <message>
        <source>eine Pipe</source>
        <translation>a pipe</translation>
    </message>
    <message>
        <source>ein Gerät</source>
        <translation>a device</translation>
    </message>
    <message>
        <source>keine gewöhnliche Datei</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>eine Datei des Systems</source>
        <translation>a file of the system</translation>
    </message>
    <message>
        <source>leer</source>
        <translation>empty</translation>
    </message>
    <message>
        <source>nicht lesbar</source>
        <translation>not readable</translation>
    </message>
    <message>
        <source>Das Bild &quot;%1&quot; ist keine lesbare Bilddatei (%2).</source>
        <translation>The image &quot;%1&quot; is not a readable image file (%2).</translation>
    </message>
    <message>
        <source>Aus dem Hugin-Projekt nicht übernommen: </source>
        <translation>Not taken from the Hugin project: </translation>
    </message>
    <message>
        <source>Hotspot-Bitmaps dürfen nur eine maximale Breite oder Höhe von 1024 Pixel aufweisen!</source>
        <translation>Hotspot bitmaps may be at most 1024 pixels wide or high!</translation>
    </message>
    <message>
        <source>Fehler beim Laden als Bild von %ls !</source>
        <translation>Error loading %ls as an image!</translation>
    </message>
    <message>
        <source>Zuschneiden</source>
        <translation>Cropping</translation>
    </message>
    <message>
        <source>Überblenden/Rendern (2/2)...</source>
        <translation>Blending/rendering (2/2)...</translation>
    </message>
    <message>
        <source>Überblenden/Rendern...</source>
        <translation>Blending/rendering...</translation>
    </message>
    <message>
        <source>Bilder verformen...</source>
        <translation>Warping images...</translation>
    </message>
    <message>
        <source>Bildüberlappungen ermitteln...</source>
        <translation>Finding the images' overlaps...</translation>
    </message>
    <message>
        <source>Bild %1 verformen...</source>
        <translation>Warping image %1...</translation>
    </message>
    <message>
        <source>Überlappung Bild %1 und %2 suchen...</source>
        <translation>Searching the overlap of images %1 and %2...</translation>
    </message>
    <message>
        <source>Brennweite abschätzen...</source>
        <translation>Estimating the focal length...</translation>
    </message>
    <message>
        <source>Vignettierung abschätzen...</source>
        <translation>Estimating the vignetting...</translation>
    </message>
    <message>
        <source>Details anpassen...</source>
        <translation>Adjusting details...</translation>
    </message>
    <message>
        <source>kein Bildpaar hält</source>
        <translation>no pair of images holds</translation>
    </message>
    <message>
        <source>%d und %d</source>
        <translation>%d and %d</translation>
    </message>
    <message>
        <source>die obere und die untere Hälfte der Überlappung der Bilder %s verlangen um %.1f° verschiedene Drehungen: nahe und ferne Dinge, von einer bewegten Kamera aufgenommen</source>
        <translation>the upper and the lower half of the overlap of the images %s ask for turns %.1f° apart: near and far things, taken by a moving camera</translation>
    </message>
    <message>
        <source>nahe und ferne Dinge verlangen verschiedene Drehungen, und die Bildpaare zeigen die fernen auf verschiedenen Seiten der nahen</source>
        <translation>near and far things ask for different turns, and the pairs of images show the far ones on different sides of the near ones</translation>
    </message>
    <message>
        <source>Die Ausrichtung ergibt kein glaubwürdiges Panorama (%1).</source>
        <translation>The alignment gives no plausible panorama (%1).</translation>
    </message>
    <message>
        <source>das Panoramablickfeld v%1 ist unmöglich.</source>
        <translation>the panorama&apos;s field of view v%1 is impossible.</translation>
    </message>
    <message>
        <source>die Panoramabelichtung %1 EV ist unmöglich.</source>
        <translation>the panorama&apos;s exposure %1 EV is impossible.</translation>
    </message>
    <message>
        <source>Ausschnitt außerhalb der Panoramafläche (S)</source>
        <translation>crop outside the panorama&apos;s canvas (S)</translation>
    </message>
    <message>
        <source>: Vignettierung (Va%1 ist unmöglich; keine verwendet)</source>
        <translation>: vignetting (Va%1 is impossible; none used)</translation>
    </message>
</context>
<context>
    <name>tourgen</name>
    <message>
        <source>            (%1 KB)
</source>
        <translation>            (%1 KB)
</translation>
    </message>
    <message>
        <source>Die Datei %1 kann nicht geschrieben werden!</source>
        <translation>The file %1 cannot be written!</translation>
    </message>
    <message>
        <source>Bilddaten: </source>
        <translation>Image data: </translation>
    </message>
    <message>
        <source>Die Dateien für das interaktive Panorama/Zoom-Bild wurden erfolgreich gespeichert!
Im Ordner %1 wurden folgende Dateien erstellt:
%2Gesamtgröße der Dateien: %3 KB

Jetzt im Browser anzeigen?</source>
        <translation>The files of the interactive panorama/zoom image were saved!
These files were made in the folder %1:
%2Total size of the files: %3 KB

Show it in the browser now?</translation>
    </message>
    <message>
        <source>Der Ordner %1 wird nicht verwendet: an seiner Stelle steht eine Verknüpfung, eine Datei oder der Ordner eines anderen Benutzers!</source>
        <translation>The folder %1 is not used: a link, a file or another user&apos;s folder has its name!</translation>
    </message>
    <message>
        <source>Der Name %1 gehört zu den Dateien des Betrachters; bitte die Seite anders nennen. Es wurde nichts geschrieben!</source>
        <translation>The name %1 is one of the viewer&apos;s own files; please name the page otherwise. Nothing was written!</translation>
    </message>
    <message>
        <source>In den Ordner %1 schreibt gerade ein anderer Export; die Seite %2 wurde nicht geschrieben!</source>
        <translation>Another export is writing into the folder %1; the page %2 was not written!</translation>
    </message>
    <message>
        <source>Der Ordner %1 enthält unter dem Namen einer Kachel einen Ordner oder eine Verknüpfung; die Seite %2 wurde nicht geschrieben!</source>
        <translation>The folder %1 holds a folder or a link under the name of a tile; the page %2 was not written!</translation>
    </message>
    <message>
        <source>Der Ordner %1 enthält Dateien, die nicht zur Tour gehören, und ist für weniger Benutzer lesbar als die Seite; die Seite %2 wurde nicht geschrieben!</source>
        <translation>The folder %1 holds files that are not the tour&apos;s and fewer users may read it than the page; the page %2 was not written!</translation>
    </message>
    <message>
        <source>Diese Dateien gibt es schon; sollen sie ersetzt werden?
%1</source>
        <translation>These files are there already; shall they be replaced?
%1</translation>
    </message>
    <message>
        <source>Der Rundgang wurde für die anderen Betrachter nicht geschrieben: %1</source>
        <translation>The tour was not written for the other viewers: %1</translation>
    </message>
    <message>
        <source>die Datei %1 gibt es nicht</source>
        <translation>the file %1 does not exist</translation>
    </message>
    <message>
        <source>die Datei %1 ist eine Verknüpfung oder keine gewöhnliche Datei; veröffentlicht werden nur die Dateien der Tour</source>
        <translation>the file %1 is a link or no regular file; only the tour&apos;s own files are published</translation>
    </message>
    <message>
        <source>der Ordner %1 kann nicht angelegt werden</source>
        <translation>the folder %1 cannot be made</translation>
    </message>
    <message>
        <source>%1 ist kein Ordner dieser Tour</source>
        <translation>%1 is not a folder of this tour</translation>
    </message>
    <message>
        <source>%1 ist kein Ordner, den dieses Programm geschrieben hat; er bleibt, wie er ist</source>
        <translation>%1 is not a folder this program wrote; it is left as it is</translation>
    </message>
    <message>
        <source>%1 kann nicht ersetzt werden: %2</source>
        <translation>%1 cannot be replaced: %2</translation>
    </message>
    <message>
        <source>%1 kann nicht an seinen Platz gebracht werden: %2</source>
        <translation>%1 cannot be put in place: %2</translation>
    </message>
    <message>
        <source>die Dateien der Tour gibt es schon und bleiben, wie sie sind: %1</source>
        <translation>the tour&apos;s files are there already and are left as they are: %1</translation>
    </message>
</context>
</TS>
