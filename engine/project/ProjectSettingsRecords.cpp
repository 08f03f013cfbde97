/*
 * Moves the panorama settings, geotag, project state and document facts into the file model and
 * back. Storing writes the current version only, while applying accepts older ones and decides for
 * each value whether to take it from the model, use a fixed substitute or leave the target alone.
 * The targets must therefore hold sensible defaults before applySettingsSections runs. Geometry
 * and camera data travel as packed byte blocks whose offsets are shared by a pack and an unpack
 * function. Several steps of applying depend on earlier ones, above all those that use the focal
 * values from the geometry block.
 */
#include "engine/project/ProjectSettingsRecords.h"

#include "engine/project/GeoLocation.h"
#include "engine/project/GridAlign.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"

#include <cstring>

namespace norv {

namespace {

// The declared order of the single-row geometry values, as indices into the file's G1..G9.
constexpr int geometryFromFile[9] = {4, 5, 1, 2, 6, 7, 3, 8, 0};

// The type of `v` decides how many bytes are written, so changing the type of a settings member
// changes the block's layout. Copying also allows fields at unaligned offsets, which the camera
// block has.
template <class T> void put(std::uint8_t* block, std::size_t at, T v) { std::memcpy(block + at, &v, sizeof v); }
template <class T> T get(const std::uint8_t* block, std::size_t at)
{
    T v;
    std::memcpy(&v, block + at, sizeof v);
    return v;
}

// The pixel type uses only bits 1 and 128 of the output code, which leaves the six bits between
// them for switches.
std::int32_t pixelTypeBits(std::int32_t pixelType)
{
    switch (pixelType) {
    case 4096: return 1;
    case 0x100000: return 129;
    case 0x400000: return 128;
    default: return 0;
    }
}

std::int32_t pixelTypeFromBits(std::int32_t code)
{
    // The mask removes the switches that share the code: 161 is 128 + 32 + 1, so 161 & 129 is 129
    // and gives 0x100000. With neither bit set the type is 4, which is also what a type unknown to
    // pixelTypeBits comes back as.
    switch (code & 129) {
    case 1: return 4096;
    case 129: return 0x100000;
    case 128: return 0x400000;
    default: return 4;
    }
}

std::array<std::uint8_t, 128> packGeometry(const PanoramaSettings& s)
{
    // Starts zeroed, so the gaps between fields, such as bytes 1 to 7, are written as zeros and
    // equal settings give equal blocks.
    std::array<std::uint8_t, 128> b{};
    std::uint8_t* p = b.data();
    p[0] = s.fullCircle;
    put(p, 8, s.focalLength);
    put(p, 16, s.sensorWidth);
    put(p, 24, s.sensorHeight);
    put(p, 32, s.horizon);
    p[40] = s.spherical;
    for (int i = 0; i < 3; ++i) p[41 + i] = s.singleRowOptions[i];
    put(p, 44, s.focalMode);
    put(p, 48, s.focalPercent);
    put(p, 52, s.sensorFormat);
    put(p, 56, s.sensorFormatCompanion);
    put(p, 60, s.geometryShorts[0]);
    put(p, 62, s.geometryShorts[1]);
    put(p, 64, s.panRange);
    put(p, 72, s.tiltRange);
    put(p, 80, s.overallBrightness);
    put(p, 88, s.correctionPercent);
    p[96] = s.exposureMatching;
    p[97] = s.autoCorrection;
    put(p, 100, s.autoBlackPoint);
    put(p, 104, s.autoWhitePoint);
    put(p, 112, s.autoGain);
    p[120] = s.geometryValid;
    p[121] = s.readerClearedFlag;
    // Only the low byte of this value and the low 16 bits of the next are kept. Single-row files
    // before version 11 carry `s5` and `s6` in these two places, which applySettingsSections reads
    // from the raw block.
    p[122] = std::uint8_t(s.legacyValues[0]);
    put(p, 124, std::int16_t(s.legacyValues[1]));
    p[127] = s.interpolation;
    return b;
}

void unpackGeometry(const std::array<std::uint8_t, 128>& b, int version, PanoramaSettings& s)
{
    const std::uint8_t* p = b.data();
    // Stored flags are compared with zero, so any non-zero byte counts as set.
    s.fullCircle = p[0] != 0;
    s.focalLength = get<double>(p, 8);
    s.sensorWidth = get<double>(p, 16);
    s.sensorHeight = get<double>(p, 24);
    s.horizon = get<double>(p, 32);
    s.spherical = p[40] != 0;
    for (int i = 0; i < 3; ++i) s.singleRowOptions[i] = p[41 + i] != 0;
    s.focalMode = get<std::int32_t>(p, 44);
    s.focalPercent = get<std::int32_t>(p, 48);
    s.sensorFormat = get<std::int32_t>(p, 52);
    s.sensorFormatCompanion = get<std::int32_t>(p, 56);
    s.geometryShorts[0] = get<std::int16_t>(p, 60);
    s.geometryShorts[1] = get<std::int16_t>(p, 62);
    s.panRange = get<double>(p, 64);
    s.tiltRange = get<double>(p, 72);
    s.overallBrightness = get<double>(p, 80);
    s.correctionPercent = get<double>(p, 88);
    s.exposureMatching = p[96] != 0;
    s.autoCorrection = p[97] != 0;
    s.autoBlackPoint = get<std::int32_t>(p, 100);
    s.autoWhitePoint = get<std::int32_t>(p, 104);
    s.autoGain = get<double>(p, 112);
    s.legacyValues[0] = p[122];
    s.legacyValues[1] = get<std::int16_t>(p, 124);
    // These two are set by the act of reading; the bytes at 120 and 121 are ignored, as is the
    // interpolation at 127, which the caller takes from the model.
    s.geometryValid = true;
    s.readerClearedFlag = false;
    // Version 1 blocks get fixed values here, whatever their bytes hold.
    if (version < 2) {
        s.singleRowOptions[1] = s.singleRowOptions[2] = false;
        s.s6 = 0;
        s.geometryShorts[1] = 1000;
    }
}

void packCamera(const GeoLocation& g, std::array<std::uint8_t, 135>& b)
{
    std::uint8_t* p = b.data();
    std::size_t at = 0;
    // Fields follow each other without padding and `at` is moved on by hand, so the order of the
    // statements is the layout. A field added or moved here needs the same change in unpackCamera.
    auto rational = [&](const ExifRational& r) {
        put(p, at, r.numerator);
        put(p, at + 4, r.denominator);
        at += 8;
    };
    for (double v : {g.longitude, g.latitude, g.direction, g.altitude}) {
        put(p, at, v);
        at += 8;
    }
    for (const ExifRational& r : g.longitudeDms) rational(r);
    for (const ExifRational& r : g.latitudeDms) rational(r);
    std::memcpy(p + at, g.longitudeRef, 2);
    std::memcpy(p + at + 2, g.latitudeRef, 2);
    p[at + 4] = g.positionSet;
    at += 5;
    rational(g.directionRational);
    p[at++] = g.directionSet;
    rational(g.altitudeRational);
    p[at++] = g.altitudeRef;
    p[at++] = g.altitudeSet;
    std::memcpy(p + at, g.extraBytes, sizeof g.extraBytes); // at == 107
}

void unpackCamera(const std::array<std::uint8_t, 135>& b, int version, GeoLocation& g)
{
    const std::uint8_t* p = b.data();
    std::size_t at = 0;
    auto rational = [&](ExifRational& r) {
        r.numerator = get<std::uint32_t>(p, at);
        r.denominator = get<std::uint32_t>(p, at + 4);
        at += 8;
    };
    for (double* v : {&g.longitude, &g.latitude, &g.direction, &g.altitude}) {
        *v = get<double>(p, at);
        at += 8;
    }
    for (ExifRational& r : g.longitudeDms) rational(r);
    for (ExifRational& r : g.latitudeDms) rational(r);
    std::memcpy(g.longitudeRef, p + at, 2);
    std::memcpy(g.latitudeRef, p + at + 2, 2);
    // Ends each reference after one character, so it is a proper C string whatever the second byte
    // in the file was.
    g.longitudeRef[1] = g.latitudeRef[1] = '\0';
    g.positionSet = p[at + 4] != 0;
    at += 5;
    rational(g.directionRational);
    g.directionSet = p[at++] != 0;
    rational(g.altitudeRational);
    g.altitudeRef = p[at++];
    g.altitudeSet = p[at++] != 0;
    // Files up to version 36 leave the target's extra bytes as they were.
    if (version > 36) std::memcpy(g.extraBytes, p + at, sizeof g.extraBytes);
}

ProjectPostProcessing packPost(const PostProcessingSettings& s)
{
    ProjectPostProcessing p;
    // The order of this list and of the balance list below is the file's order. unpackPost repeats
    // both with pointers, and a swap in only one of them would exchange two adjustments without
    // any error.
    p.values = {s.sigma,   s.fusionBrightness, s.fusionShadows, s.fusionLights, s.exposure, s.compression,
                s.blackpoint, s.whitepoint,   s.clarity,       s.contrast,     s.extraAdjustment,
                s.saturation, s.vibrance,     s.midtones,      s.shadows,      s.lights, s.temperature, s.tint};
    const ToneCurve* curves[4] = {&s.curveRgb, &s.curveRed, &s.curveGreen, &s.curveBlue};
    for (int c = 0; c < 4; ++c)
        for (const CurvePoint& pt : *curves[c]) p.curves[c].push_back({pt.x, pt.y});
    p.balance = {s.lightsR, s.lightsG, s.lightsB, s.midtonesR, s.midtonesG, s.midtonesB, s.shadowsR, s.shadowsG, s.shadowsB};
    return p;
}

void unpackPost(const ProjectPostProcessing& p, PostProcessingSettings& s)
{
    float* values[18] = {&s.sigma,      &s.fusionBrightness, &s.fusionShadows, &s.fusionLights, &s.exposure,
                         &s.compression, &s.blackpoint,      &s.whitepoint,    &s.clarity,      &s.contrast,
                         &s.extraAdjustment, &s.saturation,  &s.vibrance,      &s.midtones,     &s.shadows,
                         &s.lights,     &s.temperature,      &s.tint};
    for (int i = 0; i < 18; ++i) *values[i] = p.values[i];
    ToneCurve* curves[4] = {&s.curveRgb, &s.curveRed, &s.curveGreen, &s.curveBlue};
    for (int c = 0; c < 4; ++c) {
        // The target may already hold curve points, and without the clearing the stored ones would
        // be added behind them.
        curves[c]->clear();
        for (const auto& pt : p.curves[c]) curves[c]->push_back({pt[0], pt[1]});
    }
    float* balance[9] = {&s.lightsR,   &s.lightsG,  &s.lightsB,  &s.midtonesR, &s.midtonesG,
                         &s.midtonesB, &s.shadowsR, &s.shadowsG, &s.shadowsB};
    for (int i = 0; i < 9; ++i) *balance[i] = p.balance[i];
}

} // namespace

void storeSettingsSections(const PanoramaSettings& s, const GeoLocation& geotag, const ProjectState& state,
                           const ProjectDocumentFacts& facts, bool multiRow, ProjectFileModel& m)
{
    m.version = currentProjectFileVersion;
    m.maxMegapixels = s.maxMegapixels;
    m.stateFlagInverted = state.legacySingleRowAligner ? 0 : 1;
    // Bit 1 is set in every case and bit 2 tells whether there is interpolation at all; its exact
    // value goes into `m.interpolation`.
    m.flags = s.interpolation != 0 ? 3 : 1;
    if (!multiRow && facts.importedPanorama) m.flags |= 4;
    // A white fill in mode 1 is not marked: 0xFFFFFF leaves bit 8 clear, 0x000000 sets it. The
    // mask keeps the top byte of the colour out of the comparison.
    if (s.fillMode == 1 && (std::uint32_t(s.fillColour) & 0xFFFFFFu) != 0xFFFFFFu) m.flags |= 8;
    if (s.fillMode == 2) m.flags |= 16;
    if (!multiRow && facts.highBitDepth) m.flags |= 64;
    if (facts.flatDocument) m.flags |= 128;
    // The model may be reused from an earlier load or save, so the bits are built up from zero.
    m.flags2 = 0;
    if (s.adaptiveBlending) m.flags2 |= 2;
    if (s.optionBytes[1]) m.flags2 |= 4;
    if (multiRow) m.flags2 |= 8;
    if (multiRow && facts.exifOrientation) m.flags2 |= 16;
    if (s.autoOptimize) m.flags2 |= 32;
    if (s.optimizeModeR) m.flags2 |= 64;
    if (s.optimizeModeF) m.flags2 |= 128;

    // Type 0x400000 with a fixed lens and fixed vignetting gives 128 + 32 + 64 = 224. None of the
    // switches touches bits 1 and 128, so the type can be recovered from the sum.
    m.outputCode = pixelTypeBits(s.outputPixelType) | (s.multiRowCylindrical == 1 ? 2 : 0) |
                   (facts.distortionMode ? 4 : 0) | (facts.documentOptions[0] ? 8 : 0) |
                   (facts.documentOptions[1] ? 16 : 0) | (s.fixedLens ? 32 : 0) | (s.fixedVignetting ? 64 : 0);
    m.pipelineFlags = state.pipelineFlags;
    m.interpolation = s.interpolation;
    m.renderOptions = s.removePassersBy ? ProjectFileModel::renderRemovesPassersBy : 0;
    m.storedOption = state.storedOption;
    packCamera(geotag, m.camera);

    m.outputScale = s.outputScale;
    m.s1 = s.s1;
    m.s2 = s.s2;
    m.s3 = s.s3;
    m.vignettingMode = s.vignettingMode;
    m.s5 = s.s5;
    m.s6 = s.s6;
    m.lensMode = s.lensMode;
    // The multi-row body keeps the slots of these values but stores zeros.
    for (int i = 0; i < 4; ++i) m.lens[i] = multiRow ? 0.0 : s.singleRowLens[i];
    // The index table holds each of 0 to 8 once, so every slot of the file is filled: the first
    // setting goes to slot 4, the last to slot 0. Loading uses the same table the other way round.
    for (int i = 0; i < 9; ++i) m.srGeometry[geometryFromFile[i]] = multiRow ? 0.0 : s.singleRowGeometry[i];
    m.configuredFocalLength = s.configuredFocalLength;
    m.savedFocalMode = s.savedFocalMode;
    m.quality = s.quality;
    m.geometry = packGeometry(s);
    // An empty blob is stored as absent. The reset matters when the model still holds a blob from
    // before, and loading turns an absent one back into an empty vector.
    m.exportSettingsBlob.reset();
    m.exportViewBlob.reset();
    if (!s.exportSettingsBlob.empty()) m.exportSettingsBlob = s.exportSettingsBlob;
    if (!s.exportViewBlob.empty()) m.exportViewBlob = s.exportViewBlob;
    m.hdrMode = s.hdrMode;
    m.postProcessing = packPost(s.postProcessing);
    m.matchingStrength = s.matchingStrength;
    m.s8 = s.s8;
    m.maskControlPoints = s.maskControlPoints;
    m.whiteBalanceAuto = s.whiteBalanceAuto;
    m.whiteBalanceActive = s.whiteBalanceActive;
    for (int i = 0; i < 3; ++i) m.whiteBalance[i] = s.whiteBalance[i];
    m.fillColour = s.fillColour;
}

void applySettingsSections(const ProjectFileModel& m, PanoramaSettings& s, GeoLocation& geotag, ProjectState& state,
                           ProjectDocumentFacts& facts)
{
    const int v = m.version;
    const bool mr = m.multiRow();
    // The output fields count from version 24 in multi-row files and from 27 in single-row files;
    // older ones take the pixel type from a flag bit instead.
    const bool outputBlock = v >= (mr ? 24 : 27);
    s.fileVersion = v;
    // The flag can only say 0 or 1; from version 40 the stored value replaces it.
    s.interpolation = (m.flags & 2) ? 1 : 0;
    if (outputBlock && v >= 40) s.interpolation = std::uint8_t(m.interpolation);
    // Bit 16 wins if both are set. With neither set the fill mode is left alone, so the caller's
    // default stays.
    if (m.flags & 16)
        s.fillMode = 2;
    else if (m.flags & 8)
        s.fillMode = 1;
    facts.importedPanorama = m.importedPanorama();
    facts.highBitDepth = !mr && (m.flags & 64);
    facts.flatDocument = (m.flags & 128) != 0;
    if (m.flags & 128) s.optionBytes[3] = s.optionBytes[4] = true;
    facts.exifOrientation = mr && (m.flags2 & 16);
    s.adaptiveBlending = (m.flags2 & 2) != 0;
    // Single-row files before version 11 always get this option, whatever the bit says. The F
    // optimize mode is handled alike for multi-row files before 24.
    s.optionBytes[1] = (m.flags2 & 4) != 0 || (!mr && v < 11);
    if (mr) {
        s.autoOptimize = (m.flags2 & 32) != 0;
        s.optimizeModeR = (m.flags2 & 64) != 0;
        s.optimizeModeF = (m.flags2 & 128) != 0 || v < 24;
    } else {
        state.legacySingleRowAligner = m.stateFlagInverted == 0;
        if (v >= 13) s.maxMegapixels = m.maxMegapixels;
    }

    if (outputBlock) {
        s.outputPixelType = pixelTypeFromBits(m.outputCode);
        // These bits only switch on.
        if (m.outputCode & 2) s.multiRowCylindrical = 1;
        if (m.outputCode & 32) s.fixedLens = true;
        if (m.outputCode & 64) s.fixedVignetting = true;
        if (v >= 32) state.pipelineFlags = m.pipelineFlags;
        s.removePassersBy = (m.renderOptions & ProjectFileModel::renderRemovesPassersBy) != 0;
    } else {
        // Older files know just two pixel types, told apart by the high bit depth flag.
        s.outputPixelType = (m.flags & 64) ? 4096 : 4;
    }
    facts.distortionMode = v < 17 || (m.outputCode & 4) != 0;
    facts.documentOptions[0] = (m.outputCode & 8) != 0;
    facts.documentOptions[1] = (m.outputCode & 16) != 0;
    if (mr && v >= 48) state.storedOption = m.storedOption;
    if (v >= 30) unpackCamera(m.camera, v, geotag);

    if (mr || v >= 11) {
        s.outputScale = m.outputScale;
        s.vignettingMode = m.vignettingMode;
        s.s5 = m.s5;
        s.s6 = m.s6;
        s.lensMode = m.lensMode;
    } else {
        // Single-row files before version 11 have no such fields and get mode 1 for both. Their
        // `s5` and `s6` follow from the geometry block further down.
        s.vignettingMode = 1;
        s.lensMode = 1;
    }
    s.s1 = mr || v >= 7 ? m.s1 : 0;
    s.s2 = m.s2;
    s.s3 = m.s3;
    for (int i = 0; i < 4; ++i) s.singleRowLens[i] = m.lens[i];
    for (int i = 0; i < 9; ++i) s.singleRowGeometry[i] = m.srGeometry[geometryFromFile[i]];
    s.lensReaderFlag = false;
    if (mr) s.quality = m.quality;
    if (m.geometry) {
        unpackGeometry(*m.geometry, v, s);
        // Has to run after unpackGeometry so that these values are the ones that remain. Byte 122
        // is turned into a mode: non-zero gives 1, zero gives 128.
        if (!mr && v < 11) {
            s.s5 = (*m.geometry)[122] ? 1 : 128;
            s.s6 = get<std::int16_t>(m.geometry->data(), 124);
        }
    }
    if (v >= 17) {
        s.configuredFocalLength = m.configuredFocalLength;
        s.savedFocalMode = m.savedFocalMode;
    } else {
        // Before version 17 there was no separate configured focal length, so the values just
        // unpacked from the geometry block serve for both. This is why the block is read first.
        s.configuredFocalLength = s.focalLength;
        s.savedFocalMode = s.focalMode;
    }
    // In focal mode 2 a single-row file's geometry block decides, even over a configured focal
    // length stored in the file.
    if (!mr && m.geometry && s.focalMode == 2) s.configuredFocalLength = s.focalLength;
    s.exportSettingsBlob = m.exportSettingsBlob.value_or(std::vector<std::uint8_t>());
    s.exportViewBlob = m.exportViewBlob.value_or(std::vector<std::uint8_t>());
    if (v >= 48) {
        s.hdrMode = m.hdrMode;
        if (m.postProcessing) {
            // Starts from a copy of the current settings and hands it over as a whole through
            // loadPostProcessing, instead of writing into the live settings one value at a time.
            PostProcessingSettings post = s.postProcessing;
            unpackPost(*m.postProcessing, post);
            s.loadPostProcessing(post);
        }
    }
    // From here on each field is taken only if the file's version has it; for older files the
    // setting keeps the value it had before the load.
    if (v >= 42) s.matchingStrength = m.matchingStrength;
    if (v >= 44) s.s8 = m.s8 != 0;
    if (v >= 45) s.maskControlPoints = m.maskControlPoints != 0;
    if (v >= 46) {
        s.whiteBalanceAuto = m.whiteBalanceAuto != 0;
        s.whiteBalanceActive = m.whiteBalanceActive != 0;
    }
    if (v >= 40)
        for (int i = 0; i < 3; ++i) s.whiteBalance[i] = m.whiteBalance[i];
    if (m.hasResult) {
        s.fillColour = m.fillColour;
        // For single-row files the stored colour counts only in fill mode 1; otherwise it is
        // replaced by white. This relies on the fill mode having been set from the flags above.
        if (!mr && s.fillMode != 1) s.fillColour = 0xFFFFFF;
    }
}

// The block's layout lives with GridAlign, which also reads and writes it; these keep the
// record form the settings records use.
std::array<std::uint8_t, 124> gridRecord(const GridAlign& g)
{
    // Stops the build if GridAlign's block changes size, since writeBlock gets a bare pointer and
    // could run past the array.
    static_assert(GridAlign::blockSize == 124);
    std::array<std::uint8_t, 124> b{};
    g.writeBlock(b.data());
    return b;
}

void applyGridRecord(const std::array<std::uint8_t, 124>& b, GridAlign& g) { g.readBlock(b.data()); }

} // namespace norv
