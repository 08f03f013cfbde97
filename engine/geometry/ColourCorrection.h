#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace norv {

// The parameter set of a ColourCorrection as doubles, in project-file order.
struct ColourSettings
{
    bool vignettingEnabled = false;
    double exposure = 1.0;
    double vignetting[3] = {0.1, 0.1, 0.1};
    double responseWeights[5] = {3.55, -0.6, 0.17, -0.03, 0.0};
    double brightness = 1.0;
    double correctionStrength = 1.0;
    double globalExposure = 1.0;
    double cameraWhiteBalance[3] = {1.0, 1.0, 1.0};
    double userWhiteBalance[3] = {1.0, 1.0, 1.0};
    double referenceWhiteBalance[3] = {1.0, 1.0, 1.0};
};

// The photometric model of one source image, owned by its ImageParams. This class holds the
// parameters, their project-file record and the scalar values derived from them; the response
// curves and per-level lookup tables that the row kernels read are built by the photometric
// model's own code on top of it. Modified on one thread; read by many while rendering.
class ColourCorrection
{
public:
    ColourCorrection();
    // Copies parameters, derived values and the render exposure, then rebuilds.
    ColourCorrection(const ColourCorrection& other);
    ColourCorrection& operator=(const ColourCorrection& other);

    // The defaults: response weights (3.55, -0.6, 0.17, -0.03, 0), gains 1, black point 0,
    // white point 255, vignetting 0.1 (off).
    void reset();
    // Recomputes the derived values after parameters changed; clamps the black and white points.
    void rebuildTables();

    // Narrowing copy of the settings; a vignetting coefficient that is not finite after
    // narrowing becomes 0. Does not rebuild.
    void setSettings(const ColourSettings& settings);
    ColourSettings getSettings() const;

    // Builds a correction from its project-file record (layout by file version); the caller
    // checks the stream's state afterwards.
    static std::unique_ptr<ColourCorrection> readFromStream(std::istream& in, int fileVersion);
    // Writes the newest layout of the record (177 bytes); the counterpart of readFromStream.
    void writeToStream(std::ostream& out) const;

    bool vignettingEnabled = false;
    float exposure = 1.0f;
    float vignetting[3] = {0.1f, 0.1f, 0.1f};
    double responseWeights[5] = {3.55, -0.6, 0.17, -0.03, 0.0};
    float cameraWhiteBalance[3] = {1.0f, 1.0f, 1.0f};
    float userWhiteBalance[3] = {1.0f, 1.0f, 1.0f};
    float referenceWhiteBalance[3] = {1.0f, 1.0f, 1.0f};
    float brightness = 1.0f;
    float correctionStrength = 1.0f;
    float globalExposure = 1.0f;
    bool whiteBalanceEnabled = false;
    std::int32_t blackPoint = 0;
    std::int32_t whitePoint = 255;

    // Derived by rebuildTables.
    float levelScale = 1.0f;
    float blackLevel = 0.0f;
    float combinedExposure = 1.0f;
    float inverseExposure = 1.0f;
    float gainRed = 1.0f;
    float gainBlue = 1.0f;
    float inverseGainRed = 1.0f;
    float inverseGainBlue = 1.0f;
    float renderExposure = 1.0f;
};

} // namespace norv
