#pragma once

#include <cstddef>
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

    // What the EXIF of the JPEG a RAW file embeds says where the file's own directories are
    // silent: some cameras write the 35-mm equivalent only there (Panasonic's RW2 keeps its
    // full-size JPEG in tag 0x002E of the first directory).
    struct Embedded
    {
        bool read = false;       // a JPEG with an EXIF block was found and parsed
        double focalLength = 0;  // mm, 0 when none
        double focalLength35 = 0; // mm, 0 when none
        FocalPlane plane;        // in the JPEG's own pixels
        int width = 0;           // the JPEG's frame, 0 when its header was not reached
        int height = 0;
    };
    Embedded embedded;
};

// Reads what SensorTags::Embedded keeps from the first `size` bytes of an embedded JPEG: the
// segments up to the first scan, the first APP1 "Exif" block's first and EXIF directories, and
// the frame header's size. Every offset and count is checked against `size`; bytes that do not
// form a JPEG, or an EXIF block that cannot be parsed, leave `out` unread (false).
bool readEmbeddedJpegExif(const unsigned char* bytes, std::size_t size, SensorTags::Embedded& out);

// A library tag callback (context: a SensorTags) that keeps the focal-plane tags of the file's own
// directories; the first of each wins. Tags of maker notes and other private directories, whose
// numbers mean other things, are passed over, but for the JPEG a Panasonic RAW directory embeds,
// whose EXIF it reads.
void captureSensorTags(void* context, int tag, int type, int len, unsigned order, void* stream,
                       long long base);

// The maker note's 35-mm equivalent as the library decoded it, named after the camera's maker.
void setMakerFocal35(SensorTags& tags, double mm, const char* maker);

// Fills the record's focal-plane slots from the EXIF set, and its focal length from the embedded
// JPEG's when the file's own directories gave none.
void fillSensorTags(RawExifRecord& exif, const SensorTags& tags);

// Offers the host what has no slot in the record, after the record's own tags (`exif`, as filled):
// the TIFF/EP set under its own numbers; the maker note's 35-mm equivalent, else, when the record
// has none either, the embedded JPEG's; and, when the file has no focal-plane resolution of its
// own, the embedded JPEG's as the pitch of the delivered width x height pixels, if the JPEG shows
// the same frame.
void deliverSensorTags(IORecord& record, const SensorTags& tags, const RawExifRecord& exif, int width, int height);

} // namespace rawmill
