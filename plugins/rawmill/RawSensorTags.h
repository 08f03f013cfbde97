#pragma once

#include <cstdint>

struct IORecord;

namespace rawmill {

struct RawExifRecord;

// What a RAW file says of its sensor's size beyond the focal length, for the host's field of view:
// the focal plane's resolution, which the library reads past and keeps nowhere, and the 35-mm
// equivalent some makers write only in their notes.
struct SensorTags
{
    // One resolution set: X and Y as TIFF rationals and the unit (0 when the file gives none).
    struct FocalPlane
    {
        std::uint32_t x[2] = {0, 0};
        std::uint32_t y[2] = {0, 0};
        int unit = 0;
        bool present() const { return x[0] != 0 && x[1] != 0; }
    };
    FocalPlane exif;   // FocalPlaneX/YResolution, FocalPlaneResolutionUnit (41486-41488)
    FocalPlane tiffEp; // the same three as TIFF/EP writes them in the primary directory (37390-37392)

    // The 35-mm equivalent of a maker note in mm, 0 when none, and the maker's name for the tag's.
    double makerFocal35 = 0;
    char maker[32] = {};
};

// A library tag callback (context: a SensorTags) that keeps the focal-plane tags of the file's own
// directories; the first of each wins. Tags of maker notes and other private directories, whose
// numbers mean other things, are passed over.
void captureSensorTags(void* context, int tag, int type, int len, unsigned order, void* stream,
                       long long base);

// The maker note's 35-mm equivalent as the library decoded it, named after the camera's maker.
void setMakerFocal35(SensorTags& tags, double mm, const char* maker);

// Fills the record's focal-plane slots from the EXIF set.
void fillSensorTags(RawExifRecord& exif, const SensorTags& tags);

// Offers the host what has no slot in the record, after the record's own tags: the TIFF/EP set
// under its own numbers, and the maker note's 35-mm equivalent.
void deliverSensorTags(IORecord& record, const SensorTags& tags);

} // namespace rawmill
