#pragma once

#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchRun.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"

// Fills the steps that work on a document's panorama: a new panorama of the task mode's kind,
// alignment with the command line's parameters, crop and render, and JPEG output.
void addDocumentSteps(BatchSteps& steps);

// Says that memory ran out (a message box in the window, stderr in the batch mode).
void reportOutOfMemory();
// How often reportOutOfMemory has spoken since the start, so a run that failed can tell a lack
// of memory from its other failures.
int outOfMemoryReports();
// Counts a message of the engine's among those reports when it is the engine's out-of-memory
// text (the loader, the render and the web export say it themselves). Any thread.
void noteOutOfMemoryMessage(const char16_t* message);
// The same for a thread that cannot be made (a limit on processes or on the address space).
void reportOutOfThreads();

// The longest side a render for a JPEG (and for every output whose format is not known yet) may
// have: what a JPEG holds.
inline constexpr int jpegLongestSide = 65535;
// The longest side a render for a TIFF or PNG may have: those formats hold far more, and a row of
// the widest pixels (four floats, 1 GB) stays within what a stream image can swap.
inline constexpr int renderLongestSide = 1 << 26;

// The longest side the render for `imagePath` may have: renderLongestSide for a .tif, .tiff or
// .png, which keep every pixel, jpegLongestSide for anything else. A render that also makes a
// tour (`tour`) keeps to jpegLongestSide.
int outputLongestSide(const std::u16string& imagePath, bool tour);

// Crops the panorama to its covered area (or the whole sphere with full360; keepExtent leaves
// the extent the user set alone) and renders it at the output scale, reduced so that the longer
// side stays within `longestSide`. The window's render and its render panel run the same
// step. False when nothing was rendered, memory that could not be had included (said, nothing
// kept). With `rows`, a panorama that can make its result row by row (createResultRows) puts
// those rows there and renders no result image.
bool renderPanoramaForOutput(norv::PanoramaBase& panorama, double outputScale, bool full360,
                             bool keepExtent = false, std::unique_ptr<norv::RowBandImage>* rows = nullptr,
                             int longestSide = jpegLongestSide);

// The canvas the render takes (the crop to the covered area, or the whole sphere with full360;
// keepExtent leaves the extent alone) at the output scale, reduced so that the longer side stays
// within `longestSide` pixels: what renderPanoramaForOutput renders, and what a template written
// after aligning keeps, so that the sets it places come out on the canvas aligning them gives.
void choosePanoramaCanvas(norv::PanoramaBase& panorama, double outputScale, bool full360, bool keepExtent = false,
                          int longestSide = jpegLongestSide);

// The canvas the render of `document` would take, in pixels, where its project file gives it (a
// script's canvas and crop, a template's kept extent) rather than the alignment: false when the
// alignment decides it. `scaleTaken` is the output scale (-s) that gives it. `askedWidth` and
// `askedHeight`, when given, are the canvas the file asks for before the output's longest side
// (a JPEG's) shrinks it. Changes nothing.
bool fileCanvasOfRender(BatchDocument& document, const BatchParameters& p, int* width, int* height,
                        double* scaleTaken, int* askedWidth = nullptr, int* askedHeight = nullptr);

// The canvas the batch render step takes for the document and the run's parameters (the
// template's or script's own scale and extent where they hold): the same choice for a band of
// a banded render and for its assembly as for the whole render.
struct BatchCanvas
{
    double scale = 1.0;
    bool keepExtent = false;
    int longestSide = jpegLongestSide;
};
BatchCanvas batchCanvasOf(const BatchDocument& document, const BatchParameters& parameters);

// What the web export needs of a rendered panorama: its extent and projection, its settings,
// colour management and geotag, the project path (empty for one never saved) and the hotspots,
// which `hotspots` keeps for the export's length.
norv::WebExportDocument webExportDocumentOf(norv::PanoramaBase& panorama, const std::u16string& projectPath,
                                            norv::AppletHotspots& hotspots);
