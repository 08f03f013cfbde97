/*
 * Keeps the exposure, vignetting, response and white balance parameters of an image, derives
 * scalar gains from them and reads or writes them as a binary record. Parameters travel through
 * ColourSettings as doubles, while most members are floats. Storing parameters and deriving values
 * are separate steps: after setSettings or a direct change to a member, rebuildTables must run
 * before the derived values are used. Reading accepts several record layouts, while writing
 * produces just the newest.
 */
#include "engine/geometry/ColourCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

namespace norv {
namespace {

// Project files are little-endian without padding, as is this machine.
template <class T> void readValue(std::istream& in, T& value)
{
    char bytes[sizeof(T)];
    // The value is stored only after a complete read. At the end of the data the target keeps its
    // former value, and the failed stream makes the later reads do nothing too.
    if (in.read(bytes, sizeof(T))) std::memcpy(&value, bytes, sizeof(T));
}

template <class T> void writeValue(std::ostream& out, const T& value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.write(bytes, sizeof(T));
}

} // namespace

ColourCorrection::ColourCorrection()
{
    reset();
}

// The memberwise copy takes the derived values along with the parameters, so the copy matches its
// source without a call to rebuildTables.
ColourCorrection::ColourCorrection(const ColourCorrection& other) = default;

ColourCorrection& ColourCorrection::operator=(const ColourCorrection& other) = default;

void ColourCorrection::reset()
{
    vignettingEnabled = false;
    exposure = 1.0f;
    std::fill(std::begin(vignetting), std::end(vignetting), 0.1f);
    const double defaultWeights[5] = {3.55, -0.6, 0.17, -0.03, 0.0};
    std::copy(std::begin(defaultWeights), std::end(defaultWeights), responseWeights);
    std::fill(std::begin(cameraWhiteBalance), std::end(cameraWhiteBalance), 1.0f);
    std::fill(std::begin(userWhiteBalance), std::end(userWhiteBalance), 1.0f);
    std::fill(std::begin(referenceWhiteBalance), std::end(referenceWhiteBalance), 1.0f);
    brightness = 1.0f;
    correctionStrength = 1.0f;
    globalExposure = 1.0f;
    whiteBalanceEnabled = false;
    blackPoint = 0;
    whitePoint = 255;
    levelScale = 1.0f;
    blackLevel = 0.0f;
    // rebuildTables does not compute this value, so it has to be set here.
    renderExposure = 1.0f;
    rebuildTables();
}

void ColourCorrection::rebuildTables()
{
    blackPoint = std::clamp(blackPoint, 0, 254);
    whitePoint = std::clamp(whitePoint, 1, 255);
    // Keeps the difference at 1 or more, so the division below is defined. Black 200 with white
    // 100 becomes black 99; white is at least 1, so black cannot drop below 0.
    if (blackPoint >= whitePoint) blackPoint = whitePoint - 1;
    levelScale = static_cast<float>(255.0 / (whitePoint - blackPoint));
    blackLevel = static_cast<float>(blackPoint);

    // The strength blends the exposure with a neutral 1: exposure 2 at strength 0.5 gives 1.5,
    // which brightness and global exposure then multiply.
    combinedExposure =
        (correctionStrength * exposure + (1.0f - correctionStrength)) * brightness * globalExposure;
    // A zero or NaN product has no usable reciprocal, so the inverse falls back to 1 while
    // combinedExposure keeps its value.
    inverseExposure =
        (combinedExposure == 0.0f || std::isnan(combinedExposure)) ? 1.0f : 1.0f / combinedExposure;

    // The camera balance counts only while enabled; the reference and user balances apply either
    // way. Camera 2, reference 1.6 and user 1 give a gain of 1.25.
    const double red = whiteBalanceEnabled ? cameraWhiteBalance[0] : 1.0;
    const double blue = whiteBalanceEnabled ? cameraWhiteBalance[2] : 1.0;
    gainRed = static_cast<float>(red / referenceWhiteBalance[0] * userWhiteBalance[0]);
    gainBlue = static_cast<float>(blue / referenceWhiteBalance[2] * userWhiteBalance[2]);
    inverseGainRed = 1.0f / gainRed;
    inverseGainBlue = 1.0f / gainBlue;
}

// Leaves the black and white points, whiteBalanceEnabled and renderExposure alone, because
// ColourSettings has no fields for them.
void ColourCorrection::setSettings(const ColourSettings& s)
{
    vignettingEnabled = s.vignettingEnabled;
    exposure = static_cast<float>(s.exposure);
    for (int i = 0; i < 3; ++i) {
        const float v = static_cast<float>(s.vignetting[i]);
        // Tested after the conversion because a finite double such as 1e300 does not fit a float.
        vignetting[i] = std::isfinite(v) ? v : 0.0f;
        cameraWhiteBalance[i] = static_cast<float>(s.cameraWhiteBalance[i]);
        userWhiteBalance[i] = static_cast<float>(s.userWhiteBalance[i]);
        referenceWhiteBalance[i] = static_cast<float>(s.referenceWhiteBalance[i]);
    }
    std::copy(std::begin(s.responseWeights), std::end(s.responseWeights), responseWeights);
    brightness = static_cast<float>(s.brightness);
    correctionStrength = static_cast<float>(s.correctionStrength);
    globalExposure = static_cast<float>(s.globalExposure);
}

ColourSettings ColourCorrection::getSettings() const
{
    ColourSettings s;
    s.vignettingEnabled = vignettingEnabled;
    s.exposure = exposure;
    for (int i = 0; i < 3; ++i) {
        s.vignetting[i] = vignetting[i];
        s.cameraWhiteBalance[i] = cameraWhiteBalance[i];
        s.userWhiteBalance[i] = userWhiteBalance[i];
        s.referenceWhiteBalance[i] = referenceWhiteBalance[i];
    }
    std::copy(std::begin(responseWeights), std::end(responseWeights), s.responseWeights);
    s.brightness = brightness;
    s.correctionStrength = correctionStrength;
    s.globalExposure = globalExposure;
    return s;
}

std::unique_ptr<ColourCorrection> ColourCorrection::readFromStream(std::istream& in, int fileVersion)
{
    auto correction = std::make_unique<ColourCorrection>();
    // Fields that an older layout lacks keep the defaults set here, such as white balances of 1
    // before version 40.
    ColourSettings s;
    std::uint8_t enabled = 0;
    readValue(in, enabled);
    s.vignettingEnabled = enabled != 0;
    readValue(in, s.exposure);
    for (double& v : s.vignetting) readValue(in, v);
    const int weightCount = fileVersion >= 39 ? 5 : 4;
    s.responseWeights[4] = 0.0;
    for (int i = 0; i < weightCount; ++i) readValue(in, s.responseWeights[i]);
    readValue(in, s.brightness);
    readValue(in, s.correctionStrength);
    readValue(in, s.globalExposure);
    // The points go straight into the object, unclamped; rebuildTables at the end brings them into
    // range.
    readValue(in, correction->blackPoint);
    readValue(in, correction->whitePoint);
    if (fileVersion >= 39) {
        for (double& v : s.cameraWhiteBalance) readValue(in, v);
        // A red value of 0 replaces the whole triple by neutral gains; used as it is, it would
        // make gainRed 0 and its inverse infinite.
        if (s.cameraWhiteBalance[0] == 0.0)
            std::fill(std::begin(s.cameraWhiteBalance), std::end(s.cameraWhiteBalance), 1.0);
    }
    if (fileVersion >= 40) {
        for (double& v : s.userWhiteBalance) readValue(in, v);
        for (double& v : s.referenceWhiteBalance) readValue(in, v);
    }
    if (fileVersion <= 41) {
        // Older files kept the estimated exposure folded into the brightness.
        if (s.exposure > 0.0)
            s.brightness *= s.correctionStrength * s.exposure + (1.0 - s.correctionStrength);
        // The factor now sits in the brightness, so leaving these two as read would apply it
        // twice. Exposure 4, strength 0.5 and brightness 1.2 become brightness 3, the same
        // combined exposure as before.
        s.correctionStrength = 1.0;
        s.exposure = 1.0;
    }
    correction->setSettings(s);
    correction->rebuildTables();
    return correction;
}

// The order and widths must match readFromStream: 1 + 8 + 24 + 40 + 24 + 8 + 72 = 177 bytes. The
// record needs a file version of at least 42 to read back unchanged, since lower ones fold the
// exposure into the brightness. whiteBalanceEnabled is not stored.
void ColourCorrection::writeToStream(std::ostream& out) const
{
    const ColourSettings s = getSettings();
    writeValue(out, static_cast<std::uint8_t>(s.vignettingEnabled ? 1 : 0));
    writeValue(out, s.exposure);
    for (double v : s.vignetting) writeValue(out, v);
    for (double v : s.responseWeights) writeValue(out, v);
    writeValue(out, s.brightness);
    writeValue(out, s.correctionStrength);
    writeValue(out, s.globalExposure);
    writeValue(out, blackPoint);
    writeValue(out, whitePoint);
    for (double v : s.cameraWhiteBalance) writeValue(out, v);
    for (double v : s.userWhiteBalance) writeValue(out, v);
    for (double v : s.referenceWhiteBalance) writeValue(out, v);
}

} // namespace norv
