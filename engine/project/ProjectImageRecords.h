#pragma once

#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ProjectFileModel.h"

#include <memory>

namespace norv {

struct BitMask;
class ColourCorrection;
struct ImageEntry;
struct ImagePair;
struct Hotspot;

// The per-image records of project files between an image entry and the file model: masks,
// camera geometry with the lens model, and colour corrections. Used on the thread that owns the
// project.

ProjectMask maskRecord(const BitMask& mask);
// Null when the record's bits do not match its size (the codec never gives such a record).
std::unique_ptr<BitMask> bitMaskFrom(const ProjectMask& record);

// The entry's geometry record: for multi-row files with the four angles; the eight values after
// the field of view; the entry's four ints; the lens model when it has one.
ProjectImageGeometry geometryRecord(const ImageEntry& entry, bool multiRow);
// Puts a geometry record into the entry. A lens type of 0 (files before 19) or outside 1..4 takes
// `lensModeFallback` (the settings' lens mode); `oldLensModel` is the distortion mode the header
// gives (files before 17 always). Multi-row orientations are brought into their canonical range.
// The caller builds the lens model's radius table for the image size.
void applyGeometry(const ProjectImageGeometry& record, bool multiRow, int lensModeFallback, bool oldLensModel,
                   ImageEntry& entry);

ProjectColourBlock colourRecord(const ColourCorrection& correction);
// The correction a block read from a file of `fileVersion` stands for, with that version's
// folding of older parameters (exposure into brightness, missing camera white balance).
std::unique_ptr<ColourCorrection> colourCorrectionFrom(const ProjectColourBlock& block, int fileVersion);

// A single-row file before version 42 keeps an older colour record beside every colour block.
// Its brightness value e and strength p fold into one brightness (strength 100 after it); the
// image's correction then takes `exposure` := the record's value d (@24) and `brightness` :=
// 2^(-0.000125 e). Files before 39 store e in hundredths. `levels` is the record as the level
// conversion of files before 39 reads it, with the converted e and p. A record whose values are
// not finite numbers leaves the correction as its block gave it (`applies` false), and a d of 0
// or below, which is no exposure, leaves the block's exposure (`exposure` 0).
struct LegacyColourConversion
{
    LegacyLevelRecord levels;
    double exposure = 0.0;
    double brightness = 1.0;
    bool applies = false;
};
LegacyColourConversion convertLegacyColourRecord(const std::vector<std::uint8_t>& record, int fileVersion);

// The pair a record stands for, read by the pair's own reader: false when it is not a sane pair
// (an image index outside a list of `imageCount` images, a size or lens value out of range).
bool imagePairFrom(const ProjectPair& record, int imageCount, ImagePair& pair);
// The record of a pair as the pair writes it; false when its bytes do not read back.
bool pairRecordOf(const ImagePair& pair, ProjectPair& record);

// A hotspot's record: the fixed fields, the six texts (picture path in UTF-8) and, for polygons,
// the outline. Colours are not stored.
ProjectHotspot hotspotRecord(const Hotspot& hotspot);
// A hotspot from its record, with the fill and border colours and the effect a read hotspot starts
// with (0xFFA040, 0xFFFF00, 3) before the record's fields; shapes 0..4 get their outline rebuilt,
// polygons keep the stored one. Pictures and frames are the opening's to load.
std::unique_ptr<Hotspot> hotspotFrom(const ProjectHotspot& record);

} // namespace norv
