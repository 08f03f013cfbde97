#pragma once

// The main window's alignment and stitching commands on a document: the presets question, the
// multi-row alignment with its repeat loop and warnings, the single-row stitch, re-optimisation,
// the render mode and the render itself. They run on the GUI thread under the progress window; a
// cancelled or failed run leaves the document as it was. GUI thread.

class QuillmereQT;
class QString;

namespace norv {
class PanoDocument;
}

// The arguments of one multi-row alignment run.
struct AlignCall
{
    bool suppressWarnings = false;
    bool restoreTab = false; // the view the window showed before comes back after the alignment
    bool optimizeFlag = true;
    bool autoOptimize = false;
    bool modeR = false;
    bool modeF = false;
    bool reoptimize = false;
    int reoptimizeMode = 1;
};

// The question before the first alignment of a project: "No" goes on without presets; "Yes" opens
// the presets and ends the command. Also the question for a single image. True to go on.
bool askPresetsBeforeAlignment(QuillmereQT& main, norv::PanoDocument& document, bool singleRow,
                               bool fullCircle = false);

// The multi-row alignment with its questions: presets, then align; "Wiederholen" aligns again
// with the next detection level, "Bearbeiten" opens the control-point editor; a poorly matching
// alignment is warned about. Nothing for other kinds. False when it did not run to its end
// (declined, cancelled or failed: the document is as it was).
bool alignMultiRowCommand(QuillmereQT& main, norv::PanoDocument* document, const AlignCall& call);
// The stitch commands: partial (the multi-row alignment for a multi-row project) and 360 degrees
// (single-row projects only).
void stitchPartialCommand(QuillmereQT& main, norv::PanoDocument* document);
void stitch360Command(QuillmereQT& main, norv::PanoDocument* document);
// The single-row stitch of a single-row or document project (partial or the full circle).
// `ask`: the presets question (and the one for a single image) comes first; an imported finished
// panorama is stitched without them.
void stitchSingleRowCommand(QuillmereQT& main, norv::PanoDocument& document, bool fullCircle, bool ask = true);
// Re-optimisation of a multi-row project: 0 one step, 1 two steps, 2 a full realignment.
void realignMultiRowCommand(QuillmereQT& main, norv::PanoDocument* document, int mode);
// The multi-row alignment of a set shot to calibrate its lens, from its matching on, as the batch
// aligns it for a lens profile: a known lens is its start, the lens's centre stays the frame's.
// False when it did not align (declined, cancelled or failed: the document is as it was).
bool alignAsLensCalibrationCommand(QuillmereQT& main, norv::PanoDocument* document);

// The presets: the focal-length panel of the tool window.
void presetsCommand(QuillmereQT& main, norv::PanoDocument* document);
// The user confirmed the document's presets (the panel's Ok): the alignment no longer asks for them.
void presetsConfirmed(const norv::PanoDocument* document);
// The alignment's reasons carry their measures (degrees, pixels, per cent, mm) as the engine
// writes them, with a point; shown, they take the user's decimal sign. Only a number before a
// unit is touched: a file name the reason names keeps its points.
QString localMeasures(QString text);
// Enters the render mode (asking first when a rendered result would be dropped).
void renderModeCommand(QuillmereQT& main, norv::PanoDocument* document);
// Renders the aligned panorama, cropped to its covered area, under the progress window with
// cancel. A failed or cancelled render keeps the result and stage the document had. True when
// a new result was rendered.
bool renderPanoramaCommand(QuillmereQT& main, norv::PanoDocument* document);

// The texts of the unplaced-images box: with a repeat offered (level below 3) or not, with the
// metadata choice or not, for `unplaced` of `images` images.
QString unplacedImagesText(bool repeat, bool metadata, int unplaced, int images);
