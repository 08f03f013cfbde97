#pragma once

#include "engine/project/ProjectFileModel.h"

namespace norv {

struct PanoramaSettings;
struct GeoLocation;
struct ProjectState;
class GridAlign;

// What the header and output block say about the document beyond its settings; the save takes it
// from the panorama and the open hands it to the document it builds.
struct ProjectDocumentFacts
{
    bool importedPanorama = false; // single-row
    bool highBitDepth = false;     // single-row
    bool flatDocument = false;     // project kind 1
    bool exifOrientation = false;  // multi-row: images were loaded turned by their EXIF orientation
    bool distortionMode = false;   // the first image's distortion mode byte
    bool documentOptions[2] = {};
    bool operator==(const ProjectDocumentFacts&) const = default;
};

// Fills the settings sections of `model` (header bytes, output block, stored option, camera block,
// settings runs, single-row lens and geometry values, focal pair, geometry block, blobs, HDR mode
// and post-processing) from a document's settings. Leaves the content level, images and the
// level-2/3 sections alone.
void storeSettingsSections(const PanoramaSettings& settings, const GeoLocation& geotag, const ProjectState& state,
                           const ProjectDocumentFacts& facts, bool multiRow, ProjectFileModel& model);

// The reverse for an opening, with the reading rules of older versions: fields a version lacks
// keep the values the fresh settings have, or take the substitutes the format gives them.
void applySettingsSections(const ProjectFileModel& model, PanoramaSettings& settings, GeoLocation& geotag,
                           ProjectState& state, ProjectDocumentFacts& facts);

// The multi-row grid block: the grid's parameters from `enabled` to its last int, packed to 4
// bytes as its parameter backup holds them; reading makes a zero second panel int 1.
std::array<std::uint8_t, 124> gridRecord(const GridAlign& grid);
void applyGridRecord(const std::array<std::uint8_t, 124>& record, GridAlign& grid);

} // namespace norv
