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

// The photometric model of one source image, owned by its ImageParams: camera response (five
// inverse-EMoR weights), exposure factors, vignetting, white balance and output levels, and the
// curves and byte tables derived from them that the renders read. Parameters change on one
// thread, followed by rebuildTables; renders then read the correction from many threads, and no
// rebuild may overlap them (the correction holds no lock).
class ColourCorrection
{
public:
    ColourCorrection();
    // Copies parameters, derived values and the render exposure (not the tables), then rebuilds.
    ColourCorrection(const ColourCorrection& other);
    // As the copy constructor; tables already allocated here are kept and refilled.
    ColourCorrection& operator=(const ColourCorrection& other);
    ~ColourCorrection();

    // The defaults: response weights (3.55, -0.6, 0.17, -0.03, 0), gains 1, black point 0,
    // white point 255, vignetting 0.1 (off), render exposure 1; then rebuilds.
    void reset();
    // Recomputes the derived values, curves and tables from the parameters. Clamps the black
    // point to 0..254 and the white point to 1..255 (black below white) and writes them back.
    // With vignetting on the radius tables are filled in parallel on poolMain.
    void rebuildTables();

    // Narrowing copy of the settings; a vignetting coefficient that is not finite after
    // narrowing becomes 0. Does not rebuild; leaves whiteBalanceEnabled and the levels.
    void setSettings(const ColourSettings& settings);
    ColourSettings getSettings() const;

    // Builds a correction from its project-file record (layout by file version) and rebuilds
    // it. Values that are not finite, and factors that are not positive, are replaced by their
    // reset values. The caller checks the stream's state afterwards.
    static std::unique_ptr<ColourCorrection> readFromStream(std::istream& in, int fileVersion);
    // Writes the newest layout of the record (177 bytes); the counterpart of readFromStream.
    void writeToStream(std::ostream& out) const;

    // -log2 of the combined exposure factor, from the parameters as they stand (EV).
    float exposureEv() const;
    // The white-balance gains of red and blue and their reciprocals (green has none).
    void computeWhiteBalanceGains(float& red, float& blue, float& inverseRed, float& inverseBlue) const;
    // Row `row` (0..256, radius row / 256) of the three radius tables; the body of the parallel
    // loop of rebuildTables. Requires the tables and curves of the current rebuild.
    void buildRadiusTableRow(int row, bool whiteBalanceActive);
    void allocateRadiusTables(bool whiteBalanceActive);
    // The radius tables are most of a correction's memory (257 x 256 bytes, three with white
    // balance): a render of thousands of views lets a view's go once it is rendered
    // (dropRadiusTables) and has them filled again, with the same bytes, before the view is
    // rendered again (restoreRadiusTables, nothing when they are there or vignetting is off).
    // Neither may overlap a render of the image; the parameters must be those of the last rebuild.
    void dropRadiusTables();
    void restoreRadiusTables();

    // Table lookups at y * 1023 with linear interpolation in single precision: the clamped
    // form returns the first sample below 0 (and for NaN) and the last from 1 on; the open
    // form returns the last sample from 1 on and interpolates below (no negative arguments).
    static float lookupClamped(const float* table, float y);
    static float lookupOpenBelow(const float* table, float y);

    // Parameters.
    bool vignettingEnabled = false;
    float exposure = 1.0f;
    float vignetting[3] = {0.1f, 0.1f, 0.1f}; // c0, c1, c2: gain 1 + c2 x + c1 x^2 + c0 x^3, x = r^2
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
    // The exposure of the plain per-pixel corrections; set by the exposure-fusion preview.
    float renderExposure = 1.0f;

    // Curves and tables, rebuilt and never copied; sample j belongs to j / 1023.
    float responseCurve[1024];      // linear value to image value
    float linearizationCurve[1024]; // image value to linear value
    std::uint8_t outputBytes[1024]; // the response with the output levels, 8-bit
    float outputLevels[1024];       // the response with the output levels, 0..1
    float vignettingGain[1024];     // weighted vignetting gain at radius j / 1023

    // Byte tables, allocated when first needed and kept until destruction. A level table maps
    // an 8-bit level to the corrected level (vignetting off); row a of a radius table does the
    // same at radius a / 256 with the vignetting included (257 rows of 256, vignetting on).
    // Without white balance the three radius tables are one (red and blue share green's): at
    // 64 KB a table and ten thousand views that spares more than a gigabyte.
    std::unique_ptr<std::uint8_t[]> levelLutGreen;
    std::shared_ptr<std::uint8_t[]> radiusTableGreen;
    std::unique_ptr<std::uint8_t[]> levelLutRed;
    std::shared_ptr<std::uint8_t[]> radiusTableRed;
    std::unique_ptr<std::uint8_t[]> levelLutBlue;
    std::shared_ptr<std::uint8_t[]> radiusTableBlue;

private:
    void copyParameters(const ColourCorrection& other);
};

// A byte table that changes the exposure of an 8-bit image by 1 / factor through the camera
// response of `weights`: out[v] = trunc(255 * response(min(1, lin(v / 255) / factor))).
void buildExposureLut(std::uint8_t out[256], float factor, const double weights[5]);

} // namespace norv
