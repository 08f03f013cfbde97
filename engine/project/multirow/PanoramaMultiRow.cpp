#include "engine/project/multirow/PanoramaMultiRow.h"

#include "engine/project/PanoramaSettings.h"

namespace norv {

namespace {

// The preview step until the multi-row preview blend is wired: renders nothing.
class NoPreviewStep : public QMRenderer::PreviewStep
{
public:
    int render(const QMRenderer::PreviewRequest&, int, int, tbaseImageData&, const std::atomic<int>&) override
    {
        return QMRenderer::previewNotRendered;
    }
};

} // namespace

ProgressRange::ProgressRange(std::function<void(double)> progress, std::function<bool()> cancelled)
    : progress(std::move(progress)), cancelled(std::move(cancelled))
{
}

void ProgressRange::setCallback(std::function<void(double)> callback)
{
    progress = std::move(callback);
    offset = 0.0;
    scale = 1.0;
}

void ProgressRange::report(double x) const
{
    if (progress) progress(offset + scale * x);
}

PanoramaMultiRow::PanoramaMultiRow(const std::u16string& name, int documentId, ProjectState* state,
                                   PanoramaSettings* settings, GeoLocation* geoLocation, FinishCallback finishCallback)
    : PanoramaBase(name, documentId, state, settings, geoLocation)
{
    presets = &settings->alignmentPresets;
    matchGraph.partnersPerImage = 6;
    previewStep = std::make_unique<NoPreviewStep>();
    previewJob = std::make_unique<QMRenderer::PreviewBlendJob>(*previewStep, &busy, std::move(finishCallback));
    projectKind = 2;
    gridAlign.placedList = &placedImages;
}

PanoramaMultiRow::~PanoramaMultiRow()
{
    if (previewJob) previewJob->cancelAndWait();
    placedImages.clear();
}

bool PanoramaMultiRow::cacheSourceImages() { return true; }
bool PanoramaMultiRow::invalidateMatching() { return true; }
bool PanoramaMultiRow::invalidateExposure() { return true; }
bool PanoramaMultiRow::invalidateRenderColour() { return true; }
bool PanoramaMultiRow::invalidateRenderExtent() { return true; }
void PanoramaMultiRow::placeImagesInGrid() {}
void PanoramaMultiRow::updateImageCorrection(int) {}
float PanoramaMultiRow::updateAllImageCorrections() { return 1.0f; }
void PanoramaMultiRow::prepareLoadedImage(ImageEntry*, bool, bool) {}

bool PanoramaMultiRow::loadImages(const std::vector<std::u16string>& paths, bool applyOrientation,
                                  const std::vector<RawDevelopSettings>* rawPresets, int, bool quiet)
{
    applyExifOrientation = applyOrientation;
    return PanoramaBase::loadImages(paths, applyOrientation, rawPresets, -1, quiet);
}

int PanoramaMultiRow::replaceImage(ImageEntry*, int, bool, std::vector<int>*) { return -1; }
void PanoramaMultiRow::reset() { PanoramaBase::reset(); }

void PanoramaMultiRow::setAlignmentQuality(int) {}
void PanoramaMultiRow::chooseAnchorImage() {}
void PanoramaMultiRow::releaseImagePixels(int) {}
bool PanoramaMultiRow::reloadImagePixels(int) { return true; }
bool PanoramaMultiRow::reloadAllSourcePixels() { return true; }
bool PanoramaMultiRow::outputPixelSize(int* width, int* height, PanoExtent&, double, ProjectionKind) const
{
    *width = *height = 0;
    return false;
}

int PanoramaMultiRow::align(bool, bool, bool, bool) { return alignOk; }
int PanoramaMultiRow::reoptimize(int) { return alignOk; }
int PanoramaMultiRow::analyseImages() { return 1; }
int PanoramaMultiRow::matchImages() { return 1; }
int PanoramaMultiRow::optimize(bool, bool, bool) { return 1; }
void PanoramaMultiRow::optimizeStepwise(bool) {}
void PanoramaMultiRow::collectPlacedImages(bool) {}
double PanoramaMultiRow::focalBounds(std::vector<FocalBounds>&, bool) { return 1.0; }
void PanoramaMultiRow::normalizeOrientations() {}
ControlPointSet* PanoramaMultiRow::largestComponent() { return nullptr; }
void PanoramaMultiRow::resetSingleBracket() {}
bool PanoramaMultiRow::hasExifOrientation() const { return false; }
void PanoramaMultiRow::detectHessianKeypoints(QMMatching::KeypointList&, PanoImage&, double,
                                              const QMMatching::ImageRegion&, const ImageParams&, const ImageMask*)
{
}
void PanoramaMultiRow::detectCornerKeypoints(QMMatching::KeypointList&, PanoImage&, double) {}
void PanoramaMultiRow::placeRemainingImages() {}

bool PanoramaMultiRow::refinePair(ImagePair&, const QMMatching::ImageRegion*, const QMMatching::ImageRegion*,
                                  const Progress&, double)
{
    return false;
}
void PanoramaMultiRow::refinePairs(bool, const std::vector<ImagePair*>&, std::uint8_t*) {}
void PanoramaMultiRow::rematchPair(ImagePair&, const Progress&) {}
int PanoramaMultiRow::addOverlapPairs(std::vector<ImagePair*>&, const Progress&) { return 0; }

void PanoramaMultiRow::matchExposure(bool) {}

void PanoramaMultiRow::reportProgress(double) const {}
bool PanoramaMultiRow::reloadPixelsOf(ImageEntry*) { return true; }
bool PanoramaMultiRow::reloadWorkingImages() { return true; }
void PanoramaMultiRow::dropResult(bool) {}
void PanoramaMultiRow::orientAfterAlignment() {}
int PanoramaMultiRow::finishAlignment(int result) { return result; }

void equalizeImageExposures(PanoramaMultiRow&, std::vector<std::unique_ptr<PanoImage>>&, const std::vector<ImageEntry*>&,
                            bool, bool, bool)
{
}

double estimateAutoLevelsMultiRow(PanoramaSettings&, const std::vector<ImageEntry*>&, const double*) { return 1.0; }

} // namespace norv
