/*
 * Runs the commands that align, stitch, optimise and render a document, with the questions around
 * them. A command checks the project kind and stage, settles the presets question, leaves the edit
 * mode and then works inside a TaskScope, with a DocumentRollback taken beforehand to undo a
 * cancelled run. Messages and window updates come after the TaskScope has ended, so that no
 * progress window is in the way. The stage in projectState steers much of this: commands lower it
 * to have work done again and compare it to see whether a result would be lost. Two static sets
 * remember per document what was already asked.
 */
#include "ui/mainwindow/AlignCommands.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/StreamImage.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectCamera.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/EditCommands.h"
#include "ui/mainwindow/TaskChecks.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace {

// The context is given by hand because these are free functions without a tr() of their own. Qt
// returns the German source text when no translation is loaded.
QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// Projects that went past the presets question; a project asks it once.
std::set<const norv::PanoDocument*>& presetsAnswered()
{
    static std::set<const norv::PanoDocument*> answered;
    return answered;
}

// Projects whose presets took the preference "Exif-Brennweite verwenden" once; later showings keep
// the user's own choice.
std::set<const norv::PanoDocument*>& exifPreferenceTaken()
{
    static std::set<const norv::PanoDocument*> taken;
    return taken;
}

// The progress window and the locked menus for the life of a task, however it ends.
class TaskScope
{
public:
    // The destructor undoes these two steps in reverse order, so the menus are unlocked before the
    // progress window goes. Every way out of the enclosing block, an early return included, passes
    // through it.
    TaskScope(QuillmereQT& main, int cancellable) : main(main)
    {
        progressBegin(cancellable);
        main.disableUiForTask();
    }
    ~TaskScope()
    {
        main.enableUiAfterTask();
        progressEnd();
    }

private:
    QuillmereQT& main;
};

// Holds back the engine's own error box during a task, so that the command decides what to say
// once the progress window is gone.
class ErrorCapture
{
public:
    ErrorCapture() : previous(norv::hostCallbacks->progressError)
    {
        captured().clear();
        // The callback is a plain function pointer, so the lambda can capture nothing and leaves
        // its text in a static string. Each new message overwrites the one before, and a new
        // ErrorCapture clears it.
        norv::hostCallbacks->progressError = [](const char16_t* text, const char16_t*) {
            captured() = QString::fromStdU16String(text ? text : u"");
            return 0;
        };
    }
    ~ErrorCapture() { norv::hostCallbacks->progressError = previous; }
    static QString& captured()
    {
        static QString text;
        return text;
    }

private:
    int (*previous)(const char16_t*, const char16_t*);
};

// What a cancelled or failed run puts back: the stage, the placed images and the result.
struct DocumentRollback
{
    // The stage and the modified flag are kept for every project, the image lists only for a
    // multi-row one. The copied entry pointers keep no image alive, and the document is held by
    // reference, so both must outlive this object.
    explicit DocumentRollback(norv::PanoDocument& document)
        : document(document), stage(document.projectState.stage), modified(document.projectState.modified)
    {
        if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get())) {
            placed = multi->placedImages;
            unconnected = multi->unconnectedImages;
            resultExtent = multi->resultExtent;
        }
    }
    void restore(std::unique_ptr<norv::QMRenderer::StreamImage> result = {})
    {
        norv::PanoramaBase& pano = *document.panorama;
        document.projectState.stage = stage;
        document.projectState.modified = modified;
        // Only a non-null result replaces the present one. A caller that has nothing to hand back
        // leaves the image as it is.
        if (result) pano.resultImage = std::move(result);
        if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(&pano)) {
            multi->placedImages = placed;
            multi->unconnectedImages = unconnected;
            multi->resultExtent = resultExtent;
        }
        int size[2];
        pano.canvasSize(size);
    }

    norv::PanoDocument& document;
    int stage;
    bool modified;
    std::vector<norv::ImageEntry*> placed;
    std::vector<int> unconnected;
    norv::PanoExtent resultExtent{};
};

// Without a host callback nothing counts as cancelled.
bool cancelled()
{
    return norv::hostCallbacks->isCancelled && norv::hostCallbacks->isCancelled();
}

void refreshDocumentWindow(QuillmereQT& main)
{
    main.updateActions(0);
    if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
    if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
}

// Returns null for a document that is not shown in a window; the commands here then go on without
// a history or a tab to restore.
MDIChildWin* documentWindowOf(const norv::PanoDocument* document)
{
    for (MDIChildWin* window : documentWindows())
        if (window->document.get() == document) return window;
    return nullptr;
}

void leaveEditMode(norv::PanoDocument& document)
{
    if (!document.editState || document.editState->mode == norv::EditModeNone) return;
    document.editState->enterMode(norv::EditModeNone, 0);
    // The window follows, so that the tool of the mode left goes away with it.
    if (MDIChildWin* window = documentWindowOf(&document)) window->setEditMode(norv::EditModeNone);
}

QString poorAlignmentText()
{
    return tr(
        "Die Bilder im Panorama stimmen nur schlecht überein.\nMögliche Ursachen sind eine falsch bestimmte "
        "Brennweite, sehr große Linsenverzerrung\noder falsche Bildzuordnungen.\n\nSie sollten zunächst in "
        "der "
        "Bildübersicht prüfen, ob es sich nur um einzelne Bildverknüpfungen handelt,\ndiese können im "
        "Kontrollpunkteditor korrigiert werden,\noder ob unter \"Vorgaben\" die Brennweite oder "
        "Linsenkorrektur "
        "geändert werden muss.");
}

enum class UnplacedAnswer
{
    Repeat,
    Edit,
    Proceed
};

// Whether what the question would ask is already said: a project whose images were aligned has its
// lens, and a multi-row alignment left to find the focal length itself starts from the EXIF data
// of its photographs, which then need no preset when every one of them says its focal length.
bool presetsSaidAlready(const norv::PanoDocument& document)
{
    // From stage 2 on no further proof is needed, whatever the project kind.
    if (document.projectState.stage >= 2) return true;
    const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(document.panorama.get());
    // Only a multi-row project with focalMode 0 can do without the question. An empty one cannot,
    // as the loop below would otherwise accept it without having looked at a single image.
    if (!multi || document.settings.focalMode != 0 || multi->images.empty()) return false;
    for (const norv::ImageEntry* entry : multi->images) {
        const norv::PanoImage* image = entry ? entry->loadedImage.get() : nullptr;
        // The working image serves for the dimensions when the loaded one is not there. With
        // neither of them, or without EXIF data, the question has to be asked.
        if (!image && entry) image = entry->workingImage.get();
        if (!image || !entry->metadata.exif) return false;
        int code = 0;
        // EXIF orientations 5 to 8 exchange width and height. Code 6 therefore counts as turned,
        // while code 3, half a turn, does not; if the project ignores the orientation, neither
        // does.
        const bool turned = multi->applyExifOrientation && entry->metadata.exif->orientation(code) && code >= 5 && code <= 8;
        // The source Default means that the EXIF data gave no focal length. One such image is
        // enough to bring the question back, even if all the others have theirs.
        if (norv::cameraFocalFromExif(entry->metadata.exif.get(), image->width(), image->height(), turned, 0.0).source ==
            norv::FocalSource::Default)
            return false;
    }
    return true;
}

UnplacedAnswer askAboutUnplacedImages(QuillmereQT& main, int level, int unplaced, int images)
{
    // A repeat raises the quality by one and 3 is the ceiling, so at level 3 it would gain
    // nothing. Level 2 shows three buttons, level 3 only two, and the roles move up to match.
    const bool repeat = level < 3;
    QMessageBox box(QMessageBox::Warning, tr("Achtung"), unplacedImagesText(repeat, false, unplaced, images),
                    QMessageBox::NoButton, &main);
    QPushButton* again = repeat ? box.addButton(tr("Wiederholen"), QMessageBox::YesRole) : nullptr;
    QPushButton* edit = box.addButton(tr("Bearbeiten"), repeat ? QMessageBox::NoRole : QMessageBox::YesRole);
    QPushButton* proceed =
        box.addButton(tr("Fortfahren"), repeat ? QMessageBox::ApplyRole : QMessageBox::NoRole);
    // An unattended run keeps the alignment as it is instead of waiting for an answer.
    if (!uiInteractive()) return UnplacedAnswer::Proceed;
    box.exec();
    // The pointer again is null when no repeat was offered, hence the test before the comparison.
    // Whatever is neither of the two buttons checked here counts as Proceed.
    if (again && box.clickedButton() == again) return UnplacedAnswer::Repeat;
    if (box.clickedButton() == edit) return UnplacedAnswer::Edit;
    (void)proceed;
    return UnplacedAnswer::Proceed;
}

} // namespace

QString localMeasures(QString text)
{
    const QChar point = QLocale().decimalPoint();
    if (point == QLatin1Char('.')) return text;
    // Only a number followed by a unit is changed, with at most one space character between them.
    // With a decimal comma "12.5 mm" becomes "12,5 mm", while "Version 2.1" keeps its point. The
    // lookahead leaves the unit out of the match, so it stays untouched.
    static const QRegularExpression measure(QStringLiteral("(\\d)\\.(\\d+)(?=\\s?(°|Pixel|px|%|mm))"));
    return text.replace(measure, QStringLiteral("\\1") + point + QStringLiteral("\\2"));
}

QString unplacedImagesText(bool repeat, bool metadata, int unplaced, int images)
{
    QString text;
    if (repeat && metadata)
        text = tr(
            "Es konnten nicht alle Einzelbilder im Panorama zugeordnet werden.\nFür %d von %d Bildern wurde "
            "keine "
            "Zuordnung gefunden!\n\nSie können\n  a) Die Ausrichtung mit aufwändigerer Erkennung "
            "wiederholen\n  "
            "b) Die Zuordnung mit dem Kontrollpunkteditor bearbeiten\n  c) Die fehlenden Bilder anhand ihrer "
            "Metadaten platzieren\n  d) Fortfahren");
    else if (repeat)
        text = tr("Es konnten nicht alle Einzelbilder im Panorama zugeordnet werden.\nFür %d von %d Bildern "
                  "wurde keine "
                  "Zuordnung gefunden!\n\nSie können\n  a) Die Ausrichtung mit aufwändigerer Erkennung "
                  "wiederholen\n  "
                  "b) Die Zuordnung mit dem Kontrollpunkteditor bearbeiten\n  c) Fortfahren");
    else if (metadata)
        text = tr("Es konnten nicht alle Einzelbilder im Panorama zugeordnet werden.\nFür %d von %d Bildern "
                  "wurde keine "
                  "Zuordnung gefunden!\n\nSie können\n  a) Die Zuordnung mit dem Kontrollpunkteditor "
                  "bearbeiten\n  b) "
                  "Die fehlenden Bilder anhand ihrer Metadaten platzieren\n  c) Fortfahren");
    else
        text = tr("Es konnten nicht alle Einzelbilder im Panorama zugeordnet werden.\nFür %d von %d Bildern "
                  "wurde keine "
                  "Zuordnung gefunden!\n\nSie können\n  a) Die Zuordnung mit dem Kontrollpunkteditor "
                  "bearbeiten\n  b) "
                  "Fortfahren");
    // Each call replaces the first marker still left, so the order matters: with 3 and 12 the text
    // reads "Für 3 von 12 Bildern". A translation has to keep both markers, with the unplaced
    // images first.
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(unplaced));
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(images));
    return text;
}

// True means that the caller may go on now. False means stop, either because the user declined or
// because the presets are shown and the run is to be resumed from there. A document already
// answered for passes with two or more images.
bool askPresetsBeforeAlignment(QuillmereQT& main, norv::PanoDocument& document, bool singleRow, bool fullCircle)
{
    const int images = int(document.panorama->images.size());
    if (!presetsAnswered().count(&document) && images >= 2 && presetsSaidAlready(document)) {
        presetsAnswered().insert(&document);
        return true;
    }
    if (!presetsAnswered().count(&document) && images >= 2) {
        const QMessageBox::StandardButton answer = askQuestion(
            &main, QMessageBox::Warning, tr("Hinweis"),
            singleRow ? tr("Keine Vorgaben für Brennweite und Horizont eingestellt! Jetzt einstellen?")
                      : tr("Keine Vorgaben für die Brennweite eingestellt! Jetzt einstellen?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, true);
        // Esc leaves everything as it was: no presets, no alignment, and the question comes again.
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::Yes) {
            // This has to come before the insert below: presetsCommand takes over the EXIF
            // preference only while the document is not yet marked as answered.
            presetsCommand(main, &document);
            // Confirming the presets goes on with the stitch the question held back.
            if (documentToolWindow) documentToolWindow->resumeStitchAfterPresets(fullCircle ? 4 : 1);
            presetsAnswered().insert(&document);
            return false;
        }
        // The answer No is not recorded here; the aligning commands mark the document themselves
        // once this returns true.
        return true;
    }
    if (images == 1 && document.projectState.stage < 2) {
        return askQuestion(&main, QMessageBox::Warning, tr("Hinweis"),
                           tr("Ein Panorama muss aus mindestens zwei Bildern bestehen. Trotzdem fortfahren?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    }
    return true;
}

bool alignMultiRowCommand(QuillmereQT& main, norv::PanoDocument* document, const AlignCall& call)
{
    if (!document) return false;
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get());
    if (!pano || pano->projectKind != 2) return false;
    // The mode and the tab are read before leaveEditMode changes the window. The mode decides
    // later whether unplaced images are reported, and the tab is what restoreTab goes back to.
    const int savedMode = document->editState ? document->editState->mode : 0;
    MDIChildWin* const window = documentWindowOf(document);
    QWidget* const savedTab = window ? window->currentTab() : nullptr;
    // The batch lives until the function returns, so leaving the edit mode and all repeats fall
    // within one span.
    const DocumentHistory::Batch step(
        window ? window->history.get() : nullptr, pendingStepName(window),
        QCoreApplication::translate("QuillmereQT", call.reoptimize ? "Ausrichtung optimieren" : "Panorama ausrichten"));
    leaveEditMode(*document);
    // Has to be read before the question, which may mark the document as answered. A first
    // alignment at 15 mm then switches to lens mode 2 if the preference is on; at 16 mm the lens
    // mode stays.
    const bool firstTime = !presetsAnswered().count(document);
    if (!askPresetsBeforeAlignment(main, *document, false)) return false;
    if (firstTime && document->settings.focalLength <= 15.99 && norv::appSettings.autoStrongDistortion)
        document->settings.lensMode = 2;
    presetsAnswered().insert(document);

    bool repeat = false;
    for (;;) {
        // Taken anew for each pass. Cancelling a repeat therefore returns to the alignment of the
        // pass before, not to the state before the command.
        DocumentRollback rollback(*document);
        int result = norv::alignOk;
        QString failure;
        {
            TaskScope task(main, 1);
            ErrorCapture capture;
            if (repeat) {
                // Capping the stage makes the repeat match the images again: a stage of 5 becomes
                // 2, a stage of 1 stays. Quality 1 is raised to 2, and 3 remains 3.
                document->projectState.stage = std::min(document->projectState.stage, 2);
                pano->setAlignmentQuality(std::min(document->settings.quality + 1, 3));
            }
            if (call.reoptimize) {
                result = pano->reoptimize(call.reoptimizeMode);
            } else {
                const bool fisheye = document->settings.lensMode == 3 || document->settings.lensMode == 4;
                // Lens modes 3 and 4 take their refinement from modeF, the others from modeR.
                // Without autoOptimize neither counts.
                const bool refine = call.autoOptimize && (fisheye ? call.modeF : call.modeR);
                result = pano->align(call.optimizeFlag, call.autoOptimize, refine, false);
            }
            failure = ErrorCapture::captured();
            // A cancel may come too late for the engine to report it in its result, so the host is
            // asked as well. Both cases are put back and treated alike from here on.
            if (result == norv::alignCancelled || cancelled()) {
                rollback.restore();
                result = norv::alignCancelled;
            }
        }
        refreshDocumentWindow(main);
        if (result == norv::alignCancelled) return false;
        const int images = int(pano->images.size());
        const int placed = int(pano->placedImages.size());
        // alignNotConnected is not handled as a failure: the placed images are kept, and the
        // question about the unplaced ones follows further down.
        if (result != norv::alignOk && result != norv::alignNotConnected) {
            // The alignment failed for another cause (no matches, the cache, a reload): its message
            // goes to the user, and what the document had stays.
            rollback.restore();
            refreshDocumentWindow(main);
            if (!failure.isEmpty())
                askQuestion(&main, QMessageBox::Critical, tr("Fehler"), localMeasures(failure), QMessageBox::Ok,
                            QMessageBox::Ok);
            return false;
        }
        const norv::ControlPointSet* group = pano->largestComponent();
        // An rms of exactly 3.0 still passes. Without a largest component there is nothing to
        // measure, and no warning is given.
        const bool poor = group && group->rms > 3.0 && !call.suppressWarnings;
        if (MDIChildWin* shown = documentWindowOf(document)) shown->showAlignedViews(call.restoreTab ? savedTab : nullptr, poor);
        // The question appears only after a full alignment started from a mode of at most 1. A
        // reoptimisation or a caller that suppresses warnings gets true even if images are left
        // over.
        const bool unplacedReport = (placed < images || result == norv::alignNotConnected) &&
                                    savedMode <= 1 && !call.suppressWarnings && !call.reoptimize;
        if (!unplacedReport) {
            if (poor)
                askQuestion(&main, QMessageBox::Warning, tr("Achtung"), poorAlignmentText(), QMessageBox::Ok,
                            QMessageBox::Ok);
            return true;
        }
        // The larger of two counts is shown. With 12 images, 10 placed and 1 unconnected it is 2;
        // with all 12 placed but 2 unconnected it is also 2, where the difference alone would say
        // 0.
        const int unplaced = std::max(images - placed, int(pano->unconnectedImages.size()));
        switch (askAboutUnplacedImages(main, document->settings.quality, unplaced, images)) {
        case UnplacedAnswer::Repeat:
            repeat = true;
            // Goes on with the enclosing for loop, not the switch, and so starts the next pass.
            continue;
        case UnplacedAnswer::Edit:
            // Opens the editor on the current item, or passes -1 without an edit state. The
            // alignment made so far is kept, hence the result true.
            editKeyPointsCommand(main, document, document->editState ? document->editState->currentItem : -1, -1);
            return true;
        case UnplacedAnswer::Proceed:
            return true;
        }
    }
    return true;
}


void stitchPartialCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    // A command can still arrive while a modal dialog is open; it is then ignored.
    if (QApplication::activeModalWidget() || !document || !document->panorama) return;
    if (!main.confirmEqualFocalLengths(document)) return;
    if (document->panorama->projectKind == 2) {
        AlignCall call;
        call.autoOptimize = document->settings.autoOptimize;
        call.modeR = document->settings.optimizeModeR;
        call.modeF = document->settings.optimizeModeF;
        alignMultiRowCommand(main, document, call);
        return;
    }
    if (!dynamic_cast<norv::singlerow::PanoramaSingleRow*>(document->panorama.get())) return;
    stitchSingleRowCommand(main, *document, false);
}

void stitchSingleRowCommand(QuillmereQT& main, norv::PanoDocument& document, bool fullCircle, bool ask)
{
    auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(document.panorama.get());
    if (!single) return;
    // The stitch itself counts the images deeper than 8 bits (countDeepImages).
    if (single->projectKind == 1) presetsAnswered().insert(&document);
    if (ask && !askPresetsBeforeAlignment(main, document, true, fullCircle)) return;
    presetsAnswered().insert(&document);
    // Before the first stitch of a window: a temporary folder too small for the stitch's data is
    // better changed now than found full halfway through.
    if (document.projectState.stage < 2)
        for (MDIChildWin* window : documentWindows()) {
            if (window->document.get() != &document || window->diskSpaceChecked) continue;
            // The check runs once per window, whatever it finds: the flag is set even if the user
            // leaves the preferences unchanged.
            if (window->checkTempDiskSpace() == 0) main.showPreferences(true);
            window->diskSpaceChecked = true;
        }
    MDIChildWin* const window = documentWindowOf(&document);
    DocumentHistory::Batch step(window ? window->history.get() : nullptr, pendingStepName(window),
                                QCoreApplication::translate("QuillmereQT", "Panorama ausrichten"));
    leaveEditMode(document);
    // For a single row the rollback holds just the stage and the modified flag, since its image
    // lists belong to multi-row projects.
    DocumentRollback rollback(document);
    bool ok = false;
    const std::size_t imagesBefore = single->images.size();
    {
        TaskScope task(main, 1);
        ok = single->stitch(fullCircle, false, nullptr, true);
        if (!ok && cancelled()) rollback.restore();
    }
    // Undoing the stitch drops its warped overlaps and caches, far too large to keep. The stitch
    // is deterministic, so its redo stitches the same images with the same settings again, under
    // the same progress window, and the step's state then puts back what was edited after it.
    // The wrap-around copy a full turn appended is that state's entry: the redo makes that entry
    // the copy again rather than appending a second one the state does not know.
    norv::ImageEntry* const wrapCopy = ok && single->images.size() == imagesBefore + 1 ? single->images.back() : nullptr;
    if (ok)
        step.setRedo([&main, window, fullCircle, wrapCopy](bool forward) {
            if (!forward || !window || !window->document) return;
            norv::PanoDocument& d = *window->document;
            auto* row = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(d.panorama.get());
            // The redo does nothing if the document has meanwhile become another kind of project
            // or its stage shows the aligner already started.
            if (!row || d.projectState.stage >= norv::singlerow::StageAlignerStarted) return;
            // The step's after-state holds the copy for as long as this redo lives.
            norv::ImageEntry* copy = wrapCopy && norv::indexOfEntry(row->images, wrapCopy) < 0 ? wrapCopy : nullptr;
            TaskScope task(main, 1);
            if (!row->stitch(fullCircle, false, nullptr, true, copy))
                norv::logPrintf("history: the stitch could not be made again");
        });
    main.applyViewMode();
    if (!ok && document.editState) document.editState->enterMode(norv::EditModeImgSelect, -1);
    refreshDocumentWindow(main);
}

void stitch360Command(QuillmereQT& main, norv::PanoDocument* document)
{
    if (QApplication::activeModalWidget() || !document || !document->panorama) return;
    // Only kind 0 can be closed to a full circle. The flag also reaches the presets question,
    // which then resumes with 4 instead of 1.
    if (document->panorama->projectKind != 0) return;
    if (!main.confirmEqualFocalLengths(document)) return;
    stitchSingleRowCommand(main, *document, true);
}

void realignMultiRowCommand(QuillmereQT& main, norv::PanoDocument* document, int mode)
{
    if (!document || !document->panorama || document->panorama->projectKind != 2) return;
    // A true answer from confirmDiscardResult ends the command; below stage 12 it is not asked.
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, document->panorama.get())) return;
    MDIChildWin* const window = documentWindowOf(document);
    // Leaving the alignment behind is part of the run, not an edit before it.
    const DocumentHistory::Batch step(window ? window->history.get() : nullptr, pendingStepName(window),
                                      QCoreApplication::translate("QuillmereQT", "Ausrichtung optimieren"));
    leaveEditMode(*document);
    // Stops at 3, not at 2 as a repeated alignment does, because reoptimize works on the matches
    // already found.
    document->projectState.stage = std::min(document->projectState.stage, 3);
    AlignCall call;
    call.optimizeFlag = false;
    call.reoptimize = true;
    call.restoreTab = true;
    call.reoptimizeMode = mode;
    alignMultiRowCommand(main, document, call);
}

bool alignAsLensCalibrationCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    auto* pano = document ? dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get()) : nullptr;
    if (!pano || pano->projectKind != 2) return false;
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, pano)) return false;
    // Kept here because the rollback in alignMultiRowCommand is taken after the stage was lowered.
    // Entering at 5, a cancelled run would come back at 2; the line after the run restores the 5.
    const int entryStage = document->projectState.stage;
    // From the matching on, as a first alignment of the images is, so that the fit is the batch's.
    document->projectState.stage = std::min(entryStage, 2);
    // Set only for the length of the run. The call returns here on success and on cancel alike, so
    // later alignments do not calibrate.
    pano->calibratingLens = true;
    AlignCall call;
    call.restoreTab = true;
    call.autoOptimize = true;
    call.modeF = true; // a fisheye's overlaps refined, as the batch refines them
    const bool aligned = alignMultiRowCommand(main, document, call);
    pano->calibratingLens = false;
    if (!aligned) document->projectState.stage = entryStage;
    // An alignment that succeeded without calibrating the lens still counts as false.
    return aligned && pano->lastFitCalibratedLens;
}

void presetsConfirmed(const norv::PanoDocument* document)
{
    if (document) presetsAnswered().insert(document);
}

void presetsCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama) return;
    // Until the presets were first shown, the project follows the preference; the panel then
    // applies the EXIF focal length of a camera the database knows as it does an unknown one's.
    if (!presetsAnswered().count(document) && exifPreferenceTaken().insert(document).second &&
        document->projectState.stage < 2)
        document->settings.singleRowOptions[1] = norv::programSettings.enabled.useExifFocalLength;
    showPresetsPanel(document);
    refreshDocumentWindow(main);
}

void renderModeCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (QApplication::activeModalWidget() || !document || !document->panorama) return;
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, document->panorama.get())) return;
    showRenderPanel(document);
    refreshDocumentWindow(main);
}

bool renderPanoramaCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    // Below stage 10 there is nothing to render yet, and the command returns before it opens a
    // history step.
    if (!document || !document->panorama || document->projectState.stage < 10) return false;
    norv::PanoramaBase& pano = *document->panorama;
    MDIChildWin* const window = documentWindowOf(document);
    const DocumentHistory::Batch step(window ? window->history.get() : nullptr, pendingStepName(window),
                                      QCoreApplication::translate("QuillmereQT", "Panorama rendern"));
    DocumentRollback rollback(*document);
    // The result the document has stays until a new one is there.
    std::unique_ptr<norv::QMRenderer::StreamImage> previous = std::move(pano.resultImage);
    bool rendered = false;
    {
        TaskScope task(main, 1);
        // A render that finished although the user cancelled is treated as not made.
        rendered = renderPanoramaForOutput(pano, document->settings.outputScale, false) && !cancelled();
        if (!rendered) {
            // Needed because restore skips a null image: without an earlier result, a partly
            // rendered one would otherwise stay in the panorama.
            pano.resultImage.reset();
            rollback.restore(std::move(previous));
        }
    }
    if (rendered) document->projectState.modified = true;
    refreshDocumentWindow(main);
    return rendered;
}
