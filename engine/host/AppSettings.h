#pragma once

#include <cstdint>

namespace norv {

// Fixed values copied into the settings of every new project.
struct ProjectDefaults
{
    double value;
    std::int32_t flags[8]; // the second and third are booleans
};

// The program-wide options the engine reads. One global record: zero until the settings file
// is read (loadSettings, engine/host/SettingsFile.h), then filled from it; published through
// HostCallbacks::settings. Written only on the GUI thread; the engine reads it from any thread
// while no settings dialog is open. Field order and types are fixed.
struct AppSettings
{
    std::int32_t minOverlap;        // percent
    std::int32_t maxOverlap;        // percent
    std::int32_t maxVertOffset;     // percent
    std::int32_t detailReduceSize;  // fixed 128
    std::int32_t overlapReduceSize; // fixed 64
    std::int32_t adaptiveBlending;  // 0/1
    std::int32_t adaptiveMegapixels;
    double defaultFocalLength; // millimetres, fixed 40
    double sensorWidth;        // millimetres, fixed 36
    double sensorHeight;       // millimetres, fixed 24
    ProjectDefaults projectDefaults;
    std::int32_t exposureAutoMatch;       // 0/1
    std::int32_t exposureAutoCorrect;     // 0/1
    std::int32_t whiteBalanceAutoCorrect; // 0/1
    std::int32_t interpolation;           // interpolation kind 0..12
    std::int32_t projectionInterpolation; // interpolation kind 0..12
    std::int32_t convergingVerticals;     // 0/1
    std::int32_t checkConstraints;        // 0/1
    std::int32_t detailsPanelOption;      // not saved
    std::int32_t exposurePanelOption;     // not saved
    std::int32_t defaultDpi;
    std::int32_t fillGaps;        // 0..2
    std::int32_t completionColor; // 0xRRGGBB
    std::int32_t proposedRenderSize;
    std::int32_t detection; // 0..3
    std::uint8_t autoOptimize;
    std::uint8_t autoStrongDistortion;
    std::uint8_t optimizeModeR;
    std::uint8_t optimizeModeF;
    std::uint8_t useOrientationMetadata;
    std::int32_t previewSize; // pixels of the working copies of source images
    std::uint8_t overlayTooltip;
    std::uint8_t maskControlPoints;
    std::int32_t horizonPanelOption; // not saved
    std::int32_t hdrStrategy;        // 0..3
    std::uint8_t tonemapperOnImportedHdr;
    std::uint64_t processId; // names temporary files
    std::int32_t raw16Bit;   // 0/1
    std::int32_t rawCameraWb;
    std::int32_t rawAutoWb;
    float rawBrightness;
    std::int32_t rawColorProfile; // the RAW reader's output colour-space code
    std::int32_t rawFixedOption;  // fixed 1
    std::int32_t rawReconstructHighlights; // 0..9
};

extern AppSettings appSettings;

} // namespace norv
