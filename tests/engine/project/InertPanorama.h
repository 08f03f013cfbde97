#pragma once

#include "engine/project/PanoramaBase.h"

namespace norv {

// A panorama kind that answers every slot of the project model with "nothing to do", for tests
// and benchmarks that exercise the shared machinery (loading, the image list, the batch run).
// Kinds that need a slot override it.
class InertPanorama : public PanoramaBase
{
public:
    using PanoramaBase::PanoramaBase;

    bool cacheSourceImages() override { return true; }
    bool invalidateMatching() override { return true; }
    bool joinWithNextImage(int) override { return true; }
    bool invalidateExposure() override { return true; }
    bool invalidateRenderColour() override { return true; }
    bool invalidateRenderExtent() override { return true; }
    void outputSize(int* w, int* h) override { *w = *h = 0; }
    bool createResultImage() override { return false; }
    void updateImageCorrection(int) override {}
    float updateAllImageCorrections() override { return 1.0f; }
    void autoCrop() override {}
    bool updateFieldOfView(double, double) override { return true; }
    void prepareLoadedImage(ImageEntry*, bool, bool) override {}
};

} // namespace norv
