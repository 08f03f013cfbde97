/*
 * Gives a project its starting settings by mixing fixed values with the user's program options.
 * Construction and reset take the same path, so both read the options as they stand at that
 * moment; a later change of an option reaches an existing project only through another reset.
 * Post-processing values that were loaded replace the defaults afterwards, since a reset would
 * overwrite them.
 */
#include "engine/project/PanoramaSettings.h"

#include "engine/host/AppSettings.h"

namespace norv {

const AlignmentPresets& defaultAlignmentPresets()
{
    // Built on the first call and shared from then on; the lambda lets the quality be set before
    // the object becomes const.
    static const AlignmentPresets presets = [] {
        AlignmentPresets p;
        p.setQuality(1);
        return p;
    }();
    return presets;
}

PanoramaSettings::PanoramaSettings()
{
    reset();
}

// A field not assigned here keeps its value, which during construction is its initialiser in the
// header. Besides those listed there, this holds for removePassersBy, refineOverlaps and
// measureQuality.
void PanoramaSettings::reset()
{
    const AppSettings& a = appSettings;
    const ProjectDefaults& d = a.projectDefaults;

    exportSettingsBlob.clear();
    // clear alone leaves the capacity in place; this asks for the memory back too.
    exportSettingsBlob.shrink_to_fit();
    exportViewBlob.clear();
    exportViewBlob.shrink_to_fit();
    exportView = ExportView{};
    webView = StoredWebView{};
    view = ViewPreset{};

    focalLength = a.defaultFocalLength;
    sensorWidth = a.sensorWidth;
    sensorHeight = a.sensorHeight;
    horizon = d.value;
    spherical = d.flags[0] != 0;
    singleRowOptions[0] = d.flags[1] != 0;
    singleRowOptions[1] = false;
    singleRowOptions[2] = false;
    focalMode = 0;
    focalPercent = 30;
    sensorFormat = d.flags[2];
    sensorFormatCompanion = d.flags[3];
    geometryShorts[0] = 0;
    geometryShorts[1] = 1000;
    panRange = 0.0;
    tiltRange = 0.0;
    // Slider value 0 gives the factor 2^0 = 1, so brightness is unchanged.
    overallBrightness = 0.0;
    correctionPercent = 100.0;
    exposureMatching = a.exposureAutoMatch != 0;
    autoCorrection = a.exposureAutoCorrect != 0;
    autoBlackPoint = 0;
    autoWhitePoint = 255;
    autoGain = 1.0;
    geometryValid = false;
    readerClearedFlag = false;
    legacyValues[0] = legacyValues[1] = 0;
    interpolation = std::uint8_t(a.interpolation);

    fillMode = a.fillGaps;
    fillColour = a.completionColor;
    lensReaderFlag = false;
    for (bool& b : optionBytes) b = false;
    reservedInt = 0;
    configuredFocalLength = a.defaultFocalLength;
    savedFocalMode = 0;
    reserved64[0] = reserved64[1] = reserved64[2] = 0;
    angleLimits[0] = 5.0;
    angleLimits[1] = 165.0;
    reservedFlag = true;
    adaptiveBlending = a.adaptiveBlending != 0;
    outputScale = 1.0;
    quality = a.detection;
    // A copy, so changing this project's presets leaves the shared ones alone.
    alignmentPresets = defaultAlignmentPresets();
    outputPixelType = 4;
    multiRowCylindrical = 0;
    autoOptimize = a.autoOptimize != 0;
    optimizeModeR = a.optimizeModeR != 0;
    optimizeModeF = a.optimizeModeF != 0;
    s1 = d.flags[4];
    s2 = s3 = 0.0;
    vignettingMode = d.flags[5];
    s5 = d.flags[6];
    s6 = 0;
    lensMode = d.flags[7];
    viewpointCorrection = fixedLens = fixedVignetting = false;
    whiteBalance[0] = whiteBalance[1] = whiteBalance[2] = 1.0;
    whiteBalanceAuto = a.whiteBalanceAutoCorrect != 0;
    whiteBalanceActive = false;
    matchingStrength = 1.0;
    s8 = false;
    maskControlPoints = a.maskControlPoints != 0;
    hdrMode = 0;
    postProcessing = PostProcessingSettings();
}

void PanoramaSettings::loadPostProcessing(const PostProcessingSettings& loaded)
{
    loaded.copyTo(postProcessing);
    // Must follow the copy: it works on the project's own values, as the loaded ones are const.
    postProcessing.sanitise();
}

} // namespace norv
