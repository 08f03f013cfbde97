#pragma once

#include "engine/host/HostCallbacks.h"
#include "ui/shell/CommandLine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv::QMRenderer {
class StreamImage;
}

// Exit codes of a command-line run that quits: 0 only when every output asked for was written.
enum BatchExitCode : int
{
    batchSucceeded = 0,
    batchUsageError = 1,   // the command line cannot be run as given
    batchLoadFailed = 2,   // the project or the images could not be loaded
    batchStitchFailed = 3, // alignment or render failed or was cancelled; nothing to write
    batchWriteFailed = 4,  // an output could not be written
    batchBoundExceeded = 5, // the run did not fit its memory or its temporary folder's free space
};

struct BatchDocument; // ui/shell/BatchDocument.h

// The steps a command-line run takes from the rest of the program. A step left empty is not
// available in this build: a run that needs it says so on stderr and ends with that step's exit
// code. Each step reports its own failures (through HostCallbacks) before it returns false.
struct BatchSteps
{
    // Whether a file is a project file, by its first bytes.
    ProjectFileTest isProjectFile;
    // Loads a project file into the document: 0, else the project loader's result code.
    std::function<int(const std::u16string& path, BatchDocument& document)> openProject;
    // Builds a template project (--template) on the images given, in its order, and with `refine`
    // matches and optimises them from there: 0, else the project loader's result code or -1
    // (a template that places nothing, a refinement that failed).
    std::function<int(const std::u16string& path, const std::vector<std::u16string>& images, bool refine,
                      BatchDocument& document)>
        openTemplate;
    // Gives the document an empty panorama of the task mode's kind (single-row, flat document, or
    // for the pipeline the kind a new project gets), ready to load images.
    std::function<bool(BatchTaskMode mode, BatchDocument& document)> newPanorama;
    // Aligns the loaded images with the parameters (focal length, lens type, quality); on success
    // the panorama is aligned (stage 10 or higher).
    std::function<bool(BatchDocument& document, const BatchParameters& parameters)> align;
    // Crops and renders an aligned panorama at the parameters' output scale into its result
    // image.
    std::function<bool(BatchDocument& document, const BatchParameters& parameters)> render;
    // Writes an image in the format its file name's ending asks for (see outputImageEnding), with
    // the document's colour profile and metadata.
    std::function<bool(norv::QMRenderer::StreamImage& image, const std::u16string& path,
                       BatchDocument& document)>
        saveImage;
    // Writes the result image as an interactive web panorama whose page is `path`: 0 written,
    // else the web export's result.
    std::function<int(BatchDocument& document, const std::u16string& path, const std::u16string& title,
                      bool keepScriptActions)>
        exportInteractive;
    // Writes the tour whose scenes' pages are `folder` + each stem + ".html" for the other viewers
    // `formats` names (see norv::writeTourFormats): true when written; `message` says why not, or
    // what the formats could not carry.
    // `planImage` and `planSpots` as norv::writeTourFormats takes them.
    std::function<bool(const std::u16string& folder, const std::vector<std::u16string>& sceneStems,
                       const std::vector<std::string>& formats, const std::u16string& stem, std::u16string& message,
                       const std::u16string& planImage, const std::u16string& planSpots)>
        writeTourFormats;
    // Takes the scenes of a tour that its run could not make out of the pages it made (see
    // norv::leaveOutTourScenes): true when no page made leads to them any more; `message` says why
    // not.
    std::function<bool(const std::u16string& folder, const std::vector<std::u16string>& madeStems,
                       const std::vector<std::u16string>& missingStems, std::u16string& message)>
        leaveOutTourScenes;
};

// The steps this build has: the project-file test and the interactive export.
BatchSteps availableBatchSteps();

// Runs a parsed command line (the usage, a project file or an image list) and returns its exit
// code. The usage goes to stdout; warnings, errors and progress to stderr or wherever the
// installed HostCallbacks put them. GUI thread.
int runCommandLine(const CommandLine& line, BatchSteps& steps);

// Puts the run's bounds in place before the engine starts: the memory ceiling (--memory) that
// the memory budgets follow, and TMPDIR pointed at the temporary folder (--temp), so that every
// temporary file of the run and of the libraries it uses goes there.
void applyRunBounds(const CommandLine& line);

// Whether the control group the process is in leaves a run room to start: a group whose memory
// limit is below what any run needs would see the kernel end the process part-way, without a
// word and with its temporaries left. Says why on stderr when it does not (run it before the
// toolkit and the engine start, while the process is still small).
bool controlGroupFitsRun();

// Ends a run's report: with --progress json the last object (done with the outputs, or failed
// with the message and exit code). Returns `exitCode`.
int finishBatchRun(int exitCode, const CommandLine& line);

// Writes the result image (a JPEG at most 65500 pixels a side, resampled when larger and said in
// a warning; TIFF and PNG at the full size) through
// steps.saveImage, to a temporary name beside `path` that replaces the target only once
// complete. False after a message.
bool writeBatchOutputImage(norv::QMRenderer::StreamImage& image, const std::u16string& path,
                           BatchDocument& document, BatchSteps& steps);

// The console back-end of HostCallbacks for runs that end on their own: as the plain console
// back-end, but the progress of a step is one line on stderr that updates in place.
extern norv::HostCallbacks batchHostCallbacks;
// Installs the back-end for the progress format: the lines above, or JSON objects
// (ui/shell/BatchProgressJson.h).
void installBatchHost(BatchProgressFormat format = BatchProgressFormat::Text);
// Ends the progress run of whichever back-end is installed (and the progress line).
void batchProgressEnd();
// Whether the batch host draws progress as a line rewritten in place (stderr a terminal) or as
// one line per stage (a pipe or a file); decided from stderr unless a test sets it.
void setBatchProgressOnTerminal(bool terminal);
