#pragma once

#include "engine/registration/MinimizeTask.h"
#include "engine/registration/MinimizerOptions.h"

#include <atomic>
#include <functional>
#include <vector>

namespace norv::QMRegistration {

// One correspondence in the overlap of two images, prepared by the caller.
struct ExposureSample
{
    double radiusA = 0.0; // distance from image A's centre in the vignetting model's units
    double radiusB = 0.0;
    float colourA[4] = {0, 0, 0, 0}; // B, G, R in 0..1; the fourth is not used
    float colourB[4] = {0, 0, 0, 0};
    int imageA = 0;
    int imageB = 0;
    bool linearA = false; // already linear: no response curve applies
    bool linearB = false;
};

// The photometric state of one image that the equalisation estimates.
struct ImagePhotometry
{
    float exposureFactor = 1.0f;
    double exposureValue = -1000.0; // from the metadata; -1000 unknown
    double responseWeights[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
    float vignetting[3] = {0, 0, 0}; // k0, k1, k2 of 1 + k2 r^2 + k1 r^4 + k0 r^6
    bool hasVignetting = false;
    // The vignetting above is the lens's as its calibration gives it: an estimate starts there.
    bool vignettingIsStart = false;
    float whiteBalance[3] = {1, 1, 1}; // gains of R, G, B
    bool hasWhiteBalance = false;
    bool isReference = false; // the exposure stays fixed
};

// The least-squares problem of one equalisation pass: exposure factors of the free images and,
// as the pass asks, a shared vignetting and a shared response; one residual per sample.
class MinimizeExposureTask : public MinimizeTask
{
public:
    MinimizeExposureTask(int imageCount, ImagePhotometry* records, const ExposureSample* samples, int sampleCount,
                         bool allImagesFixed, bool optimiseVignetting, bool knownVignetting, bool responseFixed);

    void getBounds(double* lower, double* upper, double* factor) override;
    void evaluate(const double* x, double* residuals, int previousParameter, int changedParameter,
                  const RowIntervals* rows) override;
    bool isBounded() const override { return true; }

    std::vector<const RowIntervals*> columnPatterns() const;
    // Puts the pass's results into the records.
    void writeBack();

    double sampleResidual(int k, const double* x, const float* tables) const;

    bool allImagesFixed = false;
    bool vignettingOptimised = false;
    bool knownVignetting = false;
    bool responseFixed = false;
    int globalCount = 0;
    bool useFixedVignetting = false;
    double fixedVignetting[3] = {0, 0, 0};
    double fixedResponse[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
    int freeImageCount = 0;
    int fixedImageCount = 0;
    int imageCount = 0;
    ImagePhotometry* images = nullptr;
    std::vector<int> parameterToImage;
    std::vector<int> imageToParameter;
    const ExposureSample* samples = nullptr;
    std::vector<RowIntervals> patterns;
    std::int64_t nonZeroCount = 0;
    bool rowsGiven = false;
    // Sample residuals computed so far, over every evaluation and worker.
    std::atomic<long long> residualsComputed{0};

private:
    bool validSample(const ExposureSample& s) const;
    const double* responseWeights(const double* x) const;
    std::vector<std::vector<float>> slotTables; // per worker: inverse (0..1023), linearisation (1024..)
    // With the response fixed, every sample's two linear values (A, B) never change: worked out
    // once here, not in every evaluation. Empty while the response is fitted.
    std::vector<float> fixedLinearValues;
};

// Start factors from the exposure values: 2^(M - ev) for a known value (M the mean of the known
// values), 1 otherwise, kept inside the task's bounds [1/32, 32] so that an absurd value cannot
// start a run at an infinite or zero factor.
void initialExposureFactors(ImagePhotometry* records, int imageCount);

// What an equalisation did: its passes, their minimiser iterations summed, and the sample
// residuals computed (full evaluations and Jacobian columns alike).
struct ExposureFitWork
{
    int passes = 0;
    long long iterations = 0;
    long long residuals = 0;
};

// Estimates every image's exposure factor, and as asked a shared vignetting and response, from
// the samples in up to five passes; results go into the records. Adds its work to `work` when
// given.
void equalizeExposure(const ExposureSample* samples, int sampleCount, ImagePhotometry* records, int imageCount,
                      bool optimiseVignetting, bool knownVignetting, bool linearSources,
                      const ProgressSpan* range = nullptr, std::function<void(double)> progress = {},
                      ExposureFitWork* work = nullptr);

// The lens's vignetting of light, as a calibration files it: from samples of linear light (the
// encoded ones decoded by the caller), the gain 1 + k2 r^2 + k1 r^4 + k0 r^6 shared by the images
// and an exposure of each (the first's held), fitted to the logarithms of the samples' ratios with
// weights that give way to outliers at the samples' own spread. The equalisation's loss is made
// for its own purpose, an exposure that hides the seams: its relative residual reaches the loss's
// threshold at a fraction of a per cent, where the samples' texture and registration vary by a
// few per cent, and its fit of the gain ends up as far off at the corners. False, the
// coefficients untouched, with too few samples or no solution.
bool fitLightVignetting(const ExposureSample* samples, int sampleCount, int imageCount, float vignetting[3]);

} // namespace norv::QMRegistration
